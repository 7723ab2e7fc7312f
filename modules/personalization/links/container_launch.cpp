// The UI container and the extra data of links: members of the launcher.
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "base/qv_registry.h"
#include "base/unique_handle.h"
#include "links/core_ui_helper.h"
#include "links/link_launch.h"
#include "links/links_log.h"
#include "links/links_settings.h"
#include "links/product_paths.h"
#include "links/qv_pers_qwk_helper.h"
#include "runtime/command_line.h"

namespace {

constexpr wchar_t kSource[] = L"QvPersQwkHelper";
constexpr wchar_t kLinkName[] = L"substlink:";
constexpr wchar_t kExternal[] = L"extURL::";
// These limits count bytes, while kPathChars counts characters: 520 bytes hold 260 wchar_t.
constexpr DWORD kLinkBytes = 520;
constexpr DWORD kTextBytes = 4096;
constexpr DWORD kPairBytes = 520;
constexpr DWORD kPathChars = 260;
constexpr LONG kContainerFailed = 1631;  // ERROR_CREATE_FAILED

// The links whose store pages open in a window of a fixed form when the UI host is enabled.
const wchar_t* const kStoreLinks[] = {L"buyasubscription", L"buyfromalert", L"editbilling",
                                      L"renewfromalert",   L"renew",        L"uninst_buysubscription",
                                      L"uninst_renewfromalert", L"whyshouldirenew"};

bool sameNoCase(const std::wstring& a, const wchar_t* b) { return _wcsicmp(a.c_str(), b) == 0; }

// The comparison covers no more than the prefix's length; a text shorter than the prefix differs
// at its terminator and does not match.
bool startsWithNoCase(const wchar_t* text, const wchar_t* prefix) {
  return _wcsnicmp(text, prefix, wcslen(prefix)) == 0;
}

// Gives the first pair of that name, or end(). Case is ignored because the names come from
// registry values, whose names are not case-sensitive.
LinkExtraPairs::iterator findPair(LinkExtraPairs& pairs, const wchar_t* name) {
  return std::find_if(pairs.begin(), pairs.end(), [name](const auto& pair) { return sameNoCase(pair.first, name); });
}

// Store links: the fixed form, every other value of these four pairs removed, missing ones added.
void fixStorePairs(const std::wstring& linkName, LinkExtraData& data) {
  data.openInPlace = 2;
  const std::pair<const wchar_t*, const wchar_t*> fixed[] = {
      {L"version", L"1"}, {L"height", L"620"}, {L"width", L"750"}, {L"refreshable", L"0"}};
  // Runs before the adding loop, so that a wrong value is gone when the name is looked up there:
  // "Width"="900" is removed here and "width"="750" added below, while an existing "Width"="750"
  // stays in its place with its own spelling.
  for (const auto& pair : fixed) {
    data.pairs.erase(std::remove_if(data.pairs.begin(), data.pairs.end(),
                                    [&pair](const auto& have) {
                                      // Values are compared as exact text, so "0750" counts as
                                      // different from "750" and is removed.
                                      return sameNoCase(have.first, pair.first) && have.second != pair.second;
                                    }),
                     data.pairs.end());
  }
  // "id" is missing from the first list on purpose of the two steps: an id already among the pairs
  // is kept whatever its value, and the link name is used only when there is none.
  const std::pair<const wchar_t*, std::wstring> added[] = {{L"version", L"1"},  {L"height", L"620"},
                                                           {L"width", L"750"},  {L"id", linkName},
                                                           {L"refreshable", L"0"}};
  for (const auto& pair : added) {
    if (findPair(data.pairs, pair.first) == data.pairs.end()) data.pairs.emplace_back(pair.first, pair.second);
  }
  // True even when the registry gave no pair, since the five names are present from here on.
  data.hasPairs = true;
}

// The deep check's window: a width other than 750 and a height other than 620, each of three
// characters or more, become 770.
void fixDeepCheckPairs(LinkExtraData& data) {
  for (auto& pair : data.pairs) {
    if ((sameNoCase(pair.first, L"width") && pair.second != L"750") ||
        (sameNoCase(pair.first, L"height") && pair.second != L"620")) {
      // The length of the text decides, not its number: a height of "750" becomes "770", while
      // "90" stays as it is.
      if (pair.second.size() >= 3) pair.second = L"770";
    }
  }
}

// A REG_SZ value of HKLM (this process's view unless `flags` say otherwise) of at most 260
// characters; false when it cannot be read.
bool machineText(const wchar_t* key, const wchar_t* name, DWORD flags, std::wstring& text) {
  // One character longer than the size given to the query and filled with zeros, so a text stored
  // without a terminator still ends inside the buffer.
  wchar_t buffer[kPathChars + 1] = {};
  DWORD type = REG_NONE;
  DWORD size = kPathChars * sizeof(wchar_t);
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, key, name, &type, buffer, &size, flags) != 0) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  // `size` is now the stored length in bytes and may include the terminator; the scan stops at the
  // first null. "C:\A" stored with its terminator has 10 bytes and gives 4 characters.
  text.assign(buffer, wcsnlen(buffer, size / sizeof(wchar_t)));
  return true;
}

}  // namespace

// Collects what the registry holds for a link, in three stages: the link must exist under "Links",
// its "_ExtraData" key must open, and "OpenInplace" must be readable there before anything else is
// read. Only the pairs and their flag are reset at the start; when a stage ends the function
// early, the other fields keep what the caller put in them.
DWORD CQvPersQwkHelper::GetVorpUrlExtraData(const wchar_t* link, LinkExtraData& data) {
  data.hasPairs = false;
  data.pairs.clear();
  if (link == nullptr) return ERROR_INVALID_PARAMETER;
  // Both "substlink:renew" and "renew" give "renew". The test for an external URL runs on the
  // stripped name, so it also catches one that stood behind the prefix.
  const std::wstring name = startsWithNoCase(link, kLinkName) ? link + wcslen(kLinkName) : link;
  if (startsWithNoCase(name.c_str(), kExternal)) {
    LINKS_LOG(1, kSource, L"CQvPersQwkHelper::GetVorpUrlExtraData",
              L"CQvUtil::GetVorpUrlExtraData APP_EXTERNAL_URL detected.");
    return ERROR_NO_DATA;  // 232
  }
  LinksSettings links;
  std::wstring linkTemplate;
  DWORD status = links.open(L"Links");
  // Its presence makes the link known, whatever it holds.
  if (status == ERROR_SUCCESS) status = links.readAsText(name.c_str(), kLinkBytes, linkTemplate);
  if (status != ERROR_SUCCESS) return status;
  LinksSettings extra;
  status = extra.open(L"Links\\" + name + L"_ExtraData");
  if (status != ERROR_SUCCESS) return status;

  DWORD openInPlace = 0;
  // Without this value the link counts as having no extra data: the result is success with
  // `hasPairs` false, and neither title nor pairs are read.
  if (extra.readDword(L"OpenInplace", openInPlace) != ERROR_SUCCESS) return ERROR_SUCCESS;
  data.openInPlace = openInPlace;
  auto text = [&extra](const wchar_t* value, const std::wstring& fallback) {
    std::wstring read;
    return extra.readText(value, kTextBytes, read) == ERROR_SUCCESS ? read : fallback;
  };
  // A missing or unreadable number becomes 0, so callers cannot tell it from a stored 0.
  auto number = [&extra](const wchar_t* value) {
    DWORD read = 0;
    return extra.readDword(value, read) == ERROR_SUCCESS ? read : 0;
  };
  data.title = text(L"title", L"");
  data.optionJson = text(L"optionJson", L"");
  // The fallback is the link as it was passed in, prefix included, not the stripped name.
  data.altUrl = text(L"altUrl", link);
  data.overrideIpt = number(L"overrideIPT");
  data.textParams = number(L"textParams");
  data.hide = number(L"hide");

  std::vector<std::wstring> names;
  // The pairs take in all the key's readable values, also those read by name above.
  // GetCmdlineForLaunch later drops some of these, such as "hide", and passes others on, such as
  // "title".
  if (extra.valueNames(names) == ERROR_SUCCESS) {
    for (const auto& valueName : names) {
      std::wstring value;
      // A value that cannot be read within 520 bytes is left out; it does not fail the whole link.
      if (extra.readAsText(valueName.c_str(), kPairBytes, value) != ERROR_SUCCESS) continue;
      data.pairs.emplace_back(valueName, value);
      data.hasPairs = true;
    }
  }
  // Has to follow the reading above, because both fixes edit the finished pairs and the store form
  // also replaces the `openInPlace` read from the registry.
  if (CoreUIHelper::IsEnabled()) {
    if (std::any_of(std::begin(kStoreLinks), std::end(kStoreLinks),
                    [&name](const wchar_t* store) { return sameNoCase(name, store); })) {
      fixStorePairs(name, data);
    } else if (sameNoCase(name, L"deepcheck")) {
      fixDeepCheckPairs(data);
    }
  }
  return ERROR_SUCCESS;
}

// Builds the program path and the argument list for the UI container without starting anything.
// The switches that choose the page come first, then the option text and the URL, then the window
// switches, and the remaining pairs last in their own order.
bool CQvPersQwkHelper::GetCmdlineForLaunch(bool inPlace, const std::wstring& url, const std::wstring& optionText,
                                           DWORD hide, const LinkExtraPairs* pairs, std::wstring& program,
                                           std::vector<std::wstring>& arguments) {
  const wchar_t* const kFunction = L"CQvPersQwkHelper::GetCmdlineForLaunch";
  arguments.clear();
  std::wstring folder;
  if (!machineText(L"SOFTWARE\\Quorva\\Platform", L"Install Dir", 0, folder)) {
    LINKS_LOG(4, kSource, kFunction,
              L"CQvPersQwkHelper::GetCmdlineForLaunch - QvRegReadValue failed for REGKEY_VORP_ROOT "
              L"REGVALUE_VORP_INSTALL_DIR");
    return false;
  }
  program = folder + L"\\QvUICnt.exe";
  if (program.size() >= kPathChars) program.resize(kPathChars - 1);

  int pageVersion = 0;
  std::vector<std::wstring> tail;
  if (pairs != nullptr) {
    for (const auto& pair : *pairs) {
      if (pair.first.empty()) continue;
      // Text that is no number gives 0, and the last "version" pair wins. The pair is still passed
      // on as a parameter, as it is not among the names held back below.
      if (sameNoCase(pair.first, L"version")) pageVersion = _wtoi(pair.second.c_str());
      // These names are held back so that a registry value does not stand beside the "url" and
      // "optionJson" given as parameters of this call, and so that the launcher's own flags stay
      // out of the page's parameters. A pair "width"="750" becomes "/param:width=750".
      const bool own = sameNoCase(pair.first, L"url") || sameNoCase(pair.first, L"OpenInplace") ||
                       sameNoCase(pair.first, L"optionJson") || sameNoCase(pair.first, L"overrideIPT") ||
                       sameNoCase(pair.first, L"hide");
      if (!own) tail.push_back(L"/param:" + pair.first + L"=" + pair.second);
    }
  }
  // Every value is one argument of its own: the screen quotes what holds a blank or a quote.
  if (inPlace) {
    // In this form no page file is named, so `hide` and the page version have no effect.
    arguments = {L"/platui", L"/web_content"};
  } else {
    std::wstring uiLibrary;
    // Read from the 64-bit registry view. A failure here is logged but does not stop the launch,
    // unlike a missing install folder.
    if (!machineText(L"SOFTWARE\\Quorva\\QWK\\Settings\\ApplicationInfo\\QWK", L"UIDll", QV_REG_VIEW_64, uiLibrary)) {
      LINKS_LOG(4, kSource, kFunction,
                L"CQvPersQwkHelper::GetCmdlineForLaunch - _APPIDToResUIDLL failed for REGKEY_VORP_ROOT "
                L"REGVALUE_VORP_INSTALL_DIR");
      uiLibrary.clear();
    }
    wchar_t shortPath[kPathChars] = {};
    if (!uiLibrary.empty()) QvGetShortPathName(uiLibrary.c_str(), shortPath, kPathChars);
    // `hide` goes before the version: hide 1 with version "2" gives genWebFwHide.html, hide 0 with
    // version "2" gives genWebFw2.html, and hide 0 with version "1" gives genWebFw.html.
    const wchar_t* page = hide != 0 ? L"genWebFwHide.html" : pageVersion == 2 ? L"genWebFw2.html" : L"genWebFw.html";
    arguments = {std::wstring(L"/Url=vorp://") + shortPath + L"::" + page};
  }
  arguments.push_back(L"/param:optionJson=" + optionText);
  arguments.push_back(L"/param:url=" + url);
  arguments.push_back(L"/captiondrag");
  arguments.push_back(L"/center");
  arguments.insert(arguments.end(), tail.begin(), tail.end());
  return !program.empty();
}

// The return value tells only success or failure; `result` carries the cause: 87 for a refused
// URL, 5 for a program that did not pass the trust step, and 1631 when the command line could not
// be built or the start failed otherwise.
HRESULT CQvPersQwkHelper::OpenUrlInContainerHelper(bool inPlace, const wchar_t* url, const wchar_t* title,
                                                   const wchar_t* optionText, DWORD hide, const LinkExtraPairs* pairs,
                                                   LONG* result) {
  const wchar_t* const kFunction = L"CQvPersQwkHelper::OpenUrlInContainerHelper";
  (void)title;  // the container takes its title from the page
  LONG ignored = 0;
  // `result` may be null; the outcome then goes to a local, so the code below can assign it
  // without a test.
  LONG& outcome = result != nullptr ? *result : ignored;
  outcome = 0;
  const std::wstring link = url != nullptr ? url : L"";
  // The URL goes into the container's "/param:url=" switch: the screen refuses what would end it.
  if (!Norvel::isSafeSwitchText(link)) {
    LINKS_LOG(4, kSource, kFunction, L"refused to pass %s to the UI container", link.c_str());
    outcome = ERROR_INVALID_PARAMETER;
    return E_FAIL;
  }
  std::wstring program;
  std::vector<std::wstring> arguments;
  if (!GetCmdlineForLaunch(inPlace, link, optionText != nullptr ? optionText : L"", hide, pairs, program,
                           arguments)) {
    outcome = kContainerFailed;
    return E_FAIL;
  }
  // The start reports in `step` where it stopped. The status alone would not separate a failed
  // trust check from another error, and outside the trust case the status goes only to the log
  // while the caller gets 1631.
  Norvel::StartStep step = Norvel::StartStep::None;
  const DWORD status = QvCreateProcess3(*starter_, program, arguments, {}, &step);
  if (status == ERROR_SUCCESS) return S_OK;
  if (step == Norvel::StartStep::Trust) {
    LINKS_LOG(4, kSource, kFunction, L"failed to validate module of %s", program.c_str());
    outcome = ERROR_ACCESS_DENIED;
    return E_FAIL;
  }
  LINKS_LOG(4, kSource, kFunction, L"QvCreateProcess3(%s) failed: %lu", program.c_str(), status);
  outcome = kContainerFailed;
  return E_FAIL;
}
