// The device discovery against the components registered in the test prefix (the suite COM
// stand-in's cloud client and discovery component, the admin privilege helper's local server):
// a marker write that the registry wrapper refuses is made by the admin helper. The machine's
// keys it touches are put back afterwards.
#include <gtest/gtest.h>

#include <string>

#include "base/com_owners.h"
#include "base/qv_registry.h"
#include "norvel_test/log_capture.h"
#include "norvel_test/saved_registry_key.h"
#include "nvb_yqw_initializer.h"

namespace {

const std::wstring kSubManager = L"SOFTWARE\\Quorva\\QWK\\SubManager";
const std::wstring kStandIns = L"SOFTWARE\\Quorva\\QWK\\TestStandIns";

// Refuses every write, as a key the module's rights do not allow.
class RefusingRegistry : public Norvel::DiscoveryRegistry {
 public:
  DWORD set(const wchar_t*, const wchar_t* name, DWORD, const void*, DWORD, DWORD) override {
    refused += std::wstring(name) + L";";
    return ERROR_ACCESS_DENIED;
  }
  std::wstring refused;
};

std::wstring readProtected(const std::wstring& key, const wchar_t* name) {
  wchar_t buffer[260] = {};
  DWORD type = 0, size = sizeof buffer - sizeof(wchar_t);
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, key.c_str(), name, &type, buffer, &size, QV_REG_PROTECTED) != 0) {
    return L"(absent)";
  }
  return buffer;
}

DWORD readPlain(const std::wstring& key, const wchar_t* name) {
  DWORD value = 0xdeadbeef, size = sizeof value;
  RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size);
  return value;
}

TEST(DiscoveryMachine, RefusedMarkerWritesAreMadeByTheAdminHelper) {
  NorvelTest::SavedRegistryKey subManager(HKEY_LOCAL_MACHINE, kSubManager);
  NorvelTest::SavedRegistryKey helper(HKEY_LOCAL_MACHINE, kStandIns + L"\\Surrogate");
  NorvelTest::SavedRegistryKey discovery(HKEY_LOCAL_MACHINE, kStandIns + L"\\NVBYQW");
  NorvelTest::SavedRegistryKey events(HKEY_LOCAL_MACHINE, kStandIns + L"\\CloudClient\\Events");
  NorvelTest::SavedRegistryKey entitlement(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\QWK\\QvInfo2\\HKZ2.0");
  subManager.remove();
  helper.remove();
  discovery.remove();
  entitlement.remove();
  Norvel::ScopedCoInit com(COINIT_APARTMENTTHREADED);
  RefusingRegistry registry;
  NorvelTest::LogCapture log;
  Norvel::NVBYQWInitializer(&registry).InitNVBYQW(L"acc", L"PK");
  EXPECT_EQ(registry.refused, L"NVBProductKeyAndEntitlementId;NVBStopDiscover;") << log.dump();
  EXPECT_EQ(readProtected(kSubManager, L"NVBProductKeyAndEntitlementId"), L"PK");
  EXPECT_EQ(readPlain(kSubManager, L"NVBStopDiscover"), 0u);
  EXPECT_EQ(readPlain(kStandIns + L"\\Surrogate", L"Registry.Calls"), 2u);
  EXPECT_EQ(log.count(L"use surrogate try again", 1), 1);

  // A helper that refuses too: reported, and discovery is not touched.
  subManager.remove();
  discovery.remove();
  const DWORD refusal = static_cast<DWORD>(E_ACCESSDENIED);
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, (kStandIns + L"\\Surrogate").c_str(), L"Registry.Answer", REG_DWORD, &refusal,
                  sizeof refusal);
  NorvelTest::LogCapture refusedLog;
  Norvel::NVBYQWInitializer(&registry).InitNVBYQW(L"acc", L"PK");
  EXPECT_EQ(refusedLog.count(L"Failed to call pAdminPrivilegeHelper->SetRegistryValue, hr = 80070005", 4), 1);
  EXPECT_EQ(readProtected(kSubManager, L"NVBProductKeyAndEntitlementId"), L"(absent)");
  wchar_t second[64] = {};
  DWORD size = sizeof second;
  EXPECT_NE(RegGetValueW(HKEY_LOCAL_MACHINE, (kStandIns + L"\\NVBYQW\\Calls\\0002").c_str(), L"Method", RRF_RT_REG_SZ,
                         nullptr, second, &size),
            ERROR_SUCCESS)
      << "no discovery call after the refused marker";
}

}  // namespace
