/*
 * Checks the registry helpers and the value notifier against a sandboxed HKLM. The first test
 * writes markers and strings and reads them back at the length limit. The second collects
 * callbacks that arrive asynchronously in a locked list, waits for the expected number and then
 * compares kind and value.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/unique_handle.h"
#include "baseinfo_registry_support.h"
#include "suite/culture_registry.h"

namespace Norvel {
namespace {

const wchar_t kKey[] = L"Software\\Quorva\\QWK\\Oem";

void setDword(DWORD value) {
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, L"OOBEDone", REG_DWORD, &value, sizeof value);
}

void setString(const wchar_t* key, const wchar_t* name, const std::wstring& text) {
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_SZ, text.c_str(),
                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// The callbacks append while the test thread waits, so both sides take the lock. The wait returns
// a copy of whatever has arrived, even on timeout, and leaves the judgement to the caller.
struct Calls {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<char, int>> calls;
  void add(char kind, int value) {
    std::lock_guard<std::mutex> guard(lock);
    calls.emplace_back(kind, value);
    changed.notify_all();
  }
  // Waits until `count` calls arrived, at most two seconds.
  std::vector<std::pair<char, int>> waitFor(size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, std::chrono::seconds(2), [&] { return calls.size() >= count; });
    return calls;
  }
};

TEST(CultureRegistry, MarkerCountsOnlyWhenItIsExactlyDone) {
  baseinfo_test::HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  EXPECT_FALSE(isCultureLookUpDone());
  ASSERT_TRUE(baseinfo_test::HklmSandbox::createKey(kQwkKey));
  for (const wchar_t* text : {L"", L"qwk_2", L"QWK_1", L"QWK_2 "}) {
    ASSERT_TRUE(writeRegValue(kQwkKey, kMarkerValue, text));
    EXPECT_FALSE(isCultureLookUpDone()) << text;
  }
  ASSERT_TRUE(writeRegValue(kQwkKey, kMarkerValue, kMarkerDone));
  EXPECT_TRUE(isCultureLookUpDone());
  std::wstring text = L"untouched";
  // With its terminator this text takes 261 characters and is refused, leaving the output
  // untouched; 259 characters plus the terminator make 260 and still fit.
  setString(kQwkKey, L"long", std::wstring(260, L'x'));
  EXPECT_FALSE(readRegValue(kQwkKey, L"long", text));
  EXPECT_EQ(L"untouched", text);
  setString(kQwkKey, L"fits", std::wstring(259, L'y'));
  EXPECT_TRUE(readRegValue(kQwkKey, L"fits", text));
  EXPECT_EQ(std::wstring(259, L'y'), text);
  EXPECT_FALSE(writeRegValue(L"software\\quorva\\missing", kMarkerValue, kMarkerDone));
}

TEST(CultureRegistry, NotifierReportsChangesAndDeletionButNotRewrites) {
  baseinfo_test::HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  Calls calls;
  {
    RegistryNotifier<int> missing;
    EXPECT_FALSE(missing.subscribe(kKey, L"OOBEDone", [](int) {}, [](int) {}));
    Norvel::UniqueHKey created;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, created.put()));
  }
  setDword(0);
  // Declared after the call list, so it is destroyed first: its callbacks hold a reference to that
  // list.
  RegistryNotifier<int> notifier;
  ASSERT_TRUE(notifier.subscribe(
      kKey, L"OOBEDone", [&](int v) { calls.add('c', v); }, [&](int v) { calls.add('d', v); }));
  // Rewriting the same value must stay silent; a report of it would put ('c', 0) ahead of the
  // expected ('c', 3).
  setDword(0);
  setDword(3);
  auto seen = calls.waitFor(1);
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(std::make_pair('c', 3), seen[0]);
  RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kKey, L"OOBEDone");
  seen = calls.waitFor(2);
  ASSERT_EQ(2u, seen.size());
  // A deletion carries the last known value, here 3, since there is no new one.
  EXPECT_EQ(std::make_pair('d', 3), seen[1]);
}

}  // namespace
}  // namespace Norvel
