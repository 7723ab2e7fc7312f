/*
 * Loads the partner's protection settings from the registry overlay into three maps and answers
 * look-ups from them. ReadCategories empties the maps and then walks down the key tree: each
 * category hands its path to the type reader, which reads both install states and then the
 * problems of that type. The look-ups and the Apply methods work on the maps alone, so they see
 * nothing until ReadCategories has run and keep its results until it runs again. Problem affinity
 * and a type's category fall back to the built-in tables; the Apply methods lay configured values
 * over a display record that the caller has already filled.
 */
#include "status/qv_cshim_customization.h"

#include <cwchar>
#include <cwctype>
#include <vector>

#include "base/partner_customization.h"
#include "base/qv_registry.h"
#include "links/qv_vorp_locale2.h"
#include "services/secret_mask.h"
#include "status/prot_tables.h"
#include "status/query_reads.h"
#include "suite/packages_infor.h"

const wchar_t CQvQwkCShimCustomization::kProtcatKey[] = L"Protcat";
const wchar_t CQvQwkCShimCustomization::kCompanyFallback[] = L"Quorva ";

namespace {

const wchar_t kSource[] = L"..\\..\\QWKShim\\WardkeepShim\\CQvQwkCShimCustomization";
// In bytes, as the registry counts: 520 bytes are 260 wide characters.
constexpr DWORD kTextBytes = 520;

// One key of the configuration opened through an overlay of its own.
class ConfigKey {
 public:
  // Every ConfigKey owns its overlay, so a child key can be opened while its parent's object stays
  // in use. Initialize has to succeed before a key can be opened.
  bool open(const std::wstring& path) {
    if (FAILED(custom_.Initialize())) return false;
    return SUCCEEDED(custom_.overlay().OpenKey(path, KEY_READ));
  }
  // The overlay kept, another key opened.
  bool reopen(const std::wstring& path) { return SUCCEEDED(custom_.overlay().OpenKey(path, KEY_READ)); }

  // A DWORD into `field`; a missing value or another type leaves it as it was.
  void dword(const wchar_t* name, int32_t& field, DWORD flags = 0) {
    // The value is read into a local and copied only after the type and size checks, so the
    // defaults set in the config structures survive a failed read.
    DWORD type = 0, value = 0, size = sizeof value;
    if (SUCCEEDED(custom_.overlay().ReadValue(name, &type, &value, &size, flags)) && type == REG_DWORD &&
        size == sizeof value) {
      field = static_cast<int32_t>(value);
    }
  }
  // Goes through the signed overload; the casts keep the bit pattern, so 0x80000000 comes back
  // unchanged.
  void dword(const wchar_t* name, uint32_t& field, DWORD flags = 0) {
    int32_t value = static_cast<int32_t>(field);
    dword(name, value, flags);
    field = static_cast<uint32_t>(value);
  }
  // A string of at most `capacity` bytes into `field`; otherwise it stays as it was.
  bool text(const wchar_t* name, std::wstring& field, DWORD capacity = kTextBytes) {
    // One unit more than the capacity: 520 bytes give 261 units. The read is told only about the
    // 520, so data stored without a terminator is still followed by a zero.
    std::vector<wchar_t> buffer(capacity / sizeof(wchar_t) + 1, L'\0');
    DWORD type = 0, size = capacity;
    if (FAILED(custom_.overlay().ReadValue(name, &type, buffer.data(), &size)) ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
      return false;
    }
    buffer.back() = L'\0';
    // Cuts at the first zero, or at the capacity when there is none, so trailing zeros never get
    // into the field.
    field.assign(buffer.data(), wcsnlen(buffer.data(), capacity / sizeof(wchar_t)));
    return true;
  }
  bool subkeys(std::vector<std::wstring>& names) { return SUCCEEDED(custom_.overlay().EnumerateSubkeys(names)); }

 private:
  QvPartnerCustomizationBase custom_;
};

std::wstring join(const std::wstring& path, const std::wstring& name) { return path + L"\\" + name; }

// The leading decimal digits of a name (0 without any).
int32_t leadingNumber(const std::wstring& name) {
  // The sum is 64 bits wide and checked after each digit, so it cannot overflow. "12abc" gives 12,
  // "abc" gives 0, and "2147483648", one above INT32_MAX, gives 0 as well.
  int64_t value = 0;
  for (wchar_t c : name) {
    if (c < L'0' || c > L'9') break;
    value = value * 10 + (c - L'0');
    if (value > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(value);
}

// Builds the key of problems_, for storing and for looking up alike: type "AB" with problem 7
// gives "AB_7". The number is formatted afresh, so a subkey named "007" is found under 7.
std::wstring problemKey(const std::wstring& typeId, int32_t problemId) {
  return typeId + L"_" + std::to_wstring(problemId);
}

// The company name for "%COMPANY_NAME_NEUTRAL%": string 35030, else "Quorva ".
std::wstring companyName(CQvVORPLocale2& locale, const wchar_t* function) {
  std::vector<wchar_t> buffer(4096, L'\0');
  DWORD status = locale.LoadString(CQvQwkCShimCustomization::kCompanyNameId, buffer.data(), 4096);
  if (status != 0) {
    NV_LOG_MASKED(4, kSource, function, L"LoadString(%d...) failed, lRetVal = %u",
                  static_cast<int>(CQvQwkCShimCustomization::kCompanyNameId), status);
    return CQvQwkCShimCustomization::kCompanyFallback;
  }
  return buffer.data();
}

bool loadText(CQvVORPLocale2& locale, int32_t id, DWORD capacity, std::wstring& out,
              const std::wstring* company = nullptr) {
  // A negative id is the "not configured" default of the id fields. Here and after a failed load
  // `out` keeps its text, which lets callers pass a display field directly.
  if (id < 0) return false;
  std::vector<wchar_t> buffer(capacity, L'\0');
  DWORD status = company != nullptr
                     ? locale.LoadString(static_cast<UINT>(id), buffer.data(), capacity, L"%COMPANY_NAME_NEUTRAL%",
                                         company->c_str())
                     : locale.LoadString(static_cast<UINT>(id), buffer.data(), capacity);
  if (status != 0) return false;
  out = buffer.data();
  return true;
}

}  // namespace

void CQvQwkCShimCustomization::ReadCategories() {
  // Cleared before anything is opened, so a missing key leaves the maps empty instead of holding
  // the previous read.
  categories_.clear();
  types_.clear();
  problems_.clear();
  ConfigKey protcat;
  if (!protcat.open(kProtcatKey)) return;
  std::vector<std::wstring> names;
  if (!protcat.subkeys(names)) return;
  for (const std::wstring& categoryId : names) {
    const std::wstring path = join(kProtcatKey, categoryId);
    ConfigKey category;
    // Categories stored before this point stay in the map, together with their types and problems.
    if (!category.open(path)) break;  // the remaining categories are not read
    ProtCategoryConfig config;
    config.categoryId = categoryId;
    // Values that are absent keep the structure's defaults, such as priority -1 for "not
    // configured" and visible 1.
    category.dword(L"Priority", config.priority);
    category.dword(L"UiVisible", config.visible);
    category.dword(L"LaunchOnClick", config.launchOnClick);
    category.dword(L"CategoryNameResID", config.nameResourceId);
    category.text(L"ResDll", config.resourceLibrary);
    category.dword(L"ResDllType", config.resourceLibraryType);
    category.text(L"CatCSS", config.style);
    categories_.emplace(categoryId, config);
    ReadProtTypes(path, categoryId);
  }
}

void CQvQwkCShimCustomization::ReadProtTypes(const std::wstring& categoryKeyPath, const std::wstring& categoryId) {
  // Opens the category key again through its own object, so the method depends only on the path it
  // is given.
  ConfigKey category;
  std::vector<std::wstring> names;
  if (!category.open(categoryKeyPath) || !category.subkeys(names)) return;
  for (const std::wstring& typeId : names) {
    const std::wstring path = join(categoryKeyPath, typeId);
    ConfigKey typeKey;
    // Unlike an unreadable category, an unreadable type is skipped and the following ones are
    // still read.
    if (!typeKey.open(path)) continue;
    ProtTypeConfig config;
    config.categoryId = categoryId;
    config.typeId = typeId;
    typeKey.dword(L"Priority", config.priority);
    typeKey.text(L"AppID", config.appId);
    // Both states are read whether or not their keys exist; a missing one keeps `present` false.
    ReadProtTypeState(join(path, L"installed"), config.installed);
    ReadProtTypeState(join(path, L"notinstalled"), config.notInstalled);
    // Types are keyed by type id alone and emplace never replaces an entry, so an id listed under
    // two categories stays with the first. The map compares case-sensitively, so look-ups need the
    // spelling of the subkey.
    types_.emplace(typeId, config);
    ReadProtProblems(path, typeId);
  }
}

void CQvQwkCShimCustomization::ReadProtTypeState(const std::wstring& stateKeyPath, ProtTypeStateConfig& state) {
  // Starts from the defaults, so nothing of an earlier read remains in the caller's structure when
  // the key is missing.
  state = ProtTypeStateConfig();
  ConfigKey key;
  if (!key.open(stateKeyPath)) return;
  // Set as soon as the key opens, even if it holds no values; the Apply methods decide by this
  // flag which state counts.
  state.present = true;
  key.text(L"AppID", state.appId);
  // With an app id that maps to an app code, the reads below move to a subkey such as
  // "installed\AppCode\<code>". That key then serves as a whole: values are not merged one by one
  // with the state key. If it does not open, the state key is opened again for the same reads. The
  // app id itself stays the one from the state key.
  if (!state.appId.empty()) {
    std::wstring appCode;
    if (QueryReads::packages()->AppCodeFromAppID(state.appId, appCode) == 0 && !appCode.empty() &&
        !key.reopen(join(join(stateKeyPath, L"AppCode"), appCode))) {
      key.reopen(stateKeyPath);
    }
  }
  key.dword(L"TypeNameResID", state.nameResourceId);
  key.dword(L"TypeDescriptionResID", state.descriptionResourceId);
  key.dword(L"TypeStatusResID", state.statusResourceId);
  key.dword(L"LinkType", state.linkType);
  key.text(L"LinkContext", state.linkContext);
  key.text(L"HelpCtx", state.helpContext);
  key.text(L"ResDll", state.resourceLibrary);
  key.dword(L"ResDllType", state.resourceLibraryType);
  key.dword(L"TypeAffinity", state.affinity);
  key.dword(L"UiVisible", state.visible);
  std::wstring classText;
  // Missing text and text that does not parse both end in the zero GUID, so no partly converted
  // class id is kept.
  if (!key.text(L"CShimCLSID", classText, 1024) || FAILED(CLSIDFromString(classText.c_str(), &state.providerClass))) {
    state.providerClass = GUID{};
  }
  key.text(L"AppRegKeyPath", state.appRegistryKey);
  key.text(L"AppFolderPath", state.appFolderKey);
  key.text(L"AppFolderPathIndirect", state.appFolderValue);
  // The only value here that is read with the protected flag; applyState later copies it to the
  // display record.
  key.dword(L"LaunchFlags", state.launchFlags, QV_REG_PROTECTED);
}

void CQvQwkCShimCustomization::ReadProtProblems(const std::wstring& typeKeyPath, const std::wstring& typeId) {
  ConfigKey typeKey;
  std::vector<std::wstring> names;
  if (!typeKey.open(typeKeyPath) || !typeKey.subkeys(names)) return;
  for (const std::wstring& name : names) {
    // Compared without case, as registry key names are. Every other subkey of a type is taken as a
    // problem.
    if (_wcsicmp(name.c_str(), L"installed") == 0 || _wcsicmp(name.c_str(), L"notinstalled") == 0) continue;
    ConfigKey problem;
    if (!problem.open(join(typeKeyPath, name))) continue;
    ProtProblemConfig config;
    config.typeId = typeId;
    // The id comes from the leading digits, so "5" and "5x" both mean problem 5, and the first one
    // enumerated is kept.
    config.problemId = leadingNumber(name);
    problem.dword(L"ProblemAffinity", config.affinity);
    problems_.emplace(problemKey(typeId, config.problemId), config);
  }
}

HRESULT CQvQwkCShimCustomization::GetProblemAffinity(const std::wstring& typeId, int32_t problemId,
                                                     int32_t& affinity) const {
  auto configured = problems_.find(problemKey(typeId, problemId));
  // An entry with affinity -1 has no configured value and falls through to the built-in table,
  // just like a missing entry.
  if (configured != problems_.end() && configured->second.affinity != -1) {
    affinity = configured->second.affinity;
    return S_OK;
  }
  const AffinityTableRow* row = ProtTables::affinity(typeId.c_str(), static_cast<uint32_t>(problemId));
  if (row == nullptr) return E_FAIL;
  affinity = row->affinity;
  return S_OK;
}

HRESULT CQvQwkCShimCustomization::GetProtTypePriority(const std::wstring& typeId, int32_t& priority) const {
  auto configured = types_.find(typeId);
  if (configured == types_.end() || configured->second.priority == -1) return E_FAIL;
  priority = configured->second.priority;
  return S_OK;
}

HRESULT CQvQwkCShimCustomization::GetProtCategoryFromProtType(const std::wstring& typeId,
                                                              std::wstring& categoryId) const {
  auto configured = types_.find(typeId);
  if (configured != types_.end()) {
    categoryId = configured->second.categoryId;
    return S_OK;
  }
  const TypeTableRow* row = ProtTables::type(typeId.c_str());
  if (row == nullptr) return E_FAIL;
  categoryId = row->categoryId;
  return S_OK;
}

HRESULT CQvQwkCShimCustomization::ApplyCategoryConfig(const std::wstring& categoryId,
                                                      ProtCategoryDisplay& display) const {
  static const wchar_t kFunction[] = L"CQvQwkCShimCustomization::ApplyCategoryConfig";
  auto configured = categories_.find(categoryId);
  // A category without configuration counts as success and leaves the display record as it was.
  if (configured == categories_.end()) return S_OK;
  const ProtCategoryConfig& config = configured->second;
  // Visibility, launch on click and style are overwritten even when they hold only defaults; the
  // priority replaces the caller's value only when it is configured.
  display.visible = config.visible;
  if (config.priority != -1) display.priority = config.priority;
  display.launchOnClick = config.launchOnClick;
  display.style = config.style;
  CQvVORPLocale2 locale;
  // A library counts only with both its name and its type; otherwise the loader starts with null
  // and 0.
  const bool withLibrary = !config.resourceLibrary.empty() && config.resourceLibraryType != -1;
  if (locale.Initialize(withLibrary ? config.resourceLibrary.c_str() : nullptr,
                        withLibrary ? static_cast<DWORD>(config.resourceLibraryType) : 0) == 0) {
    const std::wstring company = companyName(locale, kFunction);
    // The result is ignored on purpose of the contract: a name that does not load leaves the
    // caller's name, and the method still returns S_OK.
    loadText(locale, config.nameResourceId, 256, display.name, &company);
  }
  locale.Unload();
  return S_OK;
}

HRESULT CQvQwkCShimCustomization::applyState(const ProtTypeStateConfig& state, const ProtTypeConfig& type,
                                             ProtTypeDisplay& display) const {
  display.typeId = type.typeId;
  if (!state.resourceLibrary.empty() && state.resourceLibraryType != -1) {
    CQvVORPLocale2 locale;
    DWORD status = locale.Initialize(state.resourceLibrary.c_str(), static_cast<DWORD>(state.resourceLibraryType));
    // Leaves before links, help, visibility and launch flags are applied; only the type id has
    // been written by then.
    if (status != 0) return HRESULT_FROM_WIN32(status);
    loadText(locale, state.nameResourceId, 1024, display.name);
    loadText(locale, state.statusResourceId, 1024, display.statusText);
    loadText(locale, state.descriptionResourceId, 1024, display.description);
    locale.Unload();
  }
  // Context and type are taken as a pair or not at all, so a configured target is never combined
  // with the link type of another.
  if (!state.linkContext.empty() && state.linkType != -1) {
    display.linkContext = state.linkContext;
    display.linkType = state.linkType;
  }
  if (!state.helpContext.empty()) display.helpContext = state.helpContext;
  display.visible = state.visible;
  // The launch flags come from the installed state in both views.
  display.launchFlags = static_cast<int32_t>(type.installed.launchFlags);
  return S_OK;
}

HRESULT CQvQwkCShimCustomization::ApplyInstalledStateConfig(const std::wstring& typeId,
                                                            ProtTypeDisplay& display) const {
  auto configured = types_.find(typeId);
  if (configured == types_.end() || !configured->second.installed.present) return E_FAIL;
  return applyState(configured->second.installed, configured->second, display);
}

HRESULT CQvQwkCShimCustomization::ApplyNotInstalledStateConfig(const std::wstring& typeId,
                                                               ProtTypeDisplay& display) const {
  auto configured = types_.find(typeId);
  // Applies only while no installed state is present, so for the same configuration at most one of
  // the two Apply methods gets as far as applyState.
  if (configured == types_.end() || configured->second.installed.present ||
      !configured->second.notInstalled.present) {
    return E_FAIL;
  }
  return applyState(configured->second.notInstalled, configured->second, display);
}
