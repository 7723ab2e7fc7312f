// Thin wrappers of the platform calls the security-center module makes: each passes its
// arguments to one Windows call and returns its result, so that tests can answer as a
// security center, a service manager or a change-notification library would.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "wsc_interfaces.h"

namespace Norvel {

// The security center's COM classes (in-process servers), the check of a program the security
// center offers to the user, and the wait between two attempts of a state write.
class WscComAPI {
 public:
  virtual ~WscComAPI() = default;
  // CoCreateInstance of the status class, in-process, asking for `iid`.
  virtual HRESULT createStatusObject(REFIID iid, void** out);
  // CoCreateInstance of the product list, in-process.
  virtual HRESULT createProductList(Wsc::IWSCProductList** out);
  // checkRemediationProgram (remediation_program.h): 0 for a program below the suite's install
  // folders that passes the trust check.
  virtual uint32_t checkRemediationProgram(const wchar_t* path);
  virtual void sleep(DWORD milliseconds);
};

// The service control manager.
class ServiceControlAPI {
 public:
  virtual ~ServiceControlAPI() = default;
  virtual SC_HANDLE openSCManager(DWORD access);
  virtual SC_HANDLE openService(SC_HANDLE manager, const wchar_t* name, DWORD access);
  virtual BOOL queryServiceStatusEx(SC_HANDLE service, SERVICE_STATUS_PROCESS* status);
};

// The change notifications of the security center's library "Wscapi.dll", loaded from the
// system folder only (loadSystemLibrary: never by the search order, which would let a file of
// that name in the host's folder run in the host). The library stays loaded for the life of the
// process.
class WscChangeAPI {
 public:
  virtual ~WscChangeAPI() = default;
  // False with the system error code when the library cannot be loaded.
  virtual bool loadLibrary(HMODULE& library, DWORD& error);
  virtual FARPROC getProcAddress(HMODULE library, const char* name);
};

}  // namespace Norvel
