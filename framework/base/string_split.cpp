#include "base/string_split.h"

namespace Tessel {

std::vector<std::wstring> splitString(const std::wstring& text, wchar_t separator, bool skipEmpty) {
  std::vector<std::wstring> pieces;
  if (text.empty()) return pieces;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    std::wstring piece = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (!skipEmpty || !piece.empty()) pieces.push_back(std::move(piece));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return pieces;
}

}  // namespace Tessel
