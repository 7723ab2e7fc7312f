// Seam over the shell's known-folder call.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <string>

namespace Tessel {

class ShlObjAPI {
 public:
  virtual ~ShlObjAPI() = default;
  // SHGetKnownFolderPath with the same arguments; the caller frees *path with CoTaskMemFree.
  virtual HRESULT getKnownFolderPath(REFKNOWNFOLDERID id, uint32_t flags, HANDLE token, PWSTR* path);
};

// The folder as the shell returns it (no trailing backslash); empty when it can't be resolved.
std::wstring knownFolderPath(ShlObjAPI& shell, REFKNOWNFOLDERID id);

}  // namespace Tessel
