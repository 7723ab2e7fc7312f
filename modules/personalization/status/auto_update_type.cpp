// The automatic update type as the virus-protection code reads it. The updater's own settings
// reader (the update-settings helper) answers it; until that reader is part of this library the
// type reads as not readable (3), which counts as automatic updates on.
#include "status/qv_product_status.h"

namespace Quorva::Platform::Metro {

uint32_t ReadAutoCheckUpdateType() { return 3; }

}  // namespace Quorva::Platform::Metro
