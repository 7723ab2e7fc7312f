// What of the culture look-up module its end-to-end runs cannot show: the records of its
// test waits' read and of its worker, the OOBE wait against a change made while its watch is
// set up. The module runs here under an HKLM sandbox, with a bus that does nothing and an
// unload function of the test's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "locale_query_impl.h"
#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/log_capture.h"
#include "norvel_test/null_bus.h"
#include "runtime/ioc_container.h"
#include "runtime/module_manager_shim.h"
#include "suite/culture_registry.h"

namespace Norvel {
namespace {

using Clock = std::chrono::steady_clock;
using NorvelTest::HklmSandbox;
using NorvelTest::LogCapture;

const wchar_t kSettingsKey[] = L"SOFTWARE\\Quorva\\QWK\\Settings\\LocaleQuery";
const wchar_t kOemKey[] = L"Software\\Quorva\\QWK\\Oem";
const wchar_t kPartnerKey[] = L"SOFTWARE\\Quorva\\QWK\\Settings";
const wchar_t kNoSwapAnswer[] =
    L"{\"SkuInfo\":{\"Sku\":\"1234\"},\"CultureInfo\":{\"Code\":\"de-de\",\"Lcid\":1031,\"Language\":\"de\","
    L"\"Domain\":\"de\",\"SiteId\":1},\"SwapCultureSku\":false,\"Status\":\"Success\",\"StatusCode\":200,"
    L"\"BusinessRules\":[]}";

int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(LocaleQuerySettings, AbsentTestWaitsAreReadWithoutRecords) {
  HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  LogCapture log;
  LocaleQuerySettings settings = LocaleQuerySettings::read();
  EXPECT_EQ(60000, settings.requestPeriodMs);
  EXPECT_EQ(300000, settings.subscriptionWaitMs);
  EXPECT_EQ(1800, settings.oobeWaitSeconds);
  EXPECT_EQ(900000, settings.updateWaitMs);
  EXPECT_EQ(L"https://culturelookup.quorva.com", settings.serviceUrl);
  ASSERT_TRUE(HklmSandbox::createKey(kSettingsKey));
  settings = LocaleQuerySettings::read();
  EXPECT_EQ(60000, settings.requestPeriodMs);
  EXPECT_TRUE(log.records().empty()) << log.dump();

  // Values that are there replace the defaults; 0 and "negative" ones do not.
  ASSERT_TRUE(HklmSandbox::setDword(kSettingsKey, L"RequestPeriodMs", 250));
  ASSERT_TRUE(HklmSandbox::setDword(kSettingsKey, L"SubscriptionWaitMs", 0));
  ASSERT_TRUE(HklmSandbox::setDword(kSettingsKey, L"UpdateWaitMs", 0xFFFFFFFF));
  ASSERT_TRUE(HklmSandbox::setText(kSettingsKey, L"LookUpServiceUrl", L"http://127.0.0.1:8080"));
  settings = LocaleQuerySettings::read();
  EXPECT_EQ(250, settings.requestPeriodMs);
  EXPECT_EQ(300000, settings.subscriptionWaitMs);
  EXPECT_EQ(900000, settings.updateWaitMs);
  EXPECT_EQ(L"http://127.0.0.1:8080", settings.serviceUrl);
}

// How "OOBEDone" changes between the wait's first read and the moment its watch is in place
// (another process of the suite writes it then); nothing: it stays as it was.
struct OobeCase {
  const char* what;
  DWORD atStart;
  std::optional<DWORD> changedTo;  // no value with `deleted`: unchanged
  bool deleted;
  bool ends;  // the wait ends at once instead of running to its limit
};

class OobeWaitTest : public testing::TestWithParam<OobeCase> {};

TEST_P(OobeWaitTest, ChangeWhileTheWatchIsSetUpIsNotMissed) {
  const OobeCase& c = GetParam();
  HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  ASSERT_TRUE(HklmSandbox::setDword(kOemKey, L"OOBEDone", c.atStart));
  LogCapture log;
  int reads = 0;
  // The product's read; the change is made right after the first one returned its value.
  auto readDone = [&](int32_t& value) {
    DWORD data = 0, size = sizeof data;
    const bool read = RegGetValueW(HKEY_LOCAL_MACHINE, kOemKey, L"OOBEDone", RRF_RT_REG_DWORD, nullptr, &data,
                                   &size) == ERROR_SUCCESS;
    if (read) value = static_cast<int32_t>(data);
    if (++reads == 1) {
      if (c.deleted) RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kOemKey, L"OOBEDone");
      if (c.changedTo) HklmSandbox::setDword(kOemKey, L"OOBEDone", *c.changedTo);
    }
    return read;
  };
  std::mutex mutex;
  std::condition_variable wakeUp;
  bool signalled = false;
  const auto start = Clock::now();
  waitForOobeDone(mutex, wakeUp, signalled, std::chrono::seconds(c.ends ? 10 : 1), readDone);
  const int64_t waited = msSince(start);
  EXPECT_EQ(c.ends, signalled);
  if (c.ends) {
    EXPECT_LT(waited, 3000);
    EXPECT_TRUE(log.has(3, L"received OOBE message")) << log.dump();
  } else {
    EXPECT_GE(waited, 950);
    EXPECT_TRUE(log.has(3, L"failed to wait for OOBE")) << log.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    LocaleQuery, OobeWaitTest,
    testing::Values(OobeCase{"2 becomes 3", 2, 3, false, true}, OobeCase{"0 becomes 1", 0, 1, false, true},
                    OobeCase{"2 is deleted", 2, std::nullopt, true, true},
                    OobeCase{"2 becomes 0", 2, 0, false, false}, OobeCase{"2 stays", 2, std::nullopt, false, false}),
    [](const testing::TestParamInfo<OobeCase>& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p) name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// The module with short waits and an answer kept in the registry that asks for no swap: its
// first attempt writes the marker, its second finds it.
class LocaleQueryModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    for (const wchar_t* name : {L"SubscriptionWaitMs", L"UpdateWaitMs", L"RequestPeriodMs"}) {
      ASSERT_TRUE(HklmSandbox::setDword(kSettingsKey, name, 100));
    }
    ASSERT_TRUE(HklmSandbox::setDword(kPartnerKey, L"CultureLookUpTimeout", 1));
    ASSERT_TRUE(HklmSandbox::setText(kQueryParamsKey, L"ocsku", L"1234"));
    ASSERT_TRUE(HklmSandbox::setText(kQwkKey, L"culture_lookup_in", kNoSwapAnswer));
  }

  // The module, initialised; the unload function calls `onUnload` on the caller's thread.
  void start(std::function<void()> onUnload) {
    onUnload_ = std::move(onUnload);
    module_ = std::make_unique<LocaleQueryImpl>(std::make_shared<Tessel::IOCContainer>());
    auto manager = std::make_shared<internal::ModuleManagerShim>(this, &LocaleQueryModuleTest::unloadCalled);
    ASSERT_EQ(0u, module_->baseInitialize(L"LocaleQuery", L"LocaleQuery.dll", {}, manager,
                                          std::make_shared<NorvelTest::NullBus>()));
    ASSERT_EQ(0u, module_->initialize());
  }
  bool waitForUnloads(int count, int ms) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return unloads_ >= count; });
  }
  int unloads() {
    std::lock_guard<std::mutex> lock(lock_);
    return unloads_;
  }

  static uint32_t unloadCalled(void* context, const wchar_t* name, uint32_t) {
    auto* self = static_cast<LocaleQueryModuleTest*>(context);
    EXPECT_STREQ(L"LocaleQuery", name);
    if (self->onUnload_) self->onUnload_();
    std::lock_guard<std::mutex> lock(self->lock_);
    ++self->unloads_;
    self->changed_.notify_all();
    return 0;
  }

  HklmSandbox sandbox_;
  LogCapture log_;
  std::unique_ptr<LocaleQueryImpl> module_;
  std::function<void()> onUnload_;
  std::mutex lock_;
  std::condition_variable changed_;
  int unloads_ = 0;
};

// Every attempt waits through the update-manager condition (which says when no update runs),
// and the marker that the first attempt wrote ends the worker with its unload request.
TEST_F(LocaleQueryModuleTest, WorkerWaitsThroughTheUpdateConditionAndEndsAtTheMarker) {
  start(nullptr);
  ASSERT_TRUE(waitForUnloads(1, 10000)) << log_.dump();
  EXPECT_EQ(2u, log_.count(L"Update is not running", L"TestUpdateMgrCondition::wait")) << log_.dump();
  EXPECT_TRUE(log_.has(3, L"SwapCultureSku == false, ignore lookup results"));
  EXPECT_TRUE(log_.has(3, L"Culture look up already performed"));
  EXPECT_TRUE(isCultureLookUpDone());
  EXPECT_EQ(0u, module_->uninitialize());
  module_.reset();
  EXPECT_EQ(1, unloads());
}

// A host that tears the module down inside the unload request, on the worker's own thread:
// the worker is detached, not destroyed while it runs (a joinable thread destroyed would end
// the process).
TEST_F(LocaleQueryModuleTest, TeardownInsideTheUnloadRequestLeavesTheWorkerToEnd) {
  std::atomic<bool> tornDown{false};
  start([&] {
    EXPECT_EQ(0u, module_->uninitialize());
    module_.reset();
    tornDown = true;
  });
  ASSERT_TRUE(waitForUnloads(1, 10000)) << log_.dump();
  EXPECT_TRUE(tornDown.load());
  EXPECT_TRUE(log_.has(3, L"uninitialize on the look-up thread: the thread ends on its own")) << log_.dump();
}

}  // namespace
}  // namespace Norvel
