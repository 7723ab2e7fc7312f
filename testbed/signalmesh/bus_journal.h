// What the bus stand-in keeps for tests: the record of calls and messages, the observer,
// the entries made to fail and the timing options.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "signalmesh_control.h"

namespace Signalmesh {

class BusJournal {
 public:
  // True when a record would reach anyone (kept or observed): callers skip building it otherwise.
  bool wanted() const { return recording_.load(std::memory_order_relaxed) || observed_.load(std::memory_order_relaxed); }
  // Numbers the record, hands it to the observer and keeps a copy when recording.
  void add(Record record);

  void setObserver(Observer observer, void* context);
  void setRecording(bool on) { recording_ = on; }
  uint64_t count();
  bool read(uint64_t index, Record* out);
  void clear();

  // Failure injection: returns true (and the status) when this call of `entry` must fail.
  bool shouldFail(uint32_t entry, uint32_t* status);
  void failEntry(uint32_t entry, uint32_t status, uint32_t times);
  // Name subscriptions refused by topic (null: none any more).
  void refuseName(const wchar_t* topic);
  bool refusesName(const wchar_t* topic);

  bool option(Option option) const;
  void setOption(Option option, uint32_t value);

  void reset();

 private:
  struct Kept {
    Record record;
    std::wstring topic;
    std::wstring sender;
    std::wstring payload;
  };
  struct Failure {
    uint32_t status;
    uint32_t times;
  };

  std::mutex recordLock_;
  std::deque<Kept> records_;  // a deque keeps the strings of older records in place
  uint64_t nextSequence_ = 0;
  Observer observer_ = nullptr;
  void* observerContext_ = nullptr;
  std::atomic<bool> recording_{true};
  std::atomic<bool> observed_{false};

  std::mutex failureLock_;
  std::map<uint32_t, Failure> failures_;
  std::atomic<bool> anyFailure_{false};
  std::set<std::wstring> refusedNames_;
  std::atomic<bool> anyRefusal_{false};

  std::atomic<bool> replyBeforeReturn_{false};
  std::atomic<bool> silentTimeouts_{false};
};

}  // namespace Signalmesh
