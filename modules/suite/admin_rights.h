// Whether the user has administrator rights, one test for every module that asks: the suite's
// utility library's QvIsNTAdmin, whose answer counts when it returns non-zero or sets its flag;
// a library without that entry (an older platform) counts the user as an administrator (its
// answer is then 120). What a caller does when no library can be loaded is its own: the
// personalization engine and its system check ask the shell's test instead.
#pragma once

#include <windows.h>

#include <functional>

namespace Norvel {

// The shell's administrator test (shell32.dll from the system folder, export ordinal 680);
// FALSE when the library or the export is missing.
BOOL ShellIsUserAnAdmin();

// The utility library's answer: `loadStatus` is QvUtilLoader::Initialize's result (0: loaded);
// `full` what QvIsNTAdmin returned (120 when the library lacks it) and `protectedAdmin` its out
// flag, which starts at 0.
struct UtilityAdminAnswer {
  DWORD loadStatus = ERROR_MOD_NOT_FOUND;
  DWORD full = 0;
  DWORD protectedAdmin = 0;

  bool loaded() const { return loadStatus == ERROR_SUCCESS; }
  bool administrator() const { return full != 0 || protectedAdmin != 0; }
};
UtilityAdminAnswer askUtilityAdministrator();

// The utility library's answer; without a library the record "Failed to init QvUtils.\r\n"
// (level 4, `source`, `function`) and then `shellTest`.
bool administratorOrShellTest(const std::function<bool()>& shellTest, const wchar_t* source,
                              const wchar_t* function);

}  // namespace Norvel
