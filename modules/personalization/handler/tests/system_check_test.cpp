// The system checks and the update manager helper in an HKLM sandbox, the system calls and the
// network detection's entry points replaced (tailorer_fakes.h, network_fakes.h); the product's
// resource library gives the descriptions. (The utility library cannot be found in the
// sandbox, so the shell's test, replaced here, decides the user's rights.)
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/suite_events.h"
#include "base/unique_handle.h"
#include "network_fakes.h"
#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/log_capture.h"
#include "norvel_test/tcp_listener.h"
#include "product_libraries.h"
#include "qv_personalization.h"
#include "system_check.h"
#include "tailorer_fakes.h"
#include "update_mgr_helper.h"

namespace {

using NorvelTest::HklmSandbox;
using NorvelTest::LogCapture;
using NorvelTest::TcpListener;

const std::wstring kVolatile = L"SOFTWARE\\Quorva\\Volatile\\QWK";
const std::wstring kUpdateEvent = L"Global\\{834C46D9-6762-4FF9-8279-2C04C8B1162C}default";
const std::wstring kPhaseKey = L"SOFTWARE\\Quorva\\UPDMGR\\Update\\pkg_default";
const std::wstring kSuccess = LR"("successful":true,"err_code":0,"err_msg":"")";

std::wstring answer(bool ok, const std::wstring& text, int button, int error) {
  return std::wstring(L"{\"sys_checkok\":") + (ok ? L"true" : L"false") + L",\"error_descr_syscheck\":\"" + text +
         L"\",\"pers_syscheck_btn_code\":" + std::to_wstring(button) + L",\"pers_syscheck_err_code\":" +
         std::to_wstring(error) + L"," + kSuccess + L"}";
}

// Every check but the ones a case changes passes: no restart pending, no update, an
// administrator, space enough, a connected dial-up entry (no probe at all).
class SystemCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    system_->shellSaysAdmin = true;
    system_->freeBytes = 1ll << 40;
    script_.rasConnected = true;
    NetworkTest::g_script = &script_;
    NetworkTest::freshDetection(std::make_shared<NetworkTest::ScriptedNetworkApi>());
  }
  void TearDown() override {
    NetworkTest::freshDetection(nullptr);
    NetworkTest::g_script = nullptr;
  }
  std::wstring check() {
    CQvPersonalization engine(system_);
    std::wstring json = L"poison";
    EXPECT_EQ(S_OK, engine.DoSystemChecks(json));
    return json;
  }

  HklmSandbox sandbox_;
  LinksTest::ProductLibraries libraries_{0};
  std::shared_ptr<TailorerTest::FakeSystem> system_ = std::make_shared<TailorerTest::FakeSystem>();
  NetworkTest::Script script_;
};

TEST_F(SystemCheckTest, AllPassedWithoutAProbeOverADialUpConnection) {
  TcpListener keepAlive("127.0.0.2", 80);
  ASSERT_TRUE(keepAlive.listening()) << keepAlive.error();
  EXPECT_EQ(answer(true, L"", 0, 0), check());
  EXPECT_EQ(0u, script_.connects(80));
}

// Exactly 100 MiB free passes; one byte less fails, as does a volume that cannot be asked.
TEST_F(SystemCheckTest, DiskSpaceOfTheProgramFilesVolume) {
  const std::wstring tooLittle = answer(false, L"At least 100 MB of free disk space are needed.", 1, 2);
  const struct {
    int64_t freeBytes;
    std::wstring expected;
  } cases[] = {{104857600, answer(true, L"", 0, 0)}, {104857599, tooLittle}, {-2, tooLittle}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.freeBytes);
    system_->freeBytes = c.freeBytes;
    EXPECT_EQ(c.expected, check());
  }
}

// No usable local address (only the loopback and an unset one): not connected, button 1.
TEST_F(SystemCheckTest, NoUsableLocalAddressFailsTheNetworkCheck) {
  script_.rasConnected = false;
  script_.addresses = {NetworkTest::kLoopback, 0};
  EXPECT_EQ(answer(false, L"Connect to the internet to add products.", 1, 3), check());
}

// The checks run in their order: a non-administrator with a pending restart hears of the restart.
TEST_F(SystemCheckTest, TheFirstFailedCheckAnswers) {
  system_->shellSaysAdmin = false;
  EXPECT_EQ(answer(false, L"Sign in as an administrator to add products.", 0, 2), check());
  ASSERT_TRUE(HklmSandbox::setDword(kVolatile, L"IsRestartPending", 1));
  system_->shellTests = 0;
  EXPECT_EQ(answer(false, L"Restart your computer to finish an update first.", 2, 7), check());
  EXPECT_EQ(0, system_->shellTests.load()) << "no later check runs";
  ASSERT_TRUE(HklmSandbox::setDword(kVolatile, L"IsRestartPending", 0));
  ASSERT_TRUE(HklmSandbox::setDword(kVolatile, L"AutoDownloadRunning", 1));
  EXPECT_EQ(answer(false, L"An update is running. Try again when it has finished.", 1, 6), check());
}

TEST(SystemCheckResources, WithoutTheResourceLibraryNoCheckRuns) {
  HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  auto system = std::make_shared<TailorerTest::FakeSystem>();
  CQvPersonalization engine(system);
  LogCapture log;
  std::wstring json;
  EXPECT_EQ(S_OK, engine.DoSystemChecks(json));
  EXPECT_EQ(LR"({"successful":false,"err_code":-1,"err_msg":"Can't load resourses"})", json);
  EXPECT_EQ(0, system->shellTests.load());
  EXPECT_TRUE(log.containsText(L"Failed to call m_QvVORPLocale.Initialize, lRet = "));
}

// ---- the update manager helper ----

class UpdateManagerHelperTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sandbox_.ok()); }
  HklmSandbox sandbox_;
  LogCapture log_;
  CQvUpdateMgr_Helper helper_{L"default"};
};

TEST_F(UpdateManagerHelperTest, RestartPendingOnlyForTheDwordOne) {
  const struct {
    const char* name;
    DWORD type;
    const wchar_t* text;
    DWORD number;
    uint32_t pending;
    const wchar_t* record;
  } cases[] = {
      {"missing", REG_NONE, nullptr, 0, 0, L"Failed to read IsRestartPending value from registry - error 2"},
      {"one", REG_DWORD, nullptr, 1, 1, L"Restart is pending"},
      {"two", REG_DWORD, nullptr, 2, 0, L"No restart is pending"},
      {"a text", REG_SZ, L"1", 0, 0, L"Invalid value type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kVolatile.c_str(), L"IsRestartPending");
    if (c.type == REG_DWORD) {
      ASSERT_TRUE(HklmSandbox::setDword(kVolatile, L"IsRestartPending", c.number));
    } else if (c.type == REG_SZ) {
      ASSERT_TRUE(HklmSandbox::setText(kVolatile, L"IsRestartPending", c.text));
    }
    log_.clear();
    uint32_t pending = 0xdeadbeef;
    EXPECT_EQ(S_OK, helper_.IsRestartPending(&pending));
    EXPECT_EQ(c.pending, pending);
    EXPECT_TRUE(log_.hasText(c.record));
  }
  EXPECT_EQ(E_POINTER, helper_.IsRestartPending(nullptr));
}

TEST_F(UpdateManagerHelperTest, UpdateRunningWhileItsEventExistsWithItsPhase) {
  uint32_t running = 0xdeadbeef;
  uint32_t phase = 0xdeadbeef;
  EXPECT_EQ(S_OK, helper_.IsUpdateRunning2(&running, &phase));
  EXPECT_EQ(0u, running);
  EXPECT_EQ(0xdeadbeefu, phase) << "no update: the phase is left alone";
  EXPECT_EQ(E_FAIL, helper_.RemindRestart());
  EXPECT_TRUE(log_.containsText(L"Failed to open remind restart event - error "));

  {
    // Made first by another account (a standard user's SID as owner): no update runs, and the
    // reminder does not set it.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"O:S-1-5-21-1004336348-1177238915-682003330-1001D:(A;;GA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
    Norvel::UniqueLocalMem<void> owned(descriptor);
    SECURITY_ATTRIBUTES security{sizeof(security), descriptor, FALSE};
    Norvel::UniqueHandle foreign(CreateEventW(&security, TRUE, FALSE, kUpdateEvent.c_str()));
    ASSERT_TRUE(foreign);
    EXPECT_EQ(S_OK, helper_.IsUpdateRunning2(&running, &phase));
    EXPECT_EQ(0u, running);
    EXPECT_EQ(E_FAIL, helper_.RemindRestart());
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(foreign.get(), 0));
  }

  // The updater's own (made as the suite's processes make theirs).
  Norvel::SuiteEvent made = Norvel::createSuiteEvent(kUpdateEvent.c_str(), true, false);
  ASSERT_EQ(Norvel::SuiteEventState::Created, made.state);
  Norvel::UniqueHandle event = std::move(made.handle);
  ASSERT_TRUE(HklmSandbox::setDword(kPhaseKey, L"phase", 4));
  EXPECT_EQ(S_OK, helper_.IsUpdateRunning2(&running, &phase));
  EXPECT_EQ(1u, running);
  EXPECT_EQ(4u, phase);
  ASSERT_TRUE(HklmSandbox::setText(kPhaseKey, L"phase", L"4"));
  EXPECT_EQ(S_OK, helper_.IsUpdateRunning2(&running, &phase));
  EXPECT_EQ(0u, phase);
  EXPECT_TRUE(log_.containsText(L"Failed to read update phase from the registry - error "));
  EXPECT_EQ(S_OK, helper_.RemindRestart());
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event.get(), 0));
  EXPECT_EQ(E_POINTER, helper_.IsUpdateRunning2(&running, nullptr));
  EXPECT_EQ(E_POINTER, helper_.CancelUpdate2(nullptr));
}

TEST_F(UpdateManagerHelperTest, AutomaticDownloadOnlyForANonZeroDword) {
  EXPECT_FALSE(IsAutoDownloadRunning());
  ASSERT_TRUE(HklmSandbox::setText(kVolatile, L"AutoDownloadRunning", L"1"));
  EXPECT_FALSE(IsAutoDownloadRunning());
  ASSERT_TRUE(HklmSandbox::setDword(kVolatile, L"AutoDownloadRunning", 0));
  EXPECT_FALSE(IsAutoDownloadRunning());
  ASSERT_TRUE(HklmSandbox::setDword(kVolatile, L"AutoDownloadRunning", 3));
  EXPECT_TRUE(IsAutoDownloadRunning());
}

}  // namespace
