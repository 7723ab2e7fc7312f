#include "suite/xml_prolog_check.h"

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

bool sameNoCase(const std::wstring& a, const wchar_t* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != L'\0'; ++i) {
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  }
  return i == a.size() && b[i] == L'\0';
}

// Whether the pseudo-attributes of one XML declaration (the text between "<?xml" and "?>")
// name an acceptable encoding, or none.
bool encodingAcceptable(const std::wstring& declaration) {
  for (size_t at = declaration.find(L"encoding"); at != std::wstring::npos;
       at = declaration.find(L"encoding", at + 1)) {
    if (at > 0 && !isXmlSpace(declaration[at - 1])) continue;  // part of another name or value
    size_t cursor = at + 8;
    while (cursor < declaration.size() && isXmlSpace(declaration[cursor])) ++cursor;
    if (cursor >= declaration.size() || declaration[cursor] != L'=') return false;
    ++cursor;
    while (cursor < declaration.size() && isXmlSpace(declaration[cursor])) ++cursor;
    if (cursor >= declaration.size() || (declaration[cursor] != L'"' && declaration[cursor] != L'\'')) return false;
    const wchar_t quote = declaration[cursor];
    const size_t end = declaration.find(quote, cursor + 1);
    if (end == std::wstring::npos) return false;
    const std::wstring name = declaration.substr(cursor + 1, end - cursor - 1);
    if (!sameNoCase(name, L"UTF-8") && !sameNoCase(name, L"UTF-16")) return false;
  }
  return true;
}

struct Prolog {
  bool documentType = false;
  bool otherEncoding = false;
};

Prolog readProlog(const std::wstring& text) {
  Prolog prolog;
  size_t at = !text.empty() && text[0] == 0xFEFF ? 1 : 0;
  while (at < text.size()) {
    if (isXmlSpace(text[at])) {
      ++at;
    } else if (startsWith(text, at, L"<?", false)) {
      size_t end = text.find(L"?>", at + 2);
      if (end == std::wstring::npos) return prolog;  // not XML: the parser refuses it
      // The declaration, or an instruction whose target MSXML may take for it.
      if (startsWith(text, at + 2, L"xml", true) && at + 5 < text.size() && isXmlSpace(text[at + 5]) &&
          !encodingAcceptable(text.substr(at + 5, end - at - 5))) {
        prolog.otherEncoding = true;
      }
      at = end + 2;
    } else if (startsWith(text, at, L"<!--", false)) {
      size_t end = text.find(L"-->", at + 4);
      if (end == std::wstring::npos) return prolog;
      at = end + 3;
    } else {
      // The first other markup: a document type declaration, or the root element (or
      // something that is no XML at all, which the parser refuses).
      prolog.documentType = startsWith(text, at, L"<!DOCTYPE", true);
      return prolog;
    }
  }
  return prolog;
}

}  // namespace

bool declaresDocumentType(const std::wstring& text) { return readProlog(text).documentType; }

bool declaresOtherEncoding(const std::wstring& text) { return readProlog(text).otherEncoding; }

bool refusedProlog(const std::wstring& text) {
  const Prolog prolog = readProlog(text);
  return prolog.documentType || prolog.otherEncoding;
}

}  // namespace Xml
}  // namespace Norvel
