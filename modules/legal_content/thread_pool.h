// A fixed set of worker threads taking jobs from one queue. The legal-content module runs its
// requests on a pool of four, so that the host's delivery thread returns at once.
//
// A job is a callable returning a 32-bit result, with a state word (0 queued, 1 running,
// 2 done, 3 failed) and a completion semaphore released once when it ran. The queue holds at
// most the pool's capacity of jobs: `submit` refuses one beyond it. `stop` with drain runs
// every job queued before it; without drain the jobs no worker has taken are dropped unrun
// (handed to the caller, who logs them) and the running ones finish (each watches the stop of
// its owner). A stopped pool can be started again: `start` reopens the queue, and every job
// submitted after the restart runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/module_threads.h"
#include "runtime/work_queue.h"

namespace Tessel {

// A counting semaphore; a maximum of 0 means no maximum.
class Semaphore {
 public:
  Semaphore(uint64_t count, uint64_t maximum);
  // Adds min(count, maximum - current) and wakes that many waiters.
  void release(uint64_t count = 1);
  void acquire();

 private:
  std::condition_variable changed_;
  std::mutex lock_;
  uint64_t count_;
  uint64_t maximum_;
};

class ThreadJobBase {
 public:
  enum State : uint32_t { Queued = 0, Running = 1, Done = 2, Failed = 3 };

  virtual ~ThreadJobBase();
  virtual void run() = 0;

  // What the job is for, for the records of a job that is refused or dropped.
  const std::wstring& label() const { return label_; }
  void setLabel(std::wstring label) { label_ = std::move(label); }

  uint32_t state() const { return state_.load(); }
  // Queued -> Running; true for exactly one caller.
  bool claim();
  // Waits until the job ran (a job that never runs is never released).
  void waitDone() { completion_.acquire(); }

 protected:
  Semaphore completion_{0, 0};
  std::atomic<uint32_t> state_{Queued};
  std::wstring label_;
};

template <typename Result>
class ThreadJob;

template <>
class ThreadJob<unsigned long> : public ThreadJobBase {
 public:
  explicit ThreadJob(std::function<unsigned long()> callable) : callable_(std::move(callable)) {}
  ~ThreadJob() override;
  // Calls the callable and keeps its result (state Done); a throwing or empty callable ends
  // in Failed. The completion semaphore is released in both cases.
  void run() override;
  unsigned long result() const { return result_; }

 private:
  unsigned long result_ = 0;
  std::function<unsigned long()> callable_;
};

using ThreadJobHandle = std::shared_ptr<ThreadJob<unsigned long>>;

using JobQueue = Norvel::WorkQueue<std::shared_ptr<ThreadJobBase>>;

class ThreadPool {
 public:
  static constexpr size_t kDefaultCapacity = 1024;

  // With `sizeByProcessors` the pool runs max(minimum, logical processors x factor) workers,
  // otherwise `minimum`. At most `capacity` jobs wait. No thread is made here.
  ThreadPool(uint32_t minimumWorkers, uint32_t processorFactor, bool sizeByProcessors,
             size_t capacity = kDefaultCapacity);
  // Stops without draining; the jobs still queued are released unrun.
  virtual ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // True when the workers were started now; false when running already, for a worker count of
  // 0, or when a thread could not be made (the pool is then stopped again).
  virtual bool start();
  virtual bool isRunning() const { return running_.load(); }
  // True when a running pool was stopped now. Without drain the jobs that have not started
  // are dropped: into `dropped` when given. Called from one of its own workers, that worker is
  // left to end on its own after its job.
  virtual bool stop(bool drain) { return stop(drain, nullptr); }
  bool stop(bool drain, std::vector<std::shared_ptr<ThreadJobBase>>* dropped);

  // The new job, queued; an empty handle when the pool is not running or `capacity` jobs wait.
  ThreadJobHandle submit(std::function<unsigned long()> callable, std::wstring label = L"");

  size_t workerCount() const { return workers_.size(); }

 protected:
  // The number of logical processors (a seam for the sizing rule).
  virtual uint32_t processorCount() const;

 private:
  void workerLoop(uint32_t index);

  std::vector<Norvel::LibraryThread> workers_;
  Semaphore started_{0, 0};
  std::mutex controlLock_;
  JobQueue queue_;
  uint32_t minimumWorkers_;
  uint32_t processorFactor_;
  bool sizeByProcessors_;
  std::atomic<bool> running_{false};
};

}  // namespace Tessel
