// The automatic update type as the virus-protection code reads it: the update-settings helper
// answers it (3 when it cannot be read, which counts as automatic updates on).
#include "status/nautilox_update_helper.h"
#include "status/qv_product_status.h"

namespace Quorva::Platform::Metro {

uint32_t ReadAutoCheckUpdateType() { return static_cast<uint32_t>(readAutoCheckUpdate()); }

}  // namespace Quorva::Platform::Metro
