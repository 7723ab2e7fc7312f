#include "links/product_paths.h"

#include <knownfolders.h>

#include <cwchar>
#include <string>
#include <vector>

#include "base/qv_registry.h"
#include "base/registry_text.h"
#include "base/shl_obj_api.h"
#include "base/unique_handle.h"
#include "links/links_log.h"
#include "runtime/checked_path.h"

namespace {

constexpr wchar_t kProductClass[] = L"{7323885B-407F-4839-9695-96F545FF6286}";
constexpr wchar_t kSuiteKey[] = L"SOFTWARE\\Quorva\\QWK";
constexpr wchar_t kQueryParamsKey[] = L"software\\quorva\\qwk\\appinfo\\substitute\\queryparams";
constexpr size_t kClassIdChars = 38;        // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
constexpr DWORD kInstallDirBytes = 1040;
constexpr int kProgramChars = 520;
constexpr DWORD kNoFolder = 232;            // ERROR_NO_DATA

// The machine's class registrations: HKEY_CLASSES_ROOT would let a user's own (HKCU) classes
// name the program.
constexpr wchar_t kMachineClasses[] = L"SOFTWARE\\Classes\\";
constexpr size_t kCommandUnits = 32768;    // a command line's limit, with its terminator
constexpr size_t kClassNameUnits = 256;    // a key name's limit, with its terminator

// The server key of a class in the default view, else the 32-bit, else the 64-bit view.
bool openServerKey(const std::wstring& subkey, Norvel::UniqueHKey& key) {
  const std::wstring path = kMachineClasses + subkey;
  for (REGSAM view : {REGSAM(0), REGSAM(KEY_WOW64_32KEY), REGSAM(KEY_WOW64_64KEY)}) {
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE | view, key.put()) == ERROR_SUCCESS) {
      return true;
    }
  }
  return false;
}

// The key's default value as text (REG_SZ or REG_EXPAND_SZ, not expanded, by the framework's
// registry text rules), cut at its first NUL; at most `units` units with the terminator;
// `textType` (may be null) receives which of the two types it is.
bool defaultText(HKEY key, size_t units, std::wstring& text, DWORD* textType = nullptr) {
  if (Tessel::readRegistryText(key, nullptr, units, true, text) != ERROR_SUCCESS) return false;
  if (textType != nullptr) {
    DWORD type = REG_NONE;
    if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) return false;
    *textType = type;
  }
  return true;
}

// A key of the machine's classes in the default view.
bool openClassKey(const std::wstring& subkey, Norvel::UniqueHKey& key) {
  const std::wstring path = kMachineClasses + subkey;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, key.put()) == ERROR_SUCCESS;
}

// A name that is one key of the classes: not empty, no separator, no control character.
bool isClassName(const std::wstring& name) {
  if (name.empty() || name.size() > 255) return false;
  for (wchar_t c : name) {
    if (c == L'\\' || c == L'/' || c < 0x20) return false;
  }
  return true;
}

// The default value of "<name>\shell\open\command", expanded when it is REG_EXPAND_SZ.
bool openCommand(const std::wstring& name, std::wstring& command) {
  Norvel::UniqueHKey key;
  if (!openClassKey(name + L"\\shell\\open\\command", key)) return false;
  DWORD type = REG_NONE;
  std::wstring text;
  if (!defaultText(key.get(), kCommandUnits, text, &type) || text.empty()) return false;
  if (type == REG_EXPAND_SZ) {
    std::vector<wchar_t> expanded(text.size() + MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
      if (needed == 0) return false;
      if (needed <= expanded.size()) {
        text.assign(expanded.data(), wcsnlen(expanded.data(), expanded.size()));
        command = text;
        return true;
      }
      expanded.assign(needed, L'\0');
    }
    return false;
  }
  command = text;
  return true;
}

// The program of a command: the text in its leading quotes, or up to the first ".exe" that a
// blank or the end follows.
std::wstring programOfCommand(const std::wstring& command) {
  const size_t start = command.find_first_not_of(L" \t");
  if (start == std::wstring::npos) return std::wstring();
  if (command[start] == L'"') {
    const size_t end = command.find(L'"', start + 1);
    if (end == std::wstring::npos) return std::wstring();
    return command.substr(start + 1, end - start - 1);
  }
  for (size_t at = start; at + 4 <= command.size(); ++at) {
    if (_wcsnicmp(command.c_str() + at, L".exe", 4) != 0) continue;
    const size_t after = at + 4;
    if (after == command.size() || command[after] == L' ' || command[after] == L'\t') {
      return command.substr(start, after - start);
    }
  }
  return std::wstring();
}

}  // namespace

DWORD QvGetRegisteredHandler(const wchar_t* association, std::wstring& program) {
  if (association == nullptr || !isClassName(association)) return ERROR_INVALID_PARAMETER;
  const std::wstring name = association;
  std::wstring command;
  bool found = false;
  if (name[0] == L'.') {
    Norvel::UniqueHKey type;
    std::wstring progId;
    if (openClassKey(name, type) && defaultText(type.get(), kClassNameUnits, progId) && isClassName(progId)) {
      found = openCommand(progId, command);
    }
    type.reset();
  }
  if (!found) found = openCommand(name, command);
  if (!found) return ERROR_NO_ASSOCIATION;
  const std::wstring path = programOfCommand(command);
  if (!Norvel::isPlainFullPath(path) || !Norvel::hasExtension(path, L".exe")) return ERROR_BAD_PATHNAME;
  program = path;
  return ERROR_SUCCESS;
}

bool QvGetModulePathFromClsid(const wchar_t* classId, wchar_t* buffer, int size) {
  if (buffer == nullptr || size <= 0) return false;
  buffer[0] = L'\0';
  if (classId == nullptr || *classId == L'\0') return false;
  std::wstring id(classId, wcsnlen(classId, kClassIdChars));
  if (id.front() != L'{') id.insert(id.begin(), L'{');
  if (id.back() != L'}') id.push_back(L'}');
  // The first server key that opens is the one read.
  std::wstring path;
  bool found = false;
  for (const wchar_t* suffix : {L"\\InprocServer32", L"\\LocalServer32"}) {
    Norvel::UniqueHKey key;
    if (!openServerKey(L"CLSID\\" + id + suffix, key)) continue;
    // Room for the quotes taken off below: the path without them must fit the buffer.
    found = defaultText(key.get(), static_cast<size_t>(size) + 2, path);
    break;
  }
  if (!found) return false;
  if (path.size() > 2 && path.front() == L'"' && path.back() == L'"') path = path.substr(1, path.size() - 2);
  if (path.empty() || path.size() >= static_cast<size_t>(size)) return false;
  wmemcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}

DWORD QvGetQwkInstallDir(wchar_t* buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return ERROR_INVALID_PARAMETER;
  std::wstring folder;
  wchar_t stored[kInstallDirBytes / sizeof(wchar_t) + 1] = {};
  DWORD type = REG_NONE;
  DWORD bytes = kInstallDirBytes;
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, kSuiteKey, L"Install Dir", &type, stored, &bytes, QV_REG_VIEW_64) ==
          ERROR_SUCCESS &&
      type == REG_SZ && stored[0] != L'\0') {
    folder = stored;
  }
  if (folder.empty()) {
    wchar_t program[kProgramChars] = L"";
    if (QvGetModulePathFromClsid(kProductClass, program, kProgramChars)) {
      const wchar_t* last = wcsrchr(program, L'\\');
      if (last != nullptr) folder.assign(program, static_cast<size_t>(last + 1 - program));
    }
  }
  if (folder.empty()) {
    Tessel::ShlObjAPI shell;
    const std::wstring programFiles = Tessel::knownFolderPath(shell, FOLDERID_ProgramFiles);
    if (programFiles.empty()) {
      buffer[0] = L'\0';
      return kNoFolder;
    }
    folder = programFiles + L"\\Quorva\\QWK";
  }
  if (folder.back() != L'\\') folder.push_back(L'\\');
  if (folder.front() == L'"') folder.erase(0, 1);
  if (folder.size() >= size) {
    buffer[0] = L'\0';
    return ERROR_INSUFFICIENT_BUFFER;
  }
  wmemcpy(buffer, folder.c_str(), folder.size() + 1);
  return ERROR_SUCCESS;
}

DWORD QvGetShortPathName(const wchar_t* path, wchar_t* buffer, DWORD size) {
  if (path == nullptr || buffer == nullptr) return 0;
  LINKS_LOG(3, L"qvshortpath", L"QvGetShortPathName", L"GetShortPathName %s", path);
  const size_t length = wcslen(path);
  if (size == 0 || length > size - 1) {
    LINKS_LOG(4, L"qvshortpath", L"QvGetShortPathName", L"GetShortPathName %s buffer %d is too small", path,
              static_cast<int>(size));
    return 0;
  }
  wmemcpy(buffer, path, length + 1);
  return static_cast<DWORD>(length);
}

bool IsOCEnabled() {
  wchar_t value[8] = {};
  DWORD type = REG_NONE;
  DWORD bytes = sizeof(value) - sizeof(wchar_t);
  return QvRegQueryValue(HKEY_LOCAL_MACHINE, kQueryParamsKey, L"OCEnable", &type, value, &bytes, QV_REG_VIEW_64) ==
             ERROR_SUCCESS &&
         (type == REG_SZ || type == REG_EXPAND_SZ) && wcscmp(value, L"1") == 0;
}
