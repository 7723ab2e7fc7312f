/*
 * Numbers records of bus activity under one lock, shows each to the observer and, while recording
 * is on, keeps a copy that can be read back by index. Injected failures and refused topics live
 * under a second lock, each with an atomic flag so that the usual case of none set is answered
 * without locking. The options are plain atomics.
 */
#include "bus_journal.h"

#include <windows.h>

namespace Signalmesh {

namespace {
// Constructing a std::wstring from a null pointer is undefined, so records without text are kept
// with empty strings.
const wchar_t* orEmpty(const wchar_t* text) { return text ? text : L""; }
}  // namespace

void BusJournal::add(Record record) {
  record.threadId = GetCurrentThreadId();
  std::lock_guard<std::mutex> guard(recordLock_);
  record.sequence = nextSequence_++;
  // The observer runs under recordLock_, which is not recursive: calling count, read, clear or
  // setObserver from it would deadlock. It sees the caller's own pointers, which may be null, and
  // is called even when recording is off.
  if (observer_) {
    observer_(observerContext_, &record);
  }
  if (recording_.load(std::memory_order_relaxed)) {
    records_.push_back(Kept{record, orEmpty(record.topic), orEmpty(record.sender), orEmpty(record.payload)});
    // The pointers are set only once the element is in the deque, because moving a short
    // std::wstring can change the address of its characters.
    Kept& kept = records_.back();
    kept.record.topic = kept.topic.c_str();
    kept.record.sender = kept.sender.c_str();
    kept.record.payload = kept.payload.c_str();
  }
}

// Waits for a running observer call to end, so after the return the previous context is no longer
// used.
void BusJournal::setObserver(Observer observer, void* context) {
  std::lock_guard<std::mutex> guard(recordLock_);
  observer_ = observer;
  observerContext_ = context;
  observed_ = observer != nullptr;
}

uint64_t BusJournal::count() {
  std::lock_guard<std::mutex> guard(recordLock_);
  return records_.size();
}

bool BusJournal::read(uint64_t index, Record* out) {
  std::lock_guard<std::mutex> guard(recordLock_);
  if (!out || index >= records_.size()) {
    return false;
  }
  *out = records_[static_cast<size_t>(index)].record;
  return true;
}

void BusJournal::clear() {
  std::lock_guard<std::mutex> guard(recordLock_);
  records_.clear();
}

bool BusJournal::shouldFail(uint32_t entry, uint32_t* status) {
  if (!anyFailure_.load(std::memory_order_relaxed)) {
    return false;
  }
  std::lock_guard<std::mutex> guard(failureLock_);
  auto found = failures_.find(entry);
  if (found == failures_.end()) {
    return false;
  }
  *status = found->second.status;
  // With times = 2 the first call leaves 1 and the second reaches 0 and erases the entry, yet both
  // report the failure. kFailAlways is not counted down.
  if (found->second.times != kFailAlways && --found->second.times == 0) {
    failures_.erase(found);
    anyFailure_ = !failures_.empty();
  }
  return true;
}

void BusJournal::failEntry(uint32_t entry, uint32_t status, uint32_t times) {
  std::lock_guard<std::mutex> guard(failureLock_);
  if (times == 0) {
    failures_.erase(entry);
  } else {
    failures_[entry] = Failure{status, times};
  }
  anyFailure_ = !failures_.empty();
}

void BusJournal::refuseName(const wchar_t* topic) {
  std::lock_guard<std::mutex> guard(failureLock_);
  if (topic == nullptr) {
    refusedNames_.clear();
  } else {
    refusedNames_.insert(topic);
  }
  anyRefusal_ = !refusedNames_.empty();
}

bool BusJournal::refusesName(const wchar_t* topic) {
  if (!anyRefusal_.load(std::memory_order_relaxed) || topic == nullptr) {
    return false;
  }
  std::lock_guard<std::mutex> guard(failureLock_);
  // The match is exact and case-sensitive, on the whole topic.
  return refusedNames_.count(topic) != 0;
}

bool BusJournal::option(Option option) const {
  switch (option) {
    case Option::ReplyBeforeRequestReturns:
      return replyBeforeReturn_;
    case Option::SilentTimeouts:
      return silentTimeouts_;
    case Option::Recording:
      return recording_;
  }
  return false;
}

void BusJournal::setOption(Option option, uint32_t value) {
  switch (option) {
    case Option::ReplyBeforeRequestReturns:
      replyBeforeReturn_ = value != 0;
      break;
    case Option::SilentTimeouts:
      silentTimeouts_ = value != 0;
      break;
    case Option::Recording:
      recording_ = value != 0;
      break;
  }
}

// nextSequence_ is not set back, so later records continue the old numbering while their indexes
// restart at 0.
void BusJournal::reset() {
  setObserver(nullptr, nullptr);
  clear();
  {
    std::lock_guard<std::mutex> guard(failureLock_);
    failures_.clear();
    anyFailure_ = false;
    refusedNames_.clear();
    anyRefusal_ = false;
  }
  replyBeforeReturn_ = false;
  silentTimeouts_ = false;
  recording_ = true;
}

}  // namespace Signalmesh
