// Thin wrapper of the known-folder call.
#pragma once

#include <windows.h>
#include <shlobj.h>

namespace Norvel {

class ShlObjAPI {
 public:
  virtual ~ShlObjAPI() = default;
  // The returned path is freed by the caller with CoTaskMemFree.
  virtual HRESULT getKnownFolderPath(REFKNOWNFOLDERID folderId, DWORD flags, HANDLE token, PWSTR* path);
};

}  // namespace Norvel
