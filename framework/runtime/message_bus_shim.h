// The bus client's only view of the host bus: one operation per host bus entry it uses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "runtime/message.h"

namespace Norvel {

// The client's reply function; its address is the reply context handed to the host.
using ReplyFunction = std::function<uint32_t(uint64_t requestId, const std::shared_ptr<Message>& message,
                                             uint32_t status)>;

class MessageBusShim {
 public:
  virtual ~MessageBusShim() = default;
  virtual uint32_t publish(const std::shared_ptr<Message>& message, bool flag) = 0;
  virtual uint32_t request(const std::shared_ptr<Message>& message, uint64_t requestId, void* replyContext,
                           uint64_t timeoutMs, bool flag) = 0;
  virtual uint32_t unregisterReplyEntry() = 0;
  // Host subscription id, 0 when refused. The context is the address of a MessageHandler.
  virtual uint32_t subscribe(const std::wstring& messageName, void* context) = 0;
  virtual uint32_t subscribeFilter(const std::wstring& pattern, void* context) = 0;
  virtual uint32_t unsubscribe(uint32_t subscriptionId) = 0;
};

}  // namespace Norvel
