// protreg set KEY VALUE TEXT   writes TEXT as a protected REG_SZ value under HKLM\KEY
// protreg delete KEY VALUE     removes the value (a missing value is not an error)
// Exit code: 0, or the registry error.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "base/qv_registry.h"

int wmain(int argc, wchar_t** argv) {
  if (argc == 5 && wcscmp(argv[1], L"set") == 0) {
    const DWORD size = static_cast<DWORD>((wcslen(argv[4]) + 1) * sizeof(wchar_t));
    DWORD error = QvRegSetValue(HKEY_LOCAL_MACHINE, argv[2], argv[3], REG_SZ, argv[4], size, QV_REG_PROTECTED);
    if (error != 0) std::fwprintf(stderr, L"protreg: write failed, error %lu\n", error);
    return static_cast<int>(error);
  }
  if (argc == 4 && wcscmp(argv[1], L"delete") == 0) {
    DWORD error = QvRegDeleteValue(HKEY_LOCAL_MACHINE, argv[2], argv[3]);
    if (error == ERROR_FILE_NOT_FOUND) error = 0;
    if (error != 0) std::fwprintf(stderr, L"protreg: delete failed, error %lu\n", error);
    return static_cast<int>(error);
  }
  std::fwprintf(stderr, L"usage: protreg set KEY VALUE TEXT | protreg delete KEY VALUE\n");
  return 87;
}
