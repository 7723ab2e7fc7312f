// The stop of a module, as its threads, waits and calls see it: a flag, a manual-reset event
// for the platform's wait functions, and actions to run the moment the stop comes (such as
// closing a connection's handles, which ends a call blocked on them).
//
// The module lifecycle raises it when the host uninitialises or destroys the module (a module
// whose own stop ends its work raises it there too), and resets it when the module is
// initialised again. Whatever the module runs watches it: a wait ends, a queued job is
// dropped, a running one gives up.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "base/unique_handle.h"

namespace Norvel {

class MessageBus;
class Message;
class Reply;
struct StopActions;

class StopSignal {
 public:
  StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Sets the flag and the event, then runs every registered action (on the raising thread,
  // once per raise). Raising a raised signal does nothing more.
  void raise();
  // Clears the flag and the event; registrations stay.
  void reset();
  bool raised() const { return raised_.load(); }
  // The manual-reset event: signalled while the stop is raised (never closed before the
  // signal goes). Null only when the event could not be made; raised() still tells.
  HANDLE event() const { return event_.get(); }
  // Waits at most `ms` for the stop; true when it is raised.
  bool waitFor(uint32_t ms) const;

  // An action run when the stop is raised; it runs at once when the stop is raised already.
  // It must be quick and must not use this signal. Destroying the registration removes it,
  // and once that returns the action is not running and never runs again.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { reset(); }
    void reset();

   private:
    friend class StopSignal;
    Registration(std::shared_ptr<StopActions> actions, uint64_t id) : actions_(std::move(actions)), id_(id) {}
    std::shared_ptr<StopActions> actions_;
    uint64_t id_ = 0;
  };
  Registration onRaise(std::function<void()> action);

 private:
  std::atomic<bool> raised_{false};
  UniqueHandle event_;
  std::shared_ptr<StopActions> actions_;
};

// A request whose answer is waited for until it comes, the time-out (with a reply's grace of
// kReplyGraceMs) passes, or `stop` is raised. 0 with the answer's reply (resolved: it may
// report a time-out or an invalid answer); the bus's status when it refused the request;
// MODULE_STATUS_TIMEOUT, with no reply, when nothing came in time or the stop came first (an
// answer that comes later is dropped).
uint32_t requestUnlessStopped(MessageBus& bus, const std::shared_ptr<Message>& message, uint64_t timeoutMs,
                              const StopSignal& stop, std::shared_ptr<Reply>& reply);

}  // namespace Norvel
