// Logging front end. The process logger behind it is chosen once, on the first log call.
#include "base/logging.h"

#include <cstdarg>
#include <mutex>

#include "base/wide_format.h"

namespace {

std::mutex& observerLock() {
  static std::mutex lock;
  return lock;
}
ETWLogging::LogObserver& observerSlot() {
  static ETWLogging::LogObserver observer;
  return observer;
}
bool observerInstalled() {
  std::lock_guard<std::mutex> guard(observerLock());
  return static_cast<bool>(observerSlot());
}

}  // namespace

namespace ETWLogging {

HMODULE ownModuleHandle() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&ownModuleHandle), &module)) {
    return nullptr;
  }
  return module;
}

void setLogObserver(LogObserver observer) {
  std::lock_guard<std::mutex> guard(observerLock());
  observerSlot() = std::move(observer);
}

}  // namespace ETWLogging

void setLogContext(const wchar_t*, const wchar_t*, HMODULE, const wchar_t*, uint32_t) {}

int isLogLevelEnabled(uint32_t level) {
  if (observerInstalled()) return 1;
  return level >= ETWLogging::LevelInformation ? 1 : 0;
}

uint32_t writeLog(uint32_t level, const wchar_t* file, const wchar_t* function, int line, const wchar_t* format,
                  ...) {
  va_list args;
  va_start(args, format);
  std::wstring text = Tessel::formatWideV(format, args);
  va_end(args);
  {
    std::lock_guard<std::mutex> guard(observerLock());
    if (observerSlot()) {
      observerSlot()(ETWLogging::LogRecord{level, file ? file : L"", function ? function : L"", line, text});
    }
  }
  OutputDebugStringW(text.c_str());
  return 0;
}
