/*
 * Moves a fixed set of records through a cycle under one lock: free, down with a read, listed,
 * with the worker, and free again. Two index queues hold the free and the listed records; in the
 * other two states only the record's state field tells where it is. Each step first checks the
 * state it expects, so a repeated or misplaced call changes nothing and answers false.
 */
#include "frame/stream/work_pool.h"

namespace hwstream {

CaptureWorkPool::CaptureWorkPool(ULONG records, StreamLock* lock)
    : ownLock_(lock ? nullptr : std::make_unique<KernelSpinLock>()),
      lock_(lock ? *lock : *ownLock_),
      records_(new CaptureWorkRecord[records]),
      flushed_(new WorkItem[records]),
      size_(records),
      free_(records),
      listed_(records) {
  for (ULONG i = 0; i < records; ++i) {
    records_[i].index = i;
    free_.Push(i);
  }
}

// The range test comes first so that the index is read only from memory inside the array; the last
// comparison rejects a pointer into the middle of a record. No lock is needed, since an index is
// set only in the constructor.
bool CaptureWorkPool::Owns(const CaptureWorkRecord* record) const {
  return record && record >= records_.get() && record < records_.get() + size_ && record == &records_[record->index];
}

CaptureWorkRecord* CaptureWorkPool::Take(const WorkItem& item) {
  LockHold hold(lock_);
  if (free_.Empty()) return nullptr;
  CaptureWorkRecord& r = records_[free_.Pop()];
  r.item = item;
  r.state = WorkState::kDown;
  return &r;
}

bool CaptureWorkPool::Completed(CaptureWorkRecord* record, NTSTATUS status) {
  if (!Owns(record)) return false;
  LockHold hold(lock_);
  if (record->state != WorkState::kDown) return false;
  if (NT_SUCCESS(status)) {
    record->state = WorkState::kListed;
    listed_.Push(record->index);
    return true;
  }
  record->state = WorkState::kFree;
  record->item = WorkItem{};
  free_.Push(record->index);
  return false;
}

CaptureWorkRecord* CaptureWorkPool::NextForWorker() {
  LockHold hold(lock_);
  if (listed_.Empty()) return nullptr;
  CaptureWorkRecord& r = records_[listed_.Pop()];
  r.state = WorkState::kWorker;
  return &r;
}

bool CaptureWorkPool::Release(CaptureWorkRecord* record) {
  if (!Owns(record)) return false;
  LockHold hold(lock_);
  if (record->state != WorkState::kWorker) return false;
  record->state = WorkState::kFree;
  record->item = WorkItem{};
  free_.Push(record->index);
  return true;
}

ULONG CaptureWorkPool::Flush(const std::function<void(const WorkItem&)>& drop) {
  ULONG n = 0;
  {
    LockHold hold(lock_);
    while (!listed_.Empty()) {
      CaptureWorkRecord& r = records_[listed_.Pop()];
      // Copied out because the record may be taken again as soon as the lock is released, before
      // `drop` has run.
      flushed_[n++] = r.item;
      r.state = WorkState::kFree;
      r.item = WorkItem{};
      free_.Push(r.index);
    }
  }
  if (drop)
    for (ULONG i = 0; i < n; ++i) drop(flushed_[i]);
  return n;
}

ULONG CaptureWorkPool::Count(WorkState state) {
  LockHold hold(lock_);
  ULONG n = 0;
  for (ULONG i = 0; i < size_; ++i) n += records_[i].state == state;
  return n;
}

ULONG CaptureWorkPool::Outstanding() { return size_ - Count(WorkState::kFree); }

}  // namespace hwstream
