#include "norvel_test/hklm_sandbox.h"

#include <atomic>

#include "runtime/file_utils.h"

namespace NorvelTest {

namespace {
constexpr wchar_t kSandboxRoot[] = L"Software\\NorvelTests";
}

HklmSandbox::HklmSandbox() {
  static std::atomic<unsigned> counter{0};
  path_ = Norvel::formatString(L"%s\\hklm_%lu_%llu_%u", kSandboxRoot, GetCurrentProcessId(),
                               static_cast<unsigned long long>(GetTickCount64()), counter++);
  RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key_.put(), nullptr);
  RegOverridePredefKey(HKEY_LOCAL_MACHINE, key_.get());
}

HklmSandbox::~HklmSandbox() {
  RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
  key_.reset();
  RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, path_.c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, kSandboxRoot);  // only succeeds once no other test uses it
}

bool HklmSandbox::createKey(const std::wstring& path) {
  Norvel::UniqueHKey key;
  return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                         nullptr) == ERROR_SUCCESS;
}

bool HklmSandbox::keyExists(const std::wstring& path) {
  Norvel::UniqueHKey key;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

bool HklmSandbox::setDword(const std::wstring& path, const wchar_t* name, DWORD value) {
  return RegSetKeyValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, REG_DWORD, &value, sizeof value) == ERROR_SUCCESS;
}

bool HklmSandbox::setText(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
  return RegSetKeyValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, REG_SZ, value.c_str(),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

}  // namespace NorvelTest
