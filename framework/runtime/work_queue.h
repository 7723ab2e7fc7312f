// The queue between a module's delivery callbacks and the worker thread(s) that drain it:
// first in, first out, with a cap. A stop never waits for it to drain: close() hands back what
// no worker has taken (the owner logs and drops each), and the item a worker holds is cut by
// the module's stop signal, which the item watches.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace Norvel {

template <typename Item>
class WorkQueue {
 public:
  enum class Push { Queued, Full, Closed };

  // At most `capacity` items wait (0: none may).
  explicit WorkQueue(size_t capacity) : capacity_(capacity) {}
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Appended at the back; refused when `capacity` items wait or once the queue is closed (the
  // item stays with the caller, who records the refusal).
  Push push(Item& item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return Push::Closed;
      if (items_.size() >= capacity_) return Push::Full;
      items_.push_back(std::move(item));
    }
    notEmpty_.notify_one();
    return Push::Queued;
  }

  // Waits for the front item; false once the queue is closed (a waiting pop wakes up then).
  // A taken item counts as in work until finished() is called for it.
  bool pop(Item& item) {
    std::unique_lock<std::mutex> lock(mutex_);
    notEmpty_.wait(lock, [this] { return closed_ || !items_.empty(); });
    if (closed_) return false;
    item = std::move(items_.front());
    items_.pop_front();
    ++inWork_;
    if (items_.empty()) changed_.notify_all();
    return true;
  }

  // The item taken by a pop has been handled.
  void finished() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (inWork_ > 0) --inWork_;
    }
    changed_.notify_all();
  }

  // Stops accepting, wakes every waiting pop (which returns false) and hands back, in order,
  // what no worker took. Items in work stay with their workers.
  std::deque<Item> close() {
    std::deque<Item> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      dropped.swap(items_);
    }
    notEmpty_.notify_all();
    changed_.notify_all();
    return dropped;
  }

  // Waits until no item is queued (the workers took them all) or the queue is closed.
  void waitEmpty() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || items_.empty(); });
  }

  // Accepts items again after close().
  void reopen() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = false;
  }

  // Nothing queued and nothing in work.
  bool idle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.empty() && inWork_ == 0;
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }
  bool closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }
  size_t capacity() const { return capacity_; }

 private:
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable notEmpty_;
  std::condition_variable changed_;
  std::deque<Item> items_;
  size_t inWork_ = 0;
  bool closed_ = false;
};

}  // namespace Norvel
