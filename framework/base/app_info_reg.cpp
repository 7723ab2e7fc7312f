/*
 * Reads the suite's application list from the registry and provides the storage layer it is read
 * through. CAppInfoReg works only with the CQvVorpBaseStorage interface and passes it paths
 * relative to the root picked by Init, so a default-made CQvRegStorage answers ERROR_BADKEY until
 * Init has run. QueryAppList, ReadApp and ReadAppInstallTimestamp put their reads between a wait
 * on the named mutex and its release; GetAppList takes no lock. Names arrive in registry order and
 * are sorted by product rank before a caller sees them. Results are Win32 error codes with 0 for
 * success, except for the bool of GetAppList.
 */
#include "base/app_info_reg.h"
#include "base/com_owners.h"

#include <objbase.h>

#include <algorithm>
#include <new>

#include "base/logging.h"
#include "base/qv_registry.h"

// The "Global\" prefix puts the mutex in the namespace common to all sessions, so processes of
// different logon sessions meet on the same object.
const wchar_t kAppListMutexName[] = L"Global\\925307EC846D458b9B0CFDA691F052A4";
// Relative to the root key, hence no leading backslash. The entry of one application is this path
// plus "\" and its code.
const wchar_t kApplicationInfoKey[] = L"SOFTWARE\\Quorva\\QWK\\Settings\\ApplicationInfo";
const wchar_t kAppServerValue[] = L"AppInfoCLSID";

namespace {

bool isPredefinedRoot(HKEY key) { return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER; }

// The rank is the position in kOrder counted from 1, so "tqj" gives 2. Null and unlisted codes
// share the highest value and therefore sort behind every listed one.
uint32_t productRank(const wchar_t* code) {
  static const wchar_t* const kOrder[] = {L"QWK", L"TQJ", L"XRY", L"JUWT", L"PZN", L"ZTV", L"VHB", L"KDZ"};
  if (code == nullptr) return 0xFFFFFFFFu;
  for (uint32_t i = 0; i < std::size(kOrder); ++i) {
    if (_wcsicmp(code, kOrder[i]) == 0) return i + 1;
  }
  return 0xFFFFFFFFu;
}

// The sort has to be stable because unlisted codes all have equal rank: they keep the order in
// which they were enumerated. {"ABC", "PZN", "AAB", "qwk"} becomes {"qwk", "PZN", "ABC", "AAB"}.
void sortByProduct(std::vector<std::wstring>& names) {
  std::stable_sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    return isProductRankedBefore(a.c_str(), b.c_str());
  });
}

}  // namespace

// Equal ranks give false both ways, as the strict ordering required by std::stable_sort demands.
bool isProductRankedBefore(const wchar_t* first, const wchar_t* second) {
  return productRank(first) < productRank(second);
}

// This body runs before key_ is destroyed, so once a root has been released here, only a subkey
// handle is left for the member to close.
CQvRegStorage::~CQvRegStorage() {
  if (isPredefinedRoot(key_.get())) key_.release();  // a root key is not ours to close
}

uint32_t CQvRegStorage::Init(const wchar_t* rootName) {
  // A root from an earlier Init is let go first, so that reset does not meet it as the old handle.
  // Nothing is opened here, which is why the result is 0 in every case.
  if (isPredefinedRoot(key_.get())) key_.release();
  key_.reset(rootName && _wcsicmp(rootName, L"HKEY_CURRENT_USER") == 0 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE);
  return 0;
}

// Once the arguments are accepted the output is emptied, so a later failure leaves it null;
// ERROR_INVALID_PARAMETER leaves it untouched.
uint32_t CQvRegStorage::openOrCreate(const wchar_t* name, std::unique_ptr<CQvVorpBaseStorage>* storage,
                                     bool create) {
  if (name == nullptr || *name == L'\0' || storage == nullptr) return ERROR_INVALID_PARAMETER;
  storage->reset();
  if (!key_.get()) return ERROR_BADKEY;
  HKEY opened = nullptr;
  // Creating also opens a key that already exists, while opening a missing one fails. Both ask for
  // KEY_ALL_ACCESS, so an account with read rights alone is refused even if it only means to read.
  LSTATUS status = create ? RegCreateKeyExW(key_.get(), name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                            nullptr, &opened, nullptr)
                          : RegOpenKeyExW(key_.get(), name, 0, KEY_ALL_ACCESS, &opened);
  if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
  // The handle has an owner before the allocation below, so it is not leaked when new returns
  // null.
  Norvel::UniqueHKey sub(opened);
  CQvRegStorage* made = new (std::nothrow) CQvRegStorage(std::move(sub));
  if (made == nullptr) return ERROR_OUTOFMEMORY;
  storage->reset(made);
  return 0;
}

uint32_t CQvRegStorage::OpenSubKey(const wchar_t* name, std::unique_ptr<CQvVorpBaseStorage>* storage) {
  return openOrCreate(name, storage, false);
}

uint32_t CQvRegStorage::CreateSubKey(const wchar_t* name, std::unique_ptr<CQvVorpBaseStorage>* storage) {
  return openOrCreate(name, storage, true);
}

uint32_t CQvRegStorage::Close() {
  // A storage without a key counts as closed already.
  if (!key_.get()) return 0;
  LSTATUS status = key_.close();  // a handle that did not close stays held
  if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
  return 0;
}

// RegDeleteKeyW refuses a key that still has subkeys, so a tree must be deleted from its leaves
// upwards.
uint32_t CQvRegStorage::DeleteSubKey(const wchar_t* name) {
  if (name == nullptr || *name == L'\0') return ERROR_INVALID_PARAMETER;
  if (!key_.get()) return ERROR_BADKEY;
  return static_cast<uint32_t>(RegDeleteKeyW(key_.get(), name));
}

uint32_t CQvRegStorage::ReadValue(const wchar_t* subkey, const wchar_t* valueName, DWORD* type, void* data,
                                  DWORD* size, int protectedValue) {
  // Both may be null, for example to ask only for the type; a buffer without its size is refused.
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  if (!key_.get()) return ERROR_BADKEY;
  // Only exactly 1 selects the protected form; 2 or -1 is passed on as 0.
  return QvRegQueryValue(key_.get(), subkey, valueName, type, data, size, protectedValue == 1 ? 1 : 0);
}

uint32_t CQvRegStorage::WriteValue(const wchar_t* subkey, const wchar_t* valueName, DWORD type, const void* data,
                                   DWORD size, int protectedValue) {
  // Empty data is refused. An empty string passes when its terminator is counted, which makes it 2
  // bytes.
  if (data == nullptr || size == 0) return ERROR_INVALID_PARAMETER;
  if (!key_.get()) return ERROR_BADKEY;
  return QvRegSetValue(key_.get(), subkey, valueName, type, data, size, protectedValue == 1 ? 1 : 0);
}

uint32_t CQvRegStorage::DeleteValue(const wchar_t* subkey, const wchar_t* valueName) {
  if (!key_.get()) return ERROR_BADKEY;
  return QvRegDeleteValue(key_.get(), subkey, valueName);
}

uint32_t CQvRegStorage::QueryKeyInfo(const wchar_t* subkey, DWORD* subKeyCount, DWORD* longestSubKey,
                                     DWORD* valueCount, DWORD* longestValueName, DWORD* longestValueData) {
  if (!key_.get()) return ERROR_BADKEY;
  Norvel::UniqueHKey sub;
  LSTATUS status = RegOpenKeyExW(key_.get(), subkey, 0, KEY_QUERY_VALUE, sub.put());
  if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
  // Name lengths come back in characters without the terminator, the longest data in bytes.
  // Outputs the caller does not want may be null.
  return static_cast<uint32_t>(RegQueryInfoKeyW(sub.get(), nullptr, nullptr, nullptr, subKeyCount, longestSubKey,
                                                nullptr, valueCount, longestValueName, longestValueData, nullptr,
                                                nullptr));
}

// Shared by EnumSubKeys and EnumValues. The names are cleared first, so an error never leaves old
// ones behind, and a missing subkey is reported as ERROR_FILE_NOT_FOUND for the caller to judge.
uint32_t CQvRegStorage::enumerate(const wchar_t* subkey, std::vector<std::wstring>& names, bool values) {
  names.clear();
  if (!key_.get()) return ERROR_BADKEY;
  Norvel::UniqueHKey sub;
  REGSAM access = values ? KEY_QUERY_VALUE : (KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE);
  LSTATUS status = RegOpenKeyExW(key_.get(), subkey, 0, access, sub.put());
  if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
  DWORD count = 0, longest = 0;
  // Subkeys and values have separate slots in this call; the branch decides which pair fills count
  // and longest.
  status = values ? RegQueryInfoKeyW(sub.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                                     &longest, nullptr, nullptr, nullptr)
                  : RegQueryInfoKeyW(sub.get(), nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr);
  if (status != ERROR_SUCCESS || count == 0) return static_cast<uint32_t>(status);
  std::vector<wchar_t> buffer;
  try {
    // The reported length excludes the terminator: with "JUWT" as the longest name it is 4 and the
    // buffer gets 5 characters.
    buffer.resize(static_cast<size_t>(longest) + 1);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  for (DWORD index = 0; index < count; ++index) {
    std::fill(buffer.begin(), buffer.end(), L'\0');
    // The length goes in as capacity and comes out as characters copied, so it is set anew each
    // round. Left at 3 after "QWK", it would make "JUWT" fail with ERROR_MORE_DATA.
    DWORD length = static_cast<DWORD>(buffer.size());
    LSTATUS one = values ? RegEnumValueW(sub.get(), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr)
                         : RegEnumKeyExW(sub.get(), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
    // An entry that can't be read is left out and the call still returns 0, so the list may be
    // shorter than count.
    if (one != ERROR_SUCCESS) continue;
    names.emplace_back(buffer.data(), length);
  }
  return 0;
}

uint32_t CQvRegStorage::EnumSubKeys(const wchar_t* subkey, std::vector<std::wstring>& names) {
  return enumerate(subkey, names, false);
}

uint32_t CQvRegStorage::EnumValues(const wchar_t* subkey, std::vector<std::wstring>& names) {
  return enumerate(subkey, names, true);
}

CAppInfoReg::CAppInfoReg() : storage_(std::make_unique<CQvRegStorage>()) {
  storage_->Init(L"HKEY_LOCAL_MACHINE");
  // An existing mutex of this name is opened instead. FALSE means that creating it does not take
  // it; that is left to the waits in the reading methods.
  mutex_.reset(CreateMutexW(nullptr, FALSE, kAppListMutexName));
}

// Without a storage the reading methods fail; without a mutex they read unlocked.
CAppInfoReg::CAppInfoReg(std::unique_ptr<CQvVorpBaseStorage> storage, HANDLE mutex)
    : storage_(std::move(storage)), mutex_(mutex) {}

CAppInfoReg::~CAppInfoReg() {
  // Resetting by hand lets the storage go before the mutex; the members' own order of destruction
  // would be the reverse.
  storage_.reset();
  mutex_.reset();
}

uint32_t CAppInfoReg::QueryAppList(DWORD* appCount, wchar_t*** appList) {
  static const wchar_t kFunction[] = L"CAppInfoReg::QueryAppList";
  if (mutex_) WaitForSingleObject(mutex_.get(), kMutexWaitMs);  // the list is read after a time-out too
  NV_LOG_NORMAL(kFunction, L"\r\n");
  NV_LOG_NORMAL(kFunction, L"Enter QueryAppList()");

  // Each branch below records its outcome here and falls through to the end, where the mutex is
  // released. An early return would skip that.
  uint32_t result = 0;
  std::vector<std::wstring> names;
  if (appCount == nullptr || appList == nullptr) {
    NV_LOG_ERROR(kFunction, L"..pdwAppCount or pppAppIDList is NULL");
    result = ERROR_INVALID_PARAMETER;
  } else {
    *appCount = 0;
    *appList = nullptr;
    if (!storage_) {
      NV_LOG_ERROR(kFunction, L"..Storage object isn't initialized");
      result = ERROR_INVALID_HANDLE;
    } else {
      NV_LOG_NORMAL(kFunction, L"..Try to read App Info list from %s", kApplicationInfoKey);
      uint32_t status = storage_->EnumSubKeys(kApplicationInfoKey, names);
      // A missing list key means that no application is registered: 2 leaves result at 0 and the
      // list empty. Another code, such as 5 for access denied, is returned as it is.
      if (status != 0 && status != ERROR_FILE_NOT_FOUND) {
        NV_LOG_ERROR(kFunction, L"..Failed to get list from %s", kApplicationInfoKey);
        result = status;
        names.clear();
      }
      sortByProduct(names);
      if (result == 0 && names.empty()) {
        NV_LOG_NORMAL(kFunction, L"..Empty AppInfo List");
      } else if (result == 0) {
        auto** array = static_cast<wchar_t**>(CoTaskMemAlloc(names.size() * sizeof(wchar_t*)));
        if (array == nullptr) {
          NV_LOG_ERROR(kFunction, L"..Failed to allocate memory");
          result = ERROR_OUTOFMEMORY;
        } else {
          // The owner below frees every slot when it goes out of scope, so unfilled slots must be
          // null, which CoTaskMemFree ignores.
          std::fill(array, array + names.size(), nullptr);
          Norvel::UniqueCoTaskStringArray list(array, names.size());
          size_t made = 0;
          for (; made < names.size(); ++made) {
            // Room for the terminator is included: "JUWT" takes (4 + 1) * 2 = 10 bytes.
            size_t bytes = (names[made].size() + 1) * sizeof(wchar_t);
            array[made] = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
            if (array[made] == nullptr) break;
            memcpy(array[made], names[made].c_str(), bytes);
          }
          // A short count means that an allocation failed. The owner then frees the strings made
          // so far, and the caller keeps count 0 and a null array.
          if (made < names.size()) {
            NV_LOG_ERROR(kFunction, L"..Failed to allocate memory");
            result = ERROR_OUTOFMEMORY;
          } else {
            *appList = list.release();
            *appCount = static_cast<DWORD>(names.size());
          }
        }
      }
    }
  }
  names.clear();
  NV_LOG_NORMAL(kFunction, L"Leave QueryAppList(). Return Code: %ld", static_cast<long>(result));
  if (mutex_) ReleaseMutex(mutex_.get());
  return result;
}

uint32_t CAppInfoReg::ReadApp(const wchar_t* appCode, std::wstring* value, CLSID* classId) {
  static const wchar_t kFunction[] = L"CAppInfoReg::ReadApp";
  if (classId != nullptr) *classId = CLSID{};
  if (value != nullptr) value->clear();
  // These checks come before the wait, so returning early leaves no mutex held.
  if (appCode == nullptr || *appCode == L'\0' || classId == nullptr) return ERROR_INVALID_PARAMETER;
  if (!storage_) return ERROR_INVALID_HANDLE;
  if (mutex_) WaitForSingleObject(mutex_.get(), kMutexWaitMs);  // read after a time-out too
  const std::wstring entry = std::wstring(kApplicationInfoKey) + L"\\" + appCode;
  wchar_t text[64] = {};
  // One character is held back for the terminator: 128 - 2 = 126 bytes, or 63 characters. A class
  // id in braces needs 38.
  DWORD type = 0, size = sizeof text - sizeof(wchar_t);
  uint32_t result = storage_->ReadValue(entry.c_str(), kAppServerValue, &type, text, &size, 0);
  if (mutex_) ReleaseMutex(mutex_.get());
  if (result == ERROR_MORE_DATA) result = ERROR_INVALID_DATA;  // longer than any class id
  if (result == 0 && type != REG_SZ) result = ERROR_INVALID_DATA;
  if (result == 0) {
    // Registry strings may be stored without a terminator. A size of 76 bytes puts it at index 38,
    // and the largest size, 126, at index 63, the last element.
    text[std::min<size_t>(size / sizeof(wchar_t), 63)] = L'\0';
    if (value != nullptr) *value = text;
    // On a failed parse the class id is zeroed again, but the stored text stays in value for the
    // caller to see.
    if (FAILED(CLSIDFromString(text, classId))) {
      *classId = CLSID{};
      result = ERROR_INVALID_DATA;
    }
  }
  if (result != 0) NV_LOG_ERROR(kFunction, L"..Failed to read %s of %s (%u)", kAppServerValue, appCode, result);
  return result;
}

uint32_t CAppInfoReg::ReadAppInstallTimestamp(const wchar_t* appCode, DWORD* timestamp) {
  static const wchar_t kFunction[] = L"CAppInfoReg::ReadAppInstallTimestamp";
  if (mutex_) WaitForSingleObject(mutex_.get(), kMutexWaitMs);  // read after a time-out too
  uint32_t result = 0;
  if (timestamp == nullptr) {
    result = ERROR_INVALID_PARAMETER;
    NV_LOG_ERROR(kFunction, L"..pdwTimestamp is NULL");
  } else {
    *timestamp = 0;
    if (appCode == nullptr || *appCode == L'\0') {
      NV_LOG_ERROR(kFunction, L"..AppID is NULL or point to empty string");
      result = ERROR_INVALID_PARAMETER;
    } else {
      const std::wstring entry = (std::wstring(kApplicationInfoKey) + L"\\" + appCode).substr(0, 260);
      NV_LOG_NORMAL(kFunction, L"..Try to read Application Info from %s", entry.c_str());
      if (!storage_) {
        NV_LOG_ERROR(kFunction, L"..Storage object isn't initialized");
        result = ERROR_INVALID_HANDLE;
      } else {
        DWORD type = 0, value = 0, size = sizeof value;
        // A failed read, another type and another size all end in the same code, so the caller
        // can't tell a missing value from a denied one.
        if (storage_->ReadValue(entry.c_str(), L"InstallTimestamp", &type, &value, &size, 0) != 0 ||
            type != REG_DWORD || size != sizeof value) {
          NV_LOG_WARNING(kFunction, L"..Failed to read InstallTimestamp of %s", appCode);
          result = ERROR_INVALID_DATATYPE;
        } else {
          *timestamp = value;
        }
      }
    }
  }
  NV_LOG_NORMAL(kFunction, L"Leave ReadAppInstallTimestamp(). Return Code: %ld", static_cast<long>(result));
  if (mutex_) ReleaseMutex(mutex_.get());
  return result;
}

// Names are sorted in a vector of their own and then appended, so what apps already held keeps its
// place and a second call adds them again. On failure apps is unchanged; a missing list key is
// success with nothing added.
bool CAppInfoReg::GetAppList(std::vector<std::wstring>& apps) {
  if (!storage_) return false;
  std::vector<std::wstring> names;
  uint32_t status = storage_->EnumSubKeys(kApplicationInfoKey, names);
  if (status != 0 && status != ERROR_FILE_NOT_FOUND) {
    NV_LOG_ERROR(L"CAppInfoReg::GetAppList", L"..Failed to get list from %s", kApplicationInfoKey);
    return false;
  }
  sortByProduct(names);
  apps.insert(apps.end(), names.begin(), names.end());
  return true;
}
