// Thin wrapper of the shell folder calls.
#pragma once

#include <windows.h>
#include <shlobj.h>

namespace Norvel {

class ShlObjAPI {
 public:
  virtual ~ShlObjAPI() = default;
  // The returned path is freed by the caller with CoTaskMemFree.
  virtual HRESULT getKnownFolderPath(REFKNOWNFOLDERID folderId, DWORD flags, HANDLE token, PWSTR* path);
  // SHGetSpecialFolderPathW; `path` holds at least MAX_PATH characters.
  virtual BOOL getSpecialFolderPath(HWND owner, wchar_t* path, int csidl, BOOL create);
};

}  // namespace Norvel
