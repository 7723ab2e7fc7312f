/*
 * Turns the client's bus operations into calls on the host's function table, and the host's
 * callbacks into calls on client functions. Outgoing calls pass the stored handle first and lend
 * the message's header and text pointers; requests and subscriptions also hand over onHostReply or
 * onHostMessage with an opaque context. The host passes that context back later, and the callback
 * casts it to the ReplyFunction or SubscribedHandler it points to. Both callbacks turn every
 * exception into a status, so none unwinds into the host.
 */
#include "runtime/message_bus_shim_impl.h"

#include "base/logging.h"
#include "runtime/message_bus.h"
#include "runtime/module_exception.h"
#include "runtime/module_status.h"

namespace Norvel {

MessageBusShimImpl::MessageBusShimImpl(void* handle, const BusFunctionTable* functions)
    : handle_(handle), functions_(functions) {
  if (handle == nullptr) {
    NV_LOG_ERROR(L"Norvel::MessageBusShimImpl::MessageBusShimImpl",
                 L"Invalid message bus handle. Throwing ModuleException.");
    throw ModuleException("Invalid message bus handle");
  }
  // A throw from the constructor means the destructor never runs, so the destructor can use
  // functions_ without testing it.
  if (functions == nullptr) {
    NV_LOG_ERROR(L"Norvel::MessageBusShimImpl::MessageBusShimImpl",
                 L"Invalid message bus functions object. Throwing ModuleException.");
    throw ModuleException("Invalid message bus functions object");
  }
}

MessageBusShimImpl::~MessageBusShimImpl() { functions_->unregisterReplyEntry(handle_, &onHostReply); }

uint32_t MessageBusShimImpl::publish(const std::shared_ptr<Message>& message, bool flag) {
  if (!message) return MODULE_STATUS_INVALID_PARAMETER;
  auto entry = flag ? functions_->publishFlagged : functions_->publish;
  // The pointers belong to the message, which the caller's shared pointer keeps alive for the
  // length of this call.
  return entry(handle_, message->header(), message->topic().c_str(), message->sender().c_str(),
               message->payload().c_str());
}

uint32_t MessageBusShimImpl::request(const std::shared_ptr<Message>& message, uint64_t requestId, void* replyContext,
                                     uint64_t timeoutMs, bool flag) {
  if (!message) return MODULE_STATUS_INVALID_PARAMETER;
  auto entry = flag ? functions_->requestFlagged : functions_->request;
  // The reply entry is fixed to onHostReply. unregisterReplyEntry and the destructor name the same
  // address to the host, so all three must change together.
  return entry(handle_, requestId, replyContext, &onHostReply, message->header(), message->topic().c_str(),
               message->sender().c_str(), message->payload().c_str(), timeoutMs);
}

uint32_t MessageBusShimImpl::unregisterReplyEntry() { return functions_->unregisterReplyEntry(handle_, &onHostReply); }

uint32_t MessageBusShimImpl::subscribe(const std::wstring& messageName, void* context) {
  return functions_->subscribe(handle_, context, &onHostMessage, messageName.c_str());
}

uint32_t MessageBusShimImpl::subscribeFilter(const std::wstring& pattern, void* context) {
  return functions_->subscribeFilter(handle_, context, &onHostMessage, pattern.c_str());
}

uint32_t MessageBusShimImpl::unsubscribe(uint32_t subscriptionId) {
  return functions_->unsubscribe(handle_, subscriptionId);
}

namespace {

// A message from what the host delivered, carrying the host's header (or the template).
std::shared_ptr<Message> messageFromHost(const MessageHeader* header, const wchar_t* topic, const wchar_t* sender,
                                         const wchar_t* payload) {
  // A host that passes a null string gets it read as empty text rather than a crash.
  auto message = createHostMessage(header, topic, sender, payload);
  // Ends as MODULE_STATUS_UNKNOWN_EXCEPTION in the callback that asked for the message, so no
  // handler or reply function runs with a message that could not be made.
  if (!message) throw std::bad_alloc();
  return message;
}

}  // namespace

uint32_t onHostMessage(void* context, const MessageHeader* header, const wchar_t* topic, const wchar_t* sender,
                       const wchar_t* payload) {
  try {
    if (context == nullptr) throw std::bad_function_call();
    // The handler may unsubscribe its own alias: this reference keeps it alive until it returns.
    const std::shared_ptr<SubscribedHandler> running = static_cast<SubscribedHandler*>(context)->shared_from_this();
    // The message of this subscription's last delivery, made again when its handler kept none.
    auto message = running->recycler ? running->recycler->make(header, topic, sender, payload)
                                     : messageFromHost(header, topic, sender, payload);
    if (!running->handler) throw std::bad_function_call();
    // On return the message is released before running, in reverse order of declaration, so it
    // goes back while this reference still holds the handler and its recycler.
    return running->handler(message);
  } catch (...) {
    return MODULE_STATUS_UNKNOWN_EXCEPTION;
  }
}

uint32_t onHostReply(void* replyContext, uint64_t requestId, const MessageHeader* header, const wchar_t* topic,
                     const wchar_t* sender, const wchar_t* payload, uint32_t status) {
  try {
    std::shared_ptr<Message> message;
    // Any other status leaves the message null, so a reply function has to look at the status
    // before it uses the message.
    if (status == MODULE_STATUS_SUCCESS) message = messageFromHost(header, topic, sender, payload);
    if (replyContext == nullptr) return MODULE_STATUS_INVALID_PARAMETER;
    auto* replyFunction = static_cast<ReplyFunction*>(replyContext);
    return (*replyFunction)(requestId, message, status);
  } catch (...) {
    return MODULE_STATUS_UNKNOWN_EXCEPTION;
  }
}

}  // namespace Norvel
