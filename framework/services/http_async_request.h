// One request of an HTTP client in the API's asynchronous mode, as its calling thread sees it:
// an operation is started, then waited for until the API's status callback reports its end or
// the request's HttpCancel is cancelled. Shared by the WinINet and the WinHTTP client (the
// callbacks themselves sit with each client: the two APIs' headers cannot meet in one file).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "services/http_cancel.h"

namespace Norvel {
namespace Http {

// The end of one operation, as the status callback reports it.
struct AsyncOutcome {
  bool ok = false;
  DWORD error = 0;  // the API's error when not ok
  DWORD count = 0;  // bytes available or read, for the operations that yield a count
};

// The API knows a request by a number (its context value), never by an address: a callback
// that comes late, after the request was cancelled and closed, finds nothing and touches
// nothing.
//
// What an operation still pending may read or write (the body being sent, the count, the read
// buffer) lives in a block of this request. When a cancel leaves an operation pending with the
// API, the block is left to the API for the life of the process (see close order below): Wine
// ends such an operation only when the server closes or a time-out passes, and writes its
// result then. Only a request cut by a cancel leaves its block behind.
//
// Close order for the owner of the handle: clear the handle's status callback, close the
// handle, then destroy this object (which leaves its block to the API when an operation is
// still pending).
class AsyncRequest {
 public:
  // `cancel` may be null: the operations are then waited for until the API ends them.
  explicit AsyncRequest(std::shared_ptr<HttpCancel> cancel);
  ~AsyncRequest();
  AsyncRequest(const AsyncRequest&) = delete;
  AsyncRequest& operator=(const AsyncRequest&) = delete;

  // The request's context value for the API (never 0).
  DWORD_PTR context() const { return m_id; }
  // An operation was started and has not ended (a cancel left it to the API).
  bool pending() const;
  bool cancelled() const { return m_cancel && m_cancel->cancelled(); }
  const std::shared_ptr<HttpCancel>& cancel() const { return m_cancel; }

  // Runs one operation: `start` calls the API and returns its BOOL. A start that fails with
  // ERROR_IO_PENDING is waited for. 0, the API's error, or kErrorOperationCancelled (also
  // without calling `start` when the cancel came before). `outcome` receives what the callback
  // reported (count 0 when the operation ended at once). `waited` tells whether it ended
  // through the callback. `pendingIsStarted`: the API reports a started operation with TRUE
  // and its end through the callback (WinHTTP), instead of FALSE with ERROR_IO_PENDING
  // (WinINet).
  DWORD run(const std::function<BOOL()>& start, bool pendingIsStarted, AsyncOutcome* outcome = nullptr,
            bool* waited = nullptr);

  // A copy of the body that the API reads until the send has ended.
  void* keepBody(const void* body, DWORD length);
  // The read buffer (at least `size` bytes) and the count that the API may write.
  char* buffer(DWORD size);
  DWORD* count();

  // For the status callbacks: the end of the operation of request `context`.
  static void complete(DWORD_PTR context, const AsyncOutcome& outcome);

  struct Block;  // (inside http_async_request.cpp)

 private:
  bool waitForEnd(AsyncOutcome& outcome);

  std::shared_ptr<HttpCancel> m_cancel;
  DWORD_PTR m_id;
  Block* m_block;
};

// Keeps the loaded library `name` loaded for the life of the process. For the API library of a
// request whose operation a cancel left pending: its worker thread may still run in it after
// this module, which loaded the library, is gone.
void keepLoadedForGood(const wchar_t* name);

}  // namespace Http
}  // namespace Norvel
