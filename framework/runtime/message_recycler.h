// The messages of one subscription's deliveries, made again from the last one its handlers let
// go: the message object with its string buffers and the record of its shared ownership are
// kept, so a delivery to a handler that keeps no message allocates nothing once the first one
// is made. A message that a handler keeps lives on as any other; the next delivery makes a new
// one. A message given back has no owner any more (a weak pointer to it has expired).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "runtime/message.h"

namespace Norvel {

class MessageRecycler {
 public:
  // The subscription's own reference; the recycler goes once it and every message made by it
  // are gone.
  struct Release {
    void operator()(MessageRecycler* recycler) const { recycler->release(); }
  };
  using Owner = std::unique_ptr<MessageRecycler, Release>;
  static Owner create() { return Owner(new MessageRecycler()); }

  // As createHostMessage (message.h): the host's strings and header in a message of this
  // recycler. Throws what allocation throws.
  std::shared_ptr<Message> make(const MessageHeader* header, const wchar_t* topic, const wchar_t* sender,
                                const wchar_t* payload);

  // A message whose payload holds more code units than this is not kept for the next delivery.
  static constexpr size_t kKeptPayloadLimit = 64 * 1024;

 private:
  template <typename T>
  struct RecordAllocator;
  struct GiveBack {
    MessageRecycler* recycler;
    void operator()(Message* message) const noexcept { recycler->giveBack(message); }
  };

  MessageRecycler() = default;
  ~MessageRecycler();
  MessageRecycler(const MessageRecycler&) = delete;
  MessageRecycler& operator=(const MessageRecycler&) = delete;

  void release() noexcept;
  void giveBack(Message* message) noexcept;
  void* takeRecord(size_t size);
  void giveRecord(void* record, size_t size) noexcept;

  std::atomic<Message*> spareMessage_{nullptr};
  std::atomic<void*> spareRecord_{nullptr};
  std::atomic<size_t> recordSize_{0};
  // The owner's reference and one per ownership record not given back yet.
  std::atomic<size_t> references_{1};
};

}  // namespace Norvel
