// The streaming engine's state for one open filter: a queue set per direction, the echo-reference
// ring, the capture work records and the worker thread that runs capture processing.
//
// Locks, outermost first: the filter mutex, a direction's fast mutex (held by render processing in the
// writer's thread, by capture processing on the worker, and by STOP), then one spin lock at a time (a
// direction's lists, its request queue, the ring, the work records, the count of requests down).
// Completion routines take only spin locks.
#pragma once

#include <atomic>

#include "frame/aec_frame.h"
#include "frame/stream/echo_ring.h"
#include "frame/stream/take_in.h"
#include "frame/stream/work_pool.h"

namespace hwframe {

inline constexpr ULONG kPrimingSamples = 80;    // zeros queued at a side's first completion
inline constexpr KPRIORITY kWorkerPriority = 25;  // so capture processing keeps up with the capture pin

// A direction's state, changed only by pins 0 (capture) and 3 (render).
enum DirectionState : LONG { kNeverStarted = 0, kStopped = 1, kPaused = 2, kRunning = 3 };

struct EngineState;

class SpinHold {
 public:
  explicit SpinHold(KSPIN_LOCK& lock) : lock_(lock) { KeAcquireSpinLock(&lock_, &old_); }
  ~SpinHold() { KeReleaseSpinLock(&lock_, old_); }
  SpinHold(const SpinHold&) = delete;
  SpinHold& operator=(const SpinHold&) = delete;

 private:
  KSPIN_LOCK& lock_;
  KIRQL old_{};
};

// One direction's queue set. A request is in at most one of: down with the partner's target, on the
// work list (capture), or taken in (listed in `requests` and on the cancelable `queue`).
struct Direction {
  bool render = false;
  EngineState* engine = nullptr;
  FAST_MUTEX mutex{};
  std::atomic<LONG> state{kNeverStarted};
  LONG previous = kNeverStarted;
  // The partner pin's target (pin 2's for render, pin 1's for capture) from that pin's open to its
  // close; read and changed under `mutex`.
  PFILE_OBJECT target = nullptr;

  KSPIN_LOCK listLock{};  // input, processed and requests
  hwstream::InputList input;
  hwstream::ProcessedList processed;
  hwstream::RequestList requests;

  LIST_ENTRY queue{};  // the taken-in requests, cancelable
  KSPIN_LOCK queueLock{};
  std::atomic<ULONGLONG> firstCompletion{0};  // 0 until the first completion since the last stop
};

struct EngineState {
  explicit EngineState(AecDeviceExtension* device);

  AecDeviceExtension* device;
  Direction render;
  Direction capture;
  hwstream::EchoRing ring;
  SHORT reference[hwstream::kBlockSamples] = {};  // the worker's
  std::atomic<bool> bothSidesStarted{false};
  std::atomic<bool> ringUnderflow{false};
  std::atomic<bool> ringOverflow{false};

  hwstream::CaptureWorkPool work;
  PKTHREAD worker = nullptr;
  std::atomic<bool> stopWorker{false};
  KSEMAPHORE semaphore{};
  KEVENT workerStarted{};

  // Requests passed down with one of the engine's completion routines and not yet back.
  KSPIN_LOCK downLock{};
  LONG down = 0;
};

inline EngineState* EngineOf(const AecDeviceExtension* device) { return device->engine; }

// Engine time: the performance counter divided by SYSSPEED; never 0.
ULONGLONG EngineTime(const EngineState* e);

// The streaming paths (engine_stream.cpp).
void ResetQueueSet(Direction& d);
void FlushCaptureWork(EngineState* e, NTSTATUS status);
void CountDown(EngineState* e, LONG delta);
LONG RequestsDown(EngineState* e);
// The capture worker's thread routine; the context is the engine.
void EngineWorkerThread(PVOID context);

}  // namespace hwframe
