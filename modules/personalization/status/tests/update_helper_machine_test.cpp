// The updater's settings document helper on the machine's registry: without an update agent
// or surrogate registered, reads give their defaults and writes the creation's error; the
// documents it writes keep any text as text.
#include <gtest/gtest.h>

#include <string>

#include "machine_model.h"
#include "norvel_test/log_capture.h"
#include "shell_admin.h"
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
  int type = 7, time = 7, wininet = 7;
  EXPECT_EQ(helper.GetAutoUpdateType(&type), E_FAIL);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(helper.GetLastUpdateChecked(&time), E_FAIL);
  EXPECT_EQ(time, 0);
  EXPECT_EQ(helper.GetUseWininet(&wininet), E_FAIL);
  EXPECT_EQ(wininet, 0);
  EXPECT_TRUE(log.containsText(L"Failed to create update agent object. Error: ")) << log.dump();
  EXPECT_EQ(readAutoCheckUpdate(), 3);
  wchar_t servers[8] = L"x", url[8] = L"x", bypass[8] = L"x";
  EXPECT_EQ(helper.GetProxyInfo(servers, 0, url, sizeof url, bypass, sizeof bypass), E_INVALIDARG);
  EXPECT_EQ(helper.GetProxyInfo(servers, sizeof servers, url, sizeof url, bypass, sizeof bypass), E_FAIL);
  EXPECT_STREQ(url, L"");

  // Nothing can be written: the creation's error, for an administrator (the agent) and for
  // anyone else (the elevation surrogate).
  for (DWORD admin : {1u, 0u}) {
    SCOPED_TRACE(admin);
    HklmSandbox::setDword(kQvUtilScript, L"IsNTAdmin.Result", admin);
    EXPECT_EQ(IsAdmin(), static_cast<int>(admin));
    const HRESULT set = helper.SetAutoUpdateType(1);
    EXPECT_TRUE(FAILED(set)) << std::hex << set;
    EXPECT_EQ(helper.SetPersonalizationPlugin(L"C:\\plug.dll"), set);
    EXPECT_EQ(helper.SetProxyInfo(nullptr, nullptr, nullptr), set);
  }
  EXPECT_TRUE(log.containsText(L"Failed to create update agent object without surrogate error ")) << log.dump();
  EXPECT_TRUE(log.containsText(L"Failed to create surrogate helper to set update type with error ")) << log.dump();
  EXPECT_EQ(helper.SetPersonalizationPlugin(L""), S_OK);
  EXPECT_TRUE(log.has(4, L"Passed in plugin path is NULL or empty"));

  // A utility library without its administrator test leaves it to the shell.
  HklmSandbox::setText(L"SOFTWARE\\Quorva\\Platform", L"qvutil64_install_dir",
                       NorvelTest::standInPath(L"qvutil-noadmin"));
  EXPECT_EQ(IsAdmin(), Norvel::ShellIsUserAnAdmin() ? 1 : 0);
}

TEST(UpdateSettingsDocuments, TextsStayText) {
  EXPECT_EQ(NautiloxUpdate_Helper::PackageDocument(L"<autochk>1</autochk>"),
            L"<?xml version=\"1.0\"?><update-setting><package class=\"default\"><autochk>1</autochk></package>"
            L"</update-setting>");
  EXPECT_EQ(NautiloxUpdate_Helper::ProxyDocument(nullptr, nullptr, nullptr),
            L"<?xml version=\"1.0\"?><update-setting><inet-setting><proxy><proxyserverlist></proxyserverlist>"
            L"<autoconfigurl></autoconfigurl><proxybypasslist></proxybypasslist></proxy></inet-setting>"
            L"</update-setting>");
  // Markup in a value neither breaks the document nor adds elements.
  const wchar_t* hostile = L"a&b<c></proxyserverlist><evil/>\"'";
  const std::wstring document = NautiloxUpdate_Helper::ProxyDocument(hostile, L"http://x/?a=1&b=2", L"<local>");
  EXPECT_NE(document.find(L"a&amp;b&lt;c&gt;"), std::wstring::npos);
  Norvel::ScopedCoInit com(COINIT_APARTMENTTHREADED);
  CQvXMLutl* raw = nullptr;
  ASSERT_EQ(CQvXMLutl::Create(&raw), S_OK);
  QvXmlUtlPtr xml(raw);
  ASSERT_EQ(xml->Load(document.c_str(), FALSE), S_OK);
  CQvXMLNode* node = nullptr;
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
    DWORD size = sizeof text;
    EXPECT_EQ(held->GetText(text, &size), S_OK);
    EXPECT_STREQ(text, c.text);
  }
}

}  // namespace
