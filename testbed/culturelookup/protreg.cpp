// protreg set KEY VALUE TEXT       writes TEXT as a protected REG_SZ value under HKLM\KEY
// protreg setdword KEY VALUE N     writes N (decimal, or 0x hexadecimal) as a protected DWORD
// protreg get KEY VALUE            prints a protected value: its text, a DWORD in decimal, or
//                                  other data (a REG_BINARY record) as hexadecimal bytes
// protreg delete KEY VALUE         removes the value (a missing value is not an error)
// A KEY beginning with "HKCU\" is below HKEY_CURRENT_USER instead.
// Exit code: 0, or the registry error (2 for a missing value, 13 for one that is not an
// intact protected record).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "base/qv_registry.h"

namespace {

// The root named by the key's first part ("HKCU\..."), else HKLM; `key` then points past it.
HKEY rootOf(const wchar_t*& key) {
  if (_wcsnicmp(key, L"HKCU\\", 5) == 0) {
    key += 5;
    return HKEY_CURRENT_USER;
  }
  return HKEY_LOCAL_MACHINE;
}

int fail(const wchar_t* what, DWORD error) {
  if (error != 0) std::fwprintf(stderr, L"protreg: %ls failed, error %lu\n", what, error);
  return static_cast<int>(error);
}

int get(const wchar_t* key, const wchar_t* name) {
  const HKEY root = rootOf(key);
  DWORD type = 0;
  DWORD size = 0;
  DWORD error = QvRegQueryValue(root, key, name, &type, nullptr, &size, QV_REG_PROTECTED);
  if (error != 0 && error != ERROR_MORE_DATA) return fail(L"read", error);
  std::vector<BYTE> data(size + sizeof(wchar_t));
  size = static_cast<DWORD>(data.size());
  error = QvRegQueryValue(root, key, name, &type, data.data(), &size, QV_REG_PROTECTED);
  if (error != 0) return fail(L"read", error);
  if (type == REG_DWORD && size == sizeof(DWORD)) {
    DWORD value = 0;
    std::memcpy(&value, data.data(), sizeof value);
    std::wprintf(L"%lu\n", value);
  } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::wprintf(L"%ls\n", reinterpret_cast<const wchar_t*>(data.data()));
  } else {
    for (DWORD i = 0; i < size; ++i) std::wprintf(L"%02x", data[i]);
    std::wprintf(L"\n");
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const wchar_t* key = argc > 2 ? argv[2] : L"";
  const HKEY root = rootOf(key);
  if (argc == 5 && wcscmp(argv[1], L"set") == 0) {
    const DWORD size = static_cast<DWORD>((wcslen(argv[4]) + 1) * sizeof(wchar_t));
    return fail(L"write", QvRegSetValue(root, key, argv[3], REG_SZ, argv[4], size, QV_REG_PROTECTED));
  }
  if (argc == 5 && wcscmp(argv[1], L"setdword") == 0) {
    wchar_t* end = nullptr;
    const unsigned long value = std::wcstoul(argv[4], &end, 0);
    if (end == argv[4] || *end != L'\0') return fail(L"parse", ERROR_INVALID_PARAMETER);
    const DWORD number = static_cast<DWORD>(value);
    return fail(L"write", QvRegSetValue(root, key, argv[3], REG_DWORD, &number, sizeof number, QV_REG_PROTECTED));
  }
  if (argc == 4 && wcscmp(argv[1], L"get") == 0) return get(argv[2], argv[3]);
  if (argc == 4 && wcscmp(argv[1], L"delete") == 0) {
    DWORD error = QvRegDeleteValue(root, key, argv[3]);
    if (error == ERROR_FILE_NOT_FOUND) error = 0;
    return fail(L"delete", error);
  }
  std::fwprintf(stderr,
                L"usage: protreg set KEY VALUE TEXT | protreg setdword KEY VALUE N | protreg get KEY VALUE | "
                L"protreg delete KEY VALUE\n");
  return 87;
}
