// Threads and waits of a module that a stop can cut short: a stop never waits for a service
// that does not answer, a COM server that hangs or a suite mutex held by another process, and
// never joins the thread it runs on.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/unique_handle.h"
#include "runtime/message_bus.h"

namespace Norvel {

// Answers whether the owner has been asked to stop.
using StopTest = std::function<bool()>;

// Waits through `waitSlice` (called with at most 100 ms; true once what is waited for has
// come) until it comes, `limitMs` have passed (0 or less: at once) or `stopped` says so.
// True when it came.
bool waitUnlessStopped(const std::function<bool(int32_t)>& waitSlice, int32_t limitMs, const StopTest& stopped);

// A thread that keeps this library loaded until its body has returned, so that a host which
// frees the library while the thread still runs (an abandoned attempt, a worker detached by a
// teardown made on its own thread) does not pull the code from under it.
class LibraryThread {
 public:
  LibraryThread() = default;
  // A thread still joinable is detached: it ends on its own.
  ~LibraryThread() = default;
  LibraryThread(LibraryThread&&) noexcept = default;
  LibraryThread& operator=(LibraryThread&&) noexcept = default;

  // Starts `body` (its exceptions are caught and logged); false when no thread could be made,
  // and then `body` has not run.
  bool start(std::function<void()> body);
  bool joinable() const { return thread_.valid(); }
  // The calling thread is this thread.
  bool isCurrent() const { return joinable() && GetCurrentThreadId() == id_; }
  // Waits until the thread has ended and releases it; on the thread itself it does nothing.
  void join();
  // The stop's join: waits at most `ms` (INFINITE: until it ends) and releases the thread; a
  // thread that has not ended by then, or the calling thread itself (a teardown made inside a
  // call of its own, such as an unload request), is detached and ends on its own, keeping the
  // library loaded until it has. True when it ended.
  bool joinOrDetach(DWORD ms = INFINITE);
  // The thread has ended (it is still held).
  bool ended() const;
  void detach();

 private:
  UniqueHandle thread_;
  DWORD id_ = 0;
};

// The module's bus for work that may outlive the module's wait for it (an abandoned attempt,
// a detached thread): a publish goes out only until the module stops, and the stop waits for a
// publish in progress.
class PublishGate {
 public:
  explicit PublishGate(MessageBus& bus) : bus_(&bus) {}
  // The bus's result, or MODULE_STATUS_INVALID_STATE once closed.
  uint32_t publish(const std::shared_ptr<Message>& message);
  void close();

 private:
  std::mutex lock_;
  MessageBus* bus_;
};

// Runs `attempt` on a LibraryThread of its own and waits for its result until it returns or
// `stopped` says the owner stops. Then the attempt is abandoned: it ends on its own thread and
// its result is dropped, so it must use nothing of the owner that the stop releases. Without a
// thread for it, the attempt runs on the calling thread. An attempt that throws gives Result{}.
// No value: abandoned.
// Logs the exception being handled.
void logAttemptException();

template <class Result>
std::optional<Result> runAbandonableAttempt(std::function<Result()> attempt, const StopTest& stopped) {
  struct State {
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<Result> result;
  };
  auto state = std::make_shared<State>();
  std::function<void()> body = [state, attempt = std::move(attempt)] {
    Result result{};
    try {
      result = attempt();
    } catch (...) {
      logAttemptException();
    }
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->result = std::move(result);
    }
    state->finished.notify_all();
  };
  LibraryThread thread;
  if (!thread.start(body)) {
    body();
    return state->result;
  }
  thread.detach();
  waitUnlessStopped(
      [&state](int32_t ms) {
        std::unique_lock<std::mutex> lock(state->mutex);
        return state->finished.wait_for(lock, std::chrono::milliseconds(ms), [&state] { return state->result.has_value(); });
      },
      INT32_MAX, stopped);
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->result;
}

}  // namespace Norvel
