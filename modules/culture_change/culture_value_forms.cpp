#include "culture_value_forms.h"

#include <cstdint>

namespace Norvel {
namespace {

bool isAsciiLetterOrDigit(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
}

bool isLabel(const std::wstring& text, size_t begin, size_t end) {
  const size_t length = end - begin;
  if (length == 0 || length > 63) return false;
  if (text[begin] == L'-' || text[end - 1] == L'-') return false;
  for (size_t i = begin; i < end; ++i) {
    if (!isAsciiLetterOrDigit(text[i]) && text[i] != L'-') return false;
  }
  return true;
}

}  // namespace

bool isCultureTag(const std::wstring& text) {
  if (text.empty() || text.size() > kMostCultureTagChars) return false;
  for (wchar_t c : text) {
    if (!isAsciiLetterOrDigit(c) && c != L'-') return false;
  }
  return true;
}

bool isDecimalLcid(const std::wstring& text) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<uint64_t>(c - L'0');
  }
  return value <= UINT32_MAX;
}

bool isHostName(const std::wstring& text) {
  if (text.empty() || text.size() > kMostHostNameChars) return false;
  size_t begin = 0;
  for (;;) {
    const size_t dot = text.find(L'.', begin);
    const size_t end = dot == std::wstring::npos ? text.size() : dot;
    if (!isLabel(text, begin, end)) return false;
    if (dot == std::wstring::npos) return true;
    begin = dot + 1;
  }
}

const wchar_t* firstValueNotOfItsForm(const CultureParameters& values) {
  if (!isCultureTag(values.culture)) return L"applang";
  if (!values.lcid.empty() && !isDecimalLcid(values.lcid)) return L"lcid";
  if (!values.domain.empty() && !isHostName(values.domain)) return L"website";
  if (!values.lang.empty() && !isCultureTag(values.lang)) return L"lang";
  return nullptr;
}

}  // namespace Norvel
