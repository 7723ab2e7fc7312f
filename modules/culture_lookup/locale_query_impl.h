// The culture look-up module: once the suite has settled, asks the look-up service for the
// user's culture and SKU and announces them as a provision list.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "culture_lookup_request.h"
#include "module_conditions.h"
#include "runtime/base_module.h"

namespace Norvel {

// Time limits and the service address. The defaults are the product's; each can be replaced
// by a value under HKLM "SOFTWARE\Quorva\QWK\Settings\LocaleQuery" (used by tests).
struct LocaleQuerySettings {
  int32_t requestPeriodMs = 60000;
  int32_t subscriptionWaitMs = 300000;
  int32_t oobeWaitSeconds = 1800;
  int32_t updateWaitMs = 900000;
  std::wstring serviceUrl = L"https://culturelookup.quorva.com";

  static LocaleQuerySettings read();
};

// One look-up attempt and one publish; no module state beyond the bus and the settings.
bool getCultureFromBackEnd(const std::wstring& serviceUrl, CultureValues& values, int32_t attempt);
std::wstring GetNVBID();
bool publishCultureChange(MessageBus& bus, const std::wstring& sender, const CultureValues& values);

class LocaleQueryImpl : public BaseModule {
 public:
  explicit LocaleQueryImpl(std::shared_ptr<Tessel::IOCContainer> container);
  ~LocaleQueryImpl() override;

  uint32_t initialize() override;
  uint32_t uninitialize() override;

  uint32_t handleCultureLookUp(const std::shared_ptr<Message>& message);
  uint32_t handleCultureChange(const std::shared_ptr<Message>& message);

 private:
  void workerBody();
  void waitForOOBE();
  // Waits on the condition until it is satisfied, the limit passes or a stop is requested.
  void waitUnlessStopped(const std::function<bool(int32_t)>& waitSlice, int32_t limitMs);
  bool stopRequested();
  bool getCultureFromBackEnd(CultureValues& values, int32_t attempt);
  // The worker's attempt: abandoned (left to end on its own thread) when a stop comes first.
  enum class AttemptOutcome { Succeeded, Failed, Abandoned };
  AttemptOutcome runLookUpAttempt(CultureValues& values, int32_t attempt);
  bool publishCultureChange(const CultureValues& values);

  LocaleQuerySettings settings_;
  std::thread worker_;
  std::condition_variable retryWakeUp_;
  std::condition_variable oobeWakeUp_;
  std::shared_ptr<MsgCondition> subscriptionCondition_;
  TestUpdateMgrCondition updateMgrCondition_;
  std::mutex retryMutex_;
  std::mutex oobeMutex_;
  bool stopRequested_ = false;
  bool oobeSignalled_ = false;
  int32_t retryInterval_ = 3600;
};

}  // namespace Norvel
