// The legal-content POST against the test back end on 127.0.0.1: the client it chooses (WinINet
// while WinHTTP cannot be bound, WinHTTP once it is, for good), the request it sends, and how the
// answer is read (to its end, in the charset it names). The first test must run first: it is
// the only one that sees the process before WinHTTP was chosen.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hklm_sandbox.h"
#include "http_test_server.h"
#include "legal_content_svc.h"
#include "norvel_test/log_capture.h"
#include "services/http_cancel.h"
#include "services/winhttp_api.h"

namespace {

using LegalContentSvc::HttpPostData;

const std::wstring kPath = L"/webservices/eulaservice.asmx";
const std::wstring kHeaders = LegalContentSvc::headerText(L"http://ws.example.test/legal/", L"GetLegalContentResponse");

std::string utf8(const std::wstring& text) {
  std::string out(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr)),
                  '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], static_cast<int>(out.size()), nullptr, nullptr);
  out.pop_back();
  return out;
}

class LegalContentPost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (server.available()) server.reset();
  }
  HttpTest::HklmSandbox sandbox;  // the clients' settings stay in the test's own key
  HttpTest::Server server;
};

TEST_F(LegalContentPost, WinInetWhileWinHttpCannotBeBoundThenWinHttpForGood) {
  SKIP_WITHOUT_SERVER(server);
  server.script(utf8(kPath), R"([{"body":"<a>\u00fc</a>","headers":[["Content-Type","text/xml; charset=utf-8"]]}])");
  ASSERT_EQ(LoadWinHttpApi(), 1);
  const auto bound = WinHttpApi.GetProxyForUrl;
  WinHttpApi.GetProxyForUrl = nullptr;  // a table without every entry point: the binding fails
  std::wstring answer;
  EXPECT_EQ(HttpPostData(server.url(kPath), kHeaders, L"<b/>", answer), 0u);
  EXPECT_EQ(answer, L"<a>\x00fc</a>") << "the status comes from the WinINet response object";
  WinHttpApi.GetProxyForUrl = bound;
  EXPECT_EQ(HttpPostData(server.url(kPath), kHeaders, L"<b/>", answer), 0u);
  WinHttpApi.GetProxyForUrl = nullptr;  // once bound, WinHTTP stays chosen
  EXPECT_EQ(HttpPostData(server.url(kPath), kHeaders, L"<b/>", answer), 0u);
  WinHttpApi.GetProxyForUrl = bound;
  auto records = server.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].header("User-Agent"), "QvHttp");
  EXPECT_EQ(records[1].header("User-Agent"), "QvHttpH");
  EXPECT_EQ(records[2].header("User-Agent"), "QvHttpH");
}

TEST_F(LegalContentPost, SendsTheEnvelopeAsUtf8WithTheSoapHeaders) {
  SKIP_WITHOUT_SERVER(server);
  std::wstring answer;
  const std::wstring body = L"<x>Z\x00fcrich \x2713</x>";
  ASSERT_EQ(HttpPostData(server.url(kPath), kHeaders, body, answer), 0u);
  auto records = server.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].method, "POST");
  EXPECT_EQ(records[0].path, utf8(kPath));
  EXPECT_EQ(records[0].header("Content-Type"), "text/xml; charset=utf-8");
  EXPECT_EQ(records[0].header("SOAPAction"), "http://ws.example.test/legal/GetLegalContentResponse");
  EXPECT_EQ(records[0].body, utf8(body));
  EXPECT_EQ(answer, L"ok");
}

// Answers of every shape: read whole (with or without a length, longer than one read), decoded
// as UTF-8 or in the charset they name; the codes of those that fail.
TEST_F(LegalContentPost, ReadsEveryAnswerWhole) {
  SKIP_WITHOUT_SERVER(server);
  const std::string longText(30000, 'l');
  struct Case {
    const char* name;
    std::string answer;  // one answer of server.py
    uint32_t result;
    std::wstring text;
  } cases[] = {
      {"Utf8", R"({"body":"Z\u00fcrich \u2713","headers":[["Content-Type","text/xml; charset=utf-8"]]})", 0,
       L"Z\x00fcrich \x2713"},
      {"NoCharsetIsUtf8", R"({"body":"\u00e9t\u00e9","headers":[["Content-Type","text/xml"]]})", 0, L"\x00e9t\x00e9"},
      {"NamedCharset", R"({"body_b64":"/GJlcg==","headers":[["Content-Type","text/xml; charset=iso-8859-1"]]})", 0,
       L"\x00fc" L"ber"},
      {"NoLengthShorterThanOneRead", R"({"body":"short","no_length":true})", 0, L"short"},
      {"LongerThanOneRead", "{\"body\":\"" + longText + "\"}", 0, std::wstring(30000, L'l')},
      {"LongWithoutLength", "{\"body\":\"" + longText + "\",\"no_length\":true}", 0, std::wstring(30000, L'l')},
      {"Chunked", R"({"body":"in seven byte chunks","chunked":true})", 0, L"in seven byte chunks"},
      {"ServerError", R"({"status":500,"body":"failed"})", 500, L""},
      {"CutShort", R"({"body":"cut","declared_length":50})", 30, L""},
  };
  NorvelTest::LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset();
    server.script(utf8(kPath), "[" + c.answer + "]");
    std::wstring answer;
    EXPECT_EQ(HttpPostData(server.url(kPath), kHeaders, L"<b/>", answer), c.result);
    if (c.result == 0) {
      EXPECT_EQ(answer, c.text);
    }
  }
  EXPECT_TRUE(log.has(4, L"http error code received:500"));
  EXPECT_TRUE(log.has(4, L"Failed to read response data"));
}

// A cookie the service sets comes back with the next request (the WinINet store, which the
// WinHTTP client shares).
TEST_F(LegalContentPost, CookiesOfTheServiceComeBack) {
  SKIP_WITHOUT_SERVER(server);
  server.script(utf8(kPath), R"([{"body":"a","headers":[["Set-Cookie","session=s1; path=/"]]},{"body":"b"}])");
  std::wstring answer;
  ASSERT_EQ(HttpPostData(server.url(kPath), kHeaders, L"<b/>", answer), 0u);
  ASSERT_EQ(HttpPostData(server.url(kPath), kHeaders, L"<b/>", answer), 0u);
  auto records = server.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_FALSE(records[0].hasHeader("Cookie"));
  EXPECT_NE(records[1].header("Cookie").find("session=s1"), std::string::npos) << records[1].header("Cookie");
}

// The module's stop cancels: a POST waiting for the headers or for the body ends with 12017
// at once (a bound that does not depend on the service, which would stall for good), and a
// POST begun after the cancel fails so without a request.
TEST_F(LegalContentPost, TheCancelCutsThePostAndALaterOneSendsNothing) {
  SKIP_WITHOUT_SERVER(server);
  for (const char* stall : {R"({"hang":true})", R"({"stall_after_headers":true,"body":"never sent"})"}) {
    SCOPED_TRACE(stall);
    server.reset();
    server.script(utf8(kPath), std::string("[") + stall + "]");
    auto cancel = std::make_shared<Norvel::HttpCancel>();
    std::thread stop([cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      cancel->cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    std::wstring answer = L"kept";
    EXPECT_EQ(HttpPostData(server.url(kPath), kHeaders, L"<b/>", answer, cancel), 12017u);
    const auto took = std::chrono::steady_clock::now() - start;
    stop.join();
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_TRUE(answer.empty() || answer == L"kept");
    EXPECT_EQ(server.records().size(), 1u);
    EXPECT_EQ(HttpPostData(server.url(kPath), kHeaders, L"<b/>", answer, cancel), 12017u);
    EXPECT_EQ(server.records().size(), 1u) << "a POST after the cancel reached the service";
  }
}

TEST_F(LegalContentPost, NothingIsSentWithoutAnAddressOrABody) {
  SKIP_WITHOUT_SERVER(server);
  NorvelTest::LogCapture log;
  std::wstring answer = L"kept";
  EXPECT_EQ(HttpPostData(L"", kHeaders, L"<b/>", answer), 87u);
  EXPECT_EQ(HttpPostData(server.url(kPath), kHeaders, L"", answer), 87u);
  EXPECT_EQ(answer, L"kept");
  EXPECT_TRUE(log.has(4, L"either URL or XML Data is empty"));
  EXPECT_TRUE(server.records().empty());
}

}  // namespace
