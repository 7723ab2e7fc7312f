#include "base/wide_format.h"

#include <cwchar>
#include <vector>

// _vsnwprintf and _vscwprintf are the C run-time's own (msvcrt) formatters, which keep the
// Windows conversions; mingw redirects only the standard names to its C99 versions.

namespace Tessel {

std::wstring formatWideV(const wchar_t* format, va_list args) {
  if (format == nullptr) return std::wstring();
  va_list measure;
  va_copy(measure, args);
  int needed = _vscwprintf(format, measure);
  va_end(measure);
  if (needed <= 0) return std::wstring();
  std::vector<wchar_t> buffer(static_cast<size_t>(needed) + 1, L'\0');
  va_list out;
  va_copy(out, args);
  int written = _vsnwprintf(buffer.data(), buffer.size(), format, out);
  va_end(out);
  if (written < 0) written = needed;
  return std::wstring(buffer.data(), static_cast<size_t>(written));
}

std::wstring formatWide(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text = formatWideV(format, args);
  va_end(args);
  return text;
}

std::wstring formatWideBounded(size_t maxChars, const wchar_t* format, va_list args) {
  std::wstring text = formatWideV(format, args);
  if (text.size() > maxChars) text.resize(maxChars);
  return text;
}

}  // namespace Tessel
