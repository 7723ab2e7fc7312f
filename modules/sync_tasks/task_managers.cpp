#include "task_managers.h"

#include <windows.h>

#include "base/logging.h"
#include "base/unique_handle.h"
#include "suite/launch_schedule.h"
#include "suite/qv_provisioning_helper.h"
#include "suite/qv_zdq_tour_settings.h"

namespace Norvel {

const wchar_t kAddDeviceTask[] = L"AddDeviceToastAlert";
const wchar_t kTourToastTask[] = L"ZDQTourToastOnDays";
const wchar_t kTourTask[] = L"ZDQTourOnDays";
const wchar_t kSetupCheckListTask[] = L"setSetupCheckList";

namespace {

constexpr uint32_t kToastFrequency = 14400;
constexpr uint32_t kSetupCheckListDelay = 691200;    // 8 days
constexpr uint32_t kSetupCheckListExpiry = 1123200;  // 13 days
constexpr uint32_t kSetupCheckListFrequency = 259200;

bool tourTaken() {
  return Provisioning::machineDwordSet(L"SOFTWARE\\Quorva\\QWK\\Settings\\ZDQAwareTour", L"TourTaken");
}

}  // namespace

QVTASKINFO toastTaskRecord(const wchar_t* program, const wchar_t* parameters, uint32_t nextRun,
                           uint32_t meteredAccessWise) {
  QVTASKINFO record;
  record.taskType = 3;
  record.trigger = const_cast<wchar_t*>(program);
  record.parameters = const_cast<wchar_t*>(parameters);
  record.nextRun = nextRun;
  record.defaultFrequency = kToastFrequency;
  record.meteredAccessWise = meteredAccessWise;
  record.runInUserContext = 1;
  record.repeat = 1;
  record.priority = 0;
  record.runInRetailMode = 0;
  return record;
}

uint32_t scheduleAt(TaskScheduler& scheduler, const wchar_t* name, uint32_t nextRun, const QVTASKINFO& record,
                    bool* existed, const ClockAPI& clock) {
  CQvTask task(name);
  const bool exists = task.Read();
  if (existed != nullptr) *existed = exists;
  if (!exists) return scheduler.createTask(name, record);
  if (task.nextRun < nextRun || static_cast<uint64_t>(task.nextRun) > static_cast<uint64_t>(nextRun) + kSecondsPerDay) {
    task.nextRun = nextRun;
    task.Write(clock);
  }
  return 0;
}

uint32_t AddDeviceTaskMgr::UpdateTask() {
  static const wchar_t kSource[] = L"AddDeviceTaskMgr";
  static const wchar_t kFunction[] = L"AddDeviceTaskMgr::UpdateTask";
  CQvProvisioningHelper provisioning(clock_);
  if (readScheduleStartTime() == 0 && !recordScheduleStartTime(static_cast<uint32_t>(clock_.now()))) return 1;
  scheduler().initialize();
  if (provisioning.GetHomePageType() != 1) {
    NV_LOG_AS(1, kSource, kFunction, L"Home page type is not QV_UI_HOMEPAGE_PROVISIONING, ensure %s task does not exist",
              kAddDeviceTask);
  } else if (!provisioning.IsAddDeviceToastAlertEnabled()) {
    NV_LOG_AS(1, kSource, kFunction, L"AddDeviceToastAlert is diabled, ensure %s task does not exist", kAddDeviceTask);
  } else {
    const uint32_t next = provisioning.GetNextToastTime();
    if (next == 0) {
      NV_LOG_AS(1, kSource, kFunction, L"%s task will not run in next 7 days, so it was deleted", kAddDeviceTask);
    } else {
      const std::wstring updater = scheduler().updaterPath();
      const QVTASKINFO record = toastTaskRecord(updater.c_str(), kAddDeviceTask, next, 2);
      CQvTask existing(kAddDeviceTask);
      if (existing.Read()) {
        NV_LOG_AS(1, kSource, kFunction, L"%s task already exists", kAddDeviceTask);
        scheduleAt(scheduler(), kAddDeviceTask, next, record, nullptr, clock_);
        return 0;
      }
      NV_LOG_AS(1, kSource, kFunction, L"creating %s task", kAddDeviceTask);
      return scheduler().createTask(kAddDeviceTask, record);
    }
  }
  scheduler().deleteTask(kAddDeviceTask);
  return 0;
}

uint32_t ZDQTourTaskMgr::ScheduleTask(const wchar_t* name, const std::wstring& program, const wchar_t* parameters,
                                      const std::wstring& schedule, uint32_t days) {
  const uint32_t next = nextLaunchTime(schedule, days, 0, clock_);
  if (next == 0) {
    scheduler().deleteTask(name);
    return 0;
  }
  return scheduleAt(scheduler(), name, next, toastTaskRecord(program.c_str(), parameters, next, 6), nullptr, clock_);
}

uint32_t ZDQTourTaskMgr::UpdateZDQTourTasks() {
  scheduler().initialize();
  QvZDQAwarenessTour::CQvZDQTourSettings settings;
  if (settings.IsTourDisabled() || tourTaken()) {
    NV_LOG_AS(1, L"ZDQTourTaskMgr", L"ZDQTourTaskMgr::UpdateZDQTourTasks", L"Delete the tour tasks");
    scheduler().deleteTask(kTourTask);
    scheduler().deleteTask(kTourToastTask);
    return 0;
  }
  const bool interceptDisabled = settings.IsInterceptDisabled();
  if (interceptDisabled) scheduler().deleteTask(kTourTask);
  const std::wstring updater = scheduler().updaterPath();
  const uint32_t days = daysSinceScheduleStart(clock_);
  const std::wstring toast = settings.GetToastLaunchSchedule();
  if (toast.empty()) {
    scheduler().deleteTask(kTourToastTask);
  } else if (!updater.empty()) {
    ScheduleTask(kTourToastTask, updater, L"ToastLaunchOnDaysZDQTour", toast, days);
  }
  if (!interceptDisabled) {
    const std::wstring intercept = settings.GetInterceptLaunchSchedule();
    if (intercept.empty()) {
      scheduler().deleteTask(kTourTask);
    } else if (!updater.empty()) {
      ScheduleTask(kTourTask, updater, L"AutoLaunchOnDaysZDQTour", intercept, days);
    }
  }
  return 0;
}

void SetupCheckListTaskMgr::UpdateTask() {
  static const wchar_t kSource[] = L"SetupCheckListTaskMgr";
  static const wchar_t kFunction[] = L"SetupCheckListTaskMgr::UpdateTask";
  scheduler().initialize();
  NV_LOG_AS(1, kSource, kFunction, L"check if it is 8 days after activation");
  CQvProvisioningHelper provisioning(clock_);
  const uint32_t start = readScheduleStartTime();
  const int64_t now = clock_.now();
  if (start == 0) return;
  const int64_t elapsed = now - static_cast<int64_t>(start);
  if (elapsed < kSetupCheckListDelay) {
    CQvTask existing(kSetupCheckListTask);
    if (existing.Read()) {
      NV_LOG_AS(1, kSource, kFunction, L"First week after activation: %s task already exists", kSetupCheckListTask);
      return;
    }
    NV_LOG_AS(1, kSource, kFunction, L"creating %s task", kSetupCheckListTask);
    const std::wstring updater = scheduler().updaterPath();
    QVTASKINFO record;
    record.taskType = 3;
    record.trigger = const_cast<wchar_t*>(updater.c_str());
    record.parameters = const_cast<wchar_t*>(L"/setupChecklistAlert");
    record.nextRun = start + kSetupCheckListDelay;
    record.defaultFrequency = kSetupCheckListFrequency;
    record.runInUserContext = 1;
    record.priority = 0;
    record.runInRetailMode = 0;
    scheduler().createTask(kSetupCheckListTask, record);
  } else if (elapsed > kSetupCheckListExpiry) {
    NV_LOG_AS(1, kSource, kFunction, L"Subscription is not in expected expiry period, ensure %s task does not exist",
              kSetupCheckListTask);
    scheduler().deleteTask(kSetupCheckListTask);
  }
}

}  // namespace Norvel
