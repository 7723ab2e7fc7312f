#include "remediation_program.h"

#include "runtime/trust_validator.h"

namespace Norvel {
namespace {

std::wstring withoutTrailingSeparators(std::wstring folder) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
}

}  // namespace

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
