// HKEY_LOCAL_MACHINE of this process redirected to a fresh key of the test's own below HKCU
// (RegOverridePredefKey) while it lives; the key and everything below it are deleted afterwards.
// Under the sandbox both registry views map to the same key.
#pragma once

#include <windows.h>

#include <string>

#include "base/unique_handle.h"

namespace NorvelTest {

class HklmSandbox {
 public:
  HklmSandbox();
  ~HklmSandbox();
  HklmSandbox(const HklmSandbox&) = delete;
  HklmSandbox& operator=(const HklmSandbox&) = delete;

  bool ok() const { return key_.valid(); }
  const std::wstring& path() const { return path_; }  // below HKCU

  // Plain writes below the sandbox's HKLM; keys are created as needed.
  static bool createKey(const std::wstring& path);
  static bool keyExists(const std::wstring& path);
  static bool setDword(const std::wstring& path, const wchar_t* name, DWORD value);
  static bool setText(const std::wstring& path, const wchar_t* name, const std::wstring& value);

 private:
  std::wstring path_;
  Norvel::UniqueHKey key_;
};

}  // namespace NorvelTest
