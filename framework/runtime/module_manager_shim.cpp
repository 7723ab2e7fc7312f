/*
 * Passes a module's unload request to the host's function, or returns MODULE_STATUS_INVALID_STATE
 * when there is none.
 */
#include "runtime/module_manager_shim.h"

#include "runtime/module_status.h"

namespace Norvel {
namespace internal {

uint32_t ModuleManagerShim::unloadModule(const std::wstring& moduleName) {
  if (unload_ == nullptr) return MODULE_STATUS_INVALID_STATE;
  return unload_(context_, moduleName.c_str(), 0);
}

}  // namespace internal
}  // namespace Norvel
