#include "norvel_test/stand_ins.h"

#include <windows.h>
#include <shlobj.h>

namespace NorvelTest {

std::wstring testProgramFolder() {
  wchar_t path[MAX_PATH] = L"";
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.rfind(L'\\'));
}

std::wstring standInPath(const std::wstring& relative) {
  const std::wstring program = testProgramFolder();
  return program.substr(0, program.rfind(L'\\')) + L"\\standins\\" + relative;
}

bool copyStandIn(const std::wstring& relative, const std::wstring& target) {
  const std::wstring folder = target.substr(0, target.rfind(L'\\'));
  int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS) return false;
  return CopyFileW(standInPath(relative).c_str(), target.c_str(), FALSE) != FALSE;
}

std::vector<std::wstring> recordedLines(const std::wstring& key, const wchar_t* name) {
  std::vector<std::wstring> got;
  DWORD bytes = 0;
  const DWORD flags = RRF_RT_REG_MULTI_SZ | RRF_SUBKEY_WOW6464KEY;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS) return got;
  std::vector<wchar_t> lines(bytes / sizeof(wchar_t) + 2, L'\0');
  bytes = static_cast<DWORD>(lines.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, flags, nullptr, lines.data(), &bytes) != ERROR_SUCCESS) {
    return got;
  }
  for (const wchar_t* at = lines.data(); *at != L'\0'; at += wcslen(at) + 1) got.emplace_back(at);
  return got;
}

}  // namespace NorvelTest
