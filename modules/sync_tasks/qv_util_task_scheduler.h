// The task managers' scheduler: the suite's utility library "QvUtil.dll" (its own binding) and
// the updater the tasks run.
#pragma once

#include "base/qv_util_loader.h"
#include "task_managers.h"

namespace Norvel {

class QvUtilTaskScheduler : public TaskScheduler {
 public:
  bool initialize() override;
  uint32_t createTask(const wchar_t* name, const QVTASKINFO& record) override;
  void deleteTask(const wchar_t* name) override;
  std::wstring updaterPath() override;

 private:
  QvUtilLoader loader_;
  bool loaded_ = false;
};

}  // namespace Norvel
