// Every HTTP call a module makes can be cut by its HttpCancel: a call in another thread that
// waits on a back end which stalls before its headers, or after them, returns promptly after
// cancel() with ERROR_INTERNET_OPERATION_CANCELLED (12017, WinHTTP's number too); the client
// closes what it opened once and uses nothing after its close, and no cut connection is handed
// out again; a call made after the cancel fails at once without a request; the next call with
// a cancel of its own is answered as before. Against the test back end on 127.0.0.1, for both
// clients (GET and POST), the REST caller and both SOAP transports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hklm_sandbox.h"
#include "http_cancel_calls.h"
#include "http_test_server.h"
#include "http_test_util.h"
#include "norvel_test/log_capture.h"
#include "services/rest_api_caller_get.h"
#include "soap_transport.h"

namespace {

using Norvel::HttpCancel;
using Norvel::Http::kErrorOperationCancelled;
using NorvelTest::LogCapture;
using Clock = std::chrono::steady_clock;

// Far below the clients' 120 s time-outs, and generous for a loaded machine.
constexpr auto kCutBound = std::chrono::seconds(10);

enum class Caller { WinInetGet, WinInetPost, WinHttpGet, WinHttpPost, RestGet, SoapOverWinInet, SoapOverWinHttp };

bool overWinHttp(Caller caller) {
  return caller == Caller::WinHttpGet || caller == Caller::WinHttpPost || caller == Caller::SoapOverWinHttp;
}

const char* nameOf(Caller caller) {
  switch (caller) {
    case Caller::WinInetGet: return "WinInetGet";
    case Caller::WinInetPost: return "WinInetPost";
    case Caller::WinHttpGet: return "WinHttpGet";
    case Caller::WinHttpPost: return "WinHttpPost";
    case Caller::RestGet: return "RestGet";
    case Caller::SoapOverWinInet: return "SoapOverWinInet";
    case Caller::SoapOverWinHttp: return "SoapOverWinHttp";
  }
  return "?";
}

struct CallResult {
  uint32_t code = 0xdeadbeef;  // the first failure: of the request, else of a read of the body
  std::string body;
};

// The whole body through ReadData; its last error when a read fails.
uint32_t readBody(IQvHttpResponse& response, std::string& body) {
  char buffer[4096];
  for (;;) {
    DWORD got = 0xdeadbeef;
    if (!response.ReadData(buffer, sizeof(buffer), &got)) return GetLastError();
    if (got == 0) return 0;
    body.append(buffer, got);
  }
}

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// One call as a module makes it: the request, then its whole body.
CallResult makeCall(Caller caller, const std::wstring& url, const std::shared_ptr<HttpCancel>& cancel) {
  CallResult result;
  if (caller == Caller::RestGet) {
    // The caller gives the body or nothing; a cut call is not asked again (see the records).
    const std::wstring body = RestAPICallerGet(cancel).callRESTAPIGet(url.c_str(), 0);
    result.body = narrow(body);
    result.code = body.empty() ? kErrorOperationCancelled : 0;
    return result;
  }
  const std::string soap = "<soap:Envelope>row</soap:Envelope>";
  Norvel::ComPtr<IQvHttpResponse> response;
  uint32_t status = 0;
  switch (caller) {
    case Caller::WinInetGet:
    case Caller::WinInetPost:
      result.code = HttpCancelTest::sendOverWinInet(caller == Caller::WinInetPost, url, soap, cancel, response);
      break;
    case Caller::WinHttpGet:
    case Caller::WinHttpPost:
      result.code = HttpCancelTest::sendOverWinHttp(caller == Caller::WinHttpPost, url, soap, cancel, response);
      break;
    case Caller::SoapOverWinInet:
      result.code = LegalContentSvc::internal::postOverWinInet(url.c_str(), soap.data(), static_cast<DWORD>(soap.size()),
                                                               L"SOAPAction: row\r\n", response, status, cancel);
      break;
    case Caller::SoapOverWinHttp:
      result.code = LegalContentSvc::internal::postOverWinHttp(url.c_str(), soap.data(), static_cast<DWORD>(soap.size()),
                                                               L"SOAPAction: row\r\n", response, status, cancel);
      break;
    case Caller::RestGet:
      break;
  }
  if (result.code != 0) return result;
  if (!response) return result;
  result.code = readBody(*response.get(), result.body);
  return result;
}

int pairsOf(Caller caller, int port) {
  return overWinHttp(caller) ? HttpCancelTest::winHttpPairs(port) : HttpCancelTest::winInetPairs(port);
}

enum class Stall { BeforeHeaders, AfterHeaders };

struct Row {
  Caller caller;
  Stall stall;
};

std::string rowName(const testing::TestParamInfo<Row>& info) {
  return std::string(nameOf(info.param.caller)) +
         (info.param.stall == Stall::BeforeHeaders ? "_StallsBeforeHeaders" : "_StallsAfterHeaders");
}

class HttpCancelRow : public ::testing::TestWithParam<Row> {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(HttpCancelTest::bindWinHttpWithLedger()); }
  void SetUp() override {
    if (server.available()) server.reset();
  }
  void TearDown() override {
    if (server.available()) server.reset();  // ends any stalled answer
  }
  size_t requestsTo(const std::string& path) {
    size_t count = 0;
    for (const auto& r : server.records()) count += (r.path == path);
    return count;
  }
  bool waitForRequest(const std::string& path) {
    const auto deadline = Clock::now() + kCutBound;
    while (Clock::now() < deadline) {
      if (requestsTo(path) > 0) return true;
      Sleep(20);
    }
    return false;
  }
  HttpTest::HklmSandbox sandbox;  // the WinHTTP client's proxy and cookie settings stay in a key of the test
  HttpTest::Server server;
};

TEST_P(HttpCancelRow, CancelEndsTheCallPromptlyAndTheNextCallIsAnswered) {
  SKIP_WITHOUT_SERVER(server);
  const Row row = GetParam();
  const std::string path = "/stalled";
  server.script(path, row.stall == Stall::BeforeHeaders ? R"([{"hang":true}])"
                                                        : R"([{"stall_after_headers":true,"body":"never sent"}])");
  const std::wstring url = server.url(L"/stalled");
  const int pairsBefore = pairsOf(row.caller, server.port());
  LogCapture log;

  auto cancel = std::make_shared<HttpCancel>();
  std::promise<CallResult> done;
  std::future<CallResult> result = done.get_future();
  std::thread call([&] { done.set_value(makeCall(row.caller, url, cancel)); });
  const bool reached = waitForRequest(path);
  Sleep(300);  // the call now waits on the server
  const auto cancelledAt = Clock::now();
  cancel->cancel();
  const bool returned = result.wait_for(kCutBound) == std::future_status::ready;
  const auto took = Clock::now() - cancelledAt;
  if (!returned) server.reset();  // lets the call end, so that the thread can be joined
  call.join();
  ASSERT_TRUE(reached) << "the request never reached the server";
  ASSERT_TRUE(returned) << "the call did not end after cancel()";
  RecordProperty("cutMs", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  const CallResult cut = result.get();
  EXPECT_EQ(cut.code, kErrorOperationCancelled);
  EXPECT_EQ(cut.body, "");
  EXPECT_EQ(requestsTo(path), 1u) << "a cut call is not tried again";
  EXPECT_TRUE(log.containsText(L"cancelled"));

  // The cut connection is gone from its cache; every WinHTTP handle the call opened is closed,
  // once, and none was used after its close.
  EXPECT_EQ(pairsOf(row.caller, server.port()), std::max(pairsBefore - 1, 0));
  if (overWinHttp(row.caller)) {
    const HttpCancelTest::WinHttpLedger seen = HttpCancelTest::winHttpLedger();
    EXPECT_EQ(seen.open, 2 * HttpCancelTest::winHttpPairs(server.port())) << "only the cached pairs stay open";
    EXPECT_EQ(seen.badCloses, 0);
    EXPECT_EQ(seen.deadUses, 0);
  }

  // A call made after the cancel fails at once, without a request.
  const auto again = Clock::now();
  const CallResult late = makeCall(row.caller, url, cancel);
  EXPECT_EQ(late.code, kErrorOperationCancelled);
  EXPECT_LT(Clock::now() - again, std::chrono::seconds(2));
  EXPECT_EQ(requestsTo(path), 1u);

  // The stalled answer ends now, and with it what the API still had pending: that end calls
  // nothing of ours any more. The next call, with a cancel of its own, is answered.
  server.reset();
  Sleep(300);
  const CallResult next = makeCall(row.caller, server.url(L"/next"), std::make_shared<HttpCancel>());
  EXPECT_EQ(next.code, 0u);
  EXPECT_EQ(next.body, "ok");
}

// A download cut in the middle of its body (the stop of the module that saves it) leaves the
// file it was to replace as it was, for both clients' Save.
TEST_F(HttpCancelRow, ACutSaveLeavesThePreviousFile) {
  SKIP_WITHOUT_SERVER(server);
  for (const bool winHttp : {false, true}) {
    SCOPED_TRACE(winHttp ? "WinHTTP" : "WinINet");
    server.reset();
    const std::string path = "/download";
    server.script(path, R"([{"stall_after_headers":true,"body":"the new content"}])");
    HttpTest::TempFolder folder;
    const std::wstring target = folder.file(L"UpdateInfo.xml");
    HttpTest::writeFile(target, "the previous content");
    auto cancel = std::make_shared<HttpCancel>();
    Norvel::ComPtr<IQvHttpResponse> response;
    const std::wstring url = server.url(L"/download");
    const uint32_t sent = winHttp ? HttpCancelTest::sendOverWinHttp(false, url, "", cancel, response)
                                  : HttpCancelTest::sendOverWinInet(false, url, "", cancel, response);
    ASSERT_EQ(sent, 0u);
    ASSERT_TRUE(response);
    std::promise<uint32_t> done;
    std::future<uint32_t> saved = done.get_future();
    std::thread save([&] { done.set_value(response->Save(target.c_str())); });
    Sleep(300);  // the save now waits for the body
    cancel->cancel();
    const bool returned = saved.wait_for(kCutBound) == std::future_status::ready;
    if (!returned) server.reset();
    save.join();
    ASSERT_TRUE(returned) << "the save did not end after cancel()";
    EXPECT_NE(saved.get(), 0u);
    EXPECT_EQ(HttpTest::readFile(target), "the previous content");
    EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"UpdateInfo.xml"})
        << "a temporary file was left";
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryCaller, HttpCancelRow,
    testing::Values(Row{Caller::WinInetGet, Stall::BeforeHeaders}, Row{Caller::WinInetGet, Stall::AfterHeaders},
                    Row{Caller::WinInetPost, Stall::BeforeHeaders}, Row{Caller::WinInetPost, Stall::AfterHeaders},
                    Row{Caller::WinHttpGet, Stall::BeforeHeaders}, Row{Caller::WinHttpGet, Stall::AfterHeaders},
                    Row{Caller::WinHttpPost, Stall::BeforeHeaders}, Row{Caller::WinHttpPost, Stall::AfterHeaders},
                    Row{Caller::RestGet, Stall::BeforeHeaders}, Row{Caller::RestGet, Stall::AfterHeaders},
                    Row{Caller::SoapOverWinInet, Stall::BeforeHeaders},
                    Row{Caller::SoapOverWinInet, Stall::AfterHeaders},
                    Row{Caller::SoapOverWinHttp, Stall::BeforeHeaders},
                    Row{Caller::SoapOverWinHttp, Stall::AfterHeaders}),
    rowName);

}  // namespace
