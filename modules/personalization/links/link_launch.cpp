#include "links/link_launch.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <wininet.h>

#include <algorithm>
#include <cwchar>
#include <vector>

#include "base/qv_util_loader.h"
#include "base/unique_handle.h"
#include "links/links_log.h"
#include "links/links_settings.h"
#include "links/product_paths.h"
#include "links/token_substitution.h"
#include "runtime/checked_path.h"
#include "runtime/command_line.h"
#include "services/percent_encoding.h"
#include "suite/suite_programs.h"
#include "suite/updater_path.h"

const wchar_t kProductAgentClassId[] = L"{E0EC0F2B-773D-4dd7-BE6C-7D85D6AA6269}";

namespace {

constexpr wchar_t kSource[] = L"qwkcmn";
constexpr wchar_t kLinkName[] = L"substlink:";
constexpr wchar_t kExternal[] = L"extURL::";
constexpr wchar_t kDesktop[] = L"winsta0\\default";
constexpr DWORD kTemplateBytes = 520;
constexpr DWORD kProgramChars = 500;
constexpr size_t kParameterChars = 2084;
constexpr DWORD kArgumentTooLong = 14;  // ERROR_OUTOFMEMORY, as the resolution has always said

bool startsWithNoCase(const wchar_t* text, const wchar_t* prefix) {
  return _wcsnicmp(text, prefix, wcslen(prefix)) == 0;
}

bool containsNoCase(const std::wstring& text, const std::wstring& part) {
  return StrStrIW(text.c_str(), part.c_str()) != nullptr;
}

bool isWebLink(const wchar_t* url) { return startsWithNoCase(url, L"http://") || startsWithNoCase(url, L"https://"); }

// The program the machine's classes register to open `association` (a type or a scheme; never
// the user's classes); empty when none, or when its command names no plain full path.
std::wstring registeredProgram(const wchar_t* association) {
  std::wstring program;
  const DWORD status = QvGetRegisteredHandler(association, program);
  if (status == ERROR_BAD_PATHNAME) {
    LINKS_LOG(4, kSource, L"QvShellExecute", L"the program registered to open %s is no full path", association);
  }
  if (status != ERROR_SUCCESS || program.size() >= kProgramChars) return std::wstring();
  return program;
}

// The parts of a URL, cracked without decoding into buffers as long as the URL itself, so that
// no part can be longer than its buffer (Wine's decoding writes past the sizes it is given).
struct UrlParts {
  INTERNET_SCHEME scheme = INTERNET_SCHEME_UNKNOWN;
  std::wstring host;
  std::wstring path;
  std::wstring extra;  // query and fragment, as written
};

DWORD crackUrl(const std::wstring& url, UrlParts& parts) {
  const DWORD chars = static_cast<DWORD>(url.size() + 1);
  std::vector<wchar_t> scheme(chars, L'\0'), host(chars, L'\0'), path(chars, L'\0'), extra(chars, L'\0');
  URL_COMPONENTSW components{};
  components.dwStructSize = sizeof components;
  components.lpszScheme = scheme.data();
  components.dwSchemeLength = chars;
  components.lpszHostName = host.data();
  components.dwHostNameLength = chars;
  components.lpszUrlPath = path.data();
  components.dwUrlPathLength = chars;
  components.lpszExtraInfo = extra.data();
  components.dwExtraInfoLength = chars;
  if (!InternetCrackUrlW(url.c_str(), static_cast<DWORD>(url.size()), 0, &components)) {
    const DWORD error = GetLastError();
    return error != 0 ? error : static_cast<DWORD>(ERROR_INVALID_PARAMETER);
  }
  parts.scheme = components.nScheme;
  parts.host.assign(host.data(), wcsnlen(host.data(), chars));
  parts.path.assign(path.data(), wcsnlen(path.data(), chars));
  parts.extra.assign(extra.data(), wcsnlen(extra.data(), chars));
  return ERROR_SUCCESS;
}

// The file URL of a path: "file:///", the path with "\" written "/" and the blank, "%" and "#"
// escaped (a decoded path may hold them; as they are they would change what the URL names).
std::wstring fileUrlOf(const std::wstring& path, size_t& escapes) {
  std::wstring url = L"file:///";
  escapes = 0;
  for (wchar_t c : path) {
    switch (c) {
      case L'\\': url += L'/'; break;
      case L' ': url += L"%20", ++escapes; break;
      case L'%': url += L"%25", ++escapes; break;
      case L'#': url += L"%23", ++escapes; break;
      default: url += c;
    }
  }
  return url;
}

// The file path a "file:" URL names, decoded, as a plain full path (fewer than MAX_PATH
// characters); `extra` receives its query and fragment as written.
DWORD filePathOf(const std::wstring& url, std::wstring& path, std::wstring& extra) {
  // The path ends where the query or the fragment begins. It is judged on the text first: no
  // longer than the platform's path limit, before any parser sees it.
  const size_t pathEnd = std::min(url.find_first_of(L"?#"), url.size());
  if (pathEnd > wcslen(L"file:///") + MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  UrlParts parts;
  const DWORD status = crackUrl(url, parts);
  if (status != ERROR_SUCCESS) return status;
  if (parts.scheme != INTERNET_SCHEME_FILE) return ERROR_INVALID_PARAMETER;
  // The parser's query and fragment (as written) must be the text's; its path is not used: Wine
  // gives it decoded, query and all, and nothing for a long one.
  if (!parts.extra.empty() && parts.extra != url.substr(pathEnd)) return ERROR_INVALID_PARAMETER;
  std::wstring text = url.substr(wcslen(L"file:"), pathEnd - wcslen(L"file:"));
  if (text.compare(0, 2, L"//") == 0) {
    text.erase(0, 2);
    const std::wstring host = text.substr(0, text.find_first_of(L"/\\"));
    const bool drive = host.size() == 2 && host[1] == L':';
    if (!drive) {
      // Another machine's share ("file://server/share/...") is not opened; this one's is.
      if (!host.empty() && _wcsicmp(host.c_str(), L"localhost") != 0) return ERROR_BAD_PATHNAME;
      text.erase(0, host.size());
    }
  }
  const std::optional<std::wstring> decoded = Norvel::percentDecode(text);
  if (!decoded) return ERROR_INVALID_DATA;
  std::wstring local = *decoded;
  for (wchar_t& c : local) {
    if (c == L'/') c = L'\\';
  }
  // "\C:\x" of "file:///C:/x".
  if (local.size() >= 3 && local[0] == L'\\' && local[2] == L':') local.erase(0, 1);
  if (local.size() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  if (!Norvel::isPlainFullPath(local)) return ERROR_BAD_PATHNAME;
  path = local;
  extra = url.substr(pathEnd);
  return ERROR_SUCCESS;
}

DWORD resolveFile(const std::wstring& url, Norvel::LaunchAPI& api, QvLinkLaunch::Resolved& resolved) {
  std::wstring path, extra;
  const DWORD status = filePathOf(url, path, extra);
  if (status != ERROR_SUCCESS) return status;
  const wchar_t* extension = PathFindExtensionW(path.c_str());
  if (extension == nullptr || *extension == L'\0') return ERROR_INVALID_PARAMETER;
  if (_wcsicmp(extension, L".exe") == 0) {
    resolved.program = path;
    resolved.arguments.clear();
    resolved.namedByLink = true;
    return ERROR_SUCCESS;
  }
  // Any other type that runs (a batch file, a script, an installer package) is not opened.
  if (QvLinkLaunch::isExecutableType(path, api)) return ERROR_ACCESS_DENIED;
  const std::wstring program = registeredProgram(extension);
  const bool pageProgram = _wcsicmp(extension, L".html") == 0 ||
                           (!program.empty() && _wcsicmp(program.c_str(), registeredProgram(L".html").c_str()) == 0);
  std::wstring argument;
  if (pageProgram) {
    size_t escapes = 0;
    argument = fileUrlOf(path, escapes) + extra;
    if (path.size() + extra.size() + 2 * escapes >= kParameterChars - 8) return kArgumentTooLong;
  } else {
    argument = path + extra;
    if (argument.size() > kParameterChars - 1) return kArgumentTooLong;
  }
  if (program.empty()) return ERROR_INVALID_PARAMETER;
  resolved.program = program;
  resolved.arguments = {argument};
  resolved.namedByLink = false;
  return ERROR_SUCCESS;
}

}  // namespace

namespace QvLinkLaunch {

bool isExecutableType(const std::wstring& path, Norvel::LaunchAPI& api) {
  const wchar_t* extension = PathFindExtensionW(path.c_str());
  if (extension == nullptr || *extension == L'\0') return false;
  return _wcsicmp(extension, L".exe") == 0 || api.assocIsDangerous(extension) != FALSE;
}

DWORD resolveProgram(const wchar_t* url, Norvel::LaunchAPI& api, Resolved& resolved) {
  if (url == nullptr || *url == L'\0') return ERROR_INVALID_PARAMETER;
  const std::wstring text = url;
  if (text.size() > kMaxUrlChars) return ERROR_FILENAME_EXCED_RANGE;
  if (startsWithNoCase(url, L"file:")) return resolveFile(text, api, resolved);
  if (isWebLink(url)) {
    // Inside the updater: the web's own program, with the URL as its one argument.
    const std::wstring scheme = text.substr(0, text.find(L':'));
    const std::wstring program = registeredProgram(scheme.c_str());
    if (program.empty()) return ERROR_INVALID_PARAMETER;
    resolved.program = program;
    resolved.arguments = {text};
    resolved.namedByLink = false;
    return ERROR_SUCCESS;
  }
  // No other scheme's handler, no program a text names, no text the shell would guess at.
  return ERROR_INVALID_PARAMETER;
}

DWORD startUpdater(const std::wstring& url, Norvel::ProgramStarter& starter) {
  const std::optional<std::wstring> link = Norvel::screenedSwitch(L"/link:", url);
  if (!link) {
    LINKS_LOG(4, kSource, L"QvShellExecute", L"refused to pass %s to the updater: it holds a blank, control or quote",
              url.c_str());
    return ERROR_INVALID_PARAMETER;
  }
  QvUtilLoader utility;
  DWORD status = utility.Initialize();
  if (status != ERROR_SUCCESS) return status;
  std::wstring updater;
  status = Norvel::productUpdaterPath(updater);
  if (status != ERROR_SUCCESS) return status;
  Norvel::StartOptions options;
  options.program = updater;
  options.arguments = {*link};
  options.show = SW_SHOWNORMAL;
  options.trust = Norvel::StartTrust::Suite;  // the suite's own program
  const Norvel::StartResult started = starter.start(options);
  if (started.failedStep == Norvel::StartStep::Trust) {
    LINKS_LOG(4, kSource, L"QvShellExecute", L"failed to validate module of %s", updater.c_str());
  }
  return started.error;
}

std::vector<std::wstring> splitArguments(const std::wstring& tail) {
  std::vector<std::wstring> arguments;
  if (tail.find_first_not_of(L" \t") == std::wstring::npos) return arguments;
  // A stand-in program name first: the first item of a command line follows rules of its own.
  const std::wstring line = L"p " + tail;
  int count = 0;
  Norvel::UniqueLocalMem<wchar_t*> parsed(CommandLineToArgvW(line.c_str(), &count));
  if (!parsed) return arguments;
  for (int i = 1; i < count; ++i) arguments.emplace_back(parsed.get()[i]);
  return arguments;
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

DWORD QvShellExecute(const wchar_t* url, Norvel::LaunchAPI& api, Norvel::ProgramStarter& starter) {
  const wchar_t* const kFunction = L"QvShellExecute";
  if (url == nullptr || *url == L'\0') return ERROR_INVALID_PARAMETER;
  if (isWebLink(url)) {
    const wchar_t* own = api.getCommandLine();
    if (own == nullptr || !containsNoCase(own, L"qvupdate.exe")) {
      LINKS_LOG(1, kSource, kFunction, L"the calling process is not qvupdate.exe, launch qvupdate.exe to open the link");
      return QvLinkLaunch::startUpdater(url, starter);
    }
  }
  QvLinkLaunch::Resolved resolved;
  const DWORD status = QvLinkLaunch::resolveProgram(url, api, resolved);
  if (status != ERROR_SUCCESS) {
    LINKS_LOG(4, kSource, kFunction, L"refused to open %s: error %lu", url, status);
    return status;
  }
  Norvel::StartOptions options;
  options.program = resolved.program;
  options.arguments = resolved.arguments;
  options.show = SW_SHOWNORMAL;
  // The machine's handler of a type or a scheme is another maker's program (a browser, a reader):
  // its own valid signature is enough. A program the link names must be the suite's own.
  options.trust = resolved.namedByLink ? Norvel::StartTrust::Suite : Norvel::StartTrust::AnyValidSignature;
  if (resolved.namedByLink) {
    options.allowedFolders = Norvel::suiteInstallFolders();
    if (options.allowedFolders.empty()) {
      LINKS_LOG(4, kSource, kFunction, L"refused to open %s: the suite's install folders are not known", url);
      return ERROR_ACCESS_DENIED;
    }
  }
  const Norvel::StartResult started = starter.start(options);
  if (started.failedStep == Norvel::StartStep::Trust) {
    LINKS_LOG(4, kSource, kFunction, L"failed to validate module of %s", resolved.program.c_str());
  }
  return started.error;
}

DWORD QvCreateProcess3(Norvel::ProgramStarter& starter, const std::wstring& program,
                       const std::vector<std::wstring>& arguments, const std::vector<std::wstring>& allowedFolders,
                       Norvel::StartStep* failedStep) {
  const wchar_t* const kFunction = L"QvCreateProcess3";
  if (failedStep != nullptr) *failedStep = Norvel::StartStep::Options;
  LINKS_LOG(1, kSource, kFunction, L"QvCreateProcess3 param--> %s", program.c_str());
  if (program.empty()) return ERROR_INVALID_PARAMETER;
  const std::optional<std::wstring> commandLine = Norvel::buildCommandLine(program, arguments);
  if (!commandLine) {
    if (failedStep != nullptr) *failedStep = Norvel::StartStep::CommandLine;
    return ERROR_INVALID_PARAMETER;
  }
  if (commandLine->size() >= QvLinkLaunch::kCommandLineChars) {
    LINKS_LOG(4, kSource, kFunction, L"the command line of %s is too long (%u characters)", program.c_str(),
              static_cast<unsigned>(commandLine->size()));
    if (failedStep != nullptr) *failedStep = Norvel::StartStep::CommandLine;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  LINKS_LOG(1, kSource, kFunction, L"szExe = %s", commandLine->c_str());
  Norvel::StartOptions options;
  options.program = program;
  options.arguments = arguments;
  options.allowedFolders = allowedFolders;
  options.desktop = kDesktop;
  options.creationFlags = NORMAL_PRIORITY_CLASS;
  const Norvel::StartResult started = starter.start(options);
  if (failedStep != nullptr) *failedStep = started.failedStep;
  return started.error;
}
