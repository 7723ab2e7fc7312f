// A module's connection to the host's bus: subscriptions filed by alias, publishing (answers
// twice: once for the requester, once as a plain copy), requests with pending replies, and
// delivery of directly given messages.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/message_bus.h"
#include "runtime/message_bus_shim.h"
#include "runtime/process_api.h"

namespace Norvel {

// Longest topic that dispatch matches against pattern subscriptions. The standard regular
// expression matcher recurses once per character, so a long topic given from outside would
// exhaust the stack of the delivering thread; such a topic reaches exact subscriptions only.
constexpr size_t kMaxPatternTopicLength = 512;

class MessageBusClient : public MessageBus {
 public:
  MessageBusClient(std::shared_ptr<MessageBusShim> shim, std::shared_ptr<ProcessAPI> processApi);
  // Binds the host's bus library itself; throws ModuleException when it cannot.
  MessageBusClient();
  ~MessageBusClient() override;
  MessageBusClient(const MessageBusClient&) = delete;
  MessageBusClient& operator=(const MessageBusClient&) = delete;

  // A new client over the host's bus library; null (after a log record) when it cannot be made.
  static std::unique_ptr<MessageBusClient> getInstance();

  uint32_t publish(const std::shared_ptr<Message>& message) override;
  uint32_t publishFlagged(const std::shared_ptr<Message>& message) override;
  uint32_t request(const std::shared_ptr<Message>& message, ReplyHandler handler, const uint64_t& timeoutMs) override;
  uint32_t request(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                   const uint64_t& timeoutMs) override;
  uint32_t requestFlagged(const std::shared_ptr<Message>& message, ReplyHandler handler,
                          const uint64_t& timeoutMs) override;
  uint32_t requestFlagged(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                          const uint64_t& timeoutMs) override;
  uint32_t subscribe(const std::wstring& messageName, const std::wstring& alias, MessageHandler handler) override;
  uint32_t subscribe(const std::wstring& messageName, MessageHandler handler) override;
  uint32_t subscribeInSession(const std::wstring& messageName, const std::wstring& alias,
                              MessageHandler handler) override;
  uint32_t subscribeInSession(const std::wstring& messageName, MessageHandler handler) override;
  uint32_t subscribeFilter(const std::wstring& pattern, const std::wstring& alias, MessageHandler handler) override;
  uint32_t subscribeFilter(const std::wstring& pattern, MessageHandler handler) override;
  uint32_t subscribeFilterInSession(const std::wstring& pattern, const std::wstring& alias,
                                    MessageHandler handler) override;
  uint32_t subscribeFilterInSession(const std::wstring& pattern, MessageHandler handler) override;
  uint32_t unsubscribe(const std::wstring& alias) override;

  // Delivers a directly given message to every matching subscription, under the subscription
  // lock. A throwing handler ends the delivery and its exception passes out.
  uint32_t dispatch(const std::shared_ptr<Message>& message);

  // The end of the deliveries, for the module lifecycle: from now on no handler of this client
  // starts (a delivery is answered 0 without it), and once this returns none runs any more,
  // except a delivery in progress on the calling thread itself (a handler that stops its own
  // module). The subscriptions stay filed until removeSubscriptions().
  void closeDeliveries();
  // Handlers run again (a module initialised once more).
  void reopenDeliveries();
  // Asks the host to end every subscription of every alias and forgets them.
  void removeSubscriptions() { unsubscribeAll(); }

  DWORD sessionId() const { return sessionId_; }

 protected:
  uint32_t internalPublish(const std::shared_ptr<Message>& message, bool flag);
  uint32_t internalRequest(const std::shared_ptr<Message>& message, ReplyHandler handler, const uint64_t& timeoutMs,
                           bool flag);
  uint32_t internalRequest(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                           const uint64_t& timeoutMs, bool flag);
  uint32_t replyCallback(uint64_t requestId, const std::shared_ptr<Message>& message, uint32_t status);

 private:
  struct ExactSubscription {
    uint32_t hostId;
    std::wstring messageName;
    std::shared_ptr<SubscribedHandler> handler;  // its address is the host's context
  };
  struct PatternSubscription {
    uint32_t hostId;
    std::wstring pattern;
    std::wregex expression;  // compiled once, at subscription
    std::shared_ptr<SubscribedHandler> handler;
  };
  struct SubscriptionSet {
    std::vector<ExactSubscription> exact;
    std::vector<PatternSubscription> patterns;
  };
  struct PendingReply {
    std::promise<std::shared_ptr<Message>> promise;
    std::function<void()> completion;  // empty for requests that return a Reply
  };

  uint32_t registerRequest(const std::shared_ptr<Message>& message, uint64_t id, const uint64_t& timeoutMs, bool flag);
  bool addPending(uint64_t& id, PendingReply pending, ReplyFuture* future);
  // The deliveries of this client's handlers: counted while they run, refused once closed.
  // A delivery takes no lock; only a close waits on the lock for the running ones to leave.
  struct DeliveryGate {
    static constexpr uint32_t kClosed = 0x80000000u;
    std::atomic<uint32_t> state{0};  // kClosed, and the number of deliveries in progress
    std::mutex lock;
    std::condition_variable left;
    void leave() noexcept;
  };

  MessageHandler sessionChecked(MessageHandler handler) const;
  // The handler as the host and dispatch call it: through the delivery gate.
  MessageHandler gated(MessageHandler handler) const;
  void unsubscribeAll();

  std::shared_ptr<MessageBusShim> shim_;
  std::shared_ptr<ProcessAPI> processApi_;
  std::mutex subscriptionLock_;
  std::unordered_map<std::wstring, SubscriptionSet> subscriptions_;
  uint64_t nextRequestId_ = 0;
  ReplyFunction replyFunction_;
  std::mutex pendingLock_;
  std::unordered_map<uint64_t, PendingReply> pendingReplies_;
  DWORD sessionId_ = 0;
  std::shared_ptr<DeliveryGate> gate_ = std::make_shared<DeliveryGate>();
};

}  // namespace Norvel
