// Case rules of the personalization code: app codes, app ids and package keys are compared and
// lowered without regard to the user's locale.
#pragma once

#include <windows.h>

#include <string>

namespace Norvel {

inline std::wstring lowerCase(std::wstring text) {
  if (!text.empty()) CharLowerBuffW(&text[0], static_cast<DWORD>(text.size()));
  return text;
}

inline bool equalNoCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace Norvel
