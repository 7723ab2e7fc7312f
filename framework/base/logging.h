// Logging front end: every Part of the framework and the modules logs through these.
// Callers test the level, then write: the NV_LOG macros do both.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

namespace ETWLogging {

enum LogLevel : uint32_t {
  LevelNormal = 1,       // trace detail
  LevelWarning = 2,      // recoverable problems
  LevelInformation = 3,  // milestones
  LevelError = 4,        // failures
  LevelCritical = 5,
};

}  // namespace ETWLogging

// Sets the process-wide log context (texts are copied; null means none; a null module handle
// means the library that holds this code).
void setLogContext(const wchar_t* application, const wchar_t* group, HMODULE module, const wchar_t* host,
                   uint32_t flags);

// Non-zero when a record of this level would be written.
int isLogLevelEnabled(uint32_t level);

// Writes one record. `file` is the bare source file name, `function` "Class::method".
uint32_t writeLog(uint32_t level, const wchar_t* file, const wchar_t* function, int line, const wchar_t* format,
                  ...);

namespace ETWLogging {

// Handle of the library that holds this code (the deliverable, or the test program).
HMODULE ownModuleHandle();

// The time the calling thread has spent in writeLog handing its records to the process logger,
// in performance-counter ticks, while a ThreadLogTiming lived on it: what a timing record
// subtracts to show its steps without the logger's own cost. Other writes are not timed (the
// two counter reads would add a third to a record of the event-tracing logger).
int64_t threadLogWriteTicks();
class ThreadLogTiming {
 public:
  ThreadLogTiming();
  ~ThreadLogTiming();
  ThreadLogTiming(const ThreadLogTiming&) = delete;
  ThreadLogTiming& operator=(const ThreadLogTiming&) = delete;
};

// Test seam: an observer that sees every record written through writeLog, after formatting,
// whatever logger is active, and every core-library report that the process logger's bridge
// writes (at the level the bridge maps it to). Tests install one to assert the records a
// behaviour produces.
struct LogRecord {
  uint32_t level;
  std::wstring file;
  std::wstring function;
  int line;
  std::wstring text;
};
using LogObserver = std::function<void(const LogRecord&)>;
void setLogObserver(LogObserver observer);  // an empty observer removes it

}  // namespace ETWLogging

#define NV_WIDEN2(x) L##x
#define NV_WIDEN(x) NV_WIDEN2(x)
#define NV_SOURCE_FILE NV_WIDEN(__FILE_NAME__)

#define NV_LOG(level, function, ...)                                            \
  do {                                                                          \
    if (isLogLevelEnabled(level)) {                                             \
      writeLog((level), NV_SOURCE_FILE, (function), __LINE__, __VA_ARGS__);     \
    }                                                                           \
  } while (0)

// The same with the source name that the readers of the product's logs know (for example
// "QvDefCfgProvider_helper") instead of the name of the file that holds the code.
#define NV_LOG_AS(level, source, function, ...)                                 \
  do {                                                                          \
    if (isLogLevelEnabled(level)) {                                             \
      writeLog((level), (source), (function), __LINE__, __VA_ARGS__);           \
    }                                                                           \
  } while (0)

#define NV_LOG_NORMAL(function, ...) NV_LOG(::ETWLogging::LevelNormal, function, __VA_ARGS__)
#define NV_LOG_WARNING(function, ...) NV_LOG(::ETWLogging::LevelWarning, function, __VA_ARGS__)
#define NV_LOG_INFO(function, ...) NV_LOG(::ETWLogging::LevelInformation, function, __VA_ARGS__)
#define NV_LOG_ERROR(function, ...) NV_LOG(::ETWLogging::LevelError, function, __VA_ARGS__)
