/*
 * Starts a program either under this process's own account or as the user at the machine. For a
 * user start, RunProcess first takes the token of the active session and, if that context or the
 * process creation fails, borrows the token of the running shell. Both ways enable privileges on
 * this process's token, load the user's profile and environment, and hand everything to the shared
 * starter. Error codes travel back in the start result, whose failed step decides whether the
 * second way is tried.
 */
#include "create_process_helper.h"

#include <cwchar>
#include <vector>

#include "base/logging.h"
#include "runtime/command_line.h"

namespace {

constexpr wchar_t kSource[] = L"CreateProcessHelper";
constexpr wchar_t kWinlogonKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
constexpr DWORD kShellProgramBytes = 1040;
constexpr DWORD kProcessIds = 1040;
constexpr DWORD kBaseNameChars = 520;
// What the session search leaves behind when it saw neither an active nor a disconnected session.
constexpr DWORD kNoSession = 0xFFFFFFFE;
constexpr DWORD kNoActiveSession = 1312;  // ERROR_NO_SUCH_LOGON_SESSION
// The Unicode flag has to go with the block from CreateEnvironmentBlock, which is UTF-16; without
// it the block would be read as ANSI text. Breaking away keeps the new program out of this
// process's job; the shell's way does not ask for that.
constexpr DWORD kUserCreationFlags = CREATE_UNICODE_ENVIRONMENT | CREATE_BREAKAWAY_FROM_JOB;  // 0x01000400
// Starting a process with a token needs assign, duplicate and query access.
constexpr DWORD kShellTokenAccess = TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE | TOKEN_QUERY;
// WTSQueryUserToken demands SeTcbPrivilege; the other two serve process creation under another
// user's token. The shell's way opens the token from a process instead, so its list does without
// the first.
const wchar_t* const kSessionPrivileges[] = {L"SeTcbPrivilege", L"SeAssignPrimaryTokenPrivilege",
                                             L"SeIncreaseQuotaPrivilege"};
const wchar_t* const kShellPrivileges[] = {L"SeAssignPrimaryTokenPrivilege", L"SeIncreaseQuotaPrivilege"};

// The arguments are evaluated when the level is enabled and not otherwise, so a command line for
// the record costs nothing when logging is off; they must therefore have no side effects the code
// relies on. The do-while makes the macro one statement after an if.
#define CP_LOG(level, function, ...)                                  \
  do {                                                                \
    if (isLogLevelEnabled(level)) {                                   \
      writeLog((level), kSource, (function), __LINE__, __VA_ARGS__);  \
    }                                                                 \
  } while (0)

// The command line of `options` for the records (the program alone when it cannot be built).
std::wstring recordedLine(const Norvel::StartOptions& options) {
  return Norvel::buildCommandLine(options.program, options.arguments).value_or(options.program);
}

// A start that stopped at a step of the user's context, before the starter was asked.
Norvel::StartResult notStarted(DWORD error) {
  Norvel::StartResult result;
  // A failure must not carry error 0, which can happen when an entry point is missing and no
  // system call set an error; it becomes 1. Step None marks the failure as one of the user's
  // context, and RunProcess then tries the other way.
  result.error = error != 0 ? error : static_cast<DWORD>(ERROR_INVALID_FUNCTION);
  result.failedStep = Norvel::StartStep::None;
  return result;
}

// The interactive window station and its default desktop, where the user sees the program's
// windows.
constexpr wchar_t kInteractiveDesktop[] = L"winsta0\\default";

// The sessions of an enumeration, freed through the same binding.
class SessionList {
 public:
  explicit SessionList(void(WINAPI* release)(void*)) : release_(release) {}
  ~SessionList() {
    if (sessions_ && release_) release_(sessions_);
  }
  SessionList(const SessionList&) = delete;
  SessionList& operator=(const SessionList&) = delete;
  WTS_SESSION_INFOW** put() { return &sessions_; }
  WTS_SESSION_INFOW* get() const { return sessions_; }

 private:
  void(WINAPI* release_)(void*);
  WTS_SESSION_INFOW* sessions_ = nullptr;
};

}  // namespace

CCPHelper::CCPHelper(std::shared_ptr<Norvel::ProgramStarter> starter, std::vector<std::wstring> allowedFolders)
    : starter_(starter ? std::move(starter) : Norvel::defaultProgramStarter()),
      allowedFolders_(std::move(allowedFolders)) {
  // The outcome is not checked here: an entry point that did not load stays null, and each use
  // through the table tests for that and fails that step alone.
  api_.Load();
}

// Takes the entry points as given and loads nothing; a null starter still becomes the default one.
CCPHelper::CCPHelper(const CQvWin32API::Entries& bound, std::shared_ptr<Norvel::ProgramStarter> starter,
                     std::vector<std::wstring> allowedFolders)
    : api_(bound),
      starter_(starter ? std::move(starter) : Norvel::defaultProgramStarter()),
      allowedFolders_(std::move(allowedFolders)) {}

Norvel::StartResult CCPHelper::RunProcess(const std::wstring& path, const std::vector<std::wstring>& arguments,
                                          bool asUser) {
  Norvel::StartOptions options;
  options.program = path;
  options.arguments = arguments;
  options.allowedFolders = allowedFolders_;
  std::wstring folder = path.substr(0, MAX_PATH);
  const size_t slash = folder.rfind(L'\\');
  // The program's own folder becomes the working folder: "C:\Tools\Sync\a.exe" gives
  // "C:\Tools\Sync". A path without a backslash gives an empty one.
  options.workingFolder = slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
  if (!asUser) return _RunProcessNormal(options);
  Norvel::StartResult result = _RunProcessAsUserXP(options);
  // Only a failed step of the session's user context (or its creation) tries the shell's user:
  // a program the starter refused is refused whatever the token.
  const bool refused = !result.started() && result.failedStep != Norvel::StartStep::None &&
                       result.failedStep != Norvel::StartStep::Create;
  if (!result.started() && !refused) result = _RunProcessAsUserNT(options);
  return result;
}

Norvel::UniqueHandle CCPHelper::openOwnToken(const wchar_t* function, DWORD* error) {
  // Opened with the right to adjust privileges and nothing more. An empty handle means failure,
  // with the reason in the error; the caller's name is passed in so that the record shows who
  // asked.
  Norvel::UniqueHandle token;
  HANDLE self = GetCurrentProcess();
  if (self == nullptr) {
    *error = ERROR_INVALID_PARAMETER;
    CP_LOG(4, function, L"%s: GetCurrentProcess returned NULL handle", function);
    return token;
  }
  if (api_.api().OpenProcessToken == nullptr ||
      !api_.api().OpenProcessToken(self, TOKEN_ADJUST_PRIVILEGES, token.put())) {
    *error = GetLastError();
    CP_LOG(4, function, L"%s: OpenProcessToken for SELF failed with error: %u", function, *error);
    token.reset();
  }
  return token;
}

Norvel::StartResult CCPHelper::_RunProcessAsUserXP(const Norvel::StartOptions& base) {
  static const wchar_t kFunction[] = L"CCPHelper::_RunProcessAsUserXP";
  // The order below is fixed: the session is found first, then the privileges are enabled, because
  // WTSQueryUserToken fails without them, then the token is fetched, and the environment is built
  // from that token.
  DWORD session = kNoSession;
  DWORD result = _IsActiveOrAdminSessionAvailable(&session);
  if (result != 0) {
    CP_LOG(4, kFunction, L"CCPHelper::_RunProcessAsUserXP(): Active Session Is Not Available. GetLastError() returned %d\n",
           static_cast<int>(result));
    return notStarted(result);
  }
  DWORD error = 0;
  Norvel::UniqueHandle own = openOwnToken(kFunction, &error);
  if (!own) return notStarted(error);
  // The change is made to the process's token itself and not to this handle, so it holds for the
  // calls that follow. One failed privilege ends this way.
  for (const wchar_t* privilege : kSessionPrivileges) {
    DWORD status = _AdjustPrivilege(own.get(), privilege);
    if (status != 0) {
      CP_LOG(4, kFunction, L"CCPHelper::_RunProcessAsUserNT: _AdjustPrivilege failed with error: %u for %s", status,
             privilege);
      return notStarted(status);
    }
  }
  Norvel::UniqueHandle user;
  if (api_.api().WTSQueryUserToken == nullptr || !api_.api().WTSQueryUserToken(session, user.put())) {
    // Read before the record is written, since logging may make system calls that replace the last
    // error.
    error = GetLastError();
    CP_LOG(4, kFunction, L"WTSQueryUserToken failed. Session ID = %d, GetLastError = %d", static_cast<int>(session),
           static_cast<int>(error));
    return notStarted(error);
  }
  // May be empty, which does not stop the start. The options below carry bare pointers to this
  // block and to the user token, so both owners have to live until the starter has returned.
  UniqueEnvironmentBlock environment(_LoadProfileAndEnvironment(user.get()));
  Norvel::StartOptions options = base;
  options.userToken = user.get();
  options.environment = environment.get();
  options.creationFlags = kUserCreationFlags;
  options.desktop = kInteractiveDesktop;
  Norvel::StartResult started = starter_->start(options);
  // The starter's result goes back unchanged, because RunProcess reads its failed step to tell a
  // refusal from a failed creation.
  if (!started.started()) {
    CP_LOG(4, kFunction, L"CreateProcessAsUser for XP failed. GetLastError = %d", static_cast<int>(started.error));
    return started;
  }
  CP_LOG(1, kFunction, L"Successfully created process (%s) in the current users context", recordedLine(options).c_str());
  // Closes the handle of the first thread, which nobody here waits on; the thread itself runs on.
  // The rest of the result belongs to the caller.
  started.thread.reset();
  return started;
}

Norvel::StartResult CCPHelper::_RunProcessAsUserNT(const Norvel::StartOptions& base) {
  static const wchar_t kFunction[] = L"CCPHelper::_RunProcessAsUserNT";
  // Here the user is whoever runs the shell: its process is found by name, and its token is used
  // for the new program.
  DWORD pid = 0;
  DWORD result = _GetShellPid(&pid);
  if (result != 0) {
    CP_LOG(4, kFunction, L"CCPHelper::_RunProcessAsUserNT: _GetShellPid returned %u", result);
    return notStarted(result);
  }
  if (pid == 0) {
    CP_LOG(4, kFunction, L"CCPHelper::_RunProcessAsUserNT: _GetShellPid = 0");
    return notStarted(ERROR_NOT_FOUND);
  }
  // Query access is what OpenProcessToken needs on the process; the handle is not inheritable.
  Norvel::UniqueHandle shell(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
  if (!shell) {
    const DWORD error = GetLastError();
    CP_LOG(4, kFunction, L"CCPHelper::_RunProcessAsUserNT: Openprocess failed. ErrorCode: %u", error);
    return notStarted(error);
  }
  Norvel::UniqueHandle shellToken;
  if (api_.api().OpenProcessToken == nullptr ||
      !api_.api().OpenProcessToken(shell.get(), kShellTokenAccess, shellToken.put())) {
    const DWORD error = GetLastError();
    CP_LOG(4, kFunction, L"CCPHelper::_RunProcessAsUserNT: OpenProcessToken failed with error: %u", error);
    return notStarted(error);
  }
  // Guards against a call that reports success without giving a token; the start must not go on
  // with a null one.
  if (!shellToken) {
    CP_LOG(4, kFunction, L"CCPHelper::_RunProcessAsUserNT: OpenProcessToken returned NULL handle");
    return notStarted(ERROR_INVALID_PARAMETER);
  }
  DWORD error = 0;
  Norvel::UniqueHandle own = openOwnToken(kFunction, &error);
  if (!own) return notStarted(error);
  for (const wchar_t* privilege : kShellPrivileges) {
    DWORD status = _AdjustPrivilege(own.get(), privilege);
    if (status != 0) {
      CP_LOG(4, kFunction, L"CCPHelper::_RunProcessAsUserNT: _AdjustPrivilege failed with error: %u for %s", status,
             privilege);
      return notStarted(status);
    }
  }
  UniqueEnvironmentBlock environment(_LoadProfileAndEnvironment(shellToken.get()));
  Norvel::StartOptions options = base;
  options.userToken = shellToken.get();
  options.environment = environment.get();
  // The environment is again UTF-16 and needs its flag; the program stays in this process's job,
  // if there is one.
  options.creationFlags = CREATE_UNICODE_ENVIRONMENT;
  options.desktop = kInteractiveDesktop;
  Norvel::StartResult started = starter_->start(options);
  if (!started.started()) {
    CP_LOG(4, kFunction, L"CCPHelper::_RunProcessAsUserNT: CreateProcessAsUser failed. GetLastError = %u",
           started.error);
    return started;
  }
  started.thread.reset();
  return started;
}

Norvel::StartResult CCPHelper::_RunProcessNormal(const Norvel::StartOptions& base) {
  static const wchar_t kFunction[] = L"CCPHelper::_RunProcessNormal";
  // No token, environment or desktop is set here, so the start uses what the base options hold,
  // and those come from RunProcess without a user.
  Norvel::StartOptions options = base;
  options.creationFlags = NORMAL_PRIORITY_CLASS;
  Norvel::StartResult started = starter_->start(options);
  if (!started.started()) {
    CP_LOG(4, kFunction, L"Failed to create process (%s). ErrorCode: %u", recordedLine(options).c_str(), started.error);
    return started;
  }
  CP_LOG(1, kFunction, L"Successfully created process (%s)", recordedLine(options).c_str());
  started.thread.reset();
  return started;
}

DWORD CCPHelper::_IsActiveOrAdminSessionAvailable(DWORD* session) {
  static const wchar_t kFunction[] = L"CCPHelper::_IsActiveOrAdminSessionAvailable";
  *session = kNoSession;
  // Declared before the enumeration so that the list is released on each return below.
  SessionList sessions(api_.api().WTSFreeMemory);
  DWORD count = 0;
  if (api_.api().WTSEnumerateSessionsW == nullptr ||
      !api_.api().WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, sessions.put(), &count)) {
    DWORD error = GetLastError();
    CP_LOG(4, kFunction, L"WTSEnumerateSessions failed: GetLastError() returned %d\n", static_cast<int>(error));
    return error;
  }
  // Stays 1312 unless an active session turns up. With session 1 disconnected, 2 disconnected with
  // an administrator and 3 disconnected, the session ends as 2 and the result as 1312; an active
  // session 4 after them gives 4 and 0.
  DWORD result = kNoActiveSession;
  bool adminFound = false;
  for (DWORD i = 0; i < count && sessions.get() != nullptr; ++i) {
    const WTS_SESSION_INFOW& entry = sessions.get()[i];
    if (entry.State == WTSActive) {
      CP_LOG(1, kFunction, L"_IsActiveOrAdminSessionAvailable: Active SessionId = %u, State = %u\n", entry.SessionId,
             static_cast<unsigned>(entry.State));
      *session = entry.SessionId;
      result = 0;
      // An active session wins over a disconnected one remembered earlier, so the search can stop.
      break;
    }
    if (entry.State == WTSDisconnected) {
      CP_LOG(1, kFunction, L"_IsActiveOrAdminSessionAvailable: SessionId = %u, State = %u\n", entry.SessionId,
             static_cast<unsigned>(entry.State));
      // The first disconnected session is remembered, replaced by each later one until one of
      // an administrator is found; without an active session the result still refuses it.
      if (!adminFound) {
        *session = entry.SessionId;
        // The helper hands over a raw handle, closed here at the end of the block. A session whose
        // token cannot be had counts as one without an administrator.
        Norvel::UniqueHandle token(_GetSessionToken(entry.SessionId));
        adminFound = token && _IsAdminToken(token.get());
      }
    }
  }
  return result;
}

HANDLE CCPHelper::_GetSessionToken(DWORD session) {
  static const wchar_t kFunction[] = L"CCPHelper::_GetSessionToken";
  DWORD error = 0;
  // The privileges are enabled here too, since the session search runs before its caller has
  // enabled them.
  Norvel::UniqueHandle own = openOwnToken(kFunction, &error);
  if (!own) return nullptr;
  for (const wchar_t* privilege : kSessionPrivileges) {
    DWORD status = _AdjustPrivilege(own.get(), privilege);
    if (status != 0) {
      CP_LOG(4, kFunction, L"CCPHelper::_GetSessionToken: _AdjustPrivilege failed with error: %u for %s", status,
             privilege);
      return nullptr;
    }
  }
  HANDLE token = nullptr;
  if (api_.api().WTSQueryUserToken == nullptr || !api_.api().WTSQueryUserToken(session, &token)) {
    CP_LOG(4, kFunction, L"CCPHelper::_GetSessionToken: WTSQueryUserToken failed with error: %u", GetLastError());
    return nullptr;
  }
  // The caller owns this handle and must close it; null stands for every failure, whose code is
  // found in the records alone.
  return token;
}

DWORD CCPHelper::_GetShellPid(DWORD* pid) {
  static const wchar_t kFunction[] = L"CCPHelper::_GetShellPid";
  *pid = 0;
  wchar_t shell[kShellProgramBytes / sizeof(wchar_t)] = L"";
  DWORD status = _GetShellProgram(shell);
  if (status != 0) return status;
  const wchar_t* slash = wcsrchr(shell, L'\\');
  // The file name after the last backslash, or the whole text when there is none: "explorer.exe"
  // stays as it is and "C:\Windows\explorer.exe" becomes the same. The comparison below is with a
  // bare module name, so a folder would never match.
  const wchar_t* name = slash ? slash + 1 : shell;
  if (*name == L'\0') {
    CP_LOG(4, kFunction, L"Trying to get PID of the Shell. The shell name is EMPTY");
    return ERROR_INVALID_PARAMETER;
  }
  // Room for 1040 processes; those beyond it are not looked at.
  std::vector<DWORD> ids(kProcessIds);
  DWORD bytes = 0;
  if (api_.api().EnumProcesses == nullptr ||
      !api_.api().EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes)) {
    DWORD error = GetLastError();
    CP_LOG(4, kFunction, L"EnumProcesses failed. ErrorCode: %u", error);
    return error;
  }
  // The call reports bytes, 4 for each id, so 600 bytes are 150 processes. The cap keeps the loop
  // inside the buffer whatever is reported.
  const DWORD count = bytes / sizeof(DWORD) < ids.size() ? bytes / sizeof(DWORD) : static_cast<DWORD>(ids.size());
  for (DWORD i = 0; i < count; ++i) {
    const DWORD id = ids[i];
    // Reading the module list and names needs both rights. Processes that do not grant them are
    // normal on a running system, so a refusal skips that one and the search goes on.
    Norvel::UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
    if (!process) {
      CP_LOG(4, kFunction, L"Openprocess for PID: %u failed with error: %u", id, GetLastError());
      continue;
    }
    // Room for a single module is enough: the first one listed is the program file itself, and the
    // needed size for the others is ignored.
    HMODULE first = nullptr;
    DWORD needed = 0;
    if (api_.api().EnumProcessModules == nullptr ||
        !api_.api().EnumProcessModules(process.get(), &first, sizeof(first), &needed)) {
      CP_LOG(4, kFunction, L"EnumProcessModules for PID: %u failed with error: %u", id, GetLastError());
      continue;
    }
    wchar_t baseName[kBaseNameChars] = L"";
    if (api_.api().GetModuleBaseNameW == nullptr ||
        api_.api().GetModuleBaseNameW(process.get(), first, baseName, kBaseNameChars) == 0) {
      CP_LOG(4, kFunction, L"GetModuleBaseName for PID: %u failed with error: %u", id, GetLastError());
      continue;
    }
    baseName[kBaseNameChars - 1] = L'\0';
    // Compared without case, as file names are. The first match ends the search, so with several
    // shells running the one listed first decides whose token is used.
    if (_wcsicmp(baseName, name) == 0) {
      CP_LOG(1, kFunction, L"The Current Shell PID = %u", id);
      *pid = id;
      return 0;
    }
  }
  CP_LOG(4, kFunction, L"Could not find the Shell PID");
  return ERROR_FILE_NOT_FOUND;
}

// The buffer must hold 520 characters, the size _GetShellPid gives it; no length is passed. It is
// an empty text after every failure.
DWORD CCPHelper::_GetShellProgram(wchar_t* buffer) {
  static const wchar_t kFunction[] = L"CCPHelper::_GetShellProgram";
  buffer[0] = L'\0';
  Norvel::UniqueHKey key;
  LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWinlogonKey, 0, KEY_QUERY_VALUE, key.put());
  if (status != ERROR_SUCCESS) {
    CP_LOG(4, kFunction, L"RegOpenKeyEx(WINLOGIN) failed. ErrorCode: %d", static_cast<int>(status));
    return static_cast<DWORD>(status);
  }
  // Room for a terminator the stored text may lack.
  DWORD type = REG_NONE;
  // At most 1038 of the 1040 bytes may be filled, so the terminator written below lands at index
  // 519 at the latest. A longer value fails with the system's error instead of being cut.
  DWORD bytes = kShellProgramBytes - sizeof(wchar_t);
  status = RegQueryValueExW(key.get(), L"Shell", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  if (status == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ) status = ERROR_INVALID_DATA;
  if (status != ERROR_SUCCESS) {
    // A failed query may leave part of a value behind, and a value of another type is no text;
    // neither may reach the caller.
    buffer[0] = L'\0';
    CP_LOG(4, kFunction, L"RegQueryValueEx failed. ErrorCode: %d", static_cast<int>(status));
    return static_cast<DWORD>(status);
  }
  // "explorer.exe" stored with its terminator is 26 bytes, so this writes index 13, just after it;
  // stored without one it is 24 bytes, and index 12 ends the text.
  buffer[bytes / sizeof(wchar_t)] = L'\0';
  CP_LOG(1, kFunction, L"The shell program is: %s", buffer);
  return 0;
}

DWORD CCPHelper::_AdjustPrivilege(HANDLE token, const wchar_t* privilege) {
  static const wchar_t kFunction[] = L"CCPHelper::_AdjustPrivilege";
  if (token == nullptr || privilege == nullptr || *privilege == L'\0') return ERROR_INVALID_PARAMETER;
  // The structure has room for exactly one privilege, which is why the count is 1 and its plain
  // size is right for the call below.
  TOKEN_PRIVILEGES state{};
  state.PrivilegeCount = 1;
  state.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // The privilege's number is looked up by name each time, because it is fixed for one run of the
  // system and not in general.
  if (api_.api().LookupPrivilegeValueW == nullptr ||
      !api_.api().LookupPrivilegeValueW(nullptr, privilege, &state.Privileges[0].Luid)) {
    DWORD error = GetLastError();
    CP_LOG(4, kFunction, L"LookupPrivilegeValue() failed. ErrorCode: %u", error);
    return error;
  }
  // FALSE means the other privileges are left as they are; TRUE would turn them all off.
  if (api_.api().AdjustTokenPrivileges == nullptr ||
      !api_.api().AdjustTokenPrivileges(token, FALSE, &state, sizeof(state), nullptr, nullptr)) {
    DWORD error = GetLastError();
    CP_LOG(4, kFunction, L"AdjustTokenPrivileges failed. ErrorCode: %u", error);
    return error;
  }
  return 0;
}

// Returns an environment block the caller must free, or null. Neither a missing account name nor a
// failed profile load stops it: the environment is still tried.
void* CCPHelper::_LoadProfileAndEnvironment(HANDLE token) {
  static const wchar_t kFunction[] = L"CCPHelper::_LoadProfileAndEnvironment";
  std::wstring account;
  std::wstring domain;
  PROFILEINFOW profile{};
  profile.dwSize = sizeof(profile);
  // No message box on a profile error, as there may be nobody to answer it.
  profile.dwFlags = PI_NOUI;
  // The profile structure points into the account string, which therefore has to stay alive and
  // unchanged until LoadUserProfileW has returned. Without a name the pointer stays null.
  if (_GetTokenUser(token, account, domain)) profile.lpUserName = &account[0];
  // The profile stays loaded for the started program; only our handle of its key is closed.
  if (LoadUserProfileW(token, &profile)) {
    Norvel::UniqueHKey profileKey(static_cast<HKEY>(profile.hProfile));
  } else {
    CP_LOG(4, kFunction, L"Could not Load user profile. Error: %d", static_cast<int>(GetLastError()));
  }
  void* environment = nullptr;
  // FALSE keeps this process's own variables out of the user's block.
  if (!CreateEnvironmentBlock(&environment, token, FALSE)) return nullptr;
  return environment;
}

bool CCPHelper::_GetTokenUser(HANDLE token, std::wstring& account, std::wstring& domain) {
  DWORD size = 0;
  // Meant to fail: with no buffer it reports the size needed, and the second call fills a buffer
  // of that size. A size still 0 means the token could not be queried at all.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return false;
  wchar_t name[256] = L"";
  wchar_t where[256] = L"";
  DWORD nameChars = 256;
  DWORD whereChars = 256;
  SID_NAME_USE use = SidTypeUnknown;
  // The SID lies inside the buffer filled above, so the buffer must outlive this lookup. A name
  // over 255 characters makes it fail.
  if (!LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, name, &nameChars, where,
                         &whereChars, &use)) {
    return false;
  }
  // Written after everything has succeeded, so on false the caller's strings are untouched.
  account = name;
  domain = where;
  return true;
}

bool CCPHelper::_IsAdminToken(HANDLE token) {
  // Declared outside the branch so that the handle of the process's own token, used when none is
  // given, stays open until the function returns.
  Norvel::UniqueHandle own;
  if (token == nullptr) {
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, own.put())) return false;
    token = own.get();
  }
  DWORD size = 0;
  GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token, TokenGroups, buffer.data(), size, &size)) return false;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  BYTE sidBytes[SECURITY_MAX_SID_SIZE] = {};
  PSID administrators = sidBytes;
  // Two sub-authorities, 32 and 544, build S-1-5-32-544, the local Administrators group; the SID
  // is the same on every system, while the group's name depends on the language.
  if (!InitializeSid(administrators, &nt, 2)) return false;
  *GetSidSubAuthority(administrators, 0) = SECURITY_BUILTIN_DOMAIN_RID;
  *GetSidSubAuthority(administrators, 1) = DOMAIN_ALIAS_RID_ADMINS;
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    // The SID alone is compared and the group's attributes are not read, so an administrator whose
    // token is filtered, with the group present for denying only, counts as well.
    if (EqualSid(groups->Groups[i].Sid, administrators)) return true;
  }
  return false;
}
