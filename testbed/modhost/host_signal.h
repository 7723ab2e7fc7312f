// Wakes the host's main thread when something it waits for happened (a topic seen, an
// unload requested, an answer to one of its requests).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ModHost {

class HostSignal {
 public:
  void notify() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++count_;
    }
    changed_.notify_all();
  }
  // Waits until notify was called since the last wait, or the time passed.
  void waitFor(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, limit, [&] { return count_ != seen_; });
    seen_ = count_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  unsigned long long count_ = 0;
  unsigned long long seen_ = 0;
};

}  // namespace ModHost
