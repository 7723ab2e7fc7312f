// Thin wrapper of the file-system calls of the module's file logger: each operation passes its
// arguments to one Windows function and returns its result unchanged. Tests give the logger a
// fake that answers what Wine cannot show (access lists, reparse points, hard links).
#pragma once

#include <windows.h>

#include <string>

namespace Norvel {

class FileSystemAPI {
 public:
  virtual ~FileSystemAPI() = default;
  // The machine's common application-data folder (SHGetKnownFolderPath with KF_FLAG_CREATE).
  virtual HRESULT getCommonAppDataFolder(std::wstring& folder);
  virtual DWORD getFileAttributes(const wchar_t* path);
  virtual BOOL getFileAttributesEx(const wchar_t* path, WIN32_FILE_ATTRIBUTE_DATA* data);
  virtual BOOL createDirectory(const wchar_t* path, SECURITY_ATTRIBUTES* security);
  // The length GetCurrentDirectoryW reports.
  virtual DWORD getCurrentDirectory(DWORD size, wchar_t* buffer);
  virtual HANDLE createFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
  virtual BOOL getFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information);
  virtual DWORD getLastError();

  // The real calls, shared by every user that needs no fake.
  static FileSystemAPI& system();
};

}  // namespace Norvel
