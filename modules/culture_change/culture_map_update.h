// The copies of the culture and its companions that the suite keeps in its registry keys,
// rewritten where they exist when the culture changes; and the plain string reads and writes
// of the culture change module.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace Norvel {

// The culture map: the keys below HKEY_LOCAL_MACHINE that hold copies, in the order visited.
extern const wchar_t* const kCultureMapKeys[];
extern const size_t kCultureMapKeyCount;  // 17

// Reads a plain string value (default view) of at most 259 characters into `text`: 0, or the
// read's Win32 status (2 when the key or value is missing, 234 for a longer string), or
// ERROR_UNSUPPORTED_TYPE for a value that is not a string (of any length). `text` is untouched on failure.
DWORD readRegText(const wchar_t* keyPath, const wchar_t* valueName, std::wstring& text);
// Writes `text` as REG_SZ (default view), creating a missing key: 0 or the Win32 status.
DWORD writeRegText(const wchar_t* keyPath, const wchar_t* valueName, const std::wstring& text);

// Rewrites "culture", "lcid", "domain" and "lang" (each only when its input is not empty) in
// every key of the culture map that already holds that value. Always true: a failure is
// logged and the next value is tried.
bool updateCultureSettings(const std::wstring& culture, const std::wstring& lcid, const std::wstring& domain,
                           const std::wstring& lang);
// Writes `text` to the value only when it exists as a string now (one too long to read counts
// as existing): true when it was rewritten.
bool updateRegIfExists(const wchar_t* keyPath, const wchar_t* valueName, const std::wstring& text);

}  // namespace Norvel
