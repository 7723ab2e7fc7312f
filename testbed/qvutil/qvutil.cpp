// Stand-in for the suite platform's utility library: every export of the real one; the
// machine identity and the application-data folder answer, the others report that they are
// not implemented here.
#include <windows.h>
#include <shlobj.h>

#include <cwchar>
#include <string>

#include "base/qv_util_loader.h"

#define QV_UTIL_STUB(name) \
  extern "C" DWORD WINAPI stub_##name() { return ERROR_CALL_NOT_IMPLEMENTED; }
QV_UTIL_ENTRY_POINTS(QV_UTIL_STUB)
#undef QV_UTIL_STUB

namespace {
// Copies `text` with its terminator when it fits in `size` characters; nothing is written else.
DWORD copyOut(const wchar_t* text, wchar_t* buffer, DWORD size) {
  size_t length = wcslen(text);
  if (length >= size) return ERROR_INSUFFICIENT_BUFFER;
  wmemcpy(buffer, text, length + 1);
  return ERROR_SUCCESS;
}
}  // namespace

extern "C" DWORD WINAPI QvGetMachineID(wchar_t* hardwareId, DWORD hardwareSize, wchar_t* softwareId,
                                       DWORD softwareSize) {
  if (!hardwareId || !softwareId) return ERROR_INVALID_PARAMETER;
  const wchar_t hardware[] = L"QVUTIL-STANDIN-HARDWARE";
  const wchar_t software[] = L"QVUTIL-STANDIN-SOFTWARE";
  if (wcslen(hardware) >= hardwareSize || wcslen(software) >= softwareSize) return ERROR_INSUFFICIENT_BUFFER;
  copyOut(hardware, hardwareId, hardwareSize);
  return copyOut(software, softwareId, softwareSize);
}

extern "C" DWORD WINAPI QvGetApplicationDataDirectory(const wchar_t* product, wchar_t* buffer, DWORD size) {
  if (!product || !*product || !buffer) return ERROR_INVALID_PARAMETER;
  wchar_t data[MAX_PATH] = L"";
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, data))) return ERROR_PATH_NOT_FOUND;
  std::wstring folder = std::wstring(data) + L"\\Quorva\\" + product;
  return copyOut(folder.c_str(), buffer, size);
}
