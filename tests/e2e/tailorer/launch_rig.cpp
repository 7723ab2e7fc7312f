/*
 * Builds the inputs for launcher test rows and judges their results by what the stub programs
 * logged. The path constants tie the parts together: programs() puts stubs at those paths,
 * baseline() and the handler functions register the same paths, and the started() checks compare
 * the command lines that come back. A row's host arguments come from host() and openLink(), and
 * helpers such as inTheUpdater() adapt a finished row. clearStubLog() has to run before a row's
 * host starts, because child processes inherit the log locations through the environment.
 * LaunchTable does that around each test and keeps one listener open for the whole suite.
 */
#include "launch_rig.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "norvel_test/saved_registry_key.h"
#include "norvel_test/temp_folder.h"

namespace TailorerLaunch {

using E2E::PrefixFile;
using E2E::RegValue;

// Order matters here: these strings are built at run time from top to bottom, so a constant must
// stand below those it is joined from.
const std::wstring kQwk = L"SOFTWARE\\Quorva\\QWK";
const std::wstring kSettings = kQwk + L"\\Settings";
const std::wstring kPlatform = L"SOFTWARE\\Quorva\\Platform";
const std::wstring kClasses = L"SOFTWARE\\Classes";
const std::wstring kFolder = L"C:\\ProgramData\\NorvelE2E\\TailorerLaunch";
const std::wstring kAgent = kFolder + L"\\agent\\QvAgent.exe";
const std::wstring kUpdater = kFolder + L"\\agent\\QvUpdate.exe";
const std::wstring kPageHost = kFolder + L"\\qwk\\qvuihost.exe";
const std::wstring kContainer = kFolder + L"\\platform\\QvUICnt.exe";
const std::wstring kBrowser = kFolder + L"\\browser\\browser.exe";
const std::wstring kTool = kFolder + L"\\qwk\\my tools\\tool.exe";
const std::wstring kRawTool = kFolder + L"\\qwk\\my tools\\raw.exe";
const std::wstring kElsewhere = kFolder + L"\\elsewhere\\tool.exe";
const std::wstring kReader = kFolder + L"\\reader\\reader.exe";
const std::wstring kRawReader = kFolder + L"\\reader\\raw.exe";
const wchar_t kSigned[] = L"stubprogram\\stub_program.exe";
const wchar_t kUnsigned[] = L"stubprogram\\unsigned\\stub_program.exe";
const wchar_t kStranger[] = L"stubprogram\\stranger\\stub_program.exe";

namespace {

const std::wstring kAgentServer = kClasses + L"\\CLSID\\{E0EC0F2B-773D-4dd7-BE6C-7D85D6AA6269}\\LocalServer32";

// A file that is missing or can't be opened yields an empty string, so a log no stub has written
// yet reads as no lines.
std::string bytesOf(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The final newline adds no empty entry: "a\nb\n" gives two lines. An unfinished last line counts
// as a line too.
std::vector<std::string> linesOf(const std::wstring& path) {
  std::istringstream stream(bytesOf(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> logLines() { return linesOf(stubLog()); }

}  // namespace

// The folder is created on the first call and, being static, lasts until the process exits. It is
// declared before the path because the path is taken from it.
const std::wstring& stubLog() {
  static const NorvelTest::TempFolder folder(L"launchlog");
  static const std::wstring path = folder.file(L"started.log");
  return path;
}

const std::wstring& imageLog() {
  static const std::wstring path = stubLog() + L".images";
  return path;
}

void clearStubLog() {
  SetEnvironmentVariableW(L"NORVEL_STUB_LOG", stubLog().c_str());
  SetEnvironmentVariableW(L"NORVEL_STUB_IMAGE_LOG", imageLog().c_str());
  // The results are ignored because having no log to delete is the normal case.
  DeleteFileW(stubLog().c_str());
  DeleteFileW(imageLog().c_str());
}

std::vector<std::string> imageLines() { return linesOf(imageLog()); }

std::vector<PrefixFile> programs(std::vector<PrefixFile> more) {
  std::vector<PrefixFile> files = {PrefixFile::copyOfStandIn(kFolder + L"\\qvutil\\QvUtil.dll", L"qvutil\\QvUtil.dll"),
                                   PrefixFile::copyOfStandIn(kAgent, kSigned),
                                   PrefixFile::copyOfStandIn(kUpdater, kSigned),
                                   PrefixFile::copyOfStandIn(kPageHost, kSigned),
                                   PrefixFile::copyOfStandIn(kContainer, kSigned),
                                   PrefixFile::copyOfStandIn(kBrowser, kSigned),
                                   PrefixFile::copyOfStandIn(kTool, kSigned),
                                   PrefixFile::copyOfStandIn(kRawTool, kUnsigned),
                                   PrefixFile::copyOfStandIn(kElsewhere, kSigned),
                                   PrefixFile::copyOfStandIn(kReader, kStranger),
                                   PrefixFile::copyOfStandIn(kRawReader, kUnsigned)};
  // A later file of the same path replaces an earlier one.
  for (auto& file : more) {
    bool replaced = false;
    for (auto& have : files) {
      // Windows paths ignore case, so the comparison does too. The replacement keeps its place in
      // the list, and as the list grows, two entries of one path within `more` also end up as one.
      if (_wcsicmp(have.path.c_str(), file.path.c_str()) == 0) {
        have = file;
        replaced = true;
      }
    }
    if (!replaced) files.push_back(file);
  }
  return files;
}

// The values point at files that programs() supplies, so a row normally needs both.
std::vector<RegValue> baseline() {
  return {
      RegValue::text(kQwk, L"Install Dir", kFolder + L"\\qwk\\"),
      RegValue::text(kPlatform, L"qvutil64_install_dir", kFolder + L"\\qvutil"),
      RegValue::text(kPlatform, L"Install Dir", kFolder + L"\\platform"),
      RegValue::text(kAgentServer, L"", kAgent),
      // The stub browser opens pages.
      RegValue::text(kClasses + L"\\.html", L"", L"NorvelE2E.Page"),
      RegValue::text(kClasses + L"\\.htm", L"", L"NorvelE2E.Page"),
      RegValue::text(kClasses + L"\\NorvelE2E.Page\\shell\\open\\command", L"", L"\"" + kBrowser + L"\" \"%1\""),
      // No UI host, no links or help settings, no query parameters but those a row writes.
      RegValue::absentKey(L"SOFTWARE\\Quorva\\CoreUI"),
      RegValue::absentKey(kSettings + L"\\Links"),
      RegValue::absentKey(kSettings + L"\\Help"),
      RegValue::absentKey(kQwk + L"\\AppInfo\\Substitute\\QueryParams"),
      RegValue::absent(kQwk + L"\\Settings\\Tailorer", L"IdleUnloadMs"),
  };
}

namespace {

std::wstring openCommand(const std::wstring& program) { return L"\"" + program + L"\" \"%1\""; }

}  // namespace

// ".nvdoc" gives two values: the type names "NorvelE2E.Machine.nvdoc", and that key holds the
// command. "https" gives one, with the command directly under its own key. The emptiness test
// comes first so that the first character is read only if there is one.
std::vector<RegValue> machineHandler(const std::wstring& association, const std::wstring& program) {
  if (association.empty() || association[0] != L'.') {
    return {RegValue::text(kClasses + L"\\" + association + L"\\shell\\open\\command", L"", openCommand(program))};
  }
  const std::wstring progId = L"NorvelE2E.Machine" + association;
  return {RegValue::text(kClasses + L"\\" + association, L"", progId),
          RegValue::text(kClasses + L"\\" + progId + L"\\shell\\open\\command", L"", openCommand(program))};
}

E2E::Hold userHandler(const std::wstring& association, const std::wstring& program) {
  // The work happens when the hold is called, not when the row is built, so the lambda keeps its
  // own copies of both strings.
  return {[association, program]() -> std::shared_ptr<void> {
    const std::wstring classes = L"Software\\Classes\\";
    const std::wstring progId = L"NorvelE2E.User" + association;
    struct Saved {
      NorvelTest::SavedRegistryKey type, id;
      Saved(const std::wstring& a, const std::wstring& b) : type(HKEY_CURRENT_USER, a), id(HKEY_CURRENT_USER, b) {}
    };
    // Both keys are saved before the first write; saved later, they would record the test's values
    // instead of the user's.
    auto saved = std::make_shared<Saved>(classes + association, classes + progId);
    const std::wstring command = openCommand(program);
    auto set = [](const std::wstring& key, const std::wstring& text) {
      // The size is in bytes and includes the terminating null: a two-character text takes (2 + 1)
      // * 2 = 6.
      return RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, REG_SZ, text.c_str(),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    };
    // A scheme needs only the first write, a type all three. The chain stops at the first failure,
    // and the hold then returns null.
    const bool written = set(classes + association + L"\\shell\\open\\command", command) &&
                         (association[0] != L'.' || (set(classes + association, progId) &&
                                                     set(classes + progId + L"\\shell\\open\\command", command)));
    return written ? saved : nullptr;
  }};
}

E2E::HostCase withHolds(E2E::HostCase row, std::vector<E2E::Hold> holds) {
  row.holds = std::move(holds);
  return row;
}

E2E::HostCase inTheUpdater(E2E::HostCase row) {
  for (const wchar_t* file : {L"Signalmesh.dll", L"Tailorer.dll"}) {
    row.files.push_back(PrefixFile::copyOfTestProgram(std::wstring(L"{temp}\\updater\\") + file, file));
  }
  row.files.push_back(PrefixFile::copyOfTestProgram(L"{temp}\\updater\\QvUpdate.exe", L"modhost.exe"));
  for (size_t i = 0; i + 1 < row.host.size(); ++i) {
    if (row.host[i] == L"--module") row.host[i + 1] = L"{temp}\\updater\\" + row.host[i + 1];
  }
  row.program = L"{temp}\\updater\\QvUpdate.exe";
  return row;
}

std::vector<std::wstring> host(std::vector<std::wstring> requests, unsigned lastAnswerMs) {
  // The vectors are spelled out because a bare braced list can't be an operand of the header's
  // operator+.
  return std::vector<std::wstring>{L"--module", L"Tailorer.dll"} + requests +
         std::vector<std::wstring>{L"--request", L"Core.Pers.RequestCurrentState", L"{}", std::to_wstring(lastAnswerMs)};
}

std::wstring jsonText(const std::wstring& text) {
  std::wstring quoted;
  for (wchar_t c : text) {
    if (c < 0x20) {
      wchar_t escape[8] = L"";
      swprintf(escape, 8, L"\\u%04x", static_cast<unsigned>(c));
      quoted += escape;
      continue;
    }
    // Quotes and backslashes get a backslash in front, so C:\a becomes C:\\a; other characters
    // pass unchanged.
    if (c == L'\\' || c == L'"') quoted += L'\\';
    quoted += c;
  }
  return quoted;
}

std::vector<std::wstring> openLink(const std::wstring& link, int type) {
  return {L"--publish", L"Core.Pers.OpenLinkContext",
          L"{\"link_context\":\"" + jsonText(link) + L"\",\"link_type\":" + std::to_wstring(type) +
              L",\"launch_flag\":false}"};
}

std::vector<std::string> started(size_t count) {
  // Absence can't be polled for, so a count of zero costs a fixed two seconds.
  if (count == 0) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return logLines();
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Running out of time is not reported here: the caller gets whatever was logged and must compare
  // it.
  while (logLines().size() < count && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Besides catching extra starts, the pause lets a line that was counted half written be
  // completed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return logLines();
}

std::string quoted(const std::wstring& program) { return "\"" + HostRun::narrow(program) + "\""; }

// The expected text is captured by copy because the check runs after this function has returned.
// Comparing whole vectors makes a missing, extra or different line fail alike.
E2E::Check startedOnly(const std::string& commandLine) {
  return [=](const E2E::Seen& seen) {
    EXPECT_EQ(started(1), std::vector<std::string>{commandLine}) << seen.dump();
  };
}

void nothingStarted(const E2E::Seen& seen) { EXPECT_TRUE(started(0).empty()) << seen.dump(); }

// One static member serves all fixtures derived from LaunchTable, so it is filled and released per
// suite, not per test.
std::unique_ptr<NorvelTest::TcpListener> LaunchTable::listener_;

void LaunchTable::SetUpTestSuite() { listener_ = std::make_unique<NorvelTest::TcpListener>("127.0.0.2", 80); }

void LaunchTable::TearDownTestSuite() { listener_.reset(); }

void LaunchTable::runRow(E2E::CaseTable& table, const E2E::HostCase& row) {
  // Without a listening socket the row is not run at all, and the message tells a failed listener
  // from one that was never created.
  ASSERT_TRUE(listener_ && listener_->listening()) << (listener_ ? listener_->error() : std::string("no listener"));
  table.run(row);
}

}  // namespace TailorerLaunch
