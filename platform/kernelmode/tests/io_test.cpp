/*
 * Builds a stack of two devices, an upper one attached over a lower one, and sends IRPs through
 * it. The lower driver's behaviour is set through its device extension, while each test installs
 * the upper driver's handler it needs. Results come back through the returned status, the shared
 * status block and event, and the records kept by the completion routine. A sender keeps its IRP
 * after completion and frees it itself. The fixture checks at the end that no IRP or device is
 * left, and the last test makes each allocation of a longer open fail in turn.
 */
#include <gtest/gtest.h>

#include <vector>

#include "km_support.h"

namespace {

using qz::kernelmode::PoolLiveCount;
using qz::kernelmode::Tag;

// The controls and records of the lower driver. Tests set answer, pend and setCancel before
// sending, and read calls, lastMajor and held afterwards. It starts zeroed, so by default nothing
// is pended.
struct DeviceExtension {
  int calls;
  UCHAR lastMajor;
  NTSTATUS answer;
  bool pend;
  bool setCancel;
  // The IRP kept while pending. The cancel routine sets it back to null.
  PIRP held;
};

// A lower driver that completes at once with its extension's answer, or holds the IRP pending.
NTSTATUS LowerDispatch(PDEVICE_OBJECT device, PIRP irp) {
  auto* ext = static_cast<DeviceExtension*>(device->DeviceExtension);
  ++ext->calls;
  ext->lastMajor = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
  if (ext->pend) {
    // Marking comes before STATUS_PENDING is returned, because the two must agree: the mark tells
    // the completion side that the sender was told to wait.
    IoMarkIrpPending(irp);
    ext->held = irp;
    if (ext->setCancel) {
      IoSetCancelRoutine(irp, [](PDEVICE_OBJECT dev, PIRP i) {
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);  // the cancel spin lock is held
        static_cast<DeviceExtension*>(dev->DeviceExtension)->held = nullptr;
        // The lock has to go before the IRP is completed, since completion may run other drivers'
        // routines. CancelIrql is the level to return to, saved in the IRP when the lock was
        // taken.
        IoReleaseCancelSpinLock(i->CancelIrql);
        i->IoStatus.Status = STATUS_CANCELLED;
        IoCompleteRequest(i, IO_NO_INCREMENT);
      });
    }
    return STATUS_PENDING;
  }
  irp->IoStatus.Status = ext->answer;
  // An arbitrary mark that the tests look for in the sender's status block.
  irp->IoStatus.Information = 7;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  // Returned from the extension and not from the IRP, which no longer belongs to this driver once
  // it is completed.
  return ext->answer;
}

// What a completion routine saw, and the answer it is to give. Passed to OnComplete as its
// context.
struct Routine {
  int calls = 0;
  PDEVICE_OBJECT device = nullptr;
  BOOLEAN pendingReturned = FALSE;
  KIRQL irql = PASSIVE_LEVEL;
  NTSTATUS answer = STATUS_SUCCESS;
};

NTSTATUS OnComplete(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  auto* r = static_cast<Routine*>(context);
  ++r->calls;
  r->device = device;
  r->pendingReturned = irp->PendingReturned;
  r->irql = KeGetCurrentIrql();
  // A routine that lets completion go on must pass the pending mark up to its own location. One
  // that takes the IRP back must not, as its driver will complete the IRP itself.
  if (r->answer != STATUS_MORE_PROCESSING_REQUIRED && irp->PendingReturned) IoMarkIrpPending(irp);
  return r->answer;
}

// Two drivers, the upper one's device attached on top of the lower one's.
class KernelIo : public testing::Test {
 protected:
  // Creates drivers before devices and attaches last. ext_ points into the lower device, so it is
  // valid until TearDown deletes that device.
  void SetUp() override {
    ASSERT_EQ(IoCreateDriverObject(nullptr, &lowerDriver_), STATUS_SUCCESS);
    ASSERT_EQ(IoCreateDriverObject(nullptr, &upperDriver_), STATUS_SUCCESS);
    // Other major functions keep their default handler, which UnhandledRequestsAreRefused relies
    // on.
    for (UCHAR m : {IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_DEVICE_CONTROL}) lowerDriver_->MajorFunction[m] = LowerDispatch;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\Lower");
    ASSERT_EQ(IoCreateDevice(lowerDriver_, sizeof(DeviceExtension), &name, FILE_DEVICE_KS, 0, FALSE, &lower_),
              STATUS_SUCCESS);
    ASSERT_EQ(IoCreateDevice(upperDriver_, sizeof(DeviceExtension), nullptr, FILE_DEVICE_KS, 0, FALSE, &upper_),
              STATUS_SUCCESS);
    // The attach returns the device that was on top before, here the lower one.
    EXPECT_EQ(IoAttachDeviceToDeviceStack(upper_, lower_), lower_);
    ext_ = static_cast<DeviceExtension*>(lower_->DeviceExtension);
    ext_->answer = STATUS_SUCCESS;
    KeInitializeEvent(&done_, NotificationEvent, FALSE);
  }
  // Undoes SetUp in reverse: the attachment, then the devices, then the drivers, since a driver
  // that still has devices refuses to be deleted. The tag counts then show any IRP or device a
  // test has leaked.
  void TearDown() override {
    IoDetachDevice(lower_);
    IoDeleteDevice(upper_);
    IoDeleteDevice(lower_);
    EXPECT_EQ(IoDeleteDriverObject(lowerDriver_), STATUS_SUCCESS);
    EXPECT_EQ(IoDeleteDriverObject(upperDriver_), STATUS_SUCCESS);
    EXPECT_EQ(PoolLiveCount(Tag("Irp ")), 0u);
    EXPECT_EQ(PoolLiveCount(Tag("IoDv")), 0u);
  }

  // An IRP as its sender builds it: the first location set for the top of the stack.
  PIRP NewIrp(UCHAR major) {
    // Sized by the upper device's StackSize of 2, giving one location to each driver.
    PIRP irp = IoAllocateIrp(upper_->StackSize, FALSE);
    EXPECT_NE(irp, nullptr);
    // Completion writes the result to iosb_ and sets done_, which is how the tests see that the
    // IRP reached its end.
    irp->UserIosb = &iosb_;
    irp->UserEvent = &done_;
    IoGetNextIrpStackLocation(irp)->MajorFunction = major;
    return irp;
  }

  PDRIVER_OBJECT lowerDriver_ = nullptr, upperDriver_ = nullptr;
  PDEVICE_OBJECT lower_ = nullptr, upper_ = nullptr;
  DeviceExtension* ext_ = nullptr;
  KEVENT done_;
  IO_STATUS_BLOCK iosb_{};
};

TEST_F(KernelIo, DevicesAndStacks) {
  auto* ext = static_cast<unsigned char*>(upper_->DeviceExtension);
  // The extension must come zeroed, because drivers read fields they have not set.
  for (size_t i = 0; i < sizeof(DeviceExtension); ++i) ASSERT_EQ(ext[i], 0);
  EXPECT_EQ(lower_->StackSize, 1);
  // One more than the device below it, so that an IRP sized for the top has a location for both
  // drivers.
  EXPECT_EQ(upper_->StackSize, 2);
  EXPECT_TRUE(lower_->Flags & DO_DEVICE_INITIALIZING);
  EXPECT_EQ(lower_->AttachedDevice, upper_);
  EXPECT_EQ(upper_->DeviceObjectExtension->AttachedTo, lower_);
  EXPECT_EQ(IoGetAttachedDevice(lower_), upper_);
  EXPECT_EQ(lowerDriver_->DeviceObject, lower_);
  EXPECT_EQ(IoDeleteDriverObject(lowerDriver_), STATUS_DEVICE_BUSY);

  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(lower_);
  EXPECT_EQ(top, upper_);
  // The device's own reference and the one just taken. The dereference below returns the second,
  // or the device would outlive its deletion.
  EXPECT_EQ(qz::kernelmode::ObjectReferenceCount(upper_), 2);
  ObDereferenceObject(top);

  // Names are unique whatever their case.
  UNICODE_STRING same;
  RtlInitUnicodeString(&same, u"\\DEVICE\\lower");
  PDEVICE_OBJECT clash = nullptr;
  EXPECT_EQ(IoCreateDevice(lowerDriver_, 0, &same, FILE_DEVICE_KS, 0, FALSE, &clash), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(clash, nullptr);
  // The next create fails for memory and must leave the driver's device list as it was.
  qz::kernelmode::FailAllocation(1);
  EXPECT_EQ(IoCreateDevice(lowerDriver_, 8, nullptr, FILE_DEVICE_KS, 0, FALSE, &clash), STATUS_INSUFFICIENT_RESOURCES);
  // A second device of one driver goes to the front of its list.
  ASSERT_EQ(IoCreateDevice(lowerDriver_, 0, nullptr, FILE_DEVICE_KS, 0, TRUE, &clash), STATUS_SUCCESS);
  EXPECT_EQ(lowerDriver_->DeviceObject, clash);
  EXPECT_EQ(clash->NextDevice, lower_);
  // An extension size of 0 gives no extension at all.
  EXPECT_EQ(clash->DeviceExtension, nullptr);
  EXPECT_TRUE(clash->Flags & DO_EXCLUSIVE);
  IoDeleteDevice(clash);
  // Deleting the front device links the list back to the one behind it.
  EXPECT_EQ(lowerDriver_->DeviceObject, lower_);
}

TEST_F(KernelIo, UnhandledRequestsAreRefused) {
  // Straight to the lower device, which has no flush handler.
  PIRP irp = IoAllocateIrp(1, FALSE);
  irp->UserIosb = &iosb_;
  irp->UserEvent = &done_;
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_FLUSH_BUFFERS;
  // The refusal is a full completion: the status block is filled and the event set, so a waiting
  // sender is not left hanging.
  EXPECT_EQ(IoCallDriver(lower_, irp), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(iosb_.Status, STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(KeReadStateEvent(&done_), 1);
  IoFreeIrp(irp);
}

struct RoutineCase {
  NTSTATUS lowerStatus;
  bool onSuccess, onError;
  int expectedCalls;
};

// Checks that the success and error flags decide whether the routine runs. The lower driver's
// result reaches the sender in every row, whether it ran or not.
TEST_F(KernelIo, CompletionRoutinesRunForTheOutcomesTheyAskFor) {
  const RoutineCase cases[] = {
      {STATUS_SUCCESS, true, false, 1},         {STATUS_SUCCESS, false, true, 0},
      {STATUS_BUFFER_OVERFLOW, false, true, 1},  // a warning is not success
      {STATUS_UNSUCCESSFUL, true, false, 0},    {STATUS_UNSUCCESSFUL, true, true, 1},
  };
  // The handler is a plain function pointer and cannot capture, so the routine's record and the
  // case travel in the IRP's DriverContext.
  upperDriver_->MajorFunction[IRP_MJ_READ] = [](PDEVICE_OBJECT device, PIRP irp) {
    IoCopyCurrentIrpStackLocationToNext(irp);
    auto* r = static_cast<Routine*>(irp->Tail.Overlay.DriverContext[0]);
    auto* flags = static_cast<RoutineCase*>(irp->Tail.Overlay.DriverContext[1]);
    IoSetCompletionRoutine(irp, OnComplete, r, flags->onSuccess, flags->onError, FALSE);
    return IoCallDriver(device->DeviceObjectExtension->AttachedTo, irp);
  };
  // A copy, because the IRP's context takes a non-const pointer and the table is const.
  for (auto c : cases) {
    Routine r;
    ext_->answer = c.lowerStatus;
    PIRP irp = NewIrp(IRP_MJ_READ);
    irp->Tail.Overlay.DriverContext[0] = &r;
    irp->Tail.Overlay.DriverContext[1] = &c;
    // A notification event stays set until cleared. Without this, the check below would pass on
    // the signal of the row before.
    KeClearEvent(&done_);
    EXPECT_EQ(IoCallDriver(upper_, irp), c.lowerStatus);
    EXPECT_EQ(r.calls, c.expectedCalls) << std::hex << c.lowerStatus;
    if (r.calls) {
      // The routine is given the device of the driver that set it, not of the driver that
      // completed the IRP.
      EXPECT_EQ(r.device, upper_);
      EXPECT_EQ(r.irql, DISPATCH_LEVEL);
      EXPECT_FALSE(r.pendingReturned);
    }
    EXPECT_EQ(iosb_.Status, c.lowerStatus);
    EXPECT_EQ(iosb_.Information, 7u);
    EXPECT_EQ(KeReadStateEvent(&done_), 1);
    EXPECT_EQ(ext_->lastMajor, IRP_MJ_READ);
    IoFreeIrp(irp);
  }
}

TEST_F(KernelIo, MoreProcessingRequiredStopsCompletionUntilTheOwnerCompletesAgain) {
  // Static, so that the handler without captures can reach it. It is reset on the next line
  // because it keeps its contents if the test runs again in the same process.
  static Routine r;
  r = Routine{};
  r.answer = STATUS_MORE_PROCESSING_REQUIRED;
  upperDriver_->MajorFunction[IRP_MJ_WRITE] = [](PDEVICE_OBJECT device, PIRP irp) {
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, OnComplete, &r, TRUE, TRUE, TRUE);
    // The lower driver's completion stops at OnComplete, so when this returns the IRP is back with
    // the upper driver and its status can be replaced.
    IoCallDriver(device->DeviceObjectExtension->AttachedTo, irp);
    // Taken back by the routine: finish it here, as a driver that post-processes does.
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  };
  PIRP irp = NewIrp(IRP_MJ_WRITE);
  // The lower driver fails, yet the sender must see the upper driver's success. That shows the
  // first completion did not reach the sender.
  ext_->answer = STATUS_UNSUCCESSFUL;
  EXPECT_EQ(IoCallDriver(upper_, irp), STATUS_SUCCESS);
  // The second completion goes on from above the routine and does not call it again.
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(iosb_.Status, STATUS_SUCCESS);
  EXPECT_EQ(KeReadStateEvent(&done_), 1);
  IoFreeIrp(irp);
}

TEST_F(KernelIo, SkippedLocationAndPendingCompletionFromAnotherThread) {
  upperDriver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = [](PDEVICE_OBJECT device, PIRP irp) {
    // Gives up the upper driver's location, so the lower one gets the same location with its
    // parameters and no copy is needed.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(device->DeviceObjectExtension->AttachedTo, irp);
  };
  ext_->pend = true;
  PIRP irp = NewIrp(IRP_MJ_DEVICE_CONTROL);
  IoGetNextIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode = 0x2F0003;
  EXPECT_EQ(IoCallDriver(upper_, irp), STATUS_PENDING);
  ASSERT_EQ(ext_->held, irp);
  // The lower driver sees the upper one's location as its own.
  EXPECT_EQ(IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode, 0x2F0003u);
  // Pending means the sender has not been told anything yet.
  EXPECT_EQ(KeReadStateEvent(&done_), 0);
  // Another thread finishes the IRP, as an interrupt or worker would in a real driver.
  HANDLE t = kmtest::Start([irp] {
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  });
  // No timeout is given, so a completion that does not set the event would hang the test here.
  EXPECT_EQ(KeWaitForSingleObject(&done_, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  kmtest::Join(t);
  // The lower driver's mark has reached the IRP itself, where the sender can see that it was
  // completed later.
  EXPECT_TRUE(irp->PendingReturned);
  IoFreeIrp(irp);
}

TEST_F(KernelIo, CancelCallsTheCancelRoutineOnce) {
  ext_->pend = true;
  ext_->setCancel = true;
  upperDriver_->MajorFunction[IRP_MJ_READ] = [](PDEVICE_OBJECT device, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(device->DeviceObjectExtension->AttachedTo, irp);
  };
  PIRP irp = NewIrp(IRP_MJ_READ);
  EXPECT_EQ(IoCallDriver(upper_, irp), STATUS_PENDING);
  // The lower driver is holding the IRP, so the cancel runs its routine before returning: held is
  // cleared, the IRP is completed as cancelled, and the answer is TRUE.
  EXPECT_TRUE(IoCancelIrp(irp));
  EXPECT_EQ(ext_->held, nullptr);
  EXPECT_EQ(iosb_.Status, STATUS_CANCELLED);
  EXPECT_TRUE(irp->Cancel);
  // The cancel routine released the lock at the saved level, so the thread is back where it
  // started.
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  // Nothing left to call: the flag is set, the answer is FALSE.
  IoReuseIrp(irp, STATUS_SUCCESS);
  EXPECT_FALSE(irp->Cancel);
  EXPECT_FALSE(IoCancelIrp(irp));
  EXPECT_TRUE(irp->Cancel);
  IoFreeIrp(irp);
}

using KernelIoDeathTest = KernelIo;

// The statements that must die run in a child process. The parent's IRP is therefore not completed
// by them, can be used from one case to the next, and is freed at the end.
TEST_F(KernelIoDeathTest, CompletionFaultsStopTheKernel) {
  PIRP irp = NewIrp(IRP_MJ_READ);
  irp->IoStatus.Status = STATUS_SUCCESS;
  EXPECT_DEATH(
      {
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
      },
      "IRP completed twice");
  // The lower driver has already completed the IRP when the upper one does it again. Skipping its
  // location does not give the upper driver a second completion.
  EXPECT_DEATH(
      {
        // The classic fault: pass the IRP down and complete it too.
        upperDriver_->MajorFunction[IRP_MJ_READ] = [](PDEVICE_OBJECT device, PIRP i) {
          IoSkipCurrentIrpStackLocation(i);
          const NTSTATUS status = IoCallDriver(device->DeviceObjectExtension->AttachedTo, i);
          IoCompleteRequest(i, IO_NO_INCREMENT);
          return status;
        };
        IoCallDriver(upper_, irp);
      },
      "IRP completed twice");
  EXPECT_DEATH(
      {
        IoSkipCurrentIrpStackLocation(irp);  // skipping at the top leaves no location of its own
        IoCallDriver(lower_, irp);
      },
      "above the top of its stack");
  // STATUS_PENDING says that an IRP is unfinished, so it is no valid final status. It is put back
  // to success below, so that the next case fails for its own reason.
  irp->IoStatus.Status = STATUS_PENDING;
  EXPECT_DEATH(IoCompleteRequest(irp, IO_NO_INCREMENT), "STATUS_PENDING");
  irp->IoStatus.Status = STATUS_SUCCESS;
  // A routine still set could be called for an IRP that is already finished, so the driver has to
  // clear it before completing.
  EXPECT_DEATH(
      {
        IoSetCancelRoutine(irp, [](PDEVICE_OBJECT, PIRP) {});
        IoCompleteRequest(irp, IO_NO_INCREMENT);
      },
      "cancel routine still set");
  // An IRP with one location is sent to a stack of two devices. The upper driver uses up that
  // location, and its copy for the lower driver has nowhere to go.
  EXPECT_DEATH(
      {
        PIRP one = IoAllocateIrp(1, FALSE);
        IoGetNextIrpStackLocation(one)->MajorFunction = IRP_MJ_READ;
        ext_->pend = false;
        upperDriver_->MajorFunction[IRP_MJ_READ] = [](PDEVICE_OBJECT device, PIRP i) {
          IoCopyCurrentIrpStackLocationToNext(i);
          return IoCallDriver(device->DeviceObjectExtension->AttachedTo, i);
        };
        IoCallDriver(upper_, one);
      },
      "without a stack location left");
  IoFreeIrp(irp);
}

TEST_F(KernelIo, IrpAllocationCanFail) {
  qz::kernelmode::FailAllocation(1);
  EXPECT_EQ(IoAllocateIrp(2, FALSE), nullptr);
  // The injected failure was used up by the call above, so this one is refused for its size.
  EXPECT_EQ(IoAllocateIrp(0, FALSE), nullptr);
  PIRP irp = IoAllocateIrp(3, FALSE);
  ASSERT_NE(irp, nullptr);
  EXPECT_EQ(irp->StackCount, 3);
  // One past the last location: nobody owns the IRP yet, and the first call down moves it to 3.
  EXPECT_EQ(irp->CurrentLocation, 4);
  EXPECT_EQ(irp->Size, IoSizeOfIrp(3));
  IoFreeIrp(irp);
}

TEST_F(KernelIo, FileObjectsByHandle) {
  PFILE_OBJECT file = nullptr;
  HANDLE handle = nullptr;
  // The one reference belongs to the handle, and the file takes a reference on the device.
  ASSERT_EQ(qz::kernelmode::CreateFileObject(upper_, nullptr, &file, &handle), STATUS_SUCCESS);
  EXPECT_EQ(file->DeviceObject, upper_);
  EXPECT_EQ(qz::kernelmode::ObjectReferenceCount(upper_), 2);  // the device's own and the file's

  PVOID object = nullptr;
  EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, *PsThreadType, KernelMode, &object, nullptr),
            STATUS_OBJECT_TYPE_MISMATCH);
  // A failed call clears the output, so a caller cannot go on with an old pointer.
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(uintptr_t{0x7FFFF}), 0, *IoFileObjectType, KernelMode,
                                      &object, nullptr),
            STATUS_INVALID_HANDLE);
  EXPECT_EQ(ObReferenceObjectByHandle(nullptr, 0, nullptr, KernelMode, &object, nullptr), STATUS_INVALID_HANDLE);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // a platform handle names no kernel object
  EXPECT_EQ(ObReferenceObjectByHandle(event, 0, nullptr, KernelMode, &object, nullptr), STATUS_INVALID_HANDLE);
  // ZwClose refuses the event as well and leaves it open, so it is closed through the platform
  // below.
  EXPECT_EQ(ZwClose(event), STATUS_INVALID_HANDLE);
  CloseHandle(event);

  OBJECT_HANDLE_INFORMATION info{};
  ASSERT_EQ(ObReferenceObjectByHandle(handle, 3, *IoFileObjectType, KernelMode, &object, &info), STATUS_SUCCESS);
  EXPECT_EQ(object, file);
  EXPECT_EQ(info.GrantedAccess, 3u);
  EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(handle), STATUS_INVALID_HANDLE);
  // The reference keeps the file object after its handle is closed.
  EXPECT_EQ(PoolLiveCount(Tag("IoFo")), 1u);
  EXPECT_EQ(static_cast<PFILE_OBJECT>(object)->DeviceObject, upper_);
  // The last reference: the file object is freed, and its own reference on the device goes with
  // it, taking that count from 2 back to 1.
  ObDereferenceObject(object);
  EXPECT_EQ(PoolLiveCount(Tag("IoFo")), 0u);
  EXPECT_EQ(qz::kernelmode::ObjectReferenceCount(upper_), 1);

  // Fails at the file object's own block, before a reference on the device is taken, so there is
  // nothing to undo.
  qz::kernelmode::FailAllocation(1);
  EXPECT_EQ(qz::kernelmode::CreateFileObject(upper_, nullptr, &file, &handle), STATUS_INSUFFICIENT_RESOURCES);
}

}  // namespace

namespace {

// An open that takes one of each kind of kernel allocation and gives all back when one fails.
struct Opened {
  PDEVICE_OBJECT device = nullptr;
  PIRP irp = nullptr;
  PIO_WORKITEM item = nullptr;
  void* buffer = nullptr;
  HANDLE thread = nullptr;
};

// Takes down whatever is present, so it serves both a complete open and one that stopped halfway.
// Null members are skipped.
void CloseAll(Opened& o) {
  if (o.thread) {
    PVOID t = nullptr;
    // The thread object is referenced before its handle is closed, because the wait below needs
    // something that outlasts the handle.
    ObReferenceObjectByHandle(o.thread, SYNCHRONIZE, *PsThreadType, KernelMode, &t, nullptr);
    ZwClose(o.thread);
    KeWaitForSingleObject(t, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(t);
  }
  if (o.buffer) MmFreeContiguousMemory(o.buffer);
  if (o.item) IoFreeWorkItem(o.item);
  if (o.irp) IoFreeIrp(o.irp);
  // The device goes last, since the work item was allocated for it.
  if (o.device) IoDeleteDevice(o.device);
  // Cleared so that the same structure can be opened again, and closing it twice does nothing.
  o = Opened{};
}

// Each step runs only if the ones before it succeeded, so status keeps the first failure. On
// failure everything already taken is given back and o is empty again.
NTSTATUS OpenEverything(PDRIVER_OBJECT driver, Opened& o) {
  PHYSICAL_ADDRESS any;
  // All bits set: the highest address there is, so the buffer may lie anywhere.
  any.QuadPart = -1;
  NTSTATUS status = IoCreateDevice(driver, 64, nullptr, FILE_DEVICE_KS, 0, FALSE, &o.device);
  if (NT_SUCCESS(status) && !(o.irp = IoAllocateIrp(2, FALSE))) status = STATUS_INSUFFICIENT_RESOURCES;
  if (NT_SUCCESS(status) && !(o.item = IoAllocateWorkItem(o.device))) status = STATUS_INSUFFICIENT_RESOURCES;
  if (NT_SUCCESS(status) && !(o.buffer = MmAllocateContiguousMemory(1024, any))) status = STATUS_INSUFFICIENT_RESOURCES;
  if (NT_SUCCESS(status))
    status = PsCreateSystemThread(
        &o.thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, [](PVOID) {}, nullptr);
  if (!NT_SUCCESS(status)) CloseAll(o);
  return status;
}

// Counts the allocation attempts of one good open, then repeats the open once per attempt with
// that attempt failing.
TEST(KernelAllocationFailure, AnOpenFailingAtEachAllocationLeavesNothingBehind) {
  PDRIVER_OBJECT driver = nullptr;
  ASSERT_EQ(IoCreateDriverObject(nullptr, &driver), STATUS_SUCCESS);
  Opened o;
  const uint64_t start = qz::kernelmode::AllocationAttempts();
  ASSERT_EQ(OpenEverything(driver, o), STATUS_SUCCESS);
  // The difference leaves out the driver object created earlier. The five attempts match the five
  // steps: device, IRP, work item, buffer and thread.
  const uint64_t steps = qz::kernelmode::AllocationAttempts() - start;
  EXPECT_EQ(steps, 5u);
  CloseAll(o);
  for (uint64_t n = 1; n <= steps; ++n) {
    // Counted from the attempts made so far: after 20 attempts, an n of 3 makes number 23 fail,
    // which is the work item.
    qz::kernelmode::FailAllocation(n);
    EXPECT_EQ(OpenEverything(driver, o), STATUS_INSUFFICIENT_RESOURCES) << n;
    for (ULONG tag : {Tag("IoDv"), Tag("Irp "), Tag("IoWk")}) EXPECT_EQ(PoolLiveCount(tag), 0u) << std::hex << tag << n;
    // Contiguous memory is not counted by tag, so it needs a check of its own.
    EXPECT_EQ(qz::kernelmode::ContiguousLiveCount(), 0u) << n;
    // The device must also be gone from the driver's list, or the driver could not be deleted at
    // the end.
    EXPECT_EQ(driver->DeviceObject, nullptr) << n;
  }
  // A normal open must still work after all the failures, with no injected one left over.
  ASSERT_EQ(OpenEverything(driver, o), STATUS_SUCCESS);
  CloseAll(o);
  EXPECT_EQ(IoDeleteDriverObject(driver), STATUS_SUCCESS);
}

}  // namespace
