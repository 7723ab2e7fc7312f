// HKEY_LOCAL_MACHINE redirected to a key of the test's own for its lifetime
// (RegOverridePredefKey); the key and everything below it are deleted afterwards.
#pragma once

#include <windows.h>

#include <string>

#include "base/qv_registry.h"

namespace HttpTest {

class HklmSandbox {
 public:
  HklmSandbox() {
    m_path = L"Software\\NorvelTests\\http_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
             std::to_wstring(GetTickCount64()) + L"_" + std::to_wstring(++counter());
    RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, m_key);
  }
  ~HklmSandbox() {
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegCloseKey(m_key);
    RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, m_path.c_str());
  }
  HklmSandbox(const HklmSandbox&) = delete;
  HklmSandbox& operator=(const HklmSandbox&) = delete;

  static DWORD setString(const wchar_t* subkey, const wchar_t* name, const std::wstring& value, DWORD flags = 0) {
    return QvRegSetValue(HKEY_LOCAL_MACHINE, subkey, name, REG_SZ, value.c_str(),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)), flags);
  }
  static DWORD setDword(const wchar_t* subkey, const wchar_t* name, DWORD value, DWORD flags = 0) {
    return QvRegSetValue(HKEY_LOCAL_MACHINE, subkey, name, REG_DWORD, &value, sizeof(value), flags);
  }
  // The test's public-API credentials, stored as the product stores them.
  static constexpr const wchar_t* kAppKey = L"0123456789ABCDEF0123456789ABCDEFQWK";
  static constexpr const wchar_t* kSecret = L"c2VjcmV0LXNlY3JldC1zZWNyZXQtc2VjcmV0LTEyMzQ=";
  static void setCredentials() {
    setString(L"SOFTWARE\\Quorva\\QWK", L"PublicApiAppKey", kAppKey, QV_REG_PROTECTED);
    setString(L"SOFTWARE\\Quorva\\QWK", L"PublicApiSharedSecret", kSecret, QV_REG_PROTECTED);
  }
  const std::wstring& path() const { return m_path; }  // below HKCU

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::wstring m_path;
  HKEY m_key = nullptr;
};

}  // namespace HttpTest
