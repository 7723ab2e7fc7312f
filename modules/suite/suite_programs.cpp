#include "suite/suite_programs.h"

#include <knownfolders.h>

#include "base/qv_registry.h"
#include "base/shl_obj_api.h"
#include "runtime/checked_path.h"
#include "runtime/path_api.h"
#include "runtime/trust_validator.h"
#include "runtime/validated_com.h"

namespace Norvel {

const CLSID kProductAgentClass = {0xE0EC0F2B, 0x773D, 0x4DD7, {0xBE, 0x6C, 0x7D, 0x85, 0xD6, 0xAA, 0x62, 0x69}};

namespace {

constexpr DWORD kFolderBytes = 1040;

std::wstring installDir(const wchar_t* key, DWORD flags) {
  wchar_t folder[kFolderBytes / sizeof(wchar_t) + 1] = L"";
  DWORD type = REG_NONE;
  DWORD bytes = kFolderBytes;
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, key, L"Install Dir", &type, folder, &bytes, flags) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::wstring();
  }
  folder[bytes / sizeof(wchar_t)] = L'\0';  // (bytes is at most kFolderBytes)
  return folder;
}

void addFolder(std::vector<std::wstring>& folders, std::wstring folder) {
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  if (isPlainFullPath(folder)) folders.push_back(folder);
}

}  // namespace

std::wstring productAgentFolder() {
  ClassServer server;
  if (FAILED(findClassServer(kProductAgentClass, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, &server))) {
    return std::wstring();
  }
  const size_t slash = server.file.rfind(L'\\');
  return slash == std::wstring::npos ? std::wstring() : server.file.substr(0, slash + 1);
}

std::vector<std::wstring> suiteInstallFolders() {
  std::vector<std::wstring> folders;
  addFolder(folders, installDir(L"SOFTWARE\\Quorva\\QWK", QV_REG_VIEW_64));
  addFolder(folders, installDir(L"SOFTWARE\\Quorva\\UPDMGR\\InstallSettings", 0));
  addFolder(folders, installDir(L"SOFTWARE\\Quorva\\Platform", QV_REG_VIEW_64));
  addFolder(folders, productAgentFolder());
  Tessel::ShlObjAPI shell;
  const std::wstring programFiles = Tessel::knownFolderPath(shell, FOLDERID_ProgramFiles);
  if (!programFiles.empty()) addFolder(folders, programFiles + L"\\Quorva");
  return folders;
}

DWORD checkRegisteredProgram(const std::wstring& program) {
  if (!isPlainFullPath(program) || !hasExtension(program, L".exe")) return ERROR_BAD_PATHNAME;
  PathAPI files;
  DWORD error = 0;
  const std::wstring resolved = resolvePath(program, files, &error);
  if (resolved.empty()) return error != 0 ? error : static_cast<DWORD>(ERROR_BAD_PATHNAME);
  bool inside = false;
  for (const std::wstring& folder : suiteInstallFolders()) {
    const std::wstring resolvedFolder = resolvePath(folder, files, nullptr);
    if (!resolvedFolder.empty() && isUnderFolder(resolved, resolvedFolder)) {
      inside = true;
      break;
    }
  }
  if (!inside) return ERROR_ACCESS_DENIED;
  return validateFileTrust(resolved.c_str());
}

}  // namespace Norvel
