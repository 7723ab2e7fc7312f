// Binding of the suite platform's utility library "QvUtil.dll": found in the host program's
// folder, the stored install folder, the newest version folder under the platform folder or
// the platform folder itself, and loaded only after its signature check.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/unique_handle.h"

// Every export of the library, in table order.
#define QV_UTIL_ENTRY_POINTS(X)                                                                     \
  X(QvModulePathFromCLSIDW) X(QvModulePathFromCLSIDA) X(QvLoadLibraryW) X(QvLoadLibraryA)            \
  X(QvCreateProcessW) X(QvCreateProcessA) X(QvCreateProcess2W) X(QvCreateProcess2A) X(QvIsNTAdmin)   \
  X(QvDoesFileExistW) X(QvDoesFileExistA) X(QvGetProgramFilesPathW) X(QvGetProgramFilesPathA)        \
  X(QvRegDeleteKeyW) X(QvRegDeleteKeyA) X(QvDeleteFilesDeferedW) X(QvDeleteFilesDeferedA)            \
  X(QvDeleteDirectoryDeferedW) X(QvDeleteDirectoryDeferedA) X(QvCopyFilesW) X(QvCopyFilesA)          \
  X(QvCreateDirWithPermissions) X(QvGetApplicationDataDirectory) X(QvGetOSVersion) X(QvGetOSVersion2) \
  X(QvGetQWKVersion) X(QvShellExecute) X(IsPPInstalled) X(QvCreateTask) X(QvDeleteTask)              \
  X(QvEnableTask) X(QvDisableTask) X(QvIsFullScreen) X(QvIsMetroMode) X(QvBeginFSMonitor)            \
  X(QvEndFSMonitor) X(QvBeginMetroMonitor) X(QvEndMetroMonitor) X(LaunchUIHost) X(IsUIHostRunning)   \
  X(QvGetHardwareID) X(QvGetWindowsID) X(QvGetMachineID) X(QvBeginBMMonitor) X(QvEndBMMonitor)       \
  X(QvIsIdleMode) X(QvIsIdleMode2) X(QvBeginCSMonitor) X(QvEndCSMonitor) X(IsCSModeOn) X(IsCSModeOn2) \
  X(GetPlatformType) X(GetCPUVendorID)

// The types of the entry points the modules call, one declaration each (cast an entry point to its
// type; a null entry point is one the library lacks).
struct QVTASKINFO;  // the scheduler's task record of 152 bytes (modules/suite/qv_task.h)

// Out: the protected-administrator flag (the caller sets it to 0 first). Non-zero for a full
// administrator.
using QvIsNTAdminFn = DWORD(WINAPI*)(DWORD* protectedAdmin);
// Task name and its record; non-zero for success.
using QvCreateTaskFn = DWORD(WINAPI*)(const wchar_t* name, const QVTASKINFO* record);
// Task name; non-zero for success.
using QvDeleteTaskFn = DWORD(WINAPI*)(const wchar_t* name);
// Program, parameters, the started process (its handles the caller's), 1 to start it as the
// user's program; 0 on success.
using QvCreateProcess2WFn = DWORD(WINAPI*)(const wchar_t* program, const wchar_t* parameters,
                                           PROCESS_INFORMATION* process, DWORD flag);
// The suite's version: major, minor, third; 0 on success.
using QvGetQWKVersionFn = DWORD(WINAPI*)(DWORD* major, DWORD* minor, DWORD* third);
// Application code; 1 when that application is installed.
using IsPPInstalledFn = int(WINAPI*)(const wchar_t* appCode);
// Hardware id buffer, its size (characters), software id buffer, its size; 0 on success.
using QvGetMachineIDFn = DWORD(WINAPI*)(wchar_t* hardwareId, DWORD hardwareSize, wchar_t* softwareId,
                                        DWORD softwareSize);
// Product short name ("QWK"), buffer, its size (characters); 0 on success.
using QvGetApplicationDataDirectoryFn = DWORD(WINAPI*)(const wchar_t* product, wchar_t* buffer, DWORD size);
// Full key path ("HKEY_LOCAL_MACHINE\..."); deletes the key with its subkeys; 0 on success.
using QvRegDeleteKeyWFn = DWORD(WINAPI*)(const wchar_t* fullKeyPath);

class QvUtilLoader {
 public:
  QvUtilLoader();
  ~QvUtilLoader();
  QvUtilLoader(const QvUtilLoader&) = delete;
  QvUtilLoader& operator=(const QvUtilLoader&) = delete;

  // 0 when loaded and resolved; 126 when no candidate folder held a trusted, loadable library.
  DWORD Initialize();
  HMODULE module() const { return module_.get(); }

  QvGetMachineIDFn getMachineID() const { return reinterpret_cast<QvGetMachineIDFn>(QvGetMachineID); }
  QvGetApplicationDataDirectoryFn getApplicationDataDirectory() const {
    return reinterpret_cast<QvGetApplicationDataDirectoryFn>(QvGetApplicationDataDirectory);
  }
  QvRegDeleteKeyWFn regDeleteKey() const { return reinterpret_cast<QvRegDeleteKeyWFn>(QvRegDeleteKeyW); }

  const wchar_t* const fileName_;

 private:
  Norvel::UniqueModule module_;

 public:
#define QV_UTIL_DECLARE_ENTRY(name) FARPROC name = nullptr;
  QV_UTIL_ENTRY_POINTS(QV_UTIL_DECLARE_ENTRY)
#undef QV_UTIL_DECLARE_ENTRY

 private:
  DWORD loadFrom(const wchar_t* folder);
  CRITICAL_SECTION lock_;
};

namespace QvUtilInternal {
// The newest "a,b,c,d" version folder (plain directories only) under `base`.
bool newestVersionFolder(const std::wstring& base, std::wstring* folder);
// "SOFTWARE\Quorva\QWK" "CommonFiles Dir", else the common program-files folder + "\Quorva\Platform";
// with a trailing backslash and without a leading quote.
DWORD platformFolder(std::wstring* folder);
// The process token holds BUILTIN\Administrators, enabled.
bool isAdministrator();
}  // namespace QvUtilInternal
