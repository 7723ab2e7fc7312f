// The framework's shell seam with the CSIDL folder call the enrollment module needs, so a
// test can make it fail.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include "runtime/shlobj_api.h"

namespace CloudEnlist {

class ShellFolderAPI : public Norvel::ShlObjAPI {
 public:
  // SHGetSpecialFolderPathW with the same arguments; `path` holds at least MAX_PATH characters.
  virtual BOOL getSpecialFolderPath(HWND owner, wchar_t* path, int csidl, BOOL create);
};

}  // namespace CloudEnlist
