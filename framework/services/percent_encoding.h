// Percent-encoding of texts for URLs: query values and path segments.
#pragma once

#include <string>

namespace Norvel {

// Percent-encodes every byte of the UTF-8 form outside the unreserved set
// (letters, digits, "-", ".", "_", "~"): fit for a query value and for a path segment.
std::wstring percentEncode(const std::wstring& value);

}  // namespace Norvel
