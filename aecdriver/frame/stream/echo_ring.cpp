/*
 * Keeps samples in a circular buffer that Write fills, Read empties and Shift lengthens or
 * shortens at the read end. SetUp must come first, then Prime lays down zeros as the starting
 * latency, which Read leaves unconsumed until a Write has set written_. One lock guards storage,
 * positions and counters. The two positions are equal in a full and in an empty ring, so held
 * tells them apart.
 */
#include "frame/stream/echo_ring.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace hwstream {

EchoRing::EchoRing(StreamLock* lock)
    : ownLock_(lock ? nullptr : std::make_unique<KernelSpinLock>()), lock_(lock ? *lock : *ownLock_) {}

NTSTATUS EchoRing::SetUp(ULONG capacity, ULONG overflowLevel) {
  if (capacity == 0) return STATUS_INVALID_PARAMETER;
  std::unique_ptr<SHORT[]> storage(new (std::nothrow) SHORT[capacity]());
  if (!storage) return STATUS_INSUFFICIENT_RESOURCES;
  LockHold hold(lock_);
  storage_ = std::move(storage);
  capacity_ = capacity;
  overflowLevel_ = overflowLevel;
  readPos_ = writePos_ = 0;
  c_ = RingCounters{};
  written_ = false;
  return STATUS_SUCCESS;
}

void EchoRing::Free() {
  // Declared outside the locked block, so the memory is freed only after the lock is released.
  std::unique_ptr<SHORT[]> gone;
  {
    LockHold hold(lock_);
    gone = std::move(storage_);
    capacity_ = 0;
    readPos_ = writePos_ = 0;
    c_ = RingCounters{};
    written_ = false;
  }
}

NTSTATUS EchoRing::Write(const SHORT* samples, ULONG n) {
  if (!samples && n) return STATUS_INVALID_PARAMETER;
  LockHold hold(lock_);
  if (!storage_) return STATUS_INVALID_DEVICE_STATE;
  ++c_.writeCalls;
  bool overflow = false;
  for (ULONG i = 0; i < n; ++i) {
    if (c_.held == capacity_) {
      // A full ring drops the rest of the input and keeps the older samples. With capacity 8000,
      // held 7990 and n 60, ten are stored and the other 50 are added to overflowCount.
      c_.overflowCount += n - i;
      overflow = true;
      break;
    }
    // Above the level samples are still stored; the count turns into an overflow status only past
    // kOverflowReportCount and restarts once a sample finds the ring at or below the level.
    if (c_.held > overflowLevel_) {
      ++c_.overflowCount;
      if (c_.overflowCount > kOverflowReportCount) overflow = true;
    } else {
      c_.overflowCount = 0;
    }
    storage_[writePos_] = samples[i];
    writePos_ = writePos_ + 1 == capacity_ ? 0 : writePos_ + 1;
    ++c_.held;
  }
  written_ = true;
  return overflow ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTSTATUS EchoRing::Read(SHORT* buffer, ULONG n) {
  if (!buffer && n) return STATUS_INVALID_PARAMETER;
  // Until the render side writes after a priming, the capture side hears silence and the primed
  // latency stays whole.
  if (!written_) {
    std::fill(buffer, buffer + n, SHORT{0});
    return STATUS_SUCCESS;
  }
  LockHold hold(lock_);
  if (!storage_) {
    std::fill(buffer, buffer + n, SHORT{0});
    return STATUS_INVALID_DEVICE_STATE;
  }
  ++c_.readCalls;
  const ULONG take = std::min(n, c_.held);
  // The copy is split at the end of the storage: capacity 8000, readPos_ 7980 and take 60 give 20
  // samples from the end and 40 from the start.
  const ULONG first = std::min(take, capacity_ - readPos_);
  std::memcpy(buffer, &storage_[readPos_], first * sizeof(SHORT));
  std::memcpy(buffer + first, &storage_[0], (take - first) * sizeof(SHORT));
  readPos_ = (readPos_ + take) % capacity_;
  c_.held -= take;
  if (take < n) {
    std::fill(buffer + take, buffer + n, SHORT{0});
    c_.underflowSamples += n - take;
    return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

NTSTATUS EchoRing::Prime(ULONG zeros) {
  LockHold hold(lock_);
  if (!storage_ || zeros > capacity_) {
    written_ = false;
    return storage_ ? STATUS_INVALID_PARAMETER : STATUS_INVALID_DEVICE_STATE;
  }
  c_ = RingCounters{};
  readPos_ = 0;
  std::fill(&storage_[0], &storage_[0] + zeros, SHORT{0});
  writePos_ = zeros == capacity_ ? 0 : zeros;
  c_.held = zeros;
  written_ = false;
  return STATUS_SUCCESS;
}

NTSTATUS EchoRing::Shift(LONG delta) {
  if (delta == 0) return STATUS_SUCCESS;
  LockHold hold(lock_);
  if (!storage_) return STATUS_INVALID_DEVICE_STATE;
  if (delta > 0) {
    const ULONG d = static_cast<ULONG>(delta);
    if (d > capacity_ - c_.held) return STATUS_INVALID_PARAMETER;
    // Steps the read position back over free room, which is then zeroed to add latency: readPos_
    // 10 with d 30 and capacity 8000 becomes 7980.
    readPos_ = (readPos_ + capacity_ - d) % capacity_;
    for (ULONG i = 0, p = readPos_; i < d; ++i, p = p + 1 == capacity_ ? 0 : p + 1) storage_[p] = 0;
    c_.held += d;
  } else {
    // Widened before negating so the most negative shift cannot overflow.
    const uint64_t d = static_cast<uint64_t>(-static_cast<int64_t>(delta));
    // At least one sample must remain, so a cut equal to held is refused too.
    if (c_.held <= d) return STATUS_INVALID_PARAMETER;
    readPos_ = static_cast<ULONG>((readPos_ + d) % capacity_);
    c_.held -= static_cast<ULONG>(d);
  }
  return STATUS_SUCCESS;
}

void EchoRing::Reset() {
  LockHold hold(lock_);
  readPos_ = writePos_ = 0;
  c_ = RingCounters{};
}

RingCounters EchoRing::Counters() {
  LockHold hold(lock_);
  return c_;
}

bool EchoRing::WrittenSincePriming() { return written_; }

ULONG EchoRing::ReadPosition() {
  LockHold hold(lock_);
  return readPos_;
}

ULONG EchoRing::WritePosition() {
  LockHold hold(lock_);
  return writePos_;
}

}  // namespace hwstream
