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

inline constexpr ULONG kPrimingSamples = 80;      // zeros queued at a side's first completion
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

  // Requests passed down with one of the engine's completion routines and not yet back, the first
  // kDownSlots of them by name so the last close can cancel them. While the close cancels, their
  // completions are held (the request stays valid for the cancel) and resumed by the close; those
  // still down after the close's bound are abandoned: their completions touch nothing but this
  // block, which the last of them frees when the filter has closed meanwhile.
  static constexpr int kDownSlots = 64;
  struct DownSlot {
    PIRP irp = nullptr;
    PIO_COMPLETION_ROUTINE routine = nullptr;
    PVOID context = nullptr;
    bool held = false;
    bool abandoned = false;
  };
  KSPIN_LOCK downLock{};
  LONG down = 0;
  DownSlot downSlots[kDownSlots];
  bool cancelling = false;
  LONG abandoned = 0;
  bool orphaned = false;  // the filter closed with requests abandoned: the last of them frees the block
  bool waiting = false;   // the last close waits: progress is set when a request comes back
  KEVENT progress{};      // or the worker finishes a read
};

inline EngineState* EngineOf(const AecDeviceExtension* device) { return device->engine; }

// Engine time: the performance counter divided by SYSSPEED; never 0.
ULONGLONG EngineTime(const EngineState* e);

// The streaming paths (engine_stream.cpp).
void ResetQueueSet(Direction& d);
void FlushCaptureWork(EngineState* e, NTSTATUS status);
// A request about to go down with `routine`; every such routine starts with CameBack and returns
// STATUS_MORE_PROCESSING_REQUIRED at once when it answers kHeld, and STATUS_SUCCESS (touching
// nothing else) when it answers kAbandoned.
void SentDown(EngineState* e, PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context);
enum class Return { kNormal, kHeld, kAbandoned };
Return CameBack(EngineState* e, PIRP irp);
// The last touch of the engine by a completion routine.
void CountBack(EngineState* e);
// The last close: cancels what is down, waits up to kCloseBound for it and the worker's reads, and
// abandons what is still out.
void EndRequestsDown(EngineState* e);
// The worker has finished a read: a waiting close looks again.
void WorkerProgress(EngineState* e);
// Frees the block (engine.cpp).
void DestroyEngine(EngineState* e);
inline constexpr LONGLONG kCloseBound = 2 * 10000000LL;  // 2 s in 100 ns units
// The capture worker's thread routine; the context is the engine.
void EngineWorkerThread(PVOID context);

}  // namespace hwframe
