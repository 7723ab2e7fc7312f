#include "base/everyone_access.h"

#include <aclapi.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "base/logging.h"

namespace Tessel {
namespace internal {

namespace {

// Subkey paths (anywhere in the key's full name) whose values decide which code runs.
const wchar_t* const kCodeLoadingKeys[] = {
    L"\\software\\quorva\\hostrel",   L"\\software\\quorva\\basalith", L"\\software\\quorva\\updmgr",
    L"\\software\\quorva\\qwk\\settings\\applicationinfo", L"\\software\\classes",
    L"\\software\\wow6432node\\quorva\\hostrel", L"\\software\\wow6432node\\quorva\\basalith",
    L"\\software\\wow6432node\\quorva\\updmgr", L"\\software\\wow6432node\\classes",
};

// Values that name a folder or a library to load.
const wchar_t* const kCodeLoadingValues[] = {
    L"Install Dir", L"Install Dir32", L"qvutil64_install_dir", L"szInstallDir", L"szInstallDir64",
    L"ResDll",      L"UIDll",
};

std::wstring keyPath(HKEY key) {
  using NtQueryKeyFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto query = ntdll ? reinterpret_cast<NtQueryKeyFn>(GetProcAddress(ntdll, "NtQueryKey")) : nullptr;
  if (query == nullptr) return {};
  constexpr int kKeyNameInformation = 3;
  std::vector<uint8_t> buffer(4096);
  ULONG got = 0;
  if (query(key, kKeyNameInformation, buffer.data(), ULONG(buffer.size()), &got) != 0) return {};
  ULONG bytes = *reinterpret_cast<ULONG*>(buffer.data());
  if (bytes > buffer.size() - sizeof(ULONG)) return {};
  std::wstring path(reinterpret_cast<wchar_t*>(buffer.data() + sizeof(ULONG)), bytes / sizeof(wchar_t));
  std::transform(path.begin(), path.end(), path.begin(), [](wchar_t c) { return wchar_t(std::towlower(c)); });
  return path + L"\\";
}

DWORD applyTree(HKEY key, PSECURITY_DESCRIPTOR descriptor, bool recursive) {
  DWORD rc = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
  if (rc != ERROR_SUCCESS || !recursive) return rc;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256] = {};
    DWORD length = 256;
    rc = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    HKEY child = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_ALL_ACCESS, &child) != ERROR_SUCCESS) continue;
    if (steersCodeLoading(child)) {
      RegCloseKey(child);
      continue;
    }
    rc = applyTree(child, descriptor, true);
    RegCloseKey(child);
    if (rc != ERROR_SUCCESS) return rc;
  }
}

}  // namespace

bool namesCodeToLoad(const wchar_t* valueName) {
  if (valueName == nullptr) return false;
  for (const wchar_t* name : kCodeLoadingValues) {
    if (_wcsicmp(name, valueName) == 0) return true;
  }
  return false;
}

bool steersCodeLoading(HKEY key) {
  std::wstring path = keyPath(key);
  for (const wchar_t* segment : kCodeLoadingKeys) {
    if (path.find(std::wstring(segment) + L"\\") != std::wstring::npos) return true;
  }
  for (const wchar_t* value : kCodeLoadingValues) {
    if (RegQueryValueExW(key, value, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) return true;
  }
  return false;
}

DWORD grantEveryoneKeyAccess(HKEY key, bool recursive) {
  if (steersCodeLoading(key)) {
    NV_LOG_WARNING(L"Tessel::GrantEveryoneAccess", L"Access of a key that selects code to load is not widened.");
    return ERROR_ACCESS_DENIED;
  }
  DWORD size = 0;
  DWORD rc = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
  if (rc != ERROR_INSUFFICIENT_BUFFER) return rc;
  if (size == 0) return ERROR_BAD_LENGTH;
  std::vector<uint8_t> current(size, 0);
  rc = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, current.data(), &size);
  if (rc != ERROR_SUCCESS) return rc;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(current.data(), &present, &dacl, &defaulted)) return GetLastError();

  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) {
    return GetLastError();
  }
  EXPLICIT_ACCESS_W entry = {};
  entry.grfAccessPermissions = kEveryoneKeyAccess;
  entry.grfAccessMode = SET_ACCESS;
  entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  entry.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
  PACL widened = nullptr;
  rc = SetEntriesInAclW(1, &entry, present ? dacl : nullptr, &widened);
  FreeSid(everyone);
  if (rc != ERROR_SUCCESS) return rc;

  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, widened, FALSE)) {
    rc = GetLastError();
  } else {
    rc = applyTree(key, &descriptor, recursive);
  }
  LocalFree(widened);
  return rc;
}

}  // namespace internal
}  // namespace Tessel
