#include "file_system_api.h"

#include <shlobj.h>

#include "base/unique_handle.h"

namespace Norvel {

HRESULT FileSystemAPI::getCommonAppDataFolder(std::wstring& folder) {
  UniqueCoTaskMem<wchar_t> path;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_CREATE, nullptr, path.put());
  if (SUCCEEDED(hr)) folder = path.get();
  return hr;
}

DWORD FileSystemAPI::getFileAttributes(const wchar_t* path) { return GetFileAttributesW(path); }

BOOL FileSystemAPI::getFileAttributesEx(const wchar_t* path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  return GetFileAttributesExW(path, GetFileExInfoStandard, data);
}

BOOL FileSystemAPI::createDirectory(const wchar_t* path, SECURITY_ATTRIBUTES* security) {
  return CreateDirectoryW(path, security);
}

DWORD FileSystemAPI::getCurrentDirectory(DWORD size, wchar_t* buffer) { return GetCurrentDirectoryW(size, buffer); }

HANDLE FileSystemAPI::createFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
}

BOOL FileSystemAPI::getFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
  return GetFileInformationByHandle(file, information);
}

DWORD FileSystemAPI::getLastError() { return GetLastError(); }

FileSystemAPI& FileSystemAPI::system() {
  static FileSystemAPI api;
  return api;
}

}  // namespace Norvel
