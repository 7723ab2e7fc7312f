// The subscription change relay: a burst of "Core.Subscription.Change" becomes one
// "Core.Subscription.SubscriptionUpdated", five seconds after its last message.
//
// A change worker holds the relay's state, never the module: the handler on the delivery
// thread only signals and starts a worker (it never waits for one), and the module's stop
// waits for its workers at most kRelayStopWaitMs; a worker still running then ends on its own
// and publishes nothing (the gate is closed). The account manager's read is bounded too.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include "base/com_owners.h"
#include "base/suite_events.h"
#include "plan_events_impl.h"
#include "plan_events_log.h"
#include "runtime/module_status.h"

namespace Norvel {

struct PlanEventsImpl::RelayState {
  UniqueHandle changeEvent;  // auto-reset: one signal per change message
  UniqueHandle exitEvent;    // manual-reset: the module stops
  std::shared_ptr<SubscriptionSource> source;  // null: the account manager's subscription
  std::shared_ptr<PublishGate> gate;           // the module's bus until it stops
  std::wstring sender;
  // Orders a change message against the end of a worker's wait, so that no change falls
  // between them unseen.
  std::mutex lock;
};

namespace {

constexpr DWORD kQuietPeriodMs = 5000;
// Signalled while a fresh installation of the suite runs.
constexpr wchar_t kFreshInstallationEvent[] = L"Global\\52C2E245-4E49-415F-B59D-68A14EB10E87";
constexpr wchar_t kUpdatedTopic[] = L"Core.Subscription.SubscriptionUpdated";

// The suite's installer sets the event; one another account made first is not the suite's and
// holds nothing back.
bool freshInstallationRunning() {
  UniqueHandle event = openSuiteEvent(kFreshInstallationEvent, SYNCHRONIZE);
  return event && WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0;
}

}  // namespace

void PlanEventsImpl::startRelay() {
  static const wchar_t kFunction[] = L"Norvel::PlanEventsImpl::initialize";
  auto relay = std::make_shared<RelayState>();
  relay->changeEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!relay->changeEvent) {
    PE_LOG(ETWLogging::LevelError, kFunction, L"Failed to create subscription change event. ErrorCode: %d",
           static_cast<int>(GetLastError()));
  }
  relay->exitEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!relay->exitEvent) {
    PE_LOG(ETWLogging::LevelError, kFunction, L"Failed to create exit event. ErrorCode: %d",
           static_cast<int>(GetLastError()));
  }
  relay->source = subscription_;
  relay->gate = std::make_shared<PublishGate>(*this);
  relay->sender = getModuleName();
  CQvLockGuard guard(&workerLock_);
  relay_ = std::move(relay);
}

void PlanEventsImpl::stopRelay() {
  std::shared_ptr<RelayState> relay;
  std::vector<ChangeWorker> workers;
  {
    CQvLockGuard guard(&workerLock_);
    relay = std::move(relay_);
    relay_.reset();
    if (changeWorker_) workers.push_back(std::move(*changeWorker_));
    changeWorker_.reset();
    for (auto& worker : endingWorkers_) workers.push_back(std::move(worker));
    endingWorkers_.clear();
  }
  if (!relay) return;
  if (relay->exitEvent) SetEvent(relay->exitEvent.get());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRelayStopWaitMs);
  for (auto& worker : workers) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!worker.thread.joinOrDetach(static_cast<DWORD>(std::max<int64_t>(left.count(), 0)))) {
      PE_LOG(ETWLogging::LevelError, L"Norvel::PlanEventsImpl::uninitialize",
             L"A change worker still runs after %lu ms: it ends on its own and publishes nothing.", kRelayStopWaitMs);
    }
  }
  relay->gate->close();
}

uint32_t PlanEventsImpl::handleSubscriptionChangeMessage(const std::shared_ptr<Message>&) {
  static const wchar_t kFunction[] = L"Norvel::PlanEventsImpl::handleSubscriptionChangeMessage";
  PE_LOG(ETWLogging::LevelNormal, kFunction, L"SubscriptionChange message is received");
  CQvLockGuard guard(&workerLock_);
  if (!relay_ || !relay_->changeEvent) return MODULE_STATUS_UNSUCCESSFUL;
  {
    std::lock_guard<std::mutex> order(relay_->lock);
    SetEvent(relay_->changeEvent.get());
    if (changeWorker_ && changeWorker_->pastWait->load()) {
      // Past its wait: it publishes what it gathered and ends on its own; this change needs
      // a new worker.
      endingWorkers_.push_back(std::move(*changeWorker_));
      changeWorker_.reset();
    }
  }
  // Workers that have ended are let go (never waited for here).
  endingWorkers_.erase(std::remove_if(endingWorkers_.begin(), endingWorkers_.end(),
                                      [](ChangeWorker& worker) { return worker.thread.ended() && worker.thread.joinOrDetach(0); }),
                       endingWorkers_.end());
  if (!changeWorker_) {
    ChangeWorker worker;
    worker.pastWait = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<RelayState> relay = relay_;
    std::shared_ptr<std::atomic<bool>> pastWait = worker.pastWait;
    if (!worker.thread.start([relay, pastWait] { relayChanges(relay, *pastWait); })) {
      PE_LOG(ETWLogging::LevelError, kFunction, L"Failed to start ProcessSubscriptionChangeThread thread. ErrorCode: %d",
             static_cast<int>(GetLastError()));
      return MODULE_STATUS_UNSUCCESSFUL;
    }
    changeWorker_ = std::move(worker);
  }
  return MODULE_STATUS_SUCCESS;
}

uint32_t PlanEventsImpl::relayChanges(const std::shared_ptr<RelayState>& relay, std::atomic<bool>& pastWait) {
  static const wchar_t kFunction[] = L"Norvel::PlanEventsImpl::ProcessSubscriptionChangeThread";
  const HANDLE events[] = {relay->changeEvent.get(), relay->exitEvent.get()};
  const DWORD count = events[1] != nullptr ? 2 : 1;
  for (;;) {
    DWORD woken = WaitForMultipleObjects(count, events, FALSE, kQuietPeriodMs);
    if (woken == WAIT_OBJECT_0) {
      PE_LOG(ETWLogging::LevelInformation, kFunction, L"Core.Subscription.Change is received");
      continue;
    }
    if (woken == WAIT_OBJECT_0 + 1) {
      PE_LOG(ETWLogging::LevelInformation, kFunction, L"Exit event is signaled");
    } else if (woken == WAIT_TIMEOUT) {
      // A change that came while the wait ended restarts it: from here on the next change
      // message starts the next worker.
      std::lock_guard<std::mutex> order(relay->lock);
      if (WaitForSingleObject(events[0], 0) == WAIT_OBJECT_0) {
        PE_LOG(ETWLogging::LevelInformation, kFunction, L"Core.Subscription.Change is received");
        continue;
      }
      pastWait.store(true);
      PE_LOG(ETWLogging::LevelInformation, kFunction,
             L"Timeout before any future Core.Subscription.Change is received. We will go ahead publish "
             L"subscription change message");
    } else {
      PE_LOG(ETWLogging::LevelError, kFunction, L"Wait failed. ErrorCode: %d", static_cast<int>(GetLastError()));
    }
    break;
  }
  {
    std::lock_guard<std::mutex> order(relay->lock);
    pastWait.store(true);
  }
  // The account manager is an outside server: its read is given up after kSubscriptionReadMs, or
  // half the stop's wait after the module's stop (a read that answers by then is still relayed),
  // whichever comes first; the read then ends on its own thread and is dropped.
  std::shared_ptr<SubscriptionSource> source = relay->source;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSubscriptionReadMs);
  const HANDLE stopped = relay->exitEvent.get();
  std::optional<std::chrono::steady_clock::time_point> stopSeen;
  std::optional<std::optional<std::wstring>> read = runAbandonableAttempt<std::optional<std::wstring>>(
      [source]() -> std::optional<std::wstring> {
        ScopedCoInit apartment(COINIT_MULTITHREADED);
        if (source) return buildSubscriptionUpdatePayload(*source);
        AccountManagerSubscription current;
        return buildSubscriptionUpdatePayload(current);
      },
      [deadline, stopped, &stopSeen] {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return true;
        if (!stopSeen && stopped && WaitForSingleObject(stopped, 0) == WAIT_OBJECT_0) stopSeen = now;
        return stopSeen && now - *stopSeen >= std::chrono::milliseconds(kRelayStopWaitMs / 2);
      });
  if (!read || !*read) {
    PE_LOG(ETWLogging::LevelError, kFunction, L"The subscription could not be read within %d ms: nothing is published.",
           static_cast<int>(kSubscriptionReadMs));
    return MODULE_STATUS_TIMEOUT;
  }
  if (freshInstallationRunning()) {
    printLine(L"In the middle of fresh installation, don't publish Core.Subscription.SubscriptionUpdated and don't "
              L"report GA counter");
    return 0;
  }
  if ((*read)->empty()) {
    // No subscription to read: nothing changed that a reader could take, so nothing goes out.
    PE_LOG(ETWLogging::LevelInformation, kFunction,
           L"No subscription data to relay, Core.Subscription.SubscriptionUpdated is not published.");
    return 0;
  }
  PE_LOG(ETWLogging::LevelInformation, kFunction, L"Publishing Core.Subscription.SubscriptionUpdated message.");
  auto message = createMessage(kUpdatedTopic, relay->sender, **read);
  const uint32_t status = message ? relay->gate->publish(message) : MODULE_STATUS_NO_MEMORY;
  if (status == MODULE_STATUS_INVALID_STATE) {
    PE_LOG(ETWLogging::LevelError, kFunction, L"The module has stopped: Core.Subscription.SubscriptionUpdated is not published.");
  } else if (status != MODULE_STATUS_SUCCESS) {
    printLine(L"failed to publish: %s", kUpdatedTopic);
  }
  return 0;
}

}  // namespace Norvel
