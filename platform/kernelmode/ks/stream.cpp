// Stream-request probing and cancelable request queues.
#include <cstdint>
#include <cstring>

// GCC names an AddressSanitizer build with a macro, clang with a feature.
#if defined(__SANITIZE_ADDRESS__)
#define QZ_STREAM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QZ_STREAM_ASAN 1
#endif
#endif
#if defined(QZ_STREAM_ASAN)
#include <sanitizer/asan_interface.h>
#endif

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

// Where the sanitizer knows a buffer's end, a frame past it faults here as it would on a real probe.
bool Addressable(const void* data, ULONG bytes) {
#if defined(QZ_STREAM_ASAN)
  return __asan_region_is_poisoned(const_cast<void*>(data), bytes) == nullptr;
#else
  (void)data;
  (void)bytes;
  return true;
#endif
}

// The checks of every probe, on the kernel's copy of the headers.
NTSTATUS CheckHeaders(const BYTE* buffer, ULONG length, ULONG headerSize) {
  for (ULONG at = 0; at < length;) {
    if (length - at < sizeof(KSSTREAM_HEADER)) return STATUS_INVALID_BUFFER_SIZE;
    auto* header = reinterpret_cast<const KSSTREAM_HEADER*>(buffer + at);
    if (headerSize ? header->Size != headerSize
                   : header->Size < sizeof(KSSTREAM_HEADER) || header->Size % 8 || header->Size > length - at)
      return STATUS_INVALID_BUFFER_SIZE;
    if (header->DataUsed > header->FrameExtent) return STATUS_INVALID_BUFFER_SIZE;
    if (header->FrameExtent && !header->Data) return STATUS_INVALID_USER_BUFFER;
    if (header->FrameExtent && (reinterpret_cast<uintptr_t>(header->Data) > UINTPTR_MAX - header->FrameExtent ||
                                !Addressable(header->Data, header->FrameExtent)))
      return STATUS_ACCESS_VIOLATION;
    at += header->Size;
  }
  return STATUS_SUCCESS;
}

}  // namespace

extern "C" {

// Each header must lie inside the request's buffer: with a header size, the buffer is a whole number
// of headers of that size, each stating it; without one, each header states a size of at least a
// KSSTREAM_HEADER, a multiple of 8. A header's DataUsed never exceeds its FrameExtent, and a frame
// has a buffer. Failures: STATUS_INVALID_BUFFER_SIZE for sizes, STATUS_INVALID_USER_BUFFER for a
// missing or misaligned buffer, STATUS_INVALID_PARAMETER for a header size below a KSSTREAM_HEADER;
// STATUS_INSUFFICIENT_RESOURCES when the copy or an MDL cannot be had (none is left behind);
// STATUS_ACCESS_VIOLATION for a frame that wraps the address space or runs past its buffer. The headers
// are copied into kernel memory once, at the first probe, and only the copy (SystemBuffer) is checked
// and used from then on, so a client rewriting its buffer changes nothing; the copy goes back to the
// client's buffer when the request leaves its last driver. A request probed before keeps its copy and
// its MDLs; the copy is checked again.
NTSTATUS KsProbeStreamIrp(PIRP irp, ULONG probeFlags, ULONG headerSize) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG length = stack->Parameters.DeviceIoControl.OutputBufferLength;
  if (headerSize && headerSize < sizeof(KSSTREAM_HEADER)) return STATUS_INVALID_PARAMETER;
  if (length < sizeof(KSSTREAM_HEADER)) return STATUS_INVALID_BUFFER_SIZE;
  const bool copied = (irp->Flags & qz::kernelmode::kIrpStreamHeaders) && irp->AssociatedIrp.SystemBuffer;
  if (!copied && (!irp->UserBuffer || (reinterpret_cast<uintptr_t>(irp->UserBuffer) & 7)))
    return STATUS_INVALID_USER_BUFFER;
  if (headerSize && length % headerSize) return STATUS_INVALID_BUFFER_SIZE;
  if (!copied) {
    // Checked before the copy too, so a refused request holds no copy.
    const NTSTATUS status = CheckHeaders(static_cast<const BYTE*>(irp->UserBuffer), length, headerSize);
    if (!NT_SUCCESS(status)) return status;
    if (!qz::kernelmode::AttachStreamHeaders(irp, irp->UserBuffer, length)) return STATUS_INSUFFICIENT_RESOURCES;
  }
  auto* buffer = static_cast<BYTE*>(irp->AssociatedIrp.SystemBuffer);
  if (const NTSTATUS status = CheckHeaders(buffer, length, headerSize); !NT_SUCCESS(status)) {
    if (!copied) qz::kernelmode::FreeStreamHeaders(irp);
    return status;
  }
  if (!(probeFlags & KSPROBE_ALLOCATEMDL) || irp->MdlAddress) return STATUS_SUCCESS;

  PMDL first = nullptr;
  for (ULONG at = 0; at < length;) {
    auto* header = reinterpret_cast<PKSSTREAM_HEADER>(buffer + at);
    at += header->Size;
    if (!header->FrameExtent) continue;
    PMDL mdl = IoAllocateMdl(header->Data, header->FrameExtent, first != nullptr, FALSE, irp);
    if (!mdl) {
      if (first) FreeMdls(irp, first);
      if (!copied) qz::kernelmode::FreeStreamHeaders(irp);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (!first) first = mdl;
    if (probeFlags & KSPROBE_PROBEANDLOCK)
      MmProbeAndLockPages(mdl, irp->RequestorMode, (probeFlags & KSPROBE_STREAMWRITE) ? IoReadAccess : IoWriteAccess);
    if (probeFlags & KSPROBE_SYSTEMADDRESS) MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
  }
  return STATUS_SUCCESS;
}

void KsAddIrpToCancelableQueue(PLIST_ENTRY queueHead, PKSPIN_LOCK spinLock, PIRP irp,
                               KSLIST_ENTRY_LOCATION listLocation, PDRIVER_CANCEL driverCancel) {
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
  const bool single =
      removalOperation == KsAcquireOnlySingleItem || removalOperation == KsAcquireAndRemoveOnlySingleItem;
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
