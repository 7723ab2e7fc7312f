// A host bus table of plain C functions over one in-test state, and a log recorder.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging.h"
#include "norvel_test/log_capture.h"
#include "runtime/host_bus_api.h"

namespace testing_bus {

struct PublishedCall {
  int entry;  // 2 or 8
  Norvel::MessageHeader header;
  std::wstring topic, sender, payload;
};

struct RequestCall {
  int entry;  // 3 or 9
  uint64_t requestId;
  void* replyContext;
  Norvel::HostReplyEntry replyEntry;
  Norvel::MessageHeader header;
  std::wstring topic;
  uint64_t timeoutMs;
};

struct SubscribeCall {
  int entry;  // 4 or 5
  void* context;
  Norvel::HostMessageEntry messageEntry;
  std::wstring name;
  uint32_t id;
};

struct FakeHostBus {
  // What the entries answer.
  uint32_t getHandleStatus = 0;
  uint32_t releaseStatus = 0;
  std::vector<uint32_t> publishResults;  // consumed in order; 0 when exhausted
  uint32_t requestStatus = 0;
  bool refuseSubscriptions = false;
  // Runs inside entry 3/9 before it returns (e.g. to answer at once).
  std::function<void(const RequestCall&)> onRequest;

  // What the entries saw.
  std::vector<PublishedCall> published;
  std::vector<RequestCall> requests;
  std::vector<SubscribeCall> subscriptions;
  std::vector<uint32_t> unsubscribed;
  int handlesOpened = 0;
  int handlesReleased = 0;
  int replyEntryUnregistered = 0;
  uint32_t nextSubscriptionId = 100;

  // The table over the current fake (one fake is installed at a time).
  static const Norvel::BusFunctionTable* table();
  static void* handle();
};

// Installs a fake as the state of the table's functions for the scope.
class ScopedFakeHostBus {
 public:
  explicit ScopedFakeHostBus(FakeHostBus& fake);
  ~ScopedFakeHostBus();
};

// True when a bus library sits beside the test program (then the "no bus library" cases
// cannot be shown).
bool busLibraryBesideProgram();

using LogRecorder = NorvelTest::LogCapture;

}  // namespace testing_bus
