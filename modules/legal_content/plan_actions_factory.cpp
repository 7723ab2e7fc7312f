// The deliverable's factory pair behind the entry table. The module reads and writes no settings
// property: no container and no settings client are made here.
#include <memory>

#include "plan_actions_impl.h"
#include "runtime/module.h"
#include "runtime/module_status.h"

namespace Norvel {

uint32_t createModule(Module** place) {
  if (place == nullptr) return MODULE_STATUS_INVALID_PARAMETER;
  *place = new PlanActionsImpl(std::make_shared<PlanActionsApi>(), nullptr);
  return *place != nullptr ? MODULE_STATUS_SUCCESS : MODULE_STATUS_UNSUCCESSFUL;
}

void destroyModule(Module* module) { delete module; }

}  // namespace Norvel
