// What follows every sync result, in this order: the scheduled toast and tour tasks, the
// product definitions, then the device discovery. A failing step reports itself and the next
// one runs. COM must be initialised on the calling thread.
//
// The module's stop ends what meets outside servers (the two back-end services, the device
// discovery component, the cloud client, the admin privilege helper): those steps do not begin
// once `stopped` says so, their back-end calls are cut by `cancel` (raised with the stop), and
// they run on a thread of their own in a COM apartment of their own, which the caller waits for
// until they end or the stop comes; then they are left to end on their own. The scheduled
// tasks (the machine's own records) are made in any case.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "runtime/module_threads.h"
#include "services/http_cancel.h"
#include "task_managers.h"

namespace Norvel {

// `makeScheduler` gives each task manager its own binding of the utility library. False when
// the stop came before the steps were done.
bool runPostSyncSteps(const std::wstring& account, const std::wstring& productKey,
                      const std::function<std::unique_ptr<TaskScheduler>()>& makeScheduler,
                      std::shared_ptr<HttpCancel> cancel, const StopTest& stopped);

}  // namespace Norvel
