#include "shell_folder_api.h"

namespace CloudEnlist {

BOOL ShellFolderAPI::getSpecialFolderPath(HWND owner, wchar_t* path, int csidl, BOOL create) {
  return ::SHGetSpecialFolderPathW(owner, path, csidl, create);
}

}  // namespace CloudEnlist
