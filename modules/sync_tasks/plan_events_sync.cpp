// The sync result: "Core.Subscription.Sync", sent by the updater when a synchronisation run
// ended.
#include <windows.h>

#include "alert_wrapper.h"
#include "base/com_owners.h"
#include "base/suite_events.h"
#include "create_process_helper.h"
#include "plan_events_impl.h"
#include "plan_events_log.h"
#include "post_sync_steps.h"
#include "qv_util_task_scheduler.h"
#include "runtime/module_status.h"
#include "runtime/process_api.h"
#include "services/sync_util.h"
#include "session_api.h"
#include "suite/qv_light_weight_api_wrapper.h"
#include "suite/qv_task.h"
#include "suite/suite_programs.h"
#include "suite/updater_path.h"
#include "sync_alert_resources.h"

namespace Norvel {
namespace {

// The "Global\" prefix puts the event in the namespace shared by all sessions, so a service and
// programs in user sessions reach the same object by this name.
constexpr wchar_t kStatusEvent[] = L"Global\\46F7586A-7DF4-402D-854F-15E0C9EBAC23";
// Both the registration and the two deletions use this name. If it changes, a task already
// registered under the old name is no longer found and removed.
constexpr wchar_t kNotifyTask[] = L"qvupdNotifytsk";

}  // namespace

// Loads the alert texts first, since the width and language set on the alert come from them and
// ProcessVerificationComplete reads its texts there too. Only then is the payload parsed into
// syncResult_, which the follow-up steps read.
uint32_t PlanEventsImpl::handleSyncCompleteMessage(const std::shared_ptr<Message>& message) {
  static const wchar_t kFunction[] = L"Norvel::PlanEventsImpl::handleSyncCompleteMessage";
  PE_LOG(ETWLogging::LevelInformation, kFunction, L"Sync message is received");
  if (!LoadSyncAlertResources()) {
    // A record, not a message box: on the host's delivery thread of a service nobody could
    // close one, and the module's deliveries would stop.
    PE_LOG(ETWLogging::LevelError, kFunction, L"Missing resource file");
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  PE_LOG(ETWLogging::LevelInformation, kFunction, L"Resources are loaded");
  CAlertWrapper& alert = CAlertWrapper::GetInstance();
  alert.Reset();
  alert.SetWidth(syncAlertResources().width);
  alert.SetLanguage(syncAlertResources().language);
  // An unreadable payload is still answered with success, but the enrollment message, the notify
  // decision and the alert are all skipped.
  if (!ProcessInfoSyncData(message->payload())) {
    printLine(L"Failed the get User Data");
    return MODULE_STATUS_SUCCESS;
  }
  if (!ProcessSyncComplete()) {
    printLine(L"Process Sync Complete Failed");
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  return MODULE_STATUS_SUCCESS;
}

// The result is kept in syncResult_ instead of being passed on, so this must succeed before
// ProcessSyncComplete and the methods it calls read it.
bool PlanEventsImpl::ProcessInfoSyncData(const std::wstring& payload) { return readSyncResult(payload, syncResult_); }

// Works through the follow-ups in a fixed order: enrollment message, notify decision, updater
// start, logon task, then status and alert. A failure in one is logged at most and does not keep
// the later ones from running.
bool PlanEventsImpl::ProcessSyncComplete() {
  static const wchar_t kFunction[] = L"Norvel::PlanEventsImpl::ProcessSyncComplete";
  // runPostSyncSteps, reached through _ShouldINotify, needs COM initialised on this thread, so the
  // apartment has to be open before that call and last until the method returns.
  ScopedCoInit com(COINIT_APARTMENTTHREADED);
  uint32_t status = publishMessage(L"Core.NVBEnrollment.Enroll", L"");
  if (status != MODULE_STATUS_SUCCESS) {
    PE_LOG(ETWLogging::LevelError, kFunction, L"Plan Events failed to publish Core.NVBEnrollment.Enroll, error: %d",
           static_cast<int>(status));
  } else {
    PE_LOG(ETWLogging::LevelInformation, kFunction, L"Performing post appsync full nvb enrollment");
  }
  // More than a query: the call first runs the post-sync steps and waits for them, so the lines
  // below may start much later.
  const NotifyDecision decision = _ShouldINotify();
  if (decision.now) {
    PE_LOG(ETWLogging::LevelInformation, kFunction, L"Should run notify now");
    // An unfinished sync suppresses only the immediate start. The logon task below depends on the
    // decision alone, so it can still be registered.
    if (syncResult_.done) _RunNotify();
  }
  if (decision.atNextLogon) {
    PE_LOG(ETWLogging::LevelInformation, kFunction, L"Should run reboot alert");
    _CreateNotifyTask();
  } else {
    PE_LOG(ETWLogging::LevelInformation, kFunction, L"_ShouldINotify(bRunNotify) returned false");
    auto deleteTask = reinterpret_cast<QvDeleteTaskFn>(utilityLoader_.QvDeleteTask);
    // Removes the task an earlier sync may have registered, so that it does not fire at the next
    // logon. The result is ignored because the task may well not exist.
    if (utilityLoaded_ && deleteTask != nullptr) deleteTask(kNotifyTask);
  }
  // Both flags are required. With either one unset, this sync neither signals the status change
  // nor shows an alert from here.
  if (syncResult_.uiMode && syncResult_.userInit) {
    PE_LOG(ETWLogging::LevelInformation, kFunction, L"Processing Verification Complete");
    ProcessVerificationComplete();
  }
  return true;
}

// Signals the status change before choosing an alert, so listeners are told even when the outcome
// has nothing to show. The run error and the done flag together select the alert.
void PlanEventsImpl::ProcessVerificationComplete() {
  static const wchar_t kFunction[] = L"Norvel::PlanEventsImpl::ProcessVerificationComplete";
  PE_LOG(ETWLogging::LevelInformation, kFunction, L"Sync. task done (OK)");
  NotifyStatusChange();
  const SyncAlertChoice alert = selectSyncAlert(syncResult_.runError, syncResult_.done);
  // Level 0 means there is nothing to record. Recording and showing are decided separately, so an
  // outcome can be written to the log without appearing on screen.
  if (alert.recordLevel != 0) {
    if (logstream* stream = logstream::instance()) {
      stream->record(alert.recordLevel, __LINE__, kFunction, L"PlanEvents", alert.record);
    }
  }
  if (!alert.show) return;
  const SyncAlertResources& texts = syncAlertResources();
  ShowOptionlessAlert(alert.kind, alert.variant, texts.text(alert.title), texts.text(alert.message), L"",
                      texts.text(alert.recommendation), alert.alertId);
}

// The return value reflects only the light weight API call at the end. Trouble with the event is
// printed and does not stop that call.
bool PlanEventsImpl::NotifyStatusChange() {
  printLine(L"PlanEventsImpl::NotifyStatusChange");
  // Only the suite's own event is set: one another account made first is not the suite's.
  SuiteEventState state = SuiteEventState::Failed;
  // EVENT_MODIFY_STATE is the one right SetEvent needs. `state` tells an event owned by another
  // account apart from one that could not be opened.
  UniqueHandle event = openSuiteEvent(kStatusEvent, EVENT_MODIFY_STATE, NamedEventAPI::real(), &state);
  if (event) {
    if (!SetEvent(event.get())) {
      printLine(L"Error on setting expiry event. Error code:%d", static_cast<int>(GetLastError()));
    }
  } else if (state == SuiteEventState::Foreign) {
    PE_LOG(ETWLogging::LevelError, L"Norvel::PlanEventsImpl::NotifyStatusChange",
           L"The status event was made by another account: it is not set.");
    printLine(L"Error on getting expiry event. Error code:%d", static_cast<int>(ERROR_ACCESS_DENIED));
  } else {
    printLine(L"Error on getting expiry event. Error code:%d", static_cast<int>(GetLastError()));
  }
  return lightWeightApi().NotifyProtectionStatusChange() >= 0;
}

// Runs the post-sync steps, then turns the notify policy into a decision. The policy is read
// afterwards, so it includes whatever those steps changed.
NotifyDecision PlanEventsImpl::_ShouldINotify() {
  PE_LOG(ETWLogging::LevelInformation, L"Norvel::PlanEventsImpl::_ShouldINotify", L"PlanEventsImpl::_ShouldINotify");
  // The returned bool is dropped: even when the stop cuts the steps short, a decision is still
  // made. The factory creates a new scheduler at each call, and httpCancel_ lets the module's stop
  // cut the requests.
  runPostSyncSteps(syncResult_.account, syncResult_.product,
                   [] { return std::unique_ptr<TaskScheduler>(new QvUtilTaskScheduler); }, httpCancel_,
                   [this] { return stopping(); });
  return notifyDecisionFor(readNotifyPolicy());
}

// Starts the updater at once and returns without waiting for it. With the force flag set, its
// arguments are "/notify /force", otherwise just "/notify".
void PlanEventsImpl::_RunNotify() {
  static const wchar_t kFunction[] = L"Norvel::PlanEventsImpl::_RunNotify";
  const std::wstring updater = GetUpdaterPath();
  if (updater.empty()) {
    printLine(L"_CreateNotifyTask: There was an error getting qvupdate path");
    return;
  }
  ProcessAPI process;
  WtsApiTable sessions;
  const bool asUser = notifyRunsAsUser(process, sessions);
  std::vector<std::wstring> arguments = {L"/notify"};
  if (syncResult_.force) arguments.push_back(L"/force");
  PE_LOG(ETWLogging::LevelInformation, kFunction, L"Running QvUpdate");
  // The updater runs with the service's rights or the user's: the starter holds and checks it,
  // from the suite's folders only. Not waited for.
  CCPHelper helper(starter_, suiteInstallFolders());
  const StartResult started = helper.RunProcess(updater, arguments, asUser);
  if (!started.started() && started.failedStep == StartStep::Trust) {
    printLine(L"_RunNotify: %s failed its trust check. Error code:%u", updater.c_str(), started.error);
  }
}

// Replaces the logon task in three steps: delete the old one, check the updater, register the new
// one. Each needs the utility library, or a result that only matters with it, hence the test at
// the top.
void PlanEventsImpl::_CreateNotifyTask() {
  PE_LOG(ETWLogging::LevelInformation, L"Norvel::PlanEventsImpl::_CreateNotifyTask", L"PlanEventsImpl::_CreateNotifyTask");
  if (!utilityLoaded_) {
    printLine(L"_CreateNotifyTask: Failed to initialize CQvUtil");
    return;
  }
  auto deleteTask = reinterpret_cast<QvDeleteTaskFn>(utilityLoader_.QvDeleteTask);
  // Deleting comes before the checks, so when the updater's path is missing or refused below, no
  // older registration stays behind.
  if (deleteTask != nullptr) deleteTask(kNotifyTask);
  const std::wstring updater = GetUpdaterPath();
  if (updater.empty()) {
    printLine(L"_CreateNotifyTask: There was an error getting qvupdate path");
    return;
  }
  // The scheduler starts the task's program later, with the rights the task gives it: only a
  // program of the suite's folders that passes its trust check now is registered.
  const DWORD checked = checkRegisteredProgram(updater);
  if (checked != 0) {
    printLine(L"_CreateNotifyTask: %s is refused as the task's program. Error code:%u", updater.c_str(), checked);
    return;
  }
  // Size 152, a logon task of the updater with its parameters, every other field 0; the texts
  // stay ours.
  std::wstring trigger = updater;
  std::wstring parameters = L"/notify /reboot";
  QVTASKINFO record;
  record.taskType = 2;
  // The record holds bare pointers into the two local strings, so neither may be changed or go out
  // of scope before createTask returns.
  record.trigger = trigger.data();
  record.parameters = parameters.data();
  record.nextRun = 0;
  record.priority = 0;
  record.runInRetailMode = 0;
  printLine(L"_CreateNotifyTask: Set on login task for qvupdate notify");
  auto createTask = reinterpret_cast<QvCreateTaskFn>(utilityLoader_.QvCreateTask);
  // A zero return means failure, and an entry point missing from the library is reported the same
  // way.
  if (createTask == nullptr || createTask(kNotifyTask, &record) == 0) {
    printLine(L"_CreateNotifyTask: There was an error registering the task");
  }
}

}  // namespace Norvel
