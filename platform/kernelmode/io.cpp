// Driver and device objects, device stacks and IRPs.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "kernelmode/internal.h"

namespace {

// Builds driver and device objects, links devices into stacks, and moves IRPs down those stacks
// and back up. A driver object heads a list of its devices; one mutex guards that list, the table
// of device names and the links between stacked devices. An IRP starts above its last stack
// location: IoCallDriver steps down one location for each driver, and IoCompleteRequest steps back
// up, running completion routines until one keeps the IRP or the top is reached. Cancellation runs
// beside this under a spin lock of its own.
const ULONG kDriverTag = qz::kernelmode::Tag("IoDr");
const ULONG kDeviceTag = qz::kernelmode::Tag("IoDv");
const ULONG kIrpTag = qz::kernelmode::Tag("Irp ");
// Bit in ExtensionFlags. Once set it stays set: it makes a second IoDeleteDevice stop and keeps
// new devices from attaching on top.
constexpr ULONG kDeletePending = 1;
constexpr UCHAR kCompleted = 1;

struct Names {
  std::mutex mutex;  // also guards every device stack's links
  std::vector<std::pair<std::u16string, PDEVICE_OBJECT>> devices;
};

Names& TheNames() {
  static Names* n = new Names;
  return *n;
}

KSPIN_LOCK gCancelLock = 0;

// Rounds up to a multiple of 16 so that parts laid out in one block stay aligned: 20 becomes 32,
// while 16 and 0 stay as they are.
constexpr size_t RoundUp(size_t n) { return (n + 15) & ~size_t{15}; }

// Fills every dispatch slot of a new driver object. The status is returned as a constant because
// the IRP must not be read once IoCompleteRequest has had it.
NTSTATUS InvalidRequest(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

std::u16string NameOf(PCUNICODE_STRING s) { return std::u16string(s->Buffer, s->Length / sizeof(WCHAR)); }

// The stack locations follow the IRP in the same block. With stackSize 3 they have indexes 0 to 2,
// CurrentLocation starts at 4 and the pointer at index 3, one past the last. The pointer's index
// is CurrentLocation - 1 from then on, so the two must move together.
void InitIrp(PIRP irp, CCHAR stackSize) {
  std::memset(irp, 0, IoSizeOfIrp(stackSize));
  irp->Type = IO_TYPE_IRP;
  irp->Size = IoSizeOfIrp(stackSize);
  irp->StackCount = stackSize;
  irp->CurrentLocation = static_cast<CCHAR>(stackSize + 1);
  irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
}

}  // namespace

namespace qz::kernelmode {

// For requests that cannot be given up: a bad stack size stops the kernel instead of returning
// null, and the block is used without a null check.
PIRP AllocateReservedIrp(CCHAR stackSize) {
  if (stackSize < 1) Stop("a request the kernel must send has no stack");
  auto* irp = static_cast<PIRP>(AllocateReservedBlock(IoSizeOfIrp(stackSize), kIrpTag));
  InitIrp(irp, stackSize);
  return irp;
}

PDEVICE_OBJECT ReferenceNamedDevice(PCUNICODE_STRING name) {
  std::u16string text;
  if (!TextOf(name, text) || text.empty()) return nullptr;
  auto& names = TheNames();
  std::lock_guard lock(names.mutex);
  for (auto& [n, d] : names.devices) {
    if (qz::CompareNoCaseUtf16(n, text) == 0) {
      // Referenced while the mutex is held, since IoDeleteDevice must take the same mutex to drop
      // the name before it gives up its own reference. The caller owes an ObDereferenceObject.
      ObReferenceObject(d);
      return d;
    }
  }
  return nullptr;
}

}  // namespace qz::kernelmode

extern "C" {

NTSTATUS IoCreateDriverObject(PCUNICODE_STRING name, PDRIVER_OBJECT* driver) {
  const size_t nameBytes = name && name->Buffer ? name->Length : 0;
  // Object, extension and name text share one block, so a single free releases all three. The
  // extra WCHAR leaves room for a terminator that Length does not count.
  const size_t bytes = RoundUp(sizeof(DRIVER_OBJECT)) + RoundUp(sizeof(DRIVER_EXTENSION)) + nameBytes + sizeof(WCHAR);
  auto* block = static_cast<char*>(qz::kernelmode::AllocateKernelBlock(bytes, kDriverTag));
  if (!block) return STATUS_INSUFFICIENT_RESOURCES;
  auto* d = reinterpret_cast<PDRIVER_OBJECT>(block);
  auto* ext = reinterpret_cast<DRIVER_EXTENSION*>(block + RoundUp(sizeof(DRIVER_OBJECT)));
  auto* text = reinterpret_cast<PWSTR>(block + RoundUp(sizeof(DRIVER_OBJECT)) + RoundUp(sizeof(DRIVER_EXTENSION)));
  if (nameBytes) std::memcpy(text, name->Buffer, nameBytes);
  d->Type = IO_TYPE_DRIVER;
  d->Size = sizeof(DRIVER_OBJECT);
  d->DriverExtension = ext;
  ext->DriverObject = d;
  d->DriverName = UNICODE_STRING{static_cast<USHORT>(nameBytes), static_cast<USHORT>(nameBytes + sizeof(WCHAR)), text};
  for (auto& dispatch : d->MajorFunction) dispatch = InvalidRequest;
  *driver = d;
  return STATUS_SUCCESS;
}

NTSTATUS IoDeleteDriverObject(PDRIVER_OBJECT driver) {
  if (driver->DeviceObject) return STATUS_DEVICE_BUSY;
  qz::kernelmode::FreeKernelBlock(driver, kDriverTag);
  return STATUS_SUCCESS;
}

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name, DEVICE_TYPE type,
                        ULONG characteristics, BOOLEAN exclusive, PDEVICE_OBJECT* device) {
  *device = nullptr;
  if (name && name->Length && (!name->Buffer || name->Length % 2 || name->Length > name->MaximumLength))
    return STATUS_OBJECT_NAME_INVALID;
  auto& names = TheNames();
  const bool named = name && name->Length;
  // Held from the name check until the device is in both lists, so two callers cannot both find
  // the same name free.
  std::unique_lock lock(names.mutex);
  if (named) {
    for (auto& [n, d] : names.devices)
      if (qz::CompareNoCaseUtf16(n, NameOf(name)) == 0) return STATUS_OBJECT_NAME_COLLISION;
  }
  const size_t bytes = RoundUp(sizeof(DEVICE_OBJECT)) + RoundUp(extensionSize) + sizeof(DEVOBJ_EXTENSION);
  auto* block = static_cast<char*>(qz::kernelmode::AllocateKernelBlock(bytes, kDeviceTag));
  if (!block) return STATUS_INSUFFICIENT_RESOURCES;
  auto* d = reinterpret_cast<PDEVICE_OBJECT>(block);
  d->Type = IO_TYPE_DEVICE;
  // Size is only 16 bits wide, so an extension above 0xFFFF bytes is left out of it: 0x10000 extra
  // bytes give just sizeof(DEVICE_OBJECT).
  d->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT) + (extensionSize > 0xFFFF ? 0 : extensionSize));
  d->DriverObject = driver;
  d->Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0);
  d->Characteristics = characteristics;
  d->DeviceType = type;
  d->StackSize = 1;
  d->DeviceExtension = extensionSize ? block + RoundUp(sizeof(DEVICE_OBJECT)) : nullptr;
  d->DeviceObjectExtension =
      reinterpret_cast<DEVOBJ_EXTENSION*>(block + RoundUp(sizeof(DEVICE_OBJECT)) + RoundUp(extensionSize));
  d->DeviceObjectExtension->DeviceObject = d;
  if (named) names.devices.emplace_back(NameOf(name), d);
  d->NextDevice = driver->DeviceObject;
  driver->DeviceObject = d;
  lock.unlock();
  // The single starting reference is the one IoDeleteDevice drops; the block is freed by this
  // callback, not by the delete itself.
  qz::kernelmode::RegisterObject(d, *IoDeviceObjectType, 1, [d] { qz::kernelmode::FreeKernelBlock(d, kDeviceTag); });
  *device = d;
  return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT device) {
  if (qz::kernelmode::ObjectTypeOf(device) != *IoDeviceObjectType)
    qz::kernelmode::Stop("IoDeleteDevice of something that is not a live device", device);
  qz::kernelmode::RemoveDeviceTimer(device);
  {
    auto& names = TheNames();
    std::lock_guard lock(names.mutex);
    if (device->DeviceObjectExtension->ExtensionFlags & kDeletePending)
      qz::kernelmode::Stop("device deleted twice", device);
    device->DeviceObjectExtension->ExtensionFlags |= kDeletePending;
    std::erase_if(names.devices, [device](const auto& e) { return e.second == device; });
    // Walks the pointers that lead to each device instead of the devices, so removing the newest
    // one, held in the driver's own field, needs no special case.
    for (PDEVICE_OBJECT* link = &device->DriverObject->DeviceObject; *link; link = &(*link)->NextDevice) {
      if (*link == device) {
        *link = device->NextDevice;
        break;
      }
    }
    device->NextDevice = nullptr;
  }
  // Comes last and outside the lock, because it may free the device that the steps above still
  // use.
  ObDereferenceObject(device);
}

// The target may sit anywhere in its stack; the source goes on the current top, and null comes
// back if that top is being deleted. StackSize grows by one per layer, so over a top with 2 the
// source gets 3, enough locations for an IRP to pass every driver below.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
  std::lock_guard lock(TheNames().mutex);
  PDEVICE_OBJECT top = target;
  while (top->AttachedDevice) top = top->AttachedDevice;
  if (top->DeviceObjectExtension->ExtensionFlags & kDeletePending) return nullptr;
  top->AttachedDevice = source;
  source->DeviceObjectExtension->AttachedTo = top;
  source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  source->AlignmentRequirement = top->AlignmentRequirement;
  return top;
}

// Takes the lower device, the one IoAttachDeviceToDeviceStack returned, not the one being removed.
// The detached device keeps its StackSize.
void IoDetachDevice(PDEVICE_OBJECT target) {
  std::lock_guard lock(TheNames().mutex);
  PDEVICE_OBJECT attached = target->AttachedDevice;
  if (!attached) return;
  attached->DeviceObjectExtension->AttachedTo = nullptr;
  target->AttachedDevice = nullptr;
}

// Takes no reference, so the caller must keep the stack alive by other means while using the
// result.
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT device) {
  std::lock_guard lock(TheNames().mutex);
  while (device->AttachedDevice) device = device->AttachedDevice;
  return device;
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT device) {
  std::lock_guard lock(TheNames().mutex);
  while (device->AttachedDevice) device = device->AttachedDevice;
  // Done under the lock so that no attach or detach can change the top between finding it and
  // referencing it.
  ObReferenceObject(device);
  return device;
}

USHORT IoSizeOfIrp(CCHAR stackSize) {
  return static_cast<USHORT>(sizeof(IRP) + static_cast<size_t>(stackSize) * sizeof(IO_STACK_LOCATION));
}

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
  if (stackSize < 1) return nullptr;
  auto* irp = static_cast<PIRP>(qz::kernelmode::AllocateKernelBlock(IoSizeOfIrp(stackSize), kIrpTag));
  if (irp) InitIrp(irp, stackSize);
  return irp;
}

void IoFreeIrp(PIRP irp) {
  if (irp->Type != IO_TYPE_IRP) qz::kernelmode::Stop("IoFreeIrp of something that is not an IRP", irp);
  qz::kernelmode::FreeStreamHeaders(irp);
  qz::kernelmode::FreeMdlChain(irp);
  // Clears the type so the block no longer passes the check above as an IRP.
  irp->Type = 0;
  qz::kernelmode::FreeKernelBlock(irp, kIrpTag);
}

// StackCount is passed by value, so it survives the wipe. The wipe also clears MdlAddress without
// freeing what it points to, and the status must be stored after it.
void IoReuseIrp(PIRP irp, NTSTATUS status) {
  InitIrp(irp, irp->StackCount);
  irp->IoStatus.Status = status;
}

// The sender must have filled the next stack location, whose MajorFunction picks the dispatch
// routine. The driver may complete and free the IRP during the call, so nothing reads it
// afterwards.
NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
  if (irp->CurrentLocation > irp->StackCount + 1)
    qz::kernelmode::Stop("IRP sent on with its location above the top of its stack", irp);
  if (irp->CurrentLocation > irp->StackCount) irp->CompletionState = 0;  // sent afresh from the top
  // With StackCount 2 the location goes from 3 to 2, then to 1; a third send reaches 0 and stops.
  if (--irp->CurrentLocation <= 0) qz::kernelmode::Stop("IRP sent on without a stack location left", irp);
  PIO_STACK_LOCATION stack = --irp->Tail.Overlay.CurrentStackLocation;
  stack->DeviceObject = device;
  return device->DriverObject->MajorFunction[stack->MajorFunction](device, irp);
}

void IoCompleteRequest(PIRP irp, CCHAR) {
  if (irp->CompletionState == kCompleted || irp->CurrentLocation > irp->StackCount + 1)
    qz::kernelmode::Stop("IRP completed twice", irp);
  if (irp->IoStatus.Status == STATUS_PENDING) qz::kernelmode::Stop("IRP completed with STATUS_PENDING", irp);
  if (irp->CancelRoutine) qz::kernelmode::Stop("IRP completed with its cancel routine still set", irp);
  // With StackCount 2 and completion at location 1, the first pass handles 1 and moves to 2, and
  // the second handles 2 and moves to 3, which ends the loop. An IRP that was never sent skips it
  // altogether.
  while (irp->CurrentLocation <= irp->StackCount) {
    PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation;
    irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) ? TRUE : FALSE;
    const PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
    PVOID context = stack->Context;
    const UCHAR control = stack->Control;
    // Routine, context and control were copied out first; clearing the location keeps them from
    // running again if the IRP is sent down once more.
    std::memset(stack, 0, sizeof(*stack));
    irp->CurrentLocation++;
    irp->Tail.Overlay.CurrentStackLocation++;
    // Past the first driver: its sender sees the headers as the drivers left them.
    if (irp->CurrentLocation > irp->StackCount) qz::kernelmode::ReturnStreamHeaders(irp);
    const NTSTATUS status = irp->IoStatus.Status;
    const bool invoke = routine && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                    (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                    (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
    if (invoke) {
      // A completion routine belongs to the driver that set it, one location above the one it was
      // stored in. The original sender has no location, so its routine gets a null device.
      PDEVICE_OBJECT device =
          irp->CurrentLocation > irp->StackCount ? nullptr : irp->Tail.Overlay.CurrentStackLocation->DeviceObject;
      KIRQL old;
      KeRaiseIrql(DISPATCH_LEVEL, &old);
      const NTSTATUS r = routine(device, irp, context);
      KeLowerIrql(old);
      // The IRP may already be freed here, so it is not touched. If the driver completes it again
      // later, the loop resumes at the location where it stopped.
      if (r == STATUS_MORE_PROCESSING_REQUIRED) return;  // the routine's driver owns the IRP again
    } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
      IoMarkIrpPending(irp);
    }
  }
  irp->CompletionState = kCompleted;
  qz::kernelmode::FinishIrp(irp);
}

BOOLEAN IoCancelIrp(PIRP irp) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  irp->Cancel = TRUE;
  // The atomic exchange lets only one side obtain the routine: either this call or a driver
  // clearing it before completion. When there is none, the IRP stays marked as cancelled and FALSE
  // is returned.
  PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
  if (!routine) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  if (irp->CurrentLocation > irp->StackCount) qz::kernelmode::Stop("cancel routine set on an IRP no driver holds", irp);
  // Saved for the cancel routine, which needs it to restore the caller's IRQL when it releases the
  // lock.
  irp->CancelIrql = irql;
  // The routine releases the cancel spin lock.
  routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);
  return TRUE;
}

void IoAcquireCancelSpinLock(PKIRQL irql) { KeAcquireSpinLock(&gCancelLock, irql); }
void IoReleaseCancelSpinLock(KIRQL irql) { KeReleaseSpinLock(&gCancelLock, irql); }

}  // extern "C"
