/*
 * Supplies the real Win32 behaviour behind the launcher's replaceable shell and file queries.
 */
#include "links/launch_api.h"

#include <shellapi.h>

namespace Norvel {

INT_PTR LaunchAPI::shellExecute(const wchar_t* verb, const wchar_t* file, const wchar_t* parameters, int show) {
  // The returned HINSTANCE is a status code, not a module handle: 2, for example, means file not
  // found.
  return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, verb, file, parameters, nullptr, show));
}

BOOL LaunchAPI::assocIsDangerous(const wchar_t* type) { return AssocIsDangerous(type); }

const wchar_t* LaunchAPI::getCommandLine() { return GetCommandLineW(); }

DWORD LaunchAPI::getShortPathName(const wchar_t* path, wchar_t* buffer, DWORD size) {
  return GetShortPathNameW(path, buffer, size);
}

UINT LaunchAPI::getSystemDirectory(wchar_t* buffer, UINT size) { return GetSystemDirectoryW(buffer, size); }

DWORD LaunchAPI::getFileAttributes(const wchar_t* path) { return GetFileAttributesW(path); }

LaunchAPI& realLaunchAPI() {
  // Built on the first call; it has no data members, so callers share no state.
  static LaunchAPI api;
  return api;
}

}  // namespace Norvel
