#include "runtime/shlobj_api.h"

namespace Norvel {

HRESULT ShlObjAPI::getKnownFolderPath(REFKNOWNFOLDERID folderId, DWORD flags, HANDLE token, PWSTR* path) {
  return ::SHGetKnownFolderPath(folderId, flags, token, path);
}

}  // namespace Norvel
