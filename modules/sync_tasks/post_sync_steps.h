// What follows every sync result, in this order: the scheduled toast and tour tasks, the
// product definitions, then the device discovery. A failing step reports itself and the next
// one runs. COM must be initialised on the calling thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "task_managers.h"

namespace Norvel {

// `makeScheduler` gives each task manager its own binding of the utility library.
void runPostSyncSteps(const std::wstring& account, const std::wstring& productKey,
                      const std::function<std::unique_ptr<TaskScheduler>()>& makeScheduler);

}  // namespace Norvel
