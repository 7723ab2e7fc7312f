// Public-API header block, REST GET caller and synchronisation log against the test back end.
#include <gtest/gtest.h>

#include "base/win_sock2_api.h"
#include "hklm_sandbox.h"
#include "http_test_server.h"
#include "http_test_util.h"
#include "norvel_test/log_capture.h"
#include "services/public_api_service_helper.h"
#include "services/qwk_public_api_service_helper.h"
#include "services/rest_api_caller_get.h"
#include "services/sync_util.h"

using NorvelTest::LogCapture;

using namespace Norvel::PublicApi;
using HttpTest::HklmSandbox;

namespace {

std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

std::tm utcAt(int hour, int minute) {
  std::tm t = {};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 21;
  t.tm_hour = hour;
  t.tm_min = minute;
  return t;
}

TEST(PublicApiTexts, RequestDateUsesTwelveHoursAndTheTokenTwentyFour) {
  EXPECT_EQ(formatRequestDate(utcAt(12, 5)), L"12/21/2026 00:05:00.000 PM");
  EXPECT_EQ(formatTokenTime(utcAt(12, 5)), L"2026/12/21 12:05:00.000");
  EXPECT_EQ(formatRequestDate(utcAt(0, 30)), L"12/21/2026 00:30:00.000 AM");
  EXPECT_EQ(formatRequestDate(utcAt(23, 59)), L"12/21/2026 11:59:00.000 PM");
  EXPECT_EQ(formatRequestDate(utcAt(11, 0)), L"12/21/2026 11:00:00.000 AM");
}

TEST(PublicApiTexts, TokenIsBase64OfSha256OverUtf8) {
  // Expected values computed independently (Python hashlib) over the same concatenation.
  EXPECT_EQ(computeVerificationToken(L"MACHINE", L"2026/12/21 12:05:00.000", L"10.0.0.1", HklmSandbox::kAppKey,
                                     HklmSandbox::kSecret, L"GET", L""),
            L"4xcCiHbu7v5OnhBdtANucRWXgMMWevY2DbEAwTHRmOo=");
  EXPECT_EQ(computeVerificationToken(L"M\u00c4CHINE", L"2026/12/21 12:05:00.000", L"10.0.0.1", HklmSandbox::kAppKey,
                                     HklmSandbox::kSecret, L"POST", L"{\"a\":\"\u00e9\"}"),
            L"rVBs/u4/HUpdxXcyiaSyhA7ZqxUZXytupx5DKEqTbMY=");
}

TEST(PublicApiTexts, MaskHidesKeyAndTokenOnly) {
  EXPECT_EQ(maskHeaderBlock(L"Accept: a\r\nAppKey: K\r\nX-AppKey: keep\r\nVerificationToken: T==\r\nVendorId: 1\r\n"),
            L"Accept: a\r\nAppKey: ****\r\nX-AppKey: keep\r\nVerificationToken: ****\r\nVendorId: 1\r\n");
}

class NoSockets : public Tessel::WinSock2API {
 public:
  int WSAStartup(WORD, LPWSADATA) override { return WSASYSNOTREADY; }
};

TEST(PublicApiHeaders, MissingCredentialsBuildNothing) {
  HklmSandbox sandbox;
  LogCapture log;
  CQvPublicApiServiceHelper helper;
  std::wstring headers = L"keep\r\n";
  EXPECT_FALSE(helper.BuildRequestHeader(headers, L"GET"));
  EXPECT_EQ(headers, L"keep\r\n");
  EXPECT_TRUE(log.containsText(L"Public API application key missing or malformed"));

  // A malformed key is refused as well.
  HklmSandbox::setString(L"SOFTWARE\\Quorva\\QWK", L"PublicApiAppKey", L"0123QWK", QV_REG_PROTECTED);
  HklmSandbox::setString(L"SOFTWARE\\Quorva\\QWK", L"PublicApiSharedSecret", HklmSandbox::kSecret, QV_REG_PROTECTED);
  CQvPublicApiServiceHelper second;
  EXPECT_FALSE(second.BuildRequestHeader(headers, L"GET"));
  // A plain (unprotected) secret is not accepted in place of the protected one.
  HklmSandbox::setString(L"SOFTWARE\\Quorva\\QWK", L"PublicApiAppKey", HklmSandbox::kAppKey, QV_REG_PROTECTED);
  HklmSandbox::setString(L"SOFTWARE\\Quorva\\QWK", L"PublicApiSharedSecret", HklmSandbox::kSecret);
  CQvPublicApiServiceHelper third;
  EXPECT_FALSE(third.BuildRequestHeader(headers, L"GET"));
  EXPECT_TRUE(log.containsText(L"Public API shared secret missing or malformed"));
  EXPECT_FALSE(third.BuildRequestHeader(headers, nullptr));
}

TEST(PublicApiHeaders, BlockOrderOptionalHeaderAndMissingAddress) {
  HklmSandbox sandbox;
  HklmSandbox::setCredentials();
  LogCapture log;
  CQvPublicApiServiceHelper helper;
  helper.setSocketApi(std::make_shared<NoSockets>());
  helper.setClock([] { return static_cast<time_t>(1798459500); });  // 2026-12-28 12:05:00 UTC
  std::wstring headers;
  ASSERT_TRUE(helper.BuildRequestHeader(headers, L"GET"));
  std::wstring token = computeVerificationToken(helper.machineName(), L"2026/12/28 12:05:00.000", L"",
                                                HklmSandbox::kAppKey, HklmSandbox::kSecret, L"GET", L"");
  EXPECT_EQ(headers, L"Accept: application/json\r\nAuthorization: eapi1\r\nAppKey: " + std::wstring(HklmSandbox::kAppKey) +
                         L"\r\nIPAddress: \r\nMachineName: " + helper.machineName() +
                         L"\r\nRequestDate: 12/28/2026 00:05:00.000 PM\r\nVendorId: 1\r\nVerificationToken: " + token +
                         L"\r\nContent-type: application/json\r\n");
  EXPECT_EQ(token.size(), 44u);
  EXPECT_TRUE(log.containsText(L"Failed on reading SOFTWARE\\QUORVA\\QWK\\/X-Akamai-Edgescape from registry hr = 2"));
  for (const auto& r : log.records()) {
    EXPECT_EQ(r.text.find(HklmSandbox::kAppKey), std::wstring::npos) << narrow(r.text);
    EXPECT_EQ(r.text.find(token), std::wstring::npos) << narrow(r.text);
    EXPECT_EQ(r.text.find(HklmSandbox::kSecret), std::wstring::npos) << narrow(r.text);
  }

  HklmSandbox::setString(L"SOFTWARE\\Quorva\\QWK", L"X-Akamai-Edgescape", L"georegion=1,country_code=US");
  std::wstring again;
  ASSERT_TRUE(helper.BuildRequestHeader(again, L"GET"));
  EXPECT_NE(again.find(L"\r\nContent-type: application/json\r\nX-Akamai-Edgescape: georegion=1,country_code=US\r\n"),
            std::wstring::npos);
}

class RestCallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.available()) return;
    server.reset();
    HklmSandbox::setCredentials();
    server.config(std::string("{\"secret\":\"") + narrow(HklmSandbox::kSecret) + "\",\"appkey\":\"" +
                  narrow(HklmSandbox::kAppKey) + "\"}");
    CQvSyncUtil::setAppDataFolderQuery([this](std::wstring& folder) {
      folder = m_folder.path();
      return Norvel::Services::QvUtilStatus{};
    });
  }
  void TearDown() override { CQvSyncUtil::setAppDataFolderQuery({}); }
  HttpTest::Server server;
  HklmSandbox sandbox;
  HttpTest::TempFolder m_folder;
};

TEST_F(RestCallerTest, ServerSeesTheHeaderBlockInOrderWithAMatchingToken) {
  SKIP_WITHOUT_SERVER(server);
  LogCapture log;
  server.script("/culture", R"([{"body":"{\"culture\":\"en-US\"}","headers":[["Content-Type","application/json"]]}])");
  EXPECT_EQ(RestAPICallerGet().callRESTAPIGet(server.url(L"/culture?src=qwk").c_str()), L"{\"culture\":\"en-US\"}");
  auto records = server.records();
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  const char* order[] = {"Authorization", "AppKey", "IPAddress", "MachineName", "RequestDate",
                         "VendorId", "VerificationToken", "Content-type"};
  size_t at = 0;
  for (const char* name : order) {
    size_t i = at;
    while (i < r.headers.size() && r.headers[i].first != name) ++i;
    ASSERT_LT(i, r.headers.size()) << name << " missing or out of order";
    at = i + 1;
  }
  EXPECT_EQ(r.header("Accept"), "application/json");
  EXPECT_EQ(r.header("Authorization"), "eapi1");
  EXPECT_EQ(r.header("AppKey"), narrow(HklmSandbox::kAppKey));
  EXPECT_EQ(r.header("VendorId"), "1");
  EXPECT_EQ(r.header("VerificationToken").size(), 44u);
  EXPECT_FALSE(r.tokenExpected.empty());
  EXPECT_EQ(r.header("VerificationToken"), r.tokenExpected);
  EXPECT_FALSE(r.hasHeader("X-Akamai-Edgescape"));

  bool sawHeaderRecord = false;
  for (const auto& rec : log.records()) {
    if (rec.text.rfind(L"http header: ", 0) == 0) {
      sawHeaderRecord = true;
      EXPECT_EQ(rec.level, 3u);
      EXPECT_NE(rec.text.find(L"AppKey: ****\r\n"), std::wstring::npos);
      EXPECT_NE(rec.text.find(L"VerificationToken: ****\r\n"), std::wstring::npos);
    }
    EXPECT_EQ(rec.text.find(HklmSandbox::kAppKey), std::wstring::npos);
    EXPECT_EQ(rec.text.find(std::wstring(r.tokenExpected.begin(), r.tokenExpected.end())), std::wstring::npos);
  }
  EXPECT_TRUE(sawHeaderRecord);
}

TEST_F(RestCallerTest, RetriesOnceAndReportsTheOutcome) {
  SKIP_WITHOUT_SERVER(server);
  {
    server.script("/flaky", R"([{"status":500,"body":"down"},{"status":200,"body":"second"}])");
    LogCapture log;
    EXPECT_EQ(RestAPICallerGet().callRESTAPIGet(server.url(L"/flaky").c_str()), L"second");
    EXPECT_EQ(log.count(L"0 call failed", 4), 1);
    EXPECT_EQ(log.count(L"1 call failed", 4), 0);
    EXPECT_EQ(log.count(L"API succeed with lResult = 0, dwStatus = 200", 1), 1);
  }
  {
    server.script("/missing", R"([{"status":404,"body":"no"}])");
    LogCapture log;
    EXPECT_EQ(RestAPICallerGet().callRESTAPIGet(server.url(L"/missing").c_str()), L"");
    EXPECT_EQ(log.count(L"0 call failed", 4), 1);
    EXPECT_EQ(log.count(L"1 call failed", 4), 1);
    EXPECT_EQ(log.count(L"API returns error status code \"404\"", 4), 1);
    EXPECT_EQ(log.count(L"API failed with lResult = 12152, dwStatus = 404", 4), 1);
  }
  {
    server.script("/short", R"([{"status":200,"body":"cut","declared_length":50}])");
    LogCapture log;
    EXPECT_EQ(RestAPICallerGet().callRESTAPIGet(server.url(L"/short").c_str()), L"");
    EXPECT_EQ(log.count(L"Failed to read response data", 4), 2);
    EXPECT_EQ(log.count(L"API failed with lResult = 30, dwStatus = 0", 4), 1);
  }
}

TEST_F(RestCallerTest, WholeDecodedBodiesInTheirCharset) {
  SKIP_WITHOUT_SERVER(server);
  std::string big;
  for (int i = 0; i < 3000; ++i) big += "k=" + std::to_string(i) + ";";  // longer than one 10240-byte read
  struct Case {
    std::string answer;
    std::wstring expected;
  } cases[] = {
      {"{\"body\":\"" + big + "\",\"chunked\":true}", std::wstring(big.begin(), big.end())},
      {"{\"body\":\"" + big + "\",\"gzip\":true}", std::wstring(big.begin(), big.end())},
      {"{\"body\":\"gz\",\"gzip\":true}", L"gz"},
      {"{\"body\":\"" + big + "\",\"no_length\":true}", std::wstring(big.begin(), big.end())},
      {"{\"body\":\"Gr\\u00fc\\u00dfe \\u20ac\"}", L"Gr\u00fc\u00dfe \u20ac"},
      {"{\"body_b64\":\"R3L8w59l\",\"headers\":[[\"Content-Type\",\"text/plain; charset=iso-8859-1\"]]}",
       L"Gr\u00fc\u00c3\u009fe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.substr(0, 60));
    server.script("/body", "[" + c.answer + "]");
    std::wstring got = RestAPICallerGet().callRESTAPIGet(server.url(L"/body").c_str());
    EXPECT_EQ(got.size(), c.expected.size());
    EXPECT_TRUE(got == c.expected) << narrow(got.substr(0, 80));
  }
}

TEST_F(RestCallerTest, SynchronisationSwitchWritesTheLastAnswerAsUtf8) {
  SKIP_WITHOUT_SERVER(server);
  const std::wstring file = m_folder.file(L"RestAPI.response");
  server.script("/sync", R"([{"body":"{\"name\":\"Gr\u00fc\u00dfe \u20ac\"}"},{"body":"{\"second\":1}"}])");
  {
    LogCapture log;
    RestAPICallerGet().callRESTAPIGet(server.url(L"/sync").c_str());
    EXPECT_FALSE(HttpTest::fileExists(file));
    EXPECT_FALSE(log.containsText(L"emitsyncdata"));
  }
  {
    HklmSandbox::setDword(L"SOFTWARE\\Quorva\\QWK", L"emitsyncdata", 2);
    LogCapture log;
    RestAPICallerGet().callRESTAPIGet(server.url(L"/sync").c_str());
    EXPECT_FALSE(HttpTest::fileExists(file));
    EXPECT_EQ(log.count(L"emitsyncdata registry present. Value:2", 4), 1);
    for (const auto& r : log.records()) {
      if (r.text == L"emitsyncdata registry present. Value:2") {
        EXPECT_EQ(r.function, L"CQvSyncUtil::CanILog");
        EXPECT_EQ(r.line, 90);
      }
    }
  }
  server.script("/sync", R"([{"body":"{\"name\":\"Gr\u00fc\u00dfe \u20ac\"}"},{"body":"{\"second\":1}"}])");
  HklmSandbox::setDword(L"SOFTWARE\\Quorva\\QWK", L"emitsyncdata", 1);
  LogCapture log;
  time_t before = time(nullptr);
  RestAPICallerGet().callRESTAPIGet(server.url(L"/sync").c_str());
  std::string text = HttpTest::readFile(file);
  ASSERT_EQ(text.rfind("Time=", 0), 0u) << text;
  long long stamp = atoll(text.c_str() + 5);
  EXPECT_GE(stamp, static_cast<long long>(before));
  EXPECT_LE(stamp, static_cast<long long>(before) + 5);
  EXPECT_NE(text.find("\nJsonResponse={\"name\":\"Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac\"}\n"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(log.count(L"emitsyncdata registry present. Value:1", 4), 2);  // once for the check, once for the path

  RestAPICallerGet().callRESTAPIGet(server.url(L"/sync").c_str());
  text = HttpTest::readFile(file);
  EXPECT_NE(text.find("\nJsonResponse={\"second\":1}\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("name"), std::string::npos);
}

TEST(SyncUtil, MissingFolderAndFailedWritesAreLoggedAndSwallowed) {
  HklmSandbox sandbox;
  HklmSandbox::setDword(L"SOFTWARE\\Quorva\\QWK", L"emitsyncdata", 1);
  LogCapture log;
  CQvSyncUtil::setAppDataFolderQuery([](std::wstring&) { return Norvel::Services::QvUtilStatus{0, 1}; });
  CQvSyncUtil::WriteData(L"x", L"RestAPI.response");
  EXPECT_EQ(log.count(L"_LogForTesting util.QvGetApplicationDataDirectory() failed", 4), 1);
  CQvSyncUtil::setAppDataFolderQuery([](std::wstring& f) {
    f = L"C:\\nonexistent-folder-of-norvel";
    return Norvel::Services::QvUtilStatus{};
  });
  CQvSyncUtil::WriteData(L"x", L"RestAPI.response");
  EXPECT_EQ(log.count(L"WriteDataToFile Create File returned error 3", 4), 1);
  EXPECT_EQ(log.count(L"WriteDataToFile error. Wrote less bytes than expected ", 4), 1);
  CQvSyncUtil::setAppDataFolderQuery({});
}

TEST(QwkHelper, MachineIdsAndDataSwitch) {
  HklmSandbox sandbox;
  LogCapture log;
  CQvQwkPublicApiServiceHelper helper;
  // Without the utility library anywhere (the sandbox names no install folder), the real
  // binding reports the loader's failure.
  EXPECT_FALSE(helper.InitializeHardwareIdSoftwareId());
  EXPECT_EQ(log.count(L"m_QvUtil.Initialize() failed with error code 126", 4), 1);
  helper.setMachineIdQuery([](std::wstring&, std::wstring&) { return Norvel::Services::QvUtilStatus{0, 1626}; });
  EXPECT_FALSE(helper.InitializeHardwareIdSoftwareId());
  EXPECT_EQ(log.count(L"Unable to get machine ID with error code 1626", 4), 1);
  helper.setMachineIdQuery([](std::wstring& h, std::wstring& s) {
    h = L"HW-1";
    s = L"SW-2";
    return Norvel::Services::QvUtilStatus{};
  });
  EXPECT_TRUE(helper.InitializeHardwareIdSoftwareId());
  EXPECT_EQ(helper.hardwareId(), L"HW-1");
  EXPECT_EQ(helper.softwareId(), L"SW-2");

  EXPECT_FALSE(helper.IsDataEmissionEnabled());
  HklmSandbox::setDword(L"SOFTWARE\\Quorva\\QWK", L"emitqwkpasdata", 2);
  EXPECT_FALSE(helper.IsDataEmissionEnabled());
  HklmSandbox::setDword(L"SOFTWARE\\Quorva\\QWK", L"emitqwkpasdata", 1);
  EXPECT_TRUE(helper.IsDataEmissionEnabled());
  EXPECT_FALSE(CQvPublicApiServiceHelper().IsDataEmissionEnabled());
}

}  // namespace

// The header flag: 0 sends the plain request (no public-API header block at all), 1 the block;
// the URL record shows a product key's last four characters only, the server gets it whole.
TEST_F(RestCallerTest, HeaderFlagAndTheMaskedProductKeyOfTheUrlRecord) {
  SKIP_WITHOUT_SERVER(server);
  server.script("/code", R"([{"body":"C1"},{"body":"C2"}])");
  LogCapture log;
  EXPECT_EQ(RestAPICallerGet().callRESTAPIGet(server.url(L"/code?acctid=a&productkey=K1234567WXYZ").c_str(), 0), L"C1");
  EXPECT_EQ(RestAPICallerGet().callRESTAPIGet(server.url(L"/code?productkey=K1234567WXYZ&x=1").c_str(), 1), L"C2");
  auto records = server.records();
  ASSERT_EQ(records.size(), 2u);
  for (const char* name : {"Authorization", "AppKey", "VerificationToken", "VendorId"}) {
    EXPECT_FALSE(records[0].hasHeader(name)) << name;
    EXPECT_TRUE(records[1].hasHeader(name)) << name;
  }
  EXPECT_EQ(records[0].path, "/code?acctid=a&productkey=K1234567WXYZ");
  EXPECT_EQ(log.count(L"Calling HttpGetData. url:" + server.url(L"/code?acctid=a&productkey=********WXYZ"), 1), 1);
  EXPECT_EQ(log.count(L"Calling HttpGetData. url:" + server.url(L"/code?productkey=********WXYZ&x=1"), 1), 1);
  for (const auto& r : log.records()) EXPECT_EQ(r.text.find(L"K1234567WXYZ"), std::wstring::npos) << narrow(r.text);
}

