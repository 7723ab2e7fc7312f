#include "runtime/message_recycler.h"

#include <new>
#include <string>

namespace Norvel {

namespace {

// Room for the ownership record of a message's shared pointer (a pointer, two counts, the
// deleter and the allocator: half of it in practice).
constexpr size_t kRecordRoom = 64;

}  // namespace

// A message and, beside it, the room for the record of its shared ownership: taken by a
// delivery, given back when the record goes.
struct MessageRecycler::Unit {
  explicit Unit(MessageRecycler* owner) : home(owner) {}

  Message message{std::wstring(), std::wstring(), std::wstring()};
  MessageRecycler* home;
  bool recordOutside = false;  // the record did not fit `record` and was allocated apart
  alignas(std::max_align_t) unsigned char record[kRecordRoom];
};

// The record of a unit's shared pointer in the unit's own room.
template <typename T>
struct MessageRecycler::RecordAllocator {
  using value_type = T;
  Unit* unit;

  explicit RecordAllocator(Unit* owner) : unit(owner) {}
  template <typename U>
  RecordAllocator(const RecordAllocator<U>& other) : unit(other.unit) {}

  static constexpr bool fits(size_t count) {
    return count * sizeof(T) <= kRecordRoom && alignof(T) <= alignof(std::max_align_t);
  }
  T* allocate(size_t count) {
    if (fits(count)) return reinterpret_cast<T*>(unit->record);
    unit->recordOutside = true;
    return static_cast<T*>(::operator new(count * sizeof(T)));
  }
  // The record goes last, after the message's last owner (a weak pointer holds it): with it
  // the unit is free again. A record allocated apart leaves the unit alone: the unit went back
  // with the message's last owner and may be in use again.
  void deallocate(T* record, size_t count) noexcept {
    if (fits(count)) {
      giveBack(unit);
    } else {
      ::operator delete(record);
    }
  }

  template <typename U>
  bool operator==(const RecordAllocator<U>& other) const {
    return unit == other.unit;
  }
  template <typename U>
  bool operator!=(const RecordAllocator<U>& other) const {
    return unit != other.unit;
  }
};

// Runs when the message's last owner lets go. The message is not destroyed: its buffers stay
// for the next delivery.
struct MessageRecycler::GiveBack {
  Unit* unit;
  void operator()(Message*) const noexcept {
    if (unit->recordOutside) giveBack(unit);
  }
};

std::shared_ptr<Message> MessageRecycler::make(const MessageHeader* header, const wchar_t* topic,
                                               const wchar_t* sender, const wchar_t* payload) {
  const size_t topicLength = hostTextLength(topic);
  const size_t senderLength = hostTextLength(sender);
  const size_t payloadLength = hostTextLength(payload);
  // The owner is alive while a delivery makes a message: the spare is never closedMark() here.
  Unit* unit = spare_.exchange(nullptr, std::memory_order_acquire);
  if (unit == nullptr) {
    unit = new Unit(this);
    references_.fetch_add(1, std::memory_order_relaxed);
  }
  try {
    unit->message.refill(header, topic, topicLength, sender, senderLength, payload, payloadLength);
  } catch (...) {
    giveBack(unit);
    throw;
  }
  unit->recordOutside = false;
  // When the record cannot be allocated, the shared pointer calls GiveBack before it throws.
  return std::shared_ptr<Message>(&unit->message, GiveBack{unit}, RecordAllocator<Message>(unit));
}

void MessageRecycler::giveBack(Unit* unit) noexcept {
  const Message& message = unit->message;
  if (message.topic().capacity() + message.sender().capacity() + message.payload().capacity() > kKeptPayloadLimit) {
    destroy(unit);
    return;
  }
  // The unit counts as a reference: the recycler lives while this runs.
  MessageRecycler* home = unit->home;
  Unit* before = home->spare_.load(std::memory_order_relaxed);
  do {
    if (before == closedMark()) {
      destroy(unit);
      return;
    }
  } while (!home->spare_.compare_exchange_weak(before, unit, std::memory_order_acq_rel, std::memory_order_relaxed));
  if (before != nullptr) destroy(before);
}

void MessageRecycler::destroy(Unit* unit) noexcept {
  MessageRecycler* home = unit->home;
  delete unit;
  home->release();
}

void MessageRecycler::close() noexcept {
  Unit* spare = spare_.exchange(closedMark(), std::memory_order_acq_rel);
  if (spare != nullptr) destroy(spare);
  release();
}

void MessageRecycler::release() noexcept {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

}  // namespace Norvel
