// The home-page information part of the protection category model: the status inputs the
// category rules read and write, the security-center states of other vendors' products, the
// two alert lists, the resource loader of their texts, and the small services the boxes, alerts
// and statistics take from it (scheduled scan, last scan, registry flags of other components,
// the personalization switch, the partner's purchase link).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "links/qv_vorp_locale2.h"
#include "status/alert_properties.h"
#include "status/product_status.h"
#include "status/qv_cshim_customization.h"

// Where the product states come from: the security center through WMI and the Windows firewall
// through its manager (a test gives scripted answers through the same wrappers).
class ProductStateReader {
 public:
  virtual ~ProductStateReader() = default;
  virtual ProductStatusRecord wmiStatus(const wchar_t* className, const wchar_t* enabledProperty,
                                        const wchar_t* upToDateProperty);
  virtual ProductStatusRecord windowsFirewall();
};

class CInfovizTakeActionHelper {};

class CQvInfoviz : public CInfovizTakeActionHelper, public CQvQwkCShimCustomization {
 public:
  CQvInfoviz();
  ~CQvInfoviz() override;

  // Hooks of the classes built on this one.
  virtual long FirstHook() = 0;
  virtual long SecondHook() = 0;
  virtual long ThirdHook() = 0;
  virtual long RemoveProtProblem(const std::wstring& typeId, uint32_t problemId) = 0;
  virtual long RefreshHook() = 0;
  virtual long LastHook() { return 0; }

  // The three product records from the security center and the Windows firewall. Returns 0.
  long QueryProductStates();
  // 0 with the scheduled scan's next run (moved to now + 600 s when it lies in the past), or
  // E_FAIL with `nextRun` untouched when the scheduled-scan task is switched off.
  HRESULT RefreshScheduledScanNextRun(uint32_t& nextRun);
  static bool GetScheduledScanNextRun(uint32_t& nextRun);
  static bool SetScheduledScanNextRun(uint32_t nextRun);
  // "LastScanDate" of the scan report statistics: the call's HRESULT; `seconds` is set only for
  // a 32-bit integer.
  HRESULT GetLastScanTime(int32_t& seconds);
  // The user's short time (no seconds) and short date of a time in seconds since 1970.
  static void FormatTimeAndDate(uint32_t time, std::wstring& timeText, std::wstring& dateText);
  // A DWORD of HKLM "SOFTWARE\Quorva\Volatile\QWK": 0, or 1168 (value set to 0).
  static DWORD RetrieveDXKData(const wchar_t* valueName, uint32_t& value);
  // 1 when the cleanup tool's "scan completed" alert is due; the read's Win32 status.
  static DWORD GetSwabbixScanCompletedAlertFlag(int32_t& due);
  // The partner hides personalization, or there is not exactly one active package.
  static bool IsPersonalizationHidden();
  // The partner's purchase link ("Links" "upsell") into a buffer of 260 characters.
  static DWORD GetUpSellLink(wchar_t* buffer);

  // Adds an alert to the protection-alert or information-alert list (0, or the failing step's
  // error). The alert rows and provider descriptions fill these lists; without them nothing is
  // added.
  HRESULT AddProtectionAlert(const std::wstring& typeId, int32_t alertCode, const GUID& providerClass);
  HRESULT AddInformationAlert(const std::wstring& typeId, int32_t alertCode, const GUID& providerClass);

  void setProductStateReader(std::shared_ptr<ProductStateReader> reader) { productStates_ = std::move(reader); }

  // Status inputs (set by the provider flags before the rules run).
  int32_t m_bSuiteAVPresent = 0;
  int32_t m_nAVRealtimeState = 0;
  int32_t m_bAVDefinitionsOk = 0;
  int32_t m_bAVUpdateOk = 0;
  int32_t m_bAVSupportProblem = 0;
  int32_t m_bSuiteFWPresent = 0;
  int32_t m_bFirewallOn = 0;
  int32_t m_bAVSupportProblem2 = 0;
  int32_t m_bAnyProblem262 = 0;
  ProductStatusRecord m_thirdPartyAV{STAT_NOTINST, UPTODATE_UNKNOWN};
  ProductStatusRecord m_thirdPartyFW{STAT_NOTINST, UPTODATE_UNKNOWN};
  ProductStatusRecord m_windowsFW{STAT_NOTINST, UPTODATE_UNKNOWN};
  uint32_t m_nLastCleanupSize = 0;
  uint32_t m_nLastCleanupItems = 0;
  AlertList m_protectionAlerts;
  AlertList m_informationAlerts;
  CQvVORPLocale2 m_QvVORPLocale;
  // Written while problems are applied to their types, read by the overall status.
  int32_t m_bUrgentProblem = 0;
  int32_t m_bRealtimeProblem = 0;
  int32_t m_bProblem267 = 0;

  static const wchar_t kSource[];  // the source name of this class's log records

 private:
  std::shared_ptr<ProductStateReader> productStates_;
};
