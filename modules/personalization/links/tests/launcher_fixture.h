// What the launcher's tests share: a recording stand-in of the launcher's shell calls, the
// framework's program starter over a recording stand-in of the process creation (so the path,
// folder, held-file and trust steps of every start are the real ones), and the machine's registry
// and files set up as an installed product (the trust checks of the programs started need the
// machine's certificate stores, so these tests work on the machine's registry and put every key
// they touch back).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "links/launch_api.h"
#include "links/qv_pers_qwk_helper.h"
#include "runtime/process_api.h"
#include "runtime/program_starter.h"
#include "norvel_test/log_capture.h"
#include "norvel_test/saved_registry_key.h"
#include "norvel_test/temp_folder.h"

namespace LauncherTest {

inline std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// "{temp}" replaced by `folder`, "{temp/}" by the same with forward slashes (for file URLs).
std::wstring filled(std::wstring text, const std::wstring& folder);

// Records what the shell would open instead of opening it; answers the shell's questions from
// its tables (nothing is dangerous unless a test says so).
class RecordingLaunch : public Norvel::LaunchAPI {
 public:
  struct ShellCall {
    std::wstring verb, file, parameters;
    int show = 0;
    bool hasParameters = false;
  };

  INT_PTR shellExecute(const wchar_t* verb, const wchar_t* file, const wchar_t* parameters, int show) override;
  BOOL assocIsDangerous(const wchar_t* type) override;
  const wchar_t* getCommandLine() override { return ownCommandLine.c_str(); }
  DWORD getShortPathName(const wchar_t* path, wchar_t* buffer, DWORD size) override;
  UINT getSystemDirectory(wchar_t* buffer, UINT size) override;
  DWORD getFileAttributes(const wchar_t* path) override;

  // What the calls answer.
  INT_PTR shellAnswer = 42;
  std::set<std::wstring> dangerous;               // extensions, lower case
  std::wstring ownCommandLine = L"\"C:\\host\\modhost.exe\" --module Tailorer.dll";
  std::set<std::wstring> shortPaths;              // paths the short-path call knows (as given)
  std::set<std::wstring> systemFiles;             // file names in the system folder, lower case

  // What was asked.
  std::vector<ShellCall> shell;
  std::vector<std::wstring> dangerQuestions;
};

// Records the processes the starter would make instead of making them.
class RecordingProcesses : public Norvel::ProcessAPI {
 public:
  struct Call {
    std::wstring program, commandLine, desktop;
    bool inherit = true, environment = false, folder = false;
    DWORD flags = 0;
    int show = -1;  // -1: none given
    // The command line as the started program splits it, its program first.
    std::vector<std::wstring> arguments() const;
  };

  BOOL createProcess(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                     LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                     LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                     LPPROCESS_INFORMATION processInformation) override;
  DWORD getLastError() override { return error; }

  bool starts = true;                // the creation succeeds
  DWORD error = ERROR_FILE_NOT_FOUND;  // its error when it does not
  std::vector<Call> calls;
};

// The launcher's machine: HKLM "SOFTWARE\Quorva\QWK", "Platform", "CoreUI" and the product
// agent's class as an installed product has them, the programs in a folder of the test's own:
//   <temp>\qwk\               the product install folder, with "qvuihost.exe" (signed)
//   <temp>\agent\QvAgent.exe  the product agent, "QvUpdate.exe" beside it (both signed)
//   <temp>\platform\QvUICnt.exe   the UI container (signed), HKLM "...\Platform" "Install Dir"
//   <temp>\qwk\tools\tool.exe (signed), <temp>\qwk\tools\raw.exe (unsigned),
//   <temp>\qwk\my tools\tool.exe (signed): programs of the suite's install folder
//   <temp>\bin\tool.exe (signed), <temp>\a b\tool.exe (signed): programs elsewhere
//   <temp>\b\browser.exe, <temp>\e\editor.exe (signed): programs that open documents
//   <temp>\r\reader.exe (signed by another maker), <temp>\r\raw.exe (unsigned): the same
// The utility library stand-in is found through its stored folder. The machine's classes
// (HKLM "SOFTWARE\Classes") register no program for the types and schemes the tests use until a
// test says so (registerHandler).
class LauncherMachine : public ::testing::Test {
 protected:
  void SetUp() override;

  std::wstring path(const std::wstring& relative) const { return temp.file(relative); }
  void setText(const std::wstring& key, const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ);
  void setDword(const std::wstring& key, const wchar_t* name, DWORD value);
  void removeValue(const std::wstring& key, const wchar_t* name);
  // A stand-in copied into the test's folder (relative to standins\).
  void place(const wchar_t* standIn, const std::wstring& relative);
  // The classes of `hive` (the machine's, or the user's of HKCU) register `command` to open
  // `association` (one of kAssociations): a type (".txt") through a ProgID of the test's own
  // ("NorvelTest" and the type), a scheme ("https") by its own command. `command` empty: the
  // association is registered by no one there. Put back when the test ends.
  void registerCommand(const std::wstring& association, const std::wstring& command, HKEY hive = HKEY_LOCAL_MACHINE,
                       DWORD type = REG_SZ);
  // The same with the command "<program in quotes>" "%1".
  void registerHandler(const std::wstring& association, const std::wstring& program, HKEY hive = HKEY_LOCAL_MACHINE);
  // The links settings ("SOFTWARE\Quorva\QWK\Settings\<key>").
  void setLink(const std::wstring& key, const wchar_t* name, const std::wstring& value);
  void setLinkDword(const std::wstring& key, const wchar_t* name, DWORD value);
  // The UI host installed and enabled (or not).
  void enableUiHost(bool enabled);
  CQvPersQwkHelper& launcher();
  // The command line the container got (the recorded process start at `index`), after its
  // quoted program and a blank.
  std::wstring containerArguments(size_t index = 0) const;
  // Exactly one program started: this one (compared without regard to case), with these
  // arguments as it splits its command line.
  void expectStarted(const std::wstring& program, const std::vector<std::wstring>& arguments);
  std::wstring fill(const std::wstring& text) const { return filled(text, temp.path()); }

  static const std::wstring kQwk;
  static const std::wstring kSettings;
  static const std::wstring kPlatform;
  static const std::wstring kCoreUi;
  static const std::wstring kAgentClass;
  // The types and schemes the tests register.
  static const std::vector<std::wstring> kAssociations;

  NorvelTest::SavedRegistryKey quorva{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva", NorvelTest::SavedRegistryKey::kRemoveIfNew};
  NorvelTest::SavedRegistryKey cache{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\Volatile",
                                     NorvelTest::SavedRegistryKey::kRemoveIfNew};
  NorvelTest::SavedRegistryKey qwk{HKEY_LOCAL_MACHINE, kQwk};
  NorvelTest::SavedRegistryKey platform{HKEY_LOCAL_MACHINE, kPlatform};
  NorvelTest::SavedRegistryKey coreUi{HKEY_LOCAL_MACHINE, kCoreUi};
  NorvelTest::SavedRegistryKey agentClass{HKEY_LOCAL_MACHINE, kAgentClass};
  NorvelTest::SavedRegistryKey vaultkin{HKEY_LOCAL_MACHINE, L"software\\Vaultkin"};
  NorvelTest::TempFolder temp{L"launcher"};
  NorvelTest::LogCapture log;
  std::shared_ptr<RecordingLaunch> api = std::make_shared<RecordingLaunch>();
  std::shared_ptr<RecordingProcesses> processes = std::make_shared<RecordingProcesses>();
  std::shared_ptr<Norvel::ProgramStarter> starter = std::make_shared<Norvel::ProgramStarter>(processes);
  int networkState = -1;

 private:
  // The classes' keys of kAssociations and their ProgIDs, in both hives, as they were.
  std::vector<std::unique_ptr<NorvelTest::SavedRegistryKey>> classes_;
  std::unique_ptr<CQvPersQwkHelper> launcher_;
};

}  // namespace LauncherTest
