// What a module's stop relies on: the work queue's cap and close, the stop signal, and a
// request whose wait the stop cuts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "norvel_test/null_bus.h"
#include "runtime/message.h"
#include "runtime/module_status.h"
#include "runtime/reply.h"
#include "runtime/stop_signal.h"
#include "runtime/work_queue.h"

namespace Norvel {
namespace {

using Clock = std::chrono::steady_clock;
using Queue = WorkQueue<int>;

int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(WorkQueue, RefusesBeyondItsCapAndOnceClosed) {
  Queue queue(3);
  for (int i = 0; i < 3; ++i) {
    int item = i;
    EXPECT_EQ(Queue::Push::Queued, queue.push(item));
  }
  int beyond = 3;
  EXPECT_EQ(Queue::Push::Full, queue.push(beyond));
  EXPECT_EQ(3, beyond) << "a refused item stays with the caller";
  int taken = -1;
  ASSERT_TRUE(queue.pop(taken));
  EXPECT_EQ(0, taken);
  EXPECT_FALSE(queue.idle()) << "a taken item is in work until finished";
  EXPECT_EQ(Queue::Push::Queued, queue.push(beyond)) << "room again once one was taken";
  // Close hands back, in order, what no worker took; the item in work stays with its worker.
  auto dropped = queue.close();
  EXPECT_EQ((std::deque<int>{1, 2, 3}), dropped);
  EXPECT_FALSE(queue.pop(taken));
  int late = 9;
  EXPECT_EQ(Queue::Push::Closed, queue.push(late));
  EXPECT_FALSE(queue.idle());
  queue.finished();
  EXPECT_TRUE(queue.idle());
  queue.reopen();
  EXPECT_EQ(Queue::Push::Queued, queue.push(late));
  ASSERT_TRUE(queue.pop(taken));
  EXPECT_EQ(9, taken);
}

TEST(WorkQueue, CloseWakesAWaitingWorkerAtOnce) {
  Queue queue(8);
  std::atomic<bool> returned{false};
  std::atomic<bool> got{true};
  std::thread worker([&] {
    int item = 0;
    got = queue.pop(item);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned);
  const auto start = Clock::now();
  EXPECT_TRUE(queue.close().empty());
  worker.join();
  EXPECT_FALSE(got);
  EXPECT_LT(msSince(start), 5000);
}

TEST(StopSignal, RaisesOnceRunsItsActionsAndResets) {
  StopSignal stop;
  ASSERT_NE(nullptr, stop.event());
  EXPECT_FALSE(stop.raised());
  EXPECT_FALSE(stop.waitFor(0));
  int ran = 0;
  auto registration = stop.onRaise([&ran] { ++ran; });
  auto removed = stop.onRaise([&ran] { ran += 100; });
  removed.reset();
  stop.raise();
  stop.raise();
  EXPECT_EQ(1, ran) << "once per raise, and a removed action never";
  EXPECT_TRUE(stop.raised());
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(stop.event(), 0));
  int late = 0;
  auto lateRegistration = stop.onRaise([&late] { ++late; });
  EXPECT_EQ(1, late) << "registered while raised: runs at once";
  stop.reset();
  EXPECT_FALSE(stop.raised());
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(stop.event(), 0));
  stop.raise();
  EXPECT_EQ(2, ran);
  EXPECT_EQ(2, late);
}

TEST(StopSignal, WaitEndsWhenAnotherThreadRaises) {
  StopSignal stop;
  std::thread raiser([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.raise();
  });
  const auto start = Clock::now();
  EXPECT_TRUE(stop.waitFor(60000));
  EXPECT_LT(msSince(start), 30000);
  raiser.join();
}

// A bus whose requests are answered by the test, when it wants, through the handler.
class HeldBus : public NorvelTest::NullBus {
 public:
  uint32_t request(const std::shared_ptr<Message>&, ReplyHandler handler, const uint64_t&) override {
    held = std::move(handler);
    asked = true;
    return status;
  }
  uint32_t status = 0;
  ReplyHandler held;
  std::atomic<bool> asked{false};
};

class AnsweredReply : public Reply {
 public:
  uint32_t currentStatus() override { return kReplyReceived; }
  std::shared_ptr<Message> getMessage() override { return createMessage(L"Answer", L"", L"{}"); }
  uint32_t status() override { return kReplyReceived; }
  uint32_t waitFor(const uint64_t&) override { return kReplyReceived; }
};

TEST(RequestUnlessStopped, TheStopEndsTheWaitAndALateAnswerIsDropped) {
  HeldBus bus;
  StopSignal stop;
  std::thread raiser([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.raise();
  });
  std::shared_ptr<Reply> reply;
  const auto start = Clock::now();
  EXPECT_EQ(MODULE_STATUS_TIMEOUT, requestUnlessStopped(bus, createMessage(L"Q", L"", L""), 60000, stop, reply));
  EXPECT_LT(msSince(start), 30000) << "the 60 s wait was not cut";
  raiser.join();
  EXPECT_FALSE(reply);
  ASSERT_TRUE(bus.held);
  bus.held(std::make_shared<AnsweredReply>());  // comes after the caller gave up: no harm
  // Raised already: no request is made.
  bus.held = nullptr;
  EXPECT_EQ(MODULE_STATUS_TIMEOUT, requestUnlessStopped(bus, createMessage(L"Q", L"", L""), 60000, stop, reply));
  EXPECT_FALSE(bus.held);
}

TEST(RequestUnlessStopped, AnswerOrRefusal) {
  HeldBus bus;
  StopSignal stop;
  std::shared_ptr<Reply> reply;
  std::thread answerer([&bus] {
    while (!bus.asked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bus.held(std::make_shared<AnsweredReply>());
  });
  EXPECT_EQ(0u, requestUnlessStopped(bus, createMessage(L"Q", L"", L""), 60000, stop, reply));
  answerer.join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(kReplyReceived, reply->status());
  bus.status = MODULE_STATUS_UNSUCCESSFUL;
  reply.reset();
  EXPECT_EQ(MODULE_STATUS_UNSUCCESSFUL, requestUnlessStopped(bus, createMessage(L"Q", L"", L""), 60000, stop, reply));
  EXPECT_FALSE(reply);
  // No answer and no stop: the time-out (with the reply's grace) ends the wait.
  bus.status = 0;
  const auto start = Clock::now();
  EXPECT_EQ(MODULE_STATUS_TIMEOUT, requestUnlessStopped(bus, createMessage(L"Q", L"", L""), 100, stop, reply));
  EXPECT_GE(msSince(start), 1000);
}

}  // namespace
}  // namespace Norvel
