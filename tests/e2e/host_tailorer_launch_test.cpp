// Tailorer.dll's launcher in our host, one table of cases: "Core.Pers.OpenLinkContext" (internal
// pages and applications) and "Core.Pers.OpenHelpLink" start the suite's programs, which are the
// signed stub program (or its unsigned copy) under their names (tailorer/launch_rig.h). The
// product is installed in a folder of the table's own, its links and help settings are written
// for a row and removed afterwards.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host_case.h"
#include "host_checks.h"
#include "launch_rig.h"

namespace {

using namespace TailorerLaunch;
using E2E::Check;
using E2E::HostCase;
using E2E::PrefixFile;
using E2E::RegValue;
using E2E::Seen;

const std::wstring kSystemProbe = L"C:\\windows\\system32\\probe.cpl";  // put there by the prefix's set-up
const std::wstring kTopic = L"59074DB7-2897-418F-8ADC-00D75E2C3C62";

std::vector<std::wstring> openFirewallHelp() {
  return {L"--publish", L"Core.Pers.OpenHelpLink", L"{\"help_link\":\"__hlpctx.CTXH_HOMEPAGE_FIREWALL\"}"};
}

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

class TailorerLaunchEndToEnd : public LaunchTable {
 protected:
  static E2E::CaseTable& table() {
    static E2E::CaseTable cases(baseline());
    return cases;
  }
  // No log of an earlier row, no marker of a control-panel library.
  void clear() override {
    LaunchTable::clear();
    DeleteFileW((kSystemProbe + L".loaded").c_str());
    DeleteFileW(L"C:\\t\\probe.cpl.loaded");
  }
};

TEST_P(TailorerLaunchEndToEnd, Row) { runRow(table(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, TailorerLaunchEndToEnd, ::testing::ValuesIn(rows()), E2E::CaseName());

}  // namespace
