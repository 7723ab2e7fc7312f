#include "runtime/message_recycler.h"

#include <new>

namespace Norvel {

// Allocates the ownership record of a recycled message's shared pointer: the one kept from
// the last message, or a new one. Every record holds a reference to the recycler until it is
// given back.
template <typename T>
struct MessageRecycler::RecordAllocator {
  using value_type = T;
  MessageRecycler* recycler;

  explicit RecordAllocator(MessageRecycler* owner) : recycler(owner) {}
  template <typename U>
  RecordAllocator(const RecordAllocator<U>& other) : recycler(other.recycler) {}

  T* allocate(size_t count) { return static_cast<T*>(recycler->takeRecord(count * sizeof(T))); }
  void deallocate(T* record, size_t count) noexcept { recycler->giveRecord(record, count * sizeof(T)); }

  template <typename U>
  bool operator==(const RecordAllocator<U>& other) const {
    return recycler == other.recycler;
  }
  template <typename U>
  bool operator!=(const RecordAllocator<U>& other) const {
    return recycler != other.recycler;
  }
};

MessageRecycler::~MessageRecycler() {
  delete spareMessage_.load();
  ::operator delete(spareRecord_.load());
}

void MessageRecycler::release() noexcept {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

std::shared_ptr<Message> MessageRecycler::make(const MessageHeader* header, const wchar_t* topic,
                                               const wchar_t* sender, const wchar_t* payload) {
  const size_t topicLength = hostTextLength(topic);
  const size_t senderLength = hostTextLength(sender);
  const size_t payloadLength = hostTextLength(payload);
  std::unique_ptr<Message> message(spareMessage_.exchange(nullptr, std::memory_order_acquire));
  if (!message) message = std::make_unique<Message>(std::wstring(), std::wstring(), std::wstring());
  message->refill(header, topic, topicLength, sender, senderLength, payload, payloadLength);
  // The shared pointer gives the message back here when its last owner lets go (also when
  // the record cannot be allocated).
  return std::shared_ptr<Message>(message.release(), GiveBack{this}, RecordAllocator<Message>(this));
}

void MessageRecycler::giveBack(Message* message) noexcept {
  if (message->payload().capacity() > kKeptPayloadLimit) {
    delete message;
    return;
  }
  delete spareMessage_.exchange(message, std::memory_order_acq_rel);
}

void* MessageRecycler::takeRecord(size_t size) {
  size_t known = recordSize_.load(std::memory_order_relaxed);
  if (known == 0) recordSize_.compare_exchange_strong(known, size, std::memory_order_relaxed);
  void* record = known == 0 || known == size ? spareRecord_.exchange(nullptr, std::memory_order_acquire) : nullptr;
  if (record == nullptr) record = ::operator new(size);
  references_.fetch_add(1, std::memory_order_relaxed);
  return record;
}

void MessageRecycler::giveRecord(void* record, size_t size) noexcept {
  if (size == recordSize_.load(std::memory_order_relaxed)) {
    ::operator delete(spareRecord_.exchange(record, std::memory_order_acq_rel));
  } else {
    ::operator delete(record);
  }
  release();
}

}  // namespace Norvel
