// probe_throwing.dll: a deliverable whose factory throws.
#include <stdexcept>

#include "runtime/module.h"

namespace Norvel {

uint32_t createModule(Module**) { throw std::runtime_error("the factory throws"); }

void destroyModule(Module* module) { delete module; }

}  // namespace Norvel
