// Stream-request probing and cancelable request queues.
#include <cstring>

#include "kernelmode/ks/ksinternal.h"

namespace {

// The queue's spin lock, kept in the IRP while it is on a queue.
PKSPIN_LOCK& QueueLockOf(PIRP irp) { return reinterpret_cast<PKSPIN_LOCK&>(irp->Tail.Overlay.DriverContext[1]); }

PDEVICE_OBJECT DeviceOf(PIRP irp) {
  return irp->CurrentLocation <= irp->StackCount ? IoGetCurrentIrpStackLocation(irp)->DeviceObject : nullptr;
}

// Runs the cancel routine of an IRP found cancelled after its routine was taken back.
void CancelNow(PIRP irp, PDRIVER_CANCEL routine) {
  IoAcquireCancelSpinLock(&irp->CancelIrql);
  routine(DeviceOf(irp), irp);
}

void FreeMdls(PIRP irp, PMDL first) {
  // Only the MDLs this probe made, which start at `first` in the chain.
  PMDL* link = &irp->MdlAddress;
  while (*link && *link != first) link = &(*link)->Next;
  PMDL mdl = *link;
  *link = nullptr;
  while (mdl) {
    PMDL next = mdl->Next;
    IoFreeMdl(mdl);
    mdl = next;
  }
}

}  // namespace

extern "C" {

// Each header must lie inside the request's buffer: with a header size, the buffer is a whole number
// of headers of that size, each stating it; without one, each header states a size of at least a
// KSSTREAM_HEADER, a multiple of 8. A header's DataUsed never exceeds its FrameExtent, and a frame
// has a buffer. Failures: STATUS_INVALID_BUFFER_SIZE for sizes, STATUS_INVALID_USER_BUFFER for a
// missing or misaligned buffer, STATUS_INVALID_PARAMETER for a header size below a KSSTREAM_HEADER;
// STATUS_INSUFFICIENT_RESOURCES when an MDL cannot be had (none is left behind). A request probed
// before keeps its MDLs; its headers are checked again.
NTSTATUS KsProbeStreamIrp(PIRP irp, ULONG probeFlags, ULONG headerSize) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG length = stack->Parameters.DeviceIoControl.OutputBufferLength;
  auto* buffer = static_cast<BYTE*>(irp->UserBuffer);
  if (headerSize && headerSize < sizeof(KSSTREAM_HEADER)) return STATUS_INVALID_PARAMETER;
  if (length < sizeof(KSSTREAM_HEADER)) return STATUS_INVALID_BUFFER_SIZE;
  if (!buffer || (reinterpret_cast<uintptr_t>(buffer) & 7)) return STATUS_INVALID_USER_BUFFER;
  if (headerSize && length % headerSize) return STATUS_INVALID_BUFFER_SIZE;
  for (ULONG at = 0; at < length;) {
    if (length - at < sizeof(KSSTREAM_HEADER)) return STATUS_INVALID_BUFFER_SIZE;
    auto* header = reinterpret_cast<PKSSTREAM_HEADER>(buffer + at);
    if (headerSize ? header->Size != headerSize
                   : header->Size < sizeof(KSSTREAM_HEADER) || header->Size % 8 || header->Size > length - at)
      return STATUS_INVALID_BUFFER_SIZE;
    if (header->DataUsed > header->FrameExtent) return STATUS_INVALID_BUFFER_SIZE;
    if (header->FrameExtent && !header->Data) return STATUS_INVALID_USER_BUFFER;
    at += header->Size;
  }
  irp->AssociatedIrp.SystemBuffer = buffer;
  if (!(probeFlags & KSPROBE_ALLOCATEMDL) || irp->MdlAddress) return STATUS_SUCCESS;

  PMDL first = nullptr;
  for (ULONG at = 0; at < length;) {
    auto* header = reinterpret_cast<PKSSTREAM_HEADER>(buffer + at);
    at += header->Size;
    if (!header->FrameExtent) continue;
    PMDL mdl = IoAllocateMdl(header->Data, header->FrameExtent, first != nullptr, FALSE, irp);
    if (!mdl) {
      if (first) FreeMdls(irp, first);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (!first) first = mdl;
    if (probeFlags & KSPROBE_PROBEANDLOCK)
      MmProbeAndLockPages(mdl, irp->RequestorMode, (probeFlags & KSPROBE_STREAMWRITE) ? IoReadAccess : IoWriteAccess);
    if (probeFlags & KSPROBE_SYSTEMADDRESS) MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
  }
  return STATUS_SUCCESS;
}

void KsAddIrpToCancelableQueue(PLIST_ENTRY queueHead, PKSPIN_LOCK spinLock, PIRP irp, KSLIST_ENTRY_LOCATION listLocation,
                               PDRIVER_CANCEL driverCancel) {
  const PDRIVER_CANCEL routine = driverCancel ? driverCancel : KsCancelRoutine;
  KIRQL old;
  KeAcquireSpinLock(spinLock, &old);
  QueueLockOf(irp) = spinLock;
  if (listLocation == KsListEntryHead)
    InsertHeadList(queueHead, &irp->Tail.Overlay.ListEntry);
  else
    InsertTailList(queueHead, &irp->Tail.Overlay.ListEntry);
  IoSetCancelRoutine(irp, routine);
  // Cancelled before it became cancelable: whoever takes the routine back cancels it.
  const bool cancelNow = irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr;
  KeReleaseSpinLock(spinLock, old);
  if (cancelNow) CancelNow(irp, routine);
}

PIRP KsRemoveIrpFromCancelableQueue(PLIST_ENTRY queueHead, PKSPIN_LOCK spinLock, KSLIST_ENTRY_LOCATION listLocation,
                                    KSIRP_REMOVAL_OPERATION removalOperation) {
  const bool remove = removalOperation == KsAcquireAndRemove || removalOperation == KsAcquireAndRemoveOnlySingleItem;
  const bool single = removalOperation == KsAcquireOnlySingleItem || removalOperation == KsAcquireAndRemoveOnlySingleItem;
  KIRQL old;
  KeAcquireSpinLock(spinLock, &old);
  PIRP found = nullptr;
  for (PLIST_ENTRY e = listLocation == KsListEntryHead ? queueHead->Flink : queueHead->Blink; e != queueHead;
       e = listLocation == KsListEntryHead ? e->Flink : e->Blink) {
    PIRP irp = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
    // An IRP whose routine is gone is being cancelled, or is acquired by someone else.
    if (IoSetCancelRoutine(irp, nullptr)) {
      if (remove) {
        RemoveEntryList(e);
        InitializeListHead(e);
      }
      found = irp;
      break;
    }
    if (single) break;
  }
  KeReleaseSpinLock(spinLock, old);
  return found;
}

void KsRemoveSpecificIrpFromCancelableQueue(PIRP irp) {
  PKSPIN_LOCK lock = QueueLockOf(irp);
  if (!lock) qz::kernelmode::Stop("removing an IRP from a cancelable queue it was never on", irp);
  KIRQL old;
  KeAcquireSpinLock(lock, &old);
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  InitializeListHead(&irp->Tail.Overlay.ListEntry);
  KeReleaseSpinLock(lock, old);
}

void KsReleaseIrpOnCancelableQueue(PIRP irp, PDRIVER_CANCEL driverCancel) {
  const PDRIVER_CANCEL routine = driverCancel ? driverCancel : KsCancelRoutine;
  PKSPIN_LOCK lock = QueueLockOf(irp);
  if (!lock) qz::kernelmode::Stop("releasing an IRP on a cancelable queue it was never on", irp);
  KIRQL old;
  KeAcquireSpinLock(lock, &old);
  IoSetCancelRoutine(irp, routine);
  const bool cancelNow = irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr;
  KeReleaseSpinLock(lock, old);
  if (cancelNow) CancelNow(irp, routine);
}

void KsCancelIo(PLIST_ENTRY queueHead, PKSPIN_LOCK spinLock) {
  for (;;) {
    KIRQL old;
    KeAcquireSpinLock(spinLock, &old);
    PIRP victim = nullptr;
    PDRIVER_CANCEL routine = nullptr;
    for (PLIST_ENTRY e = queueHead->Flink; e != queueHead; e = e->Flink) {
      PIRP irp = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
      routine = IoSetCancelRoutine(irp, nullptr);
      if (routine) {
        irp->Cancel = TRUE;
        victim = irp;
        break;
      }
    }
    KeReleaseSpinLock(spinLock, old);
    if (!victim) return;
    CancelNow(victim, routine);
  }
}

void KsCancelRoutine(PDEVICE_OBJECT, PIRP irp) {
  PKSPIN_LOCK lock = QueueLockOf(irp);
  IoReleaseCancelSpinLock(irp->CancelIrql);
  KIRQL old;
  KeAcquireSpinLock(lock, &old);
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  InitializeListHead(&irp->Tail.Overlay.ListEntry);
  KeReleaseSpinLock(lock, old);
  irp->IoStatus.Status = STATUS_CANCELLED;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

}  // extern "C"
