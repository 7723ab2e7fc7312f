// The facade's OpenUrlInContainer against the product helper stand-in registered in the test
// prefix (no topic reaches it): the helper is made through its validating class factory after
// the signature check, and its dispatch method gets the two strings in call order.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/com_owners.h"
#include "norvel_test/log_capture.h"
#include "norvel_test/saved_registry_key.h"
#include "plan_actions_api.h"

namespace {

const std::wstring kRecord = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\ProductHelper\\OpenUrlInContainer";

std::wstring recorded(const wchar_t* name) {
  wchar_t value[512] = L"";
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kRecord.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) != 0) {
    return L"(none)";
  }
  return value;
}

DWORD calls() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kRecord.c_str(), L"Calls", RRF_RT_REG_DWORD, nullptr, &value, &size) != 0) {
    return 0;
  }
  return value;
}

class OpenUrlInContainer : public ::testing::TestWithParam<DWORD> {
 protected:
  NorvelTest::SavedRegistryKey record{HKEY_LOCAL_MACHINE, kRecord};
  Norvel::PlanActionsApi api;
};

TEST_P(OpenUrlInContainer, CallsTheHelperWithBothStringsInOrder) {
  Norvel::ScopedCoInit com(GetParam());
  ASSERT_TRUE(com.succeeded());
  record.remove();
  NorvelTest::LogCapture log;
  EXPECT_EQ(api.OpenUrlInContainer(L"https://x/y", L"E"), 0u) << log.dump();
  EXPECT_EQ(recorded(L"Argument1"), L"https://x/y");
  EXPECT_EQ(recorded(L"Argument2"), L"E");
  EXPECT_TRUE(log.has(1, L"OpenUrlInContainer - Enter (https://x/y, E)"));
  EXPECT_TRUE(log.has(1, L"OpenUrlInContainer - Leave. ReturnCode: 0x0"));

  EXPECT_EQ(api.OpenUrlInContainer(L"https://z", nullptr), 0u);
  EXPECT_EQ(recorded(L"Argument1"), L"https://z");
  EXPECT_EQ(recorded(L"Argument2"), L"");
  EXPECT_TRUE(log.has(1, L"OpenUrlInContainer - Enter (https://z, NULL)"));
  EXPECT_EQ(calls(), 2u);
}

// A null URL is refused before any helper is made.
TEST_P(OpenUrlInContainer, ANullUrlMakesNoHelper) {
  Norvel::ScopedCoInit com(GetParam());
  record.remove();
  NorvelTest::LogCapture log;
  EXPECT_EQ(api.OpenUrlInContainer(nullptr, L"E"), 87u);
  EXPECT_EQ(calls(), 0u);
  EXPECT_TRUE(log.has(4, L"OpenUrlInContainer - Invalid parameter: pwszUrl is NULL"));
  EXPECT_FALSE(log.containsText(L"Enter"));
}

INSTANTIATE_TEST_SUITE_P(PlanActionsApi, OpenUrlInContainer,
                         ::testing::Values(static_cast<DWORD>(COINIT_MULTITHREADED),
                                           static_cast<DWORD>(COINIT_APARTMENTTHREADED)),
                         [](const ::testing::TestParamInfo<DWORD>& info) {
                           return info.param == COINIT_MULTITHREADED ? "Mta" : "Sta";
                         });

}  // namespace
