// The deliverable's factory pair behind the entry table.
#include <memory>

#include "globe_set_impl.h"
#include "runtime/ioc_container.h"
#include "runtime/module.h"
#include "services/settings_manager_client.h"

namespace Norvel {

uint32_t createModule(Module** place) {
  if (place == nullptr) return 0x80000008;
  auto container = std::make_shared<Tessel::IOCContainer>();
  registerSettingsManagerClient(*container);
  *place = new GlobeSetImpl(container);
  return 0;
}

void destroyModule(Module* module) { delete module; }

}  // namespace Norvel
