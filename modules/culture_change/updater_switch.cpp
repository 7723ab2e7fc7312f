#include "updater_switch.h"

#include <windows.h>

#include "base/logging.h"
#include "runtime/command_line.h"

namespace Norvel {

namespace {
const wchar_t kFunction[] = L"setUpdateMgrInstallSnapshot";
}  // namespace

StartOptions updaterStartOptions(const std::wstring& folder, const std::wstring& culture) {
  return updaterUtilityStart(folder, {L"/switchculture", L"default", culture});
}

void setUpdateMgrInstallSnapshot(const std::wstring& culture, ProgramStarter& starter) {
  std::wstring folder;
  const DWORD status = updaterUtilityFolder(folder);
  if (status != ERROR_SUCCESS) {
    // Without its folder the program would be looked for at the root of the drive.
    NV_LOG_ERROR(kFunction, L"no updater folder in %s\\%s (hr = %x): qvupdutl.exe not started", kUpdaterKey,
                 kUpdaterFolderValue, status);
    return;
  }
  const StartOptions options = updaterStartOptions(folder, culture);
  NV_LOG_INFO(kFunction, L"updating install snapshot %s",
              buildCommandLine(options.program, options.arguments).value_or(options.program).c_str());
  // The process is not waited for; its handles go with the result.
  const StartResult started = starter.start(options);
  if (!started.started()) {
    NV_LOG_ERROR(kFunction, L"Failed to launch qvupdutl.exe 0x%x", started.error);
  }
}

}  // namespace Norvel
