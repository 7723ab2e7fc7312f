#include "links/link_launch.h"

#include <objbase.h>
#include <shlwapi.h>
#include <wininet.h>

#include <cwchar>
#include <vector>

#include "base/qv_util_loader.h"
#include "base/unique_handle.h"
#include "links/links_log.h"
#include "links/links_settings.h"
#include "links/product_paths.h"
#include "links/token_substitution.h"
#include "runtime/trust_validator.h"

const wchar_t kProductAgentClassId[] = L"{E0EC0F2B-773D-4dd7-BE6C-7D85D6AA6269}";

namespace {

constexpr wchar_t kSource[] = L"qwkcmn";
constexpr wchar_t kLinkName[] = L"substlink:";
constexpr wchar_t kExternal[] = L"extURL::";
constexpr wchar_t kUpdater[] = L"QvUpdate.exe";
constexpr DWORD kTemplateBytes = 520;
constexpr DWORD kPathChars = 260;
constexpr DWORD kProgramChars = 500;
constexpr DWORD kParameterChars = 2084;
constexpr DWORD kSchemeChars = 32;
constexpr DWORD kUrlPathChars = 2048;
constexpr DWORD kExtraChars = 2084;

bool startsWithNoCase(const wchar_t* text, const wchar_t* prefix) {
  return _wcsnicmp(text, prefix, wcslen(prefix)) == 0;
}

bool containsNoCase(const std::wstring& text, const std::wstring& part) {
  return StrStrIW(text.c_str(), part.c_str()) != nullptr;
}

// The program registered to open `association` ("open", verified, never cut); empty when none.
std::wstring registeredProgram(const wchar_t* association, Norvel::LaunchAPI& api) {
  std::vector<wchar_t> program(kProgramChars, L'\0');
  DWORD size = kProgramChars;
  HRESULT hr = api.assocQueryString(ASSOCF_VERIFY | ASSOCF_NOTRUNCATE, ASSOCSTR_EXECUTABLE, association, L"open",
                                    program.data(), &size);
  if (FAILED(hr)) return std::wstring();
  program.back() = L'\0';
  return program.data();
}

// The shell's value of a start: 0 when it is above 32, else the value itself.
DWORD shellResult(INT_PTR value) { return value > 32 ? 0 : static_cast<DWORD>(value); }

DWORD resolveFile(const std::wstring& path, const std::wstring& extra, Norvel::LaunchAPI& api,
                  QvLinkLaunch::Resolved& resolved) {
  const wchar_t* extension = PathFindExtensionW(path.c_str());
  if (extension == nullptr || *extension == L'\0') return ERROR_INVALID_PARAMETER;
  if (_wcsicmp(extension, L".exe") == 0) {
    wchar_t program[kProgramChars] = {};
    if (QvGetShortPathName(path.c_str(), program, kProgramChars) == 0) return ERROR_INVALID_PARAMETER;
    resolved.program = program;
    resolved.parameters.clear();
    resolved.checked = program;
    return ERROR_SUCCESS;
  }
  const std::wstring program = registeredProgram(extension, api);
  const bool pageProgram = _wcsicmp(extension, L".html") == 0 ||
                           (!program.empty() && _wcsicmp(program.c_str(), registeredProgram(L".html", api).c_str()) == 0);
  std::wstring parameters;
  if (pageProgram) {
    size_t spaces = 0;
    std::wstring url = L"file:///";
    for (wchar_t c : path) {
      if (c == L' ') {
        url += L"%20";
        ++spaces;
      } else {
        url += c == L'\\' ? L'/' : c;
      }
    }
    if (path.size() + extra.size() + 2 * spaces >= kParameterChars - 8) return ERROR_OUTOFMEMORY;
    parameters = url + extra;
  } else {
    parameters = path + extra;
    if (parameters.size() > kParameterChars - 1) return ERROR_OUTOFMEMORY;
  }
  if (program.empty()) return ERROR_INVALID_PARAMETER;
  resolved.program = program;
  resolved.parameters = parameters;
  // A document opens in its program; a file the shell would run is checked itself.
  resolved.checked = QvLinkLaunch::isExecutableType(path, api) ? path : std::wstring();
  return ERROR_SUCCESS;
}

}  // namespace

namespace QvLinkLaunch {

bool addsSwitches(const std::wstring& text) {
  return text.find(L'"') != std::wstring::npos || text.find(L" /") != std::wstring::npos;
}

bool isExecutableType(const std::wstring& path, Norvel::LaunchAPI& api) {
  const wchar_t* extension = PathFindExtensionW(path.c_str());
  if (extension == nullptr || *extension == L'\0') return false;
  return _wcsicmp(extension, L".exe") == 0 || api.assocIsDangerous(extension) != FALSE;
}

DWORD resolveProgram(const wchar_t* url, Norvel::LaunchAPI& api, Resolved& resolved) {
  std::vector<wchar_t> scheme(kSchemeChars, L'\0'), path(kUrlPathChars, L'\0'), extra(kExtraChars, L'\0');
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  parts.lpszScheme = scheme.data();
  parts.dwSchemeLength = kSchemeChars;
  parts.lpszUrlPath = path.data();
  parts.dwUrlPathLength = kUrlPathChars;
  parts.lpszExtraInfo = extra.data();
  parts.dwExtraInfoLength = kExtraChars;
  if (!InternetCrackUrlW(url, 0, ICU_DECODE, &parts)) {
    DWORD error = GetLastError();
    return error != 0 ? error : ERROR_INVALID_PARAMETER;
  }
  // A file URL is one that says so: the parser also reads a drive path as one.
  if (parts.nScheme == INTERNET_SCHEME_FILE && startsWithNoCase(url, L"file:")) {
    return resolveFile(path.data(), extra.data(), api, resolved);
  }

  const std::wstring text = url;
  const size_t exe = text.find(L".exe");
  if (exe != std::wstring::npos) {
    const size_t cut = exe + 4;
    resolved.program = text.substr(0, cut);
    resolved.parameters = cut + 1 < text.size() ? text.substr(cut + 1) : std::wstring();
    resolved.checked = resolved.program;
    return ERROR_SUCCESS;
  }
  const std::wstring program = registeredProgram(scheme.data(), api);
  if (program.empty()) return ERROR_INVALID_PARAMETER;
  resolved.program = program;
  resolved.parameters = text;
  resolved.checked.clear();
  return ERROR_SUCCESS;
}

DWORD startUpdater(const std::wstring& parameters, Norvel::LaunchAPI& api) {
  QvUtilLoader utility;
  DWORD status = utility.Initialize();
  if (status != ERROR_SUCCESS) return status;
  wchar_t agent[kPathChars] = {};
  if (!QvGetModulePathFromClsid(kProductAgentClassId, agent, kPathChars)) return ERROR_PATH_NOT_FOUND;
  std::wstring updater = agent;
  const size_t slash = updater.rfind(L'\\');
  if (slash == std::wstring::npos) return ERROR_INVALID_NAME;
  updater.erase(slash + 1);
  updater += kUpdater;
  if (updater.size() >= kPathChars) return ERROR_INSUFFICIENT_BUFFER;
  status = Norvel::validateFileTrust(updater.c_str());
  if (status != 0) {
    LINKS_LOG(4, kSource, L"QvShellExecute", L"failed to validate module of %s", updater.c_str());
    return status;
  }
  return shellResult(api.shellExecute(L"open", updater.c_str(), parameters.c_str(), SW_SHOWNORMAL));
}

}  // namespace QvLinkLaunch

DWORD QvExpandVorpUrl(const wchar_t* link, wchar_t** expanded) {
  const wchar_t* const kFunction = L"QvExpandVorpUrl";
  if (link == nullptr || expanded == nullptr) return ERROR_INVALID_PARAMETER;
  *expanded = nullptr;
  std::wstring source = link;
  if (startsWithNoCase(link, kLinkName)) {
    const wchar_t* name = link + wcslen(kLinkName);
    if (startsWithNoCase(name, kExternal)) {
      LINKS_LOG(1, kSource, kFunction, L"CQvUtil::QvExpandVorpUrl APP_EXTERNAL_URL detected.");
      LINKS_LOG(2, kSource, kFunction, L"CQvUtil::QvExpandVorpUrl APP_EXTERNAL_URL detected, but uknown verb passed.");
      return ERROR_INVALID_PARAMETER;
    }
    LinksSettings links;
    DWORD status = links.open(L"Links");
    if (status == ERROR_SUCCESS) status = links.readText(name, kTemplateBytes, source);
    if (status != ERROR_SUCCESS) return status;
  }
  DWORD size = 0;
  DWORD status = QvExpandEnvironmentStringEx(source.c_str(), true, nullptr, &size);
  if (status != ERROR_SUCCESS) {
    LINKS_LOG(2, kSource, kFunction, L"CQvUtil::QvExpandEnvironmentStringEx failed - error %lu", status);
    return status;
  }
  Norvel::UniqueCoTaskMem<wchar_t> buffer(static_cast<wchar_t*>(CoTaskMemAlloc(size * sizeof(wchar_t))));
  if (!buffer) {
    LINKS_LOG(2, kSource, kFunction, L"Not enough memory");
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  wmemset(buffer.get(), L'\0', size);
  status = QvExpandEnvironmentStringEx(source.c_str(), true, buffer.get(), &size);
  if (status != ERROR_SUCCESS) {
    LINKS_LOG(2, kSource, kFunction, L"CQvUtil::QvExpandEnvironmentStringEx failed - error %lu", status);
    return status;
  }
  LINKS_LOG(2, kSource, kFunction, L"url %s has been expanded to %s", source.c_str(), buffer.get());
  *expanded = buffer.release();
  return ERROR_SUCCESS;
}

DWORD QvShellExecute(const wchar_t* url, Norvel::LaunchAPI& api) {
  const wchar_t* const kFunction = L"QvShellExecute";
  if (url == nullptr || *url == L'\0') return ERROR_INVALID_PARAMETER;
  const std::wstring text = url;
  if (startsWithNoCase(url, L"http://") || startsWithNoCase(url, L"https://")) {
    const wchar_t* own = api.getCommandLine();
    if (own == nullptr || !containsNoCase(own, L"qvupdate.exe")) {
      LINKS_LOG(1, kSource, kFunction, L"the calling process is not qvupdate.exe, launch qvupdate.exe to open the link");
      if (QvLinkLaunch::addsSwitches(text)) {
        LINKS_LOG(4, kSource, kFunction, L"refused to pass %s to the updater", url);
        return ERROR_INVALID_PARAMETER;
      }
      return QvLinkLaunch::startUpdater(L"/link:" + text, api);
    }
  }
  QvLinkLaunch::Resolved resolved;
  if (QvLinkLaunch::resolveProgram(url, api, resolved) != ERROR_SUCCESS) {
    // The shell's own way for the text, unless that would run a program that is not trusted.
    if (QvLinkLaunch::isExecutableType(text, api) || containsNoCase(text, L".exe")) {
      uint32_t trust = Norvel::validateFileTrust(url);
      if (trust != 0) {
        LINKS_LOG(4, kSource, kFunction, L"failed to validate module of %s", url);
        return trust;
      }
    }
    return shellResult(api.shellExecute(L"Open", url, nullptr, SW_SHOWNORMAL));
  }
  if (!resolved.checked.empty()) {
    uint32_t trust = Norvel::validateFileTrust(resolved.checked.c_str());
    if (trust != 0) {
      LINKS_LOG(4, kSource, kFunction, L"failed to validate module of %s", resolved.checked.c_str());
      return trust;
    }
  }
  return shellResult(api.shellExecute(L"open", resolved.program.c_str(),
                                      resolved.parameters.empty() ? nullptr : resolved.parameters.c_str(),
                                      SW_SHOWNORMAL));
}

DWORD QvCreateProcess3(const wchar_t* program, const wchar_t* parameters, PROCESS_INFORMATION* process,
                       Norvel::LaunchAPI& api) {
  const wchar_t* const kFunction = L"QvCreateProcess3";
  LINKS_LOG(1, kSource, kFunction, L"QvCreateProcess3 param--> %s", program != nullptr ? program : L"");
  if (program == nullptr || *program == L'\0' || process == nullptr) return ERROR_INVALID_PARAMETER;
  std::wstring commandLine;
  if (parameters != nullptr && *parameters != L'\0') {
    commandLine = L"\"" + std::wstring(program) + L"\" " + parameters;
  } else if (program[0] == L'"') {
    commandLine = program;
  } else {
    commandLine = L"\"" + std::wstring(program) + L"\"";
  }
  if (commandLine.size() >= QvLinkLaunch::kCommandLineChars) {
    LINKS_LOG(4, kSource, kFunction, L"the command line of %s is too long (%u characters)", program,
              static_cast<unsigned>(commandLine.size()));
    return ERROR_INSUFFICIENT_BUFFER;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  wchar_t desktop[] = L"winsta0\\default";
  startup.lpDesktop = desktop;
  LINKS_LOG(1, kSource, kFunction, L"szExe = %s", commandLine.c_str());
  if (!api.createProcess(nullptr, &commandLine[0], FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                         process)) {
    return api.getLastError();
  }
  return ERROR_SUCCESS;
}
