// The user-session launcher over recording entry points and a recording program starter (Wine
// has one session for the console and this process, and gives a user token for any session id:
// the session and shell paths and their fall-back are shown here), the plain start for real
// through the framework's starter, what Wine answers to the real calls, and the notify run's
// choice of user context.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "create_process_helper.h"
#include "norvel_test/command_line.h"
#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/log_capture.h"
#include "norvel_test/recording_program_starter.h"
#include "norvel_test/stand_ins.h"
#include "norvel_test/temp_folder.h"
#include "runtime/command_line.h"
#include "runtime/process_api.h"
#include "session_api.h"

namespace {

// ---- a recording system ----

struct FakeSystem {
  // fakeEnumerateSessions hands these out in the order given here, which decides which active
  // session comes first.
  std::vector<WTS_SESSION_INFOW> sessions;
  bool enumerationFails = false;
  // Counts the calls of fakeFree, so a test can show that the session list was released, and
  // released once.
  int freed = 0;
  std::vector<ULONG> tokenQueries;
  DWORD userTokenError = 0;  // WTSQueryUserToken fails with it when not 0
  DWORD privilegeError = 0;  // AdjustTokenPrivileges fails with it when not 0
  std::vector<std::wstring> privileges;
  std::vector<DWORD> processes;     // what EnumProcesses gives
  // When empty, fakeBaseName returns 0, as the real call does on failure.
  std::wstring shellModule;         // the base name of this process's first module
};
// The entry points are plain function pointers with no context argument, so they reach the
// fixture's state through this pointer. SetUp sets it and TearDown clears it; the fakes that use
// it do so without a null check and must not be called outside a LauncherTest.
FakeSystem* g_system = nullptr;

BOOL WINAPI fakeEnumerateSessions(HANDLE, DWORD, DWORD version, WTS_SESSION_INFOW** sessions, DWORD* count) {
  // WTSEnumerateSessions is defined for version 1 alone, so another version is answered like a
  // refused call, with error 5.
  if (g_system->enumerationFails || version != 1) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *sessions = new WTS_SESSION_INFOW[g_system->sessions.size() + 1];
  std::copy(g_system->sessions.begin(), g_system->sessions.end(), *sessions);
  *count = static_cast<DWORD>(g_system->sessions.size());
  return TRUE;
}
void WINAPI fakeFree(void* memory) {
  ++g_system->freed;
  // The list was made with new[] as this type, and deleting through a void pointer is undefined,
  // hence the cast. This function and fakeEnumerateSessions must be bound as a pair.
  delete[] static_cast<WTS_SESSION_INFOW*>(memory);
}
// A user token: this process's own, as Wine gives for any session.
BOOL WINAPI fakeQueryUserToken(ULONG session, HANDLE* token) {
  // The session is noted before the refusal below, so the list also holds queries that failed.
  g_system->tokenQueries.push_back(session);
  if (g_system->userTokenError != 0) {
    SetLastError(g_system->userTokenError);
    return FALSE;
  }
  // This is a real token handle, which the caller owns and has to close.
  return OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, token);
}
BOOL WINAPI fakeAdjust(HANDLE, BOOL, TOKEN_PRIVILEGES* state, DWORD, TOKEN_PRIVILEGES*, DWORD*) {
  wchar_t name[64] = L"";
  DWORD chars = 64;
  // The LUID is turned back into a name so that tests can compare readable text. That works
  // because the launcher gets its LUIDs from the real LookupPrivilegeValueW. The first entry alone
  // is read: one privilege for each call.
  LookupPrivilegeNameW(nullptr, &state->Privileges[0].Luid, name, &chars);
  g_system->privileges.push_back(name);
  if (g_system->privilegeError != 0) {
    SetLastError(g_system->privilegeError);
    return FALSE;
  }
  // Success is reported without changing the token, so no test depends on the rights of the
  // account it runs under.
  return TRUE;
}
BOOL WINAPI fakeEnumProcesses(DWORD* ids, DWORD size, DWORD* returned) {
  // As in EnumProcesses, both sizes are in bytes: a buffer of 8 bytes holds two ids, and three ids
  // given back are reported as 12. A buffer that is too small gets a shortened list, not an error.
  DWORD count = std::min<DWORD>(static_cast<DWORD>(g_system->processes.size()), size / sizeof(DWORD));
  std::copy(g_system->processes.begin(), g_system->processes.begin() + count, ids);
  *returned = count * sizeof(DWORD);
  return TRUE;
}
BOOL WINAPI fakeEnumModules(HANDLE, HMODULE* modules, DWORD, DWORD* needed) {
  *modules = GetModuleHandleW(nullptr);
  *needed = sizeof(HMODULE);
  return TRUE;
}
DWORD WINAPI fakeBaseName(HANDLE process, HMODULE, wchar_t* name, DWORD size) {
  // Processes are compared by id, because two handles to one process can differ in value. Whatever
  // is not this process is called other.exe and so cannot be taken for the shell.
  std::wstring text = GetProcessId(process) == GetCurrentProcessId() ? g_system->shellModule : L"other.exe";
  if (text.empty()) return 0;
  wcsncpy_s(name, size, text.c_str(), _TRUNCATE);
  return static_cast<DWORD>(wcslen(name));
}
// Opening tokens and looking up privilege values stay real, since the fakes work on real tokens
// and LUIDs. What depends on the machine's sessions, processes or rights is faked.
CQvWin32API::Entries fakeEntries() {
  CQvWin32API::Entries entries;
  entries.OpenProcessToken = &::OpenProcessToken;
  entries.LookupPrivilegeValueW = &::LookupPrivilegeValueW;
  entries.AdjustTokenPrivileges = &fakeAdjust;
  entries.EnumProcesses = &fakeEnumProcesses;
  entries.EnumProcessModules = &fakeEnumModules;
  entries.GetModuleBaseNameW = &fakeBaseName;
  entries.WTSQueryUserToken = &fakeQueryUserToken;
  entries.WTSEnumerateSessionsW = &fakeEnumerateSessions;
  entries.WTSFreeMemory = &fakeFree;
  return entries;
}

WTS_SESSION_INFOW session(DWORD id, WTS_CONNECTSTATE_CLASS state) {
  WTS_SESSION_INFOW info{};
  info.SessionId = id;
  info.State = state;
  return info;
}

const wchar_t kWinlogon[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
const wchar_t kProgram[] = L"C:\\Suite\\Agent\\QvUpdate.exe";

class LauncherTest : public ::testing::Test {
 protected:
  // The state must be in place before a launcher runs, as the fakes read it. The Shell value is a
  // full path, while the fakes give base names, so the launcher has to compare the last path part.
  void SetUp() override {
    g_system = &system_;
    ASSERT_TRUE(sandbox_.ok());
    ASSERT_TRUE(NorvelTest::HklmSandbox::setText(kWinlogon, L"Shell", L"C:\\windows\\explorer.exe"));
  }
  // The pointer would dangle once the fixture, and system_ with it, is destroyed.
  void TearDown() override { g_system = nullptr; }

  // Runs the launch as the user: whether the starter was asked and started it; the error of a
  // start that did not happen.
  bool runAsUser(DWORD* error) {
    // A new helper is built for each launch and takes the starter held at that moment. A test can
    // therefore replace starter_ between launches and begin again with no recorded starts.
    CCPHelper helper(fakeEntries(), starter_);
    const Norvel::StartResult result = helper.RunProcess(kProgram, {L"/notify", L"/force"}, true);
    *error = result.started() ? 0 : result.error;
    return result.started();
  }
  // What the starter was given, one record per start.
  std::vector<Norvel::StartOptions> starts() const { return starter_->starts(); }

  FakeSystem system_;
  std::shared_ptr<NorvelTest::RecordingProgramStarter> starter_ = std::make_shared<NorvelTest::RecordingProgramStarter>();
  NorvelTest::HklmSandbox sandbox_;
  NorvelTest::LogCapture records_;
};

// Session 5 is the first active one and is chosen; session 6 is active too, but its token is not
// asked for.
TEST_F(LauncherTest, TheActiveSessionsUserStartsIt) {
  system_.sessions = {session(2, WTSDisconnected), session(5, WTSActive), session(6, WTSActive)};
  // The odd start value shows that the launch really wrote the error: a zero afterwards cannot be
  // left over from here.
  DWORD error = 0xdeadbeef;
  ASSERT_TRUE(runAsUser(&error)) << records_.dump();
  EXPECT_EQ(0u, error);
  ASSERT_EQ(1u, starts().size());
  const Norvel::StartOptions start = starts()[0];
  EXPECT_EQ(kProgram, start.program);
  EXPECT_EQ((std::vector<std::wstring>{kProgram, L"/notify", L"/force"}), starter_->arguments(0));
  // The bit 0x01000000 marks the session path in these tests: a start with the shell's token
  // carries 0x00000400 alone.
  EXPECT_EQ(0x01000400u, start.creationFlags);
  EXPECT_EQ(L"winsta0\\default", start.desktop);
  // The working folder is the program's path up to its last backslash, without that backslash.
  EXPECT_EQ(L"C:\\Suite\\Agent", start.workingFolder);
  EXPECT_NE(nullptr, start.userToken) << "the session user's token";
  EXPECT_FALSE(start.waitMs.has_value()) << "the notify run is not waited for";
  // (The environment block needs the machine's real keys, hidden by the sandbox here: the
  // real calls below make one.)
  // The disconnected session is looked at for an administrator's token, the active one used.
  EXPECT_EQ((std::vector<ULONG>{2, 5}), system_.tokenQueries);
  // Each privilege is adjusted by a call of its own, and the round of three is made twice in one
  // launch, in the same order.
  EXPECT_EQ((std::vector<std::wstring>{L"SeTcbPrivilege", L"SeAssignPrimaryTokenPrivilege",
                                       L"SeIncreaseQuotaPrivilege", L"SeTcbPrivilege",
                                       L"SeAssignPrimaryTokenPrivilege", L"SeIncreaseQuotaPrivilege"}),
            system_.privileges);
  EXPECT_EQ(1, system_.freed);
  EXPECT_TRUE(records_.has(1, L"CCPHelper::_RunProcessAsUserXP",
                           L"Successfully created process (\"C:\\Suite\\Agent\\QvUpdate.exe\" /notify /force) in the "
                           L"current users context"))
      << records_.dump();
  // State = 0 is the value of WTSActive.
  EXPECT_TRUE(records_.has(1, L"_IsActiveOrAdminSessionAvailable: Active SessionId = 5, State = 0\n"));
}

TEST_F(LauncherTest, WithoutAnActiveSessionTheShellsUserStartsIt) {
  // None of these sessions is active, so the session path ends with 1312 and the shell is looked
  // for.
  system_.sessions = {session(2, WTSDisconnected), session(3, WTSDisconnected), session(4, WTSListen)};
  // The shell is found by walking this list. Processes 0 and 4 must be passed over; the last one
  // matches because EXPLORER.EXE and explorer.exe are compared without regard to case.
  system_.processes = {0, 4, GetCurrentProcessId()};
  system_.shellModule = L"EXPLORER.EXE";
  DWORD error = 0xdeadbeef;
  ASSERT_TRUE(runAsUser(&error)) << records_.dump();
  EXPECT_EQ(0u, error);
  ASSERT_EQ(1u, starts().size());
  EXPECT_EQ(0x00000400u, starts()[0].creationFlags);
  EXPECT_EQ(L"winsta0\\default", starts()[0].desktop);
  EXPECT_EQ(L"C:\\Suite\\Agent", starts()[0].workingFolder);
  EXPECT_NE(nullptr, starts()[0].userToken) << "the shell's token";
  // The failed session path is recorded at level 4 even though the launch as a whole succeeds.
  EXPECT_TRUE(records_.has(4, L"CCPHelper::_RunProcessAsUserXP",
                           L"CCPHelper::_RunProcessAsUserXP(): Active Session Is Not Available. GetLastError() "
                           L"returned 1312\n"))
      << records_.dump();
  EXPECT_TRUE(records_.has(1, L"CCPHelper::_GetShellProgram", L"The shell program is: C:\\windows\\explorer.exe"));
  EXPECT_TRUE(records_.has(1, L"CCPHelper::_GetShellPid",
                           L"The Current Shell PID = " + std::to_wstring(GetCurrentProcessId())));
}

TEST_F(LauncherTest, ARefusedSessionStepFallsBackToTheShell) {
  struct Case {
    const char* name;
    // Zero means that this step is not refused, so each row breaks one step and leaves the others
    // working.
    DWORD userTokenError, privilegeError;
    bool enumerationFails;
    const wchar_t* function;
    const wchar_t* record;
  };
  const wchar_t kXP[] = L"CCPHelper::_RunProcessAsUserXP";
  const Case cases[] = {
      {"no user token", ERROR_NO_TOKEN, 0, false, kXP, L"WTSQueryUserToken failed. Session ID = 5, GetLastError = 1008"},
      {"no privilege", 0, ERROR_PRIVILEGE_NOT_HELD, false, kXP,
       L"CCPHelper::_RunProcessAsUserNT: _AdjustPrivilege failed with error: 1314 for SeTcbPrivilege"},
      {"no session list", 0, 0, true, L"CCPHelper::_IsActiveOrAdminSessionAvailable",
       L"WTSEnumerateSessions failed: GetLastError() returned 5\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The assignment refills the object that g_system points to, so the pointer stays good. Rows
    // would otherwise share their recorded queries and errors.
    system_ = FakeSystem{};
    starter_ = std::make_shared<NorvelTest::RecordingProgramStarter>();
    records_.clear();
    system_.sessions = {session(5, WTSActive)};
    system_.userTokenError = c.userTokenError;
    system_.enumerationFails = c.enumerationFails;
    // The shell can be found in each row, so a launch that fails here fails for the refused step
    // and not for want of a shell.
    system_.processes = {GetCurrentProcessId()};
    system_.shellModule = L"explorer.exe";
    DWORD error = 0xdeadbeef;
    if (c.privilegeError != 0) {
      // Refused privileges refuse the shell path too.
      system_.privilegeError = c.privilegeError;
      // The two paths stop at different privileges: the session path at SeTcbPrivilege, the shell
      // path at SeAssignPrimaryTokenPrivilege. Both write a record, and the caller gets 1314.
      EXPECT_FALSE(runAsUser(&error));
      EXPECT_EQ(c.privilegeError, error);
      EXPECT_TRUE(starts().empty());
      EXPECT_TRUE(records_.has(4, L"CCPHelper::_RunProcessAsUserNT",
                               L"CCPHelper::_RunProcessAsUserNT: _AdjustPrivilege failed with error: 1314 for "
                               L"SeAssignPrimaryTokenPrivilege"))
          << records_.dump();
    } else {
      EXPECT_TRUE(runAsUser(&error));
      EXPECT_EQ(0u, error);
      ASSERT_EQ(1u, starts().size());
      EXPECT_EQ(0x00000400u, starts()[0].creationFlags) << "the shell's token";
    }
    EXPECT_TRUE(records_.has(4, c.function, c.record)) << records_.dump();
  }
}

// The starter decides about the program once: a program it refuses is not tried again with
// the shell's token; a creation that failed (the session's token refused by the system) is.
TEST_F(LauncherTest, OnlyAFailedCreationTriesTheShellsUser) {
  struct Case {
    const char* name;
    Norvel::StartStep step;
    DWORD error;
    // How often the starter is asked: 1 for the session's user alone, 2 when the shell's user is
    // tried as well.
    size_t starts;
  };
  const Case cases[] = {
      {"untrusted program", Norvel::StartStep::Trust, ERROR_ACCESS_DENIED, 1},
      {"outside the suite's folders", Norvel::StartStep::Folder, ERROR_ACCESS_DENIED, 1},
      {"no such program", Norvel::StartStep::Path, ERROR_FILE_NOT_FOUND, 1},
      {"creation refused", Norvel::StartStep::Create, ERROR_PRIVILEGE_NOT_HELD, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    system_ = FakeSystem{};
    starter_ = std::make_shared<NorvelTest::RecordingProgramStarter>();
    records_.clear();
    system_.sessions = {session(5, WTSActive)};
    system_.processes = {GetCurrentProcessId()};
    system_.shellModule = L"explorer.exe";
    // In the last row the answer has to hold for both starts, since the launch is expected to fail
    // after the shell's try too.
    starter_->answer({c.error, c.step});
    DWORD error = 0xdeadbeef;
    EXPECT_FALSE(runAsUser(&error));
    // The starter's error reaches the caller unchanged, whichever step gave it.
    EXPECT_EQ(c.error, error);
    ASSERT_EQ(c.starts, starts().size());
    EXPECT_EQ(0x01000400u, starts()[0].creationFlags) << "the session's user first";
    if (c.starts == 2) {
      EXPECT_EQ(0x00000400u, starts()[1].creationFlags) << "then the shell's";
    }
    EXPECT_TRUE(records_.has(4, L"CCPHelper::_RunProcessAsUserXP",
                             L"CreateProcessAsUser for XP failed. GetLastError = " + std::to_wstring(c.error)))
        << records_.dump();
  }
}

// Each row breaks the search for the shell at another point: no process has the name (2), the path
// ends in a backslash and leaves no name (87), or the value cannot be read (2).
TEST_F(LauncherTest, WithoutTheShellNothingStarts) {
  struct Case {
    const char* name;
    const wchar_t* shell;  // null: no value
    std::wstring module;
    DWORD error;
    const wchar_t* record;
  };
  const Case cases[] = {
      {"the shell does not run", L"explorer.exe", L"notepad.exe", 2, L"Could not find the Shell PID"},
      {"the shell's name is empty", L"C:\\windows\\", L"explorer.exe", 87,
       L"Trying to get PID of the Shell. The shell name is EMPTY"},
      {"no shell value", nullptr, L"explorer.exe", 2, L"RegQueryValueEx failed. ErrorCode: 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    system_ = FakeSystem{};
    starter_ = std::make_shared<NorvelTest::RecordingProgramStarter>();
    records_.clear();
    // With no active session the shell is the one way left, so its failure is the launch's
    // failure.
    system_.sessions = {session(4, WTSDisconnected)};
    system_.processes = {GetCurrentProcessId()};
    system_.shellModule = c.module;
    // The rows share one sandbox, so each must set or delete the value itself; it would otherwise
    // see what the row before left.
    if (c.shell) {
      ASSERT_TRUE(NorvelTest::HklmSandbox::setText(kWinlogon, L"Shell", c.shell));
    } else {
      Norvel::UniqueHKey key;
      // SetUp has written the Shell value, so the key exists; KEY_SET_VALUE is the right that
      // deleting a value needs.
      ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWinlogon, 0, KEY_SET_VALUE, key.put()));
      RegDeleteValueW(key.get(), L"Shell");
    }
    DWORD error = 0xdeadbeef;
    EXPECT_FALSE(runAsUser(&error));
    EXPECT_EQ(c.error, error);
    EXPECT_TRUE(starts().empty());
    EXPECT_TRUE(records_.hasText(c.record)) << records_.dump();
  }
}

TEST_F(LauncherTest, ArgumentsAndFolders) {
  system_.sessions = {session(1, WTSActive)};
  struct Case {
    const wchar_t* path;
    std::vector<std::wstring> arguments;
    // The program is quoted in each row, an argument just where it needs it: /notify stays bare,
    // while the one holding a space and a tab gets quotes.
    const wchar_t* commandLine;
    const wchar_t* folder;
  };
  const Case cases[] = {
      {L"C:\\Suite\\Agent\\QvUpdate.exe", {}, L"\"C:\\Suite\\Agent\\QvUpdate.exe\"", L"C:\\Suite\\Agent"},
      {L"C:\\Program Files\\Suite\\QvUpdate.exe", {L"/notify", L"/reboot"},
       L"\"C:\\Program Files\\Suite\\QvUpdate.exe\" /notify /reboot", L"C:\\Program Files\\Suite"},
      // An argument stays one argument, whatever it holds.
      {L"C:\\Suite\\QvUpdate.exe", {L"/notify", L"a b\t/x"}, L"\"C:\\Suite\\QvUpdate.exe\" /notify \"a b\t/x\"",
       L"C:\\Suite"},
  };
  for (const auto& c : cases) {
    starter_ = std::make_shared<NorvelTest::RecordingProgramStarter>();
    // runAsUser passes no folders, so the helper is built here with one, to show that the list
    // reaches the starter.
    CCPHelper helper(fakeEntries(), starter_, {L"C:\\Suite"});
    EXPECT_TRUE(helper.RunProcess(c.path, c.arguments, true).started());
    ASSERT_EQ(1u, starts().size());
    // The starter receives program and arguments apart; the command line is put together here,
    // with the framework's own builder, for comparison.
    EXPECT_EQ(std::wstring(c.commandLine), *Norvel::buildCommandLine(starts()[0].program, starts()[0].arguments));
    EXPECT_EQ(std::wstring(c.folder), starts()[0].workingFolder);
    EXPECT_EQ((std::vector<std::wstring>{L"C:\\Suite"}), starts()[0].allowedFolders);
  }
}

// ---- for real ----

// The framework's starter for real (its trust check answered by the test: the stub is the
// program, the trust rules have tests of their own).
TEST(LauncherForReal, ThePlainStartRunsInTheProgramsFolder) {
  NorvelTest::TempFolder folder(L"cphelper");
  const std::wstring program = folder.file(L"QvUpdate.exe");
  ASSERT_TRUE(NorvelTest::copyStandIn(L"stubprogram\\stub_program.exe", program));
  const std::wstring log = folder.file(L"started.log");
  const std::wstring folders = folder.file(L"folders.log");
  // The child inherits the environment as it is at its creation, so both variables must be set
  // before the launch.
  SetEnvironmentVariableW(L"NORVEL_STUB_LOG", log.c_str());
  SetEnvironmentVariableW(L"NORVEL_STUB_FOLDER_LOG", folders.c_str());
  NorvelTest::LogCapture records;
  // The trust check answers 0 for whatever file it is given, which lets the start go ahead; the
  // path and folder checks still apply, as the two refusals below show.
  auto starter = std::make_shared<Norvel::ProgramStarter>(nullptr, nullptr, [](const Norvel::HeldFile&) { return 0u; });
  CCPHelper helper(starter, {folder.path()});
  Norvel::StartResult started = helper.RunProcess(program, {L"/notify", L"/force"}, false);
  // The running child has its own copy of the environment, so clearing is possible already. It
  // comes before the ASSERT because a failure there leaves the test and would leave the variables
  // set.
  SetEnvironmentVariableW(L"NORVEL_STUB_LOG", nullptr);
  SetEnvironmentVariableW(L"NORVEL_STUB_FOLDER_LOG", nullptr);
  ASSERT_TRUE(started.started()) << started.error;
  EXPECT_EQ(0u, started.error);
  // The logs can be read only once the child has ended. After 20 seconds the test stops here
  // rather than read files that may be incomplete.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(started.process.get(), 20000));
  // Gives the first line, or an empty text when the file cannot be opened, so a log that was not
  // written shows up as a failed comparison.
  auto lines = [](const std::wstring& path) {
    std::ifstream in(path.c_str());
    std::string line;
    std::getline(in, line);
    return line;
  };
  EXPECT_EQ("\"" + std::string(program.begin(), program.end()) + "\" /notify /force", lines(log));
  EXPECT_EQ(std::string(folder.path().begin(), folder.path().end()), lines(folders));
  EXPECT_TRUE(records.has(1, L"CCPHelper::_RunProcessNormal",
                          L"Successfully created process (\"" + program + L"\" /notify /force)"));
  // A program that is not there, and one outside the folders given.
  records.clear();
  // The name lies inside the folder given to the helper, so it is the absent file and not the
  // folder rule that refuses it.
  started = helper.RunProcess(folder.file(L"none.exe"), {}, false);
  EXPECT_FALSE(started.started());
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), started.error);
  EXPECT_TRUE(records.has(4, L"CCPHelper::_RunProcessNormal",
                          L"Failed to create process (\"" + folder.file(L"none.exe") + L"\"). ErrorCode: 2"));
  // The same stub is copied here and does exist, so its place outside the helper's folder is what
  // stops the start.
  NorvelTest::TempFolder other(L"cphelper-other");
  const std::wstring outside = other.file(L"QvUpdate.exe");
  ASSERT_TRUE(NorvelTest::copyStandIn(L"stubprogram\\stub_program.exe", outside));
  started = helper.RunProcess(outside, {}, false);
  EXPECT_FALSE(started.started());
  EXPECT_EQ(Norvel::StartStep::Folder, started.failedStep);
}

// What Wine 8 answers to the calls the launcher makes for real: of the three privileges,
// SeAssignPrimaryTokenPrivilege is not held (AdjustTokenPrivileges succeeds and leaves 1300,
// not all assigned); the session enumeration succeeds without any session, so the session path
// finds no active one (1312). (A failure here means Wine changed: the notes in README.md need
// the new answer.)
TEST(LauncherForReal, WhatWineAnswersForThePrivilegesAndTheSessions) {
  CCPHelper helper;
  Norvel::UniqueHandle token;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, token.put()));
  const std::pair<const wchar_t*, DWORD> privileges[] = {
      {L"SeTcbPrivilege", 0}, {L"SeAssignPrimaryTokenPrivilege", ERROR_NOT_ALL_ASSIGNED}, {L"SeIncreaseQuotaPrivilege", 0}};
  for (const auto& [privilege, left] : privileges) {
    // Success must overwrite this value, with 0 or with 1300. _AdjustPrivilege returns 0 in both
    // cases, so a privilege that is not held can be told by the last error alone.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(0u, helper._AdjustPrivilege(token.get(), privilege)) << privilege;
    EXPECT_EQ(left, GetLastError()) << privilege << " (1300: not all assigned)";
  }
  DWORD session = 0;
  EXPECT_EQ(static_cast<DWORD>(ERROR_NO_SUCH_LOGON_SESSION), helper._IsActiveOrAdminSessionAvailable(&session));
  // The variable began at 0, so the call writes this value even when it returns an error; a caller
  // must look at the result before using the session.
  EXPECT_EQ(0xFFFFFFFEu, session) << "Wine lists no session";
  EXPECT_TRUE(helper._IsAdminToken(nullptr)) << "Wine's user is an administrator";
  // The user's environment block from a token.
  UniqueEnvironmentBlock environment(helper._LoadProfileAndEnvironment(token.get()));
  EXPECT_TRUE(environment.valid());
}

// ---- the notify run's choice ----

class SessionOf : public Norvel::ProcessAPI {
 public:
  // Without a value, processIdToSessionId fails, as for a process whose session cannot be found.
  explicit SessionOf(std::optional<DWORD> session) : session_(session) {}
  DWORD getCurrentProcessId() override { return 4242; }
  BOOL processIdToSessionId(DWORD process, DWORD* session) override {
    // An id other than 4242 is refused, so the code under test must ask about its own process. On
    // failure the output is left untouched.
    if (process != 4242 || !session_) return FALSE;
    *session = *session_;
    return TRUE;
  }

 private:
  std::optional<DWORD> session_;
};

DWORD g_console = 0;
DWORD WINAPI fakeConsole() { return g_console; }

// The run starts plainly when its own session is known, is not 0 and equals the console's, and the
// session calls are bound. Own 3 with console 3 gives false; own 3 with console 1, own 0, or an
// unknown session gives true.
TEST(NotifyUserContext, AsTheUserUnlessThisIsTheConsolesSession) {
  WtsApiTable::Entries bound;
  // g_system is null in this test, so the fakes that read it serve merely as bound, non-null
  // entries: the choice must not list sessions or ask for tokens.
  bound.WTSEnumerateSessionsW = &fakeEnumerateSessions;
  bound.WTSFreeMemory = &fakeFree;
  bound.WTSQuerySessionInformationW = &::WTSQuerySessionInformationW;
  bound.WTSRegisterSessionNotification = &::WTSRegisterSessionNotification;
  bound.WTSUnRegisterSessionNotification = &::WTSUnRegisterSessionNotification;
  bound.WTSQueryUserToken = &fakeQueryUserToken;
  bound.WTSGetActiveConsoleSessionId = &fakeConsole;
  WtsApiTable::Entries incomplete = bound;
  // One null entry makes the table count as unbound. Its row uses 3 and 3, which would start
  // plainly with a full table, so the true there comes from this entry.
  incomplete.WTSQuerySessionInformationW = nullptr;
  struct Case {
    const char* name;
    std::optional<DWORD> own;
    DWORD console;
    bool complete;
    bool asUser;
  };
  const Case cases[] = {
      {"session 0", 0u, 1, true, true},           {"no session", std::nullopt, 1, true, true},
      {"the console's own", 3u, 3, true, false},  {"another console", 3u, 1, true, true},
      {"unbound session calls", 3u, 3, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_console = c.console;
    SessionOf process(c.own);
    // A table is made for each row because the call can free its binding, after which the table
    // could not serve another row.
    WtsApiTable sessions(c.complete ? bound : incomplete);
    EXPECT_EQ(c.asUser, Norvel::notifyRunsAsUser(process, sessions));
    // The freed binding is checked for a known session other than 0.
    if (c.own.value_or(0) != 0) {
      EXPECT_EQ(nullptr, sessions.entries().WTSGetActiveConsoleSessionId) << "the binding is freed again";
    }
  }
  // Wine: the console's session is this process's own, so the notify run starts plainly.
  Norvel::ProcessAPI real;
  WtsApiTable sessions;
  EXPECT_FALSE(Norvel::notifyRunsAsUser(real, sessions));
}

}  // namespace
