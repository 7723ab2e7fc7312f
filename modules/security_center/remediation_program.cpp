#include "remediation_program.h"

#include "base/qv_registry.h"
#include "runtime/trust_validator.h"

namespace Norvel {
namespace {

struct FolderValue {
  const wchar_t* key;
  const wchar_t* value;
};
const FolderValue kInstallFolders[] = {
    {L"SOFTWARE\\Quorva\\QWK", L"Install Dir"},
    {L"SOFTWARE\\Quorva\\UPDMGR\\InstallSettings", L"Install Dir"},
    {L"SOFTWARE\\QUORVA\\HOSTREL", L"Install Dir"},
};
constexpr DWORD kFolderChars = MAX_PATH + 1;

std::wstring withoutTrailingSeparators(std::wstring folder) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
}

}  // namespace

std::vector<std::wstring> suiteInstallFolders() {
  std::vector<std::wstring> folders;
  for (const auto& place : kInstallFolders) {
    wchar_t buffer[kFolderChars] = {};
    DWORD type = REG_NONE;
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    if (QvRegQueryValue(HKEY_LOCAL_MACHINE, place.key, place.value, &type, buffer, &size, QV_REG_VIEW_64) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
      continue;
    }
    const std::wstring folder = withoutTrailingSeparators(buffer);
    if (!folder.empty()) folders.push_back(folder);
  }
  return folders;
}

uint32_t checkRemediationProgram(const std::wstring& path, const std::vector<std::wstring>& folders, PathAPI& files,
                                 const HeldFileTrust& trust) {
  if (!isPlainFullPath(path) || !hasExtension(path, L".exe")) return ERROR_BAD_PATHNAME;
  DWORD error = 0;
  const std::wstring program = resolvePath(path, files, &error);
  if (program.empty()) return error != 0 ? error : static_cast<DWORD>(ERROR_BAD_PATHNAME);
  if (!hasExtension(program, L".exe")) return ERROR_BAD_PATHNAME;
  bool below = false;
  for (const std::wstring& folder : folders) {
    const std::wstring resolved = resolvePath(withoutTrailingSeparators(folder), files, nullptr);
    if (!resolved.empty() && isUnderFolder(program, resolved)) {
      below = true;
      break;
    }
  }
  if (!below) return ERROR_ACCESS_DENIED;
  UniqueFileHandle held = openHeldFile(program, files, &error);
  if (!held) return error != 0 ? error : static_cast<DWORD>(ERROR_ACCESS_DENIED);
  return trust(HeldFile{program.c_str(), held.get()});
}

uint32_t checkRemediationProgram(const std::wstring& path) {
  PathAPI files;
  return checkRemediationProgram(path, suiteInstallFolders(), files,
                                 [](const HeldFile& file) { return validateOpenFile(file); });
}

}  // namespace Norvel
