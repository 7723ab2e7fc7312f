/*
 * Gathers status facts for the home page from the security center, the Windows firewall, the
 * registry, the activity statistics and the partner overlay. QueryProductStates stores its three
 * records in members for later use, while the other queries hand their results straight to the
 * caller. The scheduled-scan methods share one protected registry value: the refresh reads it,
 * moves it forward when it has passed and writes it back. Failures come back as Win32 codes,
 * HRESULTs or false, depending on the method.
 */
#include "status/qv_infoviz.h"

#include <ctime>
#include <cwchar>

#include "base/com_owners.h"
#include "base/partner_customization.h"
#include "base/qv_registry.h"
#include "base/unique_handle.h"
#include "services/secret_mask.h"
#include "status/prot_tables.h"
#include "status/query_reads.h"
#include "status/win_firewall_status.h"
#include "status/wmi_security_status.h"
#include "suite/packages_infor.h"
#include "suite/qv_light_weight_api_wrapper.h"
#include "suite/qv_task.h"

const wchar_t CQvInfoviz::kSource[] = L"..\\..\\QWKShim\\WardkeepShim\\CQvInfoviz";

namespace {

#define INFOVIZ_LOG(level, function, ...) NV_LOG_MASKED(level, CQvInfoviz::kSource, function, __VA_ARGS__)

// Reading and writing "NextRun" both use these flags, so they must stay the same on both sides for
// a written value to be found again.
constexpr DWORD kProtected64 = QV_REG_PROTECTED | QV_REG_VIEW_64;

std::wstring scheduledScanKey() {
  wchar_t path[261] = L"";
  swprintf(path, 261, L"%ls\\%ls", CQvTask::kSchedulerKey, ProtIds::kScheduledScanTask);
  return path;
}

// A DWORD of the key, read with a 4-byte buffer: the Win32 status (13 for another type).
DWORD readDword(HKEY root, const wchar_t* key, const wchar_t* name, DWORD& value, REGSAM view) {
  // The owner closes the key on every return path below.
  Norvel::UniqueHKey handle;
  LSTATUS status = RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE | view, handle.put());
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  DWORD type = 0, data = 0, size = sizeof data;
  // With a 4-byte buffer a longer value fails with ERROR_MORE_DATA instead of being cut, and
  // `value` stays untouched.
  status = RegQueryValueExW(handle.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  // The type is checked too, since four bytes of REG_BINARY would pass the size test.
  if (type != REG_DWORD || size != sizeof data) return ERROR_INVALID_DATA;
  value = data;
  return ERROR_SUCCESS;
}

}  // namespace

ProductStatusRecord ProductStateReader::wmiStatus(const wchar_t* className, const wchar_t* enabledProperty,
                                                  const wchar_t* upToDateProperty) {
  return GetWMIStatus(className, enabledProperty, upToDateProperty);
}

ProductStatusRecord ProductStateReader::windowsFirewall() { return GetWinFWStatus(); }

// Starts with the real reader; setProductStateReader has to replace it before QueryProductStates
// is called to have an effect on that query.
CQvInfoviz::CQvInfoviz() : productStates_(std::make_shared<ProductStateReader>()) {}

CQvInfoviz::~CQvInfoviz() { m_QvVORPLocale.Unload(); }

long CQvInfoviz::QueryProductStates() {
  m_thirdPartyAV = productStates_->wmiStatus(L"AntiVirusProduct", L"onAccessScanningEnabled", L"productUptoDate");
  // Null for the third argument: no up-to-date property is named for a firewall.
  m_thirdPartyFW = productStates_->wmiStatus(L"FirewallProduct", L"enabled", nullptr);
  m_windowsFW = productStates_->windowsFirewall();
  return 0;
}

bool CQvInfoviz::GetScheduledScanNextRun(uint32_t& nextRun) {
  // Zeroed before the read, so a failure leaves 0; RefreshScheduledScanNextRun relies on that.
  nextRun = 0;
  DWORD type = 0, value = 0, size = sizeof value;
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, scheduledScanKey().c_str(), L"NextRun", &type, &value, &size,
                      kProtected64) != 0 ||
      type != REG_DWORD || size != sizeof value) {
    return false;
  }
  nextRun = value;
  return true;
}

bool CQvInfoviz::SetScheduledScanNextRun(uint32_t nextRun) {
  const DWORD value = nextRun;
  return QvRegSetValue(HKEY_LOCAL_MACHINE, scheduledScanKey().c_str(), L"NextRun", REG_DWORD, &value, sizeof value,
                       kProtected64) == 0;
}

HRESULT CQvInfoviz::RefreshScheduledScanNextRun(uint32_t& nextRun) {
  CQvTask task(ProtIds::kScheduledScanTask);
  if (task.IsDisabled()) return E_FAIL;
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  // The result can be ignored: a failed read leaves 0, which lies before the current time and so
  // leads to a new time below.
  GetScheduledScanNextRun(nextRun);
  // With now at 1700000000, a stored 1699999000 becomes 1700000600, while a stored 1700000000 is
  // kept. Writing the new time back keeps later calls from pushing it ahead again until it has
  // passed.
  if (nextRun < now) {
    nextRun = now + 600;
    SetScheduledScanNextRun(nextRun);
  }
  return S_OK;
}

HRESULT CQvInfoviz::GetLastScanTime(int32_t& seconds) {
  static const wchar_t kFunction[] = L"CQvInfoviz::GetLastScanTime";
  Norvel::UniqueVariant value;
  QvStatisticRecord record{};
  HRESULT hr =
      QueryReads::statistic(L"TQJ\\Activity\\ScanReport", L"LastScanDate", value.put(), &record);
  if (FAILED(hr)) {
    INFOVIZ_LOG(2, kFunction, L"AddNotesToRealtimeScanBox failed to call GetStatisticData, hr = %x",
                static_cast<unsigned>(hr));
    return hr;
  }
  // For any other type the method still returns the successful result but leaves `seconds` alone,
  // so the caller should set it beforehand.
  const VARIANT& data = value.get();
  if (data.vt == VT_I4 || data.vt == VT_UI4) {
    seconds = data.vt == VT_I4 ? data.lVal : static_cast<int32_t>(data.ulVal);
  } else {
    INFOVIZ_LOG(4, kFunction, L"GetStatisticData failed, data type %d is not supported", static_cast<int>(data.vt));
  }
  return hr;
}

void CQvInfoviz::FormatTimeAndDate(uint32_t time, std::wstring& timeText, std::wstring& dateText) {
  timeText.clear();
  ULARGE_INTEGER ticks;
  // 11644473600 is the number of seconds from 1601 to 1970, and a FILETIME counts 100 ns steps,
  // hence the factor 10000000. Time 0 becomes 116444736000000000. The cast to 64 bits comes first
  // because the sum does not fit 32.
  ticks.QuadPart = (static_cast<uint64_t>(time) + 11644473600ull) * 10000000ull;
  FILETIME utcFile{ticks.LowPart, ticks.HighPart};
  SYSTEMTIME utc{}, local{};
  // A null zone means the current one, and this conversion applies the daylight-saving rule of the
  // date being converted rather than today's.
  if (!FileTimeToSystemTime(&utcFile, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return;
  local.wMilliseconds = 0;
  wchar_t buffer[260] = L"";
  if (GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &local, nullptr, buffer, 260) > 0) timeText = buffer;
  buffer[0] = L'\0';
  // No long-date flag is passed, so the user's short date format is used.
  if (GetDateFormatW(LOCALE_USER_DEFAULT, LOCALE_USE_CP_ACP, &local, nullptr, buffer, 260) > 0) dateText = buffer;
}

DWORD CQvInfoviz::RetrieveDXKData(const wchar_t* valueName, uint32_t& value) {
  static const wchar_t kFunction[] = L"CQvInfoviz::RetrieveDXKData";
  value = 0;
  DWORD data = 0;
  DWORD status = readDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\Volatile\\QWK", valueName, data, KEY_WOW64_64KEY);
  if (status != ERROR_SUCCESS) {
    INFOVIZ_LOG(1, kFunction, L"failed to read %s, lRetVal = %d", valueName, static_cast<int>(status));
    // The caller sees one code for every failed read; the actual status is only in the log.
    return ERROR_NOT_FOUND;
  }
  value = data;
  INFOVIZ_LOG(1, kFunction, L"succeed to read %s, dwData = %d", valueName, static_cast<int>(data));
  return 0;
}

DWORD CQvInfoviz::GetSwabbixScanCompletedAlertFlag(int32_t& due) {
  static const wchar_t kFunction[] = L"CQvInfoviz::GetSwabbixScanCompletedAlertFlag";
  due = 0;
  DWORD shown = 0;
  DWORD status = readDword(HKEY_CURRENT_USER, L"SOFTWARE\\Quorva\\QWK", L"SwabbixScanCompletedAlert", shown, 0);
  if (status != ERROR_SUCCESS) {
    INFOVIZ_LOG(1, kFunction, L"failed to read REGVALUE_VORP_SWABBIXSCANCOMPLETEDALERT, lRetVal = %d",
                static_cast<int>(status));
    return status;
  }
  // The stored value says that the alert was shown, so it is inverted: 0 makes it due, anything
  // else does not. A missing value returns its error above with `due` still 0.
  due = shown == 0 ? 1 : 0;
  INFOVIZ_LOG(1, kFunction, L"succeed to read REGVALUE_VORP_SWABBIXSCANCOMPLETEDALERT, bAlertShown = %d",
              static_cast<int>(shown));
  return 0;
}

bool CQvInfoviz::IsPersonalizationHidden() {
  DWORD hide = 0;
  QvPartnerCustomizationBase custom;
  if (SUCCEEDED(custom.Initialize()) && SUCCEEDED(custom.overlay().OpenKey(L"Personalization", KEY_READ))) {
    // An overlay, key or value that cannot be read leaves `hide` at 0, and the package count
    // decides.
    DWORD type = 0, value = 0, size = sizeof value;
    if (SUCCEEDED(custom.overlay().ReadValue(L"Hide", &type, &value, &size)) && type == REG_DWORD) hide = value;
  }
  if (hide != 0) return true;
  // One active package shows personalization; none or two hide it.
  return QueryReads::packages()->activePackages().size() != 1;
}

DWORD CQvInfoviz::GetUpSellLink(wchar_t* buffer) {
  if (buffer == nullptr) return ERROR_INVALID_PARAMETER;
  QvPartnerCustomizationBase custom;
  HRESULT hr = custom.Initialize();
  if (SUCCEEDED(hr)) hr = custom.overlay().OpenKey(L"Links", KEY_READ);
  // The HRESULT is passed on as it is, so a nonzero result may be an HRESULT or a Win32 code.
  if (FAILED(hr)) return static_cast<DWORD>(hr);
  // 520 bytes are the 260 characters the caller's buffer must hold.
  DWORD type = 0, size = 520;
  hr = custom.overlay().ReadValue(L"upsell", &type, buffer, &size);
  if (FAILED(hr)) return static_cast<DWORD>(hr);
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    // Data of another type has already been copied into the buffer, so it is emptied to keep it
    // from being used as text.
    buffer[0] = L'\0';
    return ERROR_INVALID_DATA;
  }
  // Ends a string that fills the buffer without a terminator; its 260th character is lost then.
  buffer[259] = L'\0';
  return 0;
}
