// The culture look-up module: once the suite has settled, asks the look-up service for the
// user's culture and SKU and announces them as a provision list.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "culture_lookup_request.h"
#include "runtime/base_module.h"
#include "runtime/module_threads.h"
#include "runtime/stop_signal.h"
#include "services/http_cancel.h"
#include "suite/module_conditions.h"

namespace Norvel {

// Time limits and the service address. The defaults are the product's; each can be replaced
// by a value under HKLM "SOFTWARE\Quorva\QWK\Settings\LocaleQuery" (used by tests). The
// values are normally absent, so they are read without log records.
struct LocaleQuerySettings {
  int32_t requestPeriodMs = 60000;
  int32_t subscriptionWaitMs = 300000;
  int32_t oobeWaitSeconds = 1800;
  int32_t updateWaitMs = 900000;
  std::wstring serviceUrl = L"https://culturelookup.quorva.com";

  static LocaleQuerySettings read();
};

// One look-up attempt and one publish; no module state beyond the bus and the settings.
enum class LookUpOutcome {
  Found,             // the values are filled
  Failed,            // no usable answer
  AlreadyPerformed,  // the marker is there: no look-up is made
  Cut,               // `cancel` (the module's stop) cut the service call: no hit, nothing to publish
};
// `cancel` ends the service call where it waits on the network, at once.
LookUpOutcome lookUpCulture(const std::wstring& serviceUrl, CultureValues& values, int32_t attempt,
                            const std::shared_ptr<HttpCancel>& cancel = nullptr);
bool getCultureFromBackEnd(const std::wstring& serviceUrl, CultureValues& values, int32_t attempt);
std::wstring GetNVBID();
using PublishFunction = std::function<uint32_t(const std::shared_ptr<Message>&)>;
bool publishCultureChange(const PublishFunction& publish, const std::wstring& sender, const CultureValues& values);

// The wait for the end of the out-of-box experience: until "OOBEDone" (read by `readDone`)
// is 1 at the start, changes to another value than 0 or can no longer be read, until
// `signalled` is set (under `mutex`, woken through `wakeUp`), or at most `limit`. The value is
// watched, and tested once more once the watch is in place, so a change made while the
// watch was being set up is not missed.
void waitForOobeDone(std::mutex& mutex, std::condition_variable& wakeUp, bool& signalled, std::chrono::seconds limit,
                     const std::function<bool(int32_t&)>& readDone);

class LocaleQueryImpl : public BaseModule {
 public:
  // How long the stop waits for a running look-up attempt (whose service call it cut).
  static constexpr uint64_t kAttemptGraceMs = 3000;

  explicit LocaleQueryImpl(std::shared_ptr<Tessel::IOCContainer> container);
  ~LocaleQueryImpl() override;

  uint32_t initialize() override;
  uint32_t uninitialize() override;

  uint32_t handleCultureLookUp(const std::shared_ptr<Message>& message);
  uint32_t handleCultureChange(const std::shared_ptr<Message>& message);

 private:
  void workerBody();
  void waitForOOBE();
  bool stopRequested();
  // The stop came at least kAttemptGraceMs ago: an attempt still running then is abandoned.
  bool attemptOverdue();
  // One look-up and the publish of its values, on an attempt thread of its own. The stop cuts
  // its service call, so the stop waits for it; only one still running kAttemptGraceMs after the
  // stop (held by a COM server, say) is abandoned. No value: abandoned.
  enum class AttemptResult { LookUpFailed, PublishFailed, Published, AlreadyPerformed, Cut };
  std::optional<AttemptResult> runLookUpAttempt(int32_t attempt);
  bool publishCultureChange(const CultureValues& values);

  LocaleQuerySettings settings_;
  LibraryThread worker_;
  std::condition_variable retryWakeUp_;
  std::condition_variable oobeWakeUp_;
  std::shared_ptr<MsgCondition> subscriptionCondition_;
  TestUpdateMgrCondition updateMgrCondition_;
  std::mutex retryMutex_;
  std::mutex oobeMutex_;
  bool stopRequested_ = false;
  bool oobeSignalled_ = false;
  int32_t retryInterval_ = 3600;
  // On-demand look-ups waiting for their attempt (guarded by the retry mutex); the stop waits
  // until they have left.
  int onDemandWaits_ = 0;
  std::condition_variable onDemandLeft_;
  std::shared_ptr<PublishGate> publishGate_;
  // Every service call of the module; cancelled by the stop.
  std::shared_ptr<HttpCancel> httpCancel_ = std::make_shared<HttpCancel>();
  // GetTickCount64 of the stop's first sight; 0 before it.
  std::atomic<uint64_t> stopSince_{0};
  StopSignal::Registration cancelOnStop_;
};

}  // namespace Norvel
