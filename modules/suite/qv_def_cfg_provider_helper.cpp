/*
 * Keeps the suite's XML configuration of alerts, alert groups and ignored rules in an encrypted
 * file, and reads and changes it. Init loads the file, or a built-in document in its place, and
 * sets the members that point at the document and its three sections; the other methods work
 * through these members. The alert and group readers start with Init unless they are given a group
 * element, while the rule readers and the merge need a document already loaded. Changes are made
 * in memory and reach the file through SaveToXMLConfigFile. A named mutex, held through MutexHold,
 * keeps other processes out from the load to the save.
 */
#include "suite/qv_def_cfg_provider_helper.h"

#include <cwchar>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "base/logging.h"
#include "base/partner_customization.h"
#include "base/qv_util_loader.h"
#include "links/qv_vorp_locale2.h"

namespace {

const wchar_t kSource[] = L"QvDefCfgProvider_helper";
#define CFG_LOG(level, function, ...) NV_LOG_AS(level, kSource, function, __VA_ARGS__)

// The queries and the created elements take these names, and the built-in document below spells
// them out once more. Both places must change together, or the queries no longer find the sections
// of that document.
const wchar_t kConfiguration[] = L"Configuration";
const wchar_t kIgnoreRuleList[] = L"IgnoreRuleList";
const wchar_t kIgnoreRule[] = L"IgnoreRule";
const wchar_t kAlertSettings[] = L"QWK_AlertSettings";
const wchar_t kVorpAlertSettings[] = L"VORP_AlertSettings";
const wchar_t kGlobalSettings[] = L"GlobalSettings";
const wchar_t kGroup[] = L"Group";
const wchar_t kAlert[] = L"Alert";
const wchar_t kOption[] = L"option";
const wchar_t kDelInfoAlertsKey[] = L"SOFTWARE\\Quorva\\QWK\\Settings\\qvcfgpv\\delinfoalerts";
// Migrate_IgnoredRules compares this id as a whole text, so the braces are part of the match,
// while the case of the letters is not.
const wchar_t kObsoleteProvider[] = L"{7C01B6E7-6F54-4DBF-B79D-DE3937F9DA09}";
const wchar_t kMigratedProvider[] = L"0F167695-3F7C-421c-89E8-40544CE9D1A1";
// Counts the terminator, so a text of up to 259 characters fits.
constexpr DWORD kTextChars = 260;
const wchar_t kDamagedSuffix[] = L".damaged";

// Holds the three sections Init looks for. GlobalSettings matters as well: Init creates a missing
// section but not this element, and the global ignore flag cannot be read or set without it.
const wchar_t kDefaultDocument[] =
    L"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    L"<Configuration version=\"1.1\">\r\n"
    L"  <!-- IgnoreRule: provider_id is the GUID of the protection provider, id the number of its rule,\r\n"
    L"       active 1 while the user ignores the problem and 0 while the problem is reported. -->\r\n"
    L"  <IgnoreRuleList/>\r\n"
    L"  <!-- AlertSetting: id is the GUID of the alert, value 1 while it is on and 0 while it is off. -->\r\n"
    L"  <QWK_AlertSettings/>\r\n"
    L"  <!-- VORP alert: id is its name, display its text, app_id the application it belongs to;\r\n"
    L"       group_id and group_display name its group; each option has an option_id and a value. -->\r\n"
    L"  <VORP_AlertSettings>\r\n"
    L"    <GlobalSettings>\r\n"
    L"      <OptionList/>\r\n"
    L"    </GlobalSettings>\r\n"
    L"  </VORP_AlertSettings>\r\n"
    L"</Configuration>\r\n";

// Guards both the replaced calls and the bound library, which all helper objects of the process
// share. It is not recursive, so the functions below copy what they need under it and make the
// actual call after letting it go.
std::mutex& callsLock() {
  static std::mutex lock;
  return lock;
}

QvDefCfgUtilityCalls& replacedCalls() {
  static QvDefCfgUtilityCalls calls;
  return calls;
}

// The utility library as bound by CQvDefCfgProvider_Helper::bindUtilityLibrary, while a holder
// keeps it.
std::weak_ptr<QvUtilLoader>& boundLibrary() {
  static std::weak_ptr<QvUtilLoader> library;
  return library;
}

// Turns the weak reference into a shared one under the lock. The caller's copy keeps the library
// alive until its call is over, even if the last holder lets go meanwhile; the result is null when
// nobody holds it.
std::shared_ptr<QvUtilLoader> heldLibrary() {
  std::lock_guard<std::mutex> guard(callsLock());
  return boundLibrary().lock();
}

// Three sources are tried in order: a replaced query, the library bound by bindUtilityLibrary, and
// the default query. Only the first that exists is asked; its failure is returned and does not
// lead on to the next.
Norvel::Services::QvUtilStatus appDataFolder(std::wstring& folder) {
  Norvel::Services::AppDataFolderQuery query;
  {
    std::lock_guard<std::mutex> guard(callsLock());
    query = replacedCalls().appDataFolder;
  }
  // Called outside the lock, so a replacement may itself reach setUtilityCalls or
  // bindUtilityLibrary without blocking on its own thread.
  if (query) return query(folder);
  const std::shared_ptr<QvUtilLoader> library = heldLibrary();
  if (!library) return Norvel::Services::defaultAppDataFolderQuery()(folder);
  Norvel::Services::QvUtilStatus status;
  QvGetApplicationDataDirectoryFn call = library->getApplicationDataDirectory();
  if (call == nullptr) {
    // The library is there but lacks the function. GetQvConfigXMLFilePath turns this code into
    // ERROR_CALL_NOT_IMPLEMENTED, the same answer as for a library that does not load.
    status.call = ERROR_FUNCTION_NOT_CALLED;
    return status;
  }
  std::vector<wchar_t> buffer(520, L'\0');
  status.call = call(L"QWK", buffer.data(), 520);
  if (status.call == 0) {
    // The text is read up to its first zero, so the last place is forced to zero in case the call
    // filled the whole buffer.
    buffer.back() = L'\0';
    folder = buffer.data();
  }
  return status;
}

DWORD deleteMachineKey(const std::wstring& fullKeyPath) {
  std::function<DWORD(const std::wstring&)> call;
  {
    std::lock_guard<std::mutex> guard(callsLock());
    call = replacedCalls().deleteKey;
  }
  if (call) return call(fullKeyPath);
  std::shared_ptr<QvUtilLoader> library = heldLibrary();
  if (!library) {
    // Without a bound library one is loaded for this call alone. The local pointer keeps it until
    // the function has returned, so the function address taken from it stays valid during the
    // call.
    library = std::make_shared<QvUtilLoader>();
    if (library->Initialize() != ERROR_SUCCESS) return ERROR_CALL_NOT_IMPLEMENTED;
  }
  if (library->regDeleteKey() == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
  return library->regDeleteKey()(fullKeyPath.c_str());
}

// An attribute of at most size - 1 characters.
DWORD readAttribute(CQvXMLBase* element, const wchar_t* name, wchar_t* buffer, DWORD chars) {
  if (element == nullptr || buffer == nullptr) return ERROR_INVALID_PARAMETER;
  // The size is given in bytes, not characters: 260 characters make 520 bytes.
  DWORD size = chars * sizeof(wchar_t);
  return element->GetAttribute(name, buffer, &size);
}

DWORD readAttribute(CQvXMLBase* element, const wchar_t* name, std::wstring& value) {
  wchar_t buffer[kTextChars] = L"";
  DWORD status = readAttribute(element, name, buffer, kTextChars);
  // A failed read leaves the caller's value as it was, so a default set beforehand survives.
  if (status == ERROR_SUCCESS) value = buffer;
  return status;
}

// A signed decimal attribute.
DWORD readNumber(CQvXMLBase* element, const wchar_t* name, DWORD& number) {
  std::wstring text;
  DWORD status = readAttribute(element, name, text);
  // The sign survives the round trip through DWORD: "-1" is stored as 4294967295, and decimal()
  // writes that back as "-1". A text that does not begin with a number gives 0, not an error.
  if (status == ERROR_SUCCESS) number = static_cast<DWORD>(wcstol(text.c_str(), nullptr, 10));
  return status;
}

std::wstring decimal(DWORD value) { return std::to_wstring(static_cast<int>(value)); }

// The child must sit directly under this parent, since the DOM call refuses any other node. Every
// refusal is reported as ERROR_INVALID_DATA, and the reference to the detached node is dropped on
// return.
DWORD removeChild(CQvXMLBase* parent, CQvXMLBase* child) {
  if (parent == nullptr || child == nullptr || parent->GetNode() == nullptr) return ERROR_INVALID_PARAMETER;
  Norvel::ComPtr<IXMLDOMNode> removed;
  return parent->GetNode()->removeChild(child->GetNode(), removed.put()) < 0 ? ERROR_INVALID_DATA : ERROR_SUCCESS;
}

// The first wrapper of a list, with a reference of its own.
QvXmlPtr first(const QvXmlList& list) {
  // The list must not be empty; the callers test its size first. The extra reference is needed
  // because the list and the returned pointer each release one.
  list[0]->AddRef();
  return QvXmlPtr(list[0]);
}

}  // namespace

namespace QvDefCfg {

// XPath has no escape for a quote inside a string literal, so the kind of quote is chosen by the
// text. With both kinds present the text is put together by concat: a"b'c becomes concat("a", '"',
// "b'c"). Without this, a quote in an id would end the literal early and change the query.
std::wstring xpathLiteral(const std::wstring& text) {
  if (text.find(L'"') == std::wstring::npos) return L"\"" + text + L"\"";
  if (text.find(L'\'') == std::wstring::npos) return L"'" + text + L"'";
  // Both quotes: the pieces between the double quotes, joined with a literal double quote.
  std::wstring joined = L"concat(";
  size_t start = 0;
  for (size_t quote = text.find(L'"'); quote != std::wstring::npos; quote = text.find(L'"', start)) {
    joined += L"\"" + text.substr(start, quote - start) + L"\", '\"', ";
    start = quote + 1;
  }
  // The rest after the last double quote may be empty and is still added. It closes the list,
  // which ends in a comma at this point.
  joined += L"\"" + text.substr(start) + L"\")";
  return joined;
}

}  // namespace QvDefCfg

// --- mutex ---------------------------------------------------------------------------------

CQvDefCfgProvider_Helper::MutexHold::MutexHold(HANDLE mutex, DWORD timeoutMs) : mutex_(mutex) {
  if (mutex == nullptr) {
    status_ = ERROR_INVALID_HANDLE;
  } else {
    // An abandoned mutex counts as obtained, since Windows gives it to the waiter when its owner
    // ends. Refusing it here would leave it owned and never released.
    switch (WaitForSingleObject(mutex, timeoutMs)) {
      case WAIT_OBJECT_0:
      case WAIT_ABANDONED:  // the owner ended without releasing it: it is ours now
        status_ = ERROR_SUCCESS;
        break;
      case WAIT_TIMEOUT:
        status_ = ERROR_TIMEOUT;
        break;
      default:
        // The fallback code makes sure that a failed wait is not reported as success when no error
        // was recorded.
        status_ = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_INVALID_HANDLE;
        break;
    }
  }
  // A null handle marks that nothing is owned, so the destructor does not release a mutex this
  // object never obtained.
  if (status_ != ERROR_SUCCESS) mutex_ = nullptr;
}

// The source gives up its handle, so the mutex is released once, by the object that holds it last.
CQvDefCfgProvider_Helper::MutexHold::MutexHold(MutexHold&& other) noexcept
    : mutex_(std::exchange(other.mutex_, nullptr)), status_(other.status_) {}

CQvDefCfgProvider_Helper::MutexHold::~MutexHold() {
  // Windows lets only the owning thread release a mutex, so a hold has to end on the thread that
  // made it.
  if (mutex_ != nullptr) ReleaseMutex(mutex_);
}

// Waits at most kQvConfigMutexWaitMs and returns an object even on failure, so each caller has to
// test status() before it goes on. If the mutex could not be created, the handle is null and the
// status is ERROR_INVALID_HANDLE.
CQvDefCfgProvider_Helper::MutexHold CQvDefCfgProvider_Helper::holdMutex() const {
  MutexHold hold(mutex_.get(), kQvConfigMutexWaitMs);
  if (hold.status() != ERROR_SUCCESS) {
    CFG_LOG(4, L"CQvDefCfgProvider_Helper::holdMutex", L"The configuration mutex was not obtained, lRetVal = %u",
            hold.status());
  }
  return hold;
}

// --- document ------------------------------------------------------------------------------

CQvDefCfgProvider_Helper::CQvDefCfgProvider_Helper() : mutex_(CreateMutexW(nullptr, FALSE, kQvConfigMutexName)) {}

CQvDefCfgProvider_Helper::~CQvDefCfgProvider_Helper() { ReleaseXML(); }

const wchar_t* CQvDefCfgProvider_Helper::defaultDocument() { return kDefaultDocument; }

void CQvDefCfgProvider_Helper::setUtilityCalls(QvDefCfgUtilityCalls calls) {
  std::lock_guard<std::mutex> guard(callsLock());
  replacedCalls() = std::move(calls);
}

// The returned pointer is what keeps the library bound; only a weak reference stays behind here.
// While one caller holds it, later calls get the same library, and once all have let go the next
// call loads it again. Null means that it did not load.
std::shared_ptr<void> CQvDefCfgProvider_Helper::bindUtilityLibrary() {
  std::lock_guard<std::mutex> guard(callsLock());
  if (std::shared_ptr<QvUtilLoader> bound = boundLibrary().lock()) return bound;
  // Loaded with the lock still held, so two threads cannot each bind a library of their own.
  auto library = std::make_shared<QvUtilLoader>();
  if (library->Initialize() != ERROR_SUCCESS) return nullptr;
  boundLibrary() = library;
  return library;
}

DWORD CQvDefCfgProvider_Helper::ReleaseXML() {
  // The sections go before the document they belong to. Elements kept by a caller from the earlier
  // document no longer belong to what the next Init loads.
  vorpAlertSettings_.reset();
  alertSettings_.reset();
  ignoreRuleList_.reset();
  document_.reset();
  loaded_ = false;
  return ERROR_SUCCESS;
}

// The buffer must hold 520 characters. Backslash and file name take 13 and the terminator one, so
// a folder of up to 506 characters fits.
DWORD CQvDefCfgProvider_Helper::GetQvConfigXMLFilePath(wchar_t* path) {
  static const wchar_t kFunction[] = L"CQvDefCfgProvider_Helper::GetQvConfigXMLFilePath";
  if (path == nullptr) {
    CFG_LOG(4, kFunction, L"CQvDefCfgProvider_Helper::GetQvConfigXMLFilePath() failed, pwszFullPath = NULL");
    return ERROR_INVALID_PARAMETER;
  }
  std::wstring folder;
  Norvel::Services::QvUtilStatus status = appDataFolder(folder);
  if (!status.ok()) {
    // A library that did not load and a function that is missing both become
    // ERROR_CALL_NOT_IMPLEMENTED; other failures keep the code of the call itself.
    DWORD code = status.loader != 0 || status.call == ERROR_FUNCTION_NOT_CALLED ? ERROR_CALL_NOT_IMPLEMENTED
                                                                                : status.call;
    CFG_LOG(4, kFunction, L"util.QvGetApplicationDataDirectory() failed");
    return code;
  }
  if (wcscpy_s(path, 520, folder.c_str()) != 0) {
    CFG_LOG(4, kFunction, L"wcscpy_s() failed");
    return ERROR_INSUFFICIENT_BUFFER;
  }
  if (wcscat_s(path, 520, L"\\") != 0 || wcscat_s(path, 520, L"QvConfig.dat") != 0) {
    // The copy has already put the bare folder there, so it is cleared: a caller must not take the
    // folder for the file's path.
    path[0] = L'\0';
    CFG_LOG(4, kFunction, L"wcscat_s() failed");
    return ERROR_INSUFFICIENT_BUFFER;
  }
  return ERROR_SUCCESS;
}

// Finds a section by a path such as //Configuration/IgnoreRuleList and takes the first if there
// are several. The element is null on every failure, and ERROR_NOT_FOUND tells a missing section
// from a failed query. The function argument serves the log only.
DWORD CQvDefCfgProvider_Helper::selectSection(const wchar_t* section, const wchar_t* function, QvXmlPtr& element) {
  element.reset();
  if (!document_) return ERROR_INVALID_PARAMETER;
  const std::wstring xpath = std::wstring(L"//") + kConfiguration + L"/" + section;
  QvXmlList nodes;
  DWORD status = document_->SelectNodes(xpath.c_str(), nodes.putItems(), nodes.putCount());
  if (status != ERROR_SUCCESS) {
    CFG_LOG(1, L"CQvDefCfgProvider_Helper::Init", L"QvXMLOpenXPath(, %s, ...) failed inside %s(...), lRetVal = %u",
            xpath.c_str(), function, status);
    return status;
  }
  if (nodes.size() == 0) {
    CFG_LOG(1, L"CQvDefCfgProvider_Helper::Init",
            L"QvXMLOpenXPath(, %s, ...) succeeded with (NULL == nodeList || !dwSizeOfNodeList)", xpath.c_str());
    return ERROR_NOT_FOUND;
  }
  element = first(nodes);
  return ERROR_SUCCESS;
}

DWORD CQvDefCfgProvider_Helper::ensureSection(const wchar_t* section, const wchar_t* function, QvXmlPtr& element) {
  if (selectSection(section, function, element) == ERROR_SUCCESS) return ERROR_SUCCESS;
  if (!document_) return ERROR_INVALID_PARAMETER;
  // The section is created in memory only and gets into the file with the next save. The pointer
  // is handed over before the status is returned, so a created element has an owner in any case.
  CQvXMLBase* child = nullptr;
  DWORD status = document_->CreateChild(section, &child);
  element.reset(child);
  return status;
}

DWORD CQvDefCfgProvider_Helper::Get_XMLIgnoredRuleListNode(QvXmlPtr& element) {
  return selectSection(kIgnoreRuleList, L"_Init_ProtCategoryInfo", element);
}

DWORD CQvDefCfgProvider_Helper::Get_XMLAlertSettingsNode(QvXmlPtr& element) {
  return selectSection(kAlertSettings, L"Get_XMLAlertSettingsNode", element);
}

DWORD CQvDefCfgProvider_Helper::Get_XMLVorpAlertSettingsNode(QvXmlPtr& element) {
  return selectSection(kVorpAlertSettings, L"Get_XMLVorpAlertSettingsNode", element);
}

// Success means that the document and all three sections are set, which is why callers use
// vorpAlertSettings_ afterwards without testing it. The steps build on each other: load, migrate
// the stored rules, add the registry's ignorable problems, then find or create the alert sections.
DWORD CQvDefCfgProvider_Helper::Init() {
  static const wchar_t kFunction[] = L"CQvDefCfgProvider_Helper::Init";
  // Comes first, so that a load that fails early leaves no document of an earlier one behind for
  // the other methods to use.
  ReleaseXML();
  wchar_t path[520] = L"";
  DWORD status = GetQvConfigXMLFilePath(path);
  if (status != ERROR_SUCCESS) {
    CFG_LOG(4, kFunction, L"GetQvConfigXMLFilePath() failed");
    return status;
  }
  CQvXMLBase* created = nullptr;
  if (!CQvXMLBase::Create(&created)) return ERROR_NOT_ENOUGH_MEMORY;
  QvXmlPtr document(created);

  // Kept to the end of the method, since the migration and the replacement of a damaged file both
  // save. A caller that already holds the mutex may come here: Windows lets the owning thread
  // obtain it again, and the inner release leaves the outer hold in place.
  MutexHold hold = holdMutex();
  if (hold.status() != ERROR_SUCCESS) return hold.status();
  QvXmlFileFault fault = QvXmlFileFault::kNone;
  DWORD fileStatus = document->LoadEncryptedFile(path, fault);
  bool replaced = false;  // the built-in document takes the place of a damaged file
  if (fileStatus != ERROR_SUCCESS) {
    // Only an absent or a damaged file may give way to the built-in document. Any other fault,
    // such as a file that cannot be opened for now, ends the load.
    if (fault != QvXmlFileFault::kAbsent && fault != QvXmlFileFault::kDamaged) {
      // The file is there but could not be read now: it is still the user's configuration, and
      // nothing may be saved over it.
      CFG_LOG(4, kFunction, L"LoadEncryptedFile(%s) failed, lRetVal = %u, the configuration is not used", path,
              fileStatus);
      return fileStatus;
    }
    if (fault == QvXmlFileFault::kDamaged) {
      DWORD aside = keepDamagedFile(path, fileStatus);
      // Stops here if the damaged file could not be moved away, because the save at the end would
      // otherwise overwrite the only copy of it.
      if (aside != ERROR_SUCCESS) return aside;
      replaced = true;
    } else {
      CFG_LOG(1, kFunction, L"LoadEncryptedFile(%s) failed, lRetVal = %u, the default configuration is used", path,
              fileStatus);
    }
    // No file (any more): the built-in document serves until the next save.
    created = nullptr;
    // The built-in text goes into a new object, so nothing of the failed load is mixed into it.
    if (!CQvXMLBase::Create(&created)) return ERROR_NOT_ENOUGH_MEMORY;
    document.reset(created);
    if (document->Load(kDefaultDocument, 0, FALSE) == ERROR_SUCCESS) loaded_ = true;
  } else {
    loaded_ = true;
  }
  if (loaded_) {
    // Has to be set before the sections are looked for, since selectSection and the migration's
    // save work on the member and not on the local pointer.
    document_ = std::move(document);
    if (Get_XMLIgnoredRuleListNode(ignoreRuleList_) == ERROR_SUCCESS) {
      // Runs before the merge below, so that a stored rule can already be found under its new
      // provider and number and is not added a second time.
      Migrate_IgnoredRules();
    } else {
      CQvXMLBase* list = nullptr;
      document_->CreateChild(kIgnoreRuleList, &list);
      ignoreRuleList_.reset(list);
    }
  }
  if (ignoreRuleList_) {
    std::vector<QVPVCFG_IGNOREDRULE> problems;
    if (Read_IgnorableProblemList(problems) == ERROR_SUCCESS && !problems.empty()) {
      // With false, a rule the file already has keeps its stored state, so the user's choice wins
      // over the registry's default. The added rules are in memory only until something saves. If
      // the registry list cannot be read, the stored rules serve alone.
      Merge_IgnoredRuleList(problems, false);
    }
  }
  ensureSection(kAlertSettings, L"Get_XMLAlertSettingsNode", alertSettings_);
  status = ensureSection(kVorpAlertSettings, L"Get_XMLVorpAlertSettingsNode", vorpAlertSettings_);
  // All or nothing: with any part missing the rest is released too. A status that still says
  // success is replaced, so that the caller does not go on without a document.
  if (!loaded_ || !ignoreRuleList_ || !alertSettings_ || !vorpAlertSettings_) {
    ReleaseXML();
    if (status == ERROR_SUCCESS) status = ERROR_INVALID_DATA;
  }
  // A file kept aside is replaced at once, so that every reader of the suite finds a
  // configuration again; while the save fails the built-in document still serves this load.
  if (status == ERROR_SUCCESS && replaced) SaveToXMLConfigFile();
  return status;
}

DWORD CQvDefCfgProvider_Helper::keepDamagedFile(const wchar_t* path, DWORD loadStatus) {
  static const wchar_t kFunction[] = L"CQvDefCfgProvider_Helper::Init";
  // QvConfig.dat, for example, becomes QvConfig.dat.damaged in the same folder.
  const std::wstring aside = std::wstring(path) + kDamagedSuffix;
  // The newest damaged file is the one kept: an older one it replaces was replaced already.
  if (!MoveFileExW(path, aside.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // A failed move must not return success, since Init takes success as leave to write a new file
    // at the path. ERROR_WRITE_FAULT stands in when Windows recorded no error.
    const DWORD error = GetLastError() != ERROR_SUCCESS ? GetLastError() : static_cast<DWORD>(ERROR_WRITE_FAULT);
    CFG_LOG(4, kFunction,
            L"%s is no configuration (lRetVal = %u) and could not be kept aside as %s, lRetVal = %u; it is not "
            L"replaced",
            path, loadStatus, aside.c_str(), error);
    return error;
  }
  CFG_LOG(4, kFunction,
          L"%s is no configuration (lRetVal = %u): kept aside as %s, the default configuration replaces it", path,
          loadStatus, aside.c_str());
  return ERROR_SUCCESS;
}

// Does not take the mutex itself. The calls from Init, Migrate_IgnoredRules, replaceAlertGroups
// and RemoveInfoAlerts come while a hold is in place, and a new caller needs one that covers its
// load as well, or it may write over another process's change.
DWORD CQvDefCfgProvider_Helper::SaveToXMLConfigFile() {
  static const wchar_t kFunction[] = L"CQvDefCfgProvider_Helper::SaveToXMLConfigFile";
  if (!document_) return ERROR_INVALID_PARAMETER;
  wchar_t path[520] = L"";
  DWORD status = GetQvConfigXMLFilePath(path);
  if (status != ERROR_SUCCESS) {
    CFG_LOG(4, kFunction, L"GetQvConfigXMLFilePath() failed");
    return status;
  }
  status = document_->SaveEncryptedFile(path);
  if (status != ERROR_SUCCESS) CFG_LOG(4, kFunction, L"SaveEncryptedFile(%s) failed, lRetVal = %u", path, status);
  return status;
}

// --- alerts --------------------------------------------------------------------------------

DWORD CQvDefCfgProvider_Helper::GetXMLNodeAlertName(CQvXMLBase* element, wchar_t* buffer) {
  // The buffer must hold 260 characters, as for the four readers that follow. Those share one
  // signature so that Get_AllVorpAlertValues can run them from a table.
  return readAttribute(element, L"id", buffer, kTextChars);
}
DWORD CQvDefCfgProvider_Helper::GetXMLNodeAlertDisplay(CQvXMLBase* element, wchar_t* buffer) {
  return readAttribute(element, L"display", buffer, kTextChars);
}
DWORD CQvDefCfgProvider_Helper::GetXMLNodeAlertAppId(CQvXMLBase* element, wchar_t* buffer) {
  return readAttribute(element, L"app_id", buffer, kTextChars);
}
DWORD CQvDefCfgProvider_Helper::GetXMLNodeAlertGroupId(CQvXMLBase* element, wchar_t* buffer) {
  return readAttribute(element, L"group_id", buffer, kTextChars);
}
DWORD CQvDefCfgProvider_Helper::GetXMLNodeAlertGroupDisplay(CQvXMLBase* element, wchar_t* buffer) {
  return readAttribute(element, L"group_display", buffer, kTextChars);
}

DWORD CQvDefCfgProvider_Helper::GetXMLNodeAlertOption(CQvXMLBase* element, std::vector<QVPVCFG_ALERT_OPTION>& options) {
  static const wchar_t kFunction[] = L"CQvDefCfgProvider_Helper::GetXMLNodeAlertOption";
  // Emptied before the element is tested, so that a failure does not leave the options of another
  // alert behind.
  options.clear();
  if (element == nullptr) return ERROR_INVALID_PARAMETER;
  QvXmlList nodes;
  DWORD status = element->SelectNodes(kOption, nodes.putItems(), nodes.putCount());
  if (status != ERROR_SUCCESS) return status;
  for (DWORD i = 0; i < nodes.size(); ++i) {
    QVPVCFG_ALERT_OPTION option;
    status = readNumber(nodes[i], L"option_id", option.id);
    if (status != ERROR_SUCCESS) {
      CFG_LOG(1, kFunction,
              L"GetQvXMLNodeAttrib(, QvConfig_XML_Option_ID_ATTRIBUTE) failed, lRetVal = %u, ignore this node", status);
      // Only this option is dropped. The method still succeeds, so the result may have fewer
      // entries than the alert has option elements.
      continue;
    }
    status = readNumber(nodes[i], L"value", option.value);
    if (status != ERROR_SUCCESS) {
      CFG_LOG(1, kFunction,
              L"GetQvXMLNodeAttrib(, QvConfig_XML_AlertValue_ATTRIBUTE) failed, lRetVal = %u, ignore this node", status);
      continue;
    }
    options.push_back(option);
  }
  return ERROR_SUCCESS;
}

DWORD CQvDefCfgProvider_Helper::Get_AllVorpAlertValues(std::vector<QVPVCFG_VORP_ALERT_ELEMENT>& alerts,
                                                         CQvXMLBase* group) {
  static const wchar_t kFunction[] = L"CQvDefCfgProvider_Helper::Get_AllVorpAlertValues";
  alerts.clear();
  // A group element comes from a document an operation has just loaded.
  if (group == nullptr) {
    // Not done for a group element: Get_AllVorpAlertGroups calls from within its walk, and a load
    // here would release the document and sections it is working on.
    DWORD status = Init();
    if (status != ERROR_SUCCESS) {
      CFG_LOG(1, kFunction, L"Init() lRetVal = %u", status);
      return status;
    }
  }
  // The query below takes direct children only. Without a group it therefore finds just the alerts
  // placed right under the section, not those inside its groups.
  CQvXMLBase* parent = group != nullptr ? group : vorpAlertSettings_.get();
  if (parent == nullptr) return ERROR_INVALID_PARAMETER;
  QvPartnerCustomizationBase partner;
  HRESULT hr = partner.Initialize();
  if (FAILED(hr)) {
    CFG_LOG(4, kFunction, L"Failed to initialize QvPartnerCustomizationBase object. Error: %x", hr);
    return ERROR_FILE_NOT_FOUND;
  }
  CQvVORPLocale2 locale;
  locale.Initialize(nullptr, 0);

  QvXmlList nodes;
  DWORD status = parent->SelectNodes(kAlert, nodes.putItems(), nodes.putCount());
  if (status != ERROR_SUCCESS) {
    CFG_LOG(1, kFunction, L"QvXMLOpenXPath(, %s, ...) failed, lRetVal = %u", kAlert, status);
    return status;
  }
  if (nodes.size() == 0) {
    CFG_LOG(1, kFunction, L"QvXMLOpenXPath(, %s, ...) succeeded with (NULL == nodeList || !dwSizeOfNodeList)", kAlert);
    // A section or group without alerts is a normal state and gives an empty list.
    return ERROR_SUCCESS;
  }

  // The product names that alert texts name.
  wchar_t replacement[kTextChars] = L"";
  wchar_t product[kTextChars] = L"";
  wchar_t parentProduct[kTextChars] = L"";
  long package = readActivePackageId(L"activeuipackages");
  if (package == 0) package = readActivePackageId(L"activepackages");
  // This text has to be loaded first, because it takes the place of %COMPANY_NAME_NEUTRAL% in the
  // two product names after it. A failed load is logged and does not end the read, as the names
  // only fill placeholders in alert texts.
  if ((status = locale.LoadString(35030, replacement, kTextChars)) != ERROR_SUCCESS) {
    CFG_LOG(4, kFunction, L"LoadString(%d...) failed, lRetVal = %u", 35030, status);
  }
  if ((status = locale.LoadPkgString(static_cast<DWORD>(package), 86094, product, kTextChars,
                                     L"%COMPANY_NAME_NEUTRAL%", replacement)) != ERROR_SUCCESS) {
    CFG_LOG(4, kFunction, L"LoadString(%d...) failed, lRetVal = %u", 86094, status);
  }
  if ((status = locale.LoadPkgString(static_cast<DWORD>(package), 755926, parentProduct, kTextChars,
                                     L"%COMPANY_NAME_NEUTRAL%", replacement)) != ERROR_SUCCESS) {
    CFG_LOG(4, kFunction, L"LoadString(%d...) failed, lRetVal = %u", 755926, status);
  }

  try {
    // One entry for each element, at the same index. The size is settled before the loop, so the
    // reference taken to an entry stays valid while it is filled.
    alerts.resize(nodes.size());
    for (DWORD i = 0; i < nodes.size(); ++i) {
      CQvXMLBase* node = nodes[i];
      QVPVCFG_VORP_ALERT_ELEMENT& alert = alerts[i];
      wchar_t text[kTextChars] = L"";
      status = GetXMLNodeAlertName(node, text);
      if (status != ERROR_SUCCESS) {
        CFG_LOG(1, kFunction,
                L"GetQvXMLNodeAttrib(, nodeList[dwIndex], QvConfig_XML_AlertName_ATTRIBUTE) failed in loop %u, "
                L"lRetVal = %u",
                i, status);
        continue;  // an alert without id stays empty and matches nothing
      }
      alert.id = text;
      // The registry's text of the alert, else the document's.
      bool displayed = false;
      // The size goes in as room for four bytes and comes back as what was read, so it starts anew
      // with each alert. Only a REG_DWORD of exactly that size is used as the number of a string
      // resource.
      DWORD resource = 0, type = 0, size = sizeof resource;
      if (SUCCEEDED(partner.overlay().OpenKey(std::wstring(L"Alerts\\") + alert.id, KEY_READ)) &&
          SUCCEEDED(partner.overlay().ReadValue(L"Display", &type, &resource, &size)) && type == REG_DWORD &&
          size == sizeof resource) {
        wchar_t display[kTextChars] = L"";
        // The placeholders are listed with commas and their values follow in the same order. An
        // empty result does not count as a text, so the document's own is used then.
        if (locale.LoadString(resource, display, kTextChars, L"%PRODUCT_NAME%,%PARENT_PRODUCT_NAME%", product,
                              parentProduct) == ERROR_SUCCESS &&
            display[0] != L'\0') {
          alert.display = display;
          displayed = true;
        }
      }
      // The document's texts of the alert; a missing one stays empty.
      using Reader = DWORD (*)(CQvXMLBase*, wchar_t*);
      struct Field {
        Reader read;
        std::wstring* field;
        const wchar_t* failure;
      };
      // A null reader switches the first entry off when the registry has already given a text;
      // otherwise the document's text would overwrite it.
      const Field fields[] = {
          {displayed ? nullptr : &GetXMLNodeAlertDisplay, &alert.display,
           L"GetXMLNodeAlertDisplay(, nodeList[%d], QvConfig_XML_Display_ATTRIBUTE), lRetVal = %u"},
          {&GetXMLNodeAlertAppId, &alert.appId,
           L"GetXMLNodeAlertAppId(, nodeList[%d], QvConfig_XML_AppId_ATTRIBUTE), lRetVal = %u"},
          {&GetXMLNodeAlertGroupId, &alert.groupId,
           L"GetXMLNodeAlertGroupId(, nodeList[%d], QvConfig_XML_Group_Id_ATTRIBUTE), lRetVal = %u"},
          {&GetXMLNodeAlertGroupDisplay, &alert.groupDisplay, L"GetXMLNodeAlertGroupDisplay(, nodeList[%d], ), lRetVal = %u"},
      };
      for (const auto& field : fields) {
        if (field.read == nullptr) continue;
        // Cleared for each field, so that a text left by the reader before cannot show up in this
        // one.
        text[0] = L'\0';
        if ((status = field.read(node, text)) == ERROR_SUCCESS) {
          *field.field = text;
        } else {
          CFG_LOG(1, kFunction, field.failure, i, status);
        }
      }
      // Missing options are logged only; the alert stays in the list with the options that could
      // be read.
      if ((status = GetXMLNodeAlertOption(node, alert.options)) != ERROR_SUCCESS) {
        CFG_LOG(1, kFunction, L"GetXMLNodeAlertOptionId(, nodeList[%d], QvConfig_XML_Optoin_Id_ATTRIBUTE), lRetVal = %u",
                i, status);
      }
      alert.added = 0;
      // replaceAlertGroups leaves out an alert whose skip is not 0, so an alert read here is
      // written back unless the caller sets it.
      alert.skip = 0;
    }
  } catch (const std::bad_alloc&) {
    CFG_LOG(4, kFunction, L"new QVPVCFG_VORP_ALERT_ELEMENT[%d] failed", static_cast<int>(nodes.size()));
    alerts.clear();
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}

DWORD CQvDefCfgProvider_Helper::Get_AllVorpAlertGroups(std::vector<QVPVCFG_VORP_ALERT_GROUP>& groups) {
  static const wchar_t kFunction[] = L"CQvDefCfgProvider_Helper::Get_AllVorpAlertGroups";
  groups.clear();
  DWORD status = Init();
  if (status != ERROR_SUCCESS) {
    CFG_LOG(1, kFunction, L"Init() lRetVal = %u", status);
    return status;
  }
  QvXmlList nodes;
  status = vorpAlertSettings_->SelectNodes(kGroup, nodes.putItems(), nodes.putCount());
  if (status != ERROR_SUCCESS) {
    CFG_LOG(1, kFunction, L"QvXMLOpenXPath(, %s, ...) failed, lRetVal = %u", kGroup, status);
    return status;
  }
  try {
    for (DWORD i = 0; i < nodes.size(); ++i) {
      QVPVCFG_VORP_ALERT_GROUP group;
      wchar_t text[kTextChars] = L"";
      status = readAttribute(nodes[i], L"group_id", text, kTextChars);
      if (status != ERROR_SUCCESS) {
        CFG_LOG(2, kFunction, L"GetQvXMLNodeAttrib(, nodeList[%u], group_id) failed, lRetVal = %u", i, status);
        // The id is what a group is matched by, so a group without one makes the whole read fail:
        // the loop ends and the list is cleared below. A missing display text or unreadable alerts
        // are only logged.
        break;
      }
      group.groupId = text;
      text[0] = L'\0';
      if (readAttribute(nodes[i], L"group_display", text, kTextChars) == ERROR_SUCCESS) {
        group.groupDisplay = text;
      } else {
        CFG_LOG(2, kFunction, L"GetQvXMLNodeAttrib(, nodeList[%u], group_display) failed", i);
      }
      // The result is tested on the spot and not stored in status, since a stored failure would
      // clear all groups at the end.
      if (Get_AllVorpAlertValues(group.alerts, nodes[i]) != ERROR_SUCCESS) {
        CFG_LOG(2, kFunction, L"Get_AllVorpAlertValues failed and ignored");
      }
      groups.push_back(std::move(group));
    }
  } catch (const std::bad_alloc&) {
    CFG_LOG(4, kFunction, L"new QVPVCFG_VORP_ALERT_GROUP[%d] failed", static_cast<int>(nodes.size()));
    status = ERROR_NOT_ENOUGH_MEMORY;
  }
  // The caller gets either the complete list or an empty one with an error, not the groups read up
  // to the failure.
  if (status != ERROR_SUCCESS) groups.clear();
  return status;
}

DWORD CQvDefCfgProvider_Helper::CreateXMLAlertOptionNodes(const QVPVCFG_VORP_ALERT_ELEMENT& alert,
                                                            CQvXMLBase* parent) {
  if (parent == nullptr) return ERROR_INVALID_PARAMETER;
  for (const auto& option : alert.options) {
    CQvXMLBase* created = nullptr;
    DWORD status = parent->CreateChild(kOption, &created);
    // Takes ownership before the status is looked at, so that a created element is released on
    // each way out.
    QvXmlPtr node(created);
    if (status != ERROR_SUCCESS) return status;
    if ((status = node->SetAttribute(L"option_id", decimal(option.id).c_str())) != ERROR_SUCCESS ||
        (status = node->SetAttribute(L"value", decimal(option.value).c_str())) != ERROR_SUCCESS) {
      // An option with only one of its two attributes must not stay in the document. The options
      // made before it remain, and CreateXMLAlertSettingNode then removes the alert that holds
      // them.
      removeChild(parent, node.get());
      return status;
    }
  }
  return ERROR_SUCCESS;
}

DWORD CQvDefCfgProvider_Helper::CreateXMLAlertSettingNode(const QVPVCFG_VORP_ALERT_ELEMENT& alert,
                                                            CQvXMLBase* parent) {
  // Without a parent the alert goes directly under the section, where Get_AllVorpAlertValues looks
  // when it is given no group.
  CQvXMLBase* owner = parent != nullptr ? parent : vorpAlertSettings_.get();
  if (owner == nullptr) return ERROR_INVALID_PARAMETER;
  CQvXMLBase* created = nullptr;
  DWORD status = owner->CreateChild(kAlert, &created);
  QvXmlPtr node(created);
  if (status != ERROR_SUCCESS) return status;
  // The chain ends at the first failure, and status then holds the code of that step. The two
  // group attributes are written only without a parent, since a group element carries them itself.
  if ((status = node->SetAttribute(L"id", alert.id.c_str())) != ERROR_SUCCESS ||
      (status = node->SetAttribute(L"display", alert.display.c_str())) != ERROR_SUCCESS ||
      (status = node->SetAttribute(L"app_id", alert.appId.c_str())) != ERROR_SUCCESS ||
      (parent == nullptr && ((status = node->SetAttribute(L"group_id", alert.groupId.c_str())) != ERROR_SUCCESS ||
                             (status = node->SetAttribute(L"group_display", alert.groupDisplay.c_str())) !=
                                 ERROR_SUCCESS)) ||
      (status = CreateXMLAlertOptionNodes(alert, node.get())) != ERROR_SUCCESS) {
    // Removes the alert with whatever options it has by now, so no half-written alert can be saved
    // later.
    removeChild(owner, node.get());
    return status;
  }
  return ERROR_SUCCESS;
}

DWORD CQvDefCfgProvider_Helper::CreateXMLAlertGroupNode(const QVPVCFG_VORP_ALERT_GROUP& group, QvXmlPtr& element) {
  element.reset();
  if (!vorpAlertSettings_) return ERROR_INVALID_PARAMETER;
  CQvXMLBase* created = nullptr;
  DWORD status = vorpAlertSettings_->CreateChild(kGroup, &created);
  QvXmlPtr node(created);
  if (status != ERROR_SUCCESS) return status;
  // The element is handed out only when both attributes are set. On failure it is taken out again
  // and the caller's pointer stays null.
  if ((status = node->SetAttribute(L"group_id", group.groupId.c_str())) != ERROR_SUCCESS ||
      (status = node->SetAttribute(L"group_display", group.groupDisplay.c_str())) != ERROR_SUCCESS) {
    removeChild(vorpAlertSettings_.get(), node.get());
    return status;
  }
  element = std::move(node);
  return ERROR_SUCCESS;
}

DWORD CQvDefCfgProvider_Helper::Update_AllVorpAlertGroup(const std::vector<QVPVCFG_VORP_ALERT_GROUP>& groups) {
  static const wchar_t kFunction[] = L"CQvDefCfgProvider_Helper::Update_AllVorpAlertGroup";
  // The given list replaces all stored groups, so an empty one would delete them all; it is
  // refused before anything is loaded.
  if (groups.empty()) return ERROR_INVALID_PARAMETER;
  // One hold across the load, the change and the save: no other process's change is lost.
  MutexHold hold = holdMutex();
  // Init obtains the same mutex again on this thread. Its release leaves this hold standing, which
  // then covers replaceAlertGroups and its save.
  if (hold.status() != ERROR_SUCCESS) return hold.status();
  DWORD status = Init();
  if (status != ERROR_SUCCESS) {
    CFG_LOG(4, kFunction, L"Init() lRetVal = %u", status);
    ReleaseXML();
    return status;
  }
  return replaceAlertGroups(groups);
}

// Expects a document loaded under the caller's hold. The groups given are the complete new
// content: a stored group that is not among them is gone after the save. Each way out releases the
// document, so the next operation loads the file anew.
DWORD CQvDefCfgProvider_Helper::replaceAlertGroups(const std::vector<QVPVCFG_VORP_ALERT_GROUP>& groups) {
  static const wchar_t kFunction[] = L"CQvDefCfgProvider_Helper::Update_AllVorpAlertGroup";
  if (!vorpAlertSettings_) {
    ReleaseXML();
    return ERROR_INVALID_PARAMETER;
  }
  DWORD status = ERROR_SUCCESS;
  QvXmlList existing;
  status = vorpAlertSettings_->SelectNodes(kGroup, existing.putItems(), existing.putCount());
  if (status == ERROR_SUCCESS) {
    CFG_LOG(1, kFunction, L"QvXMLOpenXPath(, %s, ...) succeeded, dwSizeOfNodeList = %u", kGroup, existing.size());
    for (DWORD i = 0; i < existing.size(); ++i) {
      status = removeChild(vorpAlertSettings_.get(), existing[i]);
      if (status != ERROR_SUCCESS) {
        CFG_LOG(4, kFunction, L"RemoveChildNode(m_pXMLAlertSettingsNode, nodeList[%u]) failed, lRetVal = %u", i, status);
        // The file still has its old content, as nothing has been saved. Releasing the
        // half-changed document keeps a later save from writing it.
        ReleaseXML();
        return ERROR_INVALID_DATA;
      }
    }
  }
  for (const auto& group : groups) {
    // Such a group is not written, and as the stored groups have been removed above, this is also
    // how a caller deletes one.
    if (group.skip != 0 || group.alerts.empty()) continue;
    QvXmlPtr groupNode;
    status = CreateXMLAlertGroupNode(group, groupNode);
    if (status != ERROR_SUCCESS) {
      CFG_LOG(4, kFunction, L"pAlertGroups((%s),), lRetVal = %u", group.groupId.c_str(), status);
      ReleaseXML();
      return status;
    }
    for (const auto& alert : group.alerts) {
      if (alert.skip != 0) continue;
      DWORD alertStatus = CreateXMLAlertSettingNode(alert, groupNode.get());
      if (alertStatus != ERROR_SUCCESS) {
        CFG_LOG(4, kFunction, L"CreateXMLAlertSettingNode((%s),), lRetVal = %u", alert.id.c_str(), alertStatus);
        break;
      }
    }
  }
  status = SaveToXMLConfigFile();
  ReleaseXML();
  return status;
}

DWORD CQvDefCfgProvider_Helper::MatchVorpAlertSettingNode(const wchar_t* groupId, const wchar_t* alertId,
                                                            QvXmlPtr& element) {
  static const wchar_t kFunction[] = L"CQvDefCfgProvider_Helper::MatchVorpAlertSettingNode";
  element.reset();
  // The search is relative to the alert section. A null alert id is allowed and asks for the group
  // itself, while a null group id is refused.
  if (groupId == nullptr || !vorpAlertSettings_) return ERROR_INVALID_PARAMETER;
  // The ids come from outside: each is one string literal of the query, whatever it holds.
  std::wstring xpath = std::wstring(kGroup) + L"[@group_id=" + QvDefCfg::xpathLiteral(groupId) + L"]";
  // For group 7 and alert low this gives Group[@group_id="7"]/Alert[@id="low"].
  if (alertId != nullptr) xpath += std::wstring(L"/") + kAlert + L"[@id=" + QvDefCfg::xpathLiteral(alertId) + L"]";
  QvXmlList nodes;
  DWORD status = vorpAlertSettings_->SelectNodes(xpath.c_str(), nodes.putItems(), nodes.putCount());
  if (status != ERROR_SUCCESS) {
    CFG_LOG(1, kFunction, L"QvXMLOpenXPath(, %s, ...) failed inside MatchVorpAlertSettingNode(...), lRetVal = %u",
            xpath.c_str(), status);
    return status;
  }
  if (nodes.size() == 0) {
    CFG_LOG(1, kFunction, L"QvXMLOpenXPath(, %s, ...) succeeded with (NULL == nodeList || !dwSizeOfNodeList)",
            xpath.c_str());
    return ERROR_NOT_FOUND;
  }
  // If several elements share the ids, the first in the list is taken, with a reference that
  // outlives the list.
  element = first(nodes);
  return ERROR_SUCCESS;
}

// Removes the alerts that a registry list names and then the list itself. Each subkey of the list
// is named after a group id, and the names of its values are the alert ids; the data of the values
// is not read.
DWORD CQvDefCfgProvider_Helper::RemoveInfoAlerts() {
  static const wchar_t kFunction[] = L"CQvDefCfgProvider_Helper::RemoveInfoAlerts";
  Norvel::UniqueHKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDelInfoAlertsKey, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, key.put()) !=
      ERROR_SUCCESS) {
    // Without the list there is nothing to remove, so this is success, and the configuration is
    // not even loaded.
    return ERROR_SUCCESS;
  }
  DWORD groupCount = 0;
  DWORD status = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &groupCount, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr);
  if (status != ERROR_SUCCESS) {
    CFG_LOG(4, kFunction, L"Error on Query the REGKEY_VORP_DELINFOALERTS_INFO subkey");
    return status;  // the list stays for the next time
  }
  {
    // The hold spans load, removal and save. The inner block ends it before the registry list is
    // deleted, which does not need it.
    MutexHold hold = holdMutex();
    if (hold.status() != ERROR_SUCCESS) return hold.status();
    status = Init();
    if (status != ERROR_SUCCESS) {
      CFG_LOG(4, kFunction, L"Init() lRetVal = %u", status);
      return status;
    }
    bool removed = false;
    // The loop does not delete subkeys, so the indexes stay valid up to the count taken before. It
    // ends at the first failed removal.
    for (DWORD g = 0; g < groupCount && status == ERROR_SUCCESS; ++g) {
      wchar_t groupId[260] = L"";
      DWORD length = 260;
      if (RegEnumKeyExW(key.get(), g, groupId, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) continue;
      QvXmlPtr group;
      // A group that the configuration does not have needs no removal, so it does not stop the
      // list from being deleted at the end.
      if (MatchVorpAlertSettingNode(groupId, nullptr, group) != ERROR_SUCCESS) continue;
      Norvel::UniqueHKey groupKey;
      DWORD values = 0, longest = 0;
      if (RegOpenKeyExW(key.get(), groupId, 0, KEY_READ, groupKey.put()) != ERROR_SUCCESS ||
          RegQueryInfoKeyW(groupKey.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &longest,
                           nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        continue;
      }
      std::vector<wchar_t> name;
      try {
        // The longest length reported by Windows leaves out the terminator, hence one more.
        name.resize(longest + 1);
      } catch (const std::bad_alloc&) {
        CFG_LOG(4, kFunction, L"Error, ERROR_NOT_ENOUGH_MEMORY when allocate memory for achValueName, size of %d",
                static_cast<int>(longest + 1));
        status = ERROR_NOT_ENOUGH_MEMORY;
        break;
      }
      for (DWORD v = 0; v < values; ++v) {
        // The call overwrites the length with that of the name found, so a short name would
        // otherwise leave too little room for the next.
        DWORD nameLength = static_cast<DWORD>(name.size());
        if (RegEnumValueW(groupKey.get(), v, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
          continue;
        }
        QvXmlPtr alert;
        if (MatchVorpAlertSettingNode(groupId, name.data(), alert) != ERROR_SUCCESS) {
          CFG_LOG(1, kFunction, L"failed to match information alert node [%s, %s]", groupId, name.data());
          // An alert that is already gone does not count as a failure. This also makes a second
          // run over the same list harmless.
          continue;
        }
        DWORD removal = removeChild(group.get(), alert.get());
        if (removal == ERROR_SUCCESS) {
          removed = true;
          CFG_LOG(1, kFunction, L"information alert node [%s, %s] removed", groupId, name.data());
        } else {
          // Keeps the error, so that the registry list stays for another try. The other alerts of
          // this group are still handled, and the outer loop then ends.
          status = removal;
          CFG_LOG(4, kFunction, L"failed to remove information alert node [%s, %s], lRetVal = %d", groupId,
                  name.data(), static_cast<int>(removal));
        }
      }
    }
    if (removed) {
      // Removals that worked are saved even if another one failed. An earlier error is kept as the
      // result; the save's own status counts only when there was none.
      DWORD saved = SaveToXMLConfigFile();
      if (status == ERROR_SUCCESS) status = saved;
    }
    ReleaseXML();
  }
  // The handle is closed first, because Windows only marks a key for deletion while a handle to it
  // is open.
  key.reset();
  // The list goes only once every deletion it asks for is in the file.
  if (status == ERROR_SUCCESS) {
    // This call takes the root as part of the path, unlike the open at the top. Its failure is
    // logged but not returned: the alerts are out of the file by then, and the next run finds them
    // missing and tries the deletion again.
    DWORD deleted = deleteMachineKey(std::wstring(L"HKEY_LOCAL_MACHINE\\") + kDelInfoAlertsKey);
    if (deleted != ERROR_SUCCESS) CFG_LOG(4, kFunction, L"QvRegDeleteKeyW failed, lRetVal = %u", deleted);
  }
  return status;
}

// --- global ignore -------------------------------------------------------------------------

DWORD CQvDefCfgProvider_Helper::Get_GlobalIgnore(bool& ignore) {
  // Set first, so that each failure below reads as not ignored.
  ignore = false;
  DWORD status = Init();
  if (status != ERROR_SUCCESS) return status;
  QvXmlList nodes;
  status = vorpAlertSettings_->SelectNodes(kGlobalSettings, nodes.putItems(), nodes.putCount());
  if (status != ERROR_SUCCESS) return status;
  if (nodes.size() == 0) return ERROR_INVALID_PARAMETER;
  std::wstring value;
  status = readAttribute(nodes[0], L"global_ignore", value);
  // Only the number 1 means ignored; "0", "2" or a text without a number does not.
  if (status == ERROR_SUCCESS) ignore = wcstol(value.c_str(), nullptr, 10) == 1;
  return status;
}

DWORD CQvDefCfgProvider_Helper::Set_GlobalIgnore(bool ignore) {
  DWORD status = Init();
  if (status != ERROR_SUCCESS) return status;
  QvXmlList nodes;
  status = vorpAlertSettings_->SelectNodes(kGlobalSettings, nodes.putItems(), nodes.putCount());
  if (status != ERROR_SUCCESS) return status;
  if (nodes.size() == 0) return ERROR_INVALID_PARAMETER;
  return nodes[0]->SetAttribute(L"global_ignore", ignore ? L"1" : L"0");
}

// --- ignore rules --------------------------------------------------------------------------

DWORD CQvDefCfgProvider_Helper::Read_IgnoredRuleList(std::vector<QVPVCFG_IGNOREDRULE>& rules) {
  // The rules that are ignored now: those whose active number is not 0.
  return readRules(rules, true);
}

// Includes the rules with active 0, which the list of ignored rules leaves out.
DWORD CQvDefCfgProvider_Helper::Read_StoredRuleList(std::vector<QVPVCFG_IGNOREDRULE>& rules) {
  return readRules(rules, false);
}

// Reads the document in memory and does not load one. A failed query, like a missing document,
// gives success with an empty list, so a caller cannot tell this from a configuration without
// rules.
DWORD CQvDefCfgProvider_Helper::readRules(std::vector<QVPVCFG_IGNOREDRULE>& rules, bool activeOnly) {
  static const wchar_t kFunction[] = L"CQvDefCfgProvider_Helper::Read_IgnoredRuleList";
  rules.clear();
  const std::wstring xpath = std::wstring(L"//") + kConfiguration + L"/" + kIgnoreRuleList + L"/" + kIgnoreRule;
  QvXmlList nodes;
  DWORD status = document_ ? document_->SelectNodes(xpath.c_str(), nodes.putItems(), nodes.putCount())
                           : static_cast<DWORD>(ERROR_INVALID_PARAMETER);
  if (status != ERROR_SUCCESS) {
    CFG_LOG(1, kFunction,
            L"QvXMLOpenXPath(, %s, ...) failed inside _Init_ProtCategoryInfo(...), treated as none rule has been "
            L"ignored, lRetVal = %u",
            xpath.c_str(), status);
    return ERROR_SUCCESS;
  }
  try {
    for (DWORD i = 0; i < nodes.size(); ++i) {
      QVPVCFG_IGNOREDRULE rule;
      // A provider id too long for its field is refused by the read, never cut.
      status = readAttribute(nodes[i], L"provider_id", rule.providerId, kProviderIdChars);
      if (status != ERROR_SUCCESS) {
        // The record is used no further in this turn; only the rule whose provider id could not be
        // read is left out, and the walk goes on.
        rule.providerId[0] = L'\0';
        CFG_LOG(2, kFunction,
                L"GetQvXMLNodeAttrib(, nodeList[dwIndex], QvConfig_XML_Provider_Id_ATTRIBUTE) failed in loop %u, "
                L"lRetVal = %u",
                i, status);
        continue;
      }
      if (readNumber(nodes[i], L"id", rule.ruleId) != ERROR_SUCCESS) {
        CFG_LOG(2, kFunction, L"GetQvXMLNodeAttrib(, nodeList[dwIndex], QvConfig_XML_Id_ATTRIBUTE) failed in loop %u",
                i);
        continue;
      }
      // A rule without a readable state counts as not ignored: it is missing from the active list
      // but present in the stored one.
      if (readNumber(nodes[i], L"active", rule.active) != ERROR_SUCCESS) rule.active = 0;
      if (activeOnly && rule.active == 0) continue;
      rules.push_back(rule);
    }
  } catch (const std::bad_alloc&) {
    CFG_LOG(4, kFunction, L"new QVPVCFG_IGNOREDRULE[%u] failed", nodes.size());
    rules.clear();
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}

// Collects the problems a user may ignore from the registry tree
// protcat\category\provider\problem. The default state of each comes from the same value that says
// whether it may be ignored at all.
DWORD CQvDefCfgProvider_Helper::Read_IgnorableProblemList(std::vector<QVPVCFG_IGNOREDRULE>& problems) {
  static const wchar_t kFunction[] = L"CQvDefCfgProvider_Helper::Read_IgnorableProblemList";
  problems.clear();
  QvPartnerCustomizationBase partner;
  if (FAILED(partner.Initialize())) return ERROR_FILE_NOT_FOUND;
  QvRegistryOverride& overlay = partner.overlay();
  // Keys named by the subkeys of `path` in any hive; none when it does not open.
  auto subkeys = [&overlay](const std::wstring& path) {
    std::vector<std::wstring> names;
    // The names are collected in full before a deeper key is opened, because the overlay has one
    // current key that each OpenKey replaces. Names from a failed enumeration are dropped as well.
    if (FAILED(overlay.OpenKey(path, KEY_READ)) || FAILED(overlay.EnumerateSubkeys(names))) names.clear();
    return names;
  };
  try {
    for (const auto& category : subkeys(L"protcat")) {
      const std::wstring categoryPath = L"protcat\\" + category;
      for (const auto& provider : subkeys(categoryPath)) {
        // The limit counts the terminator, so a name of exactly that length is already too long.
        // This test also guards the copy into the record further down.
        if (provider.size() >= kProviderIdChars) {
          CFG_LOG(2, kFunction, L"provider id %s is longer than %u characters, its problems are left out",
                  provider.c_str(), kProviderIdChars - 1);
          continue;
        }
        const std::wstring providerPath = categoryPath + L"\\" + provider;
        for (const auto& problem : subkeys(providerPath)) {
          if (FAILED(overlay.OpenKey(providerPath + L"\\" + problem, KEY_READ))) continue;
          DWORD affinity = 0, resource = 0, type = 0, size = sizeof affinity;
          // Bit 0x10 admits the problem and bit 0x40 further down sets its default: 0x50 gives a
          // record with active 1, 0x10 one with active 0, and 0x40 alone gives none.
          if (FAILED(overlay.ReadValue(L"ProblemAffinity", &type, &affinity, &size)) || type != REG_DWORD ||
              (affinity & 0x10) == 0) {
            continue;
          }
          // The read before has overwritten the size, so it is set again for the second value.
          size = sizeof resource;
          // A problem without a description number is left out as well.
          if (FAILED(overlay.ReadValue(L"IgnoreproblemResid", &type, &resource, &size)) || type != REG_DWORD) continue;
          QVPVCFG_IGNOREDRULE record;
          wcscpy_s(record.providerId, kProviderIdChars, provider.c_str());
          // The name of the subkey is the rule's number in decimal: "512" gives 512.
          record.ruleId = static_cast<DWORD>(wcstol(problem.c_str(), nullptr, 10));
          record.active = (affinity & 0x40) != 0 ? 1 : 0;
          record.descriptionResId = resource;
          problems.push_back(record);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    problems.clear();
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}

// Adds the rules the loaded list lacks and, if updateExisting is set, brings the state of the
// others into line. The result is no error code: 1 means that the document changed and 0 that it
// did not. It does not save, so a caller that wants the change kept has to.
DWORD CQvDefCfgProvider_Helper::Merge_IgnoredRuleList(const std::vector<QVPVCFG_IGNOREDRULE>& rules,
                                                        bool updateExisting) {
  if (!ignoreRuleList_ || rules.empty()) return 0;
  bool changed = false;
  for (const auto& rule : rules) {
    // The length is bounded by the field, so a provider id that fills it without a terminator is
    // not read past its end.
    const std::wstring provider(rule.providerId, wcsnlen(rule.providerId, kProviderIdChars));
    const std::wstring id = decimal(rule.ruleId);
    const std::wstring active = rule.active != 0 ? L"1" : L"0";
    // Provider and number together identify a rule. The number is compared as text, so it is
    // written by decimal(), as it is for a new element below.
    const std::wstring xpath = std::wstring(kIgnoreRule) + L"[@provider_id=" + QvDefCfg::xpathLiteral(provider) +
                               L" and @id=" + QvDefCfg::xpathLiteral(id) + L"]";
    QvXmlList nodes;
    // After a failed query it is unknown whether the rule exists; adding it could store it twice,
    // so it is passed over.
    if (ignoreRuleList_->SelectNodes(xpath.c_str(), nodes.putItems(), nodes.putCount()) != ERROR_SUCCESS) continue;
    if (nodes.size() > 0) {
      if (!updateExisting) continue;
      DWORD stored = 0;
      if (readNumber(nodes[0], L"active", stored) != ERROR_SUCCESS) stored = 0;
      // The states are compared as yes or no: a stored 5 and a wanted 1 both mean ignored, so
      // nothing is written and no change is reported.
      if ((stored != 0) != (rule.active != 0) && nodes[0]->SetAttribute(L"active", active.c_str()) == ERROR_SUCCESS) {
        changed = true;
      }
      continue;
    }
    CQvXMLBase* created = nullptr;
    if (ignoreRuleList_->CreateChild(kIgnoreRule, &created) != ERROR_SUCCESS) continue;
    QvXmlPtr node(created);
    if (node->SetAttribute(L"provider_id", provider.c_str()) != ERROR_SUCCESS ||
        node->SetAttribute(L"id", id.c_str()) != ERROR_SUCCESS ||
        node->SetAttribute(L"active", active.c_str()) != ERROR_SUCCESS) {
      // A rule that lacks one of its attributes could not be matched or read correctly later, so
      // the unfinished element is removed and the next rule follows.
      removeChild(ignoreRuleList_.get(), node.get());
      continue;
    }
    changed = true;
  }
  return changed ? 1 : 0;
}

// Moves rule 1 of the obsolete provider to its new provider and the number 512, and leaves its
// active state alone, so a problem the user ignored stays ignored.
DWORD CQvDefCfgProvider_Helper::Migrate_IgnoredRules() {
  if (!ignoreRuleList_) return ERROR_INVALID_PARAMETER;
  QvXmlList nodes;
  DWORD status = ignoreRuleList_->SelectNodes(kIgnoreRule, nodes.putItems(), nodes.putCount());
  if (status != ERROR_SUCCESS) return status;
  bool changed = false;
  for (DWORD i = 0; i < nodes.size(); ++i) {
    std::wstring provider, id;
    if (readAttribute(nodes[i], L"provider_id", provider) != ERROR_SUCCESS ||
        readAttribute(nodes[i], L"id", id) != ERROR_SUCCESS) {
      continue;
    }
    // The provider is compared without regard to case, but the number as exact text. A moved rule
    // no longer matches, so later loads do not change it again.
    if (_wcsicmp(provider.c_str(), kObsoleteProvider) != 0 || id != L"1") continue;
    if (nodes[i]->SetAttribute(L"provider_id", kMigratedProvider) == ERROR_SUCCESS &&
        nodes[i]->SetAttribute(L"id", L"512") == ERROR_SUCCESS) {
      changed = true;
    }
  }
  // Writes the file only when a rule was moved, so an ordinary load saves nothing here. Init calls
  // this while it holds the mutex, which covers the save.
  return changed ? SaveToXMLConfigFile() : ERROR_SUCCESS;
}

// Stops the build when a change to a field alters the record's size. Swapping two fields of equal
// size would pass unnoticed, so their order needs care as well.
static_assert(sizeof(QVPVCFG_IGNOREDRULE) == 92, "the rule record keeps the suite's layout");
