// Thin wrapper of the system calls of the personalization module and its engine: the process
// and token calls (ProcessAPI), the reboot, the shell's administrator test, the worker's COM
// apartment and the free space of a volume. Each operation passes its arguments to one Windows
// function and returns its result.
#pragma once

#include <windows.h>

#include "runtime/process_api.h"

namespace Norvel {

class PersSystemAPI : public ProcessAPI {
 public:
  // ExitWindowsEx.
  virtual BOOL exitWindowsEx(UINT flags, DWORD reason);
  // The shell's administrator test (shell32.dll from the system folder, export ordinal 680);
  // FALSE when the library or the export is missing.
  virtual BOOL isUserAnAdmin();
  virtual HRESULT coInitializeEx(DWORD model);
  virtual void coUninitialize();
  // SHGetFolderPathW with no window and no token, the current path.
  virtual HRESULT getFolderPath(int csidl, wchar_t* path);
  // GetDiskFreeSpaceExW.
  virtual BOOL getDiskFreeSpaceEx(const wchar_t* folder, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                                  ULARGE_INTEGER* totalFree);
};

// Whether the user has administrator rights: the suite's one test (suite/admin_rights.h); without
// a utility library the shell's test of `system` decides (recorded as "Failed to init
// QvUtils.\r\n" under `source`).
bool userIsAdministrator(PersSystemAPI& system, const wchar_t* source, const wchar_t* function);

}  // namespace Norvel
