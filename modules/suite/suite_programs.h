// The suite's programs this module starts or registers to run later: where they may lie, and
// the check a program must pass before the scheduler is given it. Every folder comes from the
// machine's own records (HKLM values and HKLM's class registrations), never from a key or a
// class registration a user can write.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace Norvel {

// The product agent's class {E0EC0F2B-773D-4dd7-BE6C-7D85D6AA6269}.
extern const CLSID kProductAgentClass;

// The folder of the product agent, with a trailing backslash, from HKLM's registration of its
// class (InprocServer32, else LocalServer32); empty when HKLM registers none (or a user's
// classes override it).
std::wstring productAgentFolder();

// The suite's install folders: HKLM "SOFTWARE\Quorva\QWK", "SOFTWARE\Quorva\UPDMGR\InstallSettings"
// and "SOFTWARE\Quorva\Platform" "Install Dir", the product agent's folder, and the program
// files' "Quorva" folder; those that are set, each without its trailing backslash.
std::vector<std::wstring> suiteInstallFolders();

// Whether `program` may be registered to run later (a scheduled task): a full path to an
// ".exe" below one of the suite's install folders whose file passes its trust check now. 0, or
// ERROR_BAD_PATHNAME (no plain full path to an ".exe"), ERROR_ACCESS_DENIED (outside the suite's
// folders) or the trust check's code.
DWORD checkRegisteredProgram(const std::wstring& program);

}  // namespace Norvel
