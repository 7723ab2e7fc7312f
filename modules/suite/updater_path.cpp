#include "suite/updater_path.h"

#include <cwchar>

#include "base/qv_registry.h"
#include "base/qv_util_loader.h"
#include "suite/suite_programs.h"

namespace Norvel {

const wchar_t kProductUpdater[] = L"QvUpdate.exe";
const wchar_t kUpdaterKey[] = L"SOFTWARE\\Quorva\\UPDMGR\\InstallSettings";
const wchar_t kUpdaterFolderValue[] = L"Install Dir";

namespace {
constexpr DWORD kUpdaterFolderChars = 260;  // the terminator included
constexpr wchar_t kUpdaterUtility[] = L"\\qvupdutl.exe";
}  // namespace

DWORD productUpdaterPath(std::wstring& path, const wchar_t* name) {
  // The agent's folder from the machine's class registration only: a user's classes never
  // choose the program the service starts or registers.
  std::wstring folder;
  const DWORD status = productAgentFolder(folder);
  if (status != ERROR_SUCCESS) return status;
  if (folder.size() + wcslen(name) >= MAX_PATH) return ERROR_INSUFFICIENT_BUFFER;
  path = folder + name;
  return ERROR_SUCCESS;
}

std::wstring GetUpdaterPath() {
  QvUtilLoader utility;
  if (utility.Initialize() != ERROR_SUCCESS) return std::wstring();
  std::wstring path;
  return productUpdaterPath(path) == ERROR_SUCCESS ? path : std::wstring();
}

DWORD updaterUtilityFolder(std::wstring& folder) {
  wchar_t buffer[kUpdaterFolderChars + 1] = {};
  DWORD type = REG_NONE;
  DWORD bytes = kUpdaterFolderChars * sizeof(wchar_t);
  const DWORD status =
      QvRegQueryValue(HKEY_LOCAL_MACHINE, kUpdaterKey, kUpdaterFolderValue, &type, buffer, &bytes, 0);
  if (status != ERROR_SUCCESS) return status;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  std::wstring text(buffer, wcsnlen(buffer, bytes / sizeof(wchar_t)));
  while (!text.empty() && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
  if (text.empty()) return ERROR_PATH_NOT_FOUND;
  folder = text;
  return ERROR_SUCCESS;
}

StartOptions updaterUtilityStart(const std::wstring& folder, std::vector<std::wstring> arguments) {
  StartOptions options;
  options.program = folder + kUpdaterUtility;
  options.arguments = std::move(arguments);
  options.allowedFolders = {folder};
  return options;
}

}  // namespace Norvel
