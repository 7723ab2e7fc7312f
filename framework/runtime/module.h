// The interface the entry functions drive every module through.
#pragma once

#include <cstdint>

namespace Norvel {

class Module {
 public:
  virtual ~Module() = default;
  virtual uint32_t initialize() = 0;
  virtual uint32_t start() = 0;
  virtual uint32_t stop() = 0;
  virtual uint32_t uninitialize() = 0;
};

// Each deliverable supplies this pair. createModule: a null place gives
// MODULE_STATUS_INVALID_PARAMETER; otherwise the module class is constructed and stored in the
// place (0), or a failure status is returned and nothing stored. Exceptions are not caught.
// destroyModule: deletes the module through its virtual destructor; null is ignored.
uint32_t createModule(Module** place);
void destroyModule(Module* module);

}  // namespace Norvel
