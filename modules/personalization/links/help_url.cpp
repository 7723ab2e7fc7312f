/*
 * Finds the address of a help topic in the links' settings. GetHelpURL takes a template, fills its
 * tokens with facts about the system and the product, and then expands environment variables;
 * GetCustomizedHelpURL returns a stored text as it is. IsOnlineHelpPreferred only reads a flag.
 * The three do not call each other, so choosing among them is left to the caller.
 */
#include "links/help_url.h"

#include <windows.h>

#include <cwctype>
#include <string>
#include <vector>

#include "base/os_info_proxy.h"
#include "links/core_ui_helper.h"
#include "links/links_log.h"
#include "links/links_settings.h"
#include "links/token_substitution.h"
#include "runtime/rt_mui.h"
#include "suite/packages_infor.h"
#include "suite/qv_qvkn_api_wrapper.h"

namespace {

constexpr wchar_t kSource[] = L"QvPersQwkHelper";
// Counted in bytes, while kUrlChars below has the same number in characters: a template may take
// 1042 wchar_t and its expansion 2084.
constexpr DWORD kTemplateBytes = 2084;
constexpr DWORD kUrlChars = 2084;
constexpr DWORD kLinkChars = 260;
constexpr DWORD kLocaleNameChars = 10;
constexpr DWORD kPasswordManagerAbsent = 50;

std::wstring lowered(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

}  // namespace

namespace QvHelpUrl {

// Windows 8 and 8.1 share one text, and an id not listed gives "undefined", so the token always
// has a value.
const wchar_t* osName(int32_t osVersionId) {
  switch (osVersionId) {
    case Tessel::OSWinVista:
      return L"vista";
    case Tessel::OSWin7:
      return L"win7";
    case Tessel::OSWin8:
    case Tessel::OSWin81:
      return L"win8";
    case Tessel::OSWin10:
      return L"win10";
    default:
      return L"undefined";
  }
}

std::wstring languageText(unsigned long localeId) {
  wchar_t language[kLocaleNameChars] = {};
  wchar_t country[kLocaleNameChars] = {};
  // When either part fails, the whole result is the default, so no half-filled text can arise.
  // Locale 1033 gives "en" and "US", which become "en-us".
  if (GetLocaleInfoW(localeId, LOCALE_SISO639LANGNAME, language, kLocaleNameChars) == 0 ||
      GetLocaleInfoW(localeId, LOCALE_SISO3166CTRYNAME, country, kLocaleNameChars) == 0) {
    return L"en-us";
  }
  return lowered(language) + L"-" + lowered(country);
}

}  // namespace QvHelpUrl

bool FillAppCodes(std::wstring& list) {
  CQvPackagesInfor packages;
  // The list is defined only for exactly one active package; with none or several the function
  // returns false and leaves `list` untouched.
  if (packages.activePackages().size() != 1) return false;
  const auto found = packages.featuresByPackage().find(packages.activePackages().front());
  if (found == packages.featuresByPackage().end()) return false;
  std::wstring joined;
  for (const auto& code : found->second) {
    if (!joined.empty()) joined += L',';
    joined += code;
  }
  list = joined;
  return true;
}

bool GetHelpURL(const wchar_t* linkName, const wchar_t* topicId, std::wstring& url) {
  const wchar_t* const kFunction = L"CQvPersQwkHelper::GetHelpURL";
  url.clear();
  if (linkName == nullptr || topicId == nullptr) return false;
  std::wstring helpTemplate;
  LinksSettings links;
  if (links.open(L"Links") != ERROR_SUCCESS || links.readText(linkName, kTemplateBytes, helpTemplate) != ERROR_SUCCESS ||
      helpTemplate.empty()) {
    return false;
  }

  const std::wstring language = QvHelpUrl::languageText(Norvel::rtMuiGetMappedLocale());
  std::wstring features;
  if (FillAppCodes(features)) {
    CQvQvknAPIWrapper passwordManager;
    // Asked only when the feature list could be built. Any state other than 50 adds the code, so
    // "A,B" becomes "A,B,qvkn".
    if (passwordManager.GetVknState() != kPasswordManagerAbsent) features += L",qvkn";
  } else {
    LINKS_LOG(2, kSource, kFunction, L"FillAppCodes failed ");
    features.clear();
  }
  Tessel::internal::OSInfoProxy<> os;
  const QvSubstitution::TokenPairs tokens = {
      {L"%os%", QvHelpUrl::osName(os.getOSVersion())},
      {L"%topicid%", topicId},
      {L"%lcid%", language},
      {L"%entitledlist%", features},
      {L"%pkgid%", std::to_wstring(GetActivePackage())},
      {L"%ui%", CoreUIHelper::IsEnabled() ? L"1" : L"0"},
  };
  // The first call has no buffer and only reports the size needed; the second fills a buffer of
  // that size. `filled` stays empty unless both succeed.
  DWORD size = 0;
  std::wstring filled;
  if (QvSubstitution::replaceTokens(helpTemplate.c_str(), &tokens, nullptr, &size) == ERROR_SUCCESS) {
    std::vector<wchar_t> buffer(size, L'\0');
    if (QvSubstitution::replaceTokens(helpTemplate.c_str(), &tokens, buffer.data(), &size) == ERROR_SUCCESS) {
      filled = buffer.data();
    }
  }

  std::vector<wchar_t> expanded(kUrlChars, L'\0');
  size = kUrlChars;
  // Must come after the token step: %os% has the form of an environment variable, and Windows
  // defines one named OS, so expanding first would put its value in place of the token's.
  DWORD status = QvExpandEnvironmentStringEx(filled.c_str(), false, expanded.data(), &size);
  if (status != ERROR_SUCCESS) {
    LINKS_LOG(2, kSource, kFunction, L"CQvUtil::QvExpandEnvironmentStringEx failed - error %d", static_cast<int>(status));
    // The caller still gets true here, with the template as stored and its tokens unfilled.
    url = helpTemplate;
  } else {
    LINKS_LOG(2, kSource, kFunction, L"url %s has been expanded to %s", filled.c_str(), expanded.data());
    url = expanded.data();
  }
  LINKS_LOG(1, kSource, kFunction, L"Determined the Help URL to be: %s", url.c_str());
  return true;
}

bool GetCustomizedHelpURL(const wchar_t* appCode, const wchar_t* topicId, std::wstring& link) {
  link.clear();
  if (appCode == nullptr || topicId == nullptr) return false;
  const std::wstring key = std::wstring(L"Help\\") + appCode;
  // The limit includes the five characters of "Help\", so an application code of 254 characters
  // passes and one of 255 is refused.
  if (key.size() >= kLinkChars) return false;
  std::wstring value;
  LinksSettings help;
  if (help.open(key) != ERROR_SUCCESS || help.readText(topicId, kLinkChars * sizeof(wchar_t), value) != ERROR_SUCCESS ||
      value.empty()) {
    return false;
  }
  link = value;
  return true;
}

bool IsOnlineHelpPreferred() {
  LinksSettings help;
  DWORD useOnline = 0;
  // Only a stored 1 means yes; a missing key, a missing value or any other number means no.
  return help.open(L"Help") == ERROR_SUCCESS && help.readDword(L"UseOnline", useOnline) == ERROR_SUCCESS &&
         useOnline == 1;
}
