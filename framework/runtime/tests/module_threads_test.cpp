// Attempts that a stop abandons, and the library-holding threads they run on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "runtime/module_threads.h"

namespace Norvel {
namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// An attempt that blocks until released, and tells when it has ended.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;
  bool ended = false;
  void release() {
    std::lock_guard<std::mutex> guard(lock);
    released = true;
    changed.notify_all();
  }
  bool waitEnded(int ms) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(ms), [this] { return ended; });
  }
};

TEST(AbandonableAttempt, ResultOfAnAttemptThatEndsOnAnotherThread) {
  const DWORD caller = GetCurrentThreadId();
  std::atomic<DWORD> ranOn{0};
  auto result = runAbandonableAttempt<int>(
      [&] {
        ranOn = GetCurrentThreadId();
        return 42;
      },
      [] { return false; });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(42, *result);
  EXPECT_NE(caller, ranOn.load());
  // An attempt that throws is an ordinary failure: the default result.
  result = runAbandonableAttempt<int>([]() -> int { throw std::runtime_error("boom"); }, [] { return false; });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(0, *result);
}

TEST(AbandonableAttempt, StopAbandonsAnAttemptThatDoesNotEnd) {
  auto gate = std::make_shared<Gate>();
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  const auto start = Clock::now();
  auto result = runAbandonableAttempt<int>(
      [gate] {
        std::unique_lock<std::mutex> guard(gate->lock);
        gate->changed.wait(guard, [&] { return gate->released; });
        gate->ended = true;
        gate->changed.notify_all();
        return 7;
      },
      [&] { return stop.load(); });
  const int64_t waited = msSince(start);
  stopper.join();
  EXPECT_FALSE(result.has_value());
  EXPECT_GE(waited, 280);
  EXPECT_LT(waited, 1500);
  // The abandoned attempt is still there, and ends on its own once it can.
  EXPECT_FALSE(gate->waitEnded(50));
  gate->release();
  EXPECT_TRUE(gate->waitEnded(3000));
  // A stop already requested abandons at once.
  auto later = std::make_shared<Gate>();
  const auto again = Clock::now();
  EXPECT_FALSE(runAbandonableAttempt<int>(
                   [later] {
                     std::unique_lock<std::mutex> guard(later->lock);
                     later->changed.wait(guard, [&] { return later->released; });
                     return 1;
                   },
                   [] { return true; })
                   .has_value());
  EXPECT_LT(msSince(again), 1000);
  later->release();
}

TEST(LibraryThread, KnowsItsOwnThreadAndJoinsOrDetaches) {
  LibraryThread thread;
  EXPECT_FALSE(thread.joinable());
  EXPECT_FALSE(thread.start(nullptr));
  std::atomic<bool> currentInside{false};
  std::atomic<bool> ran{false};
  ASSERT_TRUE(thread.start([&] {
    currentInside = thread.isCurrent();
    thread.join();  // on itself: returns at once instead of waiting for ever
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ran = true;
  }));
  EXPECT_TRUE(thread.joinable());
  EXPECT_FALSE(thread.isCurrent());
  EXPECT_FALSE(thread.start([] {}));  // one thread at a time
  thread.join();
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(currentInside.load());
  EXPECT_FALSE(thread.joinable());

  // Detached by its own body, as a teardown on that thread does: it ends on its own.
  auto gate = std::make_shared<Gate>();
  auto owner = std::make_unique<LibraryThread>();
  LibraryThread* self = owner.get();
  ASSERT_TRUE(owner->start([self, &owner, gate] {
    ASSERT_TRUE(self->isCurrent());
    self->detach();
    owner.reset();
    std::lock_guard<std::mutex> guard(gate->lock);
    gate->ended = true;
    gate->changed.notify_all();
  }));
  EXPECT_TRUE(gate->waitEnded(3000));
  EXPECT_EQ(nullptr, owner);
}

TEST(StopAwareWait, EndsWhenItComesTheLimitPassesOrTheStopComes) {
  auto start = Clock::now();
  EXPECT_FALSE(waitUnlessStopped([](int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); return false; },
                                 300, nullptr));
  EXPECT_GE(msSince(start), 290);
  start = Clock::now();
  EXPECT_FALSE(waitUnlessStopped([](int32_t) { return true; }, -5, nullptr));  // no time at all
  int slices = 0;
  EXPECT_TRUE(waitUnlessStopped([&](int32_t ms) { EXPECT_LE(ms, 100); return ++slices == 3; }, 60000, nullptr));
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  start = Clock::now();
  EXPECT_FALSE(waitUnlessStopped([](int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); return false; },
                                 60000, [&] { return stop.load(); }));
  stopper.join();
  EXPECT_LT(msSince(start), 1500);
}

}  // namespace
}  // namespace Norvel
