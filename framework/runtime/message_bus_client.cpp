#include "runtime/message_bus_client.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

#include "base/logging.h"
#include "runtime/message_bus_lib.h"
#include "runtime/module_exception.h"
#include "runtime/module_status.h"

namespace Norvel {

namespace {

constexpr auto kPatternOptions =
    std::regex_constants::ECMAScript | std::regex_constants::nosubs | std::regex_constants::optimize;

// Appends a subscription record and registers it with the host under its handler's address;
// a record the host refuses (id 0) is removed again.
template <typename Record, typename HostSubscribe>
bool appendRegistered(std::vector<Record>& list, Record record, HostSubscribe hostSubscribe) {
  list.push_back(std::move(record));
  Record& added = list.back();
  added.hostId = hostSubscribe(added.handler.get());
  if (added.hostId != 0) return true;
  list.pop_back();
  return false;
}

}  // namespace

MessageBusClient::MessageBusClient(std::shared_ptr<MessageBusShim> shim, std::shared_ptr<ProcessAPI> processApi)
    : shim_(std::move(shim)), processApi_(std::move(processApi)) {
  if (!processApi_) processApi_ = std::make_shared<ProcessAPI>();
  replyFunction_ = [this](uint64_t requestId, const std::shared_ptr<Message>& message, uint32_t status) {
    return replyCallback(requestId, message, status);
  };
  DWORD pid = processApi_->getCurrentProcessId();
  DWORD session = 0;
  if (processApi_->processIdToSessionId(pid, &session)) {
    sessionId_ = session;
    NV_LOG_NORMAL(L"Norvel::MessageBusClient::MessageBusClient", L"Found session id %ld for process %ld",
                  static_cast<long>(session), static_cast<long>(pid));
  } else {
    sessionId_ = 0;
    NV_LOG_ERROR(L"Norvel::MessageBusClient::MessageBusClient",
                 L"Failed to get the session id for process %ld - defaulting to %ld", static_cast<long>(pid), 0L);
  }
}

MessageBusClient::MessageBusClient() : MessageBusClient(std::make_shared<MessageBusLib>(nullptr, nullptr), nullptr) {}

MessageBusClient::~MessageBusClient() {
  try {
    unsubscribeAll();
    shim_->unregisterReplyEntry();
  } catch (...) {
  }
}

std::unique_ptr<MessageBusClient> MessageBusClient::getInstance() {
  try {
    return std::make_unique<MessageBusClient>();
  } catch (const ModuleException& error) {
    NV_LOG_ERROR(L"Norvel::MessageBusClient::getInstance",
                 L"Failed to create message bus client. Caught ModuleException - what: %hs.", error.what());
  } catch (const std::bad_alloc&) {
    NV_LOG_ERROR(L"Norvel::MessageBusClient::getInstance",
                 L"Failed to create message bus client. Caught bad_alloc - Failed to alllocate resources.");
  } catch (const std::exception& error) {
    NV_LOG_ERROR(L"Norvel::MessageBusClient::getInstance",
                 L"Faield to create message bus client. Caught standard exception - what: %hs.", error.what());
  } catch (...) {
    NV_LOG_ERROR(L"Norvel::MessageBusClient::getInstance",
                 L"Failed to create message bus client. Caught unexpected exception.");
  }
  return nullptr;
}

// --- publishing -------------------------------------------------------------------------------

uint32_t MessageBusClient::publish(const std::shared_ptr<Message>& message) { return internalPublish(message, false); }

uint32_t MessageBusClient::publishFlagged(const std::shared_ptr<Message>& message) {
  return internalPublish(message, true);
}

uint32_t MessageBusClient::internalPublish(const std::shared_ptr<Message>& message, bool flag) {
  if (!message) return MODULE_STATUS_INVALID_PARAMETER;
  MessageHeader* header = message->header();
  const bool plainCopy = testHeaderFlag(header, kAnswerBit) && !testHeaderFlag(header, kNoCopyBit) &&
                         !testHeaderFlag(header, kCopyMadeBit);
  if (plainCopy) setHeaderFlag(header, kCopyMadeBit);
  uint32_t status = shim_->publish(message, flag);
  if (status != MODULE_STATUS_SUCCESS) {
    NV_LOG_ERROR(L"Norvel::MessageBusClient::internalPublish", L"Failed to publish message. Error code %lu.",
                 static_cast<unsigned long>(status));
    return status;
  }
  if (!plainCopy) return MODULE_STATUS_SUCCESS;
  clearHeaderFlag(header, kAnswerBit);
  clearRequestId(header);
  status = shim_->publish(message, flag);
  if (status != MODULE_STATUS_SUCCESS) {
    NV_LOG_WARNING(L"Norvel::MessageBusClient::internalPublish",
                   L"Failed to publish non-reply copy of the message. Error code %lu.",
                   static_cast<unsigned long>(status));
  }
  return MODULE_STATUS_SUCCESS;
}

// --- requests ---------------------------------------------------------------------------------

uint32_t MessageBusClient::request(const std::shared_ptr<Message>& message, ReplyHandler handler,
                                   const uint64_t& timeoutMs) {
  return internalRequest(message, std::move(handler), timeoutMs, false);
}

uint32_t MessageBusClient::request(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                                   const uint64_t& timeoutMs) {
  return internalRequest(message, reply, timeoutMs, false);
}

uint32_t MessageBusClient::requestFlagged(const std::shared_ptr<Message>& message, ReplyHandler handler,
                                          const uint64_t& timeoutMs) {
  return internalRequest(message, std::move(handler), timeoutMs, true);
}

uint32_t MessageBusClient::requestFlagged(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                                          const uint64_t& timeoutMs) {
  return internalRequest(message, reply, timeoutMs, true);
}

bool MessageBusClient::addPending(uint64_t& id, PendingReply pending, ReplyFuture* future) {
  std::lock_guard<std::mutex> guard(pendingLock_);
  id = nextRequestId_++;
  auto inserted = pendingReplies_.emplace(id, std::move(pending));
  if (!inserted.second) {
    NV_LOG_ERROR(L"Norvel::MessageBusClient::internalRequest", L"Unable to create reply promise. Returning.");
    return false;
  }
  if (future != nullptr) *future = inserted.first->second.promise.get_future().share();
  return true;
}

uint32_t MessageBusClient::registerRequest(const std::shared_ptr<Message>& message, uint64_t id,
                                           const uint64_t& timeoutMs, bool flag) {
  uint32_t status = shim_->request(message, id, &replyFunction_, timeoutMs, flag);
  if (status != MODULE_STATUS_SUCCESS) {
    std::lock_guard<std::mutex> guard(pendingLock_);
    pendingReplies_.erase(id);
    NV_LOG_ERROR(L"Norvel::MessageBusClient::internalRequest", L"Failed to make request. Error code %lu.",
                 static_cast<unsigned long>(status));
  }
  return status;
}

uint32_t MessageBusClient::internalRequest(const std::shared_ptr<Message>& message, ReplyHandler handler,
                                           const uint64_t& timeoutMs, bool flag) {
  PendingReply pending;
  ReplyFuture future = pending.promise.get_future().share();
  pending.completion = [future, handler = std::move(handler)]() {
    auto reply = std::make_shared<ReplyImpl>(future, 0);
    reply->status();
    if (handler) handler(reply);
  };
  uint64_t id = 0;
  if (!addPending(id, std::move(pending), nullptr)) return MODULE_STATUS_UNSUCCESSFUL;
  return registerRequest(message, id, timeoutMs, flag);
}

uint32_t MessageBusClient::internalRequest(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                                           const uint64_t& timeoutMs, bool flag) {
  uint64_t id = 0;
  ReplyFuture future;
  if (!addPending(id, PendingReply(), &future)) return MODULE_STATUS_UNSUCCESSFUL;
  uint32_t status = registerRequest(message, id, timeoutMs, flag);
  if (status == MODULE_STATUS_SUCCESS) reply = std::make_shared<ReplyImpl>(std::move(future), timeoutMs);
  return status;
}

uint32_t MessageBusClient::replyCallback(uint64_t requestId, const std::shared_ptr<Message>& message,
                                         uint32_t status) {
  PendingReply pending;
  {
    std::lock_guard<std::mutex> guard(pendingLock_);
    auto found = pendingReplies_.find(requestId);
    if (found == pendingReplies_.end()) {
      NV_LOG_WARNING(L"Norvel::MessageBusClient::replyCallback", L"Reply index not found. Returning");
      return MODULE_STATUS_NOT_FOUND;
    }
    pending = std::move(found->second);
    pendingReplies_.erase(found);
  }
  if (status == MODULE_STATUS_TIMEOUT) {
    pending.promise.set_exception(
        std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::operation_canceled))));
  } else if (status != MODULE_STATUS_SUCCESS) {
    pending.promise.set_exception(
        std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::no_message_available))));
  } else {
    pending.promise.set_value(message);
  }
  if (pending.completion) {
    try {
      pending.completion();
    } catch (...) {
    }
  }
  return MODULE_STATUS_SUCCESS;
}

// --- subscriptions ----------------------------------------------------------------------------

uint32_t MessageBusClient::subscribe(const std::wstring& messageName, const std::wstring& alias,
                                     MessageHandler handler) {
  std::lock_guard<std::mutex> guard(subscriptionLock_);
  auto& set = subscriptions_[alias];
  if (appendRegistered(set.exact,
                       ExactSubscription{0, messageName, std::make_shared<SubscribedHandler>(gated(std::move(handler)))},
                       [&](void* context) { return shim_->subscribe(messageName, context); })) {
    return MODULE_STATUS_SUCCESS;
  }
  NV_LOG_ERROR(L"Norvel::MessageBusClient::subscribe", L"Failed to subscribe. Alias: %ls Message name: %ls",
               alias.c_str(), messageName.c_str());
  return MODULE_STATUS_UNSUCCESSFUL;
}

uint32_t MessageBusClient::subscribe(const std::wstring& messageName, MessageHandler handler) {
  return subscribe(messageName, messageName, std::move(handler));
}

uint32_t MessageBusClient::subscribeInSession(const std::wstring& messageName, const std::wstring& alias,
                                              MessageHandler handler) {
  return subscribe(messageName, alias, sessionChecked(std::move(handler)));
}

uint32_t MessageBusClient::subscribeInSession(const std::wstring& messageName, MessageHandler handler) {
  return subscribeInSession(messageName, messageName, std::move(handler));
}

uint32_t MessageBusClient::subscribeFilter(const std::wstring& pattern, const std::wstring& alias,
                                           MessageHandler handler) {
  std::wregex expression;
  try {
    expression.assign(pattern, kPatternOptions);
  } catch (const std::regex_error& error) {
    NV_LOG_ERROR(L"Norvel::MessageBusClient::subscribeFilter",
                 L"subscribeFilter failed. Regex error with regex \"%ls\" [caught: %hs]", pattern.c_str(),
                 error.what());
    return MODULE_STATUS_INVALID_PARAMETER;
  }
  std::lock_guard<std::mutex> guard(subscriptionLock_);
  auto& set = subscriptions_[alias];
  if (appendRegistered(set.patterns,
                       PatternSubscription{0, pattern, std::move(expression),
                                           std::make_shared<SubscribedHandler>(gated(std::move(handler)))},
                       [&](void* context) { return shim_->subscribeFilter(pattern, context); })) {
    return MODULE_STATUS_SUCCESS;
  }
  NV_LOG_ERROR(L"Norvel::MessageBusClient::subscribeFilter",
               L"Failed to subscribeFilter. Alias: %ls Message nameRegex: %ls", alias.c_str(), pattern.c_str());
  return MODULE_STATUS_UNSUCCESSFUL;
}

uint32_t MessageBusClient::subscribeFilter(const std::wstring& pattern, MessageHandler handler) {
  return subscribeFilter(pattern, pattern, std::move(handler));
}

uint32_t MessageBusClient::subscribeFilterInSession(const std::wstring& pattern, const std::wstring& alias,
                                                    MessageHandler handler) {
  return subscribeFilter(pattern, alias, sessionChecked(std::move(handler)));
}

uint32_t MessageBusClient::subscribeFilterInSession(const std::wstring& pattern, MessageHandler handler) {
  return subscribeFilterInSession(pattern, pattern, std::move(handler));
}

MessageHandler MessageBusClient::sessionChecked(MessageHandler handler) const {
  if (sessionId_ == 0) return handler;
  const DWORD ownSession = sessionId_;
  return [ownSession, handler = std::move(handler)](const std::shared_ptr<Message>& message) -> uint32_t {
    const MessageHeader* header = message ? message->header() : nullptr;
    if (header != nullptr && header->kind == kHeaderKindWithSession && header->sessionId != 0 &&
        header->sessionId != ownSession) {
      return MODULE_STATUS_SUCCESS;
    }
    return handler(message);
  };
}

namespace {

// The deliveries in progress on this thread, innermost first (a handler may dispatch again), so
// that a close on this thread does not wait for its own.
struct RunningDelivery {
  const void* gate;
  const RunningDelivery* outer;
};
thread_local const RunningDelivery* t_runningDeliveries = nullptr;

}  // namespace

void MessageBusClient::DeliveryGate::leave() noexcept {
  if ((state.fetch_sub(1, std::memory_order_acq_rel) & kClosed) == 0) return;
  // A close waits: it sees the count under the lock, so it cannot miss this notification.
  { std::lock_guard<std::mutex> guard(lock); }
  left.notify_all();
}

MessageHandler MessageBusClient::gated(MessageHandler handler) const {
  return [gate = gate_, handler = std::move(handler)](const std::shared_ptr<Message>& message) -> uint32_t {
    if ((gate->state.fetch_add(1, std::memory_order_acq_rel) & DeliveryGate::kClosed) != 0) {
      gate->leave();
      return MODULE_STATUS_SUCCESS;
    }
    // Leaves the gate however the handler ends (dispatch lets a handler's exception pass).
    struct Leave {
      DeliveryGate& gate;
      RunningDelivery here;
      ~Leave() {
        t_runningDeliveries = here.outer;
        gate.leave();
      }
    } leave{*gate, {gate.get(), t_runningDeliveries}};
    t_runningDeliveries = &leave.here;
    if (!handler) throw std::bad_function_call();
    return handler(message);
  };
}

void MessageBusClient::closeDeliveries() {
  gate_->state.fetch_or(DeliveryGate::kClosed, std::memory_order_acq_rel);
  uint32_t own = 0;
  for (const RunningDelivery* running = t_runningDeliveries; running != nullptr; running = running->outer) {
    if (running->gate == gate_.get()) ++own;
  }
  auto inProgress = [this] { return gate_->state.load(std::memory_order_acquire) & ~DeliveryGate::kClosed; };
  auto othersEnded = [&] { return inProgress() <= own; };
  std::unique_lock<std::mutex> guard(gate_->lock);
  if (gate_->left.wait_for(guard, std::chrono::seconds(5), othersEnded)) return;
  // Each handler ends by the module's stop; one that does not is named in the log, then waited for.
  NV_LOG_WARNING(L"Norvel::MessageBusClient::closeDeliveries",
                 L"Still waiting for %lu deliveries in progress after 5000 ms.",
                 static_cast<unsigned long>(inProgress()));
  gate_->left.wait(guard, othersEnded);
}

void MessageBusClient::reopenDeliveries() {
  gate_->state.fetch_and(~DeliveryGate::kClosed, std::memory_order_acq_rel);
}

uint32_t MessageBusClient::unsubscribe(const std::wstring& alias) {
  SubscriptionSet removed;  // the last references to its handlers go after the lock is released
  std::lock_guard<std::mutex> guard(subscriptionLock_);
  auto found = subscriptions_.find(alias);
  if (found == subscriptions_.end()) {
    NV_LOG_WARNING(L"Norvel::MessageBusClient::unsubscribe", L"Subscription not found. Alias: %ls.", alias.c_str());
    return MODULE_STATUS_SUCCESS;
  }
  removed = std::move(found->second);
  for (const auto& record : removed.exact) shim_->unsubscribe(record.hostId);
  for (const auto& record : removed.patterns) shim_->unsubscribe(record.hostId);
  subscriptions_.erase(found);
  return MODULE_STATUS_SUCCESS;
}

void MessageBusClient::unsubscribeAll() {
  std::lock_guard<std::mutex> guard(subscriptionLock_);
  for (const auto& entry : subscriptions_) {
    for (const auto& record : entry.second.exact) shim_->unsubscribe(record.hostId);
    for (const auto& record : entry.second.patterns) shim_->unsubscribe(record.hostId);
  }
  subscriptions_.clear();
}

uint32_t MessageBusClient::dispatch(const std::shared_ptr<Message>& message) {
  if (!message) return MODULE_STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(subscriptionLock_);
  const std::wstring& topic = message->topic();
  const bool matchPatterns = topic.size() <= kMaxPatternTopicLength;
  if (!matchPatterns) {
    NV_LOG_WARNING(L"Norvel::MessageBusClient::dispatch",
                   L"Topic of %lu characters is too long for pattern subscriptions.",
                   static_cast<unsigned long>(topic.size()));
  }
  for (const auto& entry : subscriptions_) {
    for (const auto& record : entry.second.exact) {
      if (record.messageName == topic) record.handler->handler(message);
    }
    if (!matchPatterns) continue;
    for (const auto& record : entry.second.patterns) {
      if (std::regex_match(topic, record.expression)) record.handler->handler(message);
    }
  }
  return MODULE_STATUS_SUCCESS;
}

}  // namespace Norvel
