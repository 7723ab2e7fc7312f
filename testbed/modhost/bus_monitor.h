// Prints what happens on the bus (from the bus library's test-control observer) and
// notices the topic the host waits for.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "host_output.h"
#include "host_signal.h"
#include "signalmesh_control.h"

namespace ModHost {

class BusMonitor {
 public:
  BusMonitor(HostOutput& output, HostSignal& signal, bool traceBus) : output_(output), signal_(signal), traceBus_(traceBus) {}
  void setUntil(const std::wstring& topic) { until_ = topic; }
  bool untilSeen() const { return untilSeen_; }
  void nameHandle(uint64_t number, const std::wstring& owner);

  static void observe(void* context, const Signalmesh::Record* record);

 private:
  void onRecord(const Signalmesh::Record& record);
  void addOwner(JsonLine& line, const char* key, uint64_t handle);
  void addSubscription(JsonLine& line, uint32_t id);

  HostOutput& output_;
  HostSignal& signal_;
  bool traceBus_;
  std::wstring until_;
  std::atomic<bool> untilSeen_{false};
  std::mutex lock_;
  std::map<uint64_t, std::wstring> owners_;
  std::map<uint32_t, std::pair<bool, std::wstring>> subscriptions_;  // id -> (pattern, text)
};

}  // namespace ModHost
