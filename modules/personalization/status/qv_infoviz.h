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

// The home page's status boxes: 0 real-time scan, 1 virus definitions, 2 firewall.
struct InfovizLink {
  std::wstring text;
  int32_t linkType = 0;  // 0 text only, 1 a page of the product's UI, 2 a known application, 3 the purchase link
  std::wstring target;
};

struct InfovizNote {
  std::wstring label;
  std::wstring value;
};

struct InfovizBox {
  static constexpr unsigned kEntries = 8;
  int32_t boxId = 0;
  std::wstring title;
  std::wstring status;
  int32_t statusCode = 0;
  int32_t statusLevel = 0;  // 0 needs attention
  int32_t linkCount = 0;
  InfovizLink links[kEntries];
  int32_t noteCount = 0;
  InfovizNote notes[kEntries];
  int32_t highlighted = 0;
};

struct BoxLinkRow {
  uint32_t textId;
  const wchar_t* target;
  int32_t linkType;
};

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

  // Adds an alert to the protection-alert or information-alert list: the provider object's
  // description when the class names a provider and it describes the alert, else the list's
  // built-in row. 0 when a record was inserted or there was nothing to insert (a later record
  // under the same key is dropped); otherwise the failing step's error, nothing inserted.
  HRESULT AddProtectionAlert(const std::wstring& typeId, int32_t alertCode, const GUID& providerClass);
  HRESULT AddInformationAlert(const std::wstring& typeId, int32_t alertCode, const GUID& providerClass);
  HRESULT AddProtectionAlertInternal(const std::wstring& typeId, int32_t alertCode, const GUID& providerClass,
                                     const AlertTableRow* table, size_t rows, AlertList& target);
  // The alert as the provider object describes it (made through its validating factory, only
  // from a trusted server); the creation's or the call's error otherwise.
  HRESULT GetAlertPropsFromCShim(const std::wstring& typeId, int32_t alertCode, const GUID& providerClass,
                                 AlertProperties& alert);
  // ---- the home-page boxes (rebuilt at every query; nothing reads them afterwards) ----
  long GenerateInfovizBoxes();
  long GenerateRealtimeScanBoxProperty_TQJInstalled();
  long GenerateRealtimeScanBoxProperty_ThirdPartyTQJInstalled();
  long GenerateRealtimeScanBoxProperty_NoTQJInstalled();
  long GenerateVirusDefinitionBoxProperty();
  long GenerateFirewallBoxProperty();
  long AddNotesToRealtimeScanBox();
  long AddNotesToVirusDefinitionBox();
  long GetInfovizBoxLinkProperties(InfovizBox& box, const BoxLinkRow* table, size_t rows);
  // The updater's automatic update type (3 when it cannot be read) and the time of its last
  // check (0 when unknown), from its settings document.
  virtual int32_t AutoUpdateType();
  virtual int32_t LastUpdateChecked();

  InfovizBox m_boxes[4];

  // The description of a built-in alert (the company name, the package names, the update
  // counts or the last cleanup filled in by code); 0 or the last load's error.
  DWORD DescriptionOf(const AlertTableRow& row, const std::wstring& company, const std::wstring& currentName,
                      const std::wstring& previousName, std::wstring& description);
  // A resource text into `text` (at most `chars` characters, the placeholders filled): 0, or
  // the loader's status, logged at level 4 for `source` and `function`.
  DWORD LoadLoggedText(const wchar_t* source, const wchar_t* function, uint32_t id, DWORD chars, std::wstring& text,
                       const wchar_t* placeholders = nullptr, const wchar_t* first = nullptr,
                       const wchar_t* second = nullptr, const wchar_t* third = nullptr);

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
