// The engine's log records: source "QvPersonalization", levels 1 (trace) to 4 (error).
#pragma once

#include "services/secret_mask.h"

#define PERS_TRACE(function, ...) NV_LOG_MASKED(1, L"QvPersonalization", function, __VA_ARGS__)
#define PERS_WARNING(function, ...) NV_LOG_MASKED(2, L"QvPersonalization", function, __VA_ARGS__)
#define PERS_INFO(function, ...) NV_LOG_MASKED(3, L"QvPersonalization", function, __VA_ARGS__)
#define PERS_ERROR(function, ...) NV_LOG_MASKED(4, L"QvPersonalization", function, __VA_ARGS__)
