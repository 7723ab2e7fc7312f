#include "suite/admin_rights.h"

#include "base/unique_handle.h"
#include "runtime/library_loaders.h"

namespace Norvel {

BOOL ShellIsUserAnAdmin() {
  UniqueModule shell(loadSystemLibrary(L"shell32.dll", 0));
  if (!shell) return FALSE;
  using IsUserAnAdminFn = BOOL(WINAPI*)();
  auto test = reinterpret_cast<IsUserAnAdminFn>(GetProcAddress(shell.get(), MAKEINTRESOURCEA(680)));
  return test != nullptr ? test() : FALSE;
}

}  // namespace Norvel
