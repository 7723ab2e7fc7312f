// The probe deliverable's factory pair.
#include <memory>
#include <new>

#include "probe_module.h"
#include "runtime/ioc_container.h"
#include "runtime/module_status.h"
#include "services/settings_manager_client.h"

namespace Norvel {

uint32_t createModule(Module** place) {
  if (place == nullptr) return MODULE_STATUS_INVALID_PARAMETER;
  // The container holds the settings-manager client, made before the module's bus exists.
  auto container = std::make_shared<Tessel::IOCContainer>();
  registerSettingsManagerClient(*container);
  auto* module = new (std::nothrow) Probe::ProbeModule(container);
  if (module == nullptr) return MODULE_STATUS_UNSUCCESSFUL;
  *place = module;
  return MODULE_STATUS_SUCCESS;
}

void destroyModule(Module* module) { delete module; }

}  // namespace Norvel
