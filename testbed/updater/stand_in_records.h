// The registry records of the updater's stand-ins (HKLM, the 64-bit view of these 64-bit
// libraries): what tests tell them and what they write back. Each call opens and closes the key.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cwchar>
#include <string>
#include <vector>

#include "base/unique_handle.h"

namespace StandInRecords {

inline bool readText(const wchar_t* key, const wchar_t* name, std::wstring& out) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return false;
  }
  std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, &buffer[0], &size) != ERROR_SUCCESS) {
    return false;
  }
  buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
  out = buffer;
  return true;
}

inline DWORD readDword(const wchar_t* key, const wchar_t* name, DWORD fallback = 0) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
    return fallback;
  }
  return value;
}

inline void writeText(const wchar_t* key, const wchar_t* name, const std::wstring& text) {
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_SZ, text.c_str(),
                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

inline void writeDword(const wchar_t* key, const wchar_t* name, DWORD value) {
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_DWORD, &value, sizeof(value));
}

inline void count(const wchar_t* key, const wchar_t* name) { writeDword(key, name, readDword(key, name) + 1); }

// Appends one line to the REG_MULTI_SZ list `name` (made when missing).
inline void appendLine(const wchar_t* key, const wchar_t* name, const std::wstring& line) {
  std::vector<wchar_t> list;
  DWORD size = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &size) == ERROR_SUCCESS) {
    list.assign(size / sizeof(wchar_t) + 2, L'\0');
    size = static_cast<DWORD>(list.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_MULTI_SZ, nullptr, list.data(), &size) !=
        ERROR_SUCCESS) {
      list.clear();
    }
  }
  // The entries so far, without the list's closing empty string.
  std::wstring text;
  for (size_t at = 0; at < list.size() && list[at] != L'\0';) {
    std::wstring entry(&list[at]);
    text += entry;
    text.push_back(L'\0');
    at += entry.size() + 1;
  }
  text += line;
  text.push_back(L'\0');
  text.push_back(L'\0');
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_MULTI_SZ, text.data(),
                  static_cast<DWORD>(text.size() * sizeof(wchar_t)));
}

inline std::wstring textOf(BSTR text) { return text != nullptr ? std::wstring(text, SysStringLen(text)) : L""; }

}  // namespace StandInRecords
