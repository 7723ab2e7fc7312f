// The host's binding of its bus library: Signalmesh.dll from the host's own folder, the
// bus table, the test-control table, and the host's own bus handle through which it
// publishes and requests what the command line asks for.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "host_output.h"
#include "bus_monitor.h"
#include "host_signal.h"
#include "runtime/host_bus_api.h"
#include "signalmesh_control.h"

namespace ModHost {

class HostBus {
 public:
  HostBus(HostOutput& output, HostSignal& signal, BusMonitor& monitor)
      : output_(output), signal_(signal), monitor_(monitor) {}
  ~HostBus();
  // Loads the library and gets its tables; false (after an error line) when not. The
  // monitor then watches the bus.
  bool load();
  // The host's own handle, for the command line's publish and request actions.
  bool openOwnHandle();
  const Norvel::BusFunctionTable* table() const { return table_; }
  const Signalmesh::ControlTable* control() const { return control_; }

  // A handle for a module or participant; null after an error line.
  void* openHandle(const std::wstring& owner);
  void closeHandle(void* handle, const std::wstring& owner);
  uint64_t handleNumber(void* handle) const { return control_ && handle ? control_->handleNumber(handle) : 0; }

  // Publishes the message `count` times at once; one publish line (with the count when it is
  // not 1) and the first failing status, else 0.
  uint32_t publish(const std::wstring& topic, const std::wstring& payload, uint64_t count = 1);
  uint32_t request(const std::wstring& topic, const std::wstring& payload, uint64_t timeoutMs);
  // A message from outside the process (the bus's inject control), with this session id.
  uint32_t inject(uint32_t sessionId, const std::wstring& topic, const std::wstring& payload);
  uint32_t outstandingRequests() const { return outstanding_; }
  bool idle() const;

  void close();  // the host's own handle: entry 7, then entry 1

 private:
  static uint32_t onReply(void* context, uint64_t requestId, const Norvel::MessageHeader* header,
                          const wchar_t* topic, const wchar_t* sender, const wchar_t* payload, uint32_t status);

  HostOutput& output_;
  HostSignal& signal_;
  BusMonitor& monitor_;
  HMODULE library_ = nullptr;
  const Norvel::BusFunctionTable* table_ = nullptr;
  const Signalmesh::ControlTable* control_ = nullptr;
  void* handle_ = nullptr;
  std::atomic<uint64_t> nextRequestId_{0};
  std::atomic<uint32_t> outstanding_{0};
};

}  // namespace ModHost
