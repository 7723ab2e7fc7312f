// Self-registration of an in-process COM stand-in: its classes under HKLM "Software\Classes\CLSID"
// with the stand-in's own file as "InprocServer32" and ThreadingModel Both.
#pragma once

#include <windows.h>
#include <olectl.h>

#include <initializer_list>
#include <string>

#include "base/unique_handle.h"

namespace StandInCom {

inline std::wstring classKey(const CLSID& clsid) {
  wchar_t text[40] = {};
  StringFromGUID2(clsid, text, 40);
  return std::wstring(L"Software\\Classes\\CLSID\\") + text;
}

// Registers every class to the file of `module`: S_OK, E_FAIL or SELFREG_E_CLASS.
inline HRESULT registerInprocClasses(HMODULE module, std::initializer_list<const CLSID*> classes) {
  wchar_t path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return E_FAIL;
  auto setString = [](HKEY key, const wchar_t* name, const std::wstring& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  };
  for (const CLSID* clsid : classes) {
    Norvel::UniqueHKey key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (classKey(*clsid) + L"\\InprocServer32").c_str(), 0, nullptr, 0,
                        KEY_WRITE, nullptr, key.put(), nullptr) != ERROR_SUCCESS) {
      return SELFREG_E_CLASS;
    }
    LONG rc = setString(key.get(), nullptr, path);
    if (rc == ERROR_SUCCESS) rc = setString(key.get(), L"ThreadingModel", L"Both");
    if (rc != ERROR_SUCCESS) return SELFREG_E_CLASS;
  }
  return S_OK;
}

inline void unregisterClasses(std::initializer_list<const CLSID*> classes) {
  for (const CLSID* clsid : classes) RegDeleteTreeW(HKEY_LOCAL_MACHINE, classKey(*clsid).c_str());
}

}  // namespace StandInCom
