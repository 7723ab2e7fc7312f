// The culture change module: applies a changed culture of the user's product, announced by
// the synchronisation module or forced through the registry, to the product's query
// parameters, the suite's other registry copies and the updater, and asks for a new
// enrollment.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "culture_parameters.h"
#include "runtime/base_module.h"
#include "runtime/json_formatter.h"
#include "runtime/module_threads.h"
#include "runtime/program_starter.h"
#include "suite/culture_registry.h"
#include "suite/module_conditions.h"

namespace Norvel {

// The update-manager wait's period and limit. The defaults are the product's; each can be
// replaced by a DWORD under HKLM "SOFTWARE\Quorva\QWK\Settings\LocaleShift" (used by tests).
struct LocaleShiftSettings {
  int32_t requestPeriodMs = 60000;
  int32_t updateWaitMs = 900000;

  static LocaleShiftSettings read();
};

// The string member `name` of the payload's root object; false, logged ("can't find %s
// property", "wrong type of %s property"), when it is missing or not a string.
bool readPayloadString(const JSONFormatter::Value& payload, const wchar_t* name, std::wstring& out);

// The payload of "KYB.CultureChanged": a compact JSON object with the one string member
// "culture".
std::wstring cultureChangedPayload(const std::wstring& culture);

class LocaleShiftImpl : public BaseModule {
 public:
  // `starter` starts the updater utility (empty: the framework's real starter).
  explicit LocaleShiftImpl(std::shared_ptr<Tessel::IOCContainer> container,
                           std::shared_ptr<ProgramStarter> starter = nullptr);
  ~LocaleShiftImpl() override;

  uint32_t initialize() override;
  uint32_t start() override;
  // Joins the start thread after cutting its wait for the update manager short, then ends the
  // force-value watcher. (The subscription ends with the module lifecycle.)
  uint32_t uninitialize() override;

  uint32_t handleSubscriptionChanged(const std::shared_ptr<Message>& message);
  // Applies the change. A value that is not of its form (culture_value_forms.h) refuses the
  // whole change with 0x80000002 before anything is written; a stored culture too long to read
  // counts as none, so the change is applied over it.
  uint32_t doHandleSubscriptionChanged(const CultureParameters& values, bool startUp, bool forced);
  void onSyncForceChanged(int32_t value);
  bool forceCultureChange();

 private:
  void startThreadBody();
  // The module's stop (raised by the lifecycle before UninitializeModule) or its own flag.
  bool stopRequested() const { return stopRequested_.load() || stopSignal()->raised(); }

  LocaleShiftSettings settings_;
  std::shared_ptr<ProgramStarter> starter_;
  // Made by the start thread when it watches the value; ended by the stop. Under watcherLock_.
  std::unique_ptr<RegistryNotifier<int>> forceWatcher_;
  std::mutex watcherLock_;
  TestUpdateMgrCondition updateMgrCondition_;
  LibraryThread startThread_;
  std::atomic<bool> stopRequested_{false};
};

}  // namespace Norvel
