// Log records of the links pieces carry the source name that the readers of the product's logs
// know (for example "CoreUIHelper"), not the name of the file that holds the code.
#pragma once

#include "base/logging.h"

#define LINKS_LOG(level, source, function, ...) NV_LOG_AS(level, source, function, __VA_ARGS__)
