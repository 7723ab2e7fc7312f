// Thin wrapper of the calls through which the launcher asks the shell about files and opens the
// one program the product does not make, Windows' "control.exe": each operation passes its
// arguments to one Windows function and returns its result unchanged. Every other program starts
// through the framework's starter instead (runtime/program_starter.h); the program registered
// for a type or a scheme is read from the machine's classes (links/product_paths.h), never
// through the shell's association query, which lets the user's classes decide. Tests derive from
// it to record what would open, or to answer what Wine does not (its AssocIsDangerous answers
// FALSE for every type).
#pragma once

#include <windows.h>
#include <shlwapi.h>

namespace Norvel {

class LaunchAPI {
 public:
  virtual ~LaunchAPI() = default;

  // ShellExecuteW with no owner window and no folder; its value as a number (above 32: done).
  // Only for the control panel's program of the system folder, by its full path.
  virtual INT_PTR shellExecute(const wchar_t* verb, const wchar_t* file, const wchar_t* parameters, int show);
  virtual BOOL assocIsDangerous(const wchar_t* type);
  virtual const wchar_t* getCommandLine();
  virtual DWORD getShortPathName(const wchar_t* path, wchar_t* buffer, DWORD size);
  virtual UINT getSystemDirectory(wchar_t* buffer, UINT size);
  virtual DWORD getFileAttributes(const wchar_t* path);
};

// The real calls, shared by every user in the process.
LaunchAPI& realLaunchAPI();

}  // namespace Norvel
