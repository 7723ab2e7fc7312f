// What Tailorer.dll's launcher tables share: the product installed in a folder of the tables'
// own, its programs as the signed stub program (or its unsigned copy) under their names, each
// appending its exact command line to the log that NORVEL_STUB_LOG names, and the requests
// that drive the launcher.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host_case.h"
#include "norvel_test/tcp_listener.h"

namespace TailorerLaunch {

extern const std::wstring kQwk;        // SOFTWARE\Quorva\QWK
extern const std::wstring kSettings;   // ...\QWK\Settings
extern const std::wstring kPlatform;   // SOFTWARE\Quorva\Platform
extern const std::wstring kClasses;    // SOFTWARE\Classes
extern const std::wstring kFolder;     // C:\ProgramData\NorvelE2E\TailorerLaunch
extern const std::wstring kAgent;      // <folder>\agent\QvAgent.exe
extern const std::wstring kUpdater;    // <folder>\agent\QvUpdate.exe
extern const std::wstring kPageHost;   // <folder>\qwk\qvuihost.exe
extern const std::wstring kContainer;  // <folder>\platform\QvUICnt.exe
extern const std::wstring kBrowser;    // <folder>\browser\browser.exe
extern const std::wstring kTool;       // <folder>\qwk\my tools\tool.exe (signed, the product's folder)
extern const std::wstring kRawTool;    // <folder>\qwk\my tools\raw.exe (unsigned)
extern const std::wstring kElsewhere;  // <folder>\elsewhere\tool.exe (signed, no folder of the suite)
extern const std::wstring kReader;     // <folder>\reader\reader.exe (signed by another maker)
extern const std::wstring kRawReader;  // <folder>\reader\raw.exe (unsigned)
extern const wchar_t kSigned[];        // the stub program's stand-in paths
extern const wchar_t kUnsigned[];
extern const wchar_t kStranger[];      // signed by another maker (a name the suite does not accept)

// The log the stub programs write, one per test program run, and the log of which copy ran
// ("signed" or "unsigned", one line a start).
const std::wstring& stubLog();
const std::wstring& imageLog();
// Sets NORVEL_STUB_LOG and NORVEL_STUB_IMAGE_LOG for the host's children and removes an earlier
// row's logs.
void clearStubLog();
// The lines of the image log so far.
std::vector<std::string> imageLines();

// The product's programs (signed), with `more` added or replacing one of the same path.
std::vector<E2E::PrefixFile> programs(std::vector<E2E::PrefixFile> more = {});
// The product installed: its folders, the agent's class, the page type's program; no UI host,
// no links or help settings, no query parameters.
std::vector<E2E::RegValue> baseline();

// The machine's classes (HKLM "SOFTWARE\Classes") register `program` ("<program>" "%1") to open
// a type (".nvdoc": through the ProgID "NorvelE2E.Machine" and the type) or a scheme ("https").
std::vector<E2E::RegValue> machineHandler(const std::wstring& association, const std::wstring& program);
// The user's classes (HKCU "Software\Classes") register `program` for the type or scheme, both
// through a ProgID of their own and by the type's own command, while the host runs; what was
// there comes back afterwards.
E2E::Hold userHandler(const std::wstring& association, const std::wstring& program);
// The row with what the test process holds while its host runs.
E2E::HostCase withHolds(E2E::HostCase row, std::vector<E2E::Hold> holds);
// The row run in a copy of the host named "QvUpdate.exe", with the deliverable beside it (in
// "{temp}\updater"): a process of the updater, which opens web links itself.
E2E::HostCase inTheUpdater(E2E::HostCase row);

template <typename T>
std::vector<T> operator+(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The host with Tailorer.dll, the requests, then one answered after them (within
// `lastAnswerMs`): the worker has handled them all.
std::vector<std::wstring> host(std::vector<std::wstring> requests, unsigned lastAnswerMs = 10000);
// The text as JSON string content (control characters as \\u escapes).
std::wstring jsonText(const std::wstring& text);
// "Core.Pers.OpenLinkContext" for the link and link type.
std::vector<std::wstring> openLink(const std::wstring& link, int type);

// The command lines the stubs wrote: waits for `count` of them (up to 20 s), then a little
// longer for any that should not be there.
std::vector<std::string> started(size_t count);
std::string quoted(const std::wstring& program);
// Exactly one program started, with exactly this command line.
E2E::Check startedOnly(const std::string& commandLine);
void nothingStarted(const E2E::Seen& seen);

// A table of the launcher's rows: the keep-alive host's listener on 127.0.0.2:80 (the network
// connected) for the whole table, no stub log of an earlier row. A table's fixture derives
// from it and runs each row with runRow.
class LaunchTable : public ::testing::TestWithParam<E2E::HostCase> {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  // What a row must not find of an earlier one.
  virtual void clear() { clearStubLog(); }
  static void runRow(E2E::CaseTable& table, const E2E::HostCase& row);

 private:
  static std::unique_ptr<NorvelTest::TcpListener> listener_;
};

}  // namespace TailorerLaunch
