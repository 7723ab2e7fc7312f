// The stop of a module's HTTP calls.
#pragma once

#include <windows.h>

#include <atomic>

#include "base/unique_handle.h"

namespace Norvel {

// A module makes one for a run and hands it to every HTTP call it makes (CQvHttp::SetCancel,
// CQvHttpH::SetCancel, the entry helpers, RestAPICallerGet); its stop calls cancel(). Every
// call then waiting on the network ends at once: its client closes the request, drops the
// connection it held (a cut connection is never handed out again) and returns
// Http::kErrorOperationCancelled; a call started after the cancel fails the same way without
// touching the network. cancel() only signals: the handles stay owned, and are closed, by the
// thread that makes the call, so nothing is closed twice or used after its close.
//
// A cancel is final. A module that starts again makes a new one.
class HttpCancel {
 public:
  HttpCancel();
  HttpCancel(const HttpCancel&) = delete;
  HttpCancel& operator=(const HttpCancel&) = delete;

  // Any thread, any number of times.
  void cancel() noexcept;
  bool cancelled() const noexcept { return m_cancelled.load(); }
  // Manual-reset event, set by cancel(); null when none could be made (waits then poll
  // cancelled()).
  HANDLE event() const noexcept { return m_event.get(); }

 private:
  std::atomic<bool> m_cancelled{false};
  UniqueHandle m_event;
};

namespace Http {
// ERROR_INTERNET_OPERATION_CANCELLED; ERROR_WINHTTP_OPERATION_CANCELLED has the same number.
constexpr unsigned long kErrorOperationCancelled = 12017;
}  // namespace Http

}  // namespace Norvel
