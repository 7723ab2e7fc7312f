// How the synchronisation module reports: log records under the source name "PlanEventsImpl",
// and lines printed on the standard output (the host shows them), each followed by a line
// feed.
#pragma once

#include "base/logging.h"
#include "runtime/json2cpp_maps.h"

namespace Norvel {

constexpr wchar_t kPlanEventsSource[] = L"PlanEventsImpl";

// One line on the standard output: the printf-style text (the Windows meaning of %s, see
// base/wide_format.h) as UTF-8, then a line feed, flushed at once.
void printLine(const wchar_t* format, ...);

// The converters' reports of this deliverable: printed, and written as level-4 records.
Json2CppUtils::LogHook& printingJsonHook();

}  // namespace Norvel

#define PE_LOG(level, function, ...)                                             \
  do {                                                                           \
    if (isLogLevelEnabled(level)) {                                              \
      writeLog((level), ::Norvel::kPlanEventsSource, (function), __LINE__, __VA_ARGS__); \
    }                                                                            \
  } while (0)
