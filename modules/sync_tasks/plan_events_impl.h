// The synchronisation module: it runs the suite's sync program on request, removes
// applications through the updater, writes log lines it is sent, acts on sync results and
// relays bursts of subscription changes as one "Core.Subscription.SubscriptionUpdated".
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/qv_util_loader.h"
#include "base/unique_handle.h"
#include "notify_policy.h"
#include "runtime/base_module.h"
#include "runtime/message.h"
#include "runtime/module_threads.h"
#include "runtime/program_starter.h"
#include "runtime/stop_signal.h"
#include "services/http_cancel.h"
#include "subscription_update_payload.h"
#include "suite/qv_lock.h"
#include "sync_result.h"

namespace Norvel {

class PlanEventsImpl : public BaseModule {
 public:
  using Handler = std::function<uint32_t(const std::shared_ptr<Message>&)>;

  // How long a stop waits for the change workers to publish what they gathered.
  static constexpr DWORD kRelayStopWaitMs = 1000;
  // How long a change worker waits for the account manager's subscription.
  static constexpr int32_t kSubscriptionReadMs = 30000;
  // How long a removal waits for the updater utility's snapshot update, and for the updater's
  // uninstallation, before the next removal (the module's stop ends either wait at once).
  static constexpr DWORD kSnapshotWaitMs = 60000;
  static constexpr DWORD kUninstallWaitMs = 300000;

  // `subscription` gives the payload of the update relay; null reads the account manager.
  // `starter` starts the suite's programs; null: the framework's.
  explicit PlanEventsImpl(std::shared_ptr<SubscriptionSource> subscription = nullptr,
                          std::shared_ptr<ProgramStarter> starter = nullptr);
  ~PlanEventsImpl() override;
  PlanEventsImpl(const PlanEventsImpl&) = delete;
  PlanEventsImpl& operator=(const PlanEventsImpl&) = delete;

  uint32_t initialize() override;
  uint32_t start() override { return 0; }
  uint32_t stop() override { return 0; }
  uint32_t uninitialize() override;

  // Starts "qvsync.exe /force" from the product folder, after its trust check (the program
  // starter's): 0, or the failing step's code (no utility library, no product folder, or the
  // starter's error: 2 no program, 5 refused).
  virtual uint32_t forceQvSync();

  // The topics in subscription order.
  const std::map<std::wstring, Handler>& topicMap() const { return topicMap_; }

  uint32_t handleETWLogMessage(const std::shared_ptr<Message>& message);
  uint32_t handleSubscriptionChangeMessage(const std::shared_ptr<Message>& message);
  uint32_t handleRemoveAppsMessage(const std::shared_ptr<Message>& message);
  uint32_t handleRunAppsyncMessage(const std::shared_ptr<Message>& message);
  uint32_t handleSyncCompleteMessage(const std::shared_ptr<Message>& message);

  // Publishes `topic` with `payload` as this module: the answer to `request` when given, else
  // a new message. Prints "failed to publish: %s" on failure.
  uint32_t publishMessage(const std::wstring& topic, const std::wstring& payload,
                          const std::shared_ptr<Message>& request = nullptr);

  // The sync result: the payload's members into the record (false when one is missing or of
  // another type); the enrollment request, the notification and, for a sync the user started
  // from the user interface, the status change and the result alert.
  bool ProcessInfoSyncData(const std::wstring& payload);
  bool ProcessSyncComplete();
  void ProcessVerificationComplete();
  // Sets the suite's status event (opened, never created) and tells the lightweight API that
  // the protection status changed: whether the API took it.
  bool NotifyStatusChange();
  const SyncResult& syncResult() const { return syncResult_; }

 private:
  void buildTopicMap();
  // One removal's steps: the updater utility drops the application from the install snapshot,
  // then the updater uninstalls it; each is waited for (at most its bound, or until the stop).
  enum class Removal { Done, Failed, Unfinished };
  Removal RemoveFromInstallSnapshot(const std::wstring& appId);
  Removal LaunchApplicationStatusReporter(const std::wstring& appId);
  // A removal program with its arguments, from the suite's folders, waited for at most `waitMs`
  // or until the module stops: its start's result.
  StartResult startRemovalProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
                                  DWORD waitMs);
  bool stopping() const { return stopSignal()->raised(); }
  // The HTTP calls of this initialisation, cut by the module's stop.
  void armHttpCancel();

  // The post-sync steps, then the notification decision: notify now, and/or at the next
  // logon. Today there are no post-sync steps and the decision is the installation's policy
  // (notify_policy.h; none: neither). This is the one place that decides; the caller only
  // acts on the two flags.
  NotifyDecision _ShouldINotify();
  // The updater's notify mode now, or as the task "qvupdNotifytsk" at the next logon.
  void _RunNotify();
  void _CreateNotifyTask();

  // The change relay (plan_events_relay.cpp). A change worker waits until changes settle or
  // the module stops, then reads the subscription and publishes once. It holds what it uses
  // (the events, the subscription source, the module's bus through a gate), never the module:
  // no delivery waits for a worker, and a stop that gives up waiting for one (at most
  // kRelayStopWaitMs) leaves it to end on its own, publishing nothing after that.
  struct RelayState;
  struct ChangeWorker {
    LibraryThread thread;
    std::shared_ptr<std::atomic<bool>> pastWait;
  };
  static uint32_t relayChanges(const std::shared_ptr<RelayState>& relay, std::atomic<bool>& pastWait);
  // The relay of one initialisation: its events (their failures logged) and its gate.
  void startRelay();
  // The workers end (bounded); the relay is released. Once per initialisation.
  void stopRelay();

  std::map<std::wstring, Handler> topicMap_;
  // The relay of this initialisation (null before `initialize` and after the stop) and its
  // workers: the one still in its quiet period, and those past it that still publish. Guarded
  // by workerLock_; a worker is never waited for under it.
  std::shared_ptr<RelayState> relay_;
  std::optional<ChangeWorker> changeWorker_;
  std::vector<ChangeWorker> endingWorkers_;
  bool utilityLoaded_ = false;
  CQvLock workerLock_;
  QvUtilLoader utilityLoader_;
  std::shared_ptr<SubscriptionSource> subscription_;
  std::shared_ptr<ProgramStarter> starter_;
  std::shared_ptr<HttpCancel> httpCancel_;
  StopSignal::Registration httpStop_;
  SyncResult syncResult_;
};

}  // namespace Norvel
