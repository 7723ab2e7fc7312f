// The product's newer UI host ("CoreUI"): whether it is installed and enabled, whether a page
// belongs to it, whether it runs or shows, how long to wait for it, and starting it with a
// page. Its settings are HKLM "SOFTWARE\Quorva\CoreUI"; its state is told by the named events
// "CoreUIIsShown" (signalled while it shows) and "CoreUIRunningSingleton" (exists while it
// runs), which it makes itself. The functions hold no state and may run on any thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class CoreUIHelper {
 public:
  CoreUIHelper() = delete;

  // "Install Dir" can be read (REG_SZ only).
  static bool IsInstalled();
  // Installed, and "Enabled_Override" (else "Enabled") is not a DWORD 0.
  static bool IsEnabled();
  // The lower-cased page name occurs in "CoreUIScreens".
  static bool isQuasmirSecondLevelScreen(const wchar_t* page);
  // One of the UI host's own pages, a "main." page, an "mbp" page or a web address, or one of
  // its second-level screens.
  static bool isCoreUIPage(const wchar_t* page);
  // Starts "Launch.exe" of the install folder with the arguments (each one argument, written by
  // the command-line screen) through the platform utility library, which starts it as the user's
  // program. The file is held (no writer, no replacing or renaming it) from its trust check until
  // the utility library has started it. 0, 50 when not enabled, 120 when the library lacks the
  // call, 161 when the folder gives no plain full path, 87 when an argument cannot be passed, or
  // the code of the step that failed.
  static DWORD Launch(const std::vector<std::wstring>& arguments);
  static bool IsCoreUIShown();
  static bool IsCoreUIRunning();
  // The state tested every 100 ms, floor(timeout / 100) + 1 times at most.
  static bool WaitForCoreUIShown(DWORD timeoutMs);
  static bool WaitForCoreUIRunning(DWORD timeoutMs);
  // "isshown_timeout" (default 30000) and "running_timeout" (default 2000), in milliseconds.
  static DWORD GetIsShownTimeout();
  static DWORD GetRunningTimeout();
  // The install folder without its trailing backslash: 0, 13 when the value is not REG_SZ, or
  // the registry error; `folder` is empty on failure.
  static DWORD GetInstallDir(std::wstring& folder);
  // The product updater runs: its event "Global\{834C46D9-6762-4FF9-8279-2C04C8B1162C}default"
  // exists.
  static bool IsUpdateRunning();
};
