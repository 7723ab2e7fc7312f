#include "wsc_platform_api.h"

#include "remediation_program.h"
#include "runtime/library_loaders.h"

namespace Norvel {

HRESULT WscComAPI::createStatusObject(REFIID iid, void** out) {
  return CoCreateInstance(Wsc::CLSID_WscStatus, nullptr, CLSCTX_INPROC_SERVER, iid, out);
}

HRESULT WscComAPI::createProductList(Wsc::IWSCProductList** out) {
  return CoCreateInstance(Wsc::CLSID_WSCProductList, nullptr, CLSCTX_INPROC_SERVER, Wsc::IID_IWSCProductList,
                          reinterpret_cast<void**>(out));
}

uint32_t WscComAPI::checkRemediationProgram(const wchar_t* path) {
  return path != nullptr ? Norvel::checkRemediationProgram(path) : static_cast<uint32_t>(ERROR_INVALID_PARAMETER);
}

void WscComAPI::sleep(DWORD milliseconds) { Sleep(milliseconds); }

SC_HANDLE ServiceControlAPI::openSCManager(DWORD access) { return OpenSCManagerW(nullptr, nullptr, access); }

SC_HANDLE ServiceControlAPI::openService(SC_HANDLE manager, const wchar_t* name, DWORD access) {
  return OpenServiceW(manager, name, access);
}

BOOL ServiceControlAPI::queryServiceStatusEx(SC_HANDLE service, SERVICE_STATUS_PROCESS* status) {
  DWORD needed = 0;
  return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(status), sizeof *status,
                              &needed);
}

bool WscChangeAPI::loadLibrary(HMODULE& library, DWORD& error) {
  // Kept loaded: the security center calls back into the process through it.
  library = loadSystemLibrary(L"Wscapi.dll", 0);
  if (library == nullptr) {
    error = GetLastError();
    return false;
  }
  return true;
}

FARPROC WscChangeAPI::getProcAddress(HMODULE library, const char* name) { return GetProcAddress(library, name); }

}  // namespace Norvel
