// A named mutex owned by a thread of the test's own for as long as the owner lives (a mutex
// belongs to a thread), as another process of the suite would hold it; or, with `abandon`,
// left by a thread that ended owning it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace NorvelTest {

class MutexOwner {
 public:
  // Waits at most 10 s for the mutex.
  explicit MutexOwner(const std::wstring& name, bool abandon = false);
  ~MutexOwner();
  MutexOwner(const MutexOwner&) = delete;
  MutexOwner& operator=(const MutexOwner&) = delete;

  bool owned() const { return owned_; }

 private:
  std::thread worker_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool taken_ = false;
  bool owned_ = false;
  bool released_ = false;
};

}  // namespace NorvelTest
