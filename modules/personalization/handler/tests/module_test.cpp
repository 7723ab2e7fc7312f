// The module over the bus library beside the test program (our stand-in), its parts replaced:
// the worker queue and its order, the idle watchdog and its ends, the handlers' answers and
// refusals, the launcher's calls. A second bus client plays the user interface.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "norvel_test/log_capture.h"
#include "qv_personalization.h"
#include "runtime/message.h"
#include "runtime/message_bus_client.h"
#include "runtime/module_manager_shim.h"
#include "signalmesh_loader.h"
#include "tailorer_fakes.h"
#include "tailorer_impl.h"

namespace {

using Clock = std::chrono::steady_clock;
using Norvel::Message;
using Norvel::Tailorer_impl;
using NorvelTest::LogCapture;
using TailorerTest::FakeSystem;
using TailorerTest::RecordingEngine;
using TailorerTest::RecordingLauncher;

// The log prints statuses in decimal, so this one appears there as 2147483656, and 0x80000002 as
// 2147483650.
constexpr uint32_t kInvalidParameter = 0x80000008;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The host's module manager: records the unload requests and runs a hook inside each.
class RecordingManager : public Norvel::internal::ModuleManagerShim {
 public:
  RecordingManager() : ModuleManagerShim(nullptr, nullptr) {}
  // The lock is given up before the hook runs. A hook may take long or destroy the module, and the
  // test thread must be able to call count or waitFor meanwhile. The request is recorded first, so
  // waitFor can return while the hook is still running.
  uint32_t unloadModule(const std::wstring&) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      times_.push_back(Clock::now());
      threads_.push_back(GetCurrentThreadId());
    }
    changed_.notify_all();
    if (inside) inside();
    return 0;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_.size();
  }
  std::vector<Clock::time_point> times() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }
  // Returns at once if the count is already reached, and false when the time runs out. More
  // requests than asked for also satisfy it, so tests that want an exact number check count
  // afterwards.
  bool waitFor(size_t count, int limitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return times_.size() >= count; });
  }
  // Called without a lock on the thread that asks for the unload, so it has to be set before the
  // module can first ask, that is before the first request is sent.
  std::function<void()> inside;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> times_;
  std::vector<DWORD> threads_;
};

// The user interface's side of the bus: publishes requests and keeps the answers it sees.
class Peer {
 public:
  // The subscriptions are made in the body, when the mutex and the list already exist, since a
  // callback uses them through this. A test that reads answers must have its Peer before it sends
  // the request.
  explicit Peer(std::vector<std::wstring> topics) : client_(Norvel::MessageBusClient::getInstance()), topics_(topics) {
    for (const auto& topic : topics_) {
      client_->subscribe(topic, topic, [this](const std::shared_ptr<Message>& m) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          seen_.push_back({m->topic(), m->payload()});
        }
        changed_.notify_all();
        return 0u;
      });
    }
  }
  // The callbacks hold a bare pointer to this object, so they are withdrawn here, while the
  // members they use still exist.
  ~Peer() {
    for (const auto& topic : topics_) client_->unsubscribe(topic);
  }
  void send(const wchar_t* topic, const std::wstring& payload) {
    client_->publish(Norvel::createMessage(topic, L"TailorerTest", payload));
  }
  struct Seen {
    std::wstring topic;
    std::wstring payload;
  };
  bool waitFor(size_t count, int limitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return seen_.size() >= count; });
  }
  // Hands out a copy, so a test can look through the answers while further ones arrive.
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  std::unique_ptr<Norvel::MessageBusClient> client_;
  std::vector<std::wstring> topics_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
};

// One module on the bus: made with its parts, base-initialised and initialised.
class Rig {
 public:
  explicit Rig(Tailorer_impl::Parts parts) {
    bus_ = std::shared_ptr<Norvel::MessageBusClient>(Norvel::MessageBusClient::getInstance());
    module = std::make_unique<Tailorer_impl>(std::make_shared<Tessel::IOCContainer>(), std::move(parts));
    // initialize runs only after a successful baseInitialize, and initStatus keeps the first
    // status that is not 0. The constructor itself asserts nothing, so tests can also examine an
    // initialisation that fails.
    initStatus = module->baseInitialize(L"Tailorer", L"", {}, manager, bus_);
    if (initStatus == 0) initStatus = module->initialize();
  }
  ~Rig() { tearDown(); }
  // Keeps the order stop, uninitialize, destruction. It does nothing once the module is gone, so a
  // test may destroy the module itself and still leave the rest to the destructor.
  void tearDown() {
    if (!module) return;
    module->stop();
    module->uninitialize();
    module.reset();
  }

  std::shared_ptr<RecordingManager> manager = std::make_shared<RecordingManager>();
  std::unique_ptr<Tailorer_impl> module;
  uint32_t initStatus = 0xdeadbeef;

 private:
  std::shared_ptr<Norvel::MessageBusClient> bus_;
};

// The default idle time of a minute is longer than the waits in these tests, so the watchdog stays
// out of those that are not about it; the others pass a few hundred milliseconds.
Tailorer_impl::Parts partsWith(std::shared_ptr<IQvPersonlization> engine, std::shared_ptr<IQvPersQwkHelper> launcher,
                               std::shared_ptr<FakeSystem> system, uint32_t idleMs = 60000) {
  Tailorer_impl::Parts parts;
  parts.engine = std::move(engine);
  parts.launcher = std::move(launcher);
  parts.system = std::move(system);
  parts.idleUnloadMs = idleMs;
  return parts;
}

// For handing a message straight to a handler, past the bus and the queue, so that the test sees
// the status the handler returns.
std::shared_ptr<Message> request(const wchar_t* topic, const std::wstring& payload) {
  return Norvel::createMessage(topic, L"TailorerTest", payload);
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bus library beside the program, which the bus clients bind too.
    control_ = Signalmesh::loadLibrary().control;
    ASSERT_NE(nullptr, control_) << "Signalmesh.dll beside the test program";
    // Reset before and after each test, so that records and planned failures of one do not reach
    // the next. Rig and Peer are locals of the test body and are already gone when TearDown runs.
    control_->reset();
  }
  void TearDown() override {
    // TearDown runs even after a fatal failure in SetUp, when the pointer may still be null.
    if (control_) control_->reset();
  }

  const Signalmesh::ControlTable* control_ = nullptr;
  LogCapture log_;
  std::shared_ptr<FakeSystem> system_ = std::make_shared<FakeSystem>();
  std::shared_ptr<RecordingEngine> engine_ = std::make_shared<RecordingEngine>();
  std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>();
};

// ---- answers through the real engine, its reboot replaced ----

TEST_F(ModuleTest, RestartNowAsksForOneRebootAndAnswersItsOutcome) {
  struct {
    bool succeeds;
    std::wstring answer;
  } cases[] = {
      {true, LR"({"successful":true,"err_code":0,"err_msg":""})"},
      {false, LR"({"successful":false,"err_code":-1,"err_msg":"Restart now failed."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.succeeds ? "reboot requested" : "reboot refused");
    auto system = std::make_shared<FakeSystem>();
    system->rebootSucceeds = c.succeeds;
    Peer peer({L"Core.Pers.RestartNowResult"});
    // The real engine and the module share one fake system, so the reboot asked for by the engine
    // is found in the same object.
    Rig rig(partsWith(std::make_shared<CQvPersonalization>(system), launcher_, system));
    ASSERT_EQ(0u, rig.initStatus);
    peer.send(L"Core.Pers.RestartNow", L"{}");
    ASSERT_TRUE(peer.waitFor(1, 10000));
    EXPECT_EQ(c.answer, peer.seen()[0].payload);
    auto reboots = system->rebootCalls();
    ASSERT_EQ(1u, reboots.size());
    EXPECT_EQ(static_cast<UINT>(EWX_REBOOT | EWX_FORCEIFHUNG), reboots[0].flags);
  }
}

TEST_F(ModuleTest, HelpLinkKeysOpenTheirHelpTopicExactly) {
  Rig rig(partsWith(engine_, launcher_, system_));
  ASSERT_EQ(0u, rig.initStatus);
  Peer peer({});
  // The key differs from the next one only in its letter case and must not be found: the keys are
  // compared exactly.
  peer.send(L"Core.Pers.OpenHelpLink", LR"({"help_link":"__hlpctx.ctxh_homepage_firewall"})");
  peer.send(L"Core.Pers.OpenHelpLink", LR"({"help_link":"__hlpctx.CTXH_HOMEPAGE_FIREWALL"})");
  // Serves as a marker: requests run in arrival order, so once the engine sees this one, both help
  // links before it have been handled and the launcher's list can be read.
  peer.send(L"Core.Pers.RequestCurrentState", L"{}");
  ASSERT_TRUE(engine_->waitForCalls(1, 10000));
  EXPECT_EQ((std::vector<std::wstring>{L"OpenHelp(XRY,59074DB7-2897-418F-8ADC-00D75E2C3C62,0)"}), launcher_->calls());
  EXPECT_TRUE(log_.hasText(L"Tailorer_impl::open_help_link::Failed to map GUID info."));
  EXPECT_TRUE(log_.hasText(L"Encountered error 2147483656l processing message Core.Pers.OpenHelpLink"));
  // A failing launcher is a failed request.
  launcher_->answer = E_FAIL;
  // Called directly to see the status: the launcher's E_FAIL goes to the log, while the caller
  // gets the module's own 0x80000002.
  EXPECT_EQ(0x80000002u, rig.module->open_help_link(request(L"Core.Pers.OpenHelpLink",
                                                             LR"({"help_link":"__hlpctx.CTXH_HOMEPAGE_BACKUP"})")));
  EXPECT_TRUE(log_.hasText(L"Tailorer_impl::open_help_link call failed: hr 0x80004005"));
}

// Three outcomes are told apart: types 1, 2, 3 and 9 lead to one launcher call each, types 5, 6
// and 8 are accepted without a call, and the rest is refused. A missing launch_flag or a link_type
// given as text is refused even though type 3 is valid.
TEST_F(ModuleTest, LinkContextsOpenByTheirType) {
  Rig rig(partsWith(engine_, launcher_, system_));
  struct {
    const wchar_t* payload;
    uint32_t status;
    const wchar_t* call;  // null: none
  } cases[] = {
      {LR"({"link_context":"page","link_type":1,"launch_flag":false})", 0, L"OpenInternal(page)"},
      {LR"({"link_context":"app","link_type":2,"launch_flag":true})", 0, L"OpenApp(app)"},
      {LR"({"link_context":"https://x.test/","link_type":3,"launch_flag":false})", 0, L"OpenUrl(https://x.test/,0,0,)"},
      {LR"({"link_context":"l","link_type":9,"launch_flag":false})", 0, L"OpenUrlViaLogic(l,)"},
      {LR"({"link_context":"l","link_type":5,"launch_flag":false})", 0, nullptr},
      {LR"({"link_context":"l","link_type":6,"launch_flag":false})", 0, nullptr},
      {LR"({"link_context":"l","link_type":8,"launch_flag":false})", 0, nullptr},
      {LR"({"link_context":"l","link_type":0,"launch_flag":false})", kInvalidParameter, nullptr},
      {LR"({"link_context":"l","link_type":4,"launch_flag":false})", kInvalidParameter, nullptr},
      {LR"({"link_context":"l","link_type":7,"launch_flag":false})", kInvalidParameter, nullptr},
      {LR"({"link_context":"l","link_type":-1,"launch_flag":false})", kInvalidParameter, nullptr},
      {LR"({"link_context":"l","link_type":10,"launch_flag":false})", kInvalidParameter, nullptr},
      {LR"({"link_context":"l","link_type":3})", kInvalidParameter, nullptr},
      {LR"({"link_context":"l","link_type":"3","launch_flag":false})", kInvalidParameter, nullptr},
  };
  // The launcher's list grows through all cases, so its size must match this running total: one
  // more after a case with a call, unchanged after one without.
  size_t calls = 0;
  for (const auto& c : cases) {
    // The namespace is needed, as plain Message names the Norvel type here. The payloads are plain
    // ASCII, so narrowing them character by character loses nothing.
    SCOPED_TRACE(testing::Message() << std::string(c.payload, c.payload + wcslen(c.payload)));
    EXPECT_EQ(c.status, rig.module->open_link_context(request(L"Core.Pers.OpenLinkContext", c.payload)));
    if (c.call) ++calls;
    auto made = launcher_->calls();
    ASSERT_EQ(calls, made.size());
    if (c.call) {
      EXPECT_EQ(std::wstring(c.call), made.back());
    }
  }
  EXPECT_TRUE(log_.has(3, L"Tailorer_impl::open_link_context::Feature not implemented for link type 6"));
  EXPECT_TRUE(log_.hasText(L"Tailorer_impl::open_link_context::Invalid data received. Link type=4"));
  launcher_->answer = E_ACCESSDENIED;
  EXPECT_EQ(0x80000002u, rig.module->open_link_context(request(
                             L"Core.Pers.OpenLinkContext", LR"({"link_context":"p","link_type":1,"launch_flag":false})")));
}

// ---- hostile payloads on the four topics that read one ----

TEST_F(ModuleTest, BadPayloadsAreRefusedAndNothingIsPublished) {
  // Twenty thousand open brackets: a parser that recursed for each level without a limit could
  // exhaust the stack.
  const std::wstring deep(20000, L'[');
  // Well-formed JSON with a valid state, but with 5 << 20, that is 5242880, filler characters. For
  // SetCurrentState only the size is left as a reason to refuse it.
  const std::wstring huge = L"{\"state\":1,\"x\":\"" + std::wstring(5u << 20, L'x') + L"\"}";
  const struct {
    const wchar_t* topic;
    const wchar_t* record;
  } topics[] = {
      {L"Core.Pers.SetCurrentState", L"Tailorer_impl::set_current_state::Invalid data received."},
      {L"Core.Pers.SetSelectedProducts",
       L"Tailorer_impl::set_selected_products:- Invalid parameter received in user data."},
      {L"Core.Pers.OpenHelpLink", L"Tailorer_impl::open_help_link::Invalid data received."},
      {L"Core.Pers.OpenLinkContext", L"Tailorer_impl::open_link_context::Invalid data received."},
  };
  // Seven payloads: cut off, too deep, too long, members of the wrong type for each of the four
  // topics, an array instead of an object, empty, and an escape for half a surrogate pair.
  const std::wstring payloads[] = {L"{\"state\":", deep, huge, LR"({"state":"7","selected_products":{},"help_link":1,"link_type":"1"})",
                                   L"[]", L"", LR"({"s":"\uDFAA"})"};
  Rig rig(partsWith(engine_, launcher_, system_));
  ASSERT_EQ(0u, rig.initStatus);
  // Straight to the handlers: the status and the record of each.
  for (const auto& topic : topics) {
    for (const auto& payload : payloads) {
      SCOPED_TRACE(testing::Message() << "topic " << (&topic - topics) << ", payload of " << payload.size()
                                      << " characters");
      // Cleared for each pair, so the record found below belongs to this payload and not to an
      // earlier one.
      log_.clear();
      uint32_t status = 0;
      auto message = request(topic.topic, payload);
      if (topic.topic == std::wstring(L"Core.Pers.SetCurrentState")) status = rig.module->set_current_state(message);
      if (topic.topic == std::wstring(L"Core.Pers.SetSelectedProducts")) status = rig.module->set_selected_products(message);
      if (topic.topic == std::wstring(L"Core.Pers.OpenHelpLink")) status = rig.module->open_help_link(message);
      if (topic.topic == std::wstring(L"Core.Pers.OpenLinkContext")) status = rig.module->open_link_context(message);
      EXPECT_EQ(kInvalidParameter, status);
      EXPECT_TRUE(log_.has(4, topic.record)) << log_.dump();
    }
  }
  // Through the bus: every delivery answered 0, nothing published, the next request answered.
  Peer peer({L"Core.Pers.CurrentState", L"Core.Pers.SelectedProducts", L"Core.Pers.AvailableProductList"});
  // The direct calls have filled the log already; from here on the log and the bus records count
  // only what goes over the bus.
  log_.clear();
  control_->clearRecords();
  for (const auto& topic : topics) {
    for (const auto& payload : payloads) peer.send(topic.topic, payload);
  }
  // A good request behind the 28 bad ones. Its answer shows that the worker has gone through all
  // of them and still serves.
  peer.send(L"Core.Pers.RequestCurrentState", L"{}");
  ASSERT_TRUE(peer.waitFor(1, 20000));
  // Leaves time for an answer that should not come, so that the count of one below is worth
  // something.
  sleepMs(200);
  auto seen = peer.seen();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(L"Core.Pers.CurrentState", seen[0].topic);
  EXPECT_EQ((std::vector<std::wstring>{L"GetCurrentState"}), engine_->calls());
  EXPECT_TRUE(launcher_->calls().empty());
  // Four topics with seven payloads each make 28 failed requests; the sum does not ask how they
  // are spread over the topics.
  EXPECT_EQ(28u, log_.count(L"Encountered error 2147483656l processing message Core.Pers.SetCurrentState") +
                     log_.count(L"Encountered error 2147483656l processing message Core.Pers.SetSelectedProducts") +
                     log_.count(L"Encountered error 2147483656l processing message Core.Pers.OpenHelpLink") +
                     log_.count(L"Encountered error 2147483656l processing message Core.Pers.OpenLinkContext"));
  size_t deliveries = 0;
  for (uint64_t i = 0; i < control_->recordCount(); ++i) {
    Signalmesh::Record record{};
    if (!control_->readRecord(i, &record) || record.kind != Signalmesh::RecordKind::Delivery) continue;
    // Skips other topics and the module's own answer to the Peer, leaving just the deliveries of
    // requests to the module.
    if (std::wstring(record.topic).rfind(L"Core.Pers.", 0) != 0 || record.topic == std::wstring(L"Core.Pers.CurrentState"))
      continue;
    ++deliveries;
    EXPECT_EQ(0u, record.status) << "the bus callback answers 0";
  }
  // The 28 refused requests and the good one at the end. Each is answered 0 on the bus, because
  // the handler's failure comes later, on the worker, and goes to the log.
  EXPECT_EQ(29u, deliveries);
}

TEST_F(ModuleTest, SelectionGoesToTheEngineEvenWithoutSettingsManager) {
  Peer peer({L"Core.Pers.SelectedProducts"});
  Rig rig(partsWith(engine_, launcher_, system_));
  EXPECT_EQ(0u, rig.module->set_selected_products(
                    request(L"Core.Pers.SetSelectedProducts", LR"({"selected_products":[{"app_id":"tqj"},{"app_id":"xry"}]})")));
  // The ids reach the engine in the order of the request and in their own spelling; the absent
  // SettingsManager costs only a log record, not the status.
  EXPECT_EQ((std::vector<std::wstring>{L"SetSelectedProducts(tqj,xry)"}), engine_->calls());
  EXPECT_TRUE(log_.hasText(L"SettingsManager not available"));
  engine_->result = E_INVALIDARG;
  EXPECT_EQ(0x80000002u, rig.module->set_selected_products(
                             request(L"Core.Pers.SetSelectedProducts", LR"({"selected_products":[{"app_id":"x"}]})")));
  peer.send(L"Core.Pers.GetSelectedProducts", L"{}");
  ASSERT_TRUE(peer.waitFor(1, 10000));
  EXPECT_EQ(LR"({"successful":false,"err_code":-1,"err_msg":""})", peer.seen()[0].payload);
}

// Every engine call fails here, yet four of the five requests must still publish an answer. The
// order of seen can be checked by position because the queue handles the requests in the order
// sent.
TEST_F(ModuleTest, EngineFailuresStillAnswerWithTheText) {
  engine_->result = E_FAIL;
  Peer peer({L"Core.Pers.SystemCheckResult", L"Core.Pers.UserState", L"Core.Pers.AvailableProductList",
             L"Core.Pers.NotifySystemCheck", L"Core.Pers.InstalledFeatures"});
  Rig rig(partsWith(engine_, launcher_, system_));
  peer.send(L"Core.Pers.DoSystemChecks", L"{}");
  peer.send(L"Core.Pers.RequestUserState", L"{}");
  peer.send(L"Core.Pers.RefreshAvailableProductList", L"{}");
  peer.send(L"Core.Pers.GetInstalledFeatures", L"{}");
  peer.send(L"Core.Pers.CheckForDownloadIncompats", L"{}");
  ASSERT_TRUE(peer.waitFor(4, 10000));
  ASSERT_TRUE(engine_->waitForCalls(4, 5000));
  sleepMs(200);
  auto seen = peer.seen();
  ASSERT_EQ(4u, seen.size()) << "CheckForDownloadIncompats publishes nothing";
  EXPECT_EQ(L"Core.Pers.SystemCheckResult", seen[0].topic);
  EXPECT_EQ(LR"({"op":"DoSystemChecks"})", seen[0].payload);
  EXPECT_EQ(L"Core.Pers.UserState", seen[1].topic);
  EXPECT_EQ(L"Core.Pers.AvailableProductList", seen[2].topic);
  EXPECT_EQ(L"Core.Pers.InstalledFeatures", seen[3].topic);
  EXPECT_EQ(L"", seen[3].payload);
  EXPECT_TRUE(log_.hasText(L"Tailorer_impl::do_system_check:: DoSystemChecks call failed: hr 0x80004005"));
  EXPECT_TRUE(log_.containsText(L"pers_cat.GetInstalledFeatures failed: lResult="));
  EXPECT_TRUE(log_.hasText(L"Encountered error 2147483650l processing message Core.Pers.CheckForDownloadIncompats"));
  // A restored selection is answered on the other topic, and only there.
  engine_->restoredAnswer = true;
  peer.send(L"Core.Pers.RefreshAvailableProductList", L"{}");
  ASSERT_TRUE(peer.waitFor(5, 10000));
  sleepMs(200);
  seen = peer.seen();
  ASSERT_EQ(5u, seen.size());
  EXPECT_EQ(L"Core.Pers.NotifySystemCheck", seen[4].topic);
}

// ---- the queue ----

TEST_F(ModuleTest, RequestsRunOneAtATimeInArrivalOrder) {
  Rig rig(partsWith(engine_, launcher_, system_));
  Peer peer({});
  // Holds the first request inside the engine, so the two behind it have to stay in the queue
  // until release.
  engine_->block();
  peer.send(L"Core.Pers.RequestCurrentState", L"{}");
  peer.send(L"Core.Pers.SetCurrentState", LR"({"state":5})");
  peer.send(L"Core.Pers.SetEulaAccepted", L"{}");
  ASSERT_TRUE(engine_->waitForCalls(1, 10000));
  // Time enough for a second request to start if the queue let it; the check after it would then
  // see more than one call.
  sleepMs(300);
  EXPECT_EQ((std::vector<std::wstring>{L"GetCurrentState"}), engine_->calls()) << "the next waits for the first";
  engine_->release();
  ASSERT_TRUE(engine_->waitForCalls(3, 10000));
  EXPECT_EQ((std::vector<std::wstring>{L"GetCurrentState", L"SetCurrentState(5)", L"SetEulaAccepted"}),
            engine_->calls());
}

TEST_F(ModuleTest, AThrowingHandlerDoesNotEndTheWorker) {
  Rig rig(partsWith(engine_, launcher_, system_));
  Peer peer({L"Core.Pers.CurrentState"});
  engine_->throws = true;
  peer.send(L"Core.Pers.RequestCurrentState", L"{}");
  ASSERT_TRUE(engine_->waitForCalls(1, 10000));
  // The call is seen before the exception has necessarily been thrown, so the flag is left set a
  // little longer before it is cleared.
  sleepMs(100);
  engine_->throws = false;
  peer.send(L"Core.Pers.RequestCurrentState", L"{}");
  // The answer to the second request proves that the worker outlived the exception; the first one
  // was logged as 2147483663, which is 0x8000000F.
  ASSERT_TRUE(peer.waitFor(1, 10000));
  EXPECT_TRUE(log_.hasText(L"Encountered error 2147483663l processing message Core.Pers.RequestCurrentState"));
}

// The stop never waits for the queue: the requests that have not started are dropped, each with
// its record; only the running one is waited for.
TEST_F(ModuleTest, StopDropsWhatIsQueuedAndWaitsOnlyForTheRunningRequest) {
  Rig rig(partsWith(engine_, launcher_, system_));
  Peer peer({});
  engine_->block();
  // State 0 is held in the engine, states 1 and 2 wait behind it. These numbers tell below which
  // request ran and which were dropped.
  for (int i = 0; i < 3; ++i) peer.send(L"Core.Pers.SetCurrentState", L"{\"state\":" + std::to_wstring(i) + L"}");
  ASSERT_TRUE(engine_->waitForCalls(1, 10000));
  sleepMs(200);  // two queued behind the running one
  rig.module->stop();
  std::atomic<bool> released{false};
  // The running request can end only when this thread releases it, about 300 ms later. The flag is
  // set before the release, so if uninitialize really waited for the request, it finds the flag
  // true on return.
  std::thread releaser([&] {
    sleepMs(300);
    released = true;
    engine_->release();
  });
  rig.module->uninitialize();
  EXPECT_TRUE(released) << "the running request was not waited for";
  // The module is destroyed here, so the Rig's destructor finds none and does not stop it a second
  // time.
  rig.module.reset();
  releaser.join();
  EXPECT_EQ((std::vector<std::wstring>{L"SetCurrentState(0)"}), engine_->calls());
  EXPECT_EQ(2u, log_.count(L"Request Core.Pers.SetCurrentState dropped: the module stops"));
}

// Beyond the queue's cap a request is refused with a record, and the queue serves on.
TEST_F(ModuleTest, RequestsBeyondTheCapAreRefused) {
  Rig rig(partsWith(engine_, launcher_, system_));
  Peer peer({});
  engine_->block();
  // With the cap of 256 this sends 266 requests: one runs, 256 wait and 9 are refused. If the
  // worker takes its first request only after the queue has filled up, it is 10.
  const size_t sent = Tailorer_impl::kMostQueuedRequests + 10;
  for (size_t i = 0; i < sent; ++i) peer.send(L"Core.Pers.SetEulaAccepted", L"{}");
  ASSERT_TRUE(engine_->waitForCalls(1, 10000));
  // Polls for at most 100 times 50 ms, and ends as soon as the ninth refusal is in the log.
  for (int i = 0; i < 100 && log_.count(L"Request Core.Pers.SetEulaAccepted refused: 256 requests are queued already") < 9; ++i) {
    sleepMs(50);
  }
  // One runs, the cap waits, the rest is refused (one more may have been taken meanwhile).
  const size_t refused = log_.count(L"Request Core.Pers.SetEulaAccepted refused: 256 requests are queued already");
  EXPECT_GE(refused, 9u);
  EXPECT_LE(refused, 10u);
  engine_->release();
  // Each request that was not refused must still reach the engine once it is released, which is
  // 256 or 257 calls.
  ASSERT_TRUE(engine_->waitForCalls(sent - refused, 30000));
}

// A request still in its handler is work: the idle unload waits for its end.
TEST_F(ModuleTest, NoUnloadWhileARequestRuns) {
  Rig rig(partsWith(engine_, launcher_, system_, 200));
  Peer peer({});
  peer.send(L"Core.Pers.RequestUserState", L"{}");
  ASSERT_TRUE(engine_->waitForCalls(1, 5000));
  // Half of the idle time of 200 ms, so the first request's deadline is still running when the
  // second request starts.
  sleepMs(100);
  // Blocked before the request is sent, so that the handler surely stays inside the engine past
  // that deadline.
  engine_->block();
  peer.send(L"Core.Pers.RequestUserState", L"{}");
  ASSERT_TRUE(engine_->waitForCalls(2, 5000));
  sleepMs(800);  // the first request's deadline has long passed
  EXPECT_EQ(0u, rig.manager->count()) << "asked to unload while a request ran";
  engine_->release();
  ASSERT_TRUE(rig.manager->waitFor(1, 5000)) << "once it has ended, the idle time counts again";
}

// No Peer in this test: its subscription could use up the planned failure and would be counted
// with those of the module.
TEST_F(ModuleTest, RefusedSubscriptionEndsInitialisation) {
  control_->failEntry(4, 1, 1);  // the host refuses the first subscription
  Rig rig(partsWith(engine_, launcher_, system_));
  EXPECT_EQ(0x80000002u, rig.initStatus);
  EXPECT_EQ(0u, control_->subscriptionCount());
  // Counts the calls to the same entry that was made to fail above. One call means that
  // initialisation gave up at the first refusal instead of trying the other topics.
  size_t subscribeCalls = 0;
  for (uint64_t i = 0; i < control_->recordCount(); ++i) {
    Signalmesh::Record record{};
    if (control_->readRecord(i, &record) && record.kind == Signalmesh::RecordKind::Call && record.entry == 4)
      ++subscribeCalls;
  }
  EXPECT_EQ(1u, subscribeCalls) << "no topic after the refused one";
  EXPECT_TRUE(log_.containsText(L"failed. Status: 0x80000002"));
}

// ---- the idle watchdog ----

TEST_F(ModuleTest, IdleModuleAsksOnceAfterTheLastHandledRequest) {
  Rig rig(partsWith(engine_, launcher_, system_, 400));
  Peer peer({});
  // More than twice the idle time of 400 ms without a request: the time starts to count only with
  // the first handled one.
  sleepMs(900);
  EXPECT_EQ(0u, rig.manager->count()) << "none before the first request";
  Clock::time_point last;
  // Four requests 200 ms apart take about 800 ms, twice the idle time. A watchdog that did not
  // start over with each of them would ask before the loop ends.
  for (int i = 0; i < 4; ++i) {  // each handled request restarts the time
    peer.send(L"Core.Pers.RequestUserState", L"{}");
    ASSERT_TRUE(engine_->waitForCalls(i + 1, 5000));
    last = Clock::now();
    sleepMs(200);
  }
  ASSERT_TRUE(rig.manager->waitFor(1, 5000));
  // Long enough for a second request to unload, had the watchdog not disarmed itself after the
  // first.
  sleepMs(900);
  auto times = rig.manager->times();
  ASSERT_EQ(1u, times.size());
  // The time in last is taken a little after the request was handled, so the measured gap may fall
  // short of 400 ms; 50 ms are allowed for that.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(times[0] - last).count(), 350);
  // The next handled request arms it again.
  peer.send(L"Core.Pers.RequestUserState", L"{}");
  ASSERT_TRUE(rig.manager->waitFor(2, 5000));
}

// Stop ends the watchdog but not the worker: a request sent afterwards is still handled, yet it
// must not start the idle time again. The 1000 ms waited are over three times that time.
TEST_F(ModuleTest, AfterStopAnIdleModuleNeverAsks) {
  Rig rig(partsWith(engine_, launcher_, system_, 300));
  Peer peer({});
  peer.send(L"Core.Pers.RequestUserState", L"{}");
  ASSERT_TRUE(engine_->waitForCalls(1, 5000));
  EXPECT_EQ(0u, rig.module->stop());
  peer.send(L"Core.Pers.RequestUserState", L"{}");
  ASSERT_TRUE(engine_->waitForCalls(2, 5000)) << "the worker still handles requests";
  sleepMs(1000);
  EXPECT_EQ(0u, rig.manager->count());
}

TEST_F(ModuleTest, HostMayStopOrDestroyTheModuleInsideTheUnloadRequest) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed inside" : "stopped inside");
    engine_ = std::make_shared<RecordingEngine>();
    Rig rig(partsWith(engine_, launcher_, system_, 200));
    Peer peer({});
    std::atomic<bool> returned{false};
    // The hook runs inside the module's own call to unloadModule. A stop that waited there for the
    // calling thread would wait for itself, and after the destruction that thread must not touch
    // the module again.
    rig.manager->inside = [&] {
      rig.module->stop();
      if (destroy) {
        rig.module->uninitialize();
        rig.module.reset();
      }
      returned = true;
    };
    peer.send(L"Core.Pers.RequestUserState", L"{}");
    ASSERT_TRUE(rig.manager->waitFor(1, 5000));
    // The unload is recorded before the hook runs, so the hook may still be at work here; it gets
    // up to 50 times 20 ms, one second, to finish.
    for (int i = 0; i < 50 && !returned; ++i) sleepMs(20);
    EXPECT_TRUE(returned) << "stop inside the unload request must not wait for the watchdog";
    // Longer than the idle time of 200 ms, so a second request to unload would show in the count.
    sleepMs(300);
    EXPECT_EQ(1u, rig.manager->count());
  }
}

TEST_F(ModuleTest, DestroyableWithALiveWatchdogOrAnEndedWorker) {
  {
    Rig rig(partsWith(engine_, launcher_, system_, 60000));
    Peer peer({});
    peer.send(L"Core.Pers.RequestUserState", L"{}");
    ASSERT_TRUE(engine_->waitForCalls(1, 5000));
    sleepMs(100);  // the watchdog waits for its deadline
    auto started = Clock::now();
    // The destructor alone has to wake the watchdog and end the threads. Less than 3 seconds
    // against a deadline of 60 shows that it does not sit the deadline out.
    rig.module.reset();  // no StopModule first
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count(), 3000);
    EXPECT_EQ(0u, rig.manager->count());
  }
  {
    // The worker cannot set up COM and ends, but initialisation has already succeeded. The module
    // therefore asks for its unload at once, without a request and without waiting for the idle
    // time.
    system_->comFails = true;
    Rig rig(partsWith(engine_, launcher_, system_, 60000));
    ASSERT_EQ(0u, rig.initStatus);
    ASSERT_TRUE(rig.manager->waitFor(1, 5000)) << "the worker asks to be unloaded";
    EXPECT_TRUE(log_.hasText(L"Error initializing CoInitializeEx - exiting worker thread"));
    Peer peer({});
    peer.send(L"Core.Pers.RequestUserState", L"{}");  // queued, never handled
    sleepMs(200);
    auto started = Clock::now();
    // The request still in the queue has no worker to take it, so the teardown must not wait for
    // it to be handled.
    rig.tearDown();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count(), 3000);
    // Both rigs use the same engine_, so its list still holds the call from the first block, and
    // the request queued here must not have added one.
    EXPECT_EQ(1u, engine_->calls().size());  // only the first rig's request
  }
}

}  // namespace
