#include "runtime/shlobj_api.h"

namespace Norvel {

HRESULT ShlObjAPI::getKnownFolderPath(REFKNOWNFOLDERID folderId, DWORD flags, HANDLE token, PWSTR* path) {
  return ::SHGetKnownFolderPath(folderId, flags, token, path);
}

BOOL ShlObjAPI::getSpecialFolderPath(HWND owner, wchar_t* path, int csidl, BOOL create) {
  return ::SHGetSpecialFolderPathW(owner, path, csidl, create);
}

}  // namespace Norvel
