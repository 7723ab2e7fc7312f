// Registry helpers of the base information tests: HKEY_LOCAL_MACHINE redirected to a key of
// the test's own (RegOverridePredefKey), removed at the end.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "runtime/file_utils.h"

namespace baseinfo_test {

class HklmSandbox {
 public:
  HklmSandbox() {
    static std::atomic<unsigned> counter{0};
    path_ = Norvel::formatString(L"Software\\NorvelTests\\baseinfo_%lu_%lu_%u", GetCurrentProcessId(),
                                 GetTickCount(), counter++);
    RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, key_);
  }
  ~HklmSandbox() {
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }
  HklmSandbox(const HklmSandbox&) = delete;
  HklmSandbox& operator=(const HklmSandbox&) = delete;

  bool ok() const { return key_ != nullptr; }

  // Creates `path` below the sandbox's HKLM.
  static bool createKey(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
      return false;
    }
    RegCloseKey(key);
    return true;
  }
  static bool setDword(const std::wstring& path, const wchar_t* name, DWORD value) {
    return RegSetKeyValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, REG_DWORD, &value, sizeof value) == ERROR_SUCCESS;
  }
  static bool setText(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    return RegSetKeyValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, REG_SZ, value.c_str(),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }

 private:
  std::wstring path_;
  HKEY key_ = nullptr;
};

}  // namespace baseinfo_test
