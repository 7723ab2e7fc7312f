#include "services/percent_encoding.h"

#include <cstdint>

#include "base/utf8_text.h"

namespace Norvel {

std::wstring percentEncode(const std::wstring& value) {
  const std::string utf8 = Tessel::toUtf8(value);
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

namespace {

int hexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// The UTF-8 sequence that starts at bytes[at] appended as UTF-16; false when it is not valid.
bool appendUtf8(const std::string& bytes, size_t& at, std::wstring& out) {
  const unsigned char lead = static_cast<unsigned char>(bytes[at]);
  size_t length = 0;
  uint32_t code = 0;
  uint32_t least = 0;
  if (lead < 0x80) {
    length = 1, code = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return false;
  }
  if (at + length > bytes.size()) return false;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(bytes[at + k]);
    if ((next & 0xC0) != 0x80) return false;
    code = (code << 6) | (next & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0) return false;
  if (code >= 0x10000) {
    code -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (code >> 10));
    out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
  } else {
    out += static_cast<wchar_t>(code);
  }
  at += length;
  return true;
}

}  // namespace

std::optional<std::wstring> percentDecode(const std::wstring& text) {
  std::wstring out;
  std::string bytes;  // the escaped bytes in a row, decoded together
  auto flush = [&]() {
    for (size_t at = 0; at < bytes.size();) {
      if (!appendUtf8(bytes, at, out)) return false;
    }
    bytes.clear();
    return true;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'%') {
      if (!flush()) return std::nullopt;
      if (text[i] == L'\0') return std::nullopt;
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || hexDigit(text[i + 1]) < 0 || hexDigit(text[i + 2]) < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
    i += 2;
  }
  if (!flush()) return std::nullopt;
  return out;
}

}  // namespace Norvel
