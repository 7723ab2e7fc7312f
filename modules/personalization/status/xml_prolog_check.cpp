#include "xml_prolog_check.h"

#include <cwctype>

namespace Norvel {
namespace Xml {

namespace {

bool startsWith(const std::wstring& text, size_t at, const wchar_t* prefix, bool ignoreCase) {
  for (size_t i = 0; prefix[i] != L'\0'; ++i) {
    if (at + i >= text.size()) return false;
    wchar_t a = text[at + i], b = prefix[i];
    if (ignoreCase ? std::towupper(a) != std::towupper(b) : a != b) return false;
  }
  return true;
}

bool isXmlSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

}  // namespace

bool declaresDocumentType(const std::wstring& text) {
  size_t at = !text.empty() && text[0] == 0xFEFF ? 1 : 0;
  while (at < text.size()) {
    if (isXmlSpace(text[at])) {
      ++at;
    } else if (startsWith(text, at, L"<?", false)) {
      size_t end = text.find(L"?>", at + 2);
      if (end == std::wstring::npos) return false;  // not XML: the parser refuses it
      at = end + 2;
    } else if (startsWith(text, at, L"<!--", false)) {
      size_t end = text.find(L"-->", at + 4);
      if (end == std::wstring::npos) return false;
      at = end + 3;
    } else {
      // The first other markup: a document type declaration, or the root element (or
      // something that is no XML at all, which the parser refuses).
      return startsWith(text, at, L"<!DOCTYPE", true);
    }
  }
  return false;
}

}  // namespace Xml
}  // namespace Norvel
