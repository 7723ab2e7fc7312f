// Tailorer.dll's launcher in our host, one table of cases: "Core.Pers.OpenLinkContext" (internal
// pages and applications) and "Core.Pers.OpenHelpLink" start the suite's programs, which are the
// signed stub program (or its unsigned copy) under their names; each appends its exact command
// line to the log that NORVEL_STUB_LOG names. The product is installed in a folder of the
// table's own, its links and help settings are written for a row and removed afterwards.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_case.h"
#include "host_checks.h"
#include "norvel_test/stand_ins.h"
#include "norvel_test/tcp_listener.h"
#include "norvel_test/temp_folder.h"

namespace {

using E2E::Check;
using E2E::HostCase;
using E2E::PrefixFile;
using E2E::RegValue;
using E2E::Seen;

const std::wstring kQwk = L"SOFTWARE\\Quorva\\QWK";
const std::wstring kSettings = kQwk + L"\\Settings";
const std::wstring kPlatform = L"SOFTWARE\\Quorva\\Platform";
const std::wstring kClasses = L"SOFTWARE\\Classes";
const std::wstring kAgentServer = kClasses + L"\\CLSID\\{E0EC0F2B-773D-4dd7-BE6C-7D85D6AA6269}\\LocalServer32";
const std::wstring kFolder = L"C:\\ProgramData\\NorvelE2E\\TailorerLaunch";
const std::wstring kAgent = kFolder + L"\\agent\\QvAgent.exe";
const std::wstring kUpdater = kFolder + L"\\agent\\QvUpdate.exe";
const std::wstring kPageHost = kFolder + L"\\qwk\\qvuihost.exe";
const std::wstring kContainer = kFolder + L"\\platform\\QvUICnt.exe";
const std::wstring kBrowser = kFolder + L"\\browser\\browser.exe";
const std::wstring kTool = kFolder + L"\\my tools\\tool.exe";
const std::wstring kRawTool = kFolder + L"\\my tools\\raw.exe";
const std::wstring kSystemProbe = L"C:\\windows\\system32\\probe.cpl";  // put there by the prefix's set-up
const std::wstring kTopic = L"59074DB7-2897-418F-8ADC-00D75E2C3C62";
const wchar_t kSigned[] = L"stubprogram\\stub_program.exe";
const wchar_t kUnsigned[] = L"stubprogram\\unsigned\\stub_program.exe";

// The log the stub programs write, one per test program run (cleared before each row).
const std::wstring& stubLog() {
  static const NorvelTest::TempFolder folder(L"launchlog");
  static const std::wstring path = folder.file(L"started.log");
  return path;
}

std::string bytesOf(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The product's programs, signed unless a row says otherwise.
std::vector<PrefixFile> programs(std::vector<PrefixFile> more = {}) {
  std::vector<PrefixFile> files = {PrefixFile::copyOfStandIn(kFolder + L"\\qvutil\\QvUtil.dll", L"qvutil\\QvUtil.dll"),
                                   PrefixFile::copyOfStandIn(kAgent, kSigned),
                                   PrefixFile::copyOfStandIn(kUpdater, kSigned),
                                   PrefixFile::copyOfStandIn(kPageHost, kSigned),
                                   PrefixFile::copyOfStandIn(kContainer, kSigned),
                                   PrefixFile::copyOfStandIn(kBrowser, kSigned),
                                   PrefixFile::copyOfStandIn(kTool, kSigned),
                                   PrefixFile::copyOfStandIn(kRawTool, kUnsigned)};
  // A later file of the same path replaces an earlier one.
  for (auto& file : more) {
    bool replaced = false;
    for (auto& have : files) {
      if (_wcsicmp(have.path.c_str(), file.path.c_str()) == 0) {
        have = file;
        replaced = true;
      }
    }
    if (!replaced) files.push_back(file);
  }
  return files;
}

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

template <typename T>
std::vector<T> operator+(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The requests, then one that is answered after them: the worker has handled them all.
std::vector<std::wstring> host(std::vector<std::wstring> requests) {
  return std::vector<std::wstring>{L"--module", L"Tailorer.dll"} + requests +
         std::vector<std::wstring>{L"--request", L"Core.Pers.RequestCurrentState", L"{}", L"10000"};
}

std::wstring jsonText(const std::wstring& text) {
  std::wstring quoted;
  for (wchar_t c : text) {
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

std::vector<std::wstring> openFirewallHelp() {
  return {L"--publish", L"Core.Pers.OpenHelpLink", L"{\"help_link\":\"__hlpctx.CTXH_HOMEPAGE_FIREWALL\"}"};
}

std::vector<std::string> logLines() {
  std::istringstream stream(bytesOf(stubLog()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The command lines the stubs wrote: waits for `count` of them (up to 20 s), then a little
// longer for any that should not be there.
std::vector<std::string> started(size_t count) {
  if (count == 0) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return logLines();
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (logLines().size() < count && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return logLines();
}

std::string quoted(const std::wstring& program) { return "\"" + HostRun::narrow(program) + "\""; }

// Exactly one program started, with exactly this command line.
Check startedOnly(const std::string& commandLine) {
  return [=](const Seen& seen) { EXPECT_EQ(started(1), std::vector<std::string>{commandLine}) << seen.dump(); };
}

void nothingStarted(const Seen& seen) { EXPECT_TRUE(started(0).empty()) << seen.dump(); }

// Every delivery of the topic answered 0 (the requests are queued).
Check deliveredOk(const std::string& topic, size_t count) { return E2E::Expect::deliveries(topic, 0, count); }

// The launcher keeps the deliverable loaded after the host let go of it.
void libraryPinned(const Seen& seen) {
  auto library = seen.host.events("library", "call", "FreeLibrary");
  ASSERT_EQ(library.size(), 1u) << seen.dump();
  EXPECT_TRUE(library[0].flag("loaded")) << library[0].text;
}

// The control-panel library left its load marker (or not), waiting up to 20 s for one.
Check controlPanelLoaded(const std::wstring& library, bool loaded) {
  return [=](const Seen& seen) {
    const std::wstring marker = library + L".loaded";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(loaded ? 20 : 3);
    while (GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES, loaded) << seen.dump();
  };
}

std::vector<RegValue> customisedHelp(const std::wstring& link) {
  return {RegValue::text(kSettings + L"\\Help\\XRY", kTopic, link)};
}

// Online help preferred, its template, and the network connected: the keep-alive host is the
// table's listener on 127.0.0.2:80.
std::vector<RegValue> onlineHelp(std::vector<RegValue> more = {}) {
  std::vector<RegValue> values = {
      RegValue::number(kSettings + L"\\Help", L"UseOnline", 1),
      RegValue::text(kSettings + L"\\Links", L"OnlineHelp", L"https://h/help?t=%topicid%&l=%lcid%&os=%os%&ui=%ui%"),
      RegValue::text(kSettings + L"\\Tailorer", L"KeepAliveHost", L"127.0.0.2")};
  values.insert(values.end(), more.begin(), more.end());
  return values;
}

std::vector<HostCase> rows() {
  const std::string body = "/body:C:\\x\\page.html?x=1 /id:C:AxApage.html";
  const std::string helpUrl = "https://h/help?t=" + HostRun::narrow(kTopic) + "&l=en-us&os=win10&ui=0";
  const std::vector<RegValue> inPlace = {
      RegValue::number(kSettings + L"\\Links\\OnlineHelp_ExtraData", L"OpenInplace", 1),
      RegValue::text(kSettings + L"\\Links\\OnlineHelp_ExtraData", L"optionJson", L"X")};
  std::vector<HostCase> rows = {
      {"PageBodyStartsThePageHost", {}, programs(), {}, host(openLink(L"qvknownapp:uihost::C:\\x\\page.html?x=1", 2)),
       {startedOnly(quoted(kPageHost) + " " + body), deliveredOk("Core.Pers.OpenLinkContext", 1), libraryPinned}},
      {"BodyWithAQuoteStartsNothing", {}, programs(), {},
       host(openLink(L"qvknownapp:uihost::C:\\x\\page.html?x=\"1\"", 2)), {nothingStarted}},
      {"UnsignedPageHostIsNotStarted", {}, programs({PrefixFile::copyOfStandIn(kPageHost, kUnsigned)}), {},
       host(openLink(L"qvknownapp:uihost::C:\\x\\page.html?x=1", 2)), {nothingStarted}},
      {"QuotedProgramWithBlanksRunsWithItsParameters", {}, programs(), {},
       host(openLink(L"\"" + kTool + L"\" -x -y", 2)), {startedOnly(quoted(kTool) + " -x -y")}},
      {"UnsignedProgramIsNotStarted", {}, programs(), {}, host(openLink(L"\"" + kRawTool + L"\" -x -y", 2)),
       {nothingStarted}},
      {"HomePageStartsTheAgent", {}, programs(), {}, host(openLink(L"home", 1)), {startedOnly(quoted(kAgent) + " /home")}},
      {"UnknownPageStartsNothing", {}, programs(), {}, host(openLink(L"nopage", 1)), {nothingStarted}},
      {"UnsignedAgentStartsNothing", {}, programs({PrefixFile::copyOfStandIn(kAgent, kUnsigned)}), {},
       host(openLink(L"home", 1)), {nothingStarted}},
      {"ControlPanelLibraryNamedByAPathIsNotLoaded", {},
       programs({PrefixFile::copyOfStandIn(L"C:\\t\\probe.cpl", L"controlpanel\\probe.cpl")}), {},
       host(openLink(L"qvknownapp:windowscpl::C:\\t\\probe.cpl", 2)),
       {controlPanelLoaded(L"C:\\t\\probe.cpl", false), deliveredOk("Core.Pers.OpenLinkContext", 1)}},
      {"ControlPanelLibraryOfTheSystemFolderIsLoaded", {}, programs(), {},
       host(openLink(L"qvknownapp:windowscpl::probe.cpl", 2)), {controlPanelLoaded(kSystemProbe, true)}},
      {"CustomisedHelpUnsignedProgramStartsNothing", customisedHelp(L"file:///C:/t/unsigned.exe"),
       programs({PrefixFile::copyOfStandIn(L"C:\\t\\unsigned.exe", kUnsigned)}), {}, host(openFirewallHelp()),
       {nothingStarted, deliveredOk("Core.Pers.OpenHelpLink", 1)}},
      {"CustomisedHelpSignedProgramStartsWithoutParameters", customisedHelp(L"file:///C:/t/signed.exe"),
       programs({PrefixFile::copyOfStandIn(L"C:\\t\\signed.exe", kSigned)}), {}, host(openFirewallHelp()),
       {startedOnly("\"C:\\t\\signed.exe\"")}},
      {"CustomisedHelpPageOpensInTheBrowser", customisedHelp(L"file:///C:/t/a%20b.htm"), programs(), {},
       host(openFirewallHelp()), {startedOnly(quoted(kBrowser) + " file:///C:/t/a%20b.htm")}},
      {"OnlineHelpGoesToTheUpdater", onlineHelp(), programs(), {}, host(openFirewallHelp()),
       {startedOnly(quoted(kUpdater) + " /link:" + helpUrl), deliveredOk("Core.Pers.OpenHelpLink", 1)}},
      {"OnlineHelpInTheContainer", onlineHelp(inPlace), programs(), {}, host(openFirewallHelp()),
       {startedOnly(quoted(kContainer) + " /platui /web_content  /param:optionJson=X /param:url=" + helpUrl +
                    " /captiondrag /center")}},
      {"OnlineHelpWithAnUnsignedContainerGoesToTheUpdater", onlineHelp(inPlace),
       programs({PrefixFile::copyOfStandIn(kContainer, kUnsigned)}), {}, host(openFirewallHelp()),
       {startedOnly(quoted(kUpdater) + " /link:" + helpUrl)}},
      {"OnlineHelpWithoutThePlatformFolderGoesToTheUpdater",
       onlineHelp(inPlace + std::vector<RegValue>{RegValue::absent(kPlatform, L"Install Dir")}), programs(), {},
       host(openFirewallHelp()), {startedOnly(quoted(kUpdater) + " /link:" + helpUrl)}},
  };
  return rows;
}

class TailorerLaunchEndToEnd : public ::testing::TestWithParam<HostCase> {
 protected:
  static E2E::CaseTable& table() {
    static E2E::CaseTable cases(baseline());
    return cases;
  }
  // The keep-alive host's listener, for the whole table.
  static void SetUpTestSuite() { listener_ = new NorvelTest::TcpListener("127.0.0.2", 80); }
  static void TearDownTestSuite() {
    delete listener_;
    listener_ = nullptr;
  }
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  // No log of an earlier row, no marker of a control-panel library.
  static void clear() {
    SetEnvironmentVariableW(L"NORVEL_STUB_LOG", stubLog().c_str());
    DeleteFileW(stubLog().c_str());
    DeleteFileW((kSystemProbe + L".loaded").c_str());
    DeleteFileW(L"C:\\t\\probe.cpl.loaded");
  }
  static NorvelTest::TcpListener* listener_;
};

NorvelTest::TcpListener* TailorerLaunchEndToEnd::listener_ = nullptr;

TEST_P(TailorerLaunchEndToEnd, Row) {
  ASSERT_TRUE(listener_->listening()) << listener_->error();
  table().run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, TailorerLaunchEndToEnd, ::testing::ValuesIn(rows()), E2E::CaseName());

}  // namespace
