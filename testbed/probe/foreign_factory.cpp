// probe_foreign.dll: a deliverable whose module class is not a Norvel::BaseModule, so the
// entry layer drives it without base initialisation and without a bus.
#include "runtime/module.h"
#include "runtime/module_status.h"

namespace {

class ForeignModule : public Norvel::Module {
 public:
  uint32_t initialize() override { return 0; }
  uint32_t start() override { return 0; }
  uint32_t stop() override { return 0; }
  uint32_t uninitialize() override { return 0; }
};

}  // namespace

namespace Norvel {

uint32_t createModule(Module** place) {
  if (place == nullptr) return MODULE_STATUS_INVALID_PARAMETER;
  *place = new ForeignModule();
  return MODULE_STATUS_SUCCESS;
}

void destroyModule(Module* module) { delete module; }

}  // namespace Norvel
