// The sync result: "Core.Subscription.Sync", sent when a synchronisation run ended.
#include "plan_events_impl.h"
#include "plan_events_log.h"
#include "runtime/module_status.h"

namespace Norvel {

uint32_t PlanEventsImpl::handleSyncCompleteMessage(const std::shared_ptr<Message>&) {
  PE_LOG(ETWLogging::LevelInformation, L"Norvel::PlanEventsImpl::handleSyncCompleteMessage",
         L"Sync message is received");
  // Acting on the result (its alert, the tasks and the enrollment request) is not done here yet.
  return MODULE_STATUS_SUCCESS;
}

}  // namespace Norvel
