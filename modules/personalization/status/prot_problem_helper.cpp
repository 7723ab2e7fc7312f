#include "status/prot_problem_helper.h"

#include <sddl.h>

#include <cwchar>
#include <vector>

#include "base/logging.h"
#include "runtime/checked_library.h"
#include "runtime/checked_path.h"

namespace NQvProtectionProblemHelper {

const wchar_t kProviderKey[] = L"SOFTWARE\\Quorva\\QWK\\Settings\\ProviderInfo\\1";
const wchar_t kProviderMutex[] = L"Global\\ECBB0EC9-94B9-43b0-9EC6-FAEF9BDED1A0";

namespace {

const wchar_t kCollectList[] = L"NQvProtectionProblemHelper::CollectProtectionProviderInfoList";
const wchar_t kCollectProblems[] = L"NQvProtectionProblemHelper::CollectProtectionProblems";
const wchar_t kLoad[] = L"NQvProtectionProblemHelper::LoadProtProvider";
constexpr DWORD kPathBytes = 520;
constexpr DWORD kNameChars = 260;

// The provider mutex, not owned, that every user's processes may wait on and release.
HANDLE createProviderMutex() {
  // SYSTEM and administrators: all access; everyone: SYNCHRONIZE | MUTEX_MODIFY_STATE.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100001;;;WD)",
                                                            SDDL_REVISION_1, &descriptor, nullptr)) {
    return nullptr;
  }
  Norvel::UniqueLocalMem<void> owned(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  return CreateMutexW(&attributes, FALSE, kProviderMutex);
}

// A string value of at most 520 bytes: REG_SZ or REG_EXPAND_SZ (not expanded), an even length,
// a zero unit within the data; an empty value is the empty text.
bool readPathText(HKEY key, const wchar_t* name, std::wstring& text) {
  wchar_t buffer[kPathBytes / sizeof(wchar_t) + 1] = {};
  DWORD type = 0, size = kPathBytes;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS) {
    return false;
  }
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size % 2 != 0 || size > kPathBytes) return false;
  const size_t units = size / sizeof(wchar_t);
  if (units == 0) {
    text.clear();
    return true;
  }
  if (wmemchr(buffer, L'\0', units) == nullptr) return false;
  text = buffer;
  return true;
}

bool readDword(HKEY key, const wchar_t* name, DWORD& value) {
  DWORD type = 0, data = 0, size = sizeof data;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS) return false;
  if (type != REG_DWORD || size != sizeof data) return false;
  value = data;
  return true;
}

// Every REG_DWORD value named by a non-zero decimal number with data not 0 sets that problem.
void readProblemIds(HKEY types, const wchar_t* typeId, ProtProviderTypeInfo& type) {
  Norvel::UniqueHKey problems;
  const std::wstring path = std::wstring(typeId) + L"\\ProblemID";
  if (RegOpenKeyExW(types, path.c_str(), 0, KEY_READ, problems.put()) != ERROR_SUCCESS) return;
  std::vector<wchar_t> name(16384);
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(name.size()), valueType = 0, data = 0, size = sizeof data;
    LSTATUS status = RegEnumValueW(problems.get(), index, name.data(), &length, nullptr, &valueType,
                                   reinterpret_cast<BYTE*>(&data), &size);
    if (status == ERROR_MORE_DATA) continue;  // data longer than a DWORD: not a problem
    if (status != ERROR_SUCCESS) break;
    if (valueType != REG_DWORD || size != sizeof data || data == 0) continue;
    const long id = wcstol(name.data(), nullptr, 10);
    if (id == 0) continue;
    type.problems[static_cast<int32_t>(id)] = ProtProblem{static_cast<int32_t>(id), data};
  }
}

// One provider key: false when the provider is left out.
bool readProvider(HKEY root, const wchar_t* name, ProtProviderInfo& provider) {
  Norvel::UniqueHKey key;
  if (RegOpenKeyExW(root, name, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
  std::wstring classText;
  if (!readPathText(key.get(), L"DllPath", provider.libraryPath) ||
      !readPathText(key.get(), L"CShimCLSID", classText)) {
    return false;
  }
  if (FAILED(CLSIDFromString(classText.c_str(), &provider.providerClass))) return false;
  Norvel::UniqueHKey types;
  if (RegOpenKeyExW(key.get(), L"ProtTypesInfo", 0, KEY_READ, types.put()) != ERROR_SUCCESS) return false;
  provider.name = name;
  for (DWORD index = 0;; ++index) {
    wchar_t typeId[kNameChars + 1] = {};
    DWORD length = kNameChars + 1;
    if (RegEnumKeyExW(types.get(), index, typeId, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    Norvel::UniqueHKey typeKey;
    if (RegOpenKeyExW(types.get(), typeId, 0, KEY_READ, typeKey.put()) != ERROR_SUCCESS) break;
    DWORD perUser = 0;
    if (!readDword(typeKey.get(), L"PerUserStatus", perUser)) continue;
    if (provider.types.count(typeId) != 0) continue;
    ProtProviderTypeInfo& type = provider.types[typeId];
    type.typeId = typeId;
    type.perUserStatus = perUser;
    readProblemIds(types.get(), typeId, type);
  }
  return true;
}

}  // namespace

DWORD CollectProtectionProviderInfoList(ProtProviderMap& providers) {
  NV_LOG_NORMAL(kCollectList, L"Enter");
  providers.clear();
  Norvel::UniqueHandle mutex(createProviderMutex());
  if (!mutex) {
    const DWORD error = GetLastError();
    NV_LOG_ERROR(kCollectList, L"CollectProtectionProviderInfoList CreateMutex %s failed, error code = %x",
                 kProviderMutex, error);
    return error;
  }
  const DWORD wait = WaitForSingleObject(mutex.get(), kMutexWaitMs);
  const bool acquired = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
  if (!acquired) NV_LOG_ERROR(kCollectList, L"WaitForSingleObject returned %lu, reading anyway", wait);

  DWORD result = 0;
  Norvel::UniqueHKey root;
  LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProviderKey, 0, KEY_READ, root.put());
  if (opened != ERROR_SUCCESS) {
    NV_LOG_ERROR(kCollectList, L"regKey.Open %s failed, errorcode = %d", kProviderKey, static_cast<int>(opened));
    result = static_cast<DWORD>(opened);
  } else {
    for (DWORD index = 0;; ++index) {
      wchar_t name[kNameChars + 1] = {};
      DWORD length = kNameChars + 1;
      if (RegEnumKeyExW(root.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      if (providers.count(name) != 0) continue;
      ProtProviderInfo provider;
      if (readProvider(root.get(), name, provider)) providers.emplace(name, std::move(provider));
    }
  }
  NV_LOG_NORMAL(kCollectList, L"Exit");
  if (acquired) ReleaseMutex(mutex.get());
  return result;
}

DWORD LoadProtProvider(const std::wstring& libraryPath, Norvel::UniqueModule& module, QueryProtectionStatusFn& query) {
  NV_LOG_NORMAL(kLoad, L"Enter");
  module.reset();
  query = nullptr;
  // Only a full path: the file checked is the file loaded, never one found by a search.
  if (libraryPath.empty() || !Norvel::isPlainFullPath(libraryPath)) {
    NV_LOG_ERROR(kLoad, L"LoadProtProvider failed because invalid parameter");
    return static_cast<DWORD>(E_FAIL);
  }
  // Checked and loaded as one held file: a library swapped after its check is never loaded.
  module.reset(Norvel::loadCheckedLibrary(libraryPath.c_str()));
  if (!module) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
      NV_LOG_ERROR(kLoad, L"LoadProtProvider failed to call QvValidateModule, lpszDllPath = %s", libraryPath.c_str());
    } else {
      NV_LOG_ERROR(kLoad, L"LoadProtProvider failed to call LoadLibrary, dwRet = %d", static_cast<int>(error));
    }
    return error != 0 ? error : static_cast<DWORD>(ERROR_MOD_NOT_FOUND);
  }
  query = reinterpret_cast<QueryProtectionStatusFn>(GetProcAddress(module.get(), "QueryProtectionStatus"));
  if (query == nullptr) {
    const DWORD error = GetLastError();
    NV_LOG_ERROR(kLoad, L"LoadProtProvider failed to call GetProcAddress to get QueryProtectionStatus pointer, dwRet = %d",
                 static_cast<int>(error));
    return error;
  }
  NV_LOG_NORMAL(kLoad, L"Exit");
  return 0;
}

DWORD CollectProtectionProblems(ProtProviderMap& providers) {
  NV_LOG_NORMAL(kCollectProblems, L"Enter");
  Norvel::UniqueHKey problemKey;
  for (auto& entry : providers) {
    ProtProviderInfo& provider = entry.second;
    Norvel::UniqueModule library;
    QueryProtectionStatusFn query = nullptr;
    for (auto& typeEntry : provider.types) {
      ProtProviderTypeInfo& type = typeEntry.second;
      if (type.perUserStatus == 0) continue;
      if (query == nullptr) {
        if (LoadProtProvider(provider.libraryPath, library, query) != 0) {
          library.reset();
          query = nullptr;
          continue;
        }
      }
      wchar_t path[1024] = L"";
      swprintf(path, 1024, L"%ls\\%ls\\%ls\\%ls\\%ls", kProviderKey, provider.name.c_str(), L"ProtTypesInfo",
               type.typeId.c_str(), L"ProblemID");
      LSTATUS opened = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_VOLATILE, KEY_READ, nullptr,
                                       problemKey.put(), nullptr);
      if (opened != ERROR_SUCCESS) {
        NV_LOG_ERROR(kCollectProblems, L"CollectProtectionStatus failed to open regkey %s, dwRet = %d", path,
                     static_cast<int>(opened));
        continue;
      }
      std::vector<uint32_t> pairs(2 * kMaxPairs, 0);
      uint32_t count = kMaxPairs;
      const DWORD status = query(type.typeId.c_str(), pairs.data(), &count);
      if (status != 0) {
        NV_LOG_ERROR(kCollectProblems,
                     L"CollectProtectionStatus failed to query protection status from %s, prottype is %s, dwRet = %d",
                     provider.libraryPath.c_str(), type.typeId.c_str(), static_cast<int>(status));
        continue;
      }
      if (count > kMaxPairs) count = kMaxPairs;
      for (uint32_t i = 0; i < count; ++i) {
        const int32_t id = static_cast<int32_t>(pairs[2 * i]);
        const uint32_t severity = pairs[2 * i + 1];
        if (id == 0 || severity == 0 || type.problems.count(id) != 0) continue;
        type.problems[id] = ProtProblem{id, severity};
      }
    }
  }
  NV_LOG_NORMAL(kCollectProblems, L"Exit");
  return 0;
}

}  // namespace NQvProtectionProblemHelper
