// The registry subkey notifier on its worker: what a change, a deletion, a repeated
// subscription and a full wait do to the callbacks, in an HKLM sandbox.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/log_capture.h"
#include "registry_subkey_notifier.h"

using namespace Norvel;
using NorvelTest::HklmSandbox;

namespace {

const std::wstring kRoot = L"SOFTWARE\\Quorva\\NotifierTest";

// The calls a callback received: (subkey name, still watched), waited for with a deadline.
class Calls {
 public:
  SubKeyChanged callback(const std::wstring& tag = L"") {
    return [this, tag](const std::wstring&, const std::wstring& subkey, bool stillWatched) {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back({tag + subkey, stillWatched});
      changed_.notify_all();
    };
  }
  // Waits until at least `count` calls came (or the time is up); returns them all.
  std::vector<std::pair<std::wstring, bool>> waitFor(size_t count, int ms = 3000) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return seen_.size() >= count; });
    return seen_;
  }
  // What came within `ms` (for calls that must not come).
  std::vector<std::pair<std::wstring, bool>> settle(int ms = 1200) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::wstring, bool>> seen_;
};

using CallList = std::vector<std::pair<std::wstring, bool>>;

class RegistrySubkeyNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    ASSERT_TRUE(HklmSandbox::createKey(kRoot + L"\\a\\deep"));
    ASSERT_TRUE(HklmSandbox::createKey(kRoot + L"\\b"));
  }
  static void change(const std::wstring& key, const wchar_t* value = L"v") {
    ASSERT_TRUE(HklmSandbox::setText(key, value, L"changed"));
  }

  NorvelTest::LogCapture log_;
  HklmSandbox sandbox_;
  Calls calls_;
};

TEST_F(RegistrySubkeyNotifierTest, ChangesBelowTheKeyCallBackEachTimeOnTheWorker) {
  RegistrySubkeyNotifier notifier;
  std::thread::id worker;
  ASSERT_TRUE(notifier.subscribe(kRoot + L"\\a", L"A", [&](const std::wstring& path, const std::wstring& name, bool still) {
    worker = std::this_thread::get_id();
    calls_.callback()(path, name, still);
  }));
  change(kRoot + L"\\a\\deep");  // a value in a subkey: the subtree is watched
  EXPECT_EQ(calls_.waitFor(1), (CallList{{L"A", true}}));
  EXPECT_NE(worker, std::this_thread::get_id());
  change(kRoot + L"\\a", L"w");  // armed again
  EXPECT_EQ(calls_.waitFor(2), (CallList{{L"A", true}, {L"A", true}}));
  change(kRoot + L"\\b");  // not watched
  EXPECT_EQ(calls_.settle(600).size(), 2u);
  EXPECT_EQ(notifier.watchCount(), 1u);
}

TEST_F(RegistrySubkeyNotifierTest, ADeletedKeyIsCalledBackOnceAsNoLongerWatched) {
  RegistrySubkeyNotifier notifier;
  ASSERT_TRUE(notifier.subscribe(kRoot + L"\\b", L"B", calls_.callback()));
  ASSERT_TRUE(notifier.subscribe(kRoot + L"\\a", L"A", calls_.callback()));
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kRoot + L"\\b").c_str()), ERROR_SUCCESS);
  // Whether or not the registry signals the deletion, it is seen within the worker's check.
  EXPECT_EQ(calls_.waitFor(1), (CallList{{L"B", false}}));
  EXPECT_EQ(calls_.settle().size(), 1u);
  EXPECT_EQ(notifier.watchCount(), 1u);
  change(kRoot + L"\\a");  // the other watch goes on
  EXPECT_EQ(calls_.waitFor(2), (CallList{{L"B", false}, {L"A", true}}));
}

TEST_F(RegistrySubkeyNotifierTest, AMissingKeyIsRefused) {
  RegistrySubkeyNotifier notifier;
  EXPECT_FALSE(notifier.subscribe(kRoot + L"\\none", L"N", calls_.callback()));
  EXPECT_TRUE(log_.hasText(L"can't init " + kRoot + L"\\none N")) << log_.dump();
  EXPECT_EQ(notifier.watchCount(), 0u);
}

// A repeated subscription under one name replaces the earlier watch: one change, one call, of
// the later callback only.
TEST_F(RegistrySubkeyNotifierTest, ARepeatedSubscriptionReplacesTheEarlierWatch) {
  RegistrySubkeyNotifier notifier;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(notifier.subscribe(kRoot + L"\\a", L"A", calls_.callback(std::to_wstring(i))));
  }
  EXPECT_EQ(notifier.watchCount(), 1u);
  change(kRoot + L"\\a");
  EXPECT_EQ(calls_.waitFor(1), (CallList{{L"4A", true}}));
  EXPECT_EQ(calls_.settle().size(), 1u);
  // The same name on another key watches that key only.
  ASSERT_TRUE(notifier.subscribe(kRoot + L"\\b", L"A", calls_.callback(L"b")));
  calls_.clear();
  change(kRoot + L"\\a", L"w");
  change(kRoot + L"\\b");
  EXPECT_EQ(calls_.waitFor(1), (CallList{{L"bA", true}}));
  EXPECT_EQ(calls_.settle().size(), 1u);
}

// A callback that subscribes (as the task information does after a dropped watch) is not held
// up, and the new watch is waited on next.
TEST_F(RegistrySubkeyNotifierTest, ACallbackMaySubscribe) {
  RegistrySubkeyNotifier notifier;
  std::atomic<bool> subscribed{false};
  ASSERT_TRUE(notifier.subscribe(kRoot + L"\\a", L"A", [&](const std::wstring&, const std::wstring&, bool) {
    // Told only once the watch of b is armed: a change made before would go unseen.
    if (!subscribed) {
      EXPECT_TRUE(notifier.subscribe(kRoot + L"\\b", L"B", calls_.callback()));
      subscribed = true;
    }
  }));
  change(kRoot + L"\\a");
  for (int i = 0; i < 100 && !subscribed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(subscribed);
  change(kRoot + L"\\b");
  EXPECT_EQ(calls_.waitFor(1), (CallList{{L"B", true}}));
}

// One wait holds the stop and change events and as many watches as fit beside them; a watch
// more is refused with a record, and the worker stays idle (no wait fails) and keeps reporting.
TEST_F(RegistrySubkeyNotifierTest, WatchesBeyondOneWaitAreRefusedAndTheWorkerStaysIdle) {
  RegistrySubkeyNotifier notifier;
  const size_t limit = RegistrySubkeyNotifier::kMaxWatches;
  ASSERT_EQ(limit, 62u);
  for (size_t i = 0; i < limit; ++i) {
    ASSERT_TRUE(notifier.subscribe(kRoot + L"\\a", L"w" + std::to_wstring(i), calls_.callback())) << i;
  }
  EXPECT_FALSE(notifier.subscribe(kRoot + L"\\b", L"more", calls_.callback()));
  EXPECT_TRUE(log_.hasText(L"can't subscribe " + kRoot + L"\\b more: 62 keys are watched already")) << log_.dump();
  // A name already watched may still be filed again (it takes its own place).
  EXPECT_TRUE(notifier.subscribe(kRoot + L"\\a", L"w0", calls_.callback()));
  EXPECT_EQ(notifier.watchCount(), limit);

  log_.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(log_.count(L"handle_indx out of range ..."), 0u);
  EXPECT_LE(log_.count(L"Waiting for a change in the specified key..."), 6u) << log_.dump();

  change(kRoot + L"\\b");  // refused: nothing
  change(kRoot + L"\\a");
  auto seen = calls_.waitFor(limit);
  EXPECT_EQ(seen.size(), limit);
  for (const auto& call : seen) EXPECT_TRUE(call.second);
}

// The events exist before the worker starts, so a stop at once finds them: no hang.
TEST_F(RegistrySubkeyNotifierTest, DestroyedAtOnceReturnsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) {
    RegistrySubkeyNotifier notifier;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A stop waits for a callback that runs; afterwards no callback comes.
TEST_F(RegistrySubkeyNotifierTest, StopWaitsForARunningCallback) {
  std::atomic<bool> inCallback{false}, finished{false};
  auto notifier = std::make_unique<RegistrySubkeyNotifier>();
  ASSERT_TRUE(notifier->subscribe(kRoot + L"\\a", L"A", [&](const std::wstring&, const std::wstring&, bool) {
    inCallback = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    finished = true;
  }));
  change(kRoot + L"\\a");
  for (int i = 0; i < 150 && !inCallback; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(inCallback);
  notifier.reset();
  EXPECT_TRUE(finished);
}

}  // namespace
