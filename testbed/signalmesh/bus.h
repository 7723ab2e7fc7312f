// The bus of our host stand-in: handles, subscriptions, message routing, requests with
// time-outs, and the delivery threads.
//
// Threads: every handle has two threads of its own, one that calls its subscriptions'
// message entries and one that calls its reply entries, each in the order the bus queued
// the calls. Publishers never wait for a delivery. One timer thread reports requests
// whose time-out passed.
//
// Guarantees the bus clients rely on:
//  - after entry 6 returns no further call of that subscription's message entry starts,
//    and a call that was running has ended (unless entry 6 is called from inside it);
//  - after entry 7 returns the same holds for the reply entry of that handle;
//  - after entry 1 returns the handle's threads have ended (unless called from one of them).
// Lock order: table lock, then pending lock, then a handle's lock; the journal's lock is
// innermost. No entry of a client is called while any of them is held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bus_journal.h"
#include "runtime/host_bus_api.h"

namespace Signalmesh {

class Bus {
 public:
  static Bus& instance();

  uint32_t getHandle(void** handle);
  uint32_t releaseHandle(void* handle);
  uint32_t publish(uint32_t entry, void* handle, const Norvel::MessageHeader* header, const wchar_t* topic,
                   const wchar_t* sender, const wchar_t* payload);
  uint32_t request(uint32_t entry, void* handle, uint64_t requestId, void* replyContext,
                   Norvel::HostReplyEntry replyEntry, const Norvel::MessageHeader* header, const wchar_t* topic,
                   const wchar_t* sender, const wchar_t* payload, uint64_t timeoutMs);
  uint32_t subscribe(uint32_t entry, void* handle, void* context, Norvel::HostMessageEntry messageEntry,
                     const wchar_t* text);
  uint32_t unsubscribe(void* handle, uint32_t subscriptionId);
  uint32_t unregisterReplyEntry(void* handle, Norvel::HostReplyEntry replyEntry);
  uint32_t inject(const Norvel::MessageHeader* header, const wchar_t* topic, const wchar_t* sender,
                  const wchar_t* payload, uint32_t sessionId, uint64_t* messageId);

  BusJournal& journal() { return journal_; }
  bool shouldFailCreate() {
    uint32_t ignored = 0;
    return journal_.shouldFail(kEntryCreateObject, &ignored);
  }
  uint32_t waitIdle(uint32_t timeoutMs);
  uint64_t handleNumber(void* handle);
  uint32_t openHandles();
  uint32_t pendingRequests();
  uint32_t subscriptionCount();

 private:
  struct Message {
    Norvel::MessageHeader header;
    std::wstring topic;
    std::wstring sender;
    std::wstring payload;
  };
  struct Handle;
  struct Subscription {
    uint32_t id;
    uint64_t handle;
    std::weak_ptr<Handle> owner;
    void* context;
    Norvel::HostMessageEntry entry;
    bool pattern;
    std::wstring text;
    std::wregex expression;  // compiled once, when the subscription is made
  };
  struct Delivery {
    std::shared_ptr<const Subscription> subscription;
    std::shared_ptr<const Message> message;
  };
  struct ReplyCall {
    void* context;
    Norvel::HostReplyEntry entry;
    uint64_t requestId;
    uint32_t status;
    std::shared_ptr<const Message> answer;  // empty unless status 0
    std::shared_ptr<std::atomic<bool>> done;
  };
  struct Handle {
    uint64_t number = 0;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Delivery> deliveries;
    std::deque<ReplyCall> replies;
    std::unordered_set<uint32_t> active;  // subscription ids still delivered to
    uint32_t runningSubscription = 0;
    Norvel::HostReplyEntry runningReplyEntry = nullptr;
    bool closing = false;
    std::thread messageThread;
    std::thread replyThread;
    std::atomic<uint32_t> messageThreadId{0};
    std::atomic<uint32_t> replyThreadId{0};
  };
  struct Pending {
    std::shared_ptr<Handle> requester;
    void* context;
    Norvel::HostReplyEntry entry;
    uint64_t requestId;
    std::chrono::steady_clock::time_point deadline;
    std::shared_ptr<std::atomic<bool>> done;
  };

  Bus() = default;
  std::shared_ptr<Handle> findHandle(void* handle);
  std::shared_ptr<Handle> enter(uint32_t entry, void* place, uint32_t* status);
  void dropSubscription(const std::shared_ptr<const Subscription>& subscription);
  std::shared_ptr<Message> makeMessage(const Norvel::MessageHeader* header, const wchar_t* topic,
                                       const wchar_t* sender, const wchar_t* payload, uint64_t origin);
  // Queues the message for every matching subscription; returns how many.
  uint32_t route(uint32_t entry, const std::shared_ptr<const Message>& message, uint64_t origin);
  void queueReply(const std::shared_ptr<Handle>& handle, ReplyCall call);  // pending lock held
  void messageLoop(std::shared_ptr<Handle> handle);
  void replyLoop(std::shared_ptr<Handle> handle);
  void timerLoop();
  static Record recordOf(RecordKind kind, uint64_t handle, const Message* message);
  void recordCall(uint32_t entry, uint64_t handle, uint32_t status, uint32_t subscription = 0,
                  const wchar_t* text = nullptr, uint64_t requestId = 0, uint64_t timeoutMs = 0);
  void recordMessage(uint32_t entry, uint64_t handle, Route route, uint32_t deliveries, const Message& message);
  void finished(size_t items);

  BusJournal journal_;

  std::shared_mutex tableLock_;
  std::unordered_map<void*, std::shared_ptr<Handle>> handles_;
  std::unordered_map<uint32_t, std::shared_ptr<const Subscription>> subscriptions_;
  std::unordered_map<std::wstring, std::vector<std::shared_ptr<const Subscription>>> exact_;
  std::vector<std::shared_ptr<const Subscription>> patterns_;
  uint64_t nextHandle_ = 1;
  uint32_t nextSubscription_ = 1;

  std::mutex pendingLock_;
  std::condition_variable pendingChanged_;
  std::unordered_map<uint64_t, Pending> pending_;  // by the message id of the request
  std::multimap<std::chrono::steady_clock::time_point, uint64_t> deadlines_;
  bool timerStarted_ = false;

  std::atomic<uint64_t> nextMessageId_{1};
  std::atomic<int64_t> busy_{0};  // calls queued or running
};

}  // namespace Signalmesh
