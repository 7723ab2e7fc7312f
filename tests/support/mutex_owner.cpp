#include "norvel_test/mutex_owner.h"

#include <windows.h>

#include "base/unique_handle.h"

namespace NorvelTest {

MutexOwner::MutexOwner(const std::wstring& name, bool abandon) {
  worker_ = std::thread([this, name, abandon] {
    Norvel::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
    DWORD wait = mutex ? WaitForSingleObject(mutex.get(), 10000) : WAIT_FAILED;
    const bool owned = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    std::unique_lock<std::mutex> guard(lock_);
    owned_ = owned;
    taken_ = true;
    changed_.notify_all();
    if (abandon) return;  // the thread ends owning it
    changed_.wait(guard, [this] { return released_; });
    if (owned) ReleaseMutex(mutex.get());
  });
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [this] { return taken_; });
}

MutexOwner::~MutexOwner() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    released_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

}  // namespace NorvelTest
