// The lock the streaming parts take around shared state. The engine gives them the kernel's spin
// lock; tests may inject their own to watch the locking.
#pragma once

#include "kernelmode/kernel.h"

namespace hwstream {

class StreamLock {
 public:
  virtual ~StreamLock() = default;
  virtual void Acquire() = 0;
  virtual void Release() = 0;
};

class KernelSpinLock final : public StreamLock {
 public:
  KernelSpinLock() { KeInitializeSpinLock(&lock_); }
  void Acquire() override {
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    old_ = old;
  }
  void Release() override { KeReleaseSpinLock(&lock_, old_); }

 private:
  KSPIN_LOCK lock_{};
  KIRQL old_{};  // only the holder reads it
};

class LockHold {
 public:
  explicit LockHold(StreamLock& lock) : lock_(lock) { lock_.Acquire(); }
  ~LockHold() { lock_.Release(); }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;

 private:
  StreamLock& lock_;
};

}  // namespace hwstream
