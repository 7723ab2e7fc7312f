/*
 * Forwards the logger's folder queries to Windows and offers one shared instance of the real
 * calls.
 */
#include "file_system_api.h"

#include <shlobj.h>

#include "base/unique_handle.h"

namespace Norvel {

HRESULT FileSystemAPI::getCommonAppDataFolder(std::wstring& folder) {
  // The shell allocates the path and the caller must free it, even after a failure; the wrapper
  // does so on both paths.
  UniqueCoTaskMem<wchar_t> path;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_CREATE, nullptr, path.put());
  if (SUCCEEDED(hr)) folder = path.get();
  return hr;
}

DWORD FileSystemAPI::getCurrentDirectory(DWORD size, wchar_t* buffer) { return GetCurrentDirectoryW(size, buffer); }

FileSystemAPI& FileSystemAPI::system() {
  static FileSystemAPI api;
  return api;
}

}  // namespace Norvel
