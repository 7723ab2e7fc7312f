// The probe deliverable's factory pair.
#include <new>

#include "probe_module.h"
#include "runtime/module_status.h"

namespace Norvel {

uint32_t createModule(Module** place) {
  if (place == nullptr) return MODULE_STATUS_INVALID_PARAMETER;
  auto* module = new (std::nothrow) Probe::ProbeModule();
  if (module == nullptr) return MODULE_STATUS_NO_MEMORY;
  *place = module;
  return MODULE_STATUS_SUCCESS;
}

void destroyModule(Module* module) { delete module; }

}  // namespace Norvel
