#include "base/host_path_parts.h"

#include <windows.h>

#include <cstdlib>

namespace Tessel {

void HostPathParts::fill() {
  DWORD length = GetModuleFileNameW(nullptr, path_, static_cast<DWORD>(std::size(path_)));
  if (length == 0 || length >= std::size(path_)) {
    path_[0] = L'\0';  // a path that was cut is no path
    return;
  }
  if (_wsplitpath_s(path_, drive_, std::size(drive_), folder_, std::size(folder_), name_, std::size(name_),
                    extension_, std::size(extension_)) != 0) {
    drive_[0] = folder_[0] = name_[0] = extension_[0] = L'\0';
  }
}

std::wstring HostPathParts::part(uint8_t flags) {
  std::call_once(once_, [this] { fill(); });
  std::wstring text;
  if (flags & AppPathDrive) text += drive_;
  if (flags & AppPathFolder) text += folder_;
  if (flags & AppPathName) text += name_;
  if (flags & AppPathExtension) text += extension_;
  return text;
}

std::wstring appPathPart(uint8_t flags) {
  static HostPathParts parts;
  return parts.part(flags);
}

}  // namespace Tessel
