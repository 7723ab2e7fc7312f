// Thin wrapper of the calls through which the launcher starts programs and asks the shell about
// files: each operation passes its arguments to one Windows function and returns its result
// unchanged. Tests derive from it to record what would start, or to answer what Wine does not
// (its AssocIsDangerous answers FALSE for every type).
#pragma once

#include <windows.h>
#include <shlwapi.h>

namespace Norvel {

class LaunchAPI {
 public:
  virtual ~LaunchAPI() = default;

  // ShellExecuteW with no owner window and no folder; its value as a number (above 32: done).
  virtual INT_PTR shellExecute(const wchar_t* verb, const wchar_t* file, const wchar_t* parameters, int show);
  // CreateProcessW with no security attributes.
  virtual BOOL createProcess(const wchar_t* application, wchar_t* commandLine, BOOL inheritHandles, DWORD flags,
                             void* environment, const wchar_t* folder, STARTUPINFOW* startup,
                             PROCESS_INFORMATION* process);
  virtual DWORD getLastError();
  virtual HRESULT assocQueryString(ASSOCF flags, ASSOCSTR what, const wchar_t* association, const wchar_t* extra,
                                   wchar_t* out, DWORD* size);
  virtual BOOL assocIsDangerous(const wchar_t* type);
  virtual const wchar_t* getCommandLine();
  virtual DWORD getShortPathName(const wchar_t* path, wchar_t* buffer, DWORD size);
  virtual UINT getSystemDirectory(wchar_t* buffer, UINT size);
  virtual DWORD getFileAttributes(const wchar_t* path);
};

// The real calls, shared by every user in the process.
LaunchAPI& realLaunchAPI();

}  // namespace Norvel
