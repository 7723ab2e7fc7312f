#include "shell_admin.h"

#include "base/unique_handle.h"

namespace Norvel {

BOOL ShellIsUserAnAdmin() {
  UniqueModule shell(LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!shell) return FALSE;
  using IsUserAnAdminFn = BOOL(WINAPI*)();
  auto test = reinterpret_cast<IsUserAnAdminFn>(GetProcAddress(shell.get(), MAKEINTRESOURCEA(680)));
  return test != nullptr ? test() : FALSE;
}

}  // namespace Norvel
