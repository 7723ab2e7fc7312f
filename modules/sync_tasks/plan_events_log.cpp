#include "plan_events_log.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/utf8_text.h"
#include "base/wide_format.h"

namespace Norvel {
namespace {

void printText(const std::wstring& text) {
  const std::string bytes = Tessel::toUtf8(text + L"\n");
  if (bytes.empty()) return;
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
