/*
 * Builds the home page's statistics from counters, registry settings, the scan task and partner
 * libraries, then orders them for rotation. RefreshRotationStats empties both lists and runs the
 * collecting steps, which append to m_collectedStats. Their order matters: the next-scan and
 * advice steps look at how many entries came before them, and the get-started step needs an empty
 * list. The collected entries are then copied to m_rotationList, with add-device entries in
 * between when all three flags of m_visualClue are set. A statistic that fails is not appended,
 * and the refresh goes on.
 */
#include "status/qv_rotation_stats.h"

#include <ctime>
#include <cwchar>
#include <memory>

#include "base/app_info_reg.h"
#include "base/com_owners.h"
#include "base/partner_customization.h"
#include "base/qv_registry.h"
#include "base/unique_handle.h"
#include "runtime/checked_library.h"
#include "runtime/checked_path.h"
#include "services/secret_mask.h"
#include "status/prot_tables.h"
#include "status/query_reads.h"
#include "suite/qv_light_weight_api_wrapper.h"
#include "suite/qv_provisioning_helper.h"
#include "suite/qv_task.h"

const wchar_t CQvRotationStats::kRotationSource[] = L"..\\..\\QWKShim\\WardkeepShim\\CQvRotationStats";

namespace {

#define ROTATION_LOG(level, function, ...) \
  NV_LOG_MASKED(level, CQvRotationStats::kRotationSource, function, __VA_ARGS__)

constexpr DWORD kTextChars = 260;
// The most statistics one report library may offer.
constexpr DWORD kMostReportStats = 64;
const wchar_t kScanReport[] = L"TQJ\\Activity\\ScanReport";

// A counter of the lightweight library: only a VT_UI4 answer of a successful call counts.
bool counter(const wchar_t* key, const wchar_t* name, uint32_t& value) {
  Norvel::UniqueVariant data;
  QvStatisticRecord record{};
  HRESULT hr = QueryReads::statistic(key, name, data.put(), &record);
  if (hr != 0 || data.get().vt != VT_UI4) return false;
  value = data.get().ulVal;
  return true;
}

// The sum of counters, one that cannot be read counting 0.
uint32_t sum(const wchar_t* key, std::initializer_list<const wchar_t*> names) {
  uint32_t total = 0;
  for (const wchar_t* name : names) {
    uint32_t value = 0;
    if (counter(key, name, value)) total += value;
  }
  return total;
}

// Only the success of the read counts; the date itself is not examined. The scan statistics use
// this as their gate.
bool lastScanDateReads() {
  Norvel::UniqueVariant data;
  QvStatisticRecord record{};
  return QueryReads::statistic(kScanReport, L"LastScanDate", data.put(), &record) == 0;
}

// "%s\Activity..." group size of the user's number format: "3;0" is 3, "3;2;0" is 32.
UINT grouping(const wchar_t* text) {
  UINT value = 0;
  for (const wchar_t* at = text; *at != L'\0'; ++at) {
    // Separators and zeros are skipped and other digits appended in decimal: "3;2;0" gives 3, then
    // 3 * 10 + 2 = 32, the form NUMBERFMTW expects in Grouping.
    if (*at >= L'1' && *at <= L'9') value = value * 10 + static_cast<UINT>(*at - L'0');
  }
  return value;
}

// The scheduled scan's task, read and switched on: its next run in `nextRun`.
bool scheduledScanEnabled(uint32_t* nextRun) {
  CQvTask task(ProtIds::kScheduledScanTask);
  // A task that is missing or incomplete fails Read and so counts as not scheduled, just like one
  // that is switched off; `nextRun` is then left untouched.
  if (!task.Read() || task.IsDisabled()) return false;
  if (nextRun != nullptr) *nextRun = task.nextRun;
  return true;
}

}  // namespace

// A package that is not flexible-SKU leaves early with m_uiVisible still 0. For the others every
// missing piece of configuration, from the customisation object down to the value itself, ends in
// 1; only a stored 0 hides the clue.
CQvVisualClueHelper::CQvVisualClueHelper() {
  static const wchar_t kSource[] = L"wardkeep\\src\\qwkshim\\wardkeepshim\\CQvVisualClueHelper";
  static const wchar_t kFunction[] = L"CQvVisualClueHelper::CQvVisualClueHelper";
  {
    CQvProvisioningHelper provisioning;
    m_notProvisioned = static_cast<int32_t>(provisioning.IsProvisioningOff());
  }
  m_flexSku = IsFlexSkuPackage() ? 1 : 0;
  if (!m_flexSku) return;
  QvPartnerCustomizationBase custom;
  if (FAILED(custom.Initialize())) {
    NV_LOG_MASKED(4, kSource, kFunction, L"Error on initialize customization object, default is show");
    m_uiVisible = 1;
    return;
  }
  if (FAILED(custom.overlay().OpenKey(L"AddDevices", KEY_READ))) {
    NV_LOG_MASKED(1, kSource, kFunction, L"Adddevices customization key doesn't exist, default is show");
    m_uiVisible = 1;
    return;
  }
  const auto visible = Norvel::Provisioning::readDword(custom, L"AddDevices", KEY_READ, L"UiVisible");
  if (!visible) {
    NV_LOG_MASKED(1, kSource, kFunction, L"%s is not defined, default is show", L"UiVisible");
    m_uiVisible = 1;
    return;
  }
  NV_LOG_MASKED(1, kSource, kFunction, L"%s: %d", L"UiVisible", static_cast<int>(*visible));
  m_uiVisible = *visible != 0 ? 1 : 0;
}

CQvRotationStats::~CQvRotationStats() {
  m_rotationList.clear();
  m_collectedStats.clear();
}

// Uses the user's own separators and grouping but forces whole numbers: with "," and "3;0",
// 1234567 becomes "1,234,567". If the formatting call fails, the plain digits are returned.
std::wstring CQvRotationStats::FormatStatNumber(uint32_t count) {
  wchar_t decimal[8] = L".", thousand[8] = L",", groups[16] = L"3;0";
  GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, decimal, 8);
  GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, thousand, 8);
  GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SGROUPING, groups, 16);
  NUMBERFMTW format{};
  format.NumDigits = 0;
  // With no fraction digits the leading-zero setting only decides whether 0 is written as "0":
  // Wine writes nothing for it without the setting.
  format.LeadingZero = 1;
  format.Grouping = grouping(groups);
  format.lpDecimalSep = decimal;
  format.lpThousandSep = thousand;
  format.NegativeOrder = 1;
  const std::wstring number = std::to_wstring(count);
  wchar_t text[kTextChars] = L"";
  // The flags argument has to be 0 when a format structure is passed.
  if (GetNumberFormatW(LOCALE_USER_DEFAULT, 0, number.c_str(), &format, text, kTextChars) <= 0) return number;
  text[kTextChars - 1] = L'\0';
  return text;
}

// Two settings decide. If ApplyNVP cannot be read the answer is false, and a non-zero value makes
// it true. Only when it is 0 does PUPs count: 1 gives false, while a missing value or another
// number gives true.
bool CQvRotationStats::IsApplyNVPEnabled() {
  DWORD type = 0, value = 0, size = sizeof value;
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE,
                      L"SOFTWARE\\Quorva\\Basalith\\Gritcore\\On Access Scanner\\QvShield\\Configuration\\Default",
                      L"ApplyNVP", &type, &value, &size, 0) != 0) {
    return false;
  }
  if (value != 0) return true;
  // The first query takes `size` by address and may have changed it, so it is set again before
  // `value` is reused.
  size = sizeof value;
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\Pestrel\\Custom\\OAS", L"PUPs", &type, &value, &size,
                      0) != 0) {
    return true;
  }
  return value != 1;
}

DWORD CQvRotationStats::GetAppInstallDate(const wchar_t* appCode, std::wstring& date) {
  date.clear();
  // The application's registration holds its install time (seconds since 1970), read under the
  // application-list mutex.
  auto storage = std::make_unique<CQvRegStorage>();
  storage->Init(L"HKEY_LOCAL_MACHINE");
  CAppInfoReg reader(std::move(storage), CreateMutexW(nullptr, FALSE, kAppListMutexName));
  DWORD stamp = 0;
  const DWORD status = reader.ReadAppInstallTimestamp(appCode, &stamp);
  if (status != 0) return status;
  std::wstring time;
  FormatTimeAndDate(stamp, time, date);
  return 0;
}

// Callers check first that the application is installed. An unreadable counter and one below the
// threshold both return 0 without an entry, since having nothing to show is not a failure. The
// entry is pushed only once its text has loaded, so no half-filled statistic reaches the list.
// With threshold 5, a count of 4 is dropped and 5 is shown.
long CQvRotationStats::counterStat(const wchar_t* function, const wchar_t* key, const wchar_t* name,
                                   uint32_t threshold, uint32_t textId, const wchar_t* dateApp) {
  uint32_t value = 0;
  if (!counter(key, name, value) || value < threshold) return 0;
  RotationStat stat;
  if (dateApp != nullptr) {
    std::wstring date;
    DWORD status = GetAppInstallDate(dateApp, date);
    if (status != 0) return static_cast<long>(status);
    status = LoadLoggedText(kRotationSource, function, textId, kTextChars, stat.text, L"%INSTALL_DATE%", date.c_str());
    if (status != 0) return static_cast<long>(status);
  } else {
    DWORD status = LoadLoggedText(kRotationSource, function, textId, kTextChars, stat.text);
    if (status != 0) return static_cast<long>(status);
  }
  stat.value = FormatStatNumber(value);
  m_collectedStats.push_back(std::move(stat));
  return 0;
}

// Adds a 0 entry only when the three detection counters sum to 0. An unreadable counter also adds
// 0, so the last scan date must be readable first; otherwise a computer without scan data could
// show the same entry.
long CQvRotationStats::VirusSpywareDetectedStats() {
  static const wchar_t kFunction[] = L"CQvRotationStats::VirusSpywareDetectedStats";
  if (!QueryReads::appInstalled(L"TQJ") || !lastScanDateReads()) return 0;
  if (sum(kScanReport, {L"VirusDetected", L"TrojansDetected", L"UnwantedProgramDetected"}) != 0) return 0;
  RotationStat stat;
  // The setting changes only the sentence; the unwanted-program counter is part of the sum either
  // way.
  DWORD status = LoadLoggedText(kRotationSource, kFunction, IsApplyNVPEnabled() ? 26807 : 26808, kTextChars, stat.text);
  if (status != 0) return static_cast<long>(status);
  stat.value = FormatStatNumber(0);
  m_collectedStats.push_back(std::move(stat));
  return 0;
}

long CQvRotationStats::VirusSpywareRemovedStats() {
  static const wchar_t kFunction[] = L"CQvRotationStats::VirusSpywareRemovedStats";
  if (!QueryReads::appInstalled(L"TQJ") || !lastScanDateReads()) return 0;
  const uint32_t total = sum(kScanReport, {L"VirusResolved", L"TrojansResolved", L"UnwantedProgramResolved"});
  if (total < 1) return 0;
  RotationStat stat;
  DWORD status = LoadLoggedText(kRotationSource, kFunction, IsApplyNVPEnabled() ? 26811 : 26812, kTextChars, stat.text);
  if (status != 0) return static_cast<long>(status);
  stat.value = FormatStatNumber(total);
  m_collectedStats.push_back(std::move(stat));
  return 0;
}

// Differs from VirusSpywareRemovedStats in its key, its minimum of 2 and its install date. The
// date is fetched before the text because it is put into the text; failing to get it drops the
// statistic.
long CQvRotationStats::VirusSpywareCleanedStats() {
  static const wchar_t kFunction[] = L"CQvRotationStats::VirusSpywareCleanedStats";
  if (!QueryReads::appInstalled(L"TQJ") || !lastScanDateReads()) return 0;
  const uint32_t total =
      sum(L"TQJ\\Activity\\ScanResult", {L"VirusResolved", L"TrojansResolved", L"UnwantedProgramResolved"});
  if (total < 2) return 0;
  std::wstring date;
  DWORD status = GetAppInstallDate(L"TQJ", date);
  if (status != 0) return static_cast<long>(status);
  RotationStat stat;
  status = LoadLoggedText(kRotationSource, kFunction, IsApplyNVPEnabled() ? 26809 : 26810, kTextChars, stat.text, L"%INSTALL_DATE%",
                    date.c_str());
  if (status != 0) return static_cast<long>(status);
  stat.value = FormatStatNumber(total);
  m_collectedStats.push_back(std::move(stat));
  return 0;
}

long CQvRotationStats::FileScannedStats() {
  if (!QueryReads::appInstalled(L"TQJ") || !lastScanDateReads()) return 0;
  // A threshold of 0 lets every readable count through, so 0 items still makes an entry.
  return counterStat(L"CQvRotationStats::FileScannedStats", kScanReport, L"TotalItemScanned", 0, 26806,
                     nullptr);
}

long CQvRotationStats::HackersIntrudersBlockedStats() {
  // Either application is enough, and the counter comes from the XRY key in both cases. The choice
  // affects only the install date, where XRY is preferred.
  const bool firewall = QueryReads::appInstalled(L"XRY");
  if (!firewall && !QueryReads::appInstalled(L"PLH")) return 0;
  return counterStat(L"CQvRotationStats::HackersIntrudersBlockedStats", L"XRY\\Activity",
                     L"TotalIntrusionsDetected", 1, 26800, firewall ? L"XRY" : L"PLH");
}

long CQvRotationStats::SpamBlockedStats() {
  if (!QueryReads::appInstalled(L"PZN")) return 0;
  return counterStat(L"CQvRotationStats::SpamBlockedStats", L"PZN\\Activity", L"SpamMessageFiltered", 50,
                     26801, L"PZN");
}

long CQvRotationStats::NetworkPCProtectedStats() {
  if (!QueryReads::appInstalled(L"PLH")) return 0;
  return counterStat(L"CQvRotationStats::NetworkPCProtectedStats", L"KDZ\\Activity\\CurrentNetwork",
                     L"PCsSecured", 1, 26802, nullptr);
}

long CQvRotationStats::WebsiteBlockedStats() {
  if (!QueryReads::appInstalled(L"JUWT")) return 0;
  return counterStat(L"CQvRotationStats::WebsiteBlockedStats", L"JUWT\\Activity", L"SiteBlocked", 5, 26803,
                     L"JUWT");
}

long CQvRotationStats::WebsiteWarnedStats() {
  if (!QueryReads::appInstalled(L"JUWT")) return 0;
  return counterStat(L"CQvRotationStats::WebsiteWarnedStats", L"JUWT\\Activity", L"SiteWarned", 5, 26804,
                     L"JUWT");
}

long CQvRotationStats::UserProtectedStats() {
  if (!QueryReads::appInstalled(L"ZTV")) return 0;
  return counterStat(L"CQvRotationStats::UserProtectedStats", L"ZTV\\Activity", L"UserProtected", 1, 26805,
                     nullptr);
}

// Like counterStat, but for a byte count shown with a unit and without a threshold, so 0 bytes
// also makes an entry. The installed check is made here, not by the callers.
long CQvRotationStats::sizeStat(const wchar_t* function, const wchar_t* key, const wchar_t* name, uint32_t textId,
                                const wchar_t* dateApp) {
  if (!QueryReads::appInstalled(L"HYL")) return 0;
  uint32_t bytes = 0;
  if (!counter(key, name, bytes)) return 0;
  RotationStat stat;
  DWORD status = 0;
  if (dateApp != nullptr) {
    std::wstring date;
    status = GetAppInstallDate(dateApp, date);
    if (status != 0) return static_cast<long>(status);
    status = LoadLoggedText(kRotationSource, function, textId, kTextChars, stat.text, L"%INSTALL_DATE%", date.c_str());
  } else {
    status = LoadLoggedText(kRotationSource, function, textId, kTextChars, stat.text);
  }
  if (status != 0) return static_cast<long>(status);
  uint32_t unitId = 2190, number = bytes;
  // The shifts drop the remainder: 1572864 bytes becomes 1 with unit text 2188, and 1048575 bytes
  // becomes 1023 with 2189. Below 1024 the byte count itself is used with 2190.
  if (bytes >= 1048576) {
    unitId = 2188;
    number = bytes >> 20;
  } else if (bytes >= 1024) {
    unitId = 2189;
    number = bytes >> 10;
  }
  stat.value = FormatStatNumber(number);
  std::wstring unit;
  // The unit is optional: if its text cannot be loaded, the statistic keeps the bare number.
  if (LoadLoggedText(kRotationSource, function, unitId, kTextChars, unit) == 0) stat.value += L" " + unit;
  m_collectedStats.push_back(std::move(stat));
  return 0;
}

long CQvRotationStats::SwabbixSpaceRecoveredStats() {
  return sizeStat(L"CQvRotationStats::SwabbixSpaceRecoveredStats", L"FWJ\\Activity", L"TotalSpaceRecovered", 35210,
                  L"HYL");
}

long CQvRotationStats::SwabbixLastScanSpaceRecoveredStats() {
  return sizeStat(L"CQvRotationStats::SwabbixLastScanSpaceRecoveredStats", L"FWJ\\Activity\\LastScan",
                  L"TotalLastScanSize", 35211, nullptr);
}

long CQvRotationStats::DXKStats() {
  static const wchar_t kFunction[] = L"CQvRotationStats::DXKStats";
  if (!QueryReads::appInstalled(L"DXK")) return 0;
  // This status is dropped so that a failure here does not stop the second, independent statistic.
  counterStat(kFunction, L"DXK\\Activity\\LastScan", L"DxkNumOfAppsFound", 1, 35595, nullptr);
  return counterStat(kFunction, L"DXK\\Activity", L"DxkNumOfAppsFound", 1, 35596, L"DXK");
}

// Asks each active library for its count and then for that many entries. One that is refused, does
// not load, lacks either export or fails its count is skipped, so a bad partner entry does not
// cost the others. Every way out returns 0.
long CQvRotationStats::ReportDllStats() {
  using CountFn = HRESULT(WINAPI*)(DWORD* count);
  using StatFn = HRESULT(WINAPI*)(DWORD index, wchar_t* text, DWORD textSize, wchar_t* value, DWORD valueSize);
  QvQWKPartnerCustomization custom;
  if (FAILED(custom.Initialize())) return 0;
  std::vector<ReportDllEntry> libraries;
  if (FAILED(custom.GetReportDlls(libraries))) return 0;
  static const wchar_t kFunction[] = L"CQvRotationStats::ReportDllStats";
  wchar_t value[kTextChars] = L"";
  for (const ReportDllEntry& entry : libraries) {
    if (entry.active == 0) continue;
    // A full path only, checked and loaded as one held file: never a library found by a search.
    if (!Norvel::isPlainFullPath(entry.dll)) {
      ROTATION_LOG(4, kFunction, L"Report library %s refused: not a full path", entry.dll.c_str());
      continue;
    }
    Norvel::UniqueModule library(Norvel::loadCheckedLibrary(entry.dll.c_str()));
    if (!library) continue;
    auto count = reinterpret_cast<CountFn>(GetProcAddress(library.get(), "GetRotationStatsCount"));
    auto stats = reinterpret_cast<StatFn>(GetProcAddress(library.get(), "GetRotationStats"));
    if (count == nullptr || stats == nullptr) continue;
    DWORD total = 0;
    if (FAILED(count(&total))) continue;
    // The rotation shows a few sentences: a larger count is no answer to use.
    if (total > kMostReportStats) {
      ROTATION_LOG(4, kFunction, L"Report library %s answered %u statistics, more than %u: none is used",
                   entry.dll.c_str(), static_cast<unsigned>(total), static_cast<unsigned>(kMostReportStats));
      continue;
    }
    for (DWORD index = 0; index < total; ++index) {
      wchar_t text[kTextChars] = L"";
      // Entries already read stay when a later index fails; only the rest of that library is given
      // up.
      if (FAILED(stats(index, text, kTextChars, value, kTextChars))) break;
      // The library fills both buffers, so their last characters are forced to zero before they
      // are read as strings.
      text[kTextChars - 1] = L'\0';
      value[kTextChars - 1] = L'\0';
      m_collectedStats.push_back(RotationStat{text, value});
    }
  }
  return 0;
}

// Fills up a thin list: it acts only when at most one statistic was collected before it, so it
// must run after the counter and library steps.
long CQvRotationStats::NextScanDateStats() {
  static const wchar_t kFunction[] = L"CQvRotationStats::NextScanDateStats";
  if (!QueryReads::appInstalled(L"TQJ") || m_collectedStats.size() > 1) return 0;
  uint32_t next = 0;
  if (!scheduledScanEnabled(&next)) return 0;
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  // A run time already past is replaced by one ten minutes ahead: with `now` 10000 and `next`
  // 9000, 10600 is shown.
  if (next < now) next = now + 600;
  std::wstring time, date;
  FormatTimeAndDate(next, time, date);
  RotationStat stat;
  DWORD status = LoadLoggedText(kRotationSource, kFunction, 26820, kTextChars, stat.text);
  if (status != 0) return static_cast<long>(status);
  stat.value = date + L" " + time;
  m_collectedStats.push_back(std::move(stat));
  return 0;
}

// The counterpart of NextScanDateStats under the same size limit: that step gives the date when
// the scheduled scan is on, this one gives the advice when it is not. The entry has a text but an
// empty value.
long CQvRotationStats::RecommendSetupScheduleScanStats() {
  static const wchar_t kFunction[] = L"CQvRotationStats::RecommendSetupScheduleScanStats";
  if (!QueryReads::appInstalled(L"TQJ") || m_collectedStats.size() > 1 || scheduledScanEnabled(nullptr)) return 0;
  RotationStat stat;
  DWORD status = LoadLoggedText(kRotationSource, kFunction, 26819, 520, stat.text);
  if (status != 0) return static_cast<long>(status);
  m_collectedStats.push_back(std::move(stat));
  return 0;
}

// The last resort, tried only when nothing was collected. A non-zero REG_DWORD in hide_getstarted
// turns it off with status 0, while a missing or unusable link returns an error.
long CQvRotationStats::GetStartedStats() {
  static const wchar_t kFunction[] = L"CQvRotationStats::GetStartedStats";
  if (!m_collectedStats.empty()) return 0;
  QvPartnerCustomizationBase custom;
  HRESULT hr = custom.Initialize();
  if (FAILED(hr)) return hr;
  if (SUCCEEDED(custom.overlay().OpenKey(L"Infoviz\\Stats", KEY_READ | KEY_WOW64_64KEY))) {
    DWORD type = 0, hide = 0, size = sizeof hide;
    if (SUCCEEDED(custom.overlay().ReadValue(L"hide_getstarted", &type, &hide, &size)) && type == REG_DWORD &&
        hide != 0) {
      return 0;
    }
  }
  hr = custom.overlay().OpenKey(L"Links", KEY_READ | KEY_WOW64_64KEY);
  if (FAILED(hr)) return hr;
  wchar_t link[261] = L"";
  // The size is in bytes: 520 covers 260 of the buffer's 261 characters and leaves the last one
  // for the terminator set below.
  DWORD type = 0, size = 520;
  hr = custom.overlay().ReadValue(L"getstarted", &type, link, &size);
  if (FAILED(hr) || size == 0 || (type != REG_SZ && type != REG_EXPAND_SZ)) return FAILED(hr) ? hr : E_FAIL;
  link[260] = L'\0';
  if (link[0] == L'\0') return E_FAIL;
  const wchar_t* linkType = wcsstr(link, L"http://") != nullptr ? L"3" : L"1";
  RotationStat stat;
  DWORD status = LoadLoggedText(kRotationSource, kFunction, 26813, kTextChars, stat.text, L"%LINK_TYPE%,%LINK_CONTEXT%", linkType, link);
  if (status != 0) return static_cast<long>(status);
  m_collectedStats.push_back(std::move(stat));
  return 0;
}

// Each entry needs two texts: counter 2 loads 35912 as text and 35902 as value. The counter moves
// on even if loading fails, so a missing text cannot keep m_bAddDeviceDone unset and the loop in
// RefreshRotationStats running.
long CQvRotationStats::AddDeviceStats(uint32_t& counter) {
  static const wchar_t kFunction[] = L"CQvRotationStats::AddDeviceStats";
  if (m_bInterleaveAddDevice) {
    RotationStat entry;
    if (LoadLoggedText(kRotationSource, kFunction, 35910 + counter, 520, entry.text) == 0 &&
        LoadLoggedText(kRotationSource, kFunction, 35900 + counter, 520, entry.value) == 0) {
      m_rotationList.push_back(std::move(entry));
    }
  }
  if (++counter > 3) {
    m_bAddDeviceDone = 1;
    counter = 0;
  }
  return 0;
}

long CQvRotationStats::RefreshRotationStats() {
  m_rotationList.clear();
  m_collectedStats.clear();
  // Without this reset a second refresh would find the flag still set and skip the filling loop at
  // the end.
  m_bAddDeviceDone = 0;
  m_bInterleaveAddDevice =
      (m_visualClue.m_notProvisioned && m_visualClue.m_flexSku && m_visualClue.m_uiVisible) ? 1 : 0;
  VirusSpywareDetectedStats();
  VirusSpywareRemovedStats();
  VirusSpywareCleanedStats();
  FileScannedStats();
  HackersIntrudersBlockedStats();
  SpamBlockedStats();
  NetworkPCProtectedStats();
  WebsiteBlockedStats();
  WebsiteWarnedStats();
  UserProtectedStats();
  SwabbixSpaceRecoveredStats();
  SwabbixLastScanSpaceRecoveredStats();
  DXKStats();
  ReportDllStats();
  NextScanDateStats();
  RecommendSetupScheduleScanStats();
  GetStartedStats();

  uint32_t n = 0;
  // An add-device entry goes before each statistic. With five statistics A to E the list runs 0 A
  // 1 B 2 C 3 D 0 E, as the counter wraps after 3.
  for (const RotationStat& stat : m_collectedStats) {
    if (m_bInterleaveAddDevice) AddDeviceStats(n);
    m_rotationList.push_back(stat);
  }
  // With fewer than four statistics some add-device entries are still to be placed, so the
  // statistics repeat from the first: a single A gives 0 A 1 A 2 A 3 A. The empty check also
  // protects the modulo below from a zero divisor.
  if (m_bInterleaveAddDevice && !m_bAddDeviceDone && !m_collectedStats.empty()) {
    for (size_t i = 0; !m_bAddDeviceDone; i = (i + 1) % m_collectedStats.size()) {
      AddDeviceStats(n);
      m_rotationList.push_back(m_collectedStats[i]);
    }
  }
  return 0;
}
