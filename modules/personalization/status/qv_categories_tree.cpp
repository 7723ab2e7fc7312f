// The category display tree: which categories, types and problems the home page shows, the
// effect of each problem on its type and on the overall status, and the orders.
#include <cwchar>
#include <vector>

#include "base/app_info_reg.h"
#include "base/com_owners.h"
#include "base/unique_handle.h"
#include "services/secret_mask.h"
#include "status/prot_provider_shim.h"
#include "status/prot_tables.h"
#include "status/qv_categories.h"
#include "status/query_reads.h"
#include "suite/packages_infor.h"

namespace {

#define CATEGORIES_LOG(level, function, ...) NV_LOG_MASKED(level, CQvCategories::kSource, function, __VA_ARGS__)

const wchar_t kCategoryOfType[] = L"Failed to call GetProtCategoryFromProtType, lRet = %d";
const wchar_t kCategoryProps[] = L"Failed to call GetProtCategoryProps, lRet = %d";
const wchar_t kNoCategory[] = L"Failed to find categorydisplayiter";
const wchar_t kTypeProps[] = L"Failed to call GetProtTypeProps, lRet = %d";
const wchar_t kProblemProps[] = L"Failed to call GetProtProblemProps, lRet = %d";

bool sameType(const std::wstring& a, const wchar_t* b) { return _wcsicmp(a.c_str(), b) == 0; }

// Builds the key of a problem inside its category: type "abc" with problem 265 gives "abc_265".
// The same problem reported twice for one type therefore shares one entry.
std::wstring problemKey(const std::wstring& typeId, int32_t problemId) {
  return typeId + L"_" + std::to_wstring(problemId);
}

}  // namespace

// Returns the category, creating it on first use. If its properties cannot be read, nothing is
// inserted and the result is null, so a half-filled category never enters the tree. Callers that
// can do without the category pass logFailure as false.
ProtCategoryDisplay* CQvCategories::ensureCategory(const std::wstring& categoryId, const wchar_t* function,
                                                   bool logFailure) {
  auto found = m_categories.find(categoryId);
  if (found != m_categories.end()) return &found->second;
  ProtCategoryDisplay display;
  HRESULT hr = GetProtCategoryProps(categoryId, display);
  if (hr != 0) {
    if (logFailure) CATEGORIES_LOG(4, function, kCategoryProps, static_cast<int>(hr));
    return nullptr;
  }
  return &m_categories.emplace(categoryId, std::move(display)).first->second;
}

// Only looks the category up and never creates it, so CalculateProtCategoryDisplayProperties must
// have run before. When it returns null, result holds either the code of the failed mapping or
// E_FAIL for a category that is not in the tree.
ProtCategoryDisplay* CQvCategories::existingCategoryOfType(const std::wstring& typeId, const wchar_t* function,
                                                           const wchar_t* noCategoryMessage,
                                                           const wchar_t* noRecordMessage, HRESULT& result) {
  std::wstring categoryId;
  result = GetProtCategoryFromProtType(typeId, categoryId);
  if (result != 0) {
    CATEGORIES_LOG(4, function, noCategoryMessage, static_cast<int>(result));
    return nullptr;
  }
  auto category = m_categories.find(categoryId);
  if (category == m_categories.end()) {
    CATEGORIES_LOG(4, function, noRecordMessage);
    result = E_FAIL;
    return nullptr;
  }
  return &category->second;
}

// The creating counterpart of existingCategoryOfType, for rows added outside the provider passes.
// A failure to create gives E_FAIL; the original code is only in the log line that ensureCategory
// writes.
ProtCategoryDisplay* CQvCategories::categoryOfType(const std::wstring& typeId, const wchar_t* function,
                                                   HRESULT& result) {
  std::wstring categoryId;
  result = GetProtCategoryFromProtType(typeId, categoryId);
  if (result != 0) {
    CATEGORIES_LOG(4, function, kCategoryOfType, static_cast<int>(result));
    return nullptr;
  }
  ProtCategoryDisplay* category = ensureCategory(categoryId, function, true);
  if (category == nullptr) {
    CATEGORIES_LOG(4, function, kNoCategory);
    result = E_FAIL;
  }
  return category;
}

// First of the three passes over the providers: it makes sure that the category of each reported
// type exists. The type and problem passes only look categories up, so they depend on it. The
// first type that fails ends the pass, and categories of later types are then not created.
HRESULT CQvCategories::CalculateProtCategoryDisplayProperties() {
  static const wchar_t kFunction[] = L"CQvCategories::CalculateProtCategoryDisplayProperties";
  CATEGORIES_LOG(1, kFunction, L"Enter - CQvCategories::CalculateProtCategoryDisplayProperties");
  HRESULT result = S_OK;
  for (const auto& provider : m_providers) {
    for (const auto& type : provider.second.types) {
      std::wstring categoryId;
      result = GetProtCategoryFromProtType(type.first, categoryId);
      if (result != 0) {
        CATEGORIES_LOG(4, kFunction, kCategoryOfType, static_cast<int>(result));
        CATEGORIES_LOG(1, kFunction, L"Exit - CQvCategories::CalculateProtCategoryDisplayProperties");
        return result;
      }
      if (ensureCategory(categoryId, kFunction, true) == nullptr) {
        CATEGORIES_LOG(1, kFunction, L"Exit - CQvCategories::CalculateProtCategoryDisplayProperties");
        return E_FAIL;
      }
    }
  }
  std::wstring categoryId;
  // Without the suite's own firewall or antivirus, no provider may have brought in these
  // categories, so they are added here. A failure is silent at this point; the type pass returns
  // an error if it then needs the category and does not find it.
  if (!m_bSuiteFWPresent && GetProtCategoryFromProtType(ProtIds::kFirewall, categoryId) == 0) {
    ensureCategory(categoryId, kFunction, false);
  }
  if (!m_bSuiteAVPresent && GetProtCategoryFromProtType(ProtIds::kAntivirus, categoryId) == 0) {
    ensureCategory(categoryId, kFunction, false);
  }
  CATEGORIES_LOG(1, kFunction, L"Exit - CQvCategories::CalculateProtCategoryDisplayProperties");
  return result;
}

// Second pass: gives each reported type its row in the category made by the first pass, then adds
// the firewall and antivirus rows of other vendors. It stops at the first type whose category or
// properties are not available.
HRESULT CQvCategories::CalculateProtTypeDisplayProperties() {
  static const wchar_t kFunction[] = L"CQvCategories::CalculateProtTypeDisplayProperties";
  CATEGORIES_LOG(1, kFunction, L"Enter - CQvCategories::CalculateProtTypeDisplayProperties");
  // Every return goes through this lambda so that the Exit line is logged whatever the outcome.
  auto leave = [&](HRESULT hr) {
    CATEGORIES_LOG(1, kFunction, L"Exit - CQvCategories::CalculateProtTypeDisplayProperties");
    return hr;
  };
  for (const auto& provider : m_providers) {
    for (const auto& type : provider.second.types) {
      HRESULT hr = S_OK;
      ProtCategoryDisplay* category = existingCategoryOfType(type.first, kFunction, kCategoryOfType, kNoCategory, hr);
      if (category == nullptr) return leave(hr);
      // When two providers report the same type, the first one visited supplies the properties and
      // the later one is skipped.
      if (category->types.count(type.first) != 0) continue;
      ProtTypeDisplay display;
      hr = GetProtTypeProps(type.first, provider.second.providerClass, display, 0);
      if (hr != 0) {
        CATEGORIES_LOG(4, kFunction, kTypeProps, static_cast<int>(hr));
        return leave(hr);
      }
      category->types.emplace(type.first, std::move(display));
    }
  }
  // Another vendor's antivirus when it is known, the firewall type whenever the suite has none.
  struct ThirdParty {
    // Each row of the table carries its own condition and log texts, so one loop can serve both
    // products.
    bool wanted;
    const wchar_t* typeId;
    bool firewall;
    const wchar_t* categoryMessage;
    const wchar_t* missingMessage;
    const wchar_t* propsMessage;
  } others[] = {
      {!m_bSuiteAVPresent && m_thirdPartyAV.present(), ProtIds::kAntivirus, false, kCategoryOfType, kNoCategory,
       kTypeProps},
      {!m_bSuiteFWPresent, ProtIds::kFirewall, true, L"FAiled to call GetProtCategoryFromProtType, lRet = %d",
       L"FAiled to find categorydisplayiter", L"FAiled to call GetProtTypeProps, lRet = %d"},
  };
  for (const ThirdParty& other : others) {
    if (!other.wanted) continue;
    HRESULT hr = S_OK;
    ProtCategoryDisplay* category =
        existingCategoryOfType(other.typeId, kFunction, other.categoryMessage, other.missingMessage, hr);
    if (category == nullptr) return leave(hr);
    // A row that a provider already supplied is kept; the third-party properties only fill a gap.
    if (category->types.count(other.typeId) != 0) continue;
    ProtTypeDisplay display;
    hr = other.firewall ? GetThirdPartyFWTypeProps(display) : GetThirdPartyAVTypeProps(display);
    if (hr != 0) {
      CATEGORIES_LOG(4, kFunction, other.propsMessage, static_cast<int>(hr));
      return leave(hr);
    }
    category->types.emplace(other.typeId, std::move(display));
  }
  return leave(S_OK);
}

// Stores a problem reported by a provider and lets it act on its type. The map entry, the order
// entry and the effect on the type belong together: without the order entry the problem would be
// missing from the severity order.
HRESULT CQvCategories::insertProblem(ProtCategoryDisplay& category, ProtTypeDisplay& type,
                                     const ProtProblemDisplay& problem, const GUID& providerClass) {
  // The shortened key is used for both the map and the order entry, so an entry of the order
  // always finds its problem.
  const std::wstring key = problemKey(problem.typeId, problem.problemId).substr(0, 1023);
  category.problems[key] = problem;
  category.problemOrder.emplace(problem.severity, key);
  ApplyProblemToType(type, problem, providerClass);
  return S_OK;
}

// Third pass: reads the properties of each reported problem and applies them. It needs the rows of
// the type pass and returns E_FAIL if one is missing.
HRESULT CQvCategories::CalculateProtProblemDisplayProperties() {
  static const wchar_t kFunction[] = L"CQvCategories::CalculateProtProblemDisplayProperties";
  // The maximum starts again at 0 here, so problems the module adds by itself have to be inserted
  // after this pass, or their severity would be lost.
  m_nMaxSeverity = 0;
  for (const auto& provider : m_providers) {
    for (const auto& type : provider.second.types) {
      HRESULT hr = S_OK;
      ProtCategoryDisplay* category =
          existingCategoryOfType(type.first, kFunction, kCategoryOfType, L"FAiled to find categorydisplayiter", hr);
      if (category == nullptr) return hr;
      auto typeDisplay = category->types.find(type.first);
      if (typeDisplay == category->types.end()) return E_FAIL;
      for (const auto& problem : type.second.problems) {
        // An id of 0 or a severity of 0 means there is nothing to show, so the properties are not
        // even read.
        if (problem.second.problemId == 0 || problem.second.severity == 0) continue;
        ProtProblemDisplay display;
        hr = GetProtProblemProps(type.first, provider.second.providerClass, problem.second.problemId,
                                 problem.second.severity, display);
        // A problem whose properties cannot be read is logged and left out, while the others are
        // still handled. A missing category or type, in contrast, ends the whole pass.
        if (hr != 0) {
          CATEGORIES_LOG(4, kFunction, kProblemProps, static_cast<int>(hr));
          continue;
        }
        insertProblem(*category, typeDisplay->second, display, provider.second.providerClass);
      }
    }
  }
  return S_OK;
}

// Translates the affinity bits of one problem into effects on alerts, the overall status and the
// texts of its type. The bits are independent, so one problem can have several effects. Both
// insertProblem and InsertQWKAddOnProblem end here, which keeps provider problems and the module's
// own under the same rules.
void CQvCategories::ApplyProblemToType(ProtTypeDisplay& type, const ProtProblemDisplay& problem,
                                       const GUID& providerClass) {
  static const wchar_t kFunction[] = L"CQvCategories::ApplyProblemToType";
  using namespace ProtAffinity;
  CATEGORIES_LOG(1, kFunction, L"PopulateProtProblem: ProTypeID=%s, ProtProblemID=%d, strTitleRightText='%s', strTitleRightText='%s'",
                 problem.typeId.c_str(), problem.problemId, problem.title.c_str(), problem.titleRightText.c_str());
  const int32_t affinity = problem.affinity;
  if (affinity & kProtectionAlert) AddProtectionAlert(problem.typeId, problem.problemId, providerClass);
  if (affinity & kInformationAlert) AddInformationAlert(problem.typeId, problem.problemId, providerClass);
  // Only problems with this bit touch the fields that SetOverAllStatusString reads. Without it a
  // problem can still change its type's severity and texts.
  if (affinity & kCountsForStatus) {
    const bool antivirus = sameType(problem.typeId, ProtIds::kAntivirus);
    const bool firewallOff = sameType(problem.typeId, ProtIds::kFirewall) &&
                             problem.problemId == static_cast<int32_t>(ProtIds::kFirewallOff);
    // A firewall that is switched off does not set the urgent flag, yet with severity 2 it still
    // raises m_nMaxSeverity to 2 below.
    if (problem.severity == 2 && !firewallOff) m_bUrgentProblem = 1;
    // These antivirus problems only set flags. SetOverAllStatusString uses them when the maximum
    // is exactly 1, so a problem of severity 2 elsewhere overrides them.
    if (problem.severity == 1 && antivirus &&
        (problem.problemId == 265 || problem.problemId == 266 || problem.problemId == 267)) {
      m_bRealtimeProblem = 1;
      if (problem.problemId == 267) m_bProblem267 = 1;
    }
    // Problem 265 never raises the maximum: alone with severity 1 it leaves 0, while 266 with
    // severity 1 gives 1. The id is compared without looking at the type.
    if (problem.problemId != 265 && problem.severity > m_nMaxSeverity) m_nMaxSeverity = problem.severity;
  }
  // The type's own severity follows a separate bit with the opposite sense: it rises unless the
  // bit is set. It only grows, so the order of problems does not matter here.
  if ((affinity & kDoesNotRaiseSeverity) == 0 && problem.severity > type.severity) type.severity = problem.severity;
  // This has to come before the replacing block below, which may overwrite the same text. Once a
  // replacing problem has set statusOverridden, summaries of later problems no longer change the
  // status text, but another replacing problem still does.
  if ((affinity & kSummaryIsStatus) && !type.statusOverridden) type.statusText = problem.summaryText;
  if (affinity & kReplacesTypeTexts) {
    // Empty texts do not erase what the type already shows. The link context and link type are
    // taken over in any case, even when empty, so they always belong to the last replacing
    // problem.
    if (!problem.titleRightText.empty()) type.statusText = problem.titleRightText;
    if (!problem.description.empty()) type.description = problem.description;
    type.linkContext = problem.linkContext;
    type.linkType = problem.linkType;
    type.statusOverridden = 1;
  }
  if (affinity & kSummaryIsProblemText) type.problemTexts.push_back(problem.summaryText);
}

// Adds one problem chosen by the module, creating the category and the type row when they are
// missing. Unlike insertProblem it needs no earlier pass over the type, so it works for types that
// no provider reports.
HRESULT CQvCategories::InsertQWKAddOnProblem(const std::wstring& typeId, int32_t problemId, uint32_t severity,
                                             const GUID& providerClass) {
  static const wchar_t kFunction[] = L"CQvCategories::InsertQWKAddOnProblem";
  HRESULT hr = S_OK;
  ProtCategoryDisplay* category = categoryOfType(typeId, kFunction, hr);
  if (category == nullptr) return hr;
  auto type = category->types.find(typeId);
  // The problem id decides where the properties of a new row come from. A disabled antivirus of
  // another vendor and both firewall problems use the third-party readers; anything else,
  // including no antivirus, uses the general one with a null class.
  if (type == category->types.end()) {
    ProtTypeDisplay display;
    if (problemId == static_cast<int32_t>(ProtIds::kOtherAntivirusOff)) {
      hr = GetThirdPartyAVTypeProps(display);
    } else if (problemId == static_cast<int32_t>(ProtIds::kOtherFirewallOff) ||
               problemId == static_cast<int32_t>(ProtIds::kNoFirewall)) {
      hr = GetThirdPartyFWTypeProps(display);
    } else {
      hr = GetProtTypeProps(typeId, GUID{}, display, 0);
    }
    if (hr != 0) {
      CATEGORIES_LOG(4, kFunction, kTypeProps, static_cast<int>(hr));
      return hr;
    }
    // The row is inserted before the problem's properties are read, so it stays in the tree even
    // if that read fails.
    type = category->types.emplace(typeId, std::move(display)).first;
  }
  ProtProblemDisplay problem;
  hr = GetProtProblemProps(typeId, providerClass, problemId, severity, problem);
  if (hr != 0) {
    CATEGORIES_LOG(4, kFunction, kProblemProps, static_cast<int>(hr));
    return hr;
  }
  // For ids short enough not to be cut, this is the same key that insertProblem builds. A problem
  // already stored under the key is overwritten, not doubled.
  const std::wstring key = problemKey(typeId, problemId).substr(0, 259);
  category->problems[key] = problem;
  category->problemOrder.emplace(severity, key);
  ApplyProblemToType(type->second, problem, GUID{});
  return S_OK;
}

// Puts a type into the tree as installed (view 0) or as not installed (any other view). A row that
// already comes from a real provider is never replaced.
HRESULT CQvCategories::InsertInstalledNotInstalledProtType(const std::wstring& typeId, int32_t notInstalledView,
                                                           const GUID& providerClass) {
  static const wchar_t kFunction[] = L"CQvCategories::InsertInstalledNotInstalledProtType";
  HRESULT hr = S_OK;
  ProtCategoryDisplay* category = categoryOfType(typeId, kFunction, hr);
  if (category == nullptr) return hr;
  auto existing = category->types.find(typeId);
  // With view 0 an existing row always stays. With view 1 it gives way only if its class is null
  // or the third-party marker, which means that no provider stands behind it.
  const bool replace = existing == category->types.end() ||
                       (notInstalledView && (IsEqualGUID(existing->second.providerClass, GUID{}) ||
                                             IsEqualGUID(existing->second.providerClass, ProtIds::kThirdPartyMarker)));
  if (!replace) return S_OK;
  ProtTypeDisplay display;
  hr = GetProtTypeProps(typeId, providerClass, display, notInstalledView);
  // The old row has to go first because emplace does not overwrite an existing key. The iterator
  // must not be used after the erase.
  if (existing != category->types.end()) category->types.erase(existing);
  category->types.emplace(typeId, std::move(display));
  return hr;
}

// Decides from the registry and the disk whether the app of a configured type is there. It also
// changes its argument: on failure present becomes false, and on success linkContext, which came
// in as a file name or search text, becomes the path of the file found.
bool CQvCategories::CheckIfAppIsInstalled(ProtTypeStateConfig& installed) {
  static const wchar_t kFunction[] = L"CQvCategories::CheckIfAppIsInstalled";
  // All three settings are needed for the check. If one is empty there is nothing to verify, so
  // the app counts as installed and the configuration stays unchanged.
  if (installed.appRegistryKey.empty() || installed.appFolderKey.empty() || installed.appFolderValue.empty()) {
    CATEGORIES_LOG(1, kFunction, L"Upselling need not be done!");
    return true;
  }
  // Clearing present is what keeps InsertInstalledAppTypes from adding the installed row
  // afterwards.
  auto notInstalled = [&](const wchar_t* why) {
    CATEGORIES_LOG(1, kFunction, L"%s", why);
    installed.present = false;
    return false;
  };
  Norvel::UniqueHKey appKey;
  // It is enough that this key opens; no value of it is read.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, installed.appRegistryKey.c_str(), 0, KEY_READ, appKey.put()) != 0) {
    return notInstalled(L"Application is not installed, error reading szIsAppInstalledKey");
  }
  Norvel::UniqueHKey folderKey;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, installed.appFolderKey.c_str(), 0, KEY_READ, folderKey.put()) != 0) {
    return notInstalled(L"Application is not installed, error reading szAppLocationKey");
  }
  std::wstring file;
  // In this mode the name of the value is not known, so linkContext serves as text to search for
  // in the data. If linkContext is empty, no file is chosen and the app counts as not installed.
  if (_wcsicmp(installed.appFolderValue.c_str(), L"@Enum") == 0) {
    // The first REG_SZ value whose text holds the link context is the file.
    if (!installed.linkContext.empty()) {
      // The data buffer has 32766 / 2 + 1 = 16384 units, one more than the size passed to the
      // call, so the text stays terminated even when the stored string has no terminator.
      std::vector<wchar_t> name(16384), data(32766 / sizeof(wchar_t) + 1);
      for (DWORD index = 0;; ++index) {
        // RegEnumValueW overwrites both lengths with the actual sizes, so they are set again for
        // each value. Otherwise a short value would make the next longer one fail.
        DWORD nameLength = 16384, type = 0, size = 32766;
        std::fill(data.begin(), data.end(), L'\0');
        LSTATUS status = RegEnumValueW(folderKey.get(), index, name.data(), &nameLength, nullptr, &type,
                                       reinterpret_cast<BYTE*>(data.data()), &size);
        // A value too large for the buffers is skipped and the search goes on; any other error,
        // including the end of the list, stops it.
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) break;
        if (type != REG_SZ) continue;
        // The size comes back in bytes and may or may not include a terminator: 10 bytes give at
        // most 5 characters.
        const std::wstring text(data.data(), wcsnlen(data.data(), size / sizeof(wchar_t)));
        if (text.find(installed.linkContext) != std::wstring::npos) {
          file = text;
          break;
        }
      }
    }
  } else {
    // 4096 bytes hold 2048 units, and one extra zero unit keeps the text terminated.
    std::vector<wchar_t> folder(4096 / sizeof(wchar_t) + 1, L'\0');
    DWORD type = 0, size = 4096;
    if (RegQueryValueExW(folderKey.get(), installed.appFolderValue.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(folder.data()), &size) != 0 ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
      return notInstalled(L"Application is not installed, error reading szAppLocationValue");
    }
    file.assign(folder.data(), wcsnlen(folder.data(), size / sizeof(wchar_t)));
    // The value "C:\App" with the link context "run.exe" gives "C:\App\run.exe". With an empty
    // link context the value itself must name the file.
    if (!installed.linkContext.empty()) file += L"\\" + installed.linkContext;
  }
  // An empty path is treated as missing without asking the system. A directory does not count
  // either, so a value that names only a folder fails the check.
  const DWORD attributes = file.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return notInstalled(L"Application is not installed, file not present");
  }
  installed.linkContext = file.substr(0, 259);
  return true;
}

// Goes through the configured types and adds a row for each, installed or not installed, without
// relying on what providers reported.
HRESULT CQvCategories::InsertInstalledAppTypes() {
  for (auto& entry : typeConfig()) {
    ProtTypeConfig& config = entry.second;
    if (config.installed.linkType == 2) {
      // The check runs before the test of installed.present below because it may clear that flag.
      // For an app that is missing, the not-installed row is then the only one added.
      const bool isInstalled = CheckIfAppIsInstalled(config.installed);
      // An entry of link type 2 without a not-installed form is finished here and gets no row from
      // this method.
      if (!config.notInstalled.present) continue;
      if (!isInstalled) InsertInstalledNotInstalledProtType(config.typeId, 1, GUID{});
    }
    if (config.installed.present) {
      // A row with a null class could later be replaced by a not-installed view, so a type without
      // a provider is passed under the marker instead.
      const GUID& shown = IsEqualGUID(config.installed.providerClass, GUID{}) ? ProtIds::kConfiguredTypeMarker
                                                                               : config.installed.providerClass;
      InsertInstalledNotInstalledProtType(config.typeId, 0, shown);
      // The value -1 has every bit set and would pass the bit test, so it is ruled out first.
      if (config.installed.affinity != -1 && (config.installed.affinity & 1)) {
        CheckAndInsertNotConfiguredProblem(config.typeId, config.installed.providerClass);
      }
    }
  }
  return S_OK;
}

// Asks the provider itself whether the type is set up and adds a problem of severity 2 if it is
// not. A null class or the marker names no provider object, so those are refused before anything
// is created.
HRESULT CQvCategories::CheckAndInsertNotConfiguredProblem(const std::wstring& typeId, const GUID& providerClass) {
  static const wchar_t kFunction[] = L"CQvCategories::CheckAndInsertNotConfiguredProblem";
  if (IsEqualGUID(providerClass, GUID{}) || IsEqualGUID(providerClass, ProtIds::kConfiguredTypeMarker)) return E_FAIL;
  Norvel::ComPtr<IQvProtectionCShim> shim;
  HRESULT hr = createProviderObject(providerClass, shim, kFunction, L"CheckAndInsertNotConfiguredProblem");
  if (hr != 0) return hr;
  // Starting from TRUE means that a provider which succeeds without writing the flag does not
  // cause a problem.
  BOOL configured = TRUE;
  hr = shim->IsConfigured(typeId.c_str(), &configured);
  // FAILED lets success codes other than 0 through, so the flag still counts after a result such
  // as S_FALSE.
  if (FAILED(hr)) {
    CATEGORIES_LOG(3, kFunction, L"Failed to call IsConfigured, clsidCShimProvider.Data1 = 0x%x, hr = 0x%x",
                   static_cast<unsigned>(providerClass.Data1), static_cast<unsigned>(hr));
  } else if (!configured) {
    InsertQWKAddOnProblem(typeId, static_cast<int32_t>(ProtIds::kNotConfigured), 2, providerClass);
  }
  return hr;
}

// Adds not-installed rows for configured apps that are absent from the installed list and belong
// to the active package. It ends with S_OK when there is nothing to offer, so the result does not
// tell whether rows were added.
HRESULT CQvCategories::InsertPersonalizationProtType() {
  static const wchar_t kFunction[] = L"CQvCategories::InsertPersonalizationProtType";
  // The shared pointer is kept in a local variable because packages refers to the object it holds,
  // and that reference is used until the end of the loop.
  const std::shared_ptr<const CQvPackagesInfor> read = QueryReads::packages();
  const CQvPackagesInfor& packages = *read;
  if (IsPersonalizationHidden()) return S_OK;
  CAppInfoReg apps;  // the application-list mutex and a store on HKEY_LOCAL_MACHINE
  DWORD count = 0;
  wchar_t** list = nullptr;
  const uint32_t listed = apps.QueryAppList(&count, &list);
  std::vector<std::wstring> installed;
  // Each string and the array are separate allocations. The loop takes over every string and frees
  // it, even when the query reported an error; the array itself is freed later, since the loop
  // still reads from it.
  for (DWORD i = 0; list != nullptr && i < count; ++i) {
    Norvel::UniqueCoTaskMem<wchar_t> id(list[i]);
    if (id.get() != nullptr) installed.emplace_back(id.get());
  }
  Norvel::UniqueCoTaskMem<wchar_t*> array(list);
  // Without a usable list, every app would look as if it were not installed, so no offers are made
  // at all.
  if (listed != 0 || installed.empty()) return S_OK;
  for (const auto& entry : typeConfig()) {
    const ProtTypeConfig& config = entry.second;
    if (!config.notInstalled.present) continue;
    // Entries with any of these registry settings get no row here; the settings are the ones that
    // CheckIfAppIsInstalled works with.
    if (!config.installed.appRegistryKey.empty() || !config.installed.appFolderKey.empty() ||
        !config.installed.appFolderValue.empty()) {
      CATEGORIES_LOG(1, kFunction, L"Upselling is required need not verify now");
      continue;
    }
    const std::wstring& appId = config.notInstalled.appId;
    bool isInstalled = false;
    for (const auto& id : installed) isInstalled = isInstalled || _wcsicmp(id.c_str(), appId.c_str()) == 0;
    if (isInstalled) continue;
    // An entry without an app id cannot be looked up in the package, so its row is added without
    // the two package checks below.
    if (appId.empty()) {
      InsertInstalledNotInstalledProtType(config.typeId, 1, GUID{});
      continue;
    }
    if (packages.IsFeatureInActivePackage(appId) == 0) continue;
    std::wstring appCode;
    // The app code itself is not used; being able to resolve it is the condition for the row. A
    // failure is logged and only this entry is left out.
    uint32_t found = packages.AppCodeFromAppID(appId, appCode);
    if (found == 0) {
      InsertInstalledNotInstalledProtType(config.typeId, 1, GUID{});
    } else {
      CATEGORIES_LOG(4, kFunction, L"Failed to call PackageInfor.AppCodeFromAppID, lRet = %d, szAppID = %s",
                     static_cast<int>(found), appId.c_str());
    }
  }
  return S_OK;
}

// Builds the display orders and settles which categories are visible and complete. It works on the
// finished tree, so it has to run after the last type or problem is inserted. Rows added later
// would be missing from the orders.
void CQvCategories::SortCategoriesAndTypes() {
  m_categoryOrder.clear();
  for (auto& entry : m_categories) {
    ProtCategoryDisplay& category = entry.second;
    m_categoryOrder.emplace(category.priority, entry.first);
    // The orders are rebuilt from nothing, so a repeated call leaves no entries of types that were
    // replaced or removed.
    category.typeOrder.clear();
    bool urgent = false;
    for (const auto& problem : category.problems) {
      // Only a problem with a severity and the bit that replaces the type's texts counts as urgent
      // here, so a category with lesser problems can still be complete.
      if (problem.second.severity != 0 && (problem.second.affinity & ProtAffinity::kReplacesTypeTexts)) urgent = true;
    }
    // An urgent problem alone is enough content to show the category. Without one, at least one
    // type must be visible: two types with visible 0 hide the category.
    int32_t visibleContent = urgent ? 1 : 0;
    bool complete = !urgent;
    for (const auto& type : category.types) {
      category.typeOrder.emplace(type.second.priority, type.first);
      // One type shown as not installed is enough to make the category incomplete, even if it has
      // no problem.
      if (type.second.notInstalledView) complete = false;
      visibleContent |= type.second.visible;
    }
    // Both flags can only be narrowed here. A category whose properties already said 0 stays
    // hidden or incomplete, whatever its types hold.
    category.visible &= visibleContent;
    category.complete &= complete ? 1 : 0;
  }
}
