// The scheduled tasks the synchronisation module keeps up to date after every sync: the
// add-device toast, the two tour tasks and the setup check-list reminder. Each runs the suite's
// updater with a parameter naming its toast or alert; the utility library creates and deletes
// them, the scheduler keeps each as a protected record (CQvTask).
#pragma once

#include <cstdint>
#include <string>

#include "base/clock_api.h"
#include "suite/qv_task.h"

namespace Norvel {

// The scheduler's side of the task managers: the utility library's task calls and the program
// the tasks run.
class TaskScheduler {
 public:
  virtual ~TaskScheduler() = default;
  // Binds the calls; false when the library cannot be used (the calls then do nothing).
  virtual bool initialize() = 0;
  // QvCreateTask: non-zero for success; 0 when the call is missing.
  virtual uint32_t createTask(const wchar_t* name, const QVTASKINFO& record) = 0;
  // QvDeleteTask (nothing when the call is missing).
  virtual void deleteTask(const wchar_t* name) = 0;
  // The updater's full path, or empty.
  virtual std::wstring updaterPath() = 0;
};

// The tasks' names and what they run.
extern const wchar_t kAddDeviceTask[];    // "AddDeviceToastAlert"
extern const wchar_t kTourToastTask[];    // "ZDQTourToastOnDays"
extern const wchar_t kTourTask[];         // "ZDQTourOnDays"
extern const wchar_t kSetupCheckListTask[];  // "setSetupCheckList"

// The record of a toast task (type 3, repeated every 14400 s in the user's context).
QVTASKINFO toastTaskRecord(const wchar_t* program, const wchar_t* parameters, uint32_t nextRun,
                           uint32_t meteredAccessWise);

// The existing-task rule: a task that exists gets `nextRun` when its own is earlier or more than
// a day later (then written back), else it is left; a task that does not exist is created from
// `record`. 0 for an existing task, else the result of the creation.
uint32_t scheduleAt(TaskScheduler& scheduler, const wchar_t* name, uint32_t nextRun, const QVTASKINFO& record,
                    bool* existed = nullptr, const ClockAPI& clock = ClockAPI::system());

// Each manager works through the scheduler binding it is given (one per manager and update).
class TaskManagerBase {
 protected:
  TaskManagerBase(TaskScheduler& scheduler, const ClockAPI& clock) : clock_(clock), scheduler_(scheduler) {}
  TaskScheduler& scheduler() { return scheduler_; }
  const ClockAPI& clock_;

 private:
  TaskScheduler& scheduler_;
};

class AddDeviceTaskMgr : TaskManagerBase {
 public:
  explicit AddDeviceTaskMgr(TaskScheduler& scheduler, const ClockAPI& clock = ClockAPI::system())
      : TaskManagerBase(scheduler, clock) {}
  // 0 when done or deleted; the creation's result; 1 when the start time cannot be recorded.
  uint32_t UpdateTask();
};

class ZDQTourTaskMgr : TaskManagerBase {
 public:
  explicit ZDQTourTaskMgr(TaskScheduler& scheduler, const ClockAPI& clock = ClockAPI::system())
      : TaskManagerBase(scheduler, clock) {}
  uint32_t UpdateZDQTourTasks();
  uint32_t ScheduleTask(const wchar_t* name, const std::wstring& program, const wchar_t* parameters,
                        const std::wstring& schedule, uint32_t days);
};

class SetupCheckListTaskMgr : TaskManagerBase {
 public:
  explicit SetupCheckListTaskMgr(TaskScheduler& scheduler, const ClockAPI& clock = ClockAPI::system())
      : TaskManagerBase(scheduler, clock) {}
  void UpdateTask();
};

}  // namespace Norvel
