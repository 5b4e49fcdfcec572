// The echo-reference ring: what the render side played, held back by the primed latency, read by
// the capture side one block at a time and moved by the delay tracker.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "frame/stream/stream_lock.h"
#include "kernelmode/ntstatus.h"

namespace hwstream {

inline constexpr ULONG kRingCapacity = 8000;  // one second at 8000 Hz
inline constexpr ULONG kOverflowReportCount = 32000;

// The five counters copied into the ring statistics block, in that order.
struct RingCounters {
  ULONG held = 0;
  ULONG overflowCount = 0;
  ULONG underflowSamples = 0;
  ULONG readCalls = 0;
  ULONG writeCalls = 0;
};

class EchoRing {
 public:
  // Without a lock the ring uses a kernel spin lock of its own.
  explicit EchoRing(StreamLock* lock = nullptr);

  // Allocates the storage; STATUS_INSUFFICIENT_RESOURCES when it cannot. Every other operation on a
  // ring without storage answers STATUS_INVALID_DEVICE_STATE (reads give silence).
  NTSTATUS SetUp(ULONG capacity = kRingCapacity, ULONG overflowLevel = 800);
  void Free();
  bool HasStorage() const { return storage_ != nullptr; }

  // STATUS_SUCCESS or STATUS_BUFFER_OVERFLOW; the written samples stay in the ring either way, up to
  // its capacity.
  NTSTATUS Write(const SHORT* samples, ULONG n);
  // Fills all n samples of buffer; STATUS_UNSUCCESSFUL on underflow (held samples first, then zeros).
  NTSTATUS Read(SHORT* buffer, ULONG n);
  NTSTATUS Prime(ULONG zeros);
  NTSTATUS Shift(LONG delta);
  void Reset();

  RingCounters Counters();
  bool WrittenSincePriming();
  ULONG ReadPosition();
  ULONG WritePosition();

 private:
  std::unique_ptr<KernelSpinLock> ownLock_;  // before lock_: it may refer to it
  StreamLock& lock_;
  std::unique_ptr<SHORT[]> storage_;
  ULONG capacity_ = 0;
  ULONG overflowLevel_ = 0;
  ULONG readPos_ = 0;
  ULONG writePos_ = 0;
  RingCounters c_;
  std::atomic<bool> written_{false};  // read without the lock by Read's early exit
};

}  // namespace hwstream
