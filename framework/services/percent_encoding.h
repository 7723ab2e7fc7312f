// Percent-encoding of texts for URLs: query values and path segments.
#pragma once

#include <optional>
#include <string>

namespace Norvel {

// Percent-encodes every byte of the UTF-8 form outside the unreserved set
// (letters, digits, "-", ".", "_", "~"): fit for a query value and for a path segment.
std::wstring percentEncode(const std::wstring& value);

// The text with every "%XX" (two hexadecimal digits) read as a byte and the bytes read as UTF-8;
// other characters stay as they are. Nullopt when a "%" is not followed by two hexadecimal
// digits, when the bytes are no valid UTF-8 (overlong forms and surrogates included), or when
// they decode to a NUL: such a text names nothing.
std::optional<std::wstring> percentDecode(const std::wstring& text);

}  // namespace Norvel
