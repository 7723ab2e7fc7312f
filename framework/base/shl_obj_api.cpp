#include "base/shl_obj_api.h"

namespace Tessel {

HRESULT ShlObjAPI::getKnownFolderPath(REFKNOWNFOLDERID id, uint32_t flags, HANDLE token, PWSTR* path) {
  return SHGetKnownFolderPath(id, flags, token, path);
}

std::wstring knownFolderPath(ShlObjAPI& shell, REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  HRESULT hr = shell.getKnownFolderPath(id, 0, nullptr, &path);
  std::wstring text;
  if (SUCCEEDED(hr) && path != nullptr) text = path;
  if (path != nullptr) CoTaskMemFree(path);
  return text;
}

}  // namespace Tessel
