// printf-style formatting of wide text with the Windows meaning of the conversions:
// %s and %ls are wide strings, %hs is a narrow one (as in every log format of the suite).
// mingw's C99 stdio would read %s as narrow in wide functions; everything formats here.
#pragma once

#include <cstdarg>
#include <string>

namespace Tessel {

std::wstring formatWide(const wchar_t* format, ...);
std::wstring formatWideV(const wchar_t* format, va_list args);

// At most `maxChars` characters of the formatted text (longer texts are cut).
std::wstring formatWideBounded(size_t maxChars, const wchar_t* format, va_list args);

}  // namespace Tessel
