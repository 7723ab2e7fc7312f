// A module's view of the host's publish/subscribe bus.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "runtime/message.h"
#include "runtime/reply.h"

namespace Norvel {

// Handles one delivered message; returns a module status (0 = success).
using MessageHandler = std::function<uint32_t(const std::shared_ptr<Message>&)>;
// Receives the resolved reply of a request.
using ReplyHandler = std::function<void(const std::shared_ptr<Reply>&)>;

class MessageBus {
 public:
  virtual ~MessageBus() = default;
  virtual uint32_t publish(const std::shared_ptr<Message>& message) = 0;
  virtual uint32_t publishFlagged(const std::shared_ptr<Message>& message) = 0;
  virtual uint32_t request(const std::shared_ptr<Message>& message, ReplyHandler handler,
                           const uint64_t& timeoutMs) = 0;
  virtual uint32_t request(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                           const uint64_t& timeoutMs) = 0;
  virtual uint32_t requestFlagged(const std::shared_ptr<Message>& message, ReplyHandler handler,
                                  const uint64_t& timeoutMs) = 0;
  virtual uint32_t requestFlagged(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                                  const uint64_t& timeoutMs) = 0;
  virtual uint32_t subscribe(const std::wstring& messageName, const std::wstring& alias, MessageHandler handler) = 0;
  virtual uint32_t subscribe(const std::wstring& messageName, MessageHandler handler) = 0;
  virtual uint32_t subscribeInSession(const std::wstring& messageName, const std::wstring& alias,
                                      MessageHandler handler) = 0;
  virtual uint32_t subscribeInSession(const std::wstring& messageName, MessageHandler handler) = 0;
  virtual uint32_t subscribeFilter(const std::wstring& pattern, const std::wstring& alias, MessageHandler handler) = 0;
  virtual uint32_t subscribeFilter(const std::wstring& pattern, MessageHandler handler) = 0;
  virtual uint32_t subscribeFilterInSession(const std::wstring& pattern, const std::wstring& alias,
                                            MessageHandler handler) = 0;
  virtual uint32_t subscribeFilterInSession(const std::wstring& pattern, MessageHandler handler) = 0;
  virtual uint32_t unsubscribe(const std::wstring& alias) = 0;
};

}  // namespace Norvel
