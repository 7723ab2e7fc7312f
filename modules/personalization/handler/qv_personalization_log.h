// The engine's log records: source "QvPersonalization", levels 1 (trace) to 4 (error).
#pragma once

#include "links/links_log.h"

#define PERS_TRACE(function, ...) LINKS_LOG(1, L"QvPersonalization", function, __VA_ARGS__)
#define PERS_WARNING(function, ...) LINKS_LOG(2, L"QvPersonalization", function, __VA_ARGS__)
#define PERS_INFO(function, ...) LINKS_LOG(3, L"QvPersonalization", function, __VA_ARGS__)
#define PERS_ERROR(function, ...) LINKS_LOG(4, L"QvPersonalization", function, __VA_ARGS__)
