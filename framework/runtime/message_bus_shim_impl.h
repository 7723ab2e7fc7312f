// The bus adapter over a host bus handle and the host's bus function table.
#pragma once

#include "runtime/host_bus_api.h"
#include "runtime/message_bus_shim.h"

namespace Norvel {

class MessageBusShimImpl : public MessageBusShim {
 public:
  // Throws ModuleException for a null handle (tested first) or a null table. Owns neither.
  MessageBusShimImpl(void* handle, const BusFunctionTable* functions);
  ~MessageBusShimImpl() override;  // calls table entry 7

  uint32_t publish(const std::shared_ptr<Message>& message, bool flag) override;
  uint32_t request(const std::shared_ptr<Message>& message, uint64_t requestId, void* replyContext,
                   uint64_t timeoutMs, bool flag) override;
  uint32_t unregisterReplyEntry() override;
  uint32_t subscribe(const std::wstring& messageName, void* context) override;
  uint32_t subscribeFilter(const std::wstring& pattern, void* context) override;
  uint32_t unsubscribe(uint32_t subscriptionId) override;

 private:
  void* handle_;
  const BusFunctionTable* functions_;
};

// The entries the host calls back: a delivery to one subscription (context = its
// MessageHandler) and the answer, time-out or failure of one request (context = the client's
// ReplyFunction).
uint32_t onHostMessage(void* context, const MessageHeader* header, const wchar_t* topic, const wchar_t* sender,
                       const wchar_t* payload);
uint32_t onHostReply(void* replyContext, uint64_t requestId, const MessageHeader* header, const wchar_t* topic,
                     const wchar_t* sender, const wchar_t* payload, uint32_t status);

}  // namespace Norvel
