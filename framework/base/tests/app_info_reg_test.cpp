#include <gtest/gtest.h>

#include <objbase.h>
#include <shellapi.h>

#include <chrono>
#include <thread>

#include "norvel_test/log_capture.h"
#include "base/app_info_reg.h"
#include "base/com_owners.h"
#include "base/logging.h"
#include "base/unique_handle.h"
#include "baseinfo_registry_support.h"
#include "baseinfo_test_support.h"

using baseinfo_test::HklmSandbox;

namespace {

const std::wstring kAppInfo = kApplicationInfoKey;

std::vector<std::wstring> takeList(DWORD count, wchar_t** list) {
  Norvel::UniqueCoTaskStringArray owned(list, count);
  std::vector<std::wstring> names;
  for (size_t i = 0; i < owned.size(); ++i) names.push_back(owned[i]);
  return names;
}

// The order in which the registry itself enumerates the subkeys of `path`.
std::vector<std::wstring> registryOrder(const std::wstring& path) {
  std::vector<std::wstring> names;
  Norvel::UniqueHKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return names;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = 256;
    if (RegEnumKeyExW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.push_back(name);
  }
  return names;
}

// Records of the application list's reader.
struct LogCapture : NorvelTest::LogCapture {
  bool has(uint32_t level, const std::wstring& text) const {
    return NorvelTest::LogCapture::has(level, L"CAppInfoReg::QueryAppList", text);
  }
};

// Starts this program again to hold the application-list mutex for `holdMs`; returns once
// the child owns it.
class MutexHolder {
 public:
  explicit MutexHolder(DWORD holdMs) {
    std::wstring ready = Norvel::formatString(L"baseinfo_mutex_ready_%lu", GetCurrentProcessId());
    readyEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
    std::wstring command = Norvel::formatString(L"\"%s\" --hold-app-list-mutex %s %lu",
                                                baseinfo_test::ownExecutablePath().c_str(), ready.c_str(), holdMs);
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
      process_.reset(process.hProcess);
      thread_.reset(process.hThread);
      HANDLE both[] = {readyEvent_.get(), process_.get()};
      started_ = WaitForMultipleObjects(2, both, FALSE, 20000) == WAIT_OBJECT_0;
    }
  }
  ~MutexHolder() {
    if (process_) WaitForSingleObject(process_.get(), 20000);
  }
  bool started() const { return started_; }

 private:
  Norvel::UniqueHandle readyEvent_;
  Norvel::UniqueHandle process_;
  Norvel::UniqueHandle thread_;
  bool started_ = false;
};

// QueryAppList's result, its names and how long it took.
struct TimedQuery {
  uint32_t result;
  std::vector<std::wstring> names;
  long long ms;
};

TimedQuery timedQueryAppList(CAppInfoReg& apps) {
  DWORD count = 0;
  wchar_t** list = nullptr;
  auto start = std::chrono::steady_clock::now();
  uint32_t result = apps.QueryAppList(&count, &list);
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return {result, takeList(count, list), static_cast<long long>(waited.count())};
}

int holdAppListMutex(const wchar_t* readyName, DWORD holdMs) {
  Norvel::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, kAppListMutexName));
  if (!mutex || WaitForSingleObject(mutex.get(), 5000) != WAIT_OBJECT_0) return 2;
  Norvel::UniqueHandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, readyName));
  if (!ready) return 3;
  SetEvent(ready.get());
  Sleep(holdMs);
  ReleaseMutex(mutex.get());
  return 0;
}

}  // namespace

TEST(CAppInfoReg, ListsAppCodesInProductOrder) {
  HklmSandbox sandbox;
  for (const wchar_t* code : {L"KDZ", L"qwk", L"OTHER", L"TQJ"}) ASSERT_TRUE(HklmSandbox::createKey(kAppInfo + L"\\" + code));
  LogCapture log;
  CAppInfoReg apps;
  DWORD count = 0xdeadbeef;
  wchar_t** list = reinterpret_cast<wchar_t**>(0x1);
  ASSERT_EQ(apps.QueryAppList(&count, &list), 0u);
  EXPECT_EQ(takeList(count, list), (std::vector<std::wstring>{L"qwk", L"TQJ", L"KDZ", L"OTHER"}));
  EXPECT_TRUE(log.has(1, L"\r\n"));
  EXPECT_TRUE(log.has(1, L"Enter QueryAppList()"));
  EXPECT_TRUE(log.has(1, L"..Try to read App Info list from SOFTWARE\\Quorva\\QWK\\Settings\\ApplicationInfo"));
  EXPECT_TRUE(log.has(1, L"Leave QueryAppList(). Return Code: 0"));

  std::vector<std::wstring> appended = {L"first"};
  EXPECT_TRUE(apps.GetAppList(appended));
  EXPECT_EQ(appended, (std::vector<std::wstring>{L"first", L"qwk", L"TQJ", L"KDZ", L"OTHER"}));
}

TEST(CAppInfoReg, CodesOutsideTheOrderKeepTheRegistrysOrderAfterListedOnes) {
  HklmSandbox sandbox;
  for (const wchar_t* code : {L"MMM", L"AAA", L"vhb", L"ZZZ", L"QWK"}) ASSERT_TRUE(HklmSandbox::createKey(kAppInfo + L"\\" + code));
  std::vector<std::wstring> others;
  for (const auto& name : registryOrder(kAppInfo)) {
    if (name != L"vhb" && name != L"QWK") others.push_back(name);
  }
  std::vector<std::wstring> want = {L"QWK", L"vhb"};
  want.insert(want.end(), others.begin(), others.end());
  CAppInfoReg apps;
  DWORD count = 0;
  wchar_t** list = nullptr;
  ASSERT_EQ(apps.QueryAppList(&count, &list), 0u);
  EXPECT_EQ(takeList(count, list), want);
}

TEST(CAppInfoReg, MissingKeyIsAnEmptyList) {
  HklmSandbox sandbox;
  LogCapture log;
  CAppInfoReg apps;
  DWORD count = 0xdeadbeef;
  wchar_t** list = reinterpret_cast<wchar_t**>(0x1);
  EXPECT_EQ(apps.QueryAppList(&count, &list), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list, nullptr);
  EXPECT_TRUE(log.has(1, L"..Empty AppInfo List"));
  std::vector<std::wstring> none;
  EXPECT_TRUE(apps.GetAppList(none));
  EXPECT_TRUE(none.empty());
}

TEST(CAppInfoReg, BadArgumentsAndNoStorage) {
  LogCapture log;
  CAppInfoReg apps;
  DWORD count = 0;
  wchar_t** list = nullptr;
  EXPECT_EQ(apps.QueryAppList(nullptr, &list), 87u);
  EXPECT_EQ(apps.QueryAppList(&count, nullptr), 87u);
  EXPECT_TRUE(log.has(4, L"..pdwAppCount or pppAppIDList is NULL"));

  CAppInfoReg empty(nullptr, nullptr);
  count = 0xdeadbeef;
  list = reinterpret_cast<wchar_t**>(0x1);
  EXPECT_EQ(empty.QueryAppList(&count, &list), 6u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list, nullptr);
  EXPECT_TRUE(log.has(4, L"..Storage object isn't initialized"));
  EXPECT_TRUE(log.has(1, L"Leave QueryAppList(). Return Code: 6"));
  std::vector<std::wstring> none;
  EXPECT_FALSE(empty.GetAppList(none));
}

// The list is read under the mutex and the mutex is free again afterwards.
TEST(CAppInfoReg, ReleasesTheMutexAfterReading) {
  HklmSandbox sandbox;
  ASSERT_TRUE(HklmSandbox::createKey(kAppInfo + L"\\QWK"));
  CAppInfoReg apps;
  DWORD count = 0;
  wchar_t** list = nullptr;
  ASSERT_EQ(apps.QueryAppList(&count, &list), 0u);
  takeList(count, list);
  std::thread other([] {
    Norvel::UniqueHandle mutex(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, kAppListMutexName));
    ASSERT_TRUE(mutex);
    EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
    ReleaseMutex(mutex.get());
  });
  other.join();
}

// Another process holds the mutex longer than the wait: the call waits 7000 ms, then reads.
TEST(CAppInfoReg, WaitsForAMutexHeldElsewhereThenReadsAnyway) {
  HklmSandbox sandbox;
  ASSERT_TRUE(HklmSandbox::createKey(kAppInfo + L"\\TQJ"));
  MutexHolder holder(8000);
  ASSERT_TRUE(holder.started());
  CAppInfoReg apps;
  TimedQuery query = timedQueryAppList(apps);
  EXPECT_EQ(query.result, 0u);
  EXPECT_EQ(query.names, std::vector<std::wstring>{L"TQJ"});
  EXPECT_GE(query.ms, 6900);
  EXPECT_LT(query.ms, 9500);  // the wait ends at 7000 ms, not when the holder lets go
  // GetAppList does not take the mutex.
  auto start = std::chrono::steady_clock::now();
  std::vector<std::wstring> apps2;
  EXPECT_TRUE(apps.GetAppList(apps2));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
}

TEST(CAppInfoReg, ShortHoldElsewhereDelaysOnlyThatLong) {
  HklmSandbox sandbox;
  MutexHolder holder(1000);
  ASSERT_TRUE(holder.started());
  CAppInfoReg apps;
  TimedQuery query = timedQueryAppList(apps);
  EXPECT_EQ(query.result, 0u);
  EXPECT_GE(query.ms, 500);
  EXPECT_LT(query.ms, 6000);
}

TEST(ProductOrder, RanksListedCodesFirst) {
  EXPECT_TRUE(isProductRankedBefore(L"QWK", L"TQJ"));
  EXPECT_TRUE(isProductRankedBefore(L"vhb", L"KDZ"));
  EXPECT_FALSE(isProductRankedBefore(L"KDZ", L"kdz"));
  EXPECT_TRUE(isProductRankedBefore(L"KDZ", L"ABC"));
  EXPECT_TRUE(isProductRankedBefore(L"KDZ", nullptr));
  EXPECT_FALSE(isProductRankedBefore(nullptr, L"KDZ"));
  EXPECT_FALSE(isProductRankedBefore(L"ABC", L"XYZ"));
  EXPECT_FALSE(isProductRankedBefore(L"ABC", nullptr));
}

TEST(CQvRegStorage, ReadWriteEnumerateDeleteUnderASubkey) {
  HklmSandbox sandbox;
  CQvRegStorage root;
  root.Init(L"HKEY_LOCAL_MACHINE");
  std::unique_ptr<CQvVorpBaseStorage> sub;
  ASSERT_EQ(root.CreateSubKey(L"SOFTWARE\\Quorva\\QWK\\StoreTest", &sub), 0u);
  ASSERT_NE(sub, nullptr);
  DWORD number = 42;
  EXPECT_EQ(sub->WriteValue(nullptr, L"plain", REG_DWORD, &number, sizeof number, 0), 0u);
  EXPECT_EQ(sub->WriteValue(nullptr, L"hidden", REG_DWORD, &number, sizeof number, 1), 0u);
  EXPECT_EQ(sub->WriteValue(L"child", L"text", REG_SZ, L"hello", 12, 0), 0u);

  DWORD type = 0, value = 0, size = sizeof value;
  EXPECT_EQ(sub->ReadValue(nullptr, L"hidden", &type, &value, &size, 1), 0u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(value, 42u);
  // A protected value read plainly is the record, not the number.
  size = sizeof value;
  EXPECT_NE(sub->ReadValue(nullptr, L"hidden", &type, &value, &size, 0), 0u);
  wchar_t text[16] = {};
  size = sizeof text;
  EXPECT_EQ(sub->ReadValue(L"child", L"text", &type, text, &size, 0), 0u);
  EXPECT_STREQ(text, L"hello");

  std::vector<std::wstring> names = {L"stale"};
  EXPECT_EQ(sub->EnumValues(nullptr, names), 0u);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"hidden", L"plain"}));
  EXPECT_EQ(sub->EnumSubKeys(nullptr, names), 0u);
  EXPECT_EQ(names, std::vector<std::wstring>{L"child"});
  names = {L"stale"};
  EXPECT_EQ(sub->EnumSubKeys(L"child", names), 0u);  // no subkeys: an empty list
  EXPECT_TRUE(names.empty());

  DWORD subKeys = 0, longestSub = 0, values = 0, longestName = 0, longestData = 0;
  EXPECT_EQ(sub->QueryKeyInfo(nullptr, &subKeys, &longestSub, &values, &longestName, &longestData), 0u);
  EXPECT_EQ(subKeys, 1u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(longestSub, 5u);

  EXPECT_EQ(sub->DeleteValue(nullptr, L"plain"), 0u);
  EXPECT_EQ(sub->DeleteValue(nullptr, L"plain"), 2u);
  EXPECT_EQ(sub->DeleteSubKey(L"child"), 0u);
  EXPECT_EQ(sub->EnumSubKeys(L"missing", names), 2u);
  std::unique_ptr<CQvVorpBaseStorage> missing;
  EXPECT_EQ(root.OpenSubKey(L"SOFTWARE\\Quorva\\QWK\\Missing", &missing), 2u);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(sub->Close(), 0u);
}

TEST(CQvRegStorage, ArgumentChecksComeFirstAndAClosedStorageAnswersBadKey) {
  HklmSandbox sandbox;
  CQvRegStorage storage;
  DWORD data = 0;
  // Data without a size is refused before anything else, even without a key.
  EXPECT_EQ(storage.ReadValue(nullptr, L"v", nullptr, &data, nullptr, 0), 87u);
  storage.Init(nullptr);  // HKLM
  EXPECT_EQ(storage.ReadValue(nullptr, L"v", nullptr, &data, nullptr, 0), 87u);
  EXPECT_EQ(storage.WriteValue(nullptr, L"v", REG_DWORD, nullptr, 4, 0), 87u);
  EXPECT_EQ(storage.WriteValue(nullptr, L"v", REG_DWORD, &data, 0, 0), 87u);
  std::unique_ptr<CQvVorpBaseStorage> out;
  EXPECT_EQ(storage.OpenSubKey(nullptr, &out), 87u);
  EXPECT_EQ(storage.OpenSubKey(L"", &out), 87u);
  EXPECT_EQ(storage.OpenSubKey(L"SOFTWARE", nullptr), 87u);
  EXPECT_EQ(storage.DeleteSubKey(L""), 87u);

  std::unique_ptr<CQvVorpBaseStorage> sub;
  ASSERT_EQ(storage.CreateSubKey(L"SOFTWARE\\Quorva\\Closing", &sub), 0u);
  ASSERT_EQ(sub->Close(), 0u);
  DWORD size = 4, count = 0;
  std::vector<std::wstring> names;
  EXPECT_EQ(sub->OpenSubKey(L"x", &out), 1010u);
  EXPECT_EQ(sub->CreateSubKey(L"x", &out), 1010u);
  EXPECT_EQ(sub->DeleteSubKey(L"x"), 1010u);
  EXPECT_EQ(sub->ReadValue(nullptr, L"v", nullptr, &data, &size, 0), 1010u);
  EXPECT_EQ(sub->WriteValue(nullptr, L"v", REG_DWORD, &data, 4, 0), 1010u);
  EXPECT_EQ(sub->DeleteValue(nullptr, L"v"), 1010u);
  EXPECT_EQ(sub->QueryKeyInfo(nullptr, &count, nullptr, nullptr, nullptr, nullptr), 1010u);
  EXPECT_EQ(sub->EnumSubKeys(nullptr, names), 1010u);
  EXPECT_EQ(sub->EnumValues(nullptr, names), 1010u);
  EXPECT_EQ(sub->Close(), 0u);

  CQvRegStorage user;
  user.Init(L"hkey_current_user");
  EXPECT_EQ(user.EnumSubKeys(L"Software", names), 0u);
  EXPECT_FALSE(names.empty());
}

int main(int argc, char** argv) {
  int wargc = 0;
  Norvel::UniqueLocalMem<wchar_t*> wargv(CommandLineToArgvW(GetCommandLineW(), &wargc));
  if (wargc == 4 && wcscmp(wargv.get()[1], L"--hold-app-list-mutex") == 0) {
    return holdAppListMutex(wargv.get()[2], wcstoul(wargv.get()[3], nullptr, 10));
  }
  wargv.reset();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
