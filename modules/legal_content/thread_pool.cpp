#include "thread_pool.h"

#include <windows.h>

#include <algorithm>
#include <limits>

namespace Tessel {

Semaphore::Semaphore(uint64_t count, uint64_t maximum)
    : count_(count), maximum_(maximum == 0 ? std::numeric_limits<uint64_t>::max() : maximum) {}

void Semaphore::release(uint64_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  uint64_t added = std::min(count, maximum_ - count_);
  count_ += added;
  for (uint64_t i = 0; i < added; ++i) changed_.notify_one();
}

void Semaphore::acquire() {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [this] { return count_ != 0; });
  --count_;
}

ThreadJobBase::~ThreadJobBase() = default;

bool ThreadJobBase::claim() {
  uint32_t expected = Queued;
  return state_.compare_exchange_strong(expected, Running);
}

ThreadJob<unsigned long>::~ThreadJob() = default;

void ThreadJob<unsigned long>::run() {
  try {
    if (!callable_) throw std::bad_function_call();
    result_ = callable_();
    state_.store(Done);
  } catch (...) {
    state_.store(Failed);
  }
  completion_.release(1);
}

void JobQueue::push(std::shared_ptr<ThreadJobBase> job) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!accepting_) return;
    jobs_.push_back(std::move(job));
  }
  notEmpty_.notify_one();
}

bool JobQueue::pop(std::shared_ptr<ThreadJobBase>& job) {
  bool nowEmpty = false;
  {
    std::unique_lock<std::mutex> guard(lock_);
    if (closed_) return false;
    notEmpty_.wait(guard, [this] { return closed_ || !jobs_.empty(); });
    if (closed_) return false;
    job = std::move(jobs_.front());
    jobs_.pop_front();
    nowEmpty = jobs_.empty();
  }
  if (nowEmpty) drained_.notify_all();
  return true;
}

void JobQueue::close(bool drain) {
  {
    std::unique_lock<std::mutex> guard(lock_);
    accepting_ = false;
    if (drain) drained_.wait(guard, [this] { return jobs_.empty(); });
    closed_ = true;
  }
  notEmpty_.notify_all();
}

void JobQueue::reopen() {
  std::lock_guard<std::mutex> guard(lock_);
  closed_ = false;
  accepting_ = true;
}

ThreadPool::ThreadPool(uint32_t minimumWorkers, uint32_t processorFactor, bool sizeByProcessors)
    : minimumWorkers_(minimumWorkers), processorFactor_(processorFactor), sizeByProcessors_(sizeByProcessors) {}

ThreadPool::~ThreadPool() { ThreadPool::stop(false); }

uint32_t ThreadPool::processorCount() const {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

bool ThreadPool::start() {
  std::lock_guard<std::mutex> guard(controlLock_);
  if (running_.load()) return false;
  uint32_t count = minimumWorkers_;
  if (sizeByProcessors_) {
    uint32_t processors = processorCount();
    if (processors != 0) count = std::max(count, processors * processorFactor_);
    minimumWorkers_ = count;
  }
  if (count == 0) return false;
  // A queue closed by an earlier stop takes jobs again.
  queue_.reopen();
  try {
    for (uint32_t index = 0; index < count; ++index) {
      workers_.push_back(std::make_unique<std::thread>(&ThreadPool::workerLoop, this, index));
      started_.acquire();  // the next thread is made only once this one runs
    }
  } catch (...) {
    queue_.close(false);
    for (auto& worker : workers_) {
      if (worker->joinable()) worker->join();
    }
    workers_.clear();
    return false;
  }
  running_.store(true);
  return true;
}

bool ThreadPool::stop(bool drain) {
  if (!running_.exchange(false)) return false;
  std::lock_guard<std::mutex> guard(controlLock_);
  queue_.close(drain);
  for (auto& worker : workers_) {
    // (A worker stopping its own pool gets the resource-deadlock error of join.)
    if (worker->joinable()) worker->join();
  }
  workers_.clear();
  return true;
}

ThreadJobHandle ThreadPool::submit(std::function<unsigned long()> callable) {
  if (!running_.load()) return nullptr;
  auto job = std::make_shared<ThreadJob<unsigned long>>(std::move(callable));
  queue_.push(job);
  return job;
}

void ThreadPool::workerLoop(uint32_t /*index*/) {
  started_.release(1);
  std::shared_ptr<ThreadJobBase> job;
  while (queue_.pop(job)) {
    if (job->claim()) job->run();
    job.reset();
  }
}

}  // namespace Tessel
