#include "updater_switch.h"

#include <windows.h>

#include <vector>

#include "base/logging.h"
#include "base/unique_handle.h"
#include "culture_map_update.h"
#include "runtime/trust_validator.h"

namespace Norvel {

const wchar_t kUpdaterKey[] = L"SOFTWARE\\Quorva\\UPDMGR\\InstallSettings";
const wchar_t kUpdaterFolderValue[] = L"Install Dir";

namespace {
const wchar_t kFunction[] = L"setUpdateMgrInstallSnapshot";
const wchar_t kProgram[] = L"\\qvupdutl.exe";
}  // namespace

bool isPlainCultureTag(const std::wstring& culture) {
  if (culture.empty()) return false;
  for (wchar_t c : culture) {
    const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-';
    if (!plain) return false;
  }
  return true;
}

std::optional<std::wstring> updaterCommandLine(const std::wstring& folder, const std::wstring& culture) {
  if (folder.empty() || !isPlainCultureTag(culture)) return std::nullopt;
  return L"\"" + folder + kProgram + L"\" /switchculture  default " + culture;
}

void setUpdateMgrInstallSnapshot(const std::wstring& culture) {
  std::wstring folder;
  DWORD status = readRegText(kUpdaterKey, kUpdaterFolderValue, folder);
  if (status != ERROR_SUCCESS || folder.empty()) {
    // Without its folder the program would be looked for at the root of the drive.
    NV_LOG_ERROR(kFunction, L"no updater folder in %s\\%s (hr = %x): qvupdutl.exe not started", kUpdaterKey,
                 kUpdaterFolderValue, status);
    return;
  }
  const std::optional<std::wstring> commandLine = updaterCommandLine(folder, culture);
  if (!commandLine) {
    NV_LOG_ERROR(kFunction, L"culture %s is not a plain culture tag: qvupdutl.exe not started", culture.c_str());
    return;
  }
  const std::wstring program = folder + kProgram;
  const uint32_t trust = validateFileTrust(program.c_str());
  if (trust != 0) {
    NV_LOG_ERROR(kFunction, L"%s failed the trust check (0x%x): not started", program.c_str(), trust);
    return;
  }
  NV_LOG_INFO(kFunction, L"updating install snapshot %s", commandLine->c_str());
  std::vector<wchar_t> text(commandLine->begin(), commandLine->end());
  text.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    NV_LOG_ERROR(kFunction, L"Failed to launch qvupdutl.exe 0x%x", GetLastError());
    return;
  }
  // The process is not waited for.
  UniqueHandle processHandle(process.hProcess);
  UniqueHandle threadHandle(process.hThread);
}

}  // namespace Norvel
