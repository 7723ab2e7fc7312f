#include "links/qv_pers_qwk_helper.h"

#include <objbase.h>

#include <cwchar>

#include "base/string_split.h"
#include "base/unique_handle.h"
#include "links/core_ui_helper.h"
#include "links/help_url.h"
#include "links/link_launch.h"
#include "links/links_log.h"
#include "links/open_url_business_logic.h"
#include "links/product_paths.h"
#include "links/query_params.h"
#include "links/ui_pages.h"
#include "runtime/command_line.h"
#include "suite/suite_programs.h"

namespace {

constexpr wchar_t kSource[] = L"QvPersQwkHelper";
constexpr wchar_t kKnownApp[] = L"qvknownapp:";
constexpr wchar_t kPageHostApp[] = L"qvknownapp:uihost::";
constexpr wchar_t kControlPanelApp[] = L"qvknownapp:windowscpl::";
constexpr wchar_t kPageHost[] = L"qvuihost.exe";
constexpr size_t kCommandLineChars = 4096;
constexpr size_t kParameterChars = 2048;
constexpr DWORD kPathChars = 260;
constexpr WORD kOnlineHelpFallback = 0xFFFF;

const wchar_t* text(const wchar_t* value) { return value != nullptr ? value : L""; }

bool startsWithNoCase(const wchar_t* text, const wchar_t* prefix) {
  return _wcsnicmp(text, prefix, wcslen(prefix)) == 0;
}

// The launcher's own code: the address that names the deliverable to pin.
void pinAnchor() {}

void pinOwnModule() {
  HMODULE own = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&pinAnchor), &own);
}

// A control-panel item's canonical name or page: letters, digits and dots.
bool isCanonicalName(const std::wstring& name) {
  if (name.empty()) return false;
  for (wchar_t c : name) {
    const bool letter = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
    if (!letter && !(c >= L'0' && c <= L'9') && c != L'.') return false;
  }
  return true;
}

// What "control.exe" may be given: "/name" and a canonical name, optionally "/page" and a page,
// separated by blanks; or the bare name of a ".cpl" file of the system folder.
bool isAcceptedControlPanelArgument(const std::wstring& argument, Norvel::LaunchAPI& api) {
  const auto words = Tessel::splitString(argument, L' ', true);
  if ((words.size() == 2 || words.size() == 4) && _wcsicmp(words[0].c_str(), L"/name") == 0 &&
      isCanonicalName(words[1])) {
    return words.size() == 2 || (_wcsicmp(words[2].c_str(), L"/page") == 0 && isCanonicalName(words[3]));
  }
  if (words.size() != 1 || words[0] != argument) return false;
  const std::wstring& name = words[0];
  if (name.size() <= 4 || _wcsicmp(name.c_str() + name.size() - 4, L".cpl") != 0) return false;
  if (name.find_first_of(L"\\/:\"*?<>|") != std::wstring::npos || name.find(L"..") != std::wstring::npos) return false;
  wchar_t system[kPathChars] = {};
  const UINT length = api.getSystemDirectory(system, kPathChars);
  if (length == 0 || length >= kPathChars) return false;
  const DWORD attributes = api.getFileAttributes((std::wstring(system) + L"\\" + name).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

CQvPersQwkHelper::CQvPersQwkHelper(NetworkState networkState, std::shared_ptr<Norvel::LaunchAPI> api,
                                   std::shared_ptr<Norvel::ProgramStarter> starter)
    : networkState_(std::move(networkState)),
      api_(api ? std::move(api) : std::shared_ptr<Norvel::LaunchAPI>(std::shared_ptr<void>(), &Norvel::realLaunchAPI())),
      starter_(starter ? std::move(starter) : Norvel::defaultProgramStarter()) {
  pinOwnModule();
}

HRESULT CQvPersQwkHelper::OpenUrl(BSTR url, LONG destination, LONG windowOption, BSTR extra, LONG* result) {
  const wchar_t* const kFunction = L"CQvPersQwkHelper::OpenUrl";
  LONG ignored = 0;
  LONG& outcome = result != nullptr ? *result : ignored;
  auto report = [&](LONG usedDestination, const std::wstring& finalUrl) {
    NShimLayer::COpenUrlDep dependency;
    dependency.SetHelper(this);
    NShimLayer::COpenUrlBusinessLogic<NShimLayer::COpenUrlDep*> logic(&dependency, networkState_);
    logic.setConnectionState(networkState_ ? networkState_() : -1);
    logic.reportOpenUrlResult(url, usedDestination, finalUrl, outcome, L"OpenUrl");
  };
  if (url == nullptr) {
    outcome = ERROR_BAD_ARGUMENTS;  // 160
    report(destination, std::wstring());
    return S_OK;
  }
  LINKS_LOG(1, kSource, kFunction, L"OpenUrl:%s, destination:%d", url, destination);
  outcome = 0;
  std::wstring finalUrl;
  if (destination == 3) {
    finalUrl = url;
  } else {
    wchar_t* expanded = nullptr;
    const DWORD status = QvExpandVorpUrl(url, &expanded);
    Norvel::UniqueCoTaskMem<wchar_t> owned(expanded);
    if (status != ERROR_SUCCESS) {
      LINKS_LOG(4, kSource, kFunction, L"CQvPersQwkHelper::OpenUrl - Error occured (%u) while expanding URL %s",
                static_cast<unsigned>(status), url);
      outcome = static_cast<LONG>(status);
      report(destination, std::wstring());
      return S_OK;
    }
    finalUrl = owned.get() != nullptr ? owned.get() : L"";
    CQvQueryParams::AddEmailQString(finalUrl, 1);
    CQvQueryParams::AddHWId(finalUrl, 1);
    CQvQueryParams::AddOsCountry(finalUrl);
    CQvQueryParams::AddOsCulture(finalUrl);
    CQvQueryParams::AddNVBDeviceID(finalUrl);
    if (extra != nullptr) finalUrl.append(extra, SysStringLen(extra));
  }
  if (destination == 0 || destination == 3) {
    outcome = static_cast<LONG>(QvShellExecute(finalUrl.c_str(), *api_, *starter_));
    LINKS_LOG(3, kSource, kFunction, L"CQvPersQwkHelper::OpenUrl QvShellExecute(%s) returned %u", finalUrl.c_str(),
              static_cast<unsigned>(outcome));
    report(destination, finalUrl);
    return S_OK;
  }
  const bool uiHost = CoreUIHelper::IsEnabled();
  if (destination == 4) {
    if (uiHost) {
      LINKS_LOG(1, kSource, kFunction, L"Opening url in Core UI");
      // The URL goes into the UI host's "/page=" switch: the screen refuses what would end it.
      const std::optional<std::wstring> page = Norvel::screenedSwitch(L"/page=", finalUrl);
      if (!page) {
        LINKS_LOG(4, kSource, kFunction, L"refused to pass %s to the UI host", finalUrl.c_str());
        outcome = ERROR_INVALID_PARAMETER;
      } else {
        CoreUIHelper::Launch({L"/iframe", *page});
      }
      report(destination, finalUrl);
      return S_OK;
    }
    LINKS_LOG(1, kSource, kFunction,
              L"Destination is CoreUI, however, CoreUI is not enalbed, open it in UIContainer.");
    destination = 2;
  }
  const wchar_t* option = windowOption == 0   ? L"gwfwOptions_NoWait"
                          : windowOption == 2 ? L"gwfwOptions_Wait"
                          : windowOption == 3 ? L"gwfwOptions_WaitNoTitle"
                                              : L"gwfwOptions_NoWaitNoTitle";
  const LinkExtraPairs window = {{L"width", L"750"}, {L"height", L"620"}};
  OpenUrlInContainerHelper(destination == 1, finalUrl.c_str(), L"", option, 0, uiHost ? &window : nullptr, &outcome);
  report(destination, finalUrl);
  return S_OK;
}

LONG CQvPersQwkHelper::OpenUrlViaLogic(BSTR link, BSTR extra, LONG* result) {
  NShimLayer::COpenUrlDep dependency;
  dependency.SetHelper(this);
  NShimLayer::COpenUrlBusinessLogic<NShimLayer::COpenUrlDep*> logic(&dependency, networkState_);
  return logic.OpenUrlInContainer(link, extra, result);
}

HRESULT CQvPersQwkHelper::OpenApp(BSTR link, LONG* result) {
  const wchar_t* const kFunction = L"CQvPersQwkHelper::OpenApp";
  if (result == nullptr) return E_INVALIDARG;
  if (link == nullptr) {
    *result = ERROR_INVALID_PARAMETER;
    return S_OK;
  }
  if (!startsWithNoCase(link, kKnownApp)) {
    *result = static_cast<LONG>(_OpenProcess(link, nullptr));
  } else if (startsWithNoCase(link, kPageHostApp)) {
    *result = static_cast<LONG>(_OpenProcess(nullptr, link + wcslen(kPageHostApp)));
  } else if (startsWithNoCase(link, kControlPanelApp)) {
    const std::wstring argument = link + wcslen(kControlPanelApp);
    if (!isAcceptedControlPanelArgument(argument, *api_)) {
      LINKS_LOG(4, kSource, kFunction, L"Refused control panel argument:%s", argument.c_str());
      *result = ERROR_INVALID_PARAMETER;
      return S_OK;
    }
    // Windows' own program, by its full path: a bare name would be searched for.
    wchar_t system[kPathChars] = {};
    const UINT length = api_->getSystemDirectory(system, kPathChars);
    if (length == 0 || length >= kPathChars) {
      *result = ERROR_PATH_NOT_FOUND;
      return S_OK;
    }
    const std::wstring control = std::wstring(system) + L"\\control.exe";
    const INT_PTR shell = api_->shellExecute(L"open", control.c_str(), argument.c_str(), SW_SHOW);
    *result = shell > 32 ? 0 : static_cast<LONG>(shell);
  } else {
    LINKS_LOG(4, kSource, kFunction, L"Unsupported well known application:%s", link);
    *result = ERROR_NOT_SUPPORTED;
  }
  return S_OK;
}

DWORD CQvPersQwkHelper::_OpenProcess(const wchar_t* commandLine, const wchar_t* body) {
  const wchar_t* const kFunction = L"CQvPersQwkHelper::_OpenProcess";
  Norvel::StartOptions options;
  options.show = SW_SHOWNORMAL;
  if (commandLine != nullptr) {
    const std::wstring line = commandLine;
    if (line.size() >= kCommandLineChars) return ERROR_INVALID_PARAMETER;
    // A program in quotes ends at its closing quote (quotes of its arguments are theirs), any
    // other at the first blank.
    const bool quoted = !line.empty() && line[0] == L'"';
    const size_t close = quoted ? line.find(L'"', 1) : std::wstring::npos;
    const size_t end = quoted ? (close == std::wstring::npos ? line.size() : close + 1) : line.find(L' ');
    std::wstring program = line.substr(0, end);
    if (end != std::wstring::npos && end < line.size()) {
      const std::wstring parameters = line.substr(line[end] == L' ' ? end + 1 : end);
      if (parameters.size() >= kParameterChars) return ERROR_INVALID_PARAMETER;
      // Each argument reaches the program as the text gave it, and no more than that.
      options.arguments = QvLinkLaunch::splitArguments(parameters);
    }
    if (quoted) {
      program.erase(0, 1);
      if (!program.empty() && program.back() == L'"') program.pop_back();
    }
    options.program = program;
    // A program named by the link runs only from the suite's own folders, by its full path.
    options.allowedFolders = Norvel::suiteInstallFolders();
    if (options.allowedFolders.empty()) {
      LINKS_LOG(4, kSource, kFunction, L"refused to start %s: the suite's install folders are not known",
                program.c_str());
      return ERROR_ACCESS_DENIED;
    }
  } else if (body != nullptr) {
    const std::wstring page = body;
    if (page.size() >= kParameterChars) return ERROR_INVALID_PARAMETER;
    std::wstring id = page;
    for (auto& c : id) {
      if (c == L'\\') c = L'A';
    }
    size_t cut = id.find(L'?');
    if (cut == std::wstring::npos) cut = id.find(L'#');
    if (cut != std::wstring::npos) id.erase(cut);
    // Both go into switches of the page host's: the screen refuses what would end them.
    const std::optional<std::wstring> bodySwitch = Norvel::screenedSwitch(L"/body:", page);
    const std::optional<std::wstring> idSwitch = Norvel::screenedSwitch(L"/id:", id);
    if (!bodySwitch || !idSwitch) {
      LINKS_LOG(4, kSource, kFunction, L"refused to pass the page %s to the page host", page.c_str());
      return ERROR_INVALID_PARAMETER;
    }
    if (bodySwitch->size() + 1 + idSwitch->size() >= kParameterChars) return ERROR_INVALID_PARAMETER;
    options.arguments = {*bodySwitch, *idSwitch};
    wchar_t folder[kPathChars] = {};
    const DWORD status = QvGetQwkInstallDir(folder, kPathChars);
    if (status != ERROR_SUCCESS) return status;
    options.program = std::wstring(folder) + kPageHost;
  } else {
    return ERROR_INVALID_PARAMETER;
  }

  const std::wstring parameters = Norvel::buildArgumentTail(options.arguments).value_or(std::wstring());
  const Norvel::StartResult started = starter_->start(options);
  if (started.error == ERROR_SUCCESS) {
    LINKS_LOG(1, kSource, kFunction, L"ShellExecute(%s %s) succeed", options.program.c_str(), parameters.c_str());
    return ERROR_SUCCESS;
  }
  if (started.failedStep == Norvel::StartStep::Trust) {
    LINKS_LOG(4, kSource, kFunction, L"failed to validate module of %s", options.program.c_str());
    return ERROR_ACCESS_DENIED;
  }
  LINKS_LOG(2, kSource, kFunction, L"ShellExecute(%s) failed, return code = %u", options.program.c_str(),
            static_cast<unsigned>(started.error));
  return started.error;
}

HRESULT CQvPersQwkHelper::OpenInternal(BSTR link) {
  const wchar_t* const kFunction = L"CQvPersQwkHelper::OpenInternal";
  if (link == nullptr) {
    LINKS_LOG(4, kSource, kFunction, L"CQvPersQwkHelper::OpenInternal(): page id is NULL");
    return S_OK;
  }
  const bool known =
      IsValidPageID(link) != nullptr || (CoreUIHelper::IsEnabled() && CoreUIHelper::isCoreUIPage(link));
  // The page id goes into the agent's "/<page>" switch: the screen refuses what would end it.
  if (!known || !Norvel::isSafeSwitchText(link)) {
    LINKS_LOG(4, kSource, kFunction, L"CQvPersQwkHelper::OpenInternal - %s is not a valid page id.", link);
    return S_OK;
  }
  LINKS_LOG(1, kSource, kFunction, L"OpenInternal:%s", link);
  wchar_t agent[kPathChars] = {};
  if (QvGetModulePathFromClsid(kProductAgentClassId, agent, kPathChars)) {
    Norvel::StartStep step = Norvel::StartStep::None;
    if (QvCreateProcess3(*starter_, agent, {std::wstring(L"/") + link}, {}, &step) == ERROR_SUCCESS) return S_OK;
    if (step == Norvel::StartStep::Trust) {
      LINKS_LOG(4, kSource, kFunction, L"failed to validate module of %s", agent);
      return S_OK;
    }
  }
  LINKS_LOG(4, kSource, kFunction,
            L"CQvPersQwkHelper::OpenInternal - _ModulePathFromCLSID(QVAGENT_CLISD) failed for page id %s!", link);
  return S_OK;
}

bool CQvPersQwkHelper::openHelpInContainer(const std::wstring& url, const LinkExtraData& extra) {
  LONG outcome = 0;
  const HRESULT hr = OpenUrlInContainerHelper(extra.openInPlace == 1, url.c_str(), extra.title.c_str(),
                                              extra.optionJson.c_str(), extra.hide,
                                              extra.hasPairs ? &extra.pairs : nullptr, &outcome);
  return SUCCEEDED(hr);
}

HRESULT CQvPersQwkHelper::OpenHelp(const wchar_t* appCode, const wchar_t* helpTopicId, WORD helpKind, LONG* result) {
  const wchar_t* const kFunction = L"CQvPersQwkHelper::OpenHelp";
  if (result == nullptr) return E_INVALIDARG;
  if (helpTopicId == nullptr || *helpTopicId == L'\0') {
    *result = ERROR_INVALID_PARAMETER;
    return S_OK;
  }
  *result = ERROR_INVALID_PARAMETER;
  const wchar_t* const area = text(appCode);

  if (IsOnlineHelpPreferred()) {
    const bool online = networkState_ && networkState_() == 1;
    const wchar_t* const linkName = online ? L"OnlineHelp" : L"LocalHelp";
    std::wstring url;
    if (!GetHelpURL(linkName, helpTopicId, url)) {
      LINKS_LOG(4, kSource, kFunction, L"CQvPersQwkHelper::OpenHelp GetOnlineHelpURL(%s, %s) -> %s failed.", area,
                helpTopicId, url.c_str());
      return S_OK;
    }
    LinkExtraData extra;
    if (GetVorpUrlExtraData(linkName, extra) == ERROR_SUCCESS && extra.openInPlace != 0 &&
        (online || url.find(L"http") != std::wstring::npos || url.find(L"vorp") != std::wstring::npos) &&
        openHelpInContainer(url, extra)) {
      *result = ERROR_SUCCESS;
      return S_OK;
    }
    wchar_t shortPath[kPathChars] = {};
    const DWORD length = api_->getShortPathName(url.c_str(), shortPath, kPathChars);
    DWORD shell = 0;
    if (length > 0 && length < kPathChars) {
      const std::wstring file = std::wstring(L"file://") + shortPath;
      shell = QvShellExecute(file.c_str(), *api_, *starter_);
      LINKS_LOG(3, kSource, kFunction, L"CQvPersQwkHelper::OpenHelp QvShellExecute(%s) (%s) returned %u", url.c_str(),
                file.c_str(), static_cast<unsigned>(shell));
    } else {
      shell = QvShellExecute(url.c_str(), *api_, *starter_);
      LINKS_LOG(3, kSource, kFunction, L"CQvPersQwkHelper::OpenHelp QvShellExecute(%s) returned %u", url.c_str(),
                static_cast<unsigned>(shell));
    }
    // What the shell gave, not success whatever it gave.
    *result = static_cast<LONG>(shell);
    return S_OK;
  }

  std::wstring link;
  LinkExtraData extra;
  if (GetCustomizedHelpURL(area, helpTopicId, link)) {
    if (GetVorpUrlExtraData(link.c_str(), extra) == ERROR_SUCCESS && extra.openInPlace != 0 &&
        openHelpInContainer(link, extra)) {
      *result = ERROR_SUCCESS;
      return S_OK;
    }
  } else if (helpKind == kOnlineHelpFallback && GetHelpURL(L"OnlineHelp", helpTopicId, link)) {
    if (GetVorpUrlExtraData(L"OnlineHelp", extra) == ERROR_SUCCESS && extra.openInPlace != 0 &&
        openHelpInContainer(link, extra)) {
      *result = ERROR_SUCCESS;
      return S_OK;
    }
  } else {
    LINKS_LOG(3, kSource, kFunction, L"CQvPersQwkHelper::OpenHelp- Failed to open the unsupported Help Format");
    *result = ERROR_SUCCESS;
    return S_OK;
  }
  wchar_t* expanded = nullptr;
  if (QvExpandVorpUrl(link.c_str(), &expanded) == ERROR_SUCCESS) {
    Norvel::UniqueCoTaskMem<wchar_t> owned(expanded);
    const DWORD shell = QvShellExecute(owned.get(), *api_, *starter_);
    if (shell == ERROR_SUCCESS) {
      *result = ERROR_SUCCESS;
      LINKS_LOG(3, kSource, kFunction, L"CQvPersQwkHelper::OpenHelp QvShellExecute(%s) returned %u", owned.get(),
                static_cast<unsigned>(shell));
    } else {
      LINKS_LOG(4, kSource, kFunction, L"CQvPersQwkHelper::OpenHelp GetCustomizedHelpURL(%s, %s) -> %s failed.", area,
                helpTopicId, owned.get());
    }
  }
  return S_OK;
}

std::shared_ptr<IQvPersQwkHelper> createPersQwkHelper(CQvPersQwkHelper::NetworkState networkState) {
  return std::make_shared<CQvPersQwkHelper>(std::move(networkState));
}
