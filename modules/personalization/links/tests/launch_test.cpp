// Link expansion, the product's way of opening a link, process start, and the launcher's roads
// to applications and internal pages. Every start goes through the framework's starter over a
// recording stand-in of the process creation: the programs named are real files of the test's
// own (signed or not), so the path, folder, held-file and trust steps run for real.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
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
using Arguments = std::vector<std::wstring>;

// Adds one set of machine registrations to the shared launcher fixture: a page program, an editor,
// a reader and a tool. The tests tell by the started program which registration a link was sent
// to.
class LinkLaunch : public LauncherMachine {
 protected:
  void SetUp() override {
    LauncherMachine::SetUp();
    const std::wstring browser = path(L"b\\browser.exe");
    std::wstring upper = browser;
    // Changes the buffer in place, using the count and not a terminator. The .xhtml type thus
    // names the page program in capitals, which lets a test show that the two paths are compared
    // without regard to case.
    CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
    // Some entries exist so that a refusal has a single cause. .bat has an editor, and mailto and
    // evilproto have a program, so these links cannot fail merely because nothing is registered
    // for them.
    for (const auto& [association, program] : std::vector<std::pair<std::wstring, std::wstring>>{
             {L".html", browser}, {L".htm", browser}, {L".xhtml", upper}, {L".txt", path(L"e\\editor.exe")},
             {L".bat", path(L"e\\editor.exe")}, {L".nvdoc", path(L"r\\reader.exe")},
             {L"https", path(L"r\\reader.exe")}, {L"http", path(L"r\\reader.exe")},
             {L"mailto", path(L"bin\\tool.exe")}, {L"evilproto", path(L"bin\\tool.exe")}}) {
      registerHandler(association, program);
    }
    api->dangerous = {L".bat"};
  }
  // Inside the updater's own process.
  void insideTheUpdater() { api->ownCommandLine = L"\"C:\\p\\QvUpdate.exe\" /link:x"; }
};

// --- opening a link the product's way --------------------------------------------------

TEST_F(LinkLaunch, LinksGoToTheirProgramsWithOneArgument) {
  // "{temp}" stands for the test's folder, known at run time, and is replaced by fill at each use.
  // The file URLs in the table use "{temp/}" for the same folder.
  const std::wstring updater = L"{temp}\\agent\\QvUpdate.exe";
  const std::wstring browser = L"{temp}\\b\\browser.exe";
  const std::wstring editor = L"{temp}\\e\\editor.exe";
  const std::wstring longQuery = L"?" + std::wstring(400, L'q');
  const std::wstring longName = std::wstring(300, L'n');
  // 48 characters, then the query parameters a web link gets.
  const std::wstring shortPage = L"file:///C:/t/" + std::wstring(30, L'p') + L".html";
  // The whole link comes to 48 + 15 + 300 + 14 = 377 characters. That is more than the 260 of the
  // platform's classic path limit, yet it has to open, because the path inside it is short;
  // longName by contrast makes the path itself too long.
  const std::wstring withParameters = L"?lang=en&email=" + std::wstring(300, L'e') + L"&os_country=US";
  // The web rows guard the one switch the updater receives, "/link:" plus the URL. A quote, blank,
  // tab or line end in the URL could end that switch and start another, so such links are refused
  // before anything starts. Inside the updater the URL is the program's entire argument and a
  // blank is accepted, since it is passed on as one argument.
  struct Case {
    const char* what;
    std::wstring link;
    DWORD status;
    std::wstring program;  // empty: nothing started
    Arguments arguments;
    bool insideUpdater = false;
  } cases[] = {
      {"a page with a blank goes to the page program as a file URL", L"file:///C:/t/a%20b.htm", 0, browser,
       {L"file:///C:/t/a%20b.htm"}},
      {"the query and fragment stay with it, as written", L"file:///C:/t/a%20b.html?x=1#f", 0, browser,
       {L"file:///C:/t/a%20b.html?x=1#f"}},
      {"an escaped blank in the query adds no argument", L"file:///C:/t/a.html?%20--gpu-launcher=calc.exe", 0, browser,
       {L"file:///C:/t/a.html?%20--gpu-launcher=calc.exe"}},
      {"backslashes become slashes", L"file://C:\\t\\p.html", 0, browser, {L"file:///C:/t/p.html"}},
      {"the local host", L"file://localhost/C:/t/p.html", 0, browser, {L"file:///C:/t/p.html"}},
      {"a type whose program is the page program's, in another case", L"file:///C:/t/x.xhtml", 0, browser,
       {L"file:///C:/t/x.xhtml"}},
      {"a short page with the query parameters appended", shortPage + withParameters, 0, browser,
       {shortPage + withParameters}},
      {"a document goes to its program as the path", L"file:///C:/t/notes.txt?x", 0, editor, {L"C:\\t\\notes.txt?x"}},
      {"its decoded blank stays in its one argument", L"file:///C:/t/my%20notes.txt", 0, editor,
       {L"C:\\t\\my notes.txt"}},
      {"a decoded quote is no path", L"file:///C:/t/a%22%20--x.txt", 161},
      {"escapes that do not decode", L"file:///C:/t/a%zz.txt", 13},
      {"another machine's share", L"file://server/share/a.html", 161},
      {"a relative path", L"file:a.html", 161},
      {"a path beyond the platform's limit, refused before any other call",
       L"file:///C:/x/" + longName + L".txt", 206},
      {"no extension", L"file:///C:/t/noext", 87},
      {"a type without a program", L"file:///C:/t/a.zzz", 87},
      {"a type that runs is not opened", L"file:///C:/t/run.bat", 5},
      {"its type is the path's, not the query's", L"file:///C:/t/x.bat" + longQuery, 5},
      {"a signed program of the suite's folder runs without arguments", L"file:///{temp/}/qwk/tools/tool.exe?-x", 0,
       L"{temp}\\qwk\\tools\\tool.exe", {}},
      {"a signed program elsewhere does not", L"file:///{temp/}/bin/tool.exe", 5},
      {"nor an unsigned one of the suite's folder", L"file:///{temp/}/qwk/tools/raw.exe", 5},
      {"a web link goes to the updater", L"https://h/p?q=1", 0, updater, {L"/link:https://h/p?q=1"}},
      {"in any case", L"HTTP://H/x", 0, updater, {L"/link:HTTP://H/x"}},
      {"a quote would end the updater's switch", L"https://h/p?a=\"x\"", 87},
      {"so would a blank", L"https://h/p /evil", 87},
      {"or a tab", L"https://h/a\t/forceupload", 87},
      {"or a line end", L"https://h/a\r\n/forceupload", 87},
      {"inside the updater a web link goes to the machine's program of its scheme, another maker's",
       L"https://h/p?q=1", 0, L"{temp}\\r\\reader.exe", {L"https://h/p?q=1"}, true},
      {"with the URL as its one argument, whatever it names", L"https://h/get.exe x", 0, L"{temp}\\r\\reader.exe",
       {L"https://h/get.exe x"}, true},
      {"a document goes to the machine's program of its type, another maker's", L"file:///C:/t/a%20b.nvdoc", 0,
       L"{temp}\\r\\reader.exe", {L"C:\\t\\a b.nvdoc"}},
      {"another scheme is refused", L"evilproto:run", 87},
      {"so is mail", L"mailto:x@y", 87},
      {"a program a text names", L"{temp}\\a b\\tool.exe -x -y", 87},
      {"a batch file with a long query", L"x.bat" + longQuery, 87},
      {"text that is no URL", L"notaurl", 87},
      {"an empty link", L"", 87},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    processes->calls.clear();
    // Set anew for each row, before the updater's command line may replace it; otherwise one
    // updater row would turn all the rows after it into updater rows.
    api->ownCommandLine = L"\"C:\\host\\modhost.exe\" --module Tailorer.dll";
    if (c.insideUpdater) insideTheUpdater();
    const DWORD status = QvShellExecute(fill(c.link).c_str(), *api, *starter);
    EXPECT_EQ(status, c.status) << log.dump();
    // A refused link must not reach process creation at all. The checks further down read
    // calls[0], so rows that start nothing leave the loop here.
    if (c.program.empty()) {
      EXPECT_TRUE(processes->calls.empty()) << "nothing started";
      continue;
    }
    Arguments arguments;
    for (const auto& argument : c.arguments) arguments.push_back(fill(argument));
    expectStarted(fill(c.program), arguments);
    EXPECT_EQ(processes->calls[0].show, SW_SHOWNORMAL);
  }
  EXPECT_EQ(QvShellExecute(nullptr, *api, *starter), 87u);
  // The executable-type rule asks the shell's own question, of the path's type.
  EXPECT_NE(std::find(api->dangerQuestions.begin(), api->dangerQuestions.end(), L".bat"), api->dangerQuestions.end());
  // A refusal is logged with the link and the code that was returned, so the record can be matched
  // to the caller's answer.
  EXPECT_TRUE(log.has(4, L"QvShellExecute", L"refused to open evilproto:run: error 87"));
  EXPECT_TRUE(log.containsText(L"refused to pass https://h/a\t/forceupload to the updater"));
}

// The program of a type or a scheme is the machine's registration, whatever the user's classes
// say, and it starts with a valid signature of its own maker; a program the link names needs the
// suite's signature.
TEST_F(LinkLaunch, RegisteredProgramsAreTheMachinesAndCarryTheirOwnSignature) {
  const std::wstring reader = L"{temp}\\r\\reader.exe";
  const std::wstring raw = L"{temp}\\r\\raw.exe";
  // Puts a program of another maker inside the suite's folder. It meets the folder rule, so the
  // refusal in the last row can come from the signature alone.
  place(L"stubprogram\\stranger\\stub_program.exe", L"qwk\\tools\\other.exe");
  // Used by the row whose command is an expandable string. It is removed at the end of the test,
  // because the environment belongs to the whole test process.
  SetEnvironmentVariableW(L"NORVEL_TEST_READERS", path(L"r").c_str());
  // The hive decides the meaning of a row: the same unsigned command is ignored under the current
  // user, where the machine's reader still opens the document, and refused under the local
  // machine, where it is the one consulted.
  struct Registration {
    std::wstring association;
    HKEY hive;
    std::wstring command;  // "{temp}" filled in
    DWORD type;
  };
  struct Case {
    const char* what;
    std::vector<Registration> registrations;  // after the fixture's own
    std::wstring link;
    DWORD status;
    std::wstring program;  // empty: nothing started
    Arguments arguments;
    // Several refusals share a status, so the record tells them apart: 5 may come with a missing
    // signature or with the starter's Trust step.
    std::wstring record;   // a record the refusal leaves
    bool insideUpdater = false;
  } cases[] = {
      {"the user's classes name an unsigned program: the machine's opens the document",
       {{L".nvdoc", HKEY_CURRENT_USER, L"\"" + raw + L"\" \"%1\"", REG_SZ}}, L"file:///C:/t/a.nvdoc", 0, reader,
       {L"C:\\t\\a.nvdoc"}},
      {"the user's classes alone open nothing",
       {{L".zzz", HKEY_CURRENT_USER, L"\"" + raw + L"\" \"%1\"", REG_SZ}}, L"file:///C:/t/a.zzz", 87},
      {"an unsigned program of the machine's is refused",
       {{L".nvdoc", HKEY_LOCAL_MACHINE, L"\"" + raw + L"\" \"%1\"", REG_SZ}}, L"file:///C:/t/a.nvdoc", 5, L"", {},
       L"No valid signature on {temp}\\r\\raw.exe: 0x800b0100."},
      {"an expandable command", {{L".nvdoc", HKEY_LOCAL_MACHINE, L"%NORVEL_TEST_READERS%\\reader.exe %1", REG_EXPAND_SZ}},
       L"file:///C:/t/a.nvdoc", 0, reader, {L"C:\\t\\a.nvdoc"}},
      {"a command without its folder", {{L".nvdoc", HKEY_LOCAL_MACHINE, L"reader.exe \"%1\"", REG_SZ}},
       L"file:///C:/t/a.nvdoc", 87, L"", {}, L"the program registered to open .nvdoc is no full path"},
      {"inside the updater the user's browser is not asked",
       {{L"https", HKEY_CURRENT_USER, L"\"" + raw + L"\" \"%1\"", REG_SZ}}, L"https://h/p", 0, reader,
       {L"https://h/p"}, L"", true},
      {"nor is an unsigned browser of the machine's started",
       {{L"https", HKEY_LOCAL_MACHINE, L"\"" + raw + L"\" \"%1\"", REG_SZ}}, L"https://h/p", 5, L"", {},
       L"Refused to start {temp}\\r\\raw.exe: step Trust, error 5.", true},
      {"a program the link names needs the suite's signature, not another maker's", {},
       L"file:///{temp/}/qwk/tools/other.exe", 5, L"", {},
       L"Refused to start {temp}\\qwk\\tools\\other.exe: step Trust, error 5."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    processes->calls.clear();
    log.clear();
    // Puts the same start under each row: the machine's programs are registered again and the
    // user's commands are blanked, since a row's own registrations would otherwise reach into the
    // next.
    registerHandler(L".nvdoc", path(L"r\\reader.exe"));
    registerHandler(L"https", path(L"r\\reader.exe"));
    registerCommand(L".nvdoc", L"", HKEY_CURRENT_USER);
    registerCommand(L".zzz", L"", HKEY_CURRENT_USER);
    registerCommand(L"https", L"", HKEY_CURRENT_USER);
    // Comes after the defaults, so that a row's command for .nvdoc or https replaces them.
    for (const auto& r : c.registrations) registerCommand(r.association, fill(r.command), r.hive, r.type);
    api->ownCommandLine =
        c.insideUpdater ? L"\"C:\\p\\QvUpdate.exe\" /link:x" : L"\"C:\\host\\modhost.exe\" --module Tailorer.dll";
    EXPECT_EQ(QvShellExecute(fill(c.link).c_str(), *api, *starter), c.status) << log.dump();
    if (!c.record.empty()) {
      EXPECT_TRUE(log.containsText(fill(c.record))) << log.dump();
    }
    if (c.program.empty()) {
      EXPECT_TRUE(processes->calls.empty()) << "nothing started";
      continue;
    }
    expectStarted(fill(c.program), c.arguments);
  }
  SetEnvironmentVariableW(L"NORVEL_TEST_READERS", nullptr);
}

// Wine 8's AssocIsDangerous answers FALSE for every type, which is why the executable-type rule
// is tested through the wrapper above. When this fails, Wine answers: the rule can be seen for
// real too.
TEST(WineGaps, AssocIsDangerousIsAStub) {
  EXPECT_FALSE(Norvel::realLaunchAPI().assocIsDangerous(L".exe"))
      << "AssocIsDangerous answers now: test the executable-type rule against it as well";
  EXPECT_FALSE(Norvel::realLaunchAPI().assocIsDangerous(L".bat"));
}

// The creation error has to come back unchanged on both roads, through a document's program and
// through the updater. Two recorded calls for two links also show that a failed start is not
// repeated and that no other program is tried in its place.
TEST_F(LinkLaunch, TheStartsFailureIsTheAnswer) {
  processes->starts = false;
  processes->error = ERROR_BAD_EXE_FORMAT;
  EXPECT_EQ(QvShellExecute(L"file:///C:/t/notes.txt", *api, *starter), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  EXPECT_EQ(QvShellExecute(L"https://h/", *api, *starter), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  EXPECT_EQ(processes->calls.size(), 2u);
}

// The updater is looked for beside the agent: the agent class's server path gives the folder, and
// QvUpdate.exe is expected there. Each row breaks one link of that chain, either the class, the
// folder in its path, the utility library or the updater's signature.
TEST_F(LinkLaunch, TheUpdaterStartsOnlyWhenFoundAndTrusted) {
  struct Case {
    const char* what;
    const wchar_t* agent;    // the agent class's program; null: no class
    const wchar_t* updater;  // the stand-in copied as the updater
    bool utilityLibrary;
    bool userClass;  // the agent registered in the user's classes only
    // The trust code comes from the validation at run time, so the rows cannot spell it out and
    // use this marker instead.
    DWORD status;    // 0xFFFFFFFF: the updater's trust code
  } cases[] = {
      {"an unsigned updater", L"{temp}\\agent\\QvAgent.exe", L"stubprogram\\unsigned\\stub_program.exe", true, false,
       0xFFFFFFFF},
      {"an updater signed by another maker", L"{temp}\\agent\\QvAgent.exe", L"stubprogram\\stranger\\stub_program.exe",
       true, false, 0xFFFFFFFF},
      {"no agent", nullptr, L"stubprogram\\stub_program.exe", true, false, 3},
      {"an agent of the user's classes only", L"{temp}\\agent\\QvAgent.exe", L"stubprogram\\stub_program.exe", true,
       true, 3},
      {"an agent without a folder", L"QvAgent.exe", L"stubprogram\\stub_program.exe", true, false, 123},
      {"no utility library", L"{temp}\\agent\\QvAgent.exe", L"stubprogram\\stub_program.exe", false, false, 126},
  };
  const std::wstring userClass = L"Software\\Classes\\CLSID\\{E0EC0F2B-773D-4dd7-BE6C-7D85D6AA6269}";
  NorvelTest::SavedRegistryKey userAgent{HKEY_CURRENT_USER, userClass};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    processes->calls.clear();
    // Both places an agent can be registered are emptied before each row. A class left over from
    // an earlier row would let "no agent" find one.
    agentClass.remove();
    userAgent.remove();
    if (c.agent && !c.userClass) setText(kAgentClass + L"\\LocalServer32", L"", fill(c.agent));
    if (c.agent && c.userClass) {
      const std::wstring agent = fill(c.agent);
      // The size is in bytes and includes the terminator, as the registry expects for text. The
      // null value name addresses the key's default value, where a class keeps its server path.
      ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, (userClass + L"\\LocalServer32").c_str(), nullptr, REG_SZ,
                                agent.c_str(), static_cast<DWORD>((agent.size() + 1) * sizeof(wchar_t))),
                0);
    }
    place(c.updater, L"agent\\QvUpdate.exe");
    // A folder without the library stands for the missing one; the setting itself is still present
    // in that row.
    setText(kPlatform, L"qvutil64_install_dir", c.utilityLibrary ? NorvelTest::standInPath(L"qvutil") : path(L"none"));
    const DWORD status = QvShellExecute(L"https://h/x", *api, *starter);
    if (c.status == 0xFFFFFFFF) {
      EXPECT_EQ(status, Norvel::validateFileTrust(path(L"agent\\QvUpdate.exe").c_str()));
      // Without this line the comparison above would also hold if the validation accepted the file
      // and both sides were zero.
      EXPECT_NE(status, 0u);
      EXPECT_TRUE(log.containsText(L"failed to validate module of " + path(L"agent\\QvUpdate.exe")));
    } else {
      EXPECT_EQ(status, c.status);
    }
    EXPECT_TRUE(processes->calls.empty());
  }
}

// --- starting a program ----------------------------------------------------------------

TEST_F(LinkLaunch, ProcessStartCommandLines) {
  // The blank in the folder name matters: without quotes the command line would split inside the
  // program's path.
  const std::wstring program = path(L"a b\\tool.exe");
  const std::wstring quoted = L"\"" + program + L"\"";
  // The command line is the quoted program, a blank and the argument: the longest that fits
  // 2080 characters with its terminator is 2079.
  const std::wstring fits(2079 - quoted.size() - 1, L'x');
  const std::wstring tooLong = fits + L"x";
  struct Case {
    const char* what;
    std::wstring program;
    // Arguments are kept apart until the command line is built, and one that holds a blank or a
    // quote is put in quotes, with inner quotes escaped by a backslash. An argument with a zero
    // character is refused, since a command line ends at the first one; the row gives its length
    // explicitly to get that character in.
    Arguments arguments;
    // An empty list sets no folder limit. With entries, the program has to lie below one of them.
    std::vector<std::wstring> allowed;
    DWORD status;
    std::wstring commandLine;  // empty: nothing started
  } cases[] = {
      {"program and arguments", program, {L"-x", L"-y"}, {}, 0, quoted + L" -x -y"},
      {"an argument with a blank stays one", program, {L"-x", L"y z"}, {}, 0, quoted + L" -x \"y z\""},
      {"so does one with a quote", program, {L"a\"b"}, {}, 0, quoted + L" \"a\\\"b\""},
      {"no arguments", program, {}, {}, 0, quoted},
      {"the longest command line", program, {fits}, {}, 0, quoted + L" " + fits},
      {"one character more is refused, not cut", program, {tooLong}, {}, 122, L""},
      {"an argument that cannot be passed", program, {std::wstring(L"a\0b", 3)}, {}, 87, L""},
      {"below an allowed folder", program, {}, {path(L"a b")}, 0, quoted},
      {"not below one", program, {}, {path(L"qwk")}, 5, L""},
      {"a program in quotes is no path", quoted, {}, {}, 87, L""},
      {"nor is a bare name", L"tool.exe", {}, {}, 161, L""},
      {"no program", L"", {L"-x"}, {}, 87, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    processes->calls.clear();
    EXPECT_EQ(QvCreateProcess3(*starter, c.program, c.arguments, c.allowed), c.status) << log.dump();
    if (c.commandLine.empty()) {
      EXPECT_TRUE(processes->calls.empty());
      continue;
    }
    ASSERT_EQ(processes->calls.size(), 1u);
    const auto& call = processes->calls[0];
    EXPECT_EQ(narrow(call.commandLine), narrow(c.commandLine));
    // Windows paths do not depend on case, so the recorded program may differ from the given one
    // in that respect.
    EXPECT_EQ(_wcsicmp(call.program.c_str(), program.c_str()), 0) << narrow(call.program);
    EXPECT_FALSE(call.inherit);
    EXPECT_EQ(call.flags, static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
    // No environment block and no folder are passed; with CreateProcess this means that the child
    // takes over both from its parent.
    EXPECT_FALSE(call.environment);
    EXPECT_FALSE(call.folder);
    EXPECT_EQ(call.desktop, L"winsta0\\default");
  }
  processes->starts = false;
  processes->error = ERROR_BAD_EXE_FORMAT;
  // The optional output tells where a start failed, which the status alone does not.
  Norvel::StartStep step = Norvel::StartStep::None;
  EXPECT_EQ(QvCreateProcess3(*starter, program, {}, {}, &step), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  EXPECT_EQ(step, Norvel::StartStep::Create);
  // Creation is still set to fail here, yet the answer is 5 with step Trust and not the creation
  // error: the signature is checked first, and an unsigned program does not get as far as
  // creation.
  EXPECT_EQ(QvCreateProcess3(*starter, path(L"qwk\\tools\\raw.exe"), {}, {}, &step), 5u);
  EXPECT_EQ(step, Norvel::StartStep::Trust);
  EXPECT_TRUE(log.has(1, L"QvCreateProcess3", L"szExe = " + quoted));
}

TEST_F(LinkLaunch, ARealStartRunsOnTheInteractiveDesktop) {
  const std::wstring output = path(L"started.log");
  // The program is a real process and inherits this variable, which tells it where to write its
  // command line. It has to be set before the start, because a child gets its environment when it
  // is created.
  SetEnvironmentVariableW(L"NORVEL_STUB_LOG", output.c_str());
  const DWORD status = QvCreateProcess3(*Norvel::defaultProgramStarter(), path(L"a b\\tool.exe"), {L"-x", L"y z"});
  ASSERT_EQ(status, 0u);
  std::string line;
  // The start returns before the child has written anything, so the file is polled for up to 300 *
  // 50 ms = 15 seconds.
  for (int i = 0; i < 300 && line.empty(); ++i) {
    Sleep(50);
    FILE* file = _wfopen(output.c_str(), L"rb");
    if (file == nullptr) continue;
    char text[600] = {};
    // A line counts once its line end is there. A read that falls in the middle of the child's
    // writing is thrown away and tried again in the next round.
    if (fgets(text, sizeof text, file) != nullptr && strchr(text, '\n') != nullptr) line = text;
    fclose(file);
  }
  SetEnvironmentVariableW(L"NORVEL_STUB_LOG", nullptr);
  EXPECT_EQ(line, "\"" + narrow(path(L"a b\\tool.exe")) + "\" -x \"y z\"\n");
}

// --- expansion -------------------------------------------------------------------------

TEST_F(LinkLaunch, LinkNamesAndURLsExpand) {
  setLink(L"Links", L"home", L"https://h/home?l=%Lang%");
  // A number stored where text is expected, for the row that checks the kind of the value and not
  // just its presence.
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
    // A pointer that is neither null nor valid, so the check after a failure proves that the
    // function itself wrote null to the output.
    wchar_t* expanded = reinterpret_cast<wchar_t*>(0x1);
    EXPECT_EQ(QvExpandVorpUrl(c.link, &expanded), c.status);
    if (!c.expanded) {
      EXPECT_EQ(expanded, nullptr);
      continue;
    }
    ASSERT_NE(expanded, nullptr);
    // The expanded text belongs to the caller and comes from the COM task allocator; the owner
    // releases it even if the comparison below fails.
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
  const std::wstring tool = L"{temp}\\qwk\\my tools\\tool.exe";
  const std::wstring control = L"C:\\windows\\system32\\control.exe";
  // The page host's id is made from the body: everything from the first question mark or number
  // sign on is cut off, and each backslash becomes a capital A. C:\x\page.html?x=1 gives
  // C:AxApage.html and a\b#c gives aAb, while the body switch keeps the text as it was. Blanks,
  // tabs and quotes in a body are refused because they could add a switch.
  struct Case {
    const char* what;
    std::wstring link;
    LONG result;
    std::wstring program;  // started; empty: nothing
    Arguments arguments;
    std::wstring shell;    // opened through the shell (the control panel) with `arguments[0]`
  } cases[] = {
      {"a page body goes to the page host", L"qvknownapp:uihost::C:\\x\\page.html?x=1", 0, pageHost,
       {L"/body:C:\\x\\page.html?x=1", L"/id:C:AxApage.html"}},
      {"the id ends at a fragment", L"QVKNOWNAPP:UIHOST::a\\b#c", 0, pageHost, {L"/body:a\\b#c", L"/id:aAb"}},
      {"or at the query before it", L"qvknownapp:uihost::a?b#c", 0, pageHost, {L"/body:a?b#c", L"/id:a"}},
      {"a body with a quote is refused", L"qvknownapp:uihost::C:\\x\\p.html?q=\"1\"", 87},
      {"a body with a switch is refused", L"qvknownapp:uihost::C:\\x\\p.html /evil", 87},
      {"so is one with a tab", L"qvknownapp:uihost::page.html\t/injected:1", 87},
      {"a quoted program of the suite's folder with blanks and arguments", L"\"" + tool + L"\" -x -y", 0, tool,
       {L"-x", L"-y"}},
      {"its arguments as the text gives them", L"\"" + tool + L"\" -x \"y z\"\t-w", 0, tool, {L"-x", L"y z", L"-w"}},
      {"a program alone", L"{temp}\\qwk\\tools\\tool.exe", 0, L"{temp}\\qwk\\tools\\tool.exe", {}},
      {"a signed program outside the suite's folders", L"{temp}\\bin\\tool.exe -x", 5},
      {"a name without a folder", L"tool.exe -x", 161},
      {"a relative path", L"qwk\\tools\\tool.exe", 161},
      {"an unsigned program", L"{temp}\\qwk\\tools\\raw.exe -x", 5},
      {"a missing program", L"{temp}\\qwk\\missing.exe", 2},
      {"a control-panel item by name", L"qvknownapp:windowscpl::/name Microsoft.WindowsFirewall", 0, L"",
       {L"/name Microsoft.WindowsFirewall"}, control},
      {"with a page", L"qvknownapp:windowscpl::/name Microsoft.WindowsUpdate /page pageSettings", 0, L"",
       {L"/name Microsoft.WindowsUpdate /page pageSettings"}, control},
      {"switches in any case", L"qvknownapp:windowscpl::/NAME a.b /PAGE c", 0, L"", {L"/NAME a.b /PAGE c"}, control},
      {"a library of the system folder", L"qvknownapp:windowscpl::joy.cpl", 0, L"", {L"joy.cpl"}, control},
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
    processes->calls.clear();
    Norvel::UniqueBstr link(SysAllocString(filled(c.link, temp.path()).c_str()));
    // Starts at a value no row expects, so a call that leaves its output unwritten fails the
    // comparison.
    LONG result = -1;
    // The HRESULT is S_OK even for a refused link; the outcome is in the second output. A caller
    // that looks at the HRESULT alone would miss the refusal.
    EXPECT_EQ(launcher().OpenApp(link.get(), &result), S_OK);
    EXPECT_EQ(result, c.result) << log.dump();
    // Control-panel links go through the shell and the other accepted links through the program
    // starter. Each branch also checks that the other road stayed unused.
    if (!c.shell.empty()) {
      EXPECT_TRUE(processes->calls.empty());
      ASSERT_EQ(api->shell.size(), 1u);
      EXPECT_EQ(api->shell[0].verb, L"open");
      EXPECT_EQ(narrow(api->shell[0].file), narrow(c.shell));
      EXPECT_EQ(narrow(api->shell[0].parameters), narrow(c.arguments[0]));
      EXPECT_EQ(api->shell[0].show, SW_SHOW);
      continue;
    }
    EXPECT_TRUE(api->shell.empty());
    if (c.program.empty()) {
      EXPECT_TRUE(processes->calls.empty()) << "nothing started";
      continue;
    }
    expectStarted(filled(c.program, temp.path()), c.arguments);
    EXPECT_EQ(processes->calls[0].show, SW_SHOWNORMAL);
  }
  EXPECT_TRUE(log.has(4, L"CQvPersQwkHelper::OpenApp", L"Unsupported well known application:qvknownapp:notepad::x"));
  EXPECT_TRUE(log.has(1, L"CQvPersQwkHelper::_OpenProcess",
                      L"ShellExecute(" + path(L"qwk\\tools\\tool.exe") + L" ) succeed"));
  EXPECT_TRUE(log.has(4, L"CQvPersQwkHelper::_OpenProcess",
                      L"failed to validate module of " + path(L"qwk\\tools\\raw.exe")));
  // The program is signed but lies outside the allowed folders and is stopped at the Folder step.
  // The bare name in the next line fails earlier still, at Path, because it has no folder to
  // judge.
  EXPECT_TRUE(log.containsText(L"Refused to start " + path(L"bin\\tool.exe") + L": step Folder, error 5."));
  EXPECT_TRUE(log.containsText(L"Refused to start tool.exe: step Path, error 161."));
}

TEST_F(LinkLaunch, ApplicationLinksGiveTheFailureAndRefuseNoPlace) {
  api->shellAnswer = 2;
  LONG result = -1;
  Norvel::UniqueBstr control(SysAllocString(L"qvknownapp:windowscpl::/name A"));
  EXPECT_EQ(launcher().OpenApp(control.get(), &result), S_OK);
  EXPECT_EQ(result, 2);
  processes->starts = false;
  processes->error = ERROR_BAD_EXE_FORMAT;
  Norvel::UniqueBstr program(SysAllocString(path(L"qwk\\tools\\tool.exe").c_str()));
  EXPECT_EQ(launcher().OpenApp(program.get(), &result), S_OK);
  EXPECT_EQ(result, ERROR_BAD_EXE_FORMAT);
  EXPECT_TRUE(log.has(2, L"ShellExecute(" + path(L"qwk\\tools\\tool.exe") + L") failed, return code = 193"));
  // Without a place for the result the call is refused before anything starts. A null link is
  // treated differently: S_OK, with 87 as the result.
  EXPECT_EQ(launcher().OpenApp(program.get(), nullptr), E_INVALIDARG);
  EXPECT_EQ(launcher().OpenApp(nullptr, &result), S_OK);
  EXPECT_EQ(result, 87);
  // One shell call and one process call, from the first two links; the two calls with a null
  // argument added nothing.
  EXPECT_EQ(api->shell.size(), 1u);
  EXPECT_EQ(processes->calls.size(), 1u);
}

// --- internal pages --------------------------------------------------------------------

TEST_F(LinkLaunch, InternalPagesStartTheTrustedAgent) {
  // The argument is a slash and the page id, so an id with a blank or a tab could smuggle in a
  // second switch; those ids are refused as unknown even with the UI host enabled. main.settings
  // is valid just while that host is enabled, which is why it appears twice with opposite
  // outcomes.
  struct Case {
    const char* what;
    const wchar_t* page;
    bool uiHost;
    const wchar_t* agent;  // stand-in copied as the agent; null: no agent class
    std::wstring argument;  // the agent's one argument; empty: nothing started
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
      {"or through a tab", L"main.x\t/evil", true, L"stubprogram\\stub_program.exe", L"",
       L"CQvPersQwkHelper::OpenInternal - main.x\t/evil is not a valid page id."},
      {"an unsigned agent", L"home", false, L"stubprogram\\unsigned\\stub_program.exe", L"",
       L"failed to validate module of {temp}\\agent\\QvAgent.exe"},
      {"no agent", L"home", false, nullptr, L"",
       L"CQvPersQwkHelper::OpenInternal - _ModulePathFromCLSID(QVAGENT_CLISD) failed for page id home!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    processes->calls.clear();
    log.clear();
    enableUiHost(c.uiHost);
    // Removed before each row. In the last row the agent's file from the row before is still in
    // the folder, so the failure shows that the class registration decides and not the presence of
    // the file.
    agentClass.remove();
    if (c.agent) {
      setText(kAgentClass + L"\\LocalServer32", L"", path(L"agent\\QvAgent.exe"));
      place(c.agent, L"agent\\QvAgent.exe");
    }
    Norvel::UniqueBstr page(SysAllocString(c.page));
    // The method has no result output and answers S_OK for refused pages too, so the log and the
    // recorded starts are the evidence.
    EXPECT_EQ(launcher().OpenInternal(page.get()), S_OK);
    EXPECT_TRUE(log.containsText(filled(c.logged, temp.path()))) << log.dump();
    if (c.argument.empty()) {
      EXPECT_TRUE(processes->calls.empty());
      continue;
    }
    expectStarted(path(L"agent\\QvAgent.exe"), {c.argument});
    EXPECT_EQ(processes->calls[0].desktop, L"winsta0\\default");
  }
  log.clear();
  EXPECT_EQ(launcher().OpenInternal(nullptr), S_OK);
  EXPECT_TRUE(log.has(4, L"CQvPersQwkHelper::OpenInternal(): page id is NULL"));
}

// OpenUrl: where each destination goes, with which URL, and one report per call.
TEST_F(LinkLaunch, WebLinksGoWhereTheirDestinationSays) {
  // Shared with the swap so that the test can read the reports sent through it; sent is cleared
  // for each row to count one report per call.
  auto transport = std::make_shared<NorvelTest::RecordingTransport>();
  NorvelTest::TransportSwap swap{{transport}};
  const std::wstring updater = path(L"agent\\QvUpdate.exe");
  struct Case {
    const char* what;
    bool uiHost;
    // The destination picks the road and the window picks the container's option. In these rows 0
    // and 3 go to the updater, and 1, 2 and 4 to the container; windows 2, 3 and 7 turn into Wait,
    // WaitNoTitle and NoWaitNoTitle. With the UI host enabled, destination 4 takes another road,
    // tested after the loop.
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
    processes->calls.clear();
    transport->sent.clear();
    enableUiHost(c.uiHost);
    Norvel::UniqueBstr url = Norvel::UniqueBstr::from(L"https://h/p?q=1");
    Norvel::UniqueBstr extra = Norvel::UniqueBstr::from(c.extra != nullptr ? c.extra : L"");
    LONG result = -1;
    // A row without extra text passes a true null, not an empty string, so both forms of a missing
    // value are covered across the test.
    EXPECT_EQ(launcher().OpenUrl(url.get(), c.destination, c.window, c.extra ? extra.get() : nullptr, &result), S_OK);
    EXPECT_EQ(result, 0) << log.dump();
    ASSERT_EQ(processes->calls.size(), 1u);
    if (c.container == nullptr) {
      EXPECT_EQ(_wcsicmp(processes->calls[0].program.c_str(), updater.c_str()), 0);
      const Arguments arguments = processes->calls[0].arguments();
      // The program comes first in the split command line, so two entries mean that the link
      // arrived as exactly one argument.
      ASSERT_EQ(arguments.size(), 2u);
      const std::wstring expected = std::wstring(L"/link:") + c.shellUrl;
      const std::wstring& line = arguments[1];
      // Compares the beginning alone because the value after os_country= is left open here. The
      // end is checked separately against the extra text, which has to follow the added parameters
      // unchanged.
      EXPECT_EQ(line.compare(0, expected.size(), expected), 0) << narrow(line);
      if (c.destination == 3) {
        // Full equality for destination 3: neither the query parameters nor the extra text may be
        // added to the link.
        EXPECT_EQ(line, expected);
      } else if (c.extra != nullptr) {
        EXPECT_EQ(line.substr(line.size() - wcslen(c.extra)), c.extra);
      }
    } else {
      EXPECT_NE(containerArguments().find(c.container), std::wstring::npos) << narrow(containerArguments());
      EXPECT_NE(containerArguments().find(L"/param:url=https://h/p?q=1&os_country="), std::wstring::npos);
      // The comparison works both ways: the width has to be present with the UI host enabled and
      // absent without it.
      EXPECT_EQ(containerArguments().find(L"/param:width=750") != std::wstring::npos, c.uiHost);
    }
    ASSERT_EQ(transport->sent.size(), 1u);
    const auto& hit = transport->sent[0];
    EXPECT_EQ(hit.at(L"Hit.Label.2"), c.reported);
    EXPECT_EQ(hit.at(L"Feature"), L"OpenUrl");
    // The report names the link as the caller gave it, not the one extended by the query
    // parameters.
    EXPECT_EQ(hit.at(L"Hit.Source"), L"https://h/p?q=1");
  }
  // With the UI host enabled, destination 4 is its page; a page the screen refuses opens nothing.
  place(L"stubprogram\\stub_program.exe", L"coreui\\Launch.exe");
  enableUiHost(true);
  for (const auto& [link, status] : {std::pair<std::wstring, LONG>{L"https://h/p?q=1", 0},
                                     {L"https://h/p?q=1\t/forceupload", 87}}) {
    SCOPED_TRACE(narrow(link));
    processes->calls.clear();
    transport->sent.clear();
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\QvUtil", L"CreateProcess2.Parameters");
    Norvel::UniqueBstr url = Norvel::UniqueBstr::from(link.c_str());
    LONG result = -1;
    EXPECT_EQ(launcher().OpenUrl(url.get(), 4, 0, nullptr, &result), S_OK);
    EXPECT_EQ(result, status);
    wchar_t parameters[2048] = L"";
    // RegGetValueW takes the buffer's size in bytes and writes the used size back, so it is set
    // again for each link.
    DWORD size = sizeof parameters;
    const LSTATUS read = RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\QvUtil",
                                      L"CreateProcess2.Parameters", RRF_RT_REG_SZ, nullptr, parameters, &size);
    if (status == 0) {
      EXPECT_EQ(read, 0);
      // rfind with start position 0 matches at the beginning or not at all, so this is a test of
      // the prefix.
      EXPECT_EQ(std::wstring(parameters).rfind(L"/iframe /page=https://h/p?q=1&os_country=", 0), 0u)
          << narrow(parameters);
    } else {
      EXPECT_NE(read, 0) << "the UI host was not started";
    }
    EXPECT_TRUE(processes->calls.empty());
    ASSERT_EQ(transport->sent.size(), 1u);
    EXPECT_EQ(transport->sent[0].at(L"Hit.Label.2"), L"unknown");
  }
  transport->sent.clear();
  LONG result = -1;
  EXPECT_EQ(launcher().OpenUrl(nullptr, 0, 0, nullptr, &result), S_OK);
  // A null link still writes a result and still sends its report, with the code as text and an
  // empty label, so failed calls are counted too.
  EXPECT_EQ(result, 160);
  ASSERT_EQ(transport->sent.size(), 1u);
  EXPECT_EQ(transport->sent[0].at(L"Hit.Result"), L"160");
  EXPECT_EQ(transport->sent[0].at(L"Hit.Label.1"), L"");
}

}  // namespace
