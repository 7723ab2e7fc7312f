// Thin wrapper of the file-system calls of the module's file logger: each operation passes its
// arguments to one Windows function and returns its result unchanged. The calls it shares with
// the framework's log-file rules come from the framework's file wrapper. Tests give the logger a
// fake that answers what Wine cannot show (access lists, reparse points, hard links).
#pragma once

#include <windows.h>

#include <string>

#include "base/file_api.h"

namespace Norvel {

class FileSystemAPI : public FileAPI {
 public:
  // The machine's common application-data folder (SHGetKnownFolderPath with KF_FLAG_CREATE).
  virtual HRESULT getCommonAppDataFolder(std::wstring& folder);
  // The length GetCurrentDirectoryW reports.
  virtual DWORD getCurrentDirectory(DWORD size, wchar_t* buffer);

  // The real calls, shared by every user that needs no fake.
  static FileSystemAPI& system();
};

}  // namespace Norvel
