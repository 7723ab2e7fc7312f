// Link expansion, shell execution and process start, and the launcher's roads to applications
// and internal pages, over the recording stand-in of the platform calls: the programs named are
// real files of the test's own (signed or not), so the trust checks run for real.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/com_owners.h"
#include "base/unique_handle.h"
#include "launcher_fixture.h"
#include "links/link_launch.h"
#include "norvel_test/analytics_capture.h"
#include "norvel_test/stand_ins.h"
#include "runtime/trust_validator.h"

namespace {

using LauncherTest::LauncherMachine;
using LauncherTest::filled;
using LauncherTest::narrow;

class LinkLaunch : public LauncherMachine {
 protected:
  void SetUp() override {
    LauncherMachine::SetUp();
    api->programs = {{L".html", L"C:\\b\\browser.exe"}, {L".htm", L"C:\\b\\browser.exe"},
                     {L".xhtml", L"C:\\B\\BROWSER.EXE"}, {L".txt", L"C:\\e\\editor.exe"},
                     {L".bat", L"C:\\w\\cmd.exe"},        {L"https", L"C:\\b\\web.exe"},
                     {L"http", L"C:\\b\\web.exe"},        {L"mailto", L"C:\\m\\mail.exe"}};
    api->dangerous = {L".bat"};
  }
};

// --- opening a link the product's way --------------------------------------------------

TEST_F(LinkLaunch, LinksGoToTheirProgramsByTheResolutionRules) {
  const std::wstring updater = L"{temp}\\agent\\QvUpdate.exe";
  const std::wstring inUpdater = L"\"C:\\p\\QvUpdate.exe\" /link:x";
  struct Case {
    const char* what;
    std::wstring link;
    std::wstring trustOf;  // the refused file whose trust code is the answer; empty: 0 or `status`
    DWORD status;
    std::wstring verb, program, parameters;  // the shell call; no verb: none
    std::wstring ownCommandLine;             // this process's command line; empty: a host's
  } cases[] = {
      {"a page with a blank goes to the page program as a file URL", L"file:///C:/t/a%20b.htm", L"", 0, L"open",
       L"C:\\b\\browser.exe", L"file:///C:/t/a%20b.htm"},
      {"the query and fragment stay with it", L"file:///C:/t/a%20b.html?x=1#f", L"", 0, L"open", L"C:\\b\\browser.exe",
       L"file:///C:/t/a%20b.html?x=1#f"},
      {"backslashes become slashes", L"file://C:\\t\\p.html", L"", 0, L"open", L"C:\\b\\browser.exe",
       L"file:///C:/t/p.html"},
      {"a type whose program is the page program's, in another case", L"file:///C:/t/x.xhtml", L"", 0, L"open",
       L"C:\\B\\BROWSER.EXE", L"file:///C:/t/x.xhtml"},
      {"a document goes to its program as a path", L"file:///C:/t/notes.txt?x", L"", 0, L"open",
       L"C:\\e\\editor.exe", L"C:\\t\\notes.txt?x"},
      {"no extension: the shell's own way", L"file:///C:/t/noext", L"", 0, L"Open", L"file:///C:/t/noext", L""},
      {"a type without a program: the shell's own way", L"file:///C:/t/a.zzz", L"", 0, L"Open", L"file:///C:/t/a.zzz",
       L""},
      {"a signed program named by a file URL runs without parameters", L"file:///{temp/}/bin/tool.exe", L"", 0,
       L"open", L"{temp}\\bin\\tool.exe", L""},
      {"an unsigned program named by a file URL is refused", L"file:///{temp/}/bin/raw.exe", L"{temp}\\bin\\raw.exe", 0},
      {"a file of an executable type is refused unless trusted", L"file:///C:/t/run.bat", L"C:\\t\\run.bat", 0},
      {"a program path with parameters runs with them", L"{temp}\\a b\\tool.exe -x -y", L"", 0, L"open",
       L"{temp}\\a b\\tool.exe", L"-x -y"},
      {"a program path alone", L"{temp}\\bin\\tool.exe", L"", 0, L"open", L"{temp}\\bin\\tool.exe", L""},
      {"an unsigned program path is refused", L"{temp}\\bin\\raw.exe -x", L"{temp}\\bin\\raw.exe", 0},
      {"a missing program is refused", L"C:\\x\\evil.exe", L"C:\\x\\evil.exe", 0},
      {"a web link goes to the updater", L"https://h/p?q=1", L"", 0, L"open", updater, L"/link:https://h/p?q=1"},
      {"in any case", L"HTTP://H/x", L"", 0, L"open", updater, L"/link:HTTP://H/x"},
      {"a quote would add to the updater's command line", L"https://h/p?a=\"x\"", L"", 87},
      {"so would a switch", L"https://h/p /evil", L"", 87},
      {"inside the updater a web link goes to its program", L"https://h/p?q=1", L"", 0, L"open", L"C:\\b\\web.exe",
       L"https://h/p?q=1", inUpdater},
      {"inside the updater a web link naming a program is checked", L"https://h/get.exe?x", L"https://h/get.exe", 0,
       L"", L"", L"", inUpdater},
      {"another scheme goes to its program", L"mailto:x@y", L"", 0, L"open", L"C:\\m\\mail.exe", L"mailto:x@y"},
      {"what does not parse: the shell's own way", L"notaurl", L"", 0, L"Open", L"notaurl", L""},
      {"nor a program in another case", L"qvx:tool.EXE", L"qvx:tool.EXE", 0},
      {"an empty link", L"", L"", 87},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    api->shell.clear();
    api->ownCommandLine = c.ownCommandLine.empty() ? L"\"C:\\host\\modhost.exe\" --module Tailorer.dll" : c.ownCommandLine;
    const DWORD status = QvShellExecute(fill(c.link).c_str(), *api);
    if (!c.trustOf.empty()) {
      const uint32_t trust = Norvel::validateFileTrust(fill(c.trustOf).c_str());
      ASSERT_NE(trust, 0u);
      EXPECT_EQ(status, trust) << log.dump();
    } else {
      EXPECT_EQ(status, c.status) << log.dump();
    }
    if (c.verb.empty()) {
      EXPECT_TRUE(api->shell.empty()) << "nothing started";
      continue;
    }
    ASSERT_EQ(api->shell.size(), 1u) << log.dump();
    EXPECT_EQ(api->shell[0].verb, c.verb);
    EXPECT_EQ(narrow(api->shell[0].file), narrow(fill(c.program)));
    EXPECT_EQ(narrow(api->shell[0].parameters), narrow(fill(c.parameters)));
    EXPECT_EQ(api->shell[0].show, SW_SHOWNORMAL);
  }
  EXPECT_EQ(QvShellExecute(nullptr, *api), 87u);
  // The executable-type rule asks the shell's own question.
  EXPECT_NE(std::find(api->dangerQuestions.begin(), api->dangerQuestions.end(), L".bat"), api->dangerQuestions.end());
}

// Wine 8's AssocIsDangerous answers FALSE for every type, which is why the executable-type rule
// is tested through the wrapper above. When this fails, Wine answers: the rule can be seen for
// real too.
TEST(WineGaps, AssocIsDangerousIsAStub) {
  EXPECT_FALSE(Norvel::realLaunchAPI().assocIsDangerous(L".exe"))
      << "AssocIsDangerous answers now: test the executable-type rule against it as well";
  EXPECT_FALSE(Norvel::realLaunchAPI().assocIsDangerous(L".bat"));
}

TEST_F(LinkLaunch, TheShellsFailureIsTheAnswer) {
  api->shellAnswer = 2;
  EXPECT_EQ(QvShellExecute(L"file:///C:/t/notes.txt", *api), 2u);
  EXPECT_EQ(QvShellExecute(L"notaurl", *api), 2u);
  EXPECT_EQ(QvShellExecute(L"https://h/", *api), 2u);
  EXPECT_EQ(api->shell.size(), 3u);
  api->shellAnswer = 33;
  EXPECT_EQ(QvShellExecute(L"https://h/", *api), 0u);
}

TEST_F(LinkLaunch, TheUpdaterStartsOnlyWhenFoundAndTrusted) {
  struct Case {
    const char* what;
    const wchar_t* agent;  // the agent class's program; null: no class
    bool unsignedUpdater;
    bool utilityLibrary;
    DWORD status;  // 0xFFFFFFFF: the updater's trust code
  } cases[] = {
      {"an unsigned updater", L"{temp}\\agent\\QvAgent.exe", true, true, 0xFFFFFFFF},
      {"no agent", nullptr, false, true, 3},
      {"an agent without a folder", L"QvAgent.exe", false, true, 123},
      {"no utility library", L"{temp}\\agent\\QvAgent.exe", false, false, 126},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    api->shell.clear();
    agentClass.remove();
    if (c.agent) setText(kAgentClass + L"\\LocalServer32", L"", fill(c.agent));
    place(c.unsignedUpdater ? L"stubprogram\\unsigned\\stub_program.exe" : L"stubprogram\\stub_program.exe",
          L"agent\\QvUpdate.exe");
    setText(kPlatform, L"qvutil64_install_dir", c.utilityLibrary ? NorvelTest::standInPath(L"qvutil") : path(L"none"));
    const DWORD status = QvShellExecute(L"https://h/x", *api);
    if (c.status == 0xFFFFFFFF) {
      EXPECT_EQ(status, Norvel::validateFileTrust(path(L"agent\\QvUpdate.exe").c_str()));
      EXPECT_NE(status, 0u);
    } else {
      EXPECT_EQ(status, c.status);
    }
    EXPECT_TRUE(api->shell.empty());
  }
}

// --- starting a program ----------------------------------------------------------------

TEST_F(LinkLaunch, ProcessStartCommandLines) {
  const std::wstring program = L"C:\\p q\\a.exe";
  const std::wstring quoted = L"\"C:\\p q\\a.exe\"";
  // "\"C:\p q\a.exe\" " is 15 characters: parameters of 2064 make 2079, the most that fits.
  const std::wstring fits(2064, L'x');
  const std::wstring tooLong(2065, L'x');
  struct Case {
    const char* what;
    const wchar_t* program;
    const wchar_t* parameters;
    DWORD status;
    std::wstring commandLine;  // empty: nothing started
  } cases[] = {
      {"program and parameters", program.c_str(), L"-x -y", 0, quoted + L" -x -y"},
      {"no parameters", program.c_str(), nullptr, 0, quoted},
      {"empty parameters", program.c_str(), L"", 0, quoted},
      {"a quoted program alone stays as it is", quoted.c_str(), nullptr, 0, quoted},
      {"a quoted program with parameters is quoted again", quoted.c_str(), L"-x", 0, L"\"" + quoted + L"\" -x"},
      {"the longest command line", program.c_str(), fits.c_str(), 0, quoted + L" " + fits},
      {"one character more is refused, not cut", program.c_str(), tooLong.c_str(), 122, L""},
      {"no program", nullptr, L"-x", 87, L""},
      {"an empty program", L"", L"-x", 87, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    api->processes.clear();
    PROCESS_INFORMATION process{};
    EXPECT_EQ(QvCreateProcess3(c.program, c.parameters, &process, *api), c.status);
    if (c.commandLine.empty()) {
      EXPECT_TRUE(api->processes.empty());
      continue;
    }
    ASSERT_EQ(api->processes.size(), 1u);
    const auto& call = api->processes[0];
    EXPECT_EQ(narrow(call.commandLine), narrow(c.commandLine));
    EXPECT_FALSE(call.application);
    EXPECT_FALSE(call.inherit);
    EXPECT_EQ(call.flags, static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
    EXPECT_FALSE(call.environment);
    EXPECT_FALSE(call.folder);
    EXPECT_EQ(call.startupSize, 104u);
    EXPECT_EQ(call.desktop, L"winsta0\\default");
  }
  EXPECT_EQ(QvCreateProcess3(L"C:\\a.exe", nullptr, nullptr, *api), 87u);
  api->processStarts = false;
  api->processError = ERROR_BAD_EXE_FORMAT;
  PROCESS_INFORMATION process{};
  EXPECT_EQ(QvCreateProcess3(L"C:\\a.exe", nullptr, &process, *api), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  EXPECT_TRUE(log.has(1, L"QvCreateProcess3", L"szExe = \"C:\\a.exe\""));
}

TEST_F(LinkLaunch, ARealStartRunsOnTheInteractiveDesktop) {
  const std::wstring output = path(L"started.log");
  SetEnvironmentVariableW(L"NORVEL_STUB_LOG", output.c_str());
  PROCESS_INFORMATION process{};
  const DWORD status = QvCreateProcess3(path(L"a b\\tool.exe").c_str(), L"-x \"y z\"", &process);
  SetEnvironmentVariableW(L"NORVEL_STUB_LOG", nullptr);
  ASSERT_EQ(status, 0u);
  Norvel::UniqueHandle processHandle(process.hProcess);
  Norvel::UniqueHandle threadHandle(process.hThread);
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 15000), WAIT_OBJECT_0);
  FILE* file = _wfopen(output.c_str(), L"rb");
  ASSERT_NE(file, nullptr);
  char line[600] = {};
  fgets(line, sizeof line, file);
  fclose(file);
  EXPECT_EQ(std::string(line), "\"" + narrow(path(L"a b\\tool.exe")) + "\" -x \"y z\"\n");
}

// --- expansion -------------------------------------------------------------------------

TEST_F(LinkLaunch, LinkNamesAndURLsExpand) {
  setLink(L"Links", L"home", L"https://h/home?l=%Lang%");
  setLinkDword(L"Links", L"number", 7);
  setText(kQwk + L"\\AppInfo\\Substitute", L"Lang", L"en");
  setText(kQwk + L"\\AppInfo\\Substitute\\QueryParams", L"src", L"qwk");
  struct Case {
    const char* what;
    const wchar_t* link;
    DWORD status;
    const wchar_t* expanded;  // null: no output
  } cases[] = {
      {"a link name", L"substlink:home", 0, L"https://h/home?l=en&src=qwk"},
      {"in any case", L"SUBSTLINK:home", 0, L"https://h/home?l=en&src=qwk"},
      {"a URL goes straight to the substitution", L"https://x/y", 0, L"https://x/y?src=qwk"},
      {"an external link", L"substlink:extURL::https://x", 87, nullptr},
      {"an unknown name", L"substlink:missing", 2, nullptr},
      {"a name that is no text", L"substlink:number", 13, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wchar_t* expanded = reinterpret_cast<wchar_t*>(0x1);
    EXPECT_EQ(QvExpandVorpUrl(c.link, &expanded), c.status);
    if (!c.expanded) {
      EXPECT_EQ(expanded, nullptr);
      continue;
    }
    ASSERT_NE(expanded, nullptr);
    Norvel::UniqueCoTaskMem<wchar_t> owned(expanded);
    EXPECT_EQ(narrow(owned.get()), narrow(c.expanded));
  }
  EXPECT_TRUE(log.has(1, L"CQvUtil::QvExpandVorpUrl APP_EXTERNAL_URL detected."));
  EXPECT_TRUE(log.has(2, L"CQvUtil::QvExpandVorpUrl APP_EXTERNAL_URL detected, but uknown verb passed."));
  EXPECT_TRUE(log.has(2, L"url https://x/y has been expanded to https://x/y?src=qwk"));
  wchar_t* expanded = nullptr;
  EXPECT_EQ(QvExpandVorpUrl(nullptr, &expanded), 87u);
  EXPECT_EQ(QvExpandVorpUrl(L"x", nullptr), 87u);
  for (const auto& record : log.records()) {
    if (record.function == L"QvExpandVorpUrl") {
      EXPECT_EQ(record.file, L"qwkcmn");
    }
  }
}

// --- applications ----------------------------------------------------------------------

TEST_F(LinkLaunch, ApplicationLinksStartWhatTheyMayStart) {
  api->systemFiles = {L"joy.cpl"};
  const std::wstring pageHost = L"{temp}\\qwk\\qvuihost.exe";
  struct Case {
    const char* what;
    std::wstring link;
    LONG result;
    std::wstring program, parameters;  // the shell's "open"; no program: nothing started
    int show = SW_SHOWNORMAL;
  } cases[] = {
      {"a page body goes to the page host", L"qvknownapp:uihost::C:\\x\\page.html?x=1", 0, pageHost,
       L"/body:C:\\x\\page.html?x=1 /id:C:AxApage.html"},
      {"the id ends at a fragment", L"QVKNOWNAPP:UIHOST::a\\b#c", 0, pageHost, L"/body:a\\b#c /id:aAb"},
      {"or at the query before it", L"qvknownapp:uihost::a?b#c", 0, pageHost, L"/body:a?b#c /id:a"},
      {"a body with a quote is refused", L"qvknownapp:uihost::C:\\x\\p.html?q=\"1\"", 87},
      {"a body with a switch is refused", L"qvknownapp:uihost::C:\\x\\p.html /evil", 87},
      {"a quoted program with blanks and parameters", L"\"{temp}\\a b\\tool.exe\" -x -y", 0,
       L"\"{temp}\\a b\\tool.exe\"", L"-x -y"},
      {"a program alone", L"{temp}\\bin\\tool.exe", 0, L"{temp}\\bin\\tool.exe", L""},
      {"an unsigned program", L"{temp}\\bin\\raw.exe -x", 5},
      {"a missing program", L"{temp}\\missing.exe", 5},
      {"a control-panel item by name", L"qvknownapp:windowscpl::/name Microsoft.WindowsFirewall", 0, L"control.exe",
       L"/name Microsoft.WindowsFirewall", SW_SHOW},
      {"with a page", L"qvknownapp:windowscpl::/name Microsoft.WindowsUpdate /page pageSettings", 0, L"control.exe",
       L"/name Microsoft.WindowsUpdate /page pageSettings", SW_SHOW},
      {"switches in any case", L"qvknownapp:windowscpl::/NAME a.b /PAGE c", 0, L"control.exe", L"/NAME a.b /PAGE c",
       SW_SHOW},
      {"a library of the system folder", L"qvknownapp:windowscpl::joy.cpl", 0, L"control.exe", L"joy.cpl", SW_SHOW},
      {"a library named by a path", L"qvknownapp:windowscpl::C:\\t\\probe.cpl", 87},
      {"a library the system folder lacks", L"qvknownapp:windowscpl::probe.cpl", 87},
      {"a library below the system folder", L"qvknownapp:windowscpl::sub\\joy.cpl", 87},
      {"a library above it", L"qvknownapp:windowscpl::..\\joy.cpl", 87},
      {"a library with more", L"qvknownapp:windowscpl::joy.cpl /x", 87},
      {"no library", L"qvknownapp:windowscpl::joy.exe", 87},
      {"a name without its item", L"qvknownapp:windowscpl::/name", 87},
      {"an item of two words", L"qvknownapp:windowscpl::/name a b", 87},
      {"an item with other characters", L"qvknownapp:windowscpl::/name a;b", 87},
      {"an item with a quote", L"qvknownapp:windowscpl::/name a\"b", 87},
      {"a page switch without a page", L"qvknownapp:windowscpl::/name a /page", 87},
      {"the switches swapped", L"qvknownapp:windowscpl::/page a /name b", 87},
      {"nothing for the control panel", L"qvknownapp:windowscpl::", 87},
      {"another application", L"qvknownapp:notepad::x", 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    api->shell.clear();
    Norvel::UniqueBstr link(SysAllocString(filled(c.link, temp.path()).c_str()));
    LONG result = -1;
    EXPECT_EQ(launcher().OpenApp(link.get(), &result), S_OK);
    EXPECT_EQ(result, c.result) << log.dump();
    if (c.program.empty()) {
      EXPECT_TRUE(api->shell.empty()) << "nothing started";
      continue;
    }
    ASSERT_EQ(api->shell.size(), 1u);
    EXPECT_EQ(api->shell[0].verb, L"open");
    EXPECT_EQ(narrow(api->shell[0].file), narrow(filled(c.program, temp.path())));
    EXPECT_EQ(narrow(api->shell[0].parameters), narrow(c.parameters));
    EXPECT_EQ(api->shell[0].hasParameters, !c.parameters.empty());
    EXPECT_EQ(api->shell[0].show, c.show);
  }
  EXPECT_TRUE(log.has(4, L"CQvPersQwkHelper::OpenApp", L"Unsupported well known application:qvknownapp:notepad::x"));
  EXPECT_TRUE(log.has(1, L"CQvPersQwkHelper::_OpenProcess",
                      L"ShellExecute(" + path(L"bin\\tool.exe") + L" ) succeed"));
}

TEST_F(LinkLaunch, ApplicationLinksGiveTheShellsFailureAndRefuseNoPlace) {
  api->shellAnswer = 2;
  LONG result = -1;
  Norvel::UniqueBstr control(SysAllocString(L"qvknownapp:windowscpl::/name A"));
  EXPECT_EQ(launcher().OpenApp(control.get(), &result), S_OK);
  EXPECT_EQ(result, 2);
  Norvel::UniqueBstr program(SysAllocString(path(L"bin\\tool.exe").c_str()));
  EXPECT_EQ(launcher().OpenApp(program.get(), &result), S_OK);
  EXPECT_EQ(result, 2);
  EXPECT_TRUE(log.has(2, L"ShellExecute(" + path(L"bin\\tool.exe") + L") failed, return code = 2"));
  EXPECT_EQ(launcher().OpenApp(program.get(), nullptr), E_INVALIDARG);
  EXPECT_EQ(launcher().OpenApp(nullptr, &result), S_OK);
  EXPECT_EQ(result, 87);
  EXPECT_EQ(api->shell.size(), 2u);
}

// --- internal pages --------------------------------------------------------------------

TEST_F(LinkLaunch, InternalPagesStartTheTrustedAgent) {
  struct Case {
    const char* what;
    const wchar_t* page;
    bool uiHost;
    const wchar_t* agent;  // stand-in copied as the agent; null: no agent class
    std::wstring parameters;  // after the quoted agent; empty: nothing started
    std::wstring logged;
  } cases[] = {
      {"a page of the product", L"home", false, L"stubprogram\\stub_program.exe", L"/home", L"OpenInternal:home"},
      {"an unknown page", L"nopage", false, L"stubprogram\\stub_program.exe", L"",
       L"CQvPersQwkHelper::OpenInternal - nopage is not a valid page id."},
      {"a page of the UI host", L"main.settings", true, L"stubprogram\\stub_program.exe", L"/main.settings",
       L"OpenInternal:main.settings"},
      {"the same without the UI host", L"main.settings", false, L"stubprogram\\stub_program.exe", L"",
       L"CQvPersQwkHelper::OpenInternal - main.settings is not a valid page id."},
      {"a page that would add a switch", L"https://x /evil", true, L"stubprogram\\stub_program.exe", L"",
       L"CQvPersQwkHelper::OpenInternal - https://x /evil is not a valid page id."},
      {"an unsigned agent", L"home", false, L"stubprogram\\unsigned\\stub_program.exe", L"",
       L"failed to validate module of {temp}\\agent\\QvAgent.exe"},
      {"no agent", L"home", false, nullptr, L"",
       L"CQvPersQwkHelper::OpenInternal - _ModulePathFromCLSID(QVAGENT_CLISD) failed for page id home!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    api->processes.clear();
    log.clear();
    enableUiHost(c.uiHost);
    agentClass.remove();
    if (c.agent) {
      setText(kAgentClass + L"\\LocalServer32", L"", path(L"agent\\QvAgent.exe"));
      place(c.agent, L"agent\\QvAgent.exe");
    }
    Norvel::UniqueBstr page(SysAllocString(c.page));
    EXPECT_EQ(launcher().OpenInternal(page.get()), S_OK);
    EXPECT_TRUE(log.containsText(filled(c.logged, temp.path()))) << log.dump();
    if (c.parameters.empty()) {
      EXPECT_TRUE(api->processes.empty());
      continue;
    }
    ASSERT_EQ(api->processes.size(), 1u);
    EXPECT_EQ(narrow(api->processes[0].commandLine),
              narrow(L"\"" + path(L"agent\\QvAgent.exe") + L"\" " + c.parameters));
  }
  log.clear();
  EXPECT_EQ(launcher().OpenInternal(nullptr), S_OK);
  EXPECT_TRUE(log.has(4, L"CQvPersQwkHelper::OpenInternal(): page id is NULL"));
}

// OpenUrl: where each destination goes, with which URL, and one report per call.
TEST_F(LinkLaunch, WebLinksGoWhereTheirDestinationSays) {
  auto transport = std::make_shared<NorvelTest::RecordingTransport>();
  NorvelTest::TransportSwap swap{{transport}};
  const std::wstring updater = path(L"agent\\QvUpdate.exe");
  struct Case {
    const char* what;
    bool uiHost;
    LONG destination, window;
    const wchar_t* extra;
    const wchar_t* shellUrl;   // the start of the updater's link; empty: the container's
    const wchar_t* container;  // text the container's command line holds
    const wchar_t* reported;
  } cases[] = {
      {"the browser: query parameters, then the extra text unchanged", false, 0, 0, L"x=1",
       L"https://h/p?q=1&os_country=", nullptr, L"browser"},
      {"the browser with the link unchanged, the extra text too", false, 3, 0, L"&x=1", L"https://h/p?q=1", nullptr,
       L"browser_as_is"},
      {"the UI host not enabled: a new window", false, 4, 2, nullptr, L"", L"/param:optionJson=gwfwOptions_Wait ",
       L"ui_container"},
      {"in place", false, 1, 3, nullptr, L"", L"/param:optionJson=gwfwOptions_WaitNoTitle ", L"in_place"},
      {"another window kind", true, 2, 7, nullptr, L"", L"/param:optionJson=gwfwOptions_NoWaitNoTitle ",
       L"ui_container"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    api->shell.clear();
    api->processes.clear();
    transport->sent.clear();
    enableUiHost(c.uiHost);
    Norvel::UniqueBstr url = Norvel::UniqueBstr::from(L"https://h/p?q=1");
    Norvel::UniqueBstr extra = Norvel::UniqueBstr::from(c.extra != nullptr ? c.extra : L"");
    LONG result = -1;
    EXPECT_EQ(launcher().OpenUrl(url.get(), c.destination, c.window, c.extra ? extra.get() : nullptr, &result), S_OK);
    EXPECT_EQ(result, 0);
    if (c.container == nullptr) {
      ASSERT_EQ(api->shell.size(), 1u);
      EXPECT_EQ(api->shell[0].file, updater);
      const std::wstring expected = std::wstring(L"/link:") + c.shellUrl;
      const std::wstring& line = api->shell[0].parameters;
      EXPECT_EQ(line.compare(0, expected.size(), expected), 0) << narrow(line);
      if (c.destination == 3) {
        EXPECT_EQ(line, expected);
      } else if (c.extra != nullptr) {
        EXPECT_EQ(line.substr(line.size() - wcslen(c.extra)), c.extra);
      }
    } else {
      ASSERT_EQ(api->processes.size(), 1u);
      EXPECT_NE(containerArguments().find(c.container), std::wstring::npos) << narrow(containerArguments());
      EXPECT_NE(containerArguments().find(L"/param:url=https://h/p?q=1&os_country="), std::wstring::npos);
      EXPECT_EQ(containerArguments().find(L"/param:width=750") != std::wstring::npos, c.uiHost);
    }
    ASSERT_EQ(transport->sent.size(), 1u);
    const auto& hit = transport->sent[0];
    EXPECT_EQ(hit.at(L"Hit.Label.2"), c.reported);
    EXPECT_EQ(hit.at(L"Feature"), L"OpenUrl");
    EXPECT_EQ(hit.at(L"Hit.Source"), L"https://h/p?q=1");
  }
  // With the UI host enabled, destination 4 is its page.
  place(L"stubprogram\\stub_program.exe", L"coreui\\Launch.exe");
  enableUiHost(true);
  api->shell.clear();
  api->processes.clear();
  transport->sent.clear();
  {
    Norvel::UniqueBstr url = Norvel::UniqueBstr::from(L"https://h/p?q=1");
    LONG result = -1;
    EXPECT_EQ(launcher().OpenUrl(url.get(), 4, 0, nullptr, &result), S_OK);
    EXPECT_EQ(result, 0);
    wchar_t parameters[2048] = L"";
    DWORD size = sizeof parameters;
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\QvUtil",
                           L"CreateProcess2.Parameters", RRF_RT_REG_SZ, nullptr, parameters, &size),
              0);
    EXPECT_EQ(std::wstring(parameters).rfind(L"/iframe /page=https://h/p?q=1&os_country=", 0), 0u)
        << narrow(parameters);
    EXPECT_TRUE(api->shell.empty());
    EXPECT_TRUE(api->processes.empty());
    ASSERT_EQ(transport->sent.size(), 1u);
    EXPECT_EQ(transport->sent[0].at(L"Hit.Label.2"), L"unknown");
  }
  transport->sent.clear();
  LONG result = -1;
  EXPECT_EQ(launcher().OpenUrl(nullptr, 0, 0, nullptr, &result), S_OK);
  EXPECT_EQ(result, 160);
  ASSERT_EQ(transport->sent.size(), 1u);
  EXPECT_EQ(transport->sent[0].at(L"Hit.Result"), L"160");
  EXPECT_EQ(transport->sent[0].at(L"Hit.Label.1"), L"");
}

}  // namespace
