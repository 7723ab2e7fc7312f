// The suite's application list: every installed application (product component) is a
// subkey, named by its app code, of HKLM "SOFTWARE\Quorva\QWK\Settings\ApplicationInfo".
// CQvRegStorage is the storage over a registry root; CAppInfoReg reads the list in the
// fixed product order while holding the suite's application-list mutex.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/unique_handle.h"

class CQvVorpBaseStorage {
 public:
  virtual ~CQvVorpBaseStorage() = default;
  virtual uint32_t Init(const wchar_t* rootName) = 0;
  virtual uint32_t OpenSubKey(const wchar_t* name, std::unique_ptr<CQvVorpBaseStorage>* storage) = 0;
  virtual uint32_t CreateSubKey(const wchar_t* name, std::unique_ptr<CQvVorpBaseStorage>* storage) = 0;
  virtual uint32_t Close() = 0;
  virtual uint32_t DeleteSubKey(const wchar_t* name) = 0;
  virtual uint32_t ReadValue(const wchar_t* subkey, const wchar_t* valueName, DWORD* type, void* data, DWORD* size,
                             int protectedValue) = 0;
  virtual uint32_t WriteValue(const wchar_t* subkey, const wchar_t* valueName, DWORD type, const void* data,
                              DWORD size, int protectedValue) = 0;
  virtual uint32_t DeleteValue(const wchar_t* subkey, const wchar_t* valueName) = 0;
  virtual uint32_t QueryKeyInfo(const wchar_t* subkey, DWORD* subKeyCount, DWORD* longestSubKey, DWORD* valueCount,
                                DWORD* longestValueName, DWORD* longestValueData) = 0;
  virtual uint32_t EnumSubKeys(const wchar_t* subkey, std::vector<std::wstring>& names) = 0;
  virtual uint32_t EnumValues(const wchar_t* subkey, std::vector<std::wstring>& names) = 0;
};

class CQvRegStorage : public CQvVorpBaseStorage {
 public:
  CQvRegStorage() = default;
  // Closes a subkey handle that Close did not release (a root key is never closed).
  ~CQvRegStorage() override;
  CQvRegStorage(const CQvRegStorage&) = delete;
  CQvRegStorage& operator=(const CQvRegStorage&) = delete;

  // "HKEY_CURRENT_USER" (any case) holds HKCU; anything else, null included, HKLM.
  uint32_t Init(const wchar_t* rootName) override;
  uint32_t OpenSubKey(const wchar_t* name, std::unique_ptr<CQvVorpBaseStorage>* storage) override;
  uint32_t CreateSubKey(const wchar_t* name, std::unique_ptr<CQvVorpBaseStorage>* storage) override;
  uint32_t Close() override;
  uint32_t DeleteSubKey(const wchar_t* name) override;
  // `protectedValue` 1 reads and writes a protected record.
  uint32_t ReadValue(const wchar_t* subkey, const wchar_t* valueName, DWORD* type, void* data, DWORD* size,
                     int protectedValue) override;
  uint32_t WriteValue(const wchar_t* subkey, const wchar_t* valueName, DWORD type, const void* data, DWORD size,
                      int protectedValue) override;
  uint32_t DeleteValue(const wchar_t* subkey, const wchar_t* valueName) override;
  uint32_t QueryKeyInfo(const wchar_t* subkey, DWORD* subKeyCount, DWORD* longestSubKey, DWORD* valueCount,
                        DWORD* longestValueName, DWORD* longestValueData) override;
  uint32_t EnumSubKeys(const wchar_t* subkey, std::vector<std::wstring>& names) override;
  uint32_t EnumValues(const wchar_t* subkey, std::vector<std::wstring>& names) override;

 private:
  explicit CQvRegStorage(Norvel::UniqueHKey key) : key_(std::move(key)) {}
  uint32_t openOrCreate(const wchar_t* name, std::unique_ptr<CQvVorpBaseStorage>* storage, bool create);
  uint32_t enumerate(const wchar_t* subkey, std::vector<std::wstring>& names, bool values);

  Norvel::UniqueHKey key_;  // a predefined root, or a subkey of our own
};

// True when `first` comes before `second` in the product order ("QWK", "TQJ", "XRY",
// "JUWT", "PZN", "ZTV", "VHB", "KDZ", any case); other codes and null come last.
bool isProductRankedBefore(const wchar_t* first, const wchar_t* second);

extern const wchar_t kAppListMutexName[];     // "Global\925307EC846D458b9B0CFDA691F052A4"
extern const wchar_t kApplicationInfoKey[];  // "SOFTWARE\Quorva\QWK\Settings\ApplicationInfo"
extern const wchar_t kAppServerValue[];      // "AppInfoCLSID"

class CAppInfoReg {
 public:
  // Storage over HKEY_LOCAL_MACHINE and the application-list mutex.
  CAppInfoReg();
  // Takes both (either may be null).
  CAppInfoReg(std::unique_ptr<CQvVorpBaseStorage> storage, HANDLE mutex);
  ~CAppInfoReg();
  CAppInfoReg(const CAppInfoReg&) = delete;
  CAppInfoReg& operator=(const CAppInfoReg&) = delete;

  // Waits up to 7000 ms for the mutex, then lists the app codes in product order. The array
  // and each string are CoTaskMemAlloc'd; the caller frees them with CoTaskMemFree. An empty
  // list is count 0 and no array.
  uint32_t QueryAppList(DWORD* appCount, wchar_t*** appList);
  // The entry of one application (waiting up to 7000 ms for the mutex): the REG_SZ value
  // "AppInfoCLSID" of its key under the list, the class id of the application's own COM server,
  // as stored (`value`, may be null) and parsed (`classId`). 0; 87 for a null code or class id;
  // 2 when the entry or the value is missing; 13 when the value is no class id.
  uint32_t ReadApp(const wchar_t* appCode, std::wstring* value, CLSID* classId);
  // The install time of one application (waiting up to 7000 ms for the mutex, reading after a
  // time-out too): the DWORD "InstallTimestamp" of its key under the list. 0; 87 for no output or
  // no code; 6 without a storage; 1804 when the value is missing or no DWORD.
  uint32_t ReadAppInstallTimestamp(const wchar_t* appCode, DWORD* timestamp);
  // Appends the app codes in product order (without the mutex).
  bool GetAppList(std::vector<std::wstring>& apps);

  static constexpr DWORD kMutexWaitMs = 7000;

 private:
  std::unique_ptr<CQvVorpBaseStorage> storage_;
  Norvel::UniqueHandle mutex_;
};
