// The capture work records: one goes with each read passed down to the capture pin and carries it
// to the worker thread. Every record has one owner at a time (free, down with the capture pin,
// listed for the worker, or with the worker), and only its owner's step moves it on, so a record
// is never given back twice or taken back while it is still on its way.
#pragma once

#include <functional>
#include <memory>

#include "frame/stream/stream_lock.h"
#include "frame/stream/take_in.h"

namespace hwstream {

inline constexpr ULONG kWorkRecords = 16;

struct WorkItem {
  void* pin = nullptr;
  void* filter = nullptr;
  void* request = nullptr;
  void* owner = nullptr;  // what the read's completion reports to (the pin may be gone by then)
  ULONG channels = 1;
};

enum class WorkState { kFree, kDown, kListed, kWorker };

struct CaptureWorkRecord {
  WorkItem item;
  WorkState state = WorkState::kFree;
  ULONG index = 0;
};

class CaptureWorkPool {
 public:
  explicit CaptureWorkPool(ULONG records = kWorkRecords, StreamLock* lock = nullptr);

  // A record for a read about to go down; null when all are out (the read then goes unprocessed).
  CaptureWorkRecord* Take(const WorkItem& item);
  // The capture pin finished the read, whatever the outcome. On success the record is listed for
  // the worker and the answer is true (release the worker's semaphore once); on failure or
  // cancellation it comes back at once. False also for a record that was not down.
  bool Completed(CaptureWorkRecord* record, NTSTATUS status);
  // The oldest listed record, now the worker's; null when a flush emptied the list after the
  // semaphore was released (the worker then just waits again).
  CaptureWorkRecord* NextForWorker();
  // The worker is done with its record. False when the record was not the worker's.
  bool Release(CaptureWorkRecord* record);
  // STOP or close: every listed record leaves the list and comes back, and its request goes to
  // `drop` (outside the lock) for the caller to complete. Records still down return through
  // Completed, the worker's through Release. Answers how many were flushed.
  // Callers are serialised with each other (STOP and close run under the filter mutex).
  ULONG Flush(const std::function<void(const WorkItem&)>& drop);

  ULONG Count(WorkState state);
  // Records not free: the last close waits for this to reach 0 before freeing the pool.
  ULONG Outstanding();

 private:
  bool Owns(const CaptureWorkRecord* record) const;
  std::unique_ptr<KernelSpinLock> ownLock_;  // before lock_: it may refer to it
  StreamLock& lock_;
  std::unique_ptr<CaptureWorkRecord[]> records_;
  std::unique_ptr<WorkItem[]> flushed_;
  ULONG size_;
  IndexFifo free_;
  IndexFifo listed_;
};

}  // namespace hwstream
