// Where validated COM creation (createValidatedInstance, createInstanceViaValidatingFactory in
// runtime/trust_validator.h) finds the server of a class before anything of it runs: the
// machine's class registration only (HKLM "SOFTWARE\Classes\CLSID\{...}"), never one a user's
// classes (HKCU) supply or redirect.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace Norvel {

struct ClassServer {
  std::wstring file;  // the server's file: a plain full path (runtime/checked_path.h)
  DWORD context = 0;  // CLSCTX_INPROC_SERVER or CLSCTX_LOCAL_SERVER: the one context then asked of COM
};

// The server HKLM registers for `classId` in one of the contexts of `classContext`: its
// "InprocServer32" when in-process servers are asked for and it has one, else its
// "LocalServer32" when local servers are. S_OK; REGDB_E_CLASSNOTREG when HKLM registers none
// there; E_ACCESSDENIED when the registration names no plain full path (a bare name COM would
// search for, an unquoted program path with blanks), the class has a "TreatAs", or HKCU
// registers another server for it (which COM would take in a process that reads the user's
// classes). `server` is untouched unless S_OK.
HRESULT findClassServer(REFCLSID classId, DWORD classContext, ClassServer* server);

// The program of a "LocalServer32" command line: the text between the quotes when it begins
// with one (what follows must be blank or the end), else the text up to the first blank.
// nullopt when that is no plain full path ending in ".exe".
std::optional<std::wstring> localServerProgram(const std::wstring& commandLine);

}  // namespace Norvel
