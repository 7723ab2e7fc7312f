// The deliverable's factory pair behind the entry table: a container of the deliverable with
// the settings-manager client in it.
#include <memory>

#include "locale_shift_impl.h"
#include "runtime/ioc_container.h"
#include "runtime/module.h"
#include "runtime/module_status.h"
#include "services/settings_manager_client.h"

namespace Norvel {

uint32_t createModule(Module** place) {
  if (place == nullptr) return MODULE_STATUS_INVALID_PARAMETER;
  auto container = std::make_shared<Tessel::IOCContainer>();
  registerSettingsManagerClient(*container);
  *place = new LocaleShiftImpl(container);
  return MODULE_STATUS_SUCCESS;
}

void destroyModule(Module* module) { delete module; }

}  // namespace Norvel
