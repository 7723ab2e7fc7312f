// The module manager: loads deliverables, drives each module through its entry table in
// the order the modules expect (NewModule, InitializeModuleV2 or InitializeModule,
// StartModule ... StopModule, UninitializeModule, DestroyModule), and serves the unload
// function the modules call to ask to be unloaded.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "command_line.h"
#include "host_bus.h"
#include "host_output.h"
#include "host_signal.h"
#include "runtime/module_abi.h"

namespace ModHost {

class ModuleManager {
 public:
  ModuleManager(HostBus& bus, HostOutput& output, HostSignal& signal, bool legacyInit)
      : bus_(bus), output_(output), signal_(signal), legacyInit_(legacyInit) {}
  ~ModuleManager() { unloadAll(); }
  // Test option: an unload request tears the module down inside the call, on the module's
  // own thread (StopModule, UninitializeModule, DestroyModule; the library is freed later).
  void setUnloadInCall(bool inCall) { unloadInCall_ = inCall; }
  // Test option: a pause between UninitializeModule and DestroyModule, in which what the module
  // still runs after its uninitialisation would show.
  void setDestroyDelay(uint64_t ms) { destroyDelayMs_ = ms; }

  // Loads the deliverable, creates, initialises and starts its module.
  void load(const ModuleSpec& spec, const std::vector<Property>& commonProperties);
  // DirectMessage to module `index` (in load order).
  void direct(size_t index, const std::wstring& topic, const std::wstring& payload);
  // Tears down the modules whose unload was asked for; on the host's main thread only.
  void processUnloads();
  bool unloadsWaiting();
  // Every module still loaded, last loaded first.
  void unloadAll();
  bool allSucceeded() const { return allSucceeded_.load(); }
  void failed() { allSucceeded_ = false; }

 private:
  enum class State { Created, Initialized, Started, Failed };
  struct Loaded {
    std::wstring name;
    std::wstring path;
    HMODULE library = nullptr;
    const Norvel::ModuleFunctionTable* table = nullptr;
    Norvel::ModuleHandle* handle = nullptr;
    void* busHandle = nullptr;
    State state = State::Created;
    bool skipUninitialize = false;
    bool tearingDown = false;  // guarded by unloadLock_: one thread runs the module's teardown
  };

  static uint32_t unloadModule(void* context, const wchar_t* moduleName, uint32_t reserved);
  uint32_t entry(Loaded& module, const wchar_t* name, uint32_t status);
  void tearDown(Loaded& module);
  // The module's entries from StopModule to DestroyModule and its bus handle, by the thread
  // that set `tearingDown`.
  void tearDownModule(Loaded& module);
  void error(const std::wstring& text, const std::wstring& module);

  HostBus& bus_;
  HostOutput& output_;
  HostSignal& signal_;
  bool legacyInit_;
  bool unloadInCall_ = false;
  uint64_t destroyDelayMs_ = 0;
  std::atomic<bool> allSucceeded_{true};
  std::vector<std::unique_ptr<Loaded>> modules_;  // load order; torn-down ones stay, without handle
  std::mutex unloadLock_;
  struct UnloadRequest {
    std::wstring name;
    std::chrono::steady_clock::time_point when;
  };
  std::vector<UnloadRequest> unloadRequests_;
  std::atomic<int> insideUnload_{0};  // unload calls that have not returned yet
};

}  // namespace ModHost
