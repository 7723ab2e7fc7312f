/*
 * Sets up the cloud discovery component for an account and product key, then switches discovery on
 * or off, skipping work that registry values show as already done. InitNVBYQW compares a stored
 * marker, gathers the parameters, initialises the component, saves the marker and goes on to
 * StartDeviceDiscovery, which follows the same pattern with an on/off value. Each value is saved
 * only after the component accepted the call, so a failed attempt is repeated next time. If a
 * direct registry write fails, a COM helper is asked to write instead.
 */
#include "nvb_yqw_initializer.h"

#include "base/com_owners.h"
#include "base/logging.h"
#include "base/qv_registry.h"
#include "nvb_event_log.h"
#include "nvb_yqw_cache.h"
#include "runtime/trust_validator.h"
#include "services/secret_mask.h"
#include "suite/qv_provisioning_helper.h"
#include "suite/suite_com.h"

namespace Norvel {

namespace {

constexpr wchar_t kSource[] = L"NVBYQWInitializer";
constexpr wchar_t kEntitlementKey[] = L"SOFTWARE\\Quorva\\QWK\\QvInfo2\\HKZ2.0";
constexpr wchar_t kSubManagerKey[] = L"SOFTWARE\\Quorva\\QWK\\SubManager";
constexpr wchar_t kMarkerValue[] = L"NVBProductKeyAndEntitlementId";
constexpr wchar_t kStopDiscoverValue[] = L"NVBStopDiscover";

std::wstring protectedText(DiscoveryRegistry& registry, const wchar_t* key, const wchar_t* name, DWORD bytes,
                           DWORD* status = nullptr) {
  // The buffer has one character more than the query is told of: for 1024 bytes it holds 513
  // characters, so the text ends in a null even if the stored one does not.
  std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
  DWORD type = 0, size = bytes;
  const DWORD rc = registry.query(key, name, &type, &buffer[0], &size, QV_REG_PROTECTED);
  if (status != nullptr) *status = rc;
  if (rc != 0 || type != REG_SZ) {
    // A value of another type was read without error, so the status is changed; otherwise the
    // caller would take the empty result for the stored text.
    if (status != nullptr && rc == 0) *status = ERROR_INVALID_DATA;
    return std::wstring();
  }
  buffer.resize(wcsnlen(buffer.c_str(), size / sizeof(wchar_t)));
  return buffer;
}

// The admin privilege helper writes one value of the SubManager key: false when it could not.
bool writeThroughAdminHelper(const wchar_t* name, DWORD type, const void* data, DWORD size, LONG protect) {
  static const wchar_t kFunction[] = L"NVBYQWInitializer::writeThroughAdminHelper";
  // The call may find COM already initialised on this thread. S_FALSE still counts as a success to
  // be balanced, while a failure for a different threading mode must not be, hence the test before
  // CoUninitialize.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  bool written = false;
  {
    // The inner block releases the helper before CoUninitialize runs; releasing a COM pointer
    // after that is not allowed.
    ComPtr<IQvAdminPrivilegeOperationHelper> helper;
    // A server that writes the machine's keys for us: only the one HKLM registers, once its
    // program passes the trust check.
    const HRESULT hr = createValidatedInstance(CLSID_QvAdminPrivilegeHelper, nullptr, CLSCTX_LOCAL_SERVER,
                                               IID_IQvAdminPrivilegeOperationHelper, helper.putVoid(), true);
    if (FAILED(hr) || helper.get() == nullptr) {
      NV_LOG_AS(4, kSource, kFunction,
                L"We failed in obtaining pAdminPrivilegeHelper for IQvAdminPrivilegeOperationHelper helper with Error %x",
                static_cast<unsigned>(hr));
    } else {
      auto key = UniqueBstr::from(kSubManagerKey);
      auto value = UniqueBstr::from(name);
      // HKEY_LOCAL_MACHINE is a predefined constant, not a handle opened by this process, so its
      // low 32 bits (0x80000002) mean the same key in the helper's process. An opened key could
      // not be passed this way.
      const HRESULT set = helper->SetRegistryValue(
          static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(HKEY_LOCAL_MACHINE)), key.get(), value.get(), type, size,
          static_cast<BYTE*>(const_cast<void*>(data)), protect);
      if (FAILED(set)) {
        NV_LOG_AS(4, kSource, kFunction, L"Failed to call pAdminPrivilegeHelper->SetRegistryValue, hr = %x",
                  static_cast<unsigned>(set));
      }
      written = SUCCEEDED(set);
    }
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return written;
}

}  // namespace

DWORD DiscoveryRegistry::query(const wchar_t* key, const wchar_t* name, DWORD* type, void* data, DWORD* size,
                               DWORD flags) {
  return QvRegQueryValue(HKEY_LOCAL_MACHINE, key, name, type, data, size, flags);
}

DWORD DiscoveryRegistry::set(const wchar_t* key, const wchar_t* name, DWORD type, const void* data, DWORD size,
                             DWORD flags) {
  return QvRegSetValue(HKEY_LOCAL_MACHINE, key, name, type, data, size, flags);
}

Json::Value ClientIdParameters::toJson() const {
  // All six members are written even when empty, so a missing entitlement id appears as "" rather
  // than being left out.
  Json::Value value(Json::objectValue);
  value["AccountId"] = Tessel::toUtf8(accountId, kUnconvertedEmpty);
  value["AppId"] = Tessel::toUtf8(appId, kUnconvertedEmpty);
  value["ClientId"] = Tessel::toUtf8(clientId, kUnconvertedEmpty);
  value["SubRefId"] = Tessel::toUtf8(subRefId, kUnconvertedEmpty);
  value["CallerType"] = Tessel::toUtf8(callerType, kUnconvertedEmpty);
  value["DeviceEntitlementId"] = Tessel::toUtf8(deviceEntitlementId, kUnconvertedEmpty);
  return value;
}

bool toStyledJsonText(const ClientIdParameters& parameters, std::wstring& text) {
  text = styledJsonText(parameters.toJson());
  return true;
}

// Without a registry from the caller, the object's own one is used. The admin helper's fallback
// write goes through neither.
NVBYQWInitializer::NVBYQWInitializer(DiscoveryRegistry* registry) : registry_(registry ? *registry : own_) {}

void NVBYQWInitializer::InitNVBYQW(const wchar_t* accountId, const wchar_t* productKey) {
  static const wchar_t kFunction[] = L"NVBYQWInitializer::InitNVBYQW";
  if (accountId == nullptr || productKey == nullptr) {
    NV_LOG_AS(4, kSource, kFunction, L"Either accountId or product key is not available. Do nothing");
    return;
  }
  // No status is requested here: an entitlement that cannot be read counts as empty, and the
  // marker is then the product key alone.
  const std::wstring entitlement = protectedText(registry_, kEntitlementKey, L"DeviceEntitlementId", 1024);
  const std::wstring marker = std::wstring(productKey) + entitlement;
  DWORD readStatus = 0;
  const std::wstring stored = protectedText(registry_, kSubManagerKey, kMarkerValue, 520, &readStatus);
  // The status is tested as well as the text, because a failed read also gives an empty string,
  // which would match an empty marker.
  if (readStatus == 0 && stored == marker) {
    NV_LOG_AS(1, kSource, kFunction, L"Init has been called, and no change since. Do nothing.");
    return;
  }
  NV_LOG_AS(1, kSource, kFunction,
            L"Either Init not called before, or product key is changed, we need to call NVB Init. lRet:%d",
            static_cast<int>(readStatus));
  // The values are positional, so their order must follow the struct's members; the product key
  // ends up as "SubRefId" in the JSON.
  ClientIdParameters parameters{accountId, kCloudApplicationId, GetNVBDeviceID(), productKey, L"KYB", entitlement};
  if (parameters.clientId.empty()) {
    NV_LOG_AS(4, kSource, kFunction, L"Failed to get client id, return error.");
    // Neither text holds the product key, so none is passed for masking, unlike the "Initialize"
    // event below, whose request contains it.
    WriteNVBLogging(L"InitNVBYQW", 4, 0, kCloudApplicationId, L"Got empty NVB client Id.");
    return;
  }
  NVBYQWCache::ComponentPlace component;
  HRESULT result = E_FAIL;
  if (NVBYQWCache::CQvNVBYQWAPIWrapper::Initialize(component)) {
    std::wstring text;
    toStyledJsonText(parameters, text);
    NV_LOG_AS(1, kSource, kFunction, L"YQW initialize str:%s", SecretMask::maskRecord(text, {productKey}).c_str());
    auto argument = UniqueBstr::from(text);
    const HRESULT status = component->Initialize(argument.get());
    WriteNVBLogging(L"Initialize", FAILED(status) ? 4 : 1, status, text.c_str(), L"", productKey);
    // The component's own status is reduced to E_FAIL here; the exact code survives as the ErrorId
    // of the event just written.
    result = FAILED(status) ? E_FAIL : S_OK;
  }
  if (FAILED(result)) {
    NV_LOG_AS(4, kSource, kFunction, L"YQW Initialize Failed. Error:%x", static_cast<unsigned>(result));
    return;
  }
  // The size is in bytes and includes the terminator: a marker of 30 characters gives 62.
  const DWORD size = static_cast<DWORD>((marker.size() + 1) * sizeof(wchar_t));
  const DWORD written = registry_.set(kSubManagerKey, kMarkerValue, REG_SZ, marker.c_str(), size, QV_REG_PROTECTED);
  NV_LOG_AS(1, kSource, kFunction,
            L"QvRegWriteValue(HKEY_LOCAL_MACHINE,REGKEY_NVB_PRODUCT_KEY,REGVALUE_NVB_PRODUCT_AND_ENTITLEMENT_ID");
  // If neither route could save the marker, discovery is left untouched and the next call starts
  // the initialisation again.
  if (written != 0 && !writeThroughAdminHelper(kMarkerValue, REG_SZ, marker.c_str(), size, 1)) return;
  StartDeviceDiscovery();
}

void NVBYQWInitializer::StartDeviceDiscovery() {
  static const wchar_t kFunction[] = L"NVBYQWInitializer::StartDeviceDiscovery";
  bool off = false;
  {
    CQvProvisioningHelper provisioning;
    // Either source is enough to turn discovery off; the user's setting is only asked when
    // provisioning has not already disabled it.
    off = provisioning.IsDiscoverMoreDisabled() || IsDiscoverMoreDisabledByUser();
  }
  // The stored value has the sense of "stop": 1 means discovery is off, 0 means it is on.
  const DWORD wanted = off ? 1 : 0;
  DWORD type = 0, stored = 0, size = sizeof stored;
  const DWORD readStatus = registry_.query(kSubManagerKey, kStopDiscoverValue, &type, &stored, &size, 0);
  // The status must be checked too: with no stored value, `stored` keeps its 0, which equals the
  // wanted 0 for "on", and discovery would not be started the first time.
  if (readStatus == 0 && type == REG_DWORD && stored == wanted) return;
  NV_LOG_AS(1, kSource, kFunction,
            L"Start/stop device discovery never be called or has been changed. lRet:%d, bDiscoverOff:%d",
            static_cast<int>(readStatus), static_cast<int>(wanted));
  NVBYQWCache::ComponentPlace component;
  HRESULT status = E_FAIL;
  if (NVBYQWCache::CQvNVBYQWAPIWrapper::Initialize(component)) {
    auto appId = UniqueBstr::from(kCloudApplicationId);
    status = off ? component->StopDiscovery(appId.get()) : component->StartDiscovery(appId.get());
    WriteNVBLogging(off ? L"StopDiscovery" : L"StartDiscovery", FAILED(status) ? 4 : 1, status, kCloudApplicationId,
                    L"");
  }
  if (FAILED(status)) {
    NV_LOG_AS(4, kSource, kFunction, L"Start/stop device discovery failed. Error:%x", static_cast<unsigned>(status));
    return;
  }
  const DWORD written = registry_.set(kSubManagerKey, kStopDiscoverValue, REG_DWORD, &wanted, sizeof wanted, 0);
  NV_LOG_AS(1, kSource, kFunction, L"Save REGVALUE_NVB_DISCOVERMORE returned %d", static_cast<int>(written));
  if (written != 0) {
    NV_LOG_AS(1, kSource, kFunction, L"use surrogate try again");
    // The result is not used: if this write fails too, discovery has still been switched, and the
    // next call finds no matching value and switches it again.
    writeThroughAdminHelper(kStopDiscoverValue, REG_DWORD, &wanted, sizeof wanted, 0);
  }
}

}  // namespace Norvel
