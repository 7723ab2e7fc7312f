// The extra data of links and the UI container's command lines, the help URLs and the help
// settings, and the launcher's road to a help page, over the recording stand-in of the platform
// calls and the machine's registry as an installed product has it.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/com_owners.h"
#include "base/os_info_proxy.h"
#include "launcher_fixture.h"
#include "links/help_url.h"
#include "norvel_test/stand_ins.h"
#include "runtime/trust_validator.h"

namespace {

using LauncherTest::LauncherMachine;
using LauncherTest::narrow;
using Pairs = std::map<std::wstring, std::wstring>;

const std::wstring kTopic = L"59074DB7-2897-418F-8ADC-00D75E2C3C62";

Pairs asMap(const LinkExtraData& data) { return Pairs(data.pairs.begin(), data.pairs.end()); }

using LinkContainer = LauncherMachine;

// --- extra data ------------------------------------------------------------------------

TEST_F(LinkContainer, ExtraDataIsReadFromEveryHiveOfTheSettings) {
  setText(kQwk + L"\\Packages", L"activeuipackages", L"10");
  setLink(L"Links", L"help", L"https://h/");
  setLinkDword(L"Links\\help_ExtraData", L"OpenInplace", 2);
  setLink(L"Links\\help_ExtraData", L"title", L"T");
  setLink(L"Links\\help_ExtraData", L"optionJson", L"{\"a\":1}");
  setLinkDword(L"Links\\help_ExtraData", L"overrideIPT", 1);
  setLinkDword(L"Links\\help_ExtraData", L"textParams", 1);
  setLinkDword(L"Links\\help_ExtraData", L"num", 0x41);
  setLink(L"Links\\help_ExtraData", L"foo", L"bar");
  // The package's hive is the settings key's name followed by the package id.
  setText(kSettings + L"10\\Links\\help_ExtraData", L"pkg", L"p");

  LinkExtraData data;
  ASSERT_EQ(launcher().GetVorpUrlExtraData(L"substlink:help", data), 0u) << log.dump();
  EXPECT_EQ(data.openInPlace, 2u);
  EXPECT_EQ(data.title, L"T");
  EXPECT_EQ(data.optionJson, L"{\"a\":1}");
  EXPECT_EQ(data.altUrl, L"substlink:help") << "a missing alternative is the link as given";
  EXPECT_EQ(data.overrideIpt, 1u);
  EXPECT_EQ(data.textParams, 1u);
  EXPECT_EQ(data.hide, 0u);
  ASSERT_TRUE(data.hasPairs);
  // Every value becomes a pair, the package hive's too; numbers as their bytes read as text.
  EXPECT_EQ(asMap(data), (Pairs{{L"OpenInplace", L"\x02"},
                                {L"foo", L"bar"},
                                {L"num", L"A"},
                                {L"optionJson", L"{\"a\":1}"},
                                {L"overrideIPT", L"\x01"},
                                {L"pkg", L"p"},
                                {L"textParams", L"\x01"},
                                {L"title", L"T"}}));
  EXPECT_EQ(data.pairs.front().first, L"OpenInplace") << "sorted by code unit";

  // A link is known by its value of any kind.
  setLinkDword(L"Links", L"numbered", 1);
  setLinkDword(L"Links\\numbered_ExtraData", L"OpenInplace", 1);
  LinkExtraData numbered;
  EXPECT_EQ(launcher().GetVorpUrlExtraData(L"numbered", numbered), 0u);
  EXPECT_EQ(numbered.openInPlace, 1u);
}

TEST_F(LinkContainer, ExtraDataThatSaysNothingLeavesTheOutputs) {
  setLink(L"Links", L"bare", L"x");
  setLink(L"Links\\bare_ExtraData", L"title", L"T");
  setLink(L"Links", L"nokey", L"x");
  struct Case {
    const char* what;
    const wchar_t* link;
    DWORD status;
  } cases[] = {
      {"no OpenInplace", L"bare", 0},
      {"no extra data", L"nokey", 2},
      {"an unknown link", L"substlink:unknown", 2},
      {"an external link", L"substlink:EXTURL::https://x", 232},
      {"an external link without the prefix", L"extURL::https://x", 232},
      {"no link", nullptr, 87},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LinkExtraData data;
    data.openInPlace = 7;
    data.title = L"poison";
    EXPECT_EQ(launcher().GetVorpUrlExtraData(c.link, data), c.status);
    EXPECT_EQ(data.openInPlace, 7u);
    EXPECT_EQ(data.title, L"poison");
    EXPECT_FALSE(data.hasPairs);
  }
  EXPECT_TRUE(log.has(1, L"CQvUtil::GetVorpUrlExtraData APP_EXTERNAL_URL detected."));
}

TEST_F(LinkContainer, StoreLinksAndTheDeepCheckGetTheUIHostsWindow) {
  setLink(L"Links", L"renew", L"https://store/renew");
  setLinkDword(L"Links\\renew_ExtraData", L"OpenInplace", 1);
  setLink(L"Links\\renew_ExtraData", L"width", L"800");
  setLink(L"Links\\renew_ExtraData", L"height", L"620");
  setLink(L"Links\\renew_ExtraData", L"Refreshable", L"1");
  setLink(L"Links\\renew_ExtraData", L"id", L"own");
  setLink(L"Links", L"deepcheck", L"https://h/deep");
  setLinkDword(L"Links\\deepcheck_ExtraData", L"OpenInplace", 1);
  setLink(L"Links\\deepcheck_ExtraData", L"width", L"1000");
  setLink(L"Links\\deepcheck_ExtraData", L"height", L"62");
  const Pairs stored = {{L"OpenInplace", L"\x01"}, {L"Refreshable", L"1"}, {L"height", L"620"}, {L"id", L"own"},
                        {L"width", L"800"}};

  enableUiHost(false);
  LinkExtraData data;
  ASSERT_EQ(launcher().GetVorpUrlExtraData(L"RENEW", data), 0u);
  EXPECT_EQ(data.openInPlace, 1u);
  EXPECT_EQ(asMap(data), stored);
  ASSERT_EQ(launcher().GetVorpUrlExtraData(L"deepcheck", data), 0u);
  EXPECT_EQ(asMap(data), (Pairs{{L"OpenInplace", L"\x01"}, {L"height", L"62"}, {L"width", L"1000"}}));

  enableUiHost(true);
  ASSERT_EQ(launcher().GetVorpUrlExtraData(L"substlink:renew", data), 0u);
  EXPECT_EQ(data.openInPlace, 2u);
  EXPECT_EQ(asMap(data), (Pairs{{L"OpenInplace", L"\x01"},
                                {L"height", L"620"},
                                {L"id", L"own"},
                                {L"refreshable", L"0"},
                                {L"version", L"1"},
                                {L"width", L"750"}}));
  // A value of fewer than three characters keeps it.
  ASSERT_EQ(launcher().GetVorpUrlExtraData(L"deepcheck", data), 0u);
  EXPECT_EQ(asMap(data), (Pairs{{L"OpenInplace", L"\x01"}, {L"height", L"62"}, {L"width", L"770"}}));
  setLink(L"Links\\deepcheck_ExtraData", L"height", L"600");
  setLink(L"Links\\deepcheck_ExtraData", L"width", L"750");
  ASSERT_EQ(launcher().GetVorpUrlExtraData(L"deepcheck", data), 0u);
  EXPECT_EQ(asMap(data), (Pairs{{L"OpenInplace", L"\x01"}, {L"height", L"770"}, {L"width", L"750"}}));
}

// --- the container ---------------------------------------------------------------------

TEST_F(LinkContainer, ContainerCommandLines) {
  setText(kSettings + L"\\ApplicationInfo\\QWK", L"UIDll", L"C:\\ui\\QvUi.dll");
  const LinkExtraPairs own = {{L"url", L"u"},         {L"OpenInplace", L"\x01"}, {L"optionJson", L"j"},
                              {L"overrideIPT", L"1"}, {L"HIDE", L"1"},          {L"title", L"My T"},
                              {L"w", L"1"},           {L"", L"skipped"}};
  const LinkExtraPairs second = {{L"version", L"2"}};
  const LinkExtraPairs secondThenFirst = {{L"version", L"2"}, {L"Version", L"1"}};
  using Arguments = std::vector<std::wstring>;
  const Arguments window = {L"/param:optionJson=X", L"/param:url=U", L"/captiondrag", L"/center"};
  auto with = [](Arguments head, const Arguments& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Case {
    const char* what;
    bool inPlace;
    DWORD hide;
    const LinkExtraPairs* pairs;
    bool uiLibrary;
    Arguments arguments;
  } cases[] = {
      {"in place", true, 0, nullptr, true, with({L"/platui", L"/web_content"}, window)},
      {"the container's own values stay out of the tail, each pair one argument", true, 0, &own, true,
       with(with({L"/platui", L"/web_content"}, window), {L"/param:title=My T", L"/param:w=1"})},
      {"a window of its own", false, 0, nullptr, true, with({L"/Url=vorp://C:\\ui\\QvUi.dll::genWebFw.html"}, window)},
      {"the second page version", false, 0, &second, true,
       with(with({L"/Url=vorp://C:\\ui\\QvUi.dll::genWebFw2.html"}, window), {L"/param:version=2"})},
      {"hidden whatever the version", false, 1, &second, true,
       with(with({L"/Url=vorp://C:\\ui\\QvUi.dll::genWebFwHide.html"}, window), {L"/param:version=2"})},
      {"the last version wins", false, 0, &secondThenFirst, true,
       with(with({L"/Url=vorp://C:\\ui\\QvUi.dll::genWebFw.html"}, window), {L"/param:version=2", L"/param:Version=1"})},
      {"no UI library", false, 0, nullptr, false, with({L"/Url=vorp://::genWebFw.html"}, window)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.uiLibrary) removeValue(kSettings + L"\\ApplicationInfo\\QWK", L"UIDll");
    std::wstring program;
    Arguments arguments;
    ASSERT_TRUE(launcher().GetCmdlineForLaunch(c.inPlace, L"U", L"X", c.hide, c.pairs, program, arguments));
    EXPECT_EQ(narrow(program), narrow(path(L"platform\\QvUICnt.exe")));
    EXPECT_EQ(arguments, c.arguments);
  }
  removeValue(kPlatform, L"Install Dir");
  std::wstring program;
  Arguments arguments;
  EXPECT_FALSE(launcher().GetCmdlineForLaunch(true, L"U", L"X", 0, nullptr, program, arguments));
  EXPECT_TRUE(log.containsText(L"QvRegReadValue failed for REGKEY_VORP_ROOT REGVALUE_VORP_INSTALL_DIR"));
}

TEST_F(LinkContainer, TheContainerStartsOnlyWhenItCanAndMay) {
  const std::wstring longUrl = L"https://h/" + std::wstring(2100, L'x');
  struct Case {
    const char* what;
    const wchar_t* url;
    const wchar_t* container;  // stand-in copied as the container; null: no platform folder
    bool starts;               // the process start succeeds
    HRESULT status;
    LONG result;
    bool asked;  // the process start was asked for
  } cases[] = {
      {"a trusted container", L"https://h/p?x=1", L"stubprogram\\stub_program.exe", true, S_OK, 0, true},
      {"no platform folder: nothing opens, and that is a failure", L"https://h/p", nullptr, true, E_FAIL, 1631, false},
      {"an unsigned container", L"https://h/p", L"stubprogram\\unsigned\\stub_program.exe", true, E_FAIL, 5, false},
      {"a URL with a quote", L"https://h/p?\"", L"stubprogram\\stub_program.exe", true, E_FAIL, 87, false},
      {"a URL with a switch", L"https://h/p /evil", L"stubprogram\\stub_program.exe", true, E_FAIL, 87, false},
      {"a URL with a tab", L"https://h/p\t/evil", L"stubprogram\\stub_program.exe", true, E_FAIL, 87, false},
      {"a start that fails", L"https://h/p", L"stubprogram\\stub_program.exe", false, E_FAIL, 1631, true},
      {"a command line that does not fit", longUrl.c_str(), L"stubprogram\\stub_program.exe", true, E_FAIL, 1631, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    processes->calls.clear();
    processes->starts = c.starts;
    if (c.container) {
      setText(kPlatform, L"Install Dir", path(L"platform"));
      place(c.container, L"platform\\QvUICnt.exe");
    } else {
      removeValue(kPlatform, L"Install Dir");
    }
    LONG result = -1;
    EXPECT_EQ(launcher().OpenUrlInContainerHelper(true, c.url, L"title", L"X", 0, nullptr, &result), c.status);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(processes->calls.size(), c.asked ? 1u : 0u);
  }
  processes->calls.clear();
  processes->starts = true;
  LONG result = -1;
  // An option text with blanks and quotes stays one argument.
  ASSERT_EQ(launcher().OpenUrlInContainerHelper(true, L"https://h/p?x=1", nullptr, L"{\"a\": 1} /x", 0, nullptr, &result),
            S_OK);
  EXPECT_EQ(narrow(containerArguments()),
            narrow(L"/platui /web_content \"/param:optionJson={\\\"a\\\": 1} /x\" /param:url=https://h/p?x=1 /captiondrag "
                   L"/center"));
  ASSERT_EQ(processes->calls.size(), 1u);
  EXPECT_EQ(processes->calls[0].arguments()[3], L"/param:optionJson={\"a\": 1} /x");
}

// --- help URLs and help settings -------------------------------------------------------

class HelpUrl : public LauncherMachine {
 protected:
  void SetUp() override {
    LauncherMachine::SetUp();
    setText(kQwk + L"\\Packages", L"activeuipackages", L"10");
    setText(kQwk + L"\\Packages\\10", L"features", L"TQJ;XRY");
  }
};

TEST_F(HelpUrl, TemplatesGetTheirTokens) {
  const std::wstring tokens = L"https://h/help?t=%topicid%&l=%lcid%&os=%os%&ui=%ui%&f=%entitledlist%&p=%pkgid%";
  setLink(L"Links", L"OnlineHelp", tokens + L"&T=%TopicId%&s=%Lang%");
  setText(kQwk + L"\\AppInfo\\Substitute", L"Lang", L"en");
  setText(kQwk + L"\\AppInfo\\Substitute\\QueryParams", L"src", L"qwk");
  const std::wstring query = L"https://h/help?t=" + kTopic + L"&l=en-us&os=win10";
  struct Case {
    const char* what;
    bool uiHost;
    const wchar_t* packages;
    bool passwordManager;
    std::wstring url;
  } cases[] = {
      {"the product's tokens, case-sensitive, then the substitution without parameters", false, L"10", false,
       query + L"&ui=0&f=TQJ,XRY&p=10&T=%TopicId%&s=en"},
      {"the UI host", true, L"10", false, query + L"&ui=1&f=TQJ,XRY&p=10&T=%TopicId%&s=en"},
      {"the password manager", false, L"10", true, query + L"&ui=0&f=TQJ,XRY,qvkn&p=10&T=%TopicId%&s=en"},
      {"two active packages: no feature list", false, L"10;11", false, query + L"&ui=0&f=&p=0&T=%TopicId%&s=en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    enableUiHost(c.uiHost);
    setText(kQwk + L"\\Packages", L"activeuipackages", c.packages);
    vaultkin.remove();
    if (c.passwordManager) {
      for (const wchar_t* file : {L"QvVknApi.Dll", L"Quorva.Vaultkin.SDKLib.DLL", L"VaultkinVault.DLL"}) {
        place((std::wstring(L"suitelibs\\vaultkin\\") + file).c_str(), std::wstring(L"vaultkin\\") + file);
      }
      setText(L"software\\Vaultkin\\InstallInfo", L"InstallDir", path(L"vaultkin"));
    }
    std::wstring url = L"poison";
    ASSERT_TRUE(GetHelpURL(L"OnlineHelp", kTopic.c_str(), url)) << log.dump();
    EXPECT_EQ(narrow(url), narrow(c.url));
    EXPECT_TRUE(log.has(1, L"Determined the Help URL to be: " + c.url));
    EXPECT_EQ(log.hasText(L"FillAppCodes failed "), c.url.find(L"&f=&") != std::wstring::npos);
  }
}

TEST_F(HelpUrl, TheTemplateAsReadWhenTheSubstitutionFails) {
  // Three tokens of 1000 characters each do not fit the URL's 2084.
  setText(kQwk + L"\\AppInfo\\Substitute", L"Big", std::wstring(1000, L'x'));
  setLink(L"Links", L"OnlineHelp", L"https://h/%Big%%Big%%Big%?t=%topicid%");
  std::wstring url;
  ASSERT_TRUE(GetHelpURL(L"OnlineHelp", kTopic.c_str(), url));
  EXPECT_EQ(url, L"https://h/%Big%%Big%%Big%?t=%topicid%");
  EXPECT_TRUE(log.containsText(L"CQvUtil::QvExpandEnvironmentStringEx failed - error 234"));

  setLink(L"Links", L"Empty", L"");
  url = L"poison";
  EXPECT_FALSE(GetHelpURL(L"Empty", kTopic.c_str(), url));
  EXPECT_EQ(url, L"");
  EXPECT_FALSE(GetHelpURL(L"LocalHelp", kTopic.c_str(), url));
}

TEST_F(HelpUrl, LanguagesAndReleases) {
  EXPECT_EQ(QvHelpUrl::languageText(0x0407), L"de-de");
  EXPECT_EQ(QvHelpUrl::languageText(0x0409), L"en-us");
  EXPECT_EQ(QvHelpUrl::languageText(0x0C0C), L"fr-ca");
  EXPECT_EQ(QvHelpUrl::languageText(0x7FFF), L"en-us") << "no such locale";
  const std::pair<int32_t, const wchar_t*> releases[] = {{Tessel::OSWinVista, L"vista"}, {Tessel::OSWin7, L"win7"},
                                                         {Tessel::OSWin8, L"win8"},      {Tessel::OSWin81, L"win8"},
                                                         {Tessel::OSWin10, L"win10"},    {Tessel::OSWinXP, L"undefined"},
                                                         {Tessel::OSUnrecognised, L"undefined"}, {0, L"undefined"}};
  for (const auto& [id, name] : releases) EXPECT_STREQ(QvHelpUrl::osName(id), name) << id;
  std::wstring list = L"poison";
  setText(kQwk + L"\\Packages\\10", L"features", L"");
  EXPECT_TRUE(FillAppCodes(list));
  EXPECT_EQ(list, L"");
  setText(kQwk + L"\\Packages", L"activeuipackages", L"12");
  EXPECT_FALSE(FillAppCodes(list));
}

TEST_F(HelpUrl, HelpSettings) {
  struct Preference {
    const char* what;
    DWORD type;
    DWORD value;
    bool online;
  } preferences[] = {{"1", REG_DWORD, 1, true},
                     {"2 is no preference", REG_DWORD, 2, false},
                     {"0", REG_DWORD, 0, false},
                     {"a text", REG_SZ, 1, false},
                     {"none", REG_NONE, 0, false}};
  for (const auto& p : preferences) {
    SCOPED_TRACE(p.what);
    removeValue(kSettings + L"\\Help", L"UseOnline");
    if (p.type == REG_DWORD) setLinkDword(L"Help", L"UseOnline", p.value);
    if (p.type == REG_SZ) setLink(L"Help", L"UseOnline", std::to_wstring(p.value));
    EXPECT_EQ(IsOnlineHelpPreferred(), p.online);
  }
  setLink(L"Help\\XRY", kTopic.c_str(), L"file:///C:/t/x.htm");
  setLink(L"Help\\XRY", L"empty", L"");
  std::wstring link = L"poison";
  EXPECT_TRUE(GetCustomizedHelpURL(L"XRY", kTopic.c_str(), link));
  EXPECT_EQ(link, L"file:///C:/t/x.htm");
  EXPECT_TRUE(GetCustomizedHelpURL(L"xry", kTopic.c_str(), link)) << "registry names in any case";
  EXPECT_FALSE(GetCustomizedHelpURL(L"XRY", L"empty", link));
  EXPECT_EQ(link, L"");
  EXPECT_FALSE(GetCustomizedHelpURL(L"TQJ", kTopic.c_str(), link));
}

// --- the launcher's road to a help page ------------------------------------------------

class OpenHelp : public HelpUrl {
 protected:
  void SetUp() override {
    HelpUrl::SetUp();
    registerHandler(L".htm", browser());
    registerHandler(L".html", browser());
    setLink(L"Links", L"OnlineHelp", L"https://h/help?t=%topicid%");
    setLink(L"Links", L"LocalHelp", L"file:///C:/h/help.htm?t=%topicid%");
  }
  LONG open(WORD kind = 0) {
    LONG result = -1;
    EXPECT_EQ(launcher().OpenHelp(L"XRY", kTopic.c_str(), kind, &result), S_OK);
    return result;
  }
  // The one program started, with its one argument (or none).
  void expectOne(const std::wstring& program, const std::wstring& argument) {
    expectStarted(program, argument.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{argument});
  }
  std::wstring updater() const { return path(L"agent\\QvUpdate.exe"); }
  std::wstring browser() const { return path(L"b\\browser.exe"); }
};

TEST_F(OpenHelp, OnlineHelpGoesToTheUpdaterWhenConnected) {
  setLinkDword(L"Help", L"UseOnline", 1);
  networkState = 1;
  EXPECT_EQ(open(), 0);
  expectOne(updater(), L"/link:https://h/help?t=" + kTopic);
}

TEST_F(OpenHelp, LocalHelpWhenNotConnected) {
  setLinkDword(L"Help", L"UseOnline", 1);
  for (int state : {0, -1}) {
    SCOPED_TRACE(state);
    processes->calls.clear();
    networkState = state;
    EXPECT_EQ(open(), 0);
    expectOne(browser(), L"file:///C:/h/help.htm?t=" + kTopic);
  }
  // A path the short-path call knows goes to the shell as a file URL of it.
  processes->calls.clear();
  setLink(L"Links", L"LocalHelp", L"C:\\h\\help.htm");
  api->shortPaths = {L"C:\\h\\help.htm"};
  EXPECT_EQ(open(), 0);
  expectOne(browser(), L"file:///C:/h/help.htm");
  EXPECT_TRUE(log.containsText(L"QvShellExecute(C:\\h\\help.htm) (file://C:\\h\\help.htm) returned 0"));
}

TEST_F(OpenHelp, TheStartsFailureIsTheResult) {
  setLinkDword(L"Help", L"UseOnline", 1);
  networkState = 1;
  processes->starts = false;
  processes->error = ERROR_BAD_EXE_FORMAT;
  EXPECT_EQ(open(), ERROR_BAD_EXE_FORMAT);
  networkState = 0;
  EXPECT_EQ(open(), ERROR_BAD_EXE_FORMAT);
  place(L"stubprogram\\unsigned\\stub_program.exe", L"agent\\QvUpdate.exe");
  networkState = 1;
  EXPECT_EQ(open(), static_cast<LONG>(Norvel::validateFileTrust(updater().c_str())));
}

TEST_F(OpenHelp, OnlineHelpInTheContainer) {
  setLinkDword(L"Help", L"UseOnline", 1);
  setLinkDword(L"Links\\OnlineHelp_ExtraData", L"OpenInplace", 1);
  setLink(L"Links\\OnlineHelp_ExtraData", L"optionJson", L"X");
  networkState = 1;
  EXPECT_EQ(open(), 0);
  EXPECT_EQ(narrow(containerArguments()), narrow(L"/platui /web_content /param:optionJson=X /param:url=https://h/help?t=" +
                                                 kTopic + L" /captiondrag /center"));
  // Without the platform folder the container cannot open it: the updater does.
  processes->calls.clear();
  removeValue(kPlatform, L"Install Dir");
  EXPECT_EQ(open(), 0);
  expectOne(updater(), L"/link:https://h/help?t=" + kTopic);
}

TEST_F(OpenHelp, LocalHelpUsesTheContainerOnlyForWebPages) {
  setLinkDword(L"Help", L"UseOnline", 1);
  setLinkDword(L"Links\\LocalHelp_ExtraData", L"OpenInplace", 2);
  networkState = 0;
  EXPECT_EQ(open(), 0);
  expectOne(browser(), L"file:///C:/h/help.htm?t=" + kTopic);
  processes->calls.clear();
  setLink(L"Links", L"LocalHelp", L"vorp://help/%topicid%");
  EXPECT_EQ(open(), 0);
  EXPECT_EQ(narrow(containerArguments()).find("/Url=vorp://::genWebFw.html /param:optionJson= /param:url=vorp://help/"),
            0u);
}

TEST_F(OpenHelp, CustomisedHelpLinks) {
  struct Case {
    const char* what;
    std::wstring link;
    LONG result;
    std::wstring program, argument;  // started; no program: nothing
  } cases[] = {
      {"a signed program of the suite's folder runs without arguments", L"file:///{temp/}/qwk/tools/tool.exe", 0,
       L"{temp}\\qwk\\tools\\tool.exe", L""},
      {"an unsigned one does not", L"file:///{temp/}/qwk/tools/raw.exe", 87},
      {"nor a signed one elsewhere", L"file:///{temp/}/bin/tool.exe", 87},
      {"a page goes to the browser", L"file:///C:/t/a%20b.htm", 0, L"{temp}\\b\\browser.exe", L"file:///C:/t/a%20b.htm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    processes->calls.clear();
    setLink(L"Help\\XRY", kTopic.c_str(), fill(c.link));
    EXPECT_EQ(open(), c.result) << log.dump();
    if (c.program.empty()) {
      EXPECT_TRUE(processes->calls.empty());
      continue;
    }
    expectOne(fill(c.program), c.argument);
  }
  // A customised link with extra data of its own opens in the container.
  processes->calls.clear();
  const std::wstring link = L"https://h/custom";
  setLink(L"Help\\XRY", kTopic.c_str(), link);
  setLink(L"Links", link.c_str(), link);
  setLinkDword(L"Links\\" + link + L"_ExtraData", L"OpenInplace", 1);
  EXPECT_EQ(open(), 0);
  EXPECT_EQ(narrow(containerArguments()),
            narrow(L"/platui /web_content /param:optionJson= /param:url=https://h/custom /captiondrag /center"));
}

TEST_F(OpenHelp, WithoutPreferenceOrCustomisedLink) {
  EXPECT_EQ(open(0), 0) << "no help format: nothing opens, and that is no failure";
  EXPECT_TRUE(processes->calls.empty());
  EXPECT_TRUE(log.has(3, L"CQvPersQwkHelper::OpenHelp- Failed to open the unsupported Help Format"));
  // The online fallback.
  EXPECT_EQ(open(0xFFFF), 0);
  expectOne(updater(), L"/link:https://h/help?t=" + kTopic);
}

TEST_F(OpenHelp, ArgumentsAndMissingTemplates) {
  LONG result = -1;
  EXPECT_EQ(launcher().OpenHelp(L"XRY", kTopic.c_str(), 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(launcher().OpenHelp(L"XRY", L"", 0, &result), S_OK);
  EXPECT_EQ(result, 87);
  result = -1;
  EXPECT_EQ(launcher().OpenHelp(L"XRY", nullptr, 0, &result), S_OK);
  EXPECT_EQ(result, 87);
  setLinkDword(L"Help", L"UseOnline", 1);
  removeValue(kSettings + L"\\Links", L"OnlineHelp");
  networkState = 1;
  EXPECT_EQ(open(), 87);
  EXPECT_TRUE(log.has(4, L"CQvPersQwkHelper::OpenHelp GetOnlineHelpURL(XRY, " + kTopic + L") ->  failed."))
      << log.dump();
  EXPECT_TRUE(processes->calls.empty());
}

}  // namespace
