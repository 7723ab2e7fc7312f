/*
 * Turns registry values of the partner customisation into decisions about the home page, the toast
 * and device discovery. The free functions reduce a missing, mistyped or wrongly sized value to an
 * empty optional, and the calling method then supplies the default. Every such read opens its key
 * first, so none depends on the read before it. The home page choice runs from GetHomePageType
 * through IsProvisioningOff to the package lists, and is the one answer the helper caches; the
 * others are read anew at each call.
 */
#include "suite/qv_provisioning_helper.h"

#include <cwchar>

#include "base/unique_handle.h"
#include "services/secret_mask.h"
#include "suite/launch_schedule.h"

namespace Norvel {
namespace Provisioning {

std::optional<DWORD> readDword(QvPartnerCustomizationBase& custom, const wchar_t* key, REGSAM access,
                               const wchar_t* name) {
  if (FAILED(custom.overlay().OpenKey(key, access))) return std::nullopt;
  DWORD type = 0, value = 0, size = sizeof value;
  // The size test matters because a value marked REG_DWORD can be stored with fewer than 4 bytes.
  if (FAILED(custom.overlay().ReadValue(name, &type, &value, &size)) || type != REG_DWORD || size != sizeof value) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::wstring> readString(QvPartnerCustomizationBase& custom, const wchar_t* key, REGSAM access,
                                       const wchar_t* name, DWORD bytes) {
  if (FAILED(custom.overlay().OpenKey(key, access))) return std::nullopt;
  // One unit more than the read may fill, all zero, so the text is terminated even if the stored
  // value is not. With the default 520 bytes that is 261 units.
  std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
  DWORD type = 0, size = bytes;
  if (FAILED(custom.overlay().ReadValue(name, &type, &buffer[0], &size)) || type != REG_SZ) return std::nullopt;
  // Keeps the scan below inside the buffer should a larger size be reported.
  if (size > bytes) size = bytes;
  // Cuts at the first terminator. For "2,10,30" stored in 16 bytes, at most 8 units are scanned
  // and 7 are kept.
  buffer.resize(wcsnlen(buffer.c_str(), size / sizeof(wchar_t)));
  return buffer;
}

bool isActivePackageListed(const std::wstring& list) {
  // An id of 0 counts as not set and leads to the second name.
  long package = readActivePackageId(L"activeuipackages");
  if (package == 0) package = readActivePackageId(L"activepackages");
  const std::wstring id = std::to_wstring(package);
  for (const std::wstring& entry : scheduleListEntries(list)) {
    // Whole entries are compared, so package 12 does not match an entry "123".
    if (entry == id) return true;
  }
  return false;
}

bool machineDwordSet(const wchar_t* key, const wchar_t* name) {
  Norvel::UniqueHKey opened;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, opened.put()) != ERROR_SUCCESS) return false;
  DWORD type = 0, value = 0, size = sizeof value;
  // A value longer than 4 bytes makes the query fail with ERROR_MORE_DATA, and so counts as not
  // set.
  return RegQueryValueExW(opened.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
             ERROR_SUCCESS &&
         type == REG_DWORD && size == sizeof value && value != 0;
}

}  // namespace Provisioning
}  // namespace Norvel

namespace {
constexpr wchar_t kSource[] = L"CQvProvisioningHelper";
constexpr wchar_t kAddDevices[] = L"AddDevices";
constexpr REGSAM kQuery = KEY_QUERY_VALUE;
}  // namespace

bool IsFlexSkuPackage() {
  // Uses a customisation of its own, so it can be called without a helper; each call initialises
  // it again.
  QvPartnerCustomizationBase custom;
  if (FAILED(custom.Initialize())) return false;
  const auto list = Norvel::Provisioning::readString(custom, L"misc", KEY_READ, L"FlexSkuPackages");
  return list && Norvel::Provisioning::isActivePackageListed(*list);
}

bool IsDiscoverMoreDisabledByUser() {
  return Norvel::Provisioning::machineDwordSet(L"SOFTWARE\\Quorva\\QWK\\Settings", L"DiscoverMoreDisabledByUser");
}

// The clock is kept by reference and must outlive the helper.
CQvProvisioningHelper::CQvProvisioningHelper(const Norvel::ClockAPI& clock) : clock_(clock) { Initialize(); }

CQvProvisioningHelper::~CQvProvisioningHelper() = default;

void CQvProvisioningHelper::Initialize() {
  custom_ = std::make_unique<QvPartnerCustomizationBase>();
  // Calling Initialize again also drops the cached home page choice.
  homePageType_ = kUndetermined;
  const HRESULT hr = custom_->Initialize();
  if (FAILED(hr)) {
    NV_LOG_MASKED(4, kSource, L"CQvProvisioningHelper::Initialize",
                  L"Error on opening customization key, a default value of %d will be used", kUndetermined);
    // The object itself stays in place, so the read methods can dereference custom_ without a null
    // check.
    custom_->overlay().reset();
  }
}

std::optional<DWORD> CQvProvisioningHelper::addDevicesDword(const wchar_t* name) {
  return Norvel::Provisioning::readDword(*custom_, kAddDevices, kQuery, name);
}

bool CQvProvisioningHelper::IsPackageInProvisioningList() {
  const auto list = Norvel::Provisioning::readString(*custom_, kAddDevices, kQuery, L"ProvisioningPkgs");
  return list && Norvel::Provisioning::isActivePackageListed(*list);
}

uint32_t CQvProvisioningHelper::IsPackageNotProvisioned() { return IsPackageInProvisioningList() ? 0 : 1; }

// The explicit switch outranks the package list. For a flexible-SKU package, "ProvisioningEnabled"
// 0 gives 1 even when the package is listed, and 5 gives 0 even when it is not; without the value,
// a listed package gives 0.
uint32_t CQvProvisioningHelper::IsProvisioningOff() {
  if (!IsFlexSkuPackage()) return 1;
  const uint32_t notProvisioned = IsPackageNotProvisioned();
  const auto enabled = addDevicesDword(L"ProvisioningEnabled");
  if (enabled) return *enabled == 0 ? 1 : 0;
  return notProvisioned;
}

uint32_t CQvProvisioningHelper::GetHomePageType() {
  // 255 can serve as the "not decided" mark because the branches below store only 0 or 1.
  if (homePageType_ == kUndetermined) {
    if (IsProvisioningOff() == 1) {
      homePageType_ = 0;
      NV_LOG_MASKED(1, kSource, L"CQvProvisioningHelper::GetHomePageType", L"Legacy home enabled");
    } else {
      homePageType_ = 1;
      NV_LOG_MASKED(1, kSource, L"CQvProvisioningHelper::GetHomePageType", L"Provisioning home enabled");
    }
  }
  return homePageType_;
}

bool CQvProvisioningHelper::IsAddDeviceToastAlertEnabled() {
  static const wchar_t kFunction[] = L"CQvProvisioningHelper::IsAddDeviceToastAlertEnabled";
  // The toast is on unless the value reads as 0.
  bool enabled = true;
  if (const auto value = addDevicesDword(L"ToastAlertEnabled")) {
    NV_LOG_MASKED(1, kSource, kFunction, L"REG_VALUE_TOAST_ALERT_ENABLED = %d", static_cast<int>(*value));
    enabled = *value != 0;
  }
  NV_LOG_MASKED(1, kSource, kFunction, L"toast alert enabled = %d", enabled ? 1 : 0);
  return enabled;
}

std::wstring CQvProvisioningHelper::GetToastLaunchDays() {
  const auto days = Norvel::Provisioning::readString(*custom_, kAddDevices, kQuery, L"ToastLaunchDays");
  // The default replaces a value that cannot be read; an empty string that does read is returned
  // as it is.
  return days ? *days : L"2,10,30";
}

uint32_t CQvProvisioningHelper::GetNextToastTime() {
  const uint32_t start = Norvel::readScheduleStartTime();
  // A start of 0 passes this test and goes on to the schedule; a start equal to the current time
  // passes too.
  if (start != 0 && start > clock_.now()) return 0;
  const uint32_t days = Norvel::daysSinceScheduleStart(clock_);
  const auto frequency = addDevicesDword(L"ToastLaunchFreq");
  // The launch days come first and the frequency, 30 when it cannot be read, goes along with the
  // days elapsed; the schedule code picks the time from them.
  return Norvel::nextLaunchTime(GetToastLaunchDays(), days, frequency ? *frequency : 30, clock_);
}

bool CQvProvisioningHelper::IsDiscoverMoreDisabled() {
  static const wchar_t kFunction[] = L"CQvProvisioningHelper::IsDiscoverMoreDisabled";
  // The stored flag has the opposite sense: "DiscoverMoreEnabled" 0 gives true, while any other
  // number or an absent value gives false. The user's own setting is not considered here.
  bool disabled = false;
  if (const auto value = addDevicesDword(L"DiscoverMoreEnabled")) {
    NV_LOG_MASKED(1, kSource, kFunction, L"REG_VALUE_DISCOVERMORE_ENABLED_FLAG = %d", static_cast<int>(*value));
    disabled = *value == 0;
  }
  NV_LOG_MASKED(1, kSource, kFunction, L"Discover more disabled = %d", disabled ? 1 : 0);
  return disabled;
}
