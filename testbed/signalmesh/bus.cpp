/*
 * Passes messages between handles inside one process. publish(), request() and inject() copy their
 * input into a shared Message, and route() queues it on each handle with a matching subscription,
 * whose own threads then call the client's entries. A request also waits in pending_ under its
 * message id until an answer, its deadline, an unregistration or a release removes it. tableLock_
 * guards handles and subscriptions, pendingLock_ guards requests and deadlines, and each handle's
 * lock guards its queues. Where two are held, the handle's lock is taken second; tableLock_ and
 * pendingLock_ are never held together.
 */
#include "bus.h"

#include <windows.h>

#include <cstring>

#include "header_template.h"

namespace Signalmesh {

namespace {

constexpr uint32_t kSuccess = 0;
constexpr uint32_t kInvalidHandle = 0x80000007;
constexpr uint32_t kInvalidParameter = 0x80000008;
constexpr uint32_t kNotFound = 0x8000000A;
constexpr uint32_t kTimeout = 0x8000000D;
constexpr uint32_t kUnknownException = 0x8000000F;
// Bounds the optional wait at the end of request(), which returns success even if this runs out.
constexpr std::chrono::seconds kReplyBeforeReturnLimit{5};
// Longest topic matched against pattern subscriptions (as the bus client's own dispatch).
constexpr size_t kMaxPatternTopicLength = 512;


// Takes a bit number, not a mask: with flags 8, bit 3 is set.
bool testFlag(const Norvel::MessageHeader& header, unsigned bit) { return ((header.flags >> bit) & 1u) != 0; }

// The bus keeps the library loaded for the life of the process once a handle exists: its
// threads must never outlive its code.
void pinLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE self = nullptr;
    // The address of this function identifies the module to pin. A pinned module needs no matching
    // FreeLibrary, so the result in self is not used.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&pinLibrary), &self);
  });
}

}  // namespace

Bus& Bus::instance() {
  // Never destroyed: at process exit the delivery threads are gone and must not be joined.
  static Bus* bus = new Bus();
  return *bus;
}

std::shared_ptr<Bus::Handle> Bus::findHandle(void* handle) {
  // The pointer serves as a lookup key and is not dereferenced, so a released handle simply isn't
  // found. The returned shared_ptr keeps the Handle alive after the lock is gone, even if another
  // thread releases it meanwhile.
  std::shared_lock<std::shared_mutex> guard(tableLock_);
  auto found = handles_.find(handle);
  return found == handles_.end() ? nullptr : found->second;
}

// The common start of an entry: the failure a test asked for, then the handle test. Null,
// with the status recorded and stored, when the entry must return at once.
std::shared_ptr<Bus::Handle> Bus::enter(uint32_t entry, void* place, uint32_t* status) {
  auto handle = findHandle(place);
  uint64_t number = handle ? handle->number : 0;
  // Tested before the handle, so a failure asked for by a test wins even when the handle is
  // invalid.
  if (journal_.shouldFail(entry, status)) {
    recordCall(entry, number, *status);
    return nullptr;
  }
  if (!handle) {
    *status = kInvalidHandle;
    recordCall(entry, 0, *status);
  }
  return handle;
}

// Takes a subscription out of the lookup tables (table lock held).
void Bus::dropSubscription(const std::shared_ptr<const Subscription>& subscription) {
  // Leaves subscriptions_ to the caller, since releaseHandle() is iterating over it at this point.
  auto& list = subscription->pattern ? patterns_ : exact_[subscription->text];
  for (auto at = list.begin(); at != list.end(); ++at) {
    if (*at == subscription) {
      list.erase(at);
      break;
    }
  }
  // Empty lists are removed so that exact_ doesn't keep a key for each topic ever subscribed.
  if (!subscription->pattern && list.empty()) {
    exact_.erase(subscription->text);
  }
}

// A record that shows a message as it travels (no message: no header, empty strings).
Record Bus::recordOf(RecordKind kind, uint64_t handle, const Message* message) {
  Record record{};
  record.kind = kind;
  record.handle = handle;
  if (message) {
    record.header = message->header;
    // These pointers borrow the message's strings, so the message must stay alive until the record
    // has been added to the journal.
    record.topic = message->topic.c_str();
    record.sender = message->sender.c_str();
    record.payload = message->payload.c_str();
  }
  return record;
}

void Bus::recordCall(uint32_t entry, uint64_t handle, uint32_t status, uint32_t subscription, const wchar_t* text,
                     uint64_t requestId, uint64_t timeoutMs) {
  if (!journal_.wanted()) {
    return;
  }
  Record record{};
  record.kind = RecordKind::Call;
  record.entry = entry;
  record.handle = handle;
  record.status = status;
  record.subscription = subscription;
  record.requestId = requestId;
  record.timeoutMs = timeoutMs;
  record.topic = text;
  journal_.add(record);
}

void Bus::recordMessage(uint32_t entry, uint64_t handle, Route route, uint32_t deliveries, const Message& message) {
  if (!journal_.wanted()) {
    return;
  }
  Record record = recordOf(RecordKind::Message, handle, &message);
  record.entry = entry;
  record.route = route;
  // For a message record the result field holds the number of deliveries, not a status.
  record.result = deliveries;
  journal_.add(record);
}

// The counterpart to the increments in route() and queueReply(). Each queued item must be taken
// off exactly once, whether it ran, was skipped or was cleared, or waitIdle() would not see the
// count return to zero.
void Bus::finished(size_t items) { busy_.fetch_sub(static_cast<int64_t>(items)); }

uint32_t Bus::getHandle(void** place) {
  uint32_t status = kSuccess;
  if (journal_.shouldFail(0, &status)) {
    recordCall(0, 0, status);
    return status;
  }
  if (!place) {
    recordCall(0, 0, kInvalidParameter);
    return kInvalidParameter;
  }
  pinLibrary();
  auto handle = std::make_shared<Handle>();
  {
    std::unique_lock<std::shared_mutex> guard(tableLock_);
    handle->number = nextHandle_++;
    // The table owns the Handle; the caller gets its bare address, which is also the key.
    handles_[handle.get()] = handle;
  }
  {
    std::lock_guard<std::mutex> guard(pendingLock_);
    // One timer thread serves the whole bus. It starts with the first handle and is detached
    // because the bus is never destroyed.
    if (!timerStarted_) {
      timerStarted_ = true;
      std::thread(&Bus::timerLoop, this).detach();
    }
  }
  {
    // Both loops take this lock before they do anything with the queues, so no client entry can
    // run until both thread members are stored. Each thread also gets its own shared_ptr, which
    // keeps the Handle alive until its loop returns.
    std::lock_guard<std::mutex> guard(handle->lock);
    handle->messageThread = std::thread(&Bus::messageLoop, this, handle);
    handle->replyThread = std::thread(&Bus::replyLoop, this, handle);
  }
  *place = handle.get();
  recordCall(0, handle->number, kSuccess);
  return kSuccess;
}

uint32_t Bus::releaseHandle(void* place) {
  uint32_t status = kSuccess;
  auto handle = enter(1, place, &status);
  if (!handle) {
    return status;
  }
  uint64_t number = handle->number;
  {
    // The order of the steps matters: first the handle leaves the tables, so new calls and matches
    // miss it, then its requests go, and last the queues are closed and emptied.
    std::unique_lock<std::shared_mutex> guard(tableLock_);
    handles_.erase(place);
    for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
      if (it->second->handle != number) {
        ++it;
        continue;
      }
      dropSubscription(it->second);
      it = subscriptions_.erase(it);
    }
  }
  {
    std::lock_guard<std::mutex> guard(pendingLock_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      // The matching entries in deadlines_ stay behind; timerLoop() discards them when they fall
      // due and find no request.
      it = it->second.requester == handle ? pending_.erase(it) : std::next(it);
    }
  }
  uint32_t self = GetCurrentThreadId();
  {
    std::lock_guard<std::mutex> guard(handle->lock);
    // A publisher may have picked this handle as a receiver before it left the table. The flag,
    // tested under this same lock, keeps it from queueing anything more.
    handle->closing = true;
    // Counted before the queues are cleared, while their sizes are still known. A call already
    // running is not included; its loop counts that one off itself.
    finished(handle->deliveries.size() + handle->replies.size());
    handle->deliveries.clear();
    handle->replies.clear();
    handle->active.clear();
  }
  handle->changed.notify_all();
  // The threads end after the call they may be running; a release from inside one of
  // them cannot wait for that thread itself.
  for (auto* thread : {&handle->messageThread, &handle->replyThread}) {
    if (!thread->joinable()) {
      continue;
    }
    uint32_t id = thread == &handle->messageThread ? handle->messageThreadId.load() : handle->replyThreadId.load();
    if (id == self) {
      // Once the entry that called this returns, the loop sees closing and ends. Its own
      // shared_ptr keeps the Handle valid until then.
      thread->detach();
    } else {
      thread->join();
    }
  }
  recordCall(1, number, kSuccess);
  return kSuccess;
}

std::shared_ptr<Bus::Message> Bus::makeMessage(const Norvel::MessageHeader* header, const wchar_t* topic,
                                              const wchar_t* sender, const wchar_t* payload, uint64_t origin) {
  auto message = std::make_shared<Message>();
  message->topic = topic;
  message->sender = sender;
  message->payload = payload;
  // Gives the message a complete header even if the caller passed none, or only the shorter kind.
  message->header = headerFor(message->topic, message->sender, message->payload);
  if (header) {
    // The kind tells how many bytes the caller's header has. For the shorter one only that part is
    // copied, the extension keeps the values from headerFor(), and kind is corrected to match the
    // full size.
    if (header->kind == Norvel::kHeaderKindWithSession) {
      std::memcpy(&message->header, header, Norvel::kHeaderSize);
    } else {
      std::memcpy(&message->header, header, Norvel::kHeaderSizeWithoutExtension);
      message->header.kind = Norvel::kHeaderKindWithSession;
    }
  }
  // Origin: who sent it (handle number, process, thread), and the tag of this bus.
  std::memset(message->header.originBlock, 0, sizeof(message->header.originBlock));
  std::memset(message->header.originTag, 0, sizeof(message->header.originTag));
  uint32_t pid = GetCurrentProcessId();
  uint32_t tid = GetCurrentThreadId();
  // The block holds the handle number in bytes 0 to 7, the process id in 8 to 11 and the thread id
  // in 12 to 15. A message from inject() has origin 0.
  std::memcpy(message->header.originBlock, &origin, sizeof(origin));
  std::memcpy(message->header.originBlock + 8, &pid, sizeof(pid));
  std::memcpy(message->header.originBlock + 12, &tid, sizeof(tid));
  std::memcpy(message->header.originTag, "SMSH", 4);
  std::memcpy(message->header.originTag + 4, &origin, sizeof(origin));
  // Set after the header copy, so an id supplied by the caller is always replaced. request()
  // relies on it as a unique key in pending_.
  message->header.messageId = nextMessageId_.fetch_add(1);
  return message;
}

// Collects matches and receivers under the table lock and queues after letting it go. A
// subscription may be dropped in between, which is why messageLoop() checks again before it calls.
uint32_t Bus::route(uint32_t entry, const std::shared_ptr<const Message>& message, uint64_t origin) {
  std::vector<std::shared_ptr<const Subscription>> matches;
  std::vector<std::shared_ptr<Handle>> receivers;
  {
    std::shared_lock<std::shared_mutex> guard(tableLock_);
    auto exact = exact_.find(message->topic);
    if (exact != exact_.end()) {
      matches = exact->second;
    }
    // The expression matcher recurses once per character: a long topic from outside would
    // exhaust the publisher's stack, so it meets the exact subscriptions only.
    if (message->topic.size() <= kMaxPatternTopicLength) {
      for (const auto& pattern : patterns_) {
        // regex_match needs the whole topic to fit: the pattern A\.b does not match "A.b.c".
        if (std::regex_match(message->topic, pattern->expression)) {
          matches.push_back(pattern);
        }
      }
    }
    for (const auto& match : matches) {
      // A null is stored for a handle that no longer exists, so that both vectors keep the same
      // indexes.
      receivers.push_back(match->owner.lock());
    }
  }
  // The record of the message comes before any record of its deliveries.
  recordMessage(entry, origin, Route::Subscribers, static_cast<uint32_t>(matches.size()), *message);
  // One delivery per subscription: a handle whose exact and pattern subscriptions both match gets
  // the message twice.
  for (size_t i = 0; i < matches.size(); ++i) {
    if (!receivers[i]) {
      continue;
    }
    {
      std::lock_guard<std::mutex> guard(receivers[i]->lock);
      if (receivers[i]->closing) {
        continue;
      }
      // Raised before the delivery becomes visible to the worker, so the count can't be taken off
      // before it was added.
      busy_.fetch_add(1);
      receivers[i]->deliveries.push_back(Delivery{matches[i], message});
    }
    receivers[i]->changed.notify_all();
  }
  // Counts matches, including those whose handle turned out to be gone or closing.
  return static_cast<uint32_t>(matches.size());
}

void Bus::queueReply(const std::shared_ptr<Handle>& handle, ReplyCall call) {
  {
    std::lock_guard<std::mutex> guard(handle->lock);
    // The reply is dropped without setting its done flag; a request() waiting for it ends on
    // closing instead.
    if (handle->closing) {
      return;
    }
    busy_.fetch_add(1);
    handle->replies.push_back(std::move(call));
  }
  handle->changed.notify_all();
}

uint32_t Bus::publish(uint32_t entry, void* place, const Norvel::MessageHeader* header, const wchar_t* topic,
                      const wchar_t* sender, const wchar_t* payload) {
  uint32_t status = kSuccess;
  auto handle = enter(entry, place, &status);
  if (!handle) {
    return status;
  }
  uint64_t number = handle->number;
  if (!topic || !sender || !payload) {
    recordCall(entry, number, kInvalidParameter);
    return kInvalidParameter;
  }
  std::shared_ptr<const Message> message = makeMessage(header, topic, sender, payload, number);
  const Norvel::MessageHeader& sent = message->header;
  // An answer is never shown to subscribers, even when nobody waits for it. With the answer bit
  // but request id 0 the message is routed like any other.
  if (testFlag(sent, Norvel::kAnswerBit) && sent.requestId != 0) {
    // An answer goes to the reply entry of the request whose message id it names, only.
    Route routed = Route::Dropped;
    {
      std::lock_guard<std::mutex> guard(pendingLock_);
      auto found = pending_.find(sent.requestId);
      if (found != pending_.end()) {
        Pending waiting = std::move(found->second);
        // Removed under the lock, so a request is settled only once. A second answer, or one after
        // the time-out, finds nothing and is recorded as dropped, though publish() still returns
        // success.
        pending_.erase(found);
        routed = Route::Requester;
        // Two ids are in play: if the caller's request 7 went out as message 42, the answer names
        // 42 in its header and the reply entry is called with 7.
        queueReply(waiting.requester,
                   ReplyCall{waiting.context, waiting.entry, waiting.requestId, kSuccess, message, waiting.done});
      }
    }
    recordMessage(entry, number, routed, routed == Route::Requester ? 1 : 0, *message);
  } else {
    route(entry, message, number);
  }
  recordCall(entry, number, kSuccess, 0, topic);
  return kSuccess;
}

// Sends without a handle, so there is no failure to simulate and no call record. The answer bit is
// not looked at: an injected message goes to subscribers only.
uint32_t Bus::inject(const Norvel::MessageHeader* header, const wchar_t* topic, const wchar_t* sender,
                     const wchar_t* payload, uint32_t sessionId, uint64_t* messageId) {
  if (!topic || !sender || !payload) {
    return kInvalidParameter;
  }
  auto message = makeMessage(header, topic, sender, payload, 0);
  // Has to follow makeMessage(), which may have copied another session id from the caller's
  // header.
  message->header.sessionId = sessionId;
  if (messageId) {
    *messageId = message->header.messageId;
  }
  route(kEntryInject, message, 0);
  return kSuccess;
}

uint32_t Bus::request(uint32_t entry, void* place, uint64_t requestId, void* replyContext,
                      Norvel::HostReplyEntry replyEntry, const Norvel::MessageHeader* header, const wchar_t* topic,
                      const wchar_t* sender, const wchar_t* payload, uint64_t timeoutMs) {
  uint32_t status = kSuccess;
  auto handle = enter(entry, place, &status);
  if (!handle) {
    return status;
  }
  uint64_t number = handle->number;
  if (!replyEntry || !topic || !sender || !payload) {
    recordCall(entry, number, kInvalidParameter, 0, topic, requestId, timeoutMs);
    return kInvalidParameter;
  }
  auto message = makeMessage(header, topic, sender, payload, number);
  // Set on the finished message, so it holds whatever flags the caller's header had.
  message->header.flags |= 1u << Norvel::kRequestBit;
  auto now = std::chrono::steady_clock::now();
  auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::hours(24 * 365));
  // Capped at 365 days, because adding a huge time-out to the current time would overflow the
  // clock's range.
  auto wait = timeoutMs > static_cast<uint64_t>(limit.count()) ? limit : std::chrono::milliseconds(timeoutMs);
  // Shared by this call, the pending entry and the queued reply, so it stays valid whichever of
  // them ends last.
  auto done = std::make_shared<std::atomic<bool>>(false);
  uint64_t id = message->header.messageId;
  {
    std::lock_guard<std::mutex> guard(pendingLock_);
    // Registered before the message is routed, so that even an immediate answer finds its request.
    pending_[id] = Pending{handle, replyContext, replyEntry, requestId, now + wait, done};
    deadlines_.emplace(now + wait, id);
  }
  // The timer may be sleeping towards a later deadline than this one and has to look again.
  pendingChanged_.notify_all();
  route(entry, message, number);
  // (Never on the handle's own reply thread: the reply could not come while it waits.)
  if (journal_.option(Option::ReplyBeforeRequestReturns) && GetCurrentThreadId() != handle->replyThreadId.load()) {
    std::unique_lock<std::mutex> guard(handle->lock);
    // replyLoop() sets done under this lock and then notifies, so the wake-up can't be missed. If
    // no reply ever comes, as with silent time-outs, the wait lasts until the limit or the
    // handle's release.
    handle->changed.wait_for(guard, kReplyBeforeReturnLimit, [&] { return done->load() || handle->closing; });
  }
  recordCall(entry, number, kSuccess, 0, topic, requestId, timeoutMs);
  return kSuccess;
}

// Returns the new id, or 0 for any failure. That is why the start is written out here instead of
// using enter(), which reports a status.
uint32_t Bus::subscribe(uint32_t entry, void* place, void* context, Norvel::HostMessageEntry messageEntry,
                        const wchar_t* text) {
  uint32_t status = kSuccess;
  auto handle = findHandle(place);
  uint64_t number = handle ? handle->number : 0;
  if (journal_.shouldFail(entry, &status) || !handle || !messageEntry || !text ||
      (entry == 4 && journal_.refusesName(text))) {
    recordCall(entry, number, 0, 0, text);
    return 0;
  }
  auto subscription = std::make_shared<Subscription>();
  subscription->handle = number;
  subscription->owner = handle;
  subscription->context = context;
  subscription->entry = messageEntry;
  // Entry 5 reads the text as a regular expression; otherwise it must equal the topic.
  subscription->pattern = entry == 5;
  subscription->text = text;
  if (subscription->pattern) {
    try {
      // Compiled before the table lock is taken, so a costly pattern doesn't hold up other
      // callers. A malformed one throws and ends as id 0.
      subscription->expression =
          std::wregex(subscription->text, std::regex::ECMAScript | std::regex::nosubs | std::regex::optimize);
    } catch (const std::regex_error&) {
      recordCall(entry, number, 0, 0, text);
      return 0;
    }
  }
  {
    std::unique_lock<std::shared_mutex> guard(tableLock_);
    // The handle may have been released since it was looked up. Without this second test its
    // subscription would stay in the tables with nobody left to remove it.
    if (handles_.find(place) == handles_.end()) {
      recordCall(entry, number, 0, 0, text);
      return 0;
    }
    do {
      // Skips 0, which means failure, and ids still in use, in case the counter has wrapped
      // around.
      subscription->id = nextSubscription_++;
    } while (subscription->id == 0 || subscriptions_.count(subscription->id) != 0);
    subscriptions_[subscription->id] = subscription;
    if (subscription->pattern) {
      patterns_.push_back(subscription);
    } else {
      exact_[subscription->text].push_back(subscription);
    }
    {
      std::lock_guard<std::mutex> handleGuard(handle->lock);
      // messageLoop() delivers only for ids in this set, so it must be filled before the table
      // lock is released and messages start to match.
      handle->active.insert(subscription->id);
    }
    // Recorded before any message can match it, so its record precedes its deliveries.
    recordCall(entry, number, subscription->id, subscription->id, text);
  }
  return subscription->id;
}

uint32_t Bus::unsubscribe(void* place, uint32_t subscriptionId) {
  uint32_t status = kSuccess;
  auto handle = enter(6, place, &status);
  if (!handle) {
    return status;
  }
  uint64_t number = handle->number;
  bool found = false;
  {
    std::unique_lock<std::shared_mutex> guard(tableLock_);
    auto it = subscriptions_.find(subscriptionId);
    // A handle can end only its own subscriptions; the id of another handle's is reported as not
    // found.
    if (it != subscriptions_.end() && it->second->handle == number) {
      found = true;
      auto subscription = it->second;
      subscriptions_.erase(it);
      dropSubscription(subscription);
    }
  }
  if (!found) {
    recordCall(6, number, kNotFound, subscriptionId);
    return kNotFound;
  }
  {
    // The table lock has been released by now: the entry waited for below may itself call into the
    // bus and need it.
    std::unique_lock<std::mutex> guard(handle->lock);
    // Deliveries already queued for this id are skipped from here on.
    handle->active.erase(subscriptionId);
    if (GetCurrentThreadId() != handle->messageThreadId.load()) {
      // Waits for a call in progress, so that afterwards the entry isn't called for this
      // subscription again and the client can free its context. On the message thread itself this
      // would wait for its own caller.
      handle->changed.wait(guard, [&] { return handle->runningSubscription != subscriptionId; });
    }
  }
  recordCall(6, number, kSuccess, subscriptionId);
  return kSuccess;
}

uint32_t Bus::unregisterReplyEntry(void* place, Norvel::HostReplyEntry replyEntry) {
  uint32_t status = kSuccess;
  auto handle = enter(7, place, &status);
  if (!handle) {
    return status;
  }
  uint64_t number = handle->number;
  {
    std::lock_guard<std::mutex> guard(pendingLock_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      bool mine = it->second.requester == handle && it->second.entry == replyEntry;
      it = mine ? pending_.erase(it) : std::next(it);
    }
    // With both locks held, neither an answer nor the timer can move a request into the reply
    // queue between the two clean-ups.
    std::lock_guard<std::mutex> handleGuard(handle->lock);
    size_t before = handle->replies.size();
    for (auto it = handle->replies.begin(); it != handle->replies.end();) {
      it = it->entry == replyEntry ? handle->replies.erase(it) : std::next(it);
    }
    // Takes off just what was erased: with 3 queued and 1 left, that is 2.
    finished(before - handle->replies.size());
  }
  {
    std::unique_lock<std::mutex> guard(handle->lock);
    if (GetCurrentThreadId() != handle->replyThreadId.load()) {
      // As in unsubscribe(), a running call is waited for, except on the reply thread, which would
      // wait for itself.
      handle->changed.wait(guard, [&] { return handle->runningReplyEntry != replyEntry; });
    }
  }
  recordCall(7, number, kSuccess);
  return kSuccess;
}

// One thread per handle works through the queue, so its deliveries run one at a time and in the
// order they were queued.
void Bus::messageLoop(std::shared_ptr<Handle> handle) {
  handle->messageThreadId = GetCurrentThreadId();
  std::unique_lock<std::mutex> guard(handle->lock);
  for (;;) {
    handle->changed.wait(guard, [&] { return handle->closing || !handle->deliveries.empty(); });
    // The queue isn't drained on closing; releaseHandle() has already emptied it and corrected the
    // busy count.
    if (handle->closing) {
      return;
    }
    // The moved delivery shares ownership of subscription and message, so the references below
    // stay valid while the lock is open and after an unsubscribe.
    Delivery delivery = std::move(handle->deliveries.front());
    handle->deliveries.pop_front();
    const Subscription& subscription = *delivery.subscription;
    if (handle->active.count(subscription.id) == 0) {
      finished(1);
      continue;
    }
    // Set before the lock is opened, so unsubscribe() can't miss a call that is about to start.
    handle->runningSubscription = subscription.id;
    guard.unlock();
    const Message& message = *delivery.message;
    // Remains the result if the entry throws.
    uint32_t result = kUnknownException;
    try {
      result = subscription.entry(subscription.context, &message.header, message.topic.c_str(),
                                  message.sender.c_str(), message.payload.c_str());
    } catch (...) {
      // A client's entry must not throw; the host treats it as a failed delivery.
    }
    if (journal_.wanted()) {
      Record record = recordOf(RecordKind::Delivery, handle->number, &message);
      record.status = result;
      record.subscription = subscription.id;
      journal_.add(record);
    }
    guard.lock();
    handle->runningSubscription = 0;
    // Follows the journal record, so once waitIdle() reports idle the finished deliveries have
    // been recorded too.
    finished(1);
    handle->changed.notify_all();
  }
}

// Works like messageLoop() but on its own thread, so a reply can arrive while a message entry of
// the same handle is still running.
void Bus::replyLoop(std::shared_ptr<Handle> handle) {
  handle->replyThreadId = GetCurrentThreadId();
  std::unique_lock<std::mutex> guard(handle->lock);
  for (;;) {
    handle->changed.wait(guard, [&] { return handle->closing || !handle->replies.empty(); });
    if (handle->closing) {
      return;
    }
    ReplyCall call = std::move(handle->replies.front());
    handle->replies.pop_front();
    handle->runningReplyEntry = call.entry;
    guard.unlock();
    uint32_t result = kUnknownException;
    // Null for a time-out; the entry then gets a null header, empty strings and kTimeout as its
    // status.
    const Message* answer = call.answer.get();
    try {
      result = call.entry(call.context, call.requestId, answer ? &answer->header : nullptr,
                          answer ? answer->topic.c_str() : L"", answer ? answer->sender.c_str() : L"",
                          answer ? answer->payload.c_str() : L"", call.status);
    } catch (...) {
    }
    if (journal_.wanted()) {
      Record record = recordOf(RecordKind::Reply, handle->number, answer);
      record.status = call.status;
      record.result = result;
      record.requestId = call.requestId;
      journal_.add(record);
    }
    guard.lock();
    handle->runningReplyEntry = nullptr;
    if (call.done) {
      // Set after the entry has returned, even by an exception, so a waiting request() returns
      // only once the reply was handled.
      call.done->store(true);
    }
    finished(1);
    handle->changed.notify_all();
  }
}

void Bus::timerLoop() {
  std::unique_lock<std::mutex> guard(pendingLock_);
  for (;;) {
    if (deadlines_.empty()) {
      pendingChanged_.wait(guard);
      continue;
    }
    auto next = deadlines_.begin();
    // The earliest deadline is read anew after each wake-up: while this sleeps towards one 10
    // seconds away, a request with 1 second may arrive and move to the front.
    if (std::chrono::steady_clock::now() < next->first) {
      pendingChanged_.wait_until(guard, next->first);
      continue;
    }
    uint64_t id = next->second;
    deadlines_.erase(next);
    auto found = pending_.find(id);
    if (found == pending_.end()) {
      continue;  // answered, unregistered or released before its time-out
    }
    Pending waiting = std::move(found->second);
    pending_.erase(found);
    // With silent time-outs the request is still forgotten, but its reply entry is never called.
    if (!journal_.option(Option::SilentTimeouts)) {
      queueReply(waiting.requester, ReplyCall{waiting.context, waiting.entry, waiting.requestId, kTimeout, nullptr,
                                              waiting.done});
    }
  }
}

// Polls the count of queued and running calls; requests still waiting for an answer are not part
// of it. Called from inside a client entry it can only time out, as that call itself is counted
// until it returns.
uint32_t Bus::waitIdle(uint32_t timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (busy_.load() > 0) {
    if (std::chrono::steady_clock::now() >= until) {
      return kTimeout;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return kSuccess;
}

uint64_t Bus::handleNumber(void* handle) {
  auto found = findHandle(handle);
  // 0 stands for a handle that isn't open, the same number enter() puts in its records.
  return found ? found->number : 0;
}

uint32_t Bus::openHandles() {
  std::shared_lock<std::shared_mutex> guard(tableLock_);
  return static_cast<uint32_t>(handles_.size());
}

uint32_t Bus::pendingRequests() {
  std::lock_guard<std::mutex> guard(pendingLock_);
  // A request leaves this count when its reply is queued, which is before its reply entry runs.
  return static_cast<uint32_t>(pending_.size());
}

uint32_t Bus::subscriptionCount() {
  std::shared_lock<std::shared_mutex> guard(tableLock_);
  return static_cast<uint32_t>(subscriptions_.size());
}

}  // namespace Signalmesh
