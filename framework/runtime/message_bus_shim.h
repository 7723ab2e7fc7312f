// The bus client's only view of the host bus: one operation per host bus entry it uses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "runtime/message.h"
#include "runtime/message_bus.h"
#include "runtime/message_recycler.h"

namespace Norvel {

// The client's reply function; its address is the reply context handed to the host.
using ReplyFunction = std::function<uint32_t(uint64_t requestId, const std::shared_ptr<Message>& message,
                                             uint32_t status)>;

// What a subscription's host context points to. Each delivery takes a reference of its own for
// as long as the handler runs, so a handler may unsubscribe its own alias.
struct SubscribedHandler : std::enable_shared_from_this<SubscribedHandler> {
  explicit SubscribedHandler(MessageHandler h) : handler(std::move(h)), recycler(MessageRecycler::create()) {}
  MessageHandler handler;
  MessageRecycler::Owner recycler;  // the messages of its deliveries
};

class MessageBusShim {
 public:
  virtual ~MessageBusShim() = default;
  virtual uint32_t publish(const std::shared_ptr<Message>& message, bool flag) = 0;
  virtual uint32_t request(const std::shared_ptr<Message>& message, uint64_t requestId, void* replyContext,
                           uint64_t timeoutMs, bool flag) = 0;
  virtual uint32_t unregisterReplyEntry() = 0;
  // Host subscription id, 0 when refused. The context is the address of a SubscribedHandler.
  virtual uint32_t subscribe(const std::wstring& messageName, void* context) = 0;
  virtual uint32_t subscribeFilter(const std::wstring& pattern, void* context) = 0;
  virtual uint32_t unsubscribe(uint32_t subscriptionId) = 0;
};

}  // namespace Norvel
