// The wait of one asynchronous operation: ended by the API's report, cut by the cancel, and
// deaf to reports that come for a request that is gone.
#include "services/http_async_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

using Norvel::HttpCancel;
using Norvel::Http::AsyncOutcome;
using Norvel::Http::AsyncRequest;
using Norvel::Http::kErrorOperationCancelled;

constexpr DWORD kTimedOut = 12002;       // ERROR_WINHTTP_TIMEOUT
constexpr DWORD kCannotConnect = 12029;  // ERROR_INTERNET_CANNOT_CONNECT

// An API call that only starts its operation (WinINet's form: FALSE, ERROR_IO_PENDING).
BOOL startsPending() {
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

AsyncOutcome ended(DWORD count) {
  AsyncOutcome outcome;
  outcome.ok = true;
  outcome.count = count;
  return outcome;
}

TEST(HttpAsyncRequest, TheReportOfTheApiEndsTheWaitWithItsOutcome) {
  auto cancel = std::make_shared<HttpCancel>();
  AsyncRequest request(cancel);
  EXPECT_NE(request.context(), 0u);
  std::thread api([&request] {
    Sleep(100);
    AsyncRequest::complete(request.context(), ended(42));
  });
  AsyncOutcome outcome;
  bool waited = false;
  EXPECT_EQ(request.run(startsPending, false, &outcome, &waited), 0u);
  api.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(outcome.count, 42u);

  // A report that comes before the call has returned (WinHTTP reports inline) counts too, and
  // a failed end gives the API's error.
  auto failsInline = [&request] {
    AsyncOutcome failure;
    failure.error = kTimedOut;
    AsyncRequest::complete(request.context(), failure);
    return TRUE;
  };
  EXPECT_EQ(request.run(failsInline, true), kTimedOut);
  // An operation that ended at once is not waited for; its error is the last error.
  EXPECT_EQ(request.run([] { return TRUE; }, false, &outcome, &waited), 0u);
  EXPECT_FALSE(waited);
  EXPECT_EQ(request.run([] { SetLastError(kCannotConnect); return FALSE; }, false), kCannotConnect);
}

TEST(HttpAsyncRequest, CancelEndsAWaitThatNoReportEndsAndAnyLaterStart) {
  auto cancel = std::make_shared<HttpCancel>();
  DWORD_PTR context = 0;
  {
    AsyncRequest request(cancel);
    context = request.context();
    std::thread stopper([&cancel] {
      Sleep(200);
      cancel->cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(request.run(startsPending, false), kErrorOperationCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    stopper.join();
    int started = 0;
    EXPECT_EQ(request.run([&started] { ++started; return TRUE; }, true), kErrorOperationCancelled);
    EXPECT_EQ(started, 0);
  }
  // The request is gone (its block left to the API, which still had the operation): the
  // report that the API makes at last finds nothing.
  AsyncRequest::complete(context, ended(1));
  AsyncRequest::complete(0, ended(1));
}

TEST(HttpAsyncRequest, ReportsForNoPendingOperationAreNotTakenForTheNextOne) {
  AsyncRequest request(nullptr);
  AsyncRequest::complete(request.context(), ended(7));  // nothing was started
  std::thread api([&request] {
    Sleep(100);
    AsyncRequest::complete(request.context(), ended(9));
  });
  AsyncOutcome outcome;
  EXPECT_EQ(request.run(startsPending, false, &outcome), 0u);
  api.join();
  EXPECT_EQ(outcome.count, 9u);
}

TEST(HttpAsyncRequest, TheBodyIsACopyOfItsOwn) {
  AsyncRequest request(nullptr);
  char body[] = "payload";
  void* kept = request.keepBody(body, 7);
  ASSERT_NE(kept, nullptr);
  EXPECT_NE(kept, static_cast<void*>(body));
  body[0] = 'X';
  EXPECT_EQ(std::string(static_cast<char*>(kept), 7), "payload");
  EXPECT_EQ(request.keepBody(nullptr, 0), nullptr);
}

}  // namespace
