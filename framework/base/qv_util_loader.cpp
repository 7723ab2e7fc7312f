#include "base/qv_util_loader.h"

#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <vector>

#include "base/qv_registry.h"
#include "base/wide_format.h"
#include "runtime/checked_library.h"

namespace {
constexpr wchar_t kLibraryName[] = L"QvUtil.dll";
constexpr wchar_t kPlatformKey[] = L"SOFTWARE\\Quorva\\Platform";
constexpr wchar_t kInstallDirValue[] = L"qvutil64_install_dir";
constexpr wchar_t kSuiteKey[] = L"SOFTWARE\\Quorva\\QWK";
constexpr DWORD kUnhandledException = 574;  // ERROR_UNHANDLED_EXCEPTION

bool readString(const wchar_t* key, const wchar_t* value, size_t maxChars, std::wstring* out) {
  std::vector<wchar_t> buffer(maxChars + 1, L'\0');
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(maxChars * sizeof(wchar_t));
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, key, value, &type, buffer.data(), &size, QV_REG_VIEW_64) != ERROR_SUCCESS ||
      type != REG_SZ || !buffer[0]) {
    return false;
  }
  *out = buffer.data();
  return true;
}
}  // namespace

namespace QvUtilInternal {

bool newestVersionFolder(const std::wstring& base, std::wstring* folder) {
  WIN32_FIND_DATAW data;
  Norvel::UniqueFindHandle find(FindFirstFileW(Tessel::formatWide(L"%s\\*,*,*,*", base.c_str()).c_str(), &data));
  if (!find) return false;
  bool found = false;
  unsigned long best[4] = {};
  std::wstring bestName;
  do {
    if (data.dwFileAttributes != FILE_ATTRIBUTE_DIRECTORY) continue;
    unsigned long v[4];
    wchar_t rest = 0;
    if (swscanf(data.cFileName, L"%lu,%lu,%lu,%lu%lc", &v[0], &v[1], &v[2], &v[3], &rest) != 4) continue;
    bool newer = !found;
    for (int i = 0; i < 4 && !newer; ++i) {
      if (v[i] != best[i]) {
        newer = v[i] > best[i];
        break;
      }
    }
    if (newer) {
      found = true;
      std::copy(v, v + 4, best);
      bestName = data.cFileName;
    }
  } while (FindNextFileW(find.get(), &data));
  find.reset();
  if (!found) return false;
  *folder = base + L"\\" + bestName;
  return true;
}

DWORD platformFolder(std::wstring* folder) {
  std::wstring path;
  if (!readString(kSuiteKey, L"CommonFiles Dir", 520, &path)) {
    wchar_t common[MAX_PATH] = L"";
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, 0, common))) {
      folder->clear();
      return ERROR_NO_DATA;
    }
    path = std::wstring(common) + L"\\Quorva\\Platform";
  }
  if (path.back() != L'\\') path += L'\\';
  if (path[0] == L'"') path.erase(0, 1);
  if (path.size() >= MAX_PATH) return ERROR_INSUFFICIENT_BUFFER;
  if (path.empty()) return GetLastError();
  *folder = path;
  return ERROR_SUCCESS;
}

bool isAdministrator() {
  Norvel::UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  bool admin = false;
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenGroups, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (size && GetTokenInformation(token.get(), TokenGroups, buffer.data(), size, &size) &&
      AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                               &administrators)) {
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
    for (DWORD i = 0; i < groups->GroupCount && !admin; ++i) {
      admin = EqualSid(groups->Groups[i].Sid, administrators) && (groups->Groups[i].Attributes & SE_GROUP_ENABLED);
    }
    FreeSid(administrators);
  }
  return admin;
}

}  // namespace QvUtilInternal

QvUtilLoader::QvUtilLoader() : fileName_(kLibraryName) { InitializeCriticalSection(&lock_); }

QvUtilLoader::~QvUtilLoader() {
  module_.reset();
  DeleteCriticalSection(&lock_);
}

DWORD QvUtilLoader::loadFrom(const wchar_t* folder) {
  try {
    std::wstring path;
    if (folder && *folder) {
      path = folder;
      if (path.back() != L'\\') path += L'\\';
    } else {
      wchar_t own[MAX_PATH] = L"";
      DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
      if (length == 0 || length >= MAX_PATH) return length ? ERROR_INSUFFICIENT_BUFFER : GetLastError();
      path = own;
      path.resize(path.rfind(L'\\') + 1);
    }
    path += fileName_;
    if (path.size() >= MAX_PATH) return ERROR_INSUFFICIENT_BUFFER;
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return ERROR_FILE_NOT_FOUND;
    HMODULE loaded = nullptr;
    if (GetModuleHandleExW(0, path.c_str(), &loaded)) {
      module_.reset(loaded);
      return ERROR_SUCCESS;
    }
    // Full path only, held, checked and loaded as one file: a library of that name elsewhere on
    // the search path is never taken, and a refused one gives its trust code.
    loaded = Norvel::loadCheckedLibrary(path.c_str());
    if (!loaded) return GetLastError();
    module_.reset(loaded);
    return ERROR_SUCCESS;
  } catch (...) {
    return kUnhandledException;
  }
}

DWORD QvUtilLoader::Initialize() {
  bool loaded = loadFrom(nullptr) == ERROR_SUCCESS;
  std::wstring stored;
  if (!loaded && readString(kPlatformKey, kInstallDirValue, MAX_PATH, &stored)) {
    loaded = loadFrom(stored.c_str()) == ERROR_SUCCESS;
  }
  std::wstring platform;
  if (!loaded && QvUtilInternal::platformFolder(&platform) == ERROR_SUCCESS && !platform.empty()) {
    std::wstring version;
    if (QvUtilInternal::newestVersionFolder(platform + L"qvutil", &version) &&
        loadFrom(version.c_str()) == ERROR_SUCCESS) {
      loaded = true;
      if (QvUtilInternal::isAdministrator() && version.size() < MAX_PATH) {
        QvRegSetValue(HKEY_LOCAL_MACHINE, kPlatformKey, kInstallDirValue, REG_SZ, version.c_str(),
                      static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t)), QV_REG_VIEW_64);
      }
    }
    if (!loaded) loaded = loadFrom(platform.c_str()) == ERROR_SUCCESS;
  }
  if (!loaded) return ERROR_MOD_NOT_FOUND;
#define QV_UTIL_RESOLVE_ENTRY(name) name = GetProcAddress(module_.get(), #name);
  QV_UTIL_ENTRY_POINTS(QV_UTIL_RESOLVE_ENTRY)
#undef QV_UTIL_RESOLVE_ENTRY
  return ERROR_SUCCESS;
}
