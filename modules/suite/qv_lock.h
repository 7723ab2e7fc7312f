// A small recursive lock over a critical section with a hold count, and its scoped holder.
// Base of the suite-library wrappers and of the protection category model; other deliverables
// that need the same lock include this header.
#pragma once

#include <windows.h>

class CQvLock {
 public:
  CQvLock() { InitializeCriticalSection(&section_); }
  virtual ~CQvLock() { DeleteCriticalSection(&section_); }
  CQvLock(const CQvLock&) = delete;
  CQvLock& operator=(const CQvLock&) = delete;

  void Lock() {
    EnterCriticalSection(&section_);
    ++holdCount_;
  }
  void Unlock() {
    --holdCount_;
    LeaveCriticalSection(&section_);
  }
  // How many times the lock is held now (recursive holds of one thread counted); meaningful to
  // the holder only.
  int HoldCount() const { return holdCount_; }

 private:
  int holdCount_ = 0;
  CRITICAL_SECTION section_;
};

// Holds a CQvLock from its construction until Unlock or the end of its scope, once. A guard on
// a null lock does nothing.
class CQvLockGuard {
 public:
  explicit CQvLockGuard(CQvLock* lock) : lock_(lock) {
    if (lock_ != nullptr) lock_->Lock();
  }
  ~CQvLockGuard() { Unlock(); }
  CQvLockGuard(const CQvLockGuard&) = delete;
  CQvLockGuard& operator=(const CQvLockGuard&) = delete;

  void Unlock() {
    if (lock_ != nullptr) {
      lock_->Unlock();
      lock_ = nullptr;
    }
  }

 private:
  CQvLock* lock_;
};
