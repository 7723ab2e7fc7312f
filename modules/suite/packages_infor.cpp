/*
 * Reads the suite's package list from the registry into maps and answers lookups between app ids
 * and app codes from them. Init, run by the constructor, fills the active packages first and then
 * walks the package subkeys, asking MapAppCodeToAppId for the app id behind each feature. The
 * const lookups use only those maps and only the first active package. GetActivePackage stands
 * apart and asks the registry anew.
 */
#include "suite/packages_infor.h"

#include <windows.h>

#include "base/logging.h"
#include "base/partner_customization.h"
#include "base/registry_text.h"
#include "base/unique_handle.h"
#include "suite/text_case.h"
#include "suite/vorp_log_context.h"

namespace {

constexpr wchar_t kPackagesKey[] = L"SOFTWARE\\Quorva\\QWK\\Packages";
constexpr wchar_t kAppCodeKey[] = L"SOFTWARE\\Quorva\\QWK\\Packages\\AppCode\\";
constexpr REGSAM kRead = KEY_READ | KEY_WOW64_64KEY;
constexpr size_t kListUnits = 1024;
constexpr size_t kAppIdUnits = 520;
constexpr size_t kFeatureKeyUnits = 255;

// Items separated by ";": empty items between two separators are kept, a separator at the very
// end adds nothing, and an empty text has no items.
std::vector<std::wstring> splitList(const std::wstring& text) {
  // For example "a;;b;" gives "a", "" and "b": the last separator sets start to 5, the size of the
  // text, and the loop ends without a fourth item.
  std::vector<std::wstring> items;
  if (text.empty()) return items;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(L';', start);
    if (end == std::wstring::npos) {
      items.push_back(text.substr(start));
      break;
    }
    items.push_back(text.substr(start, end - start));
    start = end + 1;
    if (start == text.size()) break;
  }
  return items;
}

bool readList(HKEY key, const wchar_t* name, std::wstring& text) {
  return Tessel::readRegistryText(key, name, kListUnits, true, text) == ERROR_SUCCESS;
}

}  // namespace

CQvPackagesInfor::CQvPackagesInfor() {
  Norvel::recordVorpLogContext();
  Init();
}

CQvPackagesInfor::~CQvPackagesInfor() = default;

uint32_t CQvPackagesInfor::Init() {
  static const wchar_t kFunction[] = L"CQvPackagesInfor::Init";
  activePackages_.clear();
  features_.clear();
  additionalFeatures_.clear();

  Norvel::UniqueHKey packages;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPackagesKey, 0, kRead, packages.put()) != ERROR_SUCCESS) {
    NV_LOG_ERROR(kFunction, L"Failed open key %s when getting packages information.", kPackagesKey);
    return 0;
  }

  std::wstring active;
  // An empty UI list counts like a missing one, so the plain list takes over in both cases. With
  // neither list, the packages below are still read, but the lookups find no active package.
  if (!readList(packages.get(), L"activeuipackages", active) || active.empty()) {
    NV_LOG_ERROR(kFunction, L"Failed query regkey %s value when getting packages information.", L"activeuipackages");
    active.clear();
    if (!readList(packages.get(), L"activepackages", active)) {
      NV_LOG_ERROR(kFunction, L"Failed query regkey %s value when getting packages information.", L"activepackages");
      active.clear();
    }
  }
  activePackages_ = splitList(active);

  for (DWORD index = 0;; ++index) {
    wchar_t name[kListUnits] = L"";
    // The length goes in as the buffer size and comes back as the name's length, so it is set
    // again for each subkey.
    DWORD nameLength = kListUnits;
    if (RegEnumKeyExW(packages.get(), index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      break;
    }
    Norvel::UniqueHKey package;
    if (RegOpenKeyExW(packages.get(), name, 0, kRead, package.put()) != ERROR_SUCCESS) continue;
    std::wstring features;
    // AppCode lies under the same key and is enumerated too; a subkey without a readable feature
    // list is passed over, along with its additional features.
    if (!readList(package.get(), L"features", features)) continue;

    std::vector<std::wstring> list;
    for (const std::wstring& item : splitList(features)) {
      std::wstring appId;
      MapAppCodeToAppId(item, appId);
      // For package "12" and the code "xryd" without a stored AppID, the key is "12:xry" and its
      // value "xryd".
      std::wstring key = std::wstring(name) + L":" + appId;
      if (key.size() >= kFeatureKeyUnits) key.resize(kFeatureKeyUnits - 1);
      // emplace keeps the first entry, so of two codes with the same app id in a package the
      // earlier one is found.
      featureByKey_.emplace(Norvel::lowerCase(key), item);
      list.push_back(item);
    }
    features_.emplace(name, std::move(list));

    std::wstring additional;
    if (readList(package.get(), L"additionalfeatures", additional)) {
      std::vector<std::wstring> on;
      for (const std::wstring& item : splitList(additional)) {
        size_t equals = item.find(L'=');
        if (equals == std::wstring::npos) continue;
        // Only the first character after the sign counts: "abc=1" switches abc on, while "abc=0"
        // and "abc=" do not.
        if (equals + 1 < item.size() && item[equals + 1] == L'1') on.push_back(item.substr(0, equals));
      }
      additionalFeatures_.emplace(name, std::move(on));
    }
  }
  return 0;
}

// The output stays untouched on failure. The key is built and lowered just as Init does it, so any
// case of the id matches.
uint32_t CQvPackagesInfor::AppCodeFromAppID(const std::wstring& appId, std::wstring& appCode) const {
  if (activePackages_.empty() || appId.size() > 127) return ERROR_INVALID_PARAMETER;
  auto found = featureByKey_.find(Norvel::lowerCase(activePackages_.front() + L":" + appId));
  if (found == featureByKey_.end()) return ERROR_INVALID_PARAMETER;
  appCode = found->second;
  return 0;
}

uint32_t CQvPackagesInfor::IsFeatureInActivePackage(const std::wstring& appCode) const {
  std::wstring value;
  // The argument is looked up as an app id first, and an id that is not found counts as not in the
  // package.
  if (AppCodeFromAppID(appCode, value) != 0) return 0;
  return FindFeatureInActivePackage(value);
}

uint32_t CQvPackagesInfor::FindFeatureInActivePackage(const std::wstring& featureId) const {
  if (activePackages_.empty()) return ERROR_INVALID_PARAMETER;
  auto features = features_.find(activePackages_.front());
  if (features == features_.end()) return ERROR_INVALID_PARAMETER;
  for (const std::wstring& feature : features->second) {
    if (Norvel::equalNoCase(feature, featureId)) return 1;
  }
  return 0;
}

uint32_t MapAppCodeToAppId(std::wstring appCode, std::wstring& appId) {
  Norvel::UniqueHKey key;
  std::wstring stored;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kAppCodeKey + appCode).c_str(), 0, kRead, key.put()) == ERROR_SUCCESS &&
      Tessel::readRegistryText(key.get(), L"AppID", kAppIdUnits, true, stored) == ERROR_SUCCESS && !stored.empty()) {
    appId = Norvel::lowerCase(stored);
    return 0;
  }
  // These pairs are a fallback only: an AppID stored in the registry has been returned already.
  static const struct {
    const wchar_t* code;
    const wchar_t* id;
  } kKnown[] = {{L"wev", L"pzn"}, {L"xryd", L"xry"}, {L"juwtp", L"juwt"}};
  for (const auto& known : kKnown) {
    if (Norvel::equalNoCase(appCode, known.code)) {
      appId = known.id;
      return 0;
    }
  }
  appId = Norvel::lowerCase(appCode);
  return 0;
}

uint32_t GetActivePackage() {
  long id = readActivePackageId(L"activeuipackages");
  if (id == 0) id = readActivePackageId(L"activepackages");
  return static_cast<uint32_t>(id);
}
