#include "bus_client.h"

#include <stdexcept>

#include "header_template.h"

namespace SignalmeshTest {

Bus& Bus::get() {
  static Bus bus = [] {
    Signalmesh::Library loaded = Signalmesh::loadLibrary();
    if (!loaded.module) {
      throw std::runtime_error("Signalmesh.dll not found");
    }
    return Bus{loaded.module, loaded.table, loaded.control};
  }();
  return bus;
}

Endpoint::Endpoint() {
  if (Bus::get().table->getHandle(&handle_) != 0) {
    throw std::runtime_error("no bus handle");
  }
}

Endpoint::~Endpoint() { release(); }

void Endpoint::release() {
  if (handle_) {
    Bus::get().table->unregisterReplyEntry(handle_, &Endpoint::onReply);
    Bus::get().table->releaseHandle(handle_);
    handle_ = nullptr;
  }
}

uint32_t Endpoint::subscribe(const std::wstring& text, bool pattern, uint32_t tag,
                             std::function<uint32_t(const Received&)> handler) {
  auto context = std::make_unique<SubscriptionContext>(SubscriptionContext{this, tag, std::move(handler)});
  auto* raw = context.get();
  {
    std::lock_guard<std::mutex> guard(lock_);
    contexts_.push_back(std::move(context));
  }
  const auto* table = Bus::get().table;
  return pattern ? table->subscribeFilter(handle_, raw, &Endpoint::onMessage, text.c_str())
                 : table->subscribe(handle_, raw, &Endpoint::onMessage, text.c_str());
}

uint32_t Endpoint::publish(const std::wstring& topic, const std::wstring& payload,
                           const Norvel::MessageHeader* header) {
  Norvel::MessageHeader copy = Signalmesh::headerFor(topic, L"endpoint", payload);
  if (header) {
    copy = *header;
  }
  return Bus::get().table->publish(handle_, &copy, topic.c_str(), L"endpoint", payload.c_str());
}

uint32_t Endpoint::request(uint64_t requestId, const std::wstring& topic, const std::wstring& payload,
                           uint64_t timeoutMs) {
  Norvel::MessageHeader header = Signalmesh::headerFor(topic, L"endpoint", payload);
  return Bus::get().table->request(handle_, requestId, this, &Endpoint::onReply, &header, topic.c_str(), L"endpoint",
                                   payload.c_str(), timeoutMs);
}

uint32_t Endpoint::answer(const Received& request, const std::wstring& payload) {
  Norvel::MessageHeader header = request.header;
  header.flags = 1u << Norvel::kAnswerBit;
  std::copy(std::begin(request.header.originBlock), std::end(request.header.originBlock), header.targetBlock);
  std::copy(std::begin(request.header.originTag), std::end(request.header.originTag), header.targetTag);
  header.requestId = request.header.messageId;
  return Bus::get().table->publish(handle_, &header, request.topic.c_str(), L"answerer", payload.c_str());
}

std::vector<Received> Endpoint::received() {
  std::lock_guard<std::mutex> guard(lock_);
  return received_;
}

std::vector<ReplyReceived> Endpoint::replies() {
  std::lock_guard<std::mutex> guard(lock_);
  return replies_;
}

bool Endpoint::waitForMessages(size_t count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, limit, [&] { return received_.size() >= count; });
}

bool Endpoint::waitForReplies(size_t count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, limit, [&] { return replies_.size() >= count; });
}

uint32_t Endpoint::onMessage(void* context, const Norvel::MessageHeader* header, const wchar_t* topic,
                             const wchar_t* sender, const wchar_t* payload) {
  auto* subscription = static_cast<SubscriptionContext*>(context);
  Received received{subscription->tag, *header, topic, sender, payload, GetCurrentThreadId()};
  uint32_t result = subscription->handler ? subscription->handler(received) : 0;
  {
    std::lock_guard<std::mutex> guard(subscription->owner->lock_);
    subscription->owner->received_.push_back(received);
  }
  subscription->owner->changed_.notify_all();
  return result;
}

uint32_t Endpoint::onReply(void* context, uint64_t requestId, const Norvel::MessageHeader* header, const wchar_t*,
                           const wchar_t*, const wchar_t* payload, uint32_t status) {
  auto* owner = static_cast<Endpoint*>(context);
  ReplyReceived reply{requestId, status, header != nullptr, header ? *header : Norvel::MessageHeader{},
                      payload ? payload : L"", GetCurrentThreadId(), std::chrono::steady_clock::now()};
  if (owner->onReplyHook) {
    owner->onReplyHook(reply);
  }
  {
    std::lock_guard<std::mutex> guard(owner->lock_);
    owner->replies_.push_back(reply);
  }
  owner->changed_.notify_all();
  return 0;
}

}  // namespace SignalmeshTest
