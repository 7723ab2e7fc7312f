// Asks the host's module manager to unload a module, through the function it passed.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/module_abi.h"

namespace Norvel {
namespace internal {

class ModuleManagerShim {
 public:
  ModuleManagerShim(void* context, UnloadModuleFunction unload) : context_(context), unload_(unload) {}
  virtual ~ModuleManagerShim() = default;
  // The unload function's result for (context, name, 0); MODULE_STATUS_INVALID_STATE when the
  // host gave no function.
  virtual uint32_t unloadModule(const std::wstring& moduleName);

 private:
  void* context_;
  UnloadModuleFunction unload_;
};

}  // namespace internal
}  // namespace Norvel
