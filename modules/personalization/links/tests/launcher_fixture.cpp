/*
 * Gives the launcher's tests a machine they can shape and recorders that stand where the shell and
 * process creation would be. SetUp clears the association and product keys, writes the install
 * folders and copies stub programs into the test's folder. A test then adds associations and
 * settings, drives the object from launcher() and reads back what the recorders kept. The
 * recorders answer from public fields and are shared with the launcher by shared pointer, so a
 * field changed between two calls counts for the second.
 */
#include "launcher_fixture.h"

#include <algorithm>
#include <cwctype>

#include "norvel_test/command_line.h"
#include "norvel_test/stand_ins.h"

namespace LauncherTest {

namespace {

// towlower sees one unit at a time and follows the C locale, so only one-to-one case pairs are
// folded.
std::wstring lowered(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

}  // namespace

// The order of the two tokens does not matter, as neither can match inside the other. With the
// folder C:\t, "{temp}\a {temp/}/a" becomes "C:\t\a C:/t/a".
std::wstring filled(std::wstring text, const std::wstring& folder) {
  std::wstring slashed = folder;
  for (auto& c : slashed) {
    if (c == L'\\') c = L'/';
  }
  for (const auto& [token, value] : {std::pair<std::wstring, std::wstring>{L"{temp}", folder}, {L"{temp/}", slashed}}) {
    // The search resumes after the inserted value, so a folder whose name holds the token cannot
    // keep the loop going for ever.
    for (size_t at = text.find(token); at != std::wstring::npos; at = text.find(token, at + value.size())) {
      text.replace(at, token.size(), value);
    }
  }
  return text;
}

// hasParameters keeps a null parameters pointer apart from an empty string, since both are
// recorded as an empty text.
INT_PTR RecordingLaunch::shellExecute(const wchar_t* verb, const wchar_t* file, const wchar_t* parameters, int show) {
  shell.push_back({verb ? verb : L"(null)", file ? file : L"(null)", parameters ? parameters : L"", show,
                   parameters != nullptr});
  // ShellExecute reports success by a value above 32, so the default of 42 plays a success; a test
  // sets a lower one to play a failure.
  return shellAnswer;
}

// Copies what it needs out of the caller's pointers, which may be gone once the call returns. The
// record is made before the answer is chosen, so a start that fails still counts in calls.
BOOL RecordingProcesses::createProcess(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                                       LPSECURITY_ATTRIBUTES, BOOL inheritHandles, DWORD creationFlags,
                                       LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                                       LPPROCESS_INFORMATION processInformation) {
  Call call;
  call.program = applicationName ? applicationName : L"(null)";
  call.commandLine = commandLine ? commandLine : L"(null)";
  call.inherit = inheritHandles != FALSE;
  call.flags = creationFlags;
  call.environment = environment != nullptr;
  call.folder = currentDirectory != nullptr;
  if (startupInfo) {
    call.desktop = startupInfo->lpDesktop ? startupInfo->lpDesktop : L"(null)";
    // wShowWindow means something only with its flag. Without it show stays -1, which cannot be
    // taken for SW_HIDE, whose value is 0.
    if (startupInfo->dwFlags & STARTF_USESHOWWINDOW) call.show = startupInfo->wShowWindow;
  }
  calls.push_back(call);
  // processInformation is not touched on failure; the reason is what getLastError() then answers
  // from the error field.
  if (!starts) return FALSE;
  *processInformation = PROCESS_INFORMATION{};
  // The structure was zeroed just before, so both handles are null: no process stands behind this
  // id.
  processInformation->dwProcessId = 4242;
  return TRUE;
}

std::vector<std::wstring> RecordingProcesses::Call::arguments() const {
  return NorvelTest::commandLineArguments(commandLine);
}

// The question is recorded as asked but looked up in lower case: ".BAT" finds the entry ".bat". An
// entry written with capitals would never match.
BOOL RecordingLaunch::assocIsDangerous(const wchar_t* type) {
  dangerQuestions.push_back(type ? type : L"(null)");
  return dangerous.count(lowered(type ? type : L"")) ? TRUE : FALSE;
}

// Keeps the length convention of the Windows call: 0 for failure, the size with the terminator
// when the buffer is too small, else the length without it. A known path is its own short form and
// must match in case. For one of 10 characters, a size of 10 gives 11 and a size of 11 gives 10.
DWORD RecordingLaunch::getShortPathName(const wchar_t* path, wchar_t* buffer, DWORD size) {
  if (path == nullptr || shortPaths.count(path) == 0) return 0;
  const std::wstring text = path;
  // Tested before the copy, because wcscpy_s treats a buffer that is too small as an invalid
  // parameter instead of cutting the text.
  if (text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
  wcscpy_s(buffer, size, text.c_str());
  return static_cast<DWORD>(text.size());
}

// The folder is fixed, whatever the real machine has, and must stay the one getFileAttributes()
// knows. It has 19 characters, so 20 is the smallest size that gets the text; 19 gets 20 back.
UINT RecordingLaunch::getSystemDirectory(wchar_t* buffer, UINT size) {
  const std::wstring folder = L"C:\\windows\\system32";
  if (folder.size() + 1 > size) return static_cast<UINT>(folder.size() + 1);
  wcscpy_s(buffer, size, folder.c_str());
  return static_cast<UINT>(folder.size());
}

// Sees the table and never the disk. "C:\Windows\System32\Cmd.exe" is looked up as "cmd.exe"; a
// null path or one in another folder does not exist.
DWORD RecordingLaunch::getFileAttributes(const wchar_t* path) {
  const std::wstring text = lowered(path ? path : L"");
  const std::wstring folder = L"c:\\windows\\system32\\";
  // A text shorter than the folder compares as unequal, so the substr below cannot start past the
  // end.
  if (text.compare(0, folder.size(), folder) != 0) return INVALID_FILE_ATTRIBUTES;
  return systemFiles.count(text.substr(folder.size())) ? FILE_ATTRIBUTE_NORMAL : INVALID_FILE_ATTRIBUTES;
}

const std::wstring LauncherMachine::kQwk = L"SOFTWARE\\Quorva\\QWK";
const std::wstring LauncherMachine::kSettings = L"SOFTWARE\\Quorva\\QWK\\Settings";
const std::wstring LauncherMachine::kPlatform = L"SOFTWARE\\Quorva\\Platform";
const std::wstring LauncherMachine::kCoreUi = L"SOFTWARE\\Quorva\\CoreUI";
const std::wstring LauncherMachine::kAgentClass = L"SOFTWARE\\Classes\\CLSID\\{E0EC0F2B-773D-4dd7-BE6C-7D85D6AA6269}";
// SetUp saves and clears exactly these, and registerCommand() refuses others, so a new association
// has to be added here first.
const std::vector<std::wstring> LauncherMachine::kAssociations = {
    L".html", L".htm", L".xhtml", L".txt", L".bat", L".zzz", L".nvdoc", L"http", L"https", L"mailto", L"evilproto"};

namespace {

const std::wstring kClasses = L"SOFTWARE\\Classes\\";

// ".txt" gives "NorvelTest.txt". SetUp saves such a key for schemes too, though registerCommand()
// writes one only for types.
std::wstring progIdOf(const std::wstring& association) { return L"NorvelTest" + association; }

}  // namespace

void LauncherMachine::SetUp() {
  for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    for (const std::wstring& association : kAssociations) {
      for (const std::wstring& key : {kClasses + association, kClasses + progIdOf(association)}) {
        // Eleven associations with two keys each in two hives make 44 saved keys. The user's
        // classes are cleared as well because Windows lets them override the machine's.
        classes_.push_back(std::make_unique<NorvelTest::SavedRegistryKey>(hive, key));
        classes_.back()->remove();
      }
    }
  }
  // All removals come before the first write: a later remove() would take the new values away with
  // the old ones.
  qwk.remove();
  platform.remove();
  coreUi.remove();
  agentClass.remove();
  vaultkin.remove();
  setText(kPlatform, L"qvutil64_install_dir", NorvelTest::standInPath(L"qvutil"));
  // This folder is stored with a trailing backslash and the platform's without one, so both
  // spellings are met.
  setText(kQwk, L"Install Dir", path(L"qwk\\"));
  setText(kPlatform, L"Install Dir", path(L"platform"));
  // The empty name writes the key's default value, which is where COM looks for the server program
  // of a class.
  setText(kAgentClass + L"\\LocalServer32", L"", path(L"agent\\QvAgent.exe"));
  place(L"stubprogram\\stub_program.exe", L"qwk\\qvuihost.exe");
  place(L"stubprogram\\stub_program.exe", L"agent\\QvAgent.exe");
  place(L"stubprogram\\stub_program.exe", L"agent\\QvUpdate.exe");
  place(L"stubprogram\\stub_program.exe", L"platform\\QvUICnt.exe");
  place(L"stubprogram\\stub_program.exe", L"qwk\\tools\\tool.exe");
  place(L"stubprogram\\unsigned\\stub_program.exe", L"qwk\\tools\\raw.exe");
  place(L"stubprogram\\stub_program.exe", L"qwk\\my tools\\tool.exe");
  place(L"stubprogram\\stub_program.exe", L"bin\\tool.exe");
  place(L"stubprogram\\stub_program.exe", L"a b\\tool.exe");
  place(L"stubprogram\\stub_program.exe", L"b\\browser.exe");
  place(L"stubprogram\\stub_program.exe", L"e\\editor.exe");
  place(L"stubprogram\\stranger\\stub_program.exe", L"r\\reader.exe");
  place(L"stubprogram\\unsigned\\stub_program.exe", L"r\\raw.exe");
}

void LauncherMachine::registerCommand(const std::wstring& association, const std::wstring& command, HKEY hive,
                                      DWORD type) {
  // What is deleted below comes back only if SetUp saved it, so an unlisted association must stop
  // here. The assertion leaves this function alone; the calling test runs on, marked as failed.
  ASSERT_NE(std::find(kAssociations.begin(), kAssociations.end(), association), kAssociations.end())
      << narrow(association) << " is not put back";
  // Both keys go first so that nothing of an earlier registration survives. The results are
  // ignored, as a missing key is just as good.
  RegDeleteTreeW(hive, (kClasses + association).c_str());
  RegDeleteTreeW(hive, (kClasses + progIdOf(association)).c_str());
  if (command.empty()) return;
  std::wstring commandKey = kClasses + association + L"\\shell\\open\\command";
  // The leading dot tells a type from a scheme. There is a first character to read, as the list
  // checked above has no empty entry.
  if (association[0] == L'.') {
    const std::wstring progId = progIdOf(association);
    ASSERT_EQ(RegSetKeyValueW(hive, (kClasses + association).c_str(), nullptr, REG_SZ, progId.c_str(),
                              static_cast<DWORD>((progId.size() + 1) * sizeof(wchar_t))),
              0);
    commandKey = kClasses + progId + L"\\shell\\open\\command";
  }
  // Creates the missing keys on the way. The size is in bytes and includes the terminator: a
  // command of 10 characters takes 22.
  ASSERT_EQ(RegSetKeyValueW(hive, commandKey.c_str(), nullptr, type, command.c_str(),
                            static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
            0);
}

void LauncherMachine::registerHandler(const std::wstring& association, const std::wstring& program, HKEY hive) {
  registerCommand(association, L"\"" + program + L"\" \"%1\"", hive);
}

void LauncherMachine::setText(const std::wstring& key, const wchar_t* name, const std::wstring& value, DWORD type) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, type, value.c_str(),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            0);
}

void LauncherMachine::setDword(const std::wstring& key, const wchar_t* name, DWORD value) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_DWORD, &value, sizeof value), 0);
}

void LauncherMachine::removeValue(const std::wstring& key, const wchar_t* name) {
  RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name);
}

void LauncherMachine::place(const wchar_t* standIn, const std::wstring& relative) {
  ASSERT_TRUE(NorvelTest::copyStandIn(standIn, path(relative))) << narrow(relative);
}

void LauncherMachine::setLink(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  setText(kSettings + L"\\" + key, name, value);
}

void LauncherMachine::setLinkDword(const std::wstring& key, const wchar_t* name, DWORD value) {
  setDword(kSettings + L"\\" + key, name, value);
}

// Writes registry values only. No program is placed in the coreui folder, so a test that needs one
// there has to add it.
void LauncherMachine::enableUiHost(bool enabled) {
  setText(kCoreUi, L"Install Dir", path(L"coreui"));
  setDword(kCoreUi, L"Enabled", enabled ? 1 : 0);
}

// The markers "(none)" and "(other) " make a comparison fail with a text that tells a missing
// start from a start of another program.
std::wstring LauncherMachine::containerArguments(size_t index) const {
  if (processes->calls.size() <= index) return L"(none)";
  const std::wstring prefix = L"\"" + path(L"platform\\QvUICnt.exe") + L"\" ";
  const std::wstring& line = processes->calls[index].commandLine;
  // The prefix includes the closing quote and the blank, so what remains begins at the first
  // argument. Equality over its whole length means the line is at least that long.
  return _wcsnicmp(line.c_str(), prefix.c_str(), prefix.size()) == 0 ? line.substr(prefix.size()) : L"(other) " + line;
}

void LauncherMachine::expectStarted(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  // Has to be fatal, because the first call is read next.
  ASSERT_EQ(processes->calls.size(), 1u) << log.dump();
  const auto& call = processes->calls[0];
  EXPECT_EQ(_wcsicmp(call.program.c_str(), program.c_str()), 0) << narrow(call.program) << " wanted " << narrow(program);
  std::vector<std::wstring> split = call.arguments();
  ASSERT_FALSE(split.empty()) << narrow(call.commandLine);
  EXPECT_EQ(_wcsicmp(split[0].c_str(), program.c_str()), 0) << narrow(call.commandLine);
  // The program was compared without regard to case; it is taken off here because the arguments
  // must match exactly.
  split.erase(split.begin());
  EXPECT_EQ(split, arguments) << narrow(call.commandLine);
  EXPECT_FALSE(call.inherit);
}

// Built at the first call and kept for the rest of the test, so settings made earlier are in place
// when it is constructed. The lambda reads networkState each time it is asked, so a later change
// still counts.
CQvPersQwkHelper& LauncherMachine::launcher() {
  if (!launcher_) launcher_ = std::make_unique<CQvPersQwkHelper>([this] { return networkState; }, api, starter);
  return *launcher_;
}

}  // namespace LauncherTest
