// UTF-16 text to UTF-8 and back, through the system's converter. No content makes a conversion
// fail: a lone surrogate, or bytes that are no UTF-8, become U+FFFD (the converter's
// replacement). Where such text must not be taken at all, InvalidText::Refuse gives an empty
// result for it instead. A text too long for the converter (over 2^31 - 1 units or bytes) gives
// an empty result either way; so does an empty one.
#pragma once

#include <string>
#include <string_view>

namespace Tessel {

enum class InvalidText { Replace, Refuse };

std::string toUtf8(std::wstring_view text, InvalidText invalid = InvalidText::Replace);
std::wstring fromUtf8(std::string_view bytes, InvalidText invalid = InvalidText::Replace);

}  // namespace Tessel
