#include "pers_system_api.h"

#include <objbase.h>
#include <shlobj.h>

#include "suite/admin_rights.h"

namespace Norvel {

BOOL PersSystemAPI::exitWindowsEx(UINT flags, DWORD reason) { return ::ExitWindowsEx(flags, reason); }

BOOL PersSystemAPI::isUserAnAdmin() { return ShellIsUserAnAdmin(); }

HRESULT PersSystemAPI::coInitializeEx(DWORD model) { return ::CoInitializeEx(nullptr, model); }

void PersSystemAPI::coUninitialize() { ::CoUninitialize(); }

HRESULT PersSystemAPI::getFolderPath(int csidl, wchar_t* path) {
  return ::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
}

BOOL PersSystemAPI::getDiskFreeSpaceEx(const wchar_t* folder, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                                       ULARGE_INTEGER* totalFree) {
  return ::GetDiskFreeSpaceExW(folder, freeToCaller, total, totalFree);
}

bool userIsAdministrator(PersSystemAPI& system, const wchar_t* source, const wchar_t* function) {
  return administratorOrShellTest([&system] { return system.isUserAnAdmin() != FALSE; }, source, function);
}

}  // namespace Norvel
