// Registration, state writes and unregistration against the security center's COM stand-in,
// the registration mask in an HKLM sandbox, the analytics events on a recording transport.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "norvel_test/analytics_capture.h"
#include "norvel_test/log_capture.h"
#include "stand_in_com.h"
#include "wsc_status_api.h"

namespace {

using Norvel::kAntispywareBuild;
using Norvel::kAntivirusBuild;
using Norvel::kFirewallBuild;
using Norvel::WriteWscProductStatus;
using Strings = std::vector<std::string>;

class StatusWrites : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(box.ok()); }

  // The hits as "event label1 label2 result".
  Strings hits() {
    Strings out;
    for (const auto& hit : transport->hits()) {
      auto get = [&](const wchar_t* key) {
        auto it = hit.find(key);
        return it == hit.end() ? std::string("<none>") : HostNarrow(it->second);
      };
      out.push_back(get(L"UniqueIdentifier") + " " + get(L"Hit.Label.1") + " " + get(L"Hit.Label.2") + " " +
                    get(L"Hit.Result"));
    }
    return out;
  }
  static std::string HostNarrow(const std::wstring& text) { return WscStandIn::narrowPath(text); }
  DWORD mask() {
    DWORD value = 0xdeadbeef;
    return WscTest::StandInSandbox::maskIs(value) ? value : 0xdeadbeef;
  }

  WscTest::StandInSandbox box;
  WscTest::StandInComAPI api;
  std::shared_ptr<NorvelTest::RecordingTransport> transport = std::make_shared<NorvelTest::RecordingTransport>();
  NorvelTest::TransportSwap swap{{transport}};
  NorvelTest::LogCapture log;
};

TEST_F(StatusWrites, TheFirstWriteRegistersOnceAndLaterWritesOnlyUpdate) {
  EXPECT_EQ(WriteWscProductStatus(api, kAntivirusBuild, L"C:\\p\\fix.exe", L"D", 0, true), S_OK);
  EXPECT_EQ(WriteWscProductStatus(api, kAntivirusBuild, L"C:\\p\\fix.exe", L"D", 2, false), S_OK);
  EXPECT_EQ(box.calls("IWscAV"), (Strings{R"(IWscAVStatus.Register("C:\\p\\fix.exe","D",1,1))",
                                          "IWscAVStatus.UpdateStatus(0,1)", "IWscAVStatus.UpdateStatus(2,0)"}));
  EXPECT_EQ(mask(), 1u);
  EXPECT_EQ(hits(), (Strings{"kyb_wsc_provider_enabled 1 normal 0"}));
  EXPECT_EQ(api.programsChecked(), (std::vector<std::wstring>{L"C:\\p\\fix.exe"}));
  EXPECT_TRUE(api.sleeps().empty());
  EXPECT_TRUE(log.hasText(L"IWscAVStatus.UpdateStatus(status 0, DAT 1) OK"));
}

TEST_F(StatusWrites, ThreeFailedUpdatesMakeTheLastAttemptRegisterAgain) {
  box.setMask(1);
  box.fail(L"IWscAVStatus.UpdateStatus", E_FAIL, 3);
  EXPECT_EQ(WriteWscProductStatus(api, kAntivirusBuild, L"", L"D", 0, true), S_OK);
  EXPECT_EQ(box.calls("IWscAV"),
            (Strings{"IWscAVStatus.UpdateStatus(0,1)", "IWscAVStatus.UpdateStatus(0,1)", "IWscAVStatus.UpdateStatus(0,1)",
                     R"(IWscAVStatus.Register("","D",1,1))", "IWscAVStatus.UpdateStatus(0,1)"}));
  EXPECT_EQ(api.sleeps(), (std::vector<DWORD>{1000, 1000, 1000}));
  EXPECT_EQ(hits(), (Strings{"kyb_wsc_provider_enabled 1 forced 0"}));
  EXPECT_TRUE(log.has(3, L"Forced registration for id = 1"));
  EXPECT_TRUE(log.hasText(L"IWscAVStatus.UpdateStatus(status 0, DAT 1) FAILED 0x80004005 retry 2 of 4"));
  EXPECT_TRUE(api.programsChecked().empty());  // an empty path is not offered to the user
}

TEST_F(StatusWrites, SwitchingOffNeverForcesARegistration) {
  box.setMask(1);
  box.fail(L"IWscAVStatus.UpdateStatus", E_FAIL);
  EXPECT_EQ(WriteWscProductStatus(api, kAntivirusBuild, L"", L"D", 1, false), E_FAIL);
  EXPECT_EQ(box.calls("IWscAV"), Strings(4, "IWscAVStatus.UpdateStatus(1,0)"));
  EXPECT_EQ(api.sleeps(), (std::vector<DWORD>{1000, 1000, 1000, 1000}));  // the fourth failure waits too
  EXPECT_TRUE(hits().empty());
}

TEST_F(StatusWrites, AFailingRegisterCostsAnAttemptWithoutAWait) {
  box.fail(L"IWscASStatus.Register", E_FAIL);
  EXPECT_EQ(WriteWscProductStatus(api, kAntispywareBuild, L"", L"S", 0, true), E_FAIL);
  EXPECT_EQ(box.calls("IWscAS"), Strings(4, R"(IWscASStatus.Register("","S",1,1))"));
  EXPECT_TRUE(api.sleeps().empty());
  EXPECT_EQ(hits(), (Strings{"kyb_wsc_registration_failed 4 normal -2147467259",
                             "kyb_wsc_registration_failed 4 normal -2147467259",
                             "kyb_wsc_registration_failed 4 normal -2147467259",
                             "kyb_wsc_registration_failed 4 forced -2147467259"}));
  EXPECT_EQ(mask(), 0xdeadbeefu);  // never written
  EXPECT_TRUE(log.hasText(L"Failed to register product id: S"));
}

TEST_F(StatusWrites, TheFirewallTakesTheStateAloneAndKeepsTheOtherBits) {
  box.setMask(5);
  EXPECT_EQ(WriteWscProductStatus(api, kFirewallBuild, L"", L"F", 0, true), S_OK);
  EXPECT_EQ(box.calls("IWscFW"), (Strings{R"(IWscFWStatus.Register("","F",1,1))", "IWscFWStatus.UpdateStatus(0)"}));
  EXPECT_EQ(mask(), 7u);
  EXPECT_EQ(hits(), (Strings{"kyb_wsc_provider_enabled 2 normal 0"}));
}

TEST_F(StatusWrites, ARefusedRemediationProgramIsNeverRegistered) {
  api.programAnswer = 5;
  EXPECT_EQ(WriteWscProductStatus(api, kAntivirusBuild, L"C:\\bad.exe", L"D", 0, true), E_ACCESSDENIED);
  EXPECT_TRUE(box.calls("IWscAV").empty());
  EXPECT_EQ(api.programsChecked().size(), 4u);
  EXPECT_TRUE(hits().empty());
  EXPECT_EQ(mask(), 0xdeadbeefu);
}

TEST_F(StatusWrites, CreationFailuresAndNullTextsEndTheWrite) {
  EXPECT_EQ(WriteWscProductStatus(api, kAntivirusBuild, nullptr, L"D", 0, true), E_INVALIDARG);
  EXPECT_EQ(WriteWscProductStatus(api, kAntivirusBuild, L"", nullptr, 0, true), E_INVALIDARG);
  api.creationFailure = REGDB_E_CLASSNOTREG;
  EXPECT_EQ(WriteWscProductStatus(api, kFirewallBuild, L"", L"F", 0, true), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(Norvel::VistaSP1WSCUnregisterAPI(api, kFirewallBuild), REGDB_E_CLASSNOTREG);
  EXPECT_TRUE(log.has(4, L"Failed to retrieve interface for product 2"));
  EXPECT_TRUE(log.has(4, L"Failed to retrieve FWStatus interface"));
  EXPECT_TRUE(box.calls().empty());
}

TEST_F(StatusWrites, UnregisteringClearsTheBitOnlyAfterSuccess) {
  box.setMask(7);
  box.fail(L"IWscASStatus.Unregister", E_FAIL, 1);
  EXPECT_EQ(Norvel::VistaSP1WSCUnregisterAPI(api, kAntispywareBuild), E_FAIL);
  EXPECT_EQ(mask(), 7u);
  EXPECT_TRUE(log.hasText(L"IWscASStatus.Unregister() FAILED 0x80004005"));
  EXPECT_EQ(Norvel::VistaSP1WSCUnregisterAPI(api, kAntispywareBuild), S_OK);
  EXPECT_EQ(mask(), 3u);
  EXPECT_TRUE(log.has(4, L"IWscASStatus.Unregister() OK"));
  EXPECT_EQ(box.calls("IWscAS"), (Strings{"IWscASStatus.Unregister()", "IWscASStatus.Unregister()"}));
}

TEST_F(StatusWrites, AnUnreadableMaskCountsAsNothingRegistered) {
  NorvelTest::HklmSandbox::setText(Norvel::kRegistrationMaskKey, Norvel::kRegistrationMaskValue, L"not a record");
  EXPECT_EQ(Norvel::readRegistrationMask(), 0u);
  EXPECT_EQ(WriteWscProductStatus(api, kAntivirusBuild, L"", L"D", 0, true), S_OK);
  EXPECT_EQ(box.calls("IWscAVStatus.Register").size(), 1u);
  EXPECT_EQ(mask(), 1u);
}

}  // namespace
