// Tailorer.dll's launcher in our host, one table of cases: "Core.Pers.OpenLinkContext" (internal
// pages and applications) and "Core.Pers.OpenHelpLink" start the suite's programs, which are the
// signed stub program (or its unsigned copy) under their names (tailorer/launch_rig.h). The
// product is installed in a folder of the table's own, its links and help settings are written
// for a row and removed afterwards. A second table sends what would start something else, or
// add a switch, and finds nothing started (or only the checked file with its one argument) and
// the refusal's record in the module's log.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_case.h"
#include "host_checks.h"
#include "launch_rig.h"
#include "module_log.h"
#include "norvel_test/stand_ins.h"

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

// The file URL of a path: "file:///", the path with "/" for "\\" and "%20" for a blank.
std::wstring fileUrl(const std::wstring& path) {
  std::wstring url = L"file:///";
  for (wchar_t c : path) url += c == L'\\' ? std::wstring(L"/") : c == L' ' ? std::wstring(L"%20") : std::wstring(1, c);
  return url;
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
      {"ParametersReachTheProgramAsTheyWereWritten", {}, programs(), {},
       host(openLink(L"\"" + kTool + L"\" -x \"y z\"", 2)), {startedOnly(quoted(kTool) + " -x \"y z\"")}},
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
      {"CustomisedHelpSignedProgramStartsWithoutParameters", customisedHelp(fileUrl(kTool) + L"?-x"), programs(),
       {}, host(openFirewallHelp()), {startedOnly(quoted(kTool))}},
      {"CustomisedHelpSignedProgramElsewhereStartsNothing", customisedHelp(L"file:///C:/t/signed.exe"),
       programs({PrefixFile::copyOfStandIn(L"C:\\t\\signed.exe", kSigned)}), {}, host(openFirewallHelp()),
       {nothingStarted, deliveredOk("Core.Pers.OpenHelpLink", 1)}},
      {"CustomisedHelpPageOpensInTheBrowser", customisedHelp(L"file:///C:/t/a%20b.htm"), programs(), {},
       host(openFirewallHelp()), {startedOnly(quoted(kBrowser) + " file:///C:/t/a%20b.htm")}},
      // The machine's handler of a type is another maker's program: its own signature lets it
      // open the document, with the path as its one argument.
      {"CustomisedHelpDocumentOpensInTheMachinesProgramOfAnotherMaker",
       customisedHelp(L"file:///C:/t/my%20notes.nvdoc") + machineHandler(L".nvdoc", kReader), programs(), {},
       host(openFirewallHelp()),
       {startedOnly(quoted(kReader) + " \"C:\\t\\my notes.nvdoc\""),
        [](const Seen& seen) { EXPECT_EQ(imageLines(), std::vector<std::string>{"signed"}) << seen.dump(); }}},
      // The user's classes name an unsigned program for the type: the machine's program opens it.
      withHolds({"CustomisedHelpDocumentIgnoresTheUsersProgram",
                 customisedHelp(L"file:///C:/t/notes.nvdoc") + machineHandler(L".nvdoc", kReader), programs(), {},
                 host(openFirewallHelp()), {startedOnly(quoted(kReader) + " C:\\t\\notes.nvdoc")}},
                {userHandler(L".nvdoc", kRawReader)}),
      {"OnlineHelpGoesToTheUpdater", onlineHelp(), programs(), {}, host(openFirewallHelp()),
       {startedOnly(quoted(kUpdater) + " /link:" + helpUrl), deliveredOk("Core.Pers.OpenHelpLink", 1)}},
      {"OnlineHelpInTheContainer", onlineHelp(inPlace), programs(), {}, host(openFirewallHelp()),
       {startedOnly(quoted(kContainer) + " /platui /web_content /param:optionJson=X /param:url=" + helpUrl +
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

// --- what would start something else, or add a switch -----------------------------------

const std::wstring kSwapped = kFolder + L"\\qwk\\my tools\\swapped.exe";

// The module's records hold all of `texts`.
Check recorded(std::vector<std::wstring> texts) { return E2E::Expect::logged(L"Tailorer", L"Tailorer", std::move(texts)); }

// While held, a thread of the test process puts the unsigned and the signed copy of the stub
// over `path` in turn, as fast as the file lets it (each copy staged beside it, then moved over
// it in one step); `swaps` counts the moves that succeeded.
E2E::Hold swapping(std::wstring path, std::shared_ptr<std::atomic<unsigned>> swaps) {
  return {[path, swaps]() -> std::shared_ptr<void> {
    struct Swapper {
      std::atomic<bool> stop{false};
      std::thread thread;
      ~Swapper() {
        stop = true;
        if (thread.joinable()) thread.join();
      }
    };
    auto swapper = std::make_shared<Swapper>();
    swapper->thread = std::thread([path, swaps, raw = swapper.get()] {
      const std::wstring copies[] = {NorvelTest::standInPath(kUnsigned), NorvelTest::standInPath(kSigned)};
      const std::wstring staged = path + L".staged";
      for (unsigned turn = 0; !raw->stop; ++turn) {
        if (!CopyFileW(copies[turn % 2].c_str(), staged.c_str(), FALSE) ||
            !MoveFileExW(staged.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
          --turn;  // the same copy again: the file was held or running
        } else {
          ++*swaps;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      DeleteFileW(staged.c_str());
      // The signed copy last, for the row's files to be put back as they were.
      CopyFileW(copies[1].c_str(), path.c_str(), FALSE);
    });
    return swapper;
  }};
}

std::vector<HostCase> refusalRows() {
  const std::vector<RegValue> logging = {
      RegValue::protectedNumber(L"SOFTWARE\\Quorva\\Logging", L"Logging Mechanism", 1)};
  const size_t requests = 60;
  const std::wstring swappedLink = L"\"" + kSwapped + L"\" -x";
  auto swaps = std::make_shared<std::atomic<unsigned>>(0);
  HostCase swapped{"ASwappedProgramRunsOnlyAsItsSignedCopy",
                   logging,
                   programs({PrefixFile::copyOfStandIn(kSwapped, kSigned)}),
                   {},
                   host({L"--publish-repeat", std::to_wstring(requests), L"Core.Pers.OpenLinkContext",
                         openLink(swappedLink, 2)[2]},
                        120000),
                   {[swaps, requests](const Seen& seen) {
                     const std::vector<std::string> lines = started(1);
                     const std::vector<std::string> images = imageLines();
                     EXPECT_GT(swaps->load(), 2u) << "the copies were swapped while the requests ran";
                     EXPECT_FALSE(lines.empty()) << "the signed copy ran\n" << seen.dump();
                     EXPECT_LE(lines.size(), requests);
                     EXPECT_EQ(images.size(), lines.size());
                     for (const std::string& image : images) EXPECT_EQ(image, "signed");
                     for (const std::string& line : lines) EXPECT_EQ(line, quoted(kSwapped) + " -x");
                   }},
                   {},
                   {},
                   300000};
  swapped.holds = {swapping(kSwapped, swaps)};
  return {
      {"ATabInAPageBodyStartsNothing", logging, programs(), {},
       host(openLink(L"qvknownapp:uihost::page.html\t/injected:1", 2)),
       {nothingStarted, recorded({L"refused to pass the page page.html"})}},
      {"AProgramNamedWithoutItsFolderStartsNothing", logging,
       programs({PrefixFile::copyOfStandIn(kFolder + L"\\qwk\\tool.exe", kSigned)}), {},
       host(openLink(L"tool.exe -x", 2)), {nothingStarted, recorded({L"Refused to start tool.exe: step Path, error 161."})}},
      {"ASignedProgramOutsideTheSuitesFoldersStartsNothing", logging, programs(), {},
       host(openLink(L"\"" + kElsewhere + L"\" -x", 2)),
       {nothingStarted, recorded({L"Refused to start " + kElsewhere + L": step Folder, error 5."})}},
      {"AnUnsignedProgramOfTheSuitesFolderStartsNothing", logging, programs(), {},
       host(openLink(L"\"" + kRawTool + L"\" -x", 2)),
       {nothingStarted, recorded({L"Refused to start " + kRawTool + L": step Trust, error 5.",
                                  L"failed to validate module of " + kRawTool})}},
      // A type registered by the user's classes alone has no program; an unsigned program of
      // the machine's is refused by its trust check.
      withHolds({"ADocumentOfTheUsersTypeStartsNothing", logging + customisedHelp(L"file:///C:/t/notes.nvuser") +
                                                             std::vector<RegValue>{RegValue::absentKey(kClasses + L"\\.nvuser")},
                 programs(), {}, host(openFirewallHelp()),
                 {nothingStarted, recorded({L"refused to open file:///C:/t/notes.nvuser: error 87"})}},
                {userHandler(L".nvuser", kRawReader)}),
      {"AnUnsignedProgramOfTheMachinesTypeStartsNothing",
       logging + customisedHelp(L"file:///C:/t/notes.nvdoc") + machineHandler(L".nvdoc", kRawReader), programs(), {},
       host(openFirewallHelp()),
       {nothingStarted, recorded({L"No valid signature on " + kRawReader + L": 0x800b0100.",
                                  L"Refused to start " + kRawReader + L": step Trust, error 5."})}},
      {"AUIHostPageIdWithATabStartsNothing",
       logging + std::vector<RegValue>{RegValue::text(L"SOFTWARE\\Quorva\\CoreUI", L"Install Dir", kFolder + L"\\coreui"),
                                       RegValue::number(L"SOFTWARE\\Quorva\\CoreUI", L"Enabled", 1)},
       programs(), {}, host(openLink(L"main.x\t/evil", 1)),
       {nothingStarted, recorded({L"is not a valid page id."})}},
      swapped,
  };
}

class TailorerLaunchRefusals : public LaunchTable {
 protected:
  static E2E::CaseTable& table() {
    static E2E::CaseTable cases(baseline());
    return cases;
  }
};

TEST_P(TailorerLaunchRefusals, Row) {
  E2E::ModuleLogFolder log(L"Tailorer", L"Tailorer");
  ASSERT_TRUE(log.ok());
  runRow(table(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, TailorerLaunchRefusals, ::testing::ValuesIn(refusalRows()), E2E::CaseName());

}  // namespace
