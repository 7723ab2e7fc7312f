// The messages of one subscription's deliveries, made again from the last one its handlers let
// go: the message object with its string buffers and the record of its shared ownership (kept
// beside the message, in one block) are kept, so a delivery to a handler that keeps no message
// allocates nothing once the first one is made. A message that a handler keeps lives on as any
// other; the next delivery makes a new one. A message given back has no owner any more (a weak
// pointer to it has expired).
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
    void operator()(MessageRecycler* recycler) const { recycler->close(); }
  };
  using Owner = std::unique_ptr<MessageRecycler, Release>;
  static Owner create() { return Owner(new MessageRecycler()); }

  // As createHostMessage (message.h): the host's strings and header in a message of this
  // recycler. Throws what allocation throws.
  std::shared_ptr<Message> make(const MessageHeader* header, const wchar_t* topic, const wchar_t* sender,
                                const wchar_t* payload);

  // A message whose texts (topic, sender, payload) hold more code units than this is not kept
  // for the next delivery.
  static constexpr size_t kKeptPayloadLimit = 64 * 1024;

 private:
  struct Unit;
  template <typename T>
  struct RecordAllocator;
  struct GiveBack;

  MessageRecycler() = default;
  ~MessageRecycler() = default;
  MessageRecycler(const MessageRecycler&) = delete;
  MessageRecycler& operator=(const MessageRecycler&) = delete;

  // The owner lets go: the spare unit goes, and the recycler with the last unit.
  void close() noexcept;
  void release() noexcept;
  // A unit whose message and record nobody holds any more: kept as the spare (the one kept
  // before goes), or destroyed once the owner let go.
  static void giveBack(Unit* unit) noexcept;
  static void destroy(Unit* unit) noexcept;
  // What the spare is once the owner let go.
  static Unit* closedMark() noexcept { return reinterpret_cast<Unit*>(alignof(std::max_align_t)); }

  // The unit for the next delivery; closedMark() once the owner let go.
  std::atomic<Unit*> spare_{nullptr};
  // The owner's reference and one per unit in existence (not per delivery).
  std::atomic<size_t> references_{1};
};

}  // namespace Norvel
