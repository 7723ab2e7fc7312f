// The updater's settings document helper on the machine's registry: without an update agent
// or surrogate registered, reads give their defaults and writes the creation's error; the
// documents it writes keep any text as text.
#include <gtest/gtest.h>

#include <string>

#include "machine_model.h"
#include "norvel_test/log_capture.h"
#include "status/nautilox_update_helper.h"

namespace {

using namespace ModelTest;

const std::wstring kQvUtilScript = kQwk + L"\\TestStandIns\\QvUtil";

TEST_F(MachineModel, UpdateSettingsWithoutAnAgent) {
  // The prefix registers the updater's stand-ins: their classes go for this test.
  SavedRegistryKey agent{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID\\{DA32C9C5-1147-402A-A127-E0E169E9E9B4}"};
  SavedRegistryKey surrogate{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID\\{20966775-18A4-4299-B8E3-772C336B52A7}"};
  agent.remove();
  surrogate.remove();
  NorvelTest::LogCapture log;
  NautiloxUpdate_Helper helper;
  // Seven is none of the defaults, so the 3 and the zeros below must have been written by the
  // calls even though they return E_FAIL.
  int type = 7, time = 7, wininet = 7;
  EXPECT_EQ(helper.GetAutoUpdateType(&type), E_FAIL);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(helper.GetLastUpdateChecked(&time), E_FAIL);
  EXPECT_EQ(time, 0);
  EXPECT_EQ(helper.GetUseWininet(&wininet), E_FAIL);
  EXPECT_EQ(wininet, 0);
  EXPECT_TRUE(log.containsText(L"Failed to create update agent object. Error: ")) << log.dump();
  // This reader has no error to return and passes on the same default, 3.
  EXPECT_EQ(readAutoCheckUpdate(), 3);
  wchar_t servers[8] = L"x", url[8] = L"x", bypass[8] = L"x";
  // A zero buffer size is refused before the agent is tried; otherwise the result would be the
  // E_FAIL of the next call.
  EXPECT_EQ(helper.GetProxyInfo(servers, 0, url, sizeof url, bypass, sizeof bypass), E_INVALIDARG);
  EXPECT_EQ(helper.GetProxyInfo(servers, sizeof servers, url, sizeof url, bypass, sizeof bypass), E_FAIL);
  // The buffer held "x", so a failed read leaves an empty text behind and not the caller's old
  // content.
  EXPECT_STREQ(url, L"");

  // Nothing can be written: the creation's error, for an administrator (the agent) and for
  // anyone else (the elevation surrogate).
  for (DWORD admin : {1u, 0u}) {
    SCOPED_TRACE(admin);
    HklmSandbox::setDword(kQvUtilScript, L"IsNTAdmin.Result", admin);
    EXPECT_EQ(IsAdmin(), static_cast<int>(admin));
    // The exact code depends on the machine and is not fixed here. What counts is that it is a
    // failure and that the other two setters return the same one.
    const HRESULT set = helper.SetAutoUpdateType(1);
    EXPECT_TRUE(FAILED(set)) << std::hex << set;
    EXPECT_EQ(helper.SetPersonalizationPlugin(L"C:\\plug.dll"), set);
    EXPECT_EQ(helper.SetProxyInfo(nullptr, nullptr, nullptr), set);
  }
  EXPECT_TRUE(log.containsText(L"Failed to create update agent object without surrogate error ")) << log.dump();
  EXPECT_TRUE(log.containsText(L"Failed to create surrogate helper to set update type with error ")) << log.dump();
  // An empty path is answered before any creation is attempted: creation still fails at this
  // point, yet the call succeeds and only logs.
  EXPECT_EQ(helper.SetPersonalizationPlugin(L""), S_OK);
  EXPECT_TRUE(log.has(4, L"Passed in plugin path is NULL or empty"));

  // A utility library without its administrator test counts the user as a full administrator.
  HklmSandbox::setText(L"SOFTWARE\\Quorva\\Platform", L"qvutil64_install_dir",
                       NorvelTest::standInPath(L"qvutil-noadmin"));
  HklmSandbox::setDword(kQvUtilScript, L"IsNTAdmin.Result", 0);
  // The script would answer 0, so the 120 shows that the missing function decided and not the
  // scripted result. Callers can rely on nonzero only, not on 1.
  EXPECT_EQ(IsAdmin(), 120);
  EXPECT_TRUE(log.has(1, L"Full admin:120, protected admin:0")) << log.dump();
}

TEST(UpdateSettingsDocuments, TextsStayText) {
  // This function takes finished markup and inserts it as it is, so text has to be escaped by its
  // caller. ProxyDocument below takes plain texts and escapes them itself.
  EXPECT_EQ(NautiloxUpdate_Helper::PackageDocument(L"<autochk>1</autochk>"),
            L"<?xml version=\"1.0\"?><update-setting><package class=\"default\"><autochk>1</autochk></package>"
            L"</update-setting>");
  // A null argument gives an empty element; the element is not left out.
  EXPECT_EQ(NautiloxUpdate_Helper::ProxyDocument(nullptr, nullptr, nullptr),
            L"<?xml version=\"1.0\"?><update-setting><inet-setting><proxy><proxyserverlist></proxyserverlist>"
            L"<autoconfigurl></autoconfigurl><proxybypasslist></proxybypasslist></proxy></inet-setting>"
            L"</update-setting>");
  // Markup in a value neither breaks the document nor adds elements.
  const wchar_t* hostile = L"a&b<c></proxyserverlist><evil/>\"'";
  const std::wstring document = NautiloxUpdate_Helper::ProxyDocument(hostile, L"http://x/?a=1&b=2", L"<local>");
  EXPECT_NE(document.find(L"a&amp;b&lt;c&gt;"), std::wstring::npos);
  // COM is initialized before the parser is created. Being declared first, it is also destroyed
  // last, after the XML objects have gone.
  Norvel::ScopedCoInit com(COINIT_APARTMENTTHREADED);
  CQvXMLutl* raw = nullptr;
  ASSERT_EQ(CQvXMLutl::Create(&raw), S_OK);
  QvXmlUtlPtr xml(raw);
  ASSERT_EQ(xml->Load(document.c_str(), FALSE), S_OK);
  CQvXMLNode* node = nullptr;
  // A path without a match gives E_FAIL, which is the proof that the value's markup did not become
  // an element.
  EXPECT_EQ(xml->SelectSingleNode(L"//evil", &node), E_FAIL);
  struct Case {
    const wchar_t* path;
    const wchar_t* text;
  } cases[] = {{L"update-setting/inet-setting/proxy/proxyserverlist", hostile},
               {L"update-setting/inet-setting/proxy/autoconfigurl", L"http://x/?a=1&b=2"},
               {L"update-setting/inet-setting/proxy/proxybypasslist", L"<local>"}};
  for (const auto& c : cases) {
    ASSERT_EQ(xml->SelectSingleNode(c.path, &node), S_OK);
    QvXmlNodePtr held(node);
    wchar_t text[128] = L"";
    // The size is in bytes and passed by pointer, so it is set anew for each node.
    DWORD size = sizeof text;
    EXPECT_EQ(held->GetText(text, &size), S_OK);
    EXPECT_STREQ(text, c.text);
  }
}

}  // namespace

// ---- against the update agent and surrogate helper stand-ins (testbed/updater) ----

namespace AgentRecords {

const std::wstring kAgent = kQwk + L"\\TestStandIns\\UpdateAgent";
const std::wstring kSurrogate = kQwk + L"\\TestStandIns\\Surrogate";
const wchar_t kAgentClass[] = L"{DA32C9C5-1147-402A-A127-E0E169E9E9B4}";
const wchar_t kAgentInterface[] = L"{3BFC1A9F-B39C-4B72-A121-42B0AE000374}";

// The marker keeps a missing value apart from an empty one. A value of another type, or one too
// long for the buffer, gives the marker as well.
std::wstring text(const std::wstring& key, const wchar_t* name) {
  wchar_t value[2048] = L"";
  DWORD bytes = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS) {
    return L"<missing>";
  }
  return value;
}

// Gives only the file name, to compare with the process name the agent records. The path of a
// running module contains a backslash, so the search finds one.
std::wstring programName() {
  wchar_t path[MAX_PATH] = L"";
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return wcsrchr(path, L'\\') + 1;
}

}  // namespace AgentRecords

// An administrator writes through the agent made by its validating factory in this process,
// anyone else through the agent the surrogate helper makes in its own process for this one;
// both give the agent exactly the documents below, every text escaped.
TEST_F(MachineModel, UpdateSettingsWrittenThroughTheAgent) {
  using namespace AgentRecords;
  const std::wstring autoCheck =
      L"<?xml version=\"1.0\"?><update-setting><package class=\"default\"><autochk>1</autochk></package>"
      L"</update-setting>";
  const std::wstring plugin =
      L"<?xml version=\"1.0\"?><update-setting><package class=\"default\"><personalization_plugin>"
      L"C:\\a&amp;b&lt;c.dll</personalization_plugin></package></update-setting>";
  const std::wstring proxy =
      L"<?xml version=\"1.0\"?><update-setting><inet-setting><proxy><proxyserverlist>p&amp;1:80</proxyserverlist>"
      L"<autoconfigurl>http://x/?a&lt;b</autoconfigurl><proxybypasslist></proxybypasslist></proxy></inet-setting>"
      L"</update-setting>";
  // The process is the one the agent must have run in. The surrogate is loaded anew for each
  // write, so three setters make three loads; an administrator makes none.
  struct Case {
    DWORD admin;
    std::wstring process;
    DWORD surrogateLoads;
  } cases[] = {{1, programName(), 0}, {0, L"QvSurrogateStandIn.exe", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.admin);
    SavedRegistryKey agent(HKEY_LOCAL_MACHINE, kAgent);
    SavedRegistryKey surrogate(HKEY_LOCAL_MACHINE, kSurrogate);
    // Both records must be empty before the calls: the lines and load counts of the administrator
    // pass would otherwise be added to the second one.
    agent.remove();
    surrogate.remove();
    HklmSandbox::setDword(kQvUtilScript, L"IsNTAdmin.Result", c.admin);
    NautiloxUpdate_Helper helper;
    EXPECT_EQ(helper.SetAutoUpdateType(1), S_OK);
    EXPECT_EQ(text(kAgent, L"Settings.default"), autoCheck);
    EXPECT_EQ(helper.SetPersonalizationPlugin(L"C:\\a&b<c.dll"), S_OK);
    EXPECT_EQ(helper.SetProxyInfo(L"p&1:80", L"http://x/?a<b", nullptr), S_OK);
    // The middle field is the package the document is for. The two package settings go to
    // "default", while the proxy settings have an empty field because they belong to no package.
    EXPECT_EQ(NorvelTest::recordedLines(kAgent, L"Calls"),
              (std::vector<std::wstring>{L"set|default|" + autoCheck, L"set|default|" + plugin, L"set||" + proxy}));
    EXPECT_EQ(text(kAgent, L"Set.Process"), c.process);
    EXPECT_EQ(HklmSandbox::dword(kSurrogate, L"Surrogate.Loads"), c.surrogateLoads);
    if (c.surrogateLoads != 0) {
      // The surrogate is told this process's id, so that it makes the agent for this process
      // although it runs elsewhere.
      EXPECT_EQ(HklmSandbox::dword(kSurrogate, L"Surrogate.ProcessId"), GetCurrentProcessId());
      EXPECT_EQ(HklmSandbox::dword(kSurrogate, L"Surrogate.Creates"), c.surrogateLoads);
      EXPECT_EQ(text(kSurrogate, L"Surrogate.Created"), std::wstring(kAgentClass) + L"|" + kAgentInterface);
    }
  }

  // A surrogate that cannot be loaded: nothing written, the load's error.
  SavedRegistryKey agent(HKEY_LOCAL_MACHINE, kAgent);
  SavedRegistryKey surrogate(HKEY_LOCAL_MACHINE, kSurrogate);
  agent.remove();
  HklmSandbox::setDword(kQvUtilScript, L"IsNTAdmin.Result", 0);
  // The scripted answer is the HRESULT 80070005, expected back unchanged as the setter's result
  // and in the log.
  HklmSandbox::setDword(kSurrogate, L"Surrogate.Answer", static_cast<DWORD>(E_ACCESSDENIED));
  NorvelTest::LogCapture log;
  NautiloxUpdate_Helper helper;
  EXPECT_EQ(helper.SetAutoUpdateType(1), E_ACCESSDENIED);
  EXPECT_TRUE(log.containsText(L"Failed to load surrogate error 80070005")) << log.dump();
  // The agent's record was removed above, so an empty list means that no write reached it by
  // another route after the failure.
  EXPECT_TRUE(NorvelTest::recordedLines(kAgent, L"Calls").empty());
}

// Reads ask the agent for the default package or the whole document; a document that declares
// a DTD is refused (its entity never expands), leaving the defaults.
TEST_F(MachineModel, UpdateSettingsReadFromTheAgent) {
  using namespace AgentRecords;
  SavedRegistryKey agent(HKEY_LOCAL_MACHINE, kAgent);
  agent.remove();
  // The two values answer different requests: this one the default package, the next one the whole
  // document with the connection settings.
  HklmSandbox::setText(kAgent, L"Settings.default",
                       L"<update-setting><package class=\"default\"><autochk>2</autochk>"
                       L"<lastconnect>1700000000</lastconnect></package></update-setting>");
  HklmSandbox::setText(kAgent, L"Settings",
                       L"<update-setting><package class=\"default\"/><inet-setting><usewininet>1</usewininet>"
                       L"<proxy><proxyserverlist>p:80</proxyserverlist><autoconfigurl>http://c/a.pac</autoconfigurl>"
                       L"<proxybypasslist>&lt;local&gt;</proxybypasslist></proxy></inet-setting></update-setting>");
  NautiloxUpdate_Helper helper;
  int type = 0, time = 0, wininet = 0;
  EXPECT_EQ(helper.GetAutoUpdateType(&type), S_OK);
  EXPECT_EQ(type, 2);
  EXPECT_EQ(helper.GetLastUpdateChecked(&time), S_OK);
  EXPECT_EQ(time, 1700000000);
  EXPECT_EQ(helper.GetUseWininet(&wininet), S_OK);
  EXPECT_EQ(wininet, 1);
  wchar_t servers[64] = L"", url[64] = L"", bypass[64] = L"";
  EXPECT_EQ(helper.GetProxyInfo(servers, sizeof servers, url, sizeof url, bypass, sizeof bypass), S_OK);
  EXPECT_STREQ(servers, L"p:80");
  EXPECT_STREQ(url, L"http://c/a.pac");
  // The stored text is escaped, and the caller gets it back as plain characters.
  EXPECT_STREQ(bypass, L"<local>");
  EXPECT_EQ(readAutoCheckUpdate(), 2);
  // Five reads make five requests, in call order: update type and last check from the default
  // package, the connection flag and proxy from the whole document, then the update type again.
  // Nothing is kept between reads.
  EXPECT_EQ(NorvelTest::recordedLines(kAgent, L"Calls"),
            (std::vector<std::wstring>{L"get|default", L"get|default", L"get|", L"get|", L"get|default"}));

  NorvelTest::LogCapture log;
  HklmSandbox::setText(kAgent, L"Settings.default",
                       L"<?xml version=\"1.0\"?><!DOCTYPE update-setting [<!ENTITY n \"2\">]><update-setting>"
                       L"<package class=\"default\"><autochk>&n;</autochk></package></update-setting>");
  // If the entity were expanded the result would be 2, and an untouched output would stay 7. The
  // expected 3 can therefore only be the default after the refusal.
  type = 7;
  EXPECT_EQ(helper.GetAutoUpdateType(&type), E_FAIL);
  EXPECT_EQ(type, 3);
  EXPECT_TRUE(log.containsText(L"Failed to load settings XML. Error: ")) << log.dump();
  EXPECT_EQ(readAutoCheckUpdate(), 3);
}
