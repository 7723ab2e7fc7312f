#include "updater_switch.h"

#include <windows.h>

#include "base/logging.h"
#include "culture_map_update.h"
#include "runtime/command_line.h"

namespace Norvel {

const wchar_t kUpdaterKey[] = L"SOFTWARE\\Quorva\\UPDMGR\\InstallSettings";
const wchar_t kUpdaterFolderValue[] = L"Install Dir";

namespace {
const wchar_t kFunction[] = L"setUpdateMgrInstallSnapshot";
const wchar_t kProgram[] = L"\\qvupdutl.exe";
}  // namespace

StartOptions updaterStartOptions(const std::wstring& folder, const std::wstring& culture) {
  StartOptions options;
  options.program = folder + kProgram;
  options.arguments = {L"/switchculture", L"default", culture};
  options.allowedFolders = {folder};
  return options;
}

void setUpdateMgrInstallSnapshot(const std::wstring& culture, ProgramStarter& starter) {
  std::wstring folder;
  DWORD status = readRegText(kUpdaterKey, kUpdaterFolderValue, folder);
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  if (status != ERROR_SUCCESS || folder.empty()) {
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
