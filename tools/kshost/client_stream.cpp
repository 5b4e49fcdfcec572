/*
 * Sends stream reads and writes to a pin as hand-built IRPs and hands the results back in the
 * order they were sent. Write, Read and Send fill a Slot and pass it to Submit, which queues it
 * and calls the driver. Completed marks the slot finished on whatever thread the driver completes
 * it, and Reap takes finished slots off the front and frees their IRPs. The mutex guards the queue
 * and the order count, and is not held across a call into the driver.
 */
#include "client_stream.h"

#include <algorithm>
#include <cstring>

namespace kshost {

ClientStream::ClientStream(HANDLE pin, Kind kind, unsigned channels)
    : pin_(pin), kind_(kind), channels_(channels ? channels : 1) {}

// Cancelling comes before the lock is taken, because a cancelled request can finish on this thread
// and Completed locks the same mutex.
ClientStream::~ClientStream() {
  CancelAll();
  std::lock_guard lock(mutex_);
  for (auto& slot : slots_) {
    if (slot->done.load()) {
      IoFreeIrp(slot->irp);
    } else {
      // Still the driver's: its buffer has to outlive it.
      (void)slot.release();
    }
  }
  slots_.clear();
}

NTSTATUS ClientStream::Write(const int16_t* samples, size_t frames) {
  auto slot = std::make_unique<Slot>();
  slot->frame.assign(samples, samples + frames * channels_);
  const ULONG bytes = static_cast<ULONG>(slot->frame.size() * 2);
  KSSTREAM_HEADER h{};
  h.Size = sizeof h;
  h.FrameExtent = h.DataUsed = bytes;
  h.Data = bytes ? slot->frame.data() : nullptr;
  std::memcpy(slot->header, &h, sizeof h);
  return Submit(std::move(slot), sizeof h);
}

NTSTATUS ClientStream::Read(size_t frames) {
  auto slot = std::make_unique<Slot>();
  slot->frame.assign(frames * channels_, 0);
  const ULONG bytes = static_cast<ULONG>(slot->frame.size() * 2);
  KSSTREAM_HEADER h{};
  h.Size = sizeof h;
  h.FrameExtent = bytes;
  h.Data = bytes ? slot->frame.data() : nullptr;
  std::memcpy(slot->header, &h, sizeof h);
  return Submit(std::move(slot), sizeof h);
}

NTSTATUS ClientStream::Send(ULONG frameExtent, ULONG dataUsed, ULONG headerSize) {
  auto slot = std::make_unique<Slot>();
  // Rounds the larger byte count up to whole 16-bit samples: an extent of 5 with 3 used gives (5 +
  // 1) / 2 = 3 samples. With both at 0 the frame is empty and the header carries a null Data
  // pointer.
  slot->frame.assign((std::max(frameExtent, dataUsed) + 1) / 2, 0);
  KSSTREAM_HEADER h{};
  h.Size = std::min<ULONG>(headerSize, sizeof slot->header);
  h.FrameExtent = frameExtent;
  h.DataUsed = dataUsed;
  h.Data = slot->frame.empty() ? nullptr : slot->frame.data();
  std::memcpy(slot->header, &h, sizeof h);
  return Submit(std::move(slot), std::min<ULONG>(headerSize, sizeof slot->header));
}

NTSTATUS ClientStream::Submit(std::unique_ptr<Slot> owned, ULONG headerSize) {
  PFILE_OBJECT file = qz::kernelmode::FileObjectOfHandle(pin_);
  if (!file) return STATUS_INVALID_HANDLE;
  PDEVICE_OBJECT device = IoGetRelatedDeviceObject(file);
  PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  Slot* slot = owned.get();
  slot->irp = irp;
  slot->owner = this;
  irp->RequestorMode = UserMode;
  irp->UserBuffer = slot->header;
  irp->Tail.Overlay.Thread = KeGetCurrentThread();
  irp->Tail.Overlay.OriginalFileObject = file;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = kind_ == Kind::kWrite ? IOCTL_KS_WRITE_STREAM : IOCTL_KS_READ_STREAM;
  next->Parameters.DeviceIoControl.OutputBufferLength = headerSize;
  next->FileObject = file;
  IoSetCompletionRoutine(irp, Completed, slot, TRUE, TRUE, TRUE);
  {
    // The slot is queued and numbered before the driver is called, because Completed may run
    // inside IoCallDriver and looks for it in the queue. The lock has to end first for the same
    // reason.
    std::lock_guard lock(mutex_);
    slot->id = nextId_++;
    slots_.push_back(std::move(owned));
  }
  const NTSTATUS status = IoCallDriver(device, irp);
  return status;
}

NTSTATUS ClientStream::Completed(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* slot = static_cast<Slot*>(context);
  ClientStream* self = slot->owner;
  std::lock_guard lock(self->mutex_);
  slot->status = irp->IoStatus.Status;
  slot->information = irp->IoStatus.Information;
  slot->done.store(true);
  // Ids in the queue are consecutive, so an id minus the front's id is its index. With 0, 1 and 2
  // out, 1 finishing first is counted and lowestOut_ stays 0; when 0 finishes, the loop steps over
  // both and stops at 2.
  if (slot->id != self->lowestOut_) {
    ++self->outOfOrder_;
  } else if (!self->slots_.empty()) {
    const uint64_t first = self->slots_.front()->id;
    while (self->lowestOut_ - first < self->slots_.size() && self->slots_[self->lowestOut_ - first]->done.load())
      ++self->lowestOut_;
  }
  // The IRP stays the stream's until the request is reaped.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

std::vector<ClientStream::Done> ClientStream::Reap() {
  std::vector<Done> out;
  std::lock_guard lock(mutex_);
  while (!slots_.empty() && slots_.front()->done.load()) {
    std::unique_ptr<Slot> slot = std::move(slots_.front());
    slots_.pop_front();
    Done d{slot->id, slot->status, slot->information, {}};
    KSSTREAM_HEADER h;
    std::memcpy(&h, slot->header, sizeof h);
    // For a read the length comes from the header as it stands after completion, cut to the frame
    // so that a larger DataUsed cannot run past the buffer. A failed request gives no samples.
    const size_t used =
        kind_ == Kind::kWrite ? slot->frame.size() : std::min<size_t>(h.DataUsed / 2, slot->frame.size());
    if (NT_SUCCESS(d.status)) d.samples.assign(slot->frame.begin(), slot->frame.begin() + static_cast<ptrdiff_t>(used));
    IoFreeIrp(slot->irp);
    out.push_back(std::move(d));
  }
  return out;
}

size_t ClientStream::outstanding() const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(
      std::count_if(slots_.begin(), slots_.end(), [](const auto& s) { return !s->done.load(); }));
}

size_t ClientStream::unreaped() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

void ClientStream::CancelAll() {
  std::vector<PIRP> out;
  {
    std::lock_guard lock(mutex_);
    for (const auto& s : slots_) {
      if (!s->done.load()) out.push_back(s->irp);
    }
  }
  // Outside the lock: a cancel routine may complete the request on this thread.
  for (PIRP irp : out) IoCancelIrp(irp);
}

}  // namespace kshost
