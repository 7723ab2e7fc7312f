#include "qv_util_task_scheduler.h"

#include "base/logging.h"
#include "suite/suite_programs.h"
#include "suite/updater_path.h"

namespace Norvel {

bool QvUtilTaskScheduler::initialize() {
  if (!loaded_) loaded_ = loader_.Initialize() == 0;
  return loaded_;
}

uint32_t QvUtilTaskScheduler::createTask(const wchar_t* name, const QVTASKINFO& record) {
  auto create = reinterpret_cast<QvCreateTaskFn>(loader_.QvCreateTask);
  if (create == nullptr) return 0;
  // The scheduler starts the program later, in the user's context: only a program of the
  // suite's folders that passes its trust check now is registered.
  const std::wstring program = record.trigger != nullptr ? record.trigger : L"";
  const DWORD checked = checkRegisteredProgram(program);
  if (checked != 0) {
    NV_LOG_AS(4, L"QvUtilTaskScheduler", L"QvUtilTaskScheduler::createTask",
              L"Task %s is not registered: its program %s is refused (error %lu).", name, program.c_str(),
              static_cast<unsigned long>(checked));
    return 0;
  }
  return create(name, &record);
}

void QvUtilTaskScheduler::deleteTask(const wchar_t* name) {
  auto remove = reinterpret_cast<QvDeleteTaskFn>(loader_.QvDeleteTask);
  if (remove != nullptr) remove(name);
}

std::wstring QvUtilTaskScheduler::updaterPath() { return GetUpdaterPath(); }

}  // namespace Norvel
