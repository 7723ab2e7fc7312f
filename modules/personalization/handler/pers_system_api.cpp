#include "pers_system_api.h"

#include <objbase.h>

#include "shell_admin.h"

namespace Norvel {

BOOL PersSystemAPI::exitWindowsEx(UINT flags, DWORD reason) { return ::ExitWindowsEx(flags, reason); }

BOOL PersSystemAPI::isUserAnAdmin() { return ShellIsUserAnAdmin(); }

HRESULT PersSystemAPI::coInitializeEx(DWORD model) { return ::CoInitializeEx(nullptr, model); }

void PersSystemAPI::coUninitialize() { ::CoUninitialize(); }

}  // namespace Norvel
