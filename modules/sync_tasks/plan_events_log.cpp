#include "plan_events_log.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/wide_format.h"

namespace Norvel {
namespace {

void printText(const std::wstring& text) {
  std::wstring line = text + L"\n";
  int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return;
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(), size, nullptr, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), stdout);
  fflush(stdout);
}

class PrintingJsonHook : public Json2CppUtils::LogHook {
 public:
  void report(const wchar_t* function, const wchar_t* format, const std::wstring& name) override {
    std::wstring text = name.empty() ? std::wstring(format) : Tessel::formatWide(format, name.c_str());
    printText(text);
    Json2CppUtils::recordHook().report(function, format, name);
  }
};

}  // namespace

void printLine(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text = Tessel::formatWideV(format, args);
  va_end(args);
  printText(text);
}

Json2CppUtils::LogHook& printingJsonHook() {
  static PrintingJsonHook hook;
  return hook;
}

}  // namespace Norvel
