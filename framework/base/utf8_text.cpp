/*
 * Both directions work the same way: a first call without an output buffer measures the result, a
 * string of exactly that size is made, and a second call fills it. The length is passed
 * explicitly, so embedded nulls are converted like other characters and no terminator is counted.
 */
#include "base/utf8_text.h"

#include <windows.h>

#include <climits>

namespace Tessel {

std::string toUtf8(std::wstring_view text, InvalidText invalid) {
  if (text.empty() || text.size() > INT_MAX) return std::string();
  const DWORD flags = invalid == InvalidText::Refuse ? WC_ERR_INVALID_CHARS : 0;
  const int length = static_cast<int>(text.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string out(static_cast<size_t>(bytes), '\0');
  // The flags must match the measuring call, or the two sizes could differ. For example, the
  // single unit U+00E9 measures 2 bytes, and anything but 2 here gives an empty result.
  if (WideCharToMultiByte(CP_UTF8, flags, text.data(), length, &out[0], bytes, nullptr, nullptr) != bytes) {
    return std::string();
  }
  return out;
}

std::wstring fromUtf8(std::string_view bytes, InvalidText invalid) {
  if (bytes.empty() || bytes.size() > INT_MAX) return std::wstring();
  const DWORD flags = invalid == InvalidText::Refuse ? MB_ERR_INVALID_CHARS : 0;
  const int length = static_cast<int>(bytes.size());
  const int chars = MultiByteToWideChar(CP_UTF8, flags, bytes.data(), length, nullptr, 0);
  if (chars <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(chars), L'\0');
  if (MultiByteToWideChar(CP_UTF8, flags, bytes.data(), length, &out[0], chars) != chars) return std::wstring();
  return out;
}

}  // namespace Tessel
