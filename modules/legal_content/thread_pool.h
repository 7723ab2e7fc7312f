// A fixed set of worker threads taking jobs from one queue. The legal-content module runs its
// requests on a pool of four, so that the host's delivery thread returns at once.
//
// A job is a callable returning a 32-bit result, with a state word (0 queued, 1 running,
// 2 done, 3 failed) and a completion semaphore released once when it ran. `stop` with drain
// runs every job queued before it; without drain the jobs no worker has taken stay in the
// queue. A stopped pool can be started again: `start` reopens the queue, so the jobs left in
// it and every job submitted after the restart run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

  uint32_t state() const { return state_.load(); }
  // Queued -> Running; true for exactly one caller.
  bool claim();
  // Waits until the job ran (a job that never runs is never released).
  void waitDone() { completion_.acquire(); }

 protected:
  Semaphore completion_{0, 0};
  std::atomic<uint32_t> state_{Queued};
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

class JobQueue {
 public:
  // Appends the job while the queue accepts jobs; otherwise the job is dropped.
  void push(std::shared_ptr<ThreadJobBase> job);
  // Waits for a job; false once the queue is closed.
  bool pop(std::shared_ptr<ThreadJobBase>& job);
  // Stops accepting; with drain first waits until every queued job was taken. Wakes every
  // waiting worker, which then ends.
  void close(bool drain);
  // Accepts jobs again and lets workers take them.
  void reopen();

 private:
  std::deque<std::shared_ptr<ThreadJobBase>> jobs_;
  std::mutex lock_;
  std::condition_variable notEmpty_;
  std::condition_variable drained_;
  bool closed_ = false;
  bool accepting_ = true;
};

class ThreadPool {
 public:
  // With `sizeByProcessors` the pool runs max(minimum, logical processors x factor) workers,
  // otherwise `minimum`. No thread is made here.
  ThreadPool(uint32_t minimumWorkers, uint32_t processorFactor, bool sizeByProcessors);
  // Stops without draining; the jobs still queued are released unrun.
  virtual ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // True when the workers were started now; false when running already, for a worker count of
  // 0, or when a thread could not be made (the pool is then stopped again).
  virtual bool start();
  virtual bool isRunning() const { return running_.load(); }
  // True when a running pool was stopped now. Must not be called from one of its workers.
  virtual bool stop(bool drain);

  // The new job, queued; an empty handle when the pool is not running.
  ThreadJobHandle submit(std::function<unsigned long()> callable);

  size_t workerCount() const { return workers_.size(); }

 protected:
  // The number of logical processors (a seam for the sizing rule).
  virtual uint32_t processorCount() const;

 private:
  void workerLoop(uint32_t index);

  std::vector<std::unique_ptr<std::thread>> workers_;
  Semaphore started_{0, 0};
  std::mutex controlLock_;
  JobQueue queue_;
  uint32_t minimumWorkers_;
  uint32_t processorFactor_;
  bool sizeByProcessors_;
  std::atomic<bool> running_{false};
};

}  // namespace Tessel
