#pragma once

#include <string>
#include <vector>

namespace Tessel {

// Splits at every `separator`; with `skipEmpty` empty pieces are dropped. An empty text
// gives no pieces at all.
std::vector<std::wstring> splitString(const std::wstring& text, wchar_t separator, bool skipEmpty);

}  // namespace Tessel
