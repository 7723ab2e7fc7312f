// The module's thread pool on its own: how many jobs run at once, what `stop` does with the jobs
// still queued, a job that throws, and a pool started again after a stop.
#include "thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Tessel::ThreadJobBase;
using Tessel::ThreadJobHandle;
using Tessel::ThreadPool;

// Jobs that wait at a gate until the test opens it, counting how many run at once.
class Gate {
 public:
  // Counts the caller in and wakes waitRunning, then waits with the mutex released, so further
  // jobs can enter. peak_ keeps the highest count, and running_ drops only once the gate is open.
  unsigned long pass(unsigned long result) {
    {
      std::unique_lock<std::mutex> guard(lock_);
      ++running_;
      peak_ = std::max(peak_, running_);
      changed_.notify_all();
      changed_.wait(guard, [this] { return open_; });
      --running_;
    }
    return result;
  }
  void open() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits (at most 10 s) until `count` jobs wait at the gate.
  bool waitRunning(int count) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return running_ >= count; });
  }
  int peak() {
    std::lock_guard<std::mutex> guard(lock_);
    return peak_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int running_ = 0;
  int peak_ = 0;
  bool open_ = false;
};

enum class Ending { RunAll, StopDraining, StopWithoutDraining, RestartAndSubmit };

// peak is also how many jobs the test waits for, so it cannot exceed jobs: two jobs on four
// workers have a peak of 2. states follows the order of submission.
struct PoolCase {
  const char* name;
  int jobs;
  int throwing;  // index of the job that throws after the gate, or -1
  Ending ending;
  int peak;      // jobs running at once
  std::vector<uint32_t> states;
};

constexpr uint32_t Q = ThreadJobBase::Queued, D = ThreadJobBase::Done, F = ThreadJobBase::Failed;

// Seven jobs on four workers leave three in the queue: a draining stop runs them to Done, one
// without draining leaves them Queued.
const PoolCase kCases[] = {
    {"FourOfSixRunAtOnce", 6, -1, Ending::RunAll, 4, {D, D, D, D, D, D}},
    {"StopWithDrainRunsTheQueuedJobs", 7, -1, Ending::StopDraining, 4, {D, D, D, D, D, D, D}},
    {"StopWithoutDrainLeavesTheQueuedJobs", 7, -1, Ending::StopWithoutDraining, 4, {D, D, D, D, Q, Q, Q}},
    {"AThrowingJobFailsAndTheWorkerGoesOn", 6, 1, Ending::RunAll, 4, {D, F, D, D, D, D}},
    // A restarted pool takes jobs again (its queue is reopened).
    {"ARestartedPoolRunsNewJobs", 2, -1, Ending::RestartAndSubmit, 2, {D, D}},
};

class PoolCases : public ::testing::TestWithParam<PoolCase> {};

TEST_P(PoolCases, Run) {
  const PoolCase& c = GetParam();
  ThreadPool pool(4, 2, false);
  ASSERT_TRUE(pool.start());
  EXPECT_EQ(pool.workerCount(), 4u);
  Gate gate;
  std::vector<ThreadJobHandle> jobs;
  for (int i = 0; i < c.jobs; ++i) {
    const bool throws = i == c.throwing;
    // The gate is taken by reference and must outlive the jobs that run. A throwing job passes the
    // gate first and so counts towards the peak. Job i returns 100 + i, which ties each result to
    // its job.
    jobs.push_back(pool.submit([&gate, i, throws]() -> unsigned long {
      unsigned long result = gate.pass(static_cast<unsigned long>(100 + i));
      if (throws) throw std::runtime_error("job failed");
      return result;
    }));
    ASSERT_TRUE(jobs.back());
  }
  ASSERT_TRUE(gate.waitRunning(c.peak));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a fifth would have started by now
  EXPECT_EQ(gate.peak(), c.peak);

  if (c.ending == Ending::StopDraining || c.ending == Ending::StopWithoutDraining) {
    std::atomic<bool> stopped{false};
    // stop waits for the running jobs and these wait for the gate, so it needs a thread of its own
    // while this one opens the gate. Joining before opening would never end.
    std::thread stopper([&] {
      EXPECT_TRUE(pool.stop(c.ending == Ending::StopDraining));
      stopped = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(stopped) << "stop returned while jobs were still running";
    EXPECT_FALSE(pool.submit([] { return 0ul; })) << "a stopping pool took a job";
    gate.open();
    stopper.join();
    EXPECT_FALSE(pool.isRunning());
  } else {
    gate.open();
    // Jobs end on the pool's threads, so their states are read only after this wait. The stop
    // cases skip it: a job left Queued would never be done.
    for (int i = 0; i < c.jobs; ++i) jobs[i]->waitDone();
  }
  if (c.ending == Ending::RestartAndSubmit) {
    ASSERT_TRUE(pool.stop(true));
    ASSERT_TRUE(pool.start());
    auto later = pool.submit([] { return 7ul; });
    ASSERT_TRUE(later);
    later->waitDone();
    EXPECT_EQ(later->state(), ThreadJobBase::Done);
    EXPECT_EQ(later->result(), 7ul);
  }
  std::vector<uint32_t> states;
  for (int i = 0; i < c.jobs; ++i) {
    states.push_back(jobs[i]->state());
    if (jobs[i]->state() == ThreadJobBase::Done) {
      EXPECT_EQ(jobs[i]->result(), static_cast<unsigned long>(100 + i));
    }
  }
  EXPECT_EQ(states, c.states);
}

INSTANTIATE_TEST_SUITE_P(ThreadPool, PoolCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PoolCase>& info) { return info.param.name; });

// Replaces the processor count to make the size predictable. This works only because the size is
// settled after construction: while the base constructor runs, a virtual call still reaches the
// base version.
class SizedPool : public ThreadPool {
 public:
  SizedPool(uint32_t minimum, uint32_t factor, uint32_t processors)
      : ThreadPool(minimum, factor, true), processors_(processors) {}

 protected:
  uint32_t processorCount() const override { return processors_; }

 private:
  uint32_t processors_;
};

TEST(ThreadPoolLifecycle, StartsAndStopsOnceAndSizesByProcessors) {
  ThreadPool pool(4, 2, false);
  EXPECT_FALSE(pool.submit([] { return 1ul; })) << "a pool that never started took a job";
  EXPECT_FALSE(pool.stop(true));
  ASSERT_TRUE(pool.start());
  EXPECT_FALSE(pool.start());
  EXPECT_EQ(pool.workerCount(), 4u);
  EXPECT_TRUE(pool.stop(false));
  EXPECT_FALSE(pool.stop(false));

  // Factor times processors gives 2 x 8 = 16 workers here; with 0 processors below, the minimum of
  // 3 remains. A minimum of 0 without sizing leaves no worker, and start refuses.
  SizedPool sixteen(2, 2, 8);
  ASSERT_TRUE(sixteen.start());
  EXPECT_EQ(sixteen.workerCount(), 16u);
  SizedPool unknownProcessors(3, 2, 0);
  ASSERT_TRUE(unknownProcessors.start());
  EXPECT_EQ(unknownProcessors.workerCount(), 3u);
  ThreadPool none(0, 2, false);
  EXPECT_FALSE(none.start());
}

// Beyond its capacity the pool refuses a job; a stop without drain hands back, unrun, the jobs
// that have not started and waits only for the running one.
TEST(ThreadPoolLifecycle, CapacityRefusesAndStopHandsBackTheJobsNotStarted) {
  ThreadPool pool(1, 1, false, 2);
  ASSERT_TRUE(pool.start());
  Gate gate;
  auto running = pool.submit([&gate] { return gate.pass(1); }, L"running");
  ASSERT_TRUE(running);
  // The pool has one worker and room for two waiting jobs. Until the worker has taken the first
  // job, that job would fill a place in the queue, and the third could be refused.
  ASSERT_TRUE(gate.waitRunning(1));
  auto second = pool.submit([] { return 2ul; }, L"second");
  auto third = pool.submit([] { return 3ul; }, L"third");
  ASSERT_TRUE(second && third);
  EXPECT_FALSE(pool.submit([] { return 4ul; }, L"fourth")) << "a job beyond the capacity was taken";
  std::vector<std::shared_ptr<ThreadJobBase>> dropped;
  // The gate opens late, so that stop on this thread has emptied the queue before the worker is
  // free; otherwise it might take the second job.
  std::thread opener([&gate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate.open();
  });
  EXPECT_TRUE(pool.stop(false, &dropped));
  opener.join();
  ASSERT_EQ(2u, dropped.size());
  EXPECT_EQ(L"second", dropped[0]->label());
  EXPECT_EQ(L"third", dropped[1]->label());
  EXPECT_EQ(ThreadJobBase::Done, running->state());
  EXPECT_EQ(ThreadJobBase::Queued, second->state());
  EXPECT_EQ(ThreadJobBase::Queued, third->state());
}

TEST(ThreadPoolLifecycle, AnEmptyCallableFailsTheJob) {
  ThreadPool pool(1, 1, false);
  ASSERT_TRUE(pool.start());
  // submit takes the empty function; the failure shows only in the job's state, as with a job that
  // throws.
  auto job = pool.submit(std::function<unsigned long()>());
  ASSERT_TRUE(job);
  job->waitDone();
  EXPECT_EQ(job->state(), ThreadJobBase::Failed);
}

}  // namespace
