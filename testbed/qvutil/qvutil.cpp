// Stand-in for the suite platform's utility library: every export of the real one; the
// machine identity and the application-data folder answer, the others report that they are
// not implemented here.
#include <windows.h>
#include <shlobj.h>

#include <cwchar>

#include "base/qv_util_loader.h"

#define QV_UTIL_STUB(name) \
  extern "C" DWORD WINAPI stub_##name() { return ERROR_CALL_NOT_IMPLEMENTED; }
QV_UTIL_ENTRY_POINTS(QV_UTIL_STUB)
#undef QV_UTIL_STUB

extern "C" DWORD WINAPI QvGetMachineID(wchar_t* hardwareId, DWORD hardwareSize, wchar_t* softwareId,
                                       DWORD softwareSize) {
  if (!hardwareId || !softwareId) return ERROR_INVALID_PARAMETER;
  if (wcscpy_s(hardwareId, hardwareSize, L"QVUTIL-STANDIN-HARDWARE") != 0 ||
      wcscpy_s(softwareId, softwareSize, L"QVUTIL-STANDIN-SOFTWARE") != 0) {
    return ERROR_INSUFFICIENT_BUFFER;
  }
  return ERROR_SUCCESS;
}

extern "C" DWORD WINAPI QvGetApplicationDataDirectory(const wchar_t* product, wchar_t* buffer, DWORD size) {
  if (!product || !*product || !buffer) return ERROR_INVALID_PARAMETER;
  wchar_t data[MAX_PATH] = L"";
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, data))) return ERROR_PATH_NOT_FOUND;
  if (swprintf(buffer, size, L"%ls\\Quorva\\%ls", data, product) < 0) return ERROR_INSUFFICIENT_BUFFER;
  return ERROR_SUCCESS;
}
