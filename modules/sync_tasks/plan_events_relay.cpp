// The subscription change relay: a burst of "Core.Subscription.Change" becomes one
// "Core.Subscription.SubscriptionUpdated", five seconds after its last message.
#include <windows.h>
#include <process.h>

#include <cerrno>

#include "base/com_owners.h"
#include "plan_events_impl.h"
#include "plan_events_log.h"
#include "runtime/module_status.h"

namespace Norvel {
namespace {

constexpr DWORD kQuietPeriodMs = 5000;
// Signalled while a fresh installation of the suite runs.
constexpr wchar_t kFreshInstallationEvent[] = L"Global\\52C2E245-4E49-415F-B59D-68A14EB10E87";

bool freshInstallationRunning() {
  UniqueHandle event(OpenEventW(SYNCHRONIZE, FALSE, kFreshInstallationEvent));
  return event && WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0;
}

}  // namespace

uint32_t PlanEventsImpl::handleSubscriptionChangeMessage(const std::shared_ptr<Message>&) {
  PE_LOG(ETWLogging::LevelNormal, L"Norvel::PlanEventsImpl::handleSubscriptionChangeMessage",
         L"SubscriptionChange message is received");
  if (!changeEvent_) return MODULE_STATUS_UNSUCCESSFUL;
  SetEvent(changeEvent_.get());
  CQvLockGuard guard(&workerLock_);
  if (changeWorker_ && changeWorkerDone_) {
    // Past its wait: it publishes what it gathered and ends; this change needs a new worker.
    WaitForSingleObject(changeWorker_.get(), INFINITE);
    changeWorker_.reset();
  }
  if (!changeWorker_) {
    uintptr_t thread = _beginthreadex(nullptr, 0, &PlanEventsImpl::ProcessSubscriptionChangeThread, this, 0, nullptr);
    if (thread == 0) {
      PE_LOG(ETWLogging::LevelError, L"Norvel::PlanEventsImpl::handleSubscriptionChangeMessage",
             L"Failed to start ProcessSubscriptionChangeThread thread. ErrorCode: %d", errno);
      return MODULE_STATUS_UNSUCCESSFUL;
    }
    changeWorker_.reset(reinterpret_cast<HANDLE>(thread));
    changeWorkerDone_ = false;
  }
  return MODULE_STATUS_SUCCESS;
}

unsigned __stdcall PlanEventsImpl::ProcessSubscriptionChangeThread(void* module) {
  if (module == nullptr) {
    PE_LOG(ETWLogging::LevelError, L"Norvel::PlanEventsImpl::ProcessSubscriptionChangeThread",
           L"The paseed in parameter is invalid");
    return ERROR_INVALID_PARAMETER;
  }
  try {
    return static_cast<PlanEventsImpl*>(module)->relayChanges();
  } catch (...) {
    return MODULE_STATUS_UNKNOWN_EXCEPTION;
  }
}

uint32_t PlanEventsImpl::relayChanges() {
  static const wchar_t kFunction[] = L"Norvel::PlanEventsImpl::ProcessSubscriptionChangeThread";
  const HANDLE events[] = {changeEvent_.get(), exitEvent_.get()};
  for (;;) {
    DWORD woken = WaitForMultipleObjects(2, events, FALSE, kQuietPeriodMs);
    if (woken == WAIT_OBJECT_0) {
      PE_LOG(ETWLogging::LevelInformation, kFunction, L"Core.Subscription.Change is received");
      continue;
    }
    if (woken == WAIT_OBJECT_0 + 1) {
      PE_LOG(ETWLogging::LevelInformation, kFunction, L"Exit event is signaled");
    } else if (woken == WAIT_TIMEOUT) {
      PE_LOG(ETWLogging::LevelInformation, kFunction,
             L"Timeout before any future Core.Subscription.Change is received. We will go ahead publish "
             L"subscription change message");
    } else {
      PE_LOG(ETWLogging::LevelError, kFunction, L"Wait failed. ErrorCode: %d", static_cast<int>(GetLastError()));
    }
    break;
  }
  {
    // From here on a change message starts the next worker (after joining this one).
    CQvLockGuard guard(&workerLock_);
    changeWorkerDone_ = true;
  }
  std::wstring payload;
  {
    ScopedCoInit apartment(COINIT_MULTITHREADED);
    if (subscription_) {
      payload = buildSubscriptionUpdatePayload(*subscription_);
    } else {
      AccountManagerSubscription current;
      payload = buildSubscriptionUpdatePayload(current);
    }
  }
  if (freshInstallationRunning()) {
    printLine(L"In the middle of fresh installation, don't publish Core.Subscription.SubscriptionUpdated and don't "
              L"report GA counter");
    return 0;
  }
  if (payload.empty()) {
    // No subscription to read: nothing changed that a reader could take, so nothing goes out.
    PE_LOG(ETWLogging::LevelInformation, kFunction,
           L"No subscription data to relay, Core.Subscription.SubscriptionUpdated is not published.");
    return 0;
  }
  PE_LOG(ETWLogging::LevelInformation, kFunction, L"Publishing Core.Subscription.SubscriptionUpdated message.");
  publishMessage(L"Core.Subscription.SubscriptionUpdated", payload);
  return 0;
}

}  // namespace Norvel
