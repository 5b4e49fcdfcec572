// MDLs, device I/O control requests the kernel builds, named devices, and opening and closing file
// objects on devices (the I/O manager's create and close requests).
#include <cstring>

#include "base/handles.h"
#include "kernelmode/internal.h"

namespace {

const ULONG kMdlTag = qz::kernelmode::Tag("Mdl ");
// Marks the blocks that start with the prefix below. They are freed by the block's start,
// SystemBuffer - kBufferPrefix, never by SystemBuffer itself.
const ULONG kBufferTag = qz::kernelmode::Tag("IoBf");

// A buffered request's system buffer is preceded by the caller's output length, for the copy back.
constexpr size_t kBufferPrefix = 16;

bool Has(ULONG flags, ULONG bit) { return (flags & bit) != 0; }

// Waits for an IRP the kernel sent; the event lives on the caller's stack.
NTSTATUS SendAndWait(PDEVICE_OBJECT target, PIRP irp) {
  // Both locals are written when the IRP completes, so this frame must outlive a pending request;
  // that is why the wait below has no time-out. The IRP is read again after the call, so it must
  // not carry kIrpBuilt, which would make FinishIrp free it.
  KEVENT done;
  IO_STATUS_BLOCK iosb{};
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  irp->UserEvent = &done;
  irp->UserIosb = &iosb;
  NTSTATUS status = IoCallDriver(target, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    status = iosb.Status;
  } else if (irp->CompletionState) {
    // A request completed inside the call reports its final status through `iosb`. Otherwise the
    // zeroed block would read as success, so the value IoCallDriver returned stands.
    status = iosb.Status;
  }
  qz::kernelmode::ClearWaitHandle(&done);
  return status;
}

}  // namespace

namespace qz::kernelmode {

void FreeMdlChain(PIRP irp) {
  PMDL mdl = irp->MdlAddress;
  irp->MdlAddress = nullptr;
  while (mdl) {
    // The link is read before IoFreeMdl releases the MDL that holds it.
    PMDL next = mdl->Next;
    IoFreeMdl(mdl);
    mdl = next;
  }
}

// Copies the headers into a kernel block and points SystemBuffer at the copy. The length sits in
// the prefix for ReturnStreamHeaders: 48 bytes of headers make a 64-byte block with the headers at
// offset 16. On failure the IRP is unchanged.
bool AttachStreamHeaders(PIRP irp, const void* headers, ULONG length) {
  auto* block = static_cast<BYTE*>(AllocateKernelBlock(kBufferPrefix + length, kBufferTag));
  if (!block) return false;
  std::memcpy(block, &length, sizeof(length));
  std::memcpy(block + kBufferPrefix, headers, length);
  irp->AssociatedIrp.SystemBuffer = block + kBufferPrefix;
  irp->Flags |= kIrpStreamHeaders;
  return true;
}

// Clearing both the pointer and the flag makes a second call do nothing, and keeps FinishIrp from
// treating the freed block as a buffered request's.
void FreeStreamHeaders(PIRP irp) {
  if (!Has(irp->Flags, kIrpStreamHeaders)) return;
  if (irp->AssociatedIrp.SystemBuffer)
    FreeKernelBlock(static_cast<BYTE*>(irp->AssociatedIrp.SystemBuffer) - kBufferPrefix, kBufferTag);
  irp->AssociatedIrp.SystemBuffer = nullptr;
  irp->Flags &= ~kIrpStreamHeaders;
}

void ReturnStreamHeaders(PIRP irp) {
  if (!Has(irp->Flags, kIrpStreamHeaders) || !irp->AssociatedIrp.SystemBuffer) return;
  // The headers as the drivers left them (a read's DataUsed) go back to the client's buffer.
  auto* system = static_cast<BYTE*>(irp->AssociatedIrp.SystemBuffer);
  ULONG length;
  std::memcpy(&length, system - kBufferPrefix, sizeof(length));
  if (irp->UserBuffer) std::memcpy(irp->UserBuffer, system, length);
  FreeStreamHeaders(irp);
}

// Ends a request in a fixed order: data back to the caller, buffers and MDLs freed, status block
// filled, IRP freed if it was built here, event set. The event comes last because a waiter such as
// SendAndWait may return at once, taking the status block and the event with it.
void FinishIrp(PIRP irp) {
  ReturnStreamHeaders(irp);
  if (Has(irp->Flags, kIrpBufferedIo) && irp->AssociatedIrp.SystemBuffer) {
    auto* system = static_cast<BYTE*>(irp->AssociatedIrp.SystemBuffer);
    BYTE* block = system - kBufferPrefix;
    // NT_ERROR covers only the error severity, so a warning such as STATUS_BUFFER_OVERFLOW still
    // delivers its partial data.
    if (Has(irp->Flags, kIrpInputOperation) && !NT_ERROR(irp->IoStatus.Status) && irp->UserBuffer) {
      // The answer never runs past the caller's output buffer, whatever the driver reported.
      ULONG room;
      std::memcpy(&room, block, sizeof(room));
      // With room for 16 bytes and a reported 40, 16 are copied.
      const size_t n = irp->IoStatus.Information < room ? irp->IoStatus.Information : room;
      std::memcpy(irp->UserBuffer, system, n);
    }
    if (Has(irp->Flags, kIrpDeallocateBuffer)) FreeKernelBlock(block, kBufferTag);
    irp->AssociatedIrp.SystemBuffer = nullptr;
  }
  FreeMdlChain(irp);
  if (irp->UserIosb) *irp->UserIosb = irp->IoStatus;
  // Read out now because the IRP may be gone by the time the event is set.
  PKEVENT event = irp->UserEvent;
  if (Has(irp->Flags, kIrpBuilt)) IoFreeIrp(irp);
  if (event) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

void SendClose(PFILE_OBJECT file) {
  PDEVICE_OBJECT target = IoGetRelatedDeviceObject(file);
  PIRP irp = AllocateReservedIrp(target->StackSize);
  irp->Tail.Overlay.OriginalFileObject = file;
  irp->Tail.Overlay.Thread = KeGetCurrentThread();
  irp->RequestorMode = KernelMode;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_CLOSE;
  next->FileObject = file;
  // The driver's answer is dropped: a close has no caller to report a failure to.
  SendAndWait(target, irp);
  IoFreeIrp(irp);
}

// Creates a file object and sends the create request to the top of the device's stack. It takes
// over `name->Buffer` whatever the outcome: the file object keeps it, or it is freed when there is
// no file object. Both outputs stay null unless the open succeeds.
NTSTATUS OpenDeviceFile(PDEVICE_OBJECT device, PFILE_OBJECT related, UNICODE_STRING* name, ACCESS_MASK access,
                        HANDLE* handle, PFILE_OBJECT* file) {
  *handle = nullptr;
  *file = nullptr;
  // An open relative to another file may leave out the device; with neither, the call fails with
  // STATUS_INVALID_PARAMETER.
  if (!device && related) device = related->DeviceObject;
  PFILE_OBJECT f = nullptr;
  HANDLE h = nullptr;
  NTSTATUS status = device ? CreateFileObject(device, related, &f, &h) : STATUS_INVALID_PARAMETER;
  if (!NT_SUCCESS(status)) {
    if (name && name->Buffer) ExFreePool(name->Buffer);
    return status;
  }
  // From here the file object holds the name buffer, so the later failure paths only close the
  // handle and must not free the name themselves.
  if (name) f->FileName = *name;
  f->ReadAccess = (access & (FILE_READ_DATA | 0x80000000u)) ? TRUE : FALSE;
  f->WriteAccess = (access & (FILE_WRITE_DATA | FILE_APPEND_DATA | 0x40000000u)) ? TRUE : FALSE;
  // The IRP is sized by the topmost attached device, since every device from there down needs its
  // own stack location.
  PDEVICE_OBJECT target = IoGetAttachedDevice(device);
  PIRP irp = IoAllocateIrp(target->StackSize, FALSE);
  if (!irp) {
    ZwClose(h);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  irp->RequestorMode = UserMode;
  irp->Tail.Overlay.OriginalFileObject = f;
  irp->Tail.Overlay.Thread = KeGetCurrentThread();
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_CREATE;
  next->FileObject = f;
  // The top eight bits of Options carry the disposition and the low 24 the create options, here
  // none.
  next->Parameters.Create.Options = FILE_OPEN << 24;
  status = SendAndWait(target, irp);
  IoFreeIrp(irp);
  if (!NT_SUCCESS(status)) {
    ZwClose(h);
    return status;
  }
  // Set only after the driver accepted the create, so a file closed on a failure path above never
  // carries it.
  f->Flags |= kFileOpened;
  *handle = h;
  *file = f;
  return status;
}

}  // namespace qz::kernelmode

extern "C" {

// Describes a buffer without locking it. Given an IRP, a primary MDL becomes the head of its
// chain, replacing the pointer there without freeing what it named; a secondary one goes to the
// tail, or becomes the head of an empty chain.
PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN, PIRP irp) {
  auto* mdl = static_cast<PMDL>(qz::kernelmode::AllocateKernelBlock(sizeof(MDL), kMdlTag));
  if (!mdl) return nullptr;
  mdl->Size = static_cast<CSHORT>(sizeof(MDL));
  mdl->StartVa = virtualAddress;
  mdl->ByteCount = length;
  if (irp) {
    if (!secondaryBuffer || !irp->MdlAddress) {
      irp->MdlAddress = mdl;
    } else {
      PMDL last = irp->MdlAddress;
      while (last->Next) last = last->Next;
      last->Next = mdl;
    }
  }
  return mdl;
}

void IoFreeMdl(PMDL mdl) {
  // Frees this MDL alone, not those linked behind it; FreeMdlChain walks a chain. Locked pages are
  // released first, so callers need not unlock them.
  if (mdl->MdlFlags & MDL_PAGES_LOCKED) MmUnlockPages(mdl);
  qz::kernelmode::FreeKernelBlock(mdl, kMdlTag);
}

// No memory is pinned here: locking is a flag on the MDL, kept so that unbalanced locks and
// unlocks are caught. A null address is accepted when the length is zero.
void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE, LOCK_OPERATION) {
  if (!mdl->StartVa && mdl->ByteCount) qz::kernelmode::Stop("probing an MDL that describes no buffer", mdl);
  if (mdl->MdlFlags & MDL_PAGES_LOCKED) qz::kernelmode::Stop("locking the pages of an MDL twice", mdl);
  mdl->MdlFlags = static_cast<CSHORT>(mdl->MdlFlags | MDL_PAGES_LOCKED);
}

void MmUnlockPages(PMDL mdl) {
  if (!(mdl->MdlFlags & MDL_PAGES_LOCKED))
    qz::kernelmode::Stop("unlocking the pages of an MDL that are not locked", mdl);
  // The system mapping ends with the lock, so its flag and address are cleared together.
  mdl->MdlFlags = static_cast<CSHORT>(mdl->MdlFlags & ~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA));
  mdl->MappedSystemVa = nullptr;
}

void MmBuildMdlForNonPagedPool(PMDL mdl) {
  mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
  mdl->MdlFlags = static_cast<CSHORT>(mdl->MdlFlags | MDL_SOURCE_IS_NONPAGED_POOL);
}

// Builds an IRP that FinishIrp frees on completion, after filling `ioStatusBlock` and before
// setting `event`; the caller does not free it once it is sent. Null means a length came without
// its buffer or an allocation failed, and nothing is left allocated.
PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT device, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock) {
  if ((inputBufferLength && !inputBuffer) || (outputBufferLength && !outputBuffer)) return nullptr;
  PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
  if (!irp) return nullptr;
  irp->Flags = qz::kernelmode::kIrpBuilt;
  irp->RequestorMode = KernelMode;
  irp->UserIosb = ioStatusBlock;
  irp->UserEvent = event;
  irp->Tail.Overlay.Thread = KeGetCurrentThread();
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = internalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
  next->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
  next->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;
  // The low two bits of a control code are its transfer method, which decides how each buffer
  // travels.
  const ULONG method = ioControlCode & 3;
  if (method == METHOD_NEITHER) {
    next->Parameters.DeviceIoControl.Type3InputBuffer = inputBuffer;
    irp->UserBuffer = outputBuffer;
    return irp;
  }
  // METHOD_BUFFERED uses one block for both directions, so it takes the larger length: 8 bytes in
  // and 24 out need 24, plus the prefix. The direct methods buffer only the input.
  const ULONG buffered = method == METHOD_BUFFERED
                             ? (inputBufferLength > outputBufferLength ? inputBufferLength : outputBufferLength)
                             : inputBufferLength;
  if (buffered) {
    auto* block = static_cast<BYTE*>(qz::kernelmode::AllocateKernelBlock(kBufferPrefix + buffered, kBufferTag));
    if (!block) {
      irp->Flags = 0;
      IoFreeIrp(irp);
      return nullptr;
    }
    // FinishIrp reads this as the limit of its copy back. It is 0 for the direct methods, whose
    // output goes through the MDL.
    const ULONG room = method == METHOD_BUFFERED ? outputBufferLength : 0;
    std::memcpy(block, &room, sizeof(room));
    if (inputBufferLength) std::memcpy(block + kBufferPrefix, inputBuffer, inputBufferLength);
    irp->AssociatedIrp.SystemBuffer = block + kBufferPrefix;
    irp->Flags |= qz::kernelmode::kIrpBufferedIo | qz::kernelmode::kIrpDeallocateBuffer;
  }
  if (method == METHOD_BUFFERED) {
    // Without an output buffer the flag stays clear, and FinishIrp copies nothing back.
    if (outputBufferLength) {
      irp->Flags |= qz::kernelmode::kIrpInputOperation;
      irp->UserBuffer = outputBuffer;
    }
    return irp;
  }
  if (outputBufferLength) {
    PMDL mdl = IoAllocateMdl(outputBuffer, outputBufferLength, FALSE, FALSE, irp);
    if (!mdl) {
      // The request was never sent, so FinishIrp will not run and the input block is freed by
      // hand. There is none when the input was empty.
      if (irp->AssociatedIrp.SystemBuffer)
        qz::kernelmode::FreeKernelBlock(static_cast<BYTE*>(irp->AssociatedIrp.SystemBuffer) - kBufferPrefix,
                                        kBufferTag);
      irp->AssociatedIrp.SystemBuffer = nullptr;
      irp->Flags = 0;
      IoFreeIrp(irp);
      return nullptr;
    }
    // The access is the device's view: METHOD_IN_DIRECT has it read the caller's buffer,
    // METHOD_OUT_DIRECT write it. FinishIrp unlocks the pages when it frees the chain.
    MmProbeAndLockPages(mdl, KernelMode, method == METHOD_IN_DIRECT ? IoReadAccess : IoWriteAccess);
  }
  return irp;
}

NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING objectName, ACCESS_MASK access, PFILE_OBJECT* file,
                                  PDEVICE_OBJECT* device) {
  *file = nullptr;
  *device = nullptr;
  PDEVICE_OBJECT named = qz::kernelmode::ReferenceNamedDevice(objectName);
  if (!named) return STATUS_OBJECT_NAME_NOT_FOUND;
  HANDLE handle;
  PFILE_OBJECT f;
  const NTSTATUS status = qz::kernelmode::OpenDeviceFile(named, nullptr, nullptr, access, &handle, &f);
  // The reference from the name lookup is needed only for the open, so it is dropped whether or
  // not the open succeeded.
  ObDereferenceObject(named);
  if (!NT_SUCCESS(status)) return status;
  // The reference is taken before the handle is closed, so the file object outlives its handle.
  // The caller ends up owning this reference and must release it; the device comes back without
  // one of its own.
  ObReferenceObject(f);
  ZwClose(handle);
  *file = f;
  *device = IoGetRelatedDeviceObject(f);
  return STATUS_SUCCESS;
}

// The stack is walked on each call, so a device attached after the open is found too.
PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT file) { return IoGetAttachedDevice(file->DeviceObject); }

}  // extern "C"
