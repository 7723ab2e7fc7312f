#include "runtime/stop_signal.h"

#include <limits>
#include <utility>

#include "runtime/message_bus.h"
#include "runtime/module_status.h"
#include "runtime/reply.h"

namespace Norvel {

struct StopActions {
  std::mutex lock;  // held while actions run, so a removed registration is never running
  std::map<uint64_t, std::function<void()>> actions;
  uint64_t nextId = 1;
  bool raised = false;
};

namespace {

void runGuarded(const std::function<void()>& action) {
  try {
    if (action) action();
  } catch (...) {
    // An action that fails must not keep the others from running nor end the stop.
  }
}

}  // namespace

StopSignal::StopSignal()
    : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), actions_(std::make_shared<StopActions>()) {}

void StopSignal::raise() {
  std::lock_guard<std::mutex> guard(actions_->lock);
  if (actions_->raised) return;
  actions_->raised = true;
  raised_.store(true);
  if (event_) SetEvent(event_.get());
  for (const auto& entry : actions_->actions) runGuarded(entry.second);
}

void StopSignal::reset() {
  std::lock_guard<std::mutex> guard(actions_->lock);
  actions_->raised = false;
  raised_.store(false);
  if (event_) ResetEvent(event_.get());
}

bool StopSignal::waitFor(uint32_t ms) const {
  if (raised()) return true;
  if (!event_) {
    Sleep(ms);
    return raised();
  }
  return WaitForSingleObject(event_.get(), ms) == WAIT_OBJECT_0 || raised();
}

StopSignal::Registration StopSignal::onRaise(std::function<void()> action) {
  std::lock_guard<std::mutex> guard(actions_->lock);
  const uint64_t id = actions_->nextId++;
  if (actions_->raised) runGuarded(action);
  actions_->actions.emplace(id, std::move(action));
  return Registration(actions_, id);
}

StopSignal::Registration::Registration(Registration&& other) noexcept
    : actions_(std::move(other.actions_)), id_(other.id_) {
  other.id_ = 0;
}

StopSignal::Registration& StopSignal::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    reset();
    actions_ = std::move(other.actions_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void StopSignal::Registration::reset() {
  if (!actions_) return;
  {
    std::lock_guard<std::mutex> guard(actions_->lock);
    actions_->actions.erase(id_);
  }
  actions_.reset();
  id_ = 0;
}

uint32_t requestUnlessStopped(MessageBus& bus, const std::shared_ptr<Message>& message, uint64_t timeoutMs,
                              const StopSignal& stop, std::shared_ptr<Reply>& reply) {
  if (stop.raised()) return MODULE_STATUS_TIMEOUT;
  // What the answer's handler fills; it may run after this call gave up waiting.
  struct Answer {
    std::mutex lock;
    std::shared_ptr<Reply> reply;
    UniqueHandle arrived{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  };
  auto answer = std::make_shared<Answer>();
  if (!answer->arrived) return MODULE_STATUS_NO_MEMORY;
  const uint32_t status = bus.request(
      message,
      [answer](const std::shared_ptr<Reply>& given) {
        std::lock_guard<std::mutex> guard(answer->lock);
        answer->reply = given;
        SetEvent(answer->arrived.get());
      },
      timeoutMs);
  if (status != MODULE_STATUS_SUCCESS) return status;
  const uint64_t limit = timeoutMs > std::numeric_limits<uint64_t>::max() - kReplyGraceMs ? INFINITE
                                                                                         : timeoutMs + kReplyGraceMs;
  const DWORD waitMs = limit >= INFINITE ? INFINITE : static_cast<DWORD>(limit);
  HANDLE handles[2] = {answer->arrived.get(), stop.event()};
  const DWORD count = handles[1] != nullptr ? 2 : 1;
  WaitForMultipleObjects(count, handles, FALSE, waitMs);
  std::lock_guard<std::mutex> guard(answer->lock);
  if (!answer->reply) return MODULE_STATUS_TIMEOUT;
  reply = answer->reply;
  return MODULE_STATUS_SUCCESS;
}

}  // namespace Norvel
