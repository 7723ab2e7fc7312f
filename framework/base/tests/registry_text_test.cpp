// The registry text reader: type, length and termination of the stored value, in an HKLM
// sandbox.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/registry_text.h"
#include "base/unique_handle.h"
#include "norvel_test/hklm_sandbox.h"

namespace {

using NorvelTest::HklmSandbox;

class RegistryTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    ASSERT_TRUE(HklmSandbox::createKey(L"T"));
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"T", 0, KEY_READ | KEY_WRITE, key_.put()));
  }
  HklmSandbox sandbox_;
  Norvel::UniqueHKey key_;
};

TEST_F(RegistryTextTest, TypeLengthAndTerminationAreChecked) {
  const wchar_t exact[] = L"abcd";      // 5 units with the terminator
  const wchar_t unterminated[] = {L'a', L'b', L'c'};  // written without the last unit (see below)
  const char odd[] = {'a', 0, 0};
  DWORD number = 7;
  struct {
    const char* name;
    DWORD type;
    const void* data;
    DWORD size;
    size_t units;
    bool allowExpand;
    DWORD status;
    const wchar_t* text;
  } cases[] = {
      {"fits exactly", REG_SZ, exact, sizeof exact, 5, false, 0, L"abcd"},
      {"one unit too long", REG_SZ, exact, sizeof exact, 4, false, ERROR_MORE_DATA, nullptr},
      {"empty value", REG_SZ, exact, 0, 5, false, 0, L""},
      // The system adds a terminator the caller left out only when the next unit is one.
      {"unterminated", REG_SZ, unterminated, 2 * sizeof(wchar_t), 5, false, ERROR_INVALID_DATA, nullptr},
      {"odd length", REG_SZ, odd, sizeof odd, 5, false, ERROR_INVALID_DATA, nullptr},
      {"a number", REG_DWORD, &number, sizeof number, 5, false, ERROR_INVALID_DATA, nullptr},
      {"expand string refused", REG_EXPAND_SZ, exact, sizeof exact, 5, false, ERROR_INVALID_DATA, nullptr},
      {"expand string allowed", REG_EXPAND_SZ, exact, sizeof exact, 5, true, 0, L"abcd"},
      {"text ends at its first NUL", REG_SZ, L"ab\0cd", 6 * sizeof(wchar_t), 6, false, 0, L"ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key_.get(), L"v", 0, c.type, static_cast<const BYTE*>(c.data), c.size));
    std::wstring out = L"poison";
    EXPECT_EQ(c.status, Tessel::readRegistryText(key_.get(), L"v", c.units, c.allowExpand, out));
    EXPECT_EQ(std::wstring(c.text ? c.text : L"poison"), out);
  }
  std::wstring out = L"poison";
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), Tessel::readRegistryText(key_.get(), L"none", 5, true, out));
  EXPECT_EQ(L"poison", out);
}

}  // namespace
