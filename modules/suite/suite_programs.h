// The suite's programs the modules start, register or name to Windows: where they may lie (the
// suite's install folders), the product agent's folder, and the check a program must pass before
// it is registered to run later. Every folder comes from the machine's own records (HKLM values
// and HKLM's class registrations) or the program-files folder, never from a key or a class
// registration a user can write.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace Norvel {

// The product agent's class {E0EC0F2B-773D-4dd7-BE6C-7D85D6AA6269}.
extern const CLSID kProductAgentClass;

// The folder of the product agent, with a trailing backslash, from HKLM's registration of its
// class (findClassServer: InprocServer32, else LocalServer32). 0 with the folder;
// ERROR_PATH_NOT_FOUND when HKLM registers none; ERROR_INVALID_NAME when the registration is not
// believed (no plain full path, a "TreatAs", or a user's classes name another server).
DWORD productAgentFolder(std::wstring& folder);

// The suite's install folders, each once (any case) and without its trailing separators: the
// product's (QvGetQwkInstallDir, and HKLM "SOFTWARE\Quorva\QWK" "Install Dir" as stored), the
// "Install Dir" of HKLM "SOFTWARE\Quorva\UPDMGR\InstallSettings" (the update manager),
// "SOFTWARE\Quorva\Platform" (the platform) and "SOFTWARE\QUORVA\HOSTREL" (the host platform),
// the product agent's folder and the program files' "Quorva" folder; only plain full paths.
std::vector<std::wstring> suiteInstallFolders();

// Whether `program` may be registered to run later (a scheduled task): a full path to an
// ".exe" below one of the suite's install folders whose file passes its trust check now. 0, or
// ERROR_BAD_PATHNAME (no plain full path to an ".exe"), ERROR_ACCESS_DENIED (outside the suite's
// folders) or the trust check's code.
DWORD checkRegisteredProgram(const std::wstring& program);

}  // namespace Norvel
