/*
 * Decides whether a program path may be used as one of the suite's own. suiteInstallFolders
 * gathers candidate folders from the registry, the product agent's COM registration and Program
 * Files, and addFolder filters and de-duplicates them. checkRegisteredProgram resolves the program
 * and each folder, requires the program to lie under one of them, and only then runs the file
 * trust check, whose code it returns.
 */
#include "suite/suite_programs.h"

#include <knownfolders.h>

#include "base/qv_registry.h"
#include "base/shl_obj_api.h"
#include "links/product_paths.h"
#include "runtime/checked_path.h"
#include "runtime/path_api.h"
#include "runtime/trust_validator.h"
#include "runtime/validated_com.h"

namespace Norvel {

const CLSID kProductAgentClass = {0xE0EC0F2B, 0x773D, 0x4DD7, {0xBE, 0x6C, 0x7D, 0x85, 0xD6, 0xAA, 0x62, 0x69}};

namespace {

constexpr DWORD kFolderBytes = 1040;

// "Install Dir" of an HKLM key (REG_SZ or REG_EXPAND_SZ, as stored); empty when it cannot be read.
std::wstring installDir(const wchar_t* key) {
  wchar_t folder[kFolderBytes / sizeof(wchar_t) + 1] = L"";
  DWORD type = REG_NONE;
  DWORD bytes = kFolderBytes;
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, key, L"Install Dir", &type, folder, &bytes, QV_REG_VIEW_64) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::wstring();
  }
  // The stored text may lack a terminator, so one is written after the bytes read. A full read of
  // 1040 bytes gives index 520, the extra last element of the buffer.
  folder[bytes / sizeof(wchar_t)] = L'\0';  // (bytes is at most kFolderBytes)
  return folder;
}

// Trailing separators are cut so that the same folder written with and without one compares equal.
// The length limit of 3 keeps a root such as "C:\" whole. A duplicate in other letter case is
// dropped and the first spelling stays.
void addFolder(std::vector<std::wstring>& folders, std::wstring folder) {
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  if (!isPlainFullPath(folder)) return;
  for (const std::wstring& known : folders) {
    if (_wcsicmp(known.c_str(), folder.c_str()) == 0) return;
  }
  folders.push_back(folder);
}

}  // namespace

DWORD productAgentFolder(std::wstring& folder) {
  ClassServer server;
  const HRESULT hr = findClassServer(kProductAgentClass, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, &server);
  if (hr == REGDB_E_CLASSNOTREG) return ERROR_PATH_NOT_FOUND;
  // A failed look-up and a server path without a backslash share one exit: both give npos and so
  // ERROR_INVALID_NAME. Only an unregistered class is reported as ERROR_PATH_NOT_FOUND.
  const size_t slash = SUCCEEDED(hr) ? server.file.rfind(L'\\') : std::wstring::npos;
  if (slash == std::wstring::npos) return ERROR_INVALID_NAME;
  folder = server.file.substr(0, slash + 1);
  return ERROR_SUCCESS;
}

std::vector<std::wstring> suiteInstallFolders() {
  std::vector<std::wstring> folders;
  wchar_t product[MAX_PATH] = L"";
  if (QvGetQwkInstallDir(product, MAX_PATH) == ERROR_SUCCESS) addFolder(folders, product);
  addFolder(folders, installDir(L"SOFTWARE\\Quorva\\QWK"));
  addFolder(folders, installDir(L"SOFTWARE\\Quorva\\UPDMGR\\InstallSettings"));
  addFolder(folders, installDir(L"SOFTWARE\\Quorva\\Platform"));
  addFolder(folders, installDir(L"SOFTWARE\\QUORVA\\HOSTREL"));
  std::wstring agent;
  if (productAgentFolder(agent) == ERROR_SUCCESS) addFolder(folders, agent);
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
  // The list is built anew on each call, so changed install locations count at once. Folders are
  // resolved like the program, so both sides are compared in the same form; one that does not
  // resolve is skipped.
  for (const std::wstring& folder : suiteInstallFolders()) {
    const std::wstring resolvedFolder = resolvePath(folder, files, nullptr);
    if (!resolvedFolder.empty() && isUnderFolder(resolved, resolvedFolder)) {
      inside = true;
      break;
    }
  }
  if (!inside) return ERROR_ACCESS_DENIED;
  // The check gets the resolved path, the same one that passed the folder test, rather than the
  // caller's text.
  return validateFileTrust(resolved.c_str());
}

}  // namespace Norvel
