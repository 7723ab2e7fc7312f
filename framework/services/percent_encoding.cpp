#include "services/percent_encoding.h"

#include <windows.h>

namespace Norvel {

std::wstring percentEncode(const std::wstring& value) {
  std::string utf8;
  if (!value.empty()) {
    int size = WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), nullptr, 0,
                                   nullptr, nullptr);
    utf8.resize(size > 0 ? size : 0);
    if (size > 0)
      WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), &utf8[0], size, nullptr,
                          nullptr);
  }
  static const wchar_t hex[] = L"0123456789ABCDEF";
  std::wstring out;
  for (unsigned char c : utf8) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<wchar_t>(c);
    } else {
      out += L'%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

}  // namespace Norvel
