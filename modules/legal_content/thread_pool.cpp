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

ThreadPool::ThreadPool(uint32_t minimumWorkers, uint32_t processorFactor, bool sizeByProcessors, size_t capacity)
    : queue_(capacity),
      minimumWorkers_(minimumWorkers),
      processorFactor_(processorFactor),
      sizeByProcessors_(sizeByProcessors) {}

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
  for (uint32_t index = 0; index < count; ++index) {
    Norvel::LibraryThread worker;
    if (!worker.start([this, index] { workerLoop(index); })) {
      // No thread for this worker: the pool stops again without draining.
      queue_.close();
      for (auto& made : workers_) made.joinOrDetach();
      workers_.clear();
      return false;
    }
    workers_.push_back(std::move(worker));
    started_.acquire();  // the next thread is made only once this one runs
  }
  running_.store(true);
  return true;
}

bool ThreadPool::stop(bool drain, std::vector<std::shared_ptr<ThreadJobBase>>* dropped) {
  if (!running_.exchange(false)) return false;
  std::lock_guard<std::mutex> guard(controlLock_);
  if (drain) queue_.waitEmpty();
  std::deque<std::shared_ptr<ThreadJobBase>> left = queue_.close();
  if (dropped != nullptr) dropped->insert(dropped->end(), left.begin(), left.end());
  // The workers end after the job in hand; one that stops its own pool is left to end so.
  for (auto& worker : workers_) worker.joinOrDetach();
  workers_.clear();
  return true;
}

ThreadJobHandle ThreadPool::submit(std::function<unsigned long()> callable, std::wstring label) {
  if (!running_.load()) return nullptr;
  auto job = std::make_shared<ThreadJob<unsigned long>>(std::move(callable));
  job->setLabel(std::move(label));
  std::shared_ptr<ThreadJobBase> queued = job;
  if (queue_.push(queued) == JobQueue::Push::Full) return nullptr;
  return job;
}

void ThreadPool::workerLoop(uint32_t /*index*/) {
  started_.release(1);
  std::shared_ptr<ThreadJobBase> job;
  while (queue_.pop(job)) {
    if (job->claim()) job->run();
    job.reset();
    queue_.finished();
  }
}

}  // namespace Tessel
