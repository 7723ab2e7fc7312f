// The forms the values of a culture change must have before any of them is written. They come
// from the bus or from the account manager and end up in the suite's registry copies, in every
// product link and in the updater's command line, so a value that is not of its form is refused
// whole: nothing of the change is stored.
#pragma once

#include <cstddef>
#include <string>

#include "culture_parameters.h"

namespace Norvel {

// The longest culture tag or language the suite's readers take: their registry reads hold 260
// characters, the terminator included.
constexpr size_t kMostCultureTagChars = 259;
// The longest host name (RFC 1035, without the final dot).
constexpr size_t kMostHostNameChars = 253;

// 1 to kMostCultureTagChars ASCII letters, digits and hyphens ("en-us", "zh-Hant-TW").
bool isCultureTag(const std::wstring& text);
// 1 to 10 decimal digits whose value fits 32 bits ("1033").
bool isDecimalLcid(const std::wstring& text);
// A host name: labels of 1 to 63 ASCII letters, digits and hyphens, none beginning or ending
// with a hyphen, joined by single dots, at most kMostHostNameChars characters ("x.fr").
bool isHostName(const std::wstring& text);

// The payload name ("applang", "lcid", "website", "lang") of the first value that is not of
// its form, or null when all are. The culture must be a culture tag; lcid, domain and lang may
// be empty (an empty one is not written) or else of their forms: a decimal LCID, a host name, a
// culture tag. The SKU is not judged here.
const wchar_t* firstValueNotOfItsForm(const CultureParameters& values);

}  // namespace Norvel
