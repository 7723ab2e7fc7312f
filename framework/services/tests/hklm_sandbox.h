// HKEY_LOCAL_MACHINE redirected to a key of the test's own for its lifetime
// (RegOverridePredefKey); the key and everything below it are deleted afterwards.
#pragma once

#include <windows.h>

#include <string>

#include "base/qv_registry.h"
#include "norvel_test/hklm_sandbox.h"

namespace HttpTest {

// The shared sandbox, with protected writes and the test's public-API credentials.
class HklmSandbox : public NorvelTest::HklmSandbox {
 public:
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
};

}  // namespace HttpTest
