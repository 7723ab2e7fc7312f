// The change relay's stops: a subscription that does not answer (an account manager that
// hangs) holds neither a delivery nor the module's stop, and what is relayed goes through the
// module's bus only until it stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "norvel_test/log_capture.h"
#include "norvel_test/null_bus.h"
#include "plan_events_impl.h"
#include "runtime/module_manager_shim.h"
#include "runtime/module_status.h"

namespace Norvel {
namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A subscription whose read waits until the test lets it go.
class HangingSubscription : public SubscriptionSource {
 public:
  bool open() override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++opened_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return true;
  }
  bool property(const std::wstring& name, std::wstring& value) override {
    value = L"v-" + name;
    return true;
  }
  bool waitOpened(int count, int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return opened_ >= count; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int opened_ = 0;
  bool released_ = false;
};

// Counts what the module publishes.
class CountingBus : public NorvelTest::NullBus {
 public:
  uint32_t publish(const std::shared_ptr<Message>&) override {
    ++published;
    return 0;
  }
  std::atomic<int> published{0};
};

TEST(ChangeRelay, AHangingSubscriptionHoldsNeitherADeliveryNorTheStop) {
  auto subscription = std::make_shared<HangingSubscription>();
  auto bus = std::make_shared<CountingBus>();
  auto module = std::make_unique<PlanEventsImpl>(subscription);
  ASSERT_EQ(0u, module->baseInitialize(L"PlanEvents", L"", {},
                                       std::make_shared<internal::ModuleManagerShim>(nullptr, nullptr), bus));
  ASSERT_EQ(0u, module->initialize());
  auto change = createMessage(L"Core.Subscription.Change", L"Test", L"{}");
  ASSERT_EQ(0u, module->handleSubscriptionChangeMessage(change));
  // The quiet period ends (5 s); the worker reads the subscription, which hangs.
  ASSERT_TRUE(subscription->waitOpened(1, 20000));
  // A change now needs a new worker: the one that hangs is not waited for.
  auto start = Clock::now();
  EXPECT_EQ(0u, module->handleSubscriptionChangeMessage(change));
  EXPECT_LT(msSince(start), 2000) << "the delivery waited for the hanging worker";
  // The stop waits for the workers a bounded time only, and the worker gives up the hanging read
  // at the stop (not at the read's own limit): it has ended by then, so nothing is left behind.
  NorvelTest::LogCapture log;
  start = Clock::now();
  EXPECT_EQ(0u, module->uninitialize());
  EXPECT_LT(msSince(start), 10000) << "uninitialize waited for the hanging read";
  EXPECT_FALSE(log.containsText(L"still runs after")) << log.dump();
  EXPECT_TRUE(log.containsText(L"could not be read within")) << log.dump();
  EXPECT_EQ(MODULE_STATUS_UNSUCCESSFUL, module->handleSubscriptionChangeMessage(change)) << "no relay after the stop";
  module.reset();
  // The read comes back after the module has gone: nothing is published any more.
  subscription->release();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(0, bus->published.load());
}

TEST(ChangeRelay, DestroyedWithoutUninitializeWhileAWorkerWaits) {
  auto subscription = std::make_shared<HangingSubscription>();
  subscription->release();
  auto bus = std::make_shared<CountingBus>();
  auto module = std::make_unique<PlanEventsImpl>(subscription);
  ASSERT_EQ(0u, module->baseInitialize(L"PlanEvents", L"", {},
                                       std::make_shared<internal::ModuleManagerShim>(nullptr, nullptr), bus));
  ASSERT_EQ(0u, module->initialize());
  ASSERT_EQ(0u, module->handleSubscriptionChangeMessage(createMessage(L"Core.Subscription.Change", L"Test", L"{}")));
  const auto start = Clock::now();
  module.reset();  // in the quiet period: the wait ends at once and the update still goes out
  EXPECT_LT(msSince(start), 5000);
  EXPECT_EQ(1, bus->published.load());
}

}  // namespace
}  // namespace Norvel
