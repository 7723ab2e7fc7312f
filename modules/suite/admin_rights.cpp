#include "suite/admin_rights.h"

#include "base/logging.h"
#include "base/qv_util_loader.h"
#include "base/unique_handle.h"
#include "runtime/library_loaders.h"
#include "services/secret_mask.h"

namespace Norvel {

BOOL ShellIsUserAnAdmin() {
  UniqueModule shell(loadSystemLibrary(L"shell32.dll", 0));
  if (!shell) return FALSE;
  using IsUserAnAdminFn = BOOL(WINAPI*)();
  auto test = reinterpret_cast<IsUserAnAdminFn>(GetProcAddress(shell.get(), MAKEINTRESOURCEA(680)));
  return test != nullptr ? test() : FALSE;
}

UtilityAdminAnswer askUtilityAdministrator() {
  UtilityAdminAnswer answer;
  QvUtilLoader utility;
  answer.loadStatus = utility.Initialize();
  if (!answer.loaded()) return answer;
  if (utility.QvIsNTAdmin == nullptr) {
    answer.full = ERROR_CALL_NOT_IMPLEMENTED;
  } else {
    answer.full = reinterpret_cast<QvIsNTAdminFn>(utility.QvIsNTAdmin)(&answer.protectedAdmin);
  }
  return answer;
}

bool administratorOrShellTest(const std::function<bool()>& shellTest, const wchar_t* source,
                              const wchar_t* function) {
  const UtilityAdminAnswer answer = askUtilityAdministrator();
  if (answer.loaded()) return answer.administrator();
  NV_LOG_MASKED(4, source, function, L"Failed to init QvUtils.\r\n");
  return shellTest();
}

}  // namespace Norvel
