#include "qv_util_task_scheduler.h"

#include "updater_path.h"

namespace Norvel {

namespace {
using QvCreateTaskFn = DWORD(WINAPI*)(const wchar_t* name, const void* record);
using QvDeleteTaskFn = DWORD(WINAPI*)(const wchar_t* name);
}  // namespace

bool QvUtilTaskScheduler::initialize() {
  if (!loaded_) loaded_ = loader_.Initialize() == 0;
  return loaded_;
}

uint32_t QvUtilTaskScheduler::createTask(const wchar_t* name, const QVTASKINFO& record) {
  auto create = reinterpret_cast<QvCreateTaskFn>(loader_.QvCreateTask);
  return create != nullptr ? create(name, &record) : 0;
}

void QvUtilTaskScheduler::deleteTask(const wchar_t* name) {
  auto remove = reinterpret_cast<QvDeleteTaskFn>(loader_.QvDeleteTask);
  if (remove != nullptr) remove(name);
}

std::wstring QvUtilTaskScheduler::updaterPath() { return GetUpdaterPath(); }

}  // namespace Norvel
