// Log records of the links pieces carry the source name that the readers of the product's logs
// know (for example "CoreUIHelper"), not the name of the file that holds the code. Their records
// carry URLs, command lines and payloads: every one goes through the framework's masker, so no
// record holds the account e-mail, its digest or the product key.
#pragma once

#include "base/logging.h"
#include "services/secret_mask.h"

#define LINKS_LOG(level, source, function, ...) NV_LOG_MASKED(level, source, function, __VA_ARGS__)
