#include "trust_test_support.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

#include "base/wide_format.h"

namespace trusttest {

std::wstring programFolder() {
  wchar_t path[MAX_PATH] = L"";
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  PathRemoveFileSpecW(path);
  return path;
}

std::wstring dataPath(const std::wstring& name) { return programFolder() + L"\\trustdata\\" + name; }

void writeTextFile(const std::wstring& path, const std::string& text) {
  Norvel::UniqueFileHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file);
  DWORD written = 0;
  WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

bool testListSigned(const Norvel::HeldFile& file) {
  LARGE_INTEGER zero{};
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.handle, &size) || size.QuadPart > (1 << 20) ||
      !SetFilePointerEx(file.handle, zero, nullptr, FILE_BEGIN)) {
    return false;
  }
  std::string text(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  bool ok = text.empty() || ReadFile(file.handle, &text[0], static_cast<DWORD>(text.size()), &read, nullptr);
  SetFilePointerEx(file.handle, zero, nullptr, FILE_BEGIN);
  return ok && text.find("// SIG // Begin signature block") != std::string::npos;
}

namespace {
constexpr wchar_t kPlatformKey[] = L"Software\\Quorva\\Basalith";
}

PlatformKey::PlatformKey() {
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kPlatformKey, KEY_WOW64_32KEY, 0);
  EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPlatformKey, 0, nullptr, 0,
                                           KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, key_.put(), nullptr));
}

PlatformKey::~PlatformKey() {
  key_.reset();
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kPlatformKey, KEY_WOW64_32KEY, 0);
}

void PlatformKey::setString(const wchar_t* name, const std::wstring& value) {
  RegSetValueExW(key_.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void PlatformKey::setMultiString(const wchar_t* name, const std::wstring& first) {
  std::wstring value = first;
  value.push_back(L'\0');
  value.push_back(L'\0');
  RegSetValueExW(key_.get(), name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(value.data()),
                 static_cast<DWORD>(value.size() * sizeof(wchar_t)));
}

void PlatformKey::setDword(const wchar_t* name, DWORD value) {
  RegSetValueExW(key_.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

DWORD PlatformKey::dword(const wchar_t* name, DWORD fallback) {
  DWORD value = 0, size = sizeof(value);
  return RegGetValueW(key_.get(), nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS ? value
                                                                                                       : fallback;
}

DWORD runCopyOfSelf(const std::wstring& folder, const std::wstring& filter, const wchar_t* variable,
                    const std::wstring& value) {
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, &self[0], MAX_PATH));
  std::wstring program = folder + L"\\" + PathFindFileNameW(self.c_str());
  if (!CopyFileW(self.c_str(), program.c_str(), FALSE)) return 0xdeadbeef;
  std::wstring line = L"\"" + program + L"\" --gtest_filter=" + filter;
  SetEnvironmentVariableW(variable, value.c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                                &startup, &process);
  SetEnvironmentVariableW(variable, nullptr);
  if (!started) return 0xdeadbeef;
  Norvel::UniqueHandle child(process.hProcess), thread(process.hThread);
  WaitForSingleObject(child.get(), 60000);
  DWORD code = 0xdeadbeef;
  GetExitCodeProcess(child.get(), &code);
  return code;
}

std::wstring environmentValue(const wchar_t* variable) {
  wchar_t value[256] = L"";
  DWORD length = GetEnvironmentVariableW(variable, value, 256);
  return length && length < 256 ? value : L"";
}

namespace {
constexpr wchar_t kHostrelKey[] = L"SOFTWARE\\QUORVA\\HOSTREL";
}

HostrelInstallDir::HostrelInstallDir() {
  Norvel::UniqueHKey key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kHostrelKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  available_ = RegQueryValueExW(key.get(), L"Install Dir", nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS;
}

HostrelInstallDir::~HostrelInstallDir() {
  if (available_) RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kHostrelKey, L"Install Dir");
}

void HostrelInstallDir::set(const std::wstring& folder) {
  if (!available_) return;
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, kHostrelKey, L"Install Dir", REG_SZ, folder.c_str(),
                  static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
}

std::wstring HostrelInstallDir::read() {
  wchar_t value[MAX_PATH] = L"";
  DWORD size = sizeof(value);
  RegGetValueW(HKEY_LOCAL_MACHINE, kHostrelKey, L"Install Dir", RRF_RT_REG_SZ, nullptr, value, &size);
  return value;
}

}  // namespace trusttest
