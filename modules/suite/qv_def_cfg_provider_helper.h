// The product's per-machine default configuration: the VORP information alerts in their groups,
// the switch that ignores information alerts, and the rules that ignore protection problems,
// kept as one XML document in "QvConfig.dat" in the product's application-data folder (a
// scrambled XML file, see suite/qv_xml_base.h). Other processes of the suite share the file;
// every process serialises its access with the machine-wide configuration mutex.
//
// Every operation works on a fresh copy of the file (Init) and returns a Win32 code: 0; 2 the
// partner customisation failed; 8 no memory or no DOM, or a value too long for its field; 13 a
// DOM operation failed; 87 a bad argument, no document or a missing section; 120 the utility
// library's entry is missing; 1168 no match; 1460 the mutex was not obtained in time (nothing
// is then read or written); the file's own error (32 sharing violation, 5 access denied, 14 no
// memory, ...) while it exists but cannot be read (nothing is then read or written either).
//
// The built-in document stands in only for a file that does not exist. A file whose bytes are
// no configuration (its header, digest or text) is kept aside as "QvConfig.dat.damaged" and
// the built-in document is saved in its place; one that cannot be kept aside stays, and the
// operation fails.
//
// The configuration mutex is held from before a load to after the save that follows it:
// Init holds it for its load; Update_AllVorpAlertGroup and RemoveInfoAlerts across their whole
// read, change and save; a caller that changes the document between two operations (Set_ and
// Merge_ followed by SaveToXMLConfigFile) holds it with holdMutex() around them. The mutex is
// recursive for its owning thread.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/unique_handle.h"
#include "services/qv_util_calls.h"
#include "suite/qv_xml_base.h"

constexpr wchar_t kQvConfigMutexName[] = L"Global\\B6FF8BB5-CF0E-4d3b-8F39-E9E506F1940F";
constexpr DWORD kQvConfigMutexWaitMs = 7000;
constexpr DWORD kProviderIdChars = 40;  // the provider id field of a rule, its NUL included

struct QVPVCFG_ALERT_OPTION {
  DWORD id = 0;
  DWORD value = 0;  // of the first option: 1 = the alert is turned off
};

struct QVPVCFG_VORP_ALERT_ELEMENT {
  std::wstring groupId;
  std::wstring groupDisplay;
  std::wstring id;  // the alert's name
  std::wstring display;
  std::wstring appId;
  std::vector<QVPVCFG_ALERT_OPTION> options;
  DWORD added = 0;  // 1: appended by the alert settings adaptor
  DWORD skip = 0;   // not 0: left out of Update_AllVorpAlertGroup
};

struct QVPVCFG_VORP_ALERT_GROUP {
  std::wstring groupId;
  std::wstring groupDisplay;
  std::vector<QVPVCFG_VORP_ALERT_ELEMENT> alerts;
  DWORD reserved = 0;
  DWORD skip = 0;  // not 0: left out of Update_AllVorpAlertGroup
};

struct QVPVCFG_IGNOREDRULE {
  wchar_t providerId[kProviderIdChars] = L"";
  DWORD ruleId = 0;
  DWORD active = 0;  // not 0: the problem is ignored
  DWORD descriptionResId = 0;
};

// The two calls of the utility library that the provider makes.
struct QvDefCfgUtilityCalls {
  Norvel::Services::AppDataFolderQuery appDataFolder;          // QvGetApplicationDataDirectory("QWK")
  std::function<DWORD(const std::wstring& fullKeyPath)> deleteKey;  // QvRegDeleteKeyW
};

class CQvDefCfgProvider_Helper {
 public:
  // Opens or creates the configuration mutex (not owned).
  CQvDefCfgProvider_Helper();
  virtual ~CQvDefCfgProvider_Helper();
  CQvDefCfgProvider_Helper(const CQvDefCfgProvider_Helper&) = delete;
  CQvDefCfgProvider_Helper& operator=(const CQvDefCfgProvider_Helper&) = delete;

  // A hold of the configuration mutex: 0 when it was obtained (also from an abandoned owner),
  // 1460 after kQvConfigMutexWaitMs, else the wait's error. Released when the hold goes, only
  // when it was obtained.
  class MutexHold {
   public:
    MutexHold(HANDLE mutex, DWORD timeoutMs);
    ~MutexHold();
    MutexHold(MutexHold&& other) noexcept;
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;
    MutexHold& operator=(MutexHold&&) = delete;
    DWORD status() const { return status_; }

   private:
    HANDLE mutex_ = nullptr;
    DWORD status_ = ERROR_INVALID_HANDLE;
  };
  MutexHold holdMutex() const;

  // (Re)loads the file (the built-in default while there is none; see above for a damaged or an
  // unreadable one) and makes sure the three sections exist. Registry problems without a rule
  // are added in memory with their default.
  DWORD Init();
  DWORD ReleaseXML();
  // "<application-data folder>\QvConfig.dat" into 520 characters.
  DWORD GetQvConfigXMLFilePath(wchar_t* path);
  DWORD SaveToXMLConfigFile();

  // The alerts below the group element, or below the VORP section (after an Init) when none.
  DWORD Get_AllVorpAlertValues(std::vector<QVPVCFG_VORP_ALERT_ELEMENT>& alerts, CQvXMLBase* group = nullptr);
  DWORD Get_AllVorpAlertGroups(std::vector<QVPVCFG_VORP_ALERT_GROUP>& groups);
  // Replaces every Group element by the records (groups without alerts and skipped records left
  // out) and saves.
  DWORD Update_AllVorpAlertGroup(const std::vector<QVPVCFG_VORP_ALERT_GROUP>& groups);
  // The Group (or the Alert inside it) of these ids; 1168 when none.
  DWORD MatchVorpAlertSettingNode(const wchar_t* groupId, const wchar_t* alertId, QvXmlPtr& element);
  // Deletes the alerts that HKLM "SOFTWARE\Quorva\QWK\Settings\qvcfgpv\delinfoalerts" lists (a
  // subkey per group id, a value per alert id), saves, and then deletes that key. The key stays
  // while the document could not be loaded or the save failed, so no listed deletion is lost.
  DWORD RemoveInfoAlerts();

  DWORD Get_GlobalIgnore(bool& ignore);
  DWORD Set_GlobalIgnore(bool ignore);

  // The stored rules that are active (Read_IgnoredRuleList) or all of them (Read_StoredRuleList),
  // in document order; a rule without provider id or id, or with a provider id too long for its
  // field, is skipped. No document: no rules.
  DWORD Read_IgnoredRuleList(std::vector<QVPVCFG_IGNOREDRULE>& rules);
  DWORD Read_StoredRuleList(std::vector<QVPVCFG_IGNOREDRULE>& rules);
  // The problems the registry declares ignorable, through the partner overlay's "protcat" tree;
  // no document needed.
  DWORD Read_IgnorableProblemList(std::vector<QVPVCFG_IGNOREDRULE>& problems);
  // Adds the rules that the list lacks and, with updateExisting, updates "active"; 1 when
  // anything changed, else 0. Nothing is saved.
  DWORD Merge_IgnoredRuleList(const std::vector<QVPVCFG_IGNOREDRULE>& rules, bool updateExisting);
  DWORD Migrate_IgnoredRules();

  DWORD Get_XMLIgnoredRuleListNode(QvXmlPtr& element);
  DWORD Get_XMLAlertSettingsNode(QvXmlPtr& element);
  DWORD Get_XMLVorpAlertSettingsNode(QvXmlPtr& element);

  // Attributes of an alert element into 260 characters: values of at most 259 characters.
  static DWORD GetXMLNodeAlertName(CQvXMLBase* element, wchar_t* buffer);
  static DWORD GetXMLNodeAlertDisplay(CQvXMLBase* element, wchar_t* buffer);
  static DWORD GetXMLNodeAlertAppId(CQvXMLBase* element, wchar_t* buffer);
  static DWORD GetXMLNodeAlertGroupId(CQvXMLBase* element, wchar_t* buffer);
  static DWORD GetXMLNodeAlertGroupDisplay(CQvXMLBase* element, wchar_t* buffer);
  static DWORD GetXMLNodeAlertOption(CQvXMLBase* element, std::vector<QVPVCFG_ALERT_OPTION>& options);

  DWORD CreateXMLAlertSettingNode(const QVPVCFG_VORP_ALERT_ELEMENT& alert, CQvXMLBase* parent);
  DWORD CreateXMLAlertGroupNode(const QVPVCFG_VORP_ALERT_GROUP& group, QvXmlPtr& element);
  static DWORD CreateXMLAlertOptionNodes(const QVPVCFG_VORP_ALERT_ELEMENT& alert, CQvXMLBase* parent);

  // The built-in document used while there is no file.
  static const wchar_t* defaultDocument();
  // Test seam: the utility library's calls (empty members: the library's own).
  static void setUtilityCalls(QvDefCfgUtilityCalls calls);
  // Binds the utility library for as long as the returned holder (or a copy) lives: meanwhile
  // every provider of the process asks it for the configuration's folder without loading it
  // again (each load of it costs a trust check, and a library that leaks on unload would leak
  // once per operation). Null when it cannot be bound; then each call loads it, as without.
  static std::shared_ptr<void> bindUtilityLibrary();

 protected:
  bool loaded_ = false;
  QvXmlPtr document_;
  QvXmlPtr ignoreRuleList_;
  QvXmlPtr alertSettings_;
  QvXmlPtr vorpAlertSettings_;
  Norvel::UniqueHandle mutex_;

  // Replaces every Group element of the loaded document by the records and saves; the document
  // is released afterwards. The caller holds the mutex since its load.
  DWORD replaceAlertGroups(const std::vector<QVPVCFG_VORP_ALERT_GROUP>& groups);

 private:
  // Renames the damaged file beside itself: 0, or the rename's error (logged).
  DWORD keepDamagedFile(const wchar_t* path, DWORD loadStatus);
  DWORD readRules(std::vector<QVPVCFG_IGNOREDRULE>& rules, bool activeOnly);
  DWORD selectSection(const wchar_t* section, const wchar_t* function, QvXmlPtr& element);
  DWORD ensureSection(const wchar_t* section, const wchar_t* function, QvXmlPtr& element);
};

namespace QvDefCfg {
// An XPath string literal of the text, whatever quotes it holds.
std::wstring xpathLiteral(const std::wstring& text);
}  // namespace QvDefCfg
