// Device control requests the kernel builds, named devices and \Device\KSINTF, and the close a file
// object's last reference sends.
#include <gtest/gtest.h>

#include <cstring>

#include "kernelmode/ks/ks.h"
#include "kernelmode/ksintf.h"

namespace {

using qz::kernelmode::PoolLiveCount;
using qz::kernelmode::Tag;

// A device that answers every device control by writing `reply` bytes of 0xC3 into the buffer its
// method gives, and reports `reported` bytes.
struct Echo {
  // These are static because a dispatch routine is a plain function pointer with no context, so
  // the test and the driver share them. Dispatch does not compare this count with a buffer length,
  // so a test must keep it within the output it passes.
  static inline ULONG reply = 0;
  static inline ULONG_PTR reported = 0;
  static inline std::vector<BYTE> sawInput;
  static NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const auto& p = stack->Parameters.DeviceIoControl;
    // The low two bits of a control code hold its transfer method. METHOD_NEITHER hands over the
    // caller's own pointers; otherwise SystemBuffer serves for both directions.
    const bool neither = (p.IoControlCode & 3) == METHOD_NEITHER;
    const void* input = neither ? p.Type3InputBuffer : irp->AssociatedIrp.SystemBuffer;
    // The input is copied before the reply is written, because on the SystemBuffer path both share
    // one block and the memset would overwrite it.
    sawInput.assign(static_cast<const BYTE*>(input), static_cast<const BYTE*>(input) + p.InputBufferLength);
    void* output = neither ? irp->UserBuffer : irp->AssociatedIrp.SystemBuffer;
    if (reply) std::memset(output, 0xC3, reply);
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = reported;
    // Completion may free the request, so irp is not read afterwards and the status is returned as
    // a constant.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  }
};

class DeviceIo : public ::testing::Test {
 protected:
  void SetUp() override {
    std::u16string name = u"\\Driver\\Echo";
    // UNICODE_STRING lengths count bytes without a terminator: these 12 characters give 24.
    UNICODE_STRING n{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
    ASSERT_EQ(IoCreateDriverObject(&n, &driver_), STATUS_SUCCESS);
    for (auto& f : driver_->MajorFunction) f = Echo::Dispatch;
    ASSERT_EQ(IoCreateDevice(driver_, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device_), STATUS_SUCCESS);
    // This baseline lets TearDown detect a request that a test built and did not get freed,
    // whatever was live before.
    irps_ = PoolLiveCount(Tag("Irp "));
  }
  void TearDown() override {
    IoDeleteDevice(device_);
    IoDeleteDriverObject(driver_);
    EXPECT_EQ(PoolLiveCount(Tag("Irp ")), irps_);
    // Intermediate buffers are held to zero and not to a baseline, so one left over from anywhere
    // fails the test.
    EXPECT_EQ(PoolLiveCount(Tag("IoBf")), 0u);
  }

  // Sends one request to the echo device and returns its status block. The block and the event
  // live on this stack frame, so the function must not return while the request is outstanding.
  IO_STATUS_BLOCK Call(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength) {
    KEVENT done;
    // A notification event stays set after a wait, which lets the state check below read 1 on both
    // the pending and the immediate path.
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // A zeroed status equals STATUS_SUCCESS, so a failed build shows up through the null check on
    // irp and not through the returned block.
    IO_STATUS_BLOCK io{};
    PIRP irp =
        IoBuildDeviceIoControlRequest(code, device_, const_cast<void*>(in), inLength, out, outLength, TRUE, &done, &io);
    EXPECT_NE(irp, nullptr);
    if (!irp) return io;
    // Before the send, the target's parameters are in the next stack location. They must be
    // checked here, since the request may be gone once IoCallDriver returns. Passing TRUE to the
    // builder is what selects the internal major function.
    EXPECT_EQ(IoGetNextIrpStackLocation(irp)->MajorFunction, IRP_MJ_INTERNAL_DEVICE_CONTROL);
    if (IoCallDriver(device_, irp) == STATUS_PENDING)
      KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(KeReadStateEvent(&done), 1);
    return io;
  }

  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT device_ = nullptr;
  size_t irps_ = 0;
};

// With buffered transfer the copy back is the smaller of the reported count and the output length:
// 4096 reported against 16 changes 16 bytes, and 0 reported changes none although the driver wrote
// 16.
TEST_F(DeviceIo, BufferedAnswersCopyBackNoFurtherThanTheOutput) {
  const ULONG buffered = CTL_CODE(0x22, 1, METHOD_BUFFERED, FILE_ANY_ACCESS);
  const ULONG neither = CTL_CODE(0x22, 2, METHOD_NEITHER, FILE_ANY_ACCESS);
  struct Case {
    const char* label;
    ULONG code;
    ULONG outLength;
    ULONG reply;
    ULONG_PTR reported;
    size_t changed;  // bytes of the caller's output that change
  } const cases[] = {
      {"buffered, as reported", buffered, 16, 8, 8, 8},
      {"buffered, reported beyond the output", buffered, 16, 16, 4096, 16},
      {"buffered, nothing reported", buffered, 16, 16, 0, 0},
      {"neither: the driver writes the caller's buffer", neither, 16, 12, 12, 12},
  };
  for (const auto& c : cases) {
    Echo::reply = c.reply;
    Echo::reported = c.reported;
    // The 28 input bytes exceed the 16-byte output length, so the shared buffer has to be sized by
    // the larger of the two.
    const BYTE input[28] = {1, 2, 3, 4, 5};
    BYTE output[32];
    std::memset(output, 0, sizeof(output));
    const IO_STATUS_BLOCK io = Call(c.code, input, sizeof(input), output, c.outLength);
    EXPECT_EQ(io.Status, STATUS_SUCCESS) << c.label;
    // The reported count comes back unclamped, so 4096 is expected here even though 16 bytes were
    // copied.
    EXPECT_EQ(io.Information, c.reported) << c.label;
    ASSERT_EQ(Echo::sawInput.size(), sizeof(input)) << c.label;
    EXPECT_EQ(std::memcmp(Echo::sawInput.data(), input, sizeof(input)), 0) << c.label;
    // The loop covers all 32 bytes, so bytes 16 to 31, beyond the stated output length, act as a
    // guard area.
    for (size_t i = 0; i < sizeof(output); ++i)
      EXPECT_EQ(output[i], i < c.changed ? 0xC3 : 0) << c.label << " at " << i;
  }
}

TEST_F(DeviceIo, KsIntfIsFoundOnlyWhenInstalledAndRecordsWhatItGets) {
  std::u16string name = u"\\Device\\KSINTF";
  UNICODE_STRING n{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
  PFILE_OBJECT file = nullptr;
  PDEVICE_OBJECT device = nullptr;
  EXPECT_EQ(IoGetDeviceObjectPointer(&n, FILE_READ_DATA, &file, &device), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(file, nullptr);

  ASSERT_EQ(qz::kernelmode::InstallKsIntf(), STATUS_SUCCESS);
  // The second install fails on the name and must leave the first device in place, as the lookup
  // that follows needs it.
  EXPECT_EQ(qz::kernelmode::InstallKsIntf(), STATUS_OBJECT_NAME_COLLISION);
  ASSERT_EQ(IoGetDeviceObjectPointer(&n, FILE_READ_DATA, &file, &device), STATUS_SUCCESS);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(IoGetRelatedDeviceObject(file), device);

  BYTE record[28];
  // Bytes 0 to 27 all differ, so a shifted or shortened copy in the recorded input would show.
  for (int i = 0; i < 28; ++i) record[i] = static_cast<BYTE>(i);
  for (NTSTATUS answer : {STATUS_SUCCESS, STATUS_UNSUCCESSFUL}) {
    qz::kernelmode::SetKsIntfAnswer(answer);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io{};
    PIRP irp = IoBuildDeviceIoControlRequest(0xEC052014, device, record, sizeof(record), nullptr, 0, TRUE, &done, &io);
    ASSERT_NE(irp, nullptr);
    // The builder takes no file object, so it is put into the next stack location by hand before
    // the send.
    IoGetNextIrpStackLocation(irp)->FileObject = file;
    // The answer comes back directly from the call, so there is no wait before io is read.
    EXPECT_EQ(IoCallDriver(device, irp), answer);
    EXPECT_EQ(io.Status, answer);
  }
  ObDereferenceObject(file);  // the last use: the device gets its close

  // Read after the dereference so that the close is included: one create from the lookup, two
  // controls and one close make four, in that order.
  const auto got = qz::kernelmode::KsIntfRequests();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].majorFunction, IRP_MJ_CREATE);
  for (int i : {1, 2}) {
    EXPECT_EQ(got[i].majorFunction, IRP_MJ_INTERNAL_DEVICE_CONTROL);
    EXPECT_EQ(got[i].ioControlCode, 0xEC052014u);
    EXPECT_EQ(got[i].inputLength, 28u);
    EXPECT_EQ(got[i].input, std::vector<BYTE>(record, record + 28));
  }
  EXPECT_EQ(got[3].majorFunction, IRP_MJ_CLOSE);
  qz::kernelmode::RemoveKsIntf();
  EXPECT_EQ(IoGetDeviceObjectPointer(&n, FILE_READ_DATA, &file, &device), STATUS_OBJECT_NAME_NOT_FOUND);
}

// Failing the first and then the second allocation covers both a build that gets nothing and one
// that must give back what it already has. TearDown's pool counts catch a block left behind by the
// latter.
TEST_F(DeviceIo, ABuiltRequestThatCannotBeHadIsNull) {
  BYTE in[8] = {};
  BYTE out[8];
  for (uint64_t n : {1, 2}) {
    qz::kernelmode::FailAllocation(n);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io{};
    PIRP irp = IoBuildDeviceIoControlRequest(CTL_CODE(0x22, 1, METHOD_BUFFERED, FILE_ANY_ACCESS), device_, in,
                                             sizeof(in), out, sizeof(out), FALSE, &done, &io);
    // Reset before the expectation, so the injected failure applies to the build alone.
    qz::kernelmode::FailAllocation(0);
    EXPECT_EQ(irp, nullptr) << "allocation " << n;
  }
}

// A driver doing passive-level work from a completion or under a spin lock, or with a fast mutex held,
// stops the kernel as it would on a real one.
TEST(KernelIrqlDeathTest, PassiveWorkAboveItsLevelStops) {
  struct Case {
    const char* label;
    // Acquiring a fast mutex raises to APC_LEVEL, while spin locks and completions can mean
    // DISPATCH_LEVEL. Setting the level directly avoids needing the lock itself.
    KIRQL level;
    void (*call)();
    const char* message;
  } const cases[] = {
      {"a file created under a fast mutex", APC_LEVEL,
       [] {
         std::u16string path = u"\\DosDevices\\C:\\log.dat";
         UNICODE_STRING n{static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2), path.data()};
         OBJECT_ATTRIBUTES a;
         InitializeObjectAttributes(&a, &n, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
         HANDLE h;
         IO_STATUS_BLOCK io;
         ZwCreateFile(&h, FILE_GENERIC_WRITE, &a, &io, nullptr, 0, 0, FILE_OVERWRITE_IF, 0, nullptr, 0);
       },
       "ZwCreateFile above IRQL 0"},
      {"a file written from a completion", DISPATCH_LEVEL,
       [] {
         // The null handle does not matter: the expected message requires the level check to stop
         // the call first.
         IO_STATUS_BLOCK io;
         BYTE b = 0;
         ZwWriteFile(nullptr, nullptr, nullptr, nullptr, &io, &b, 1, nullptr, nullptr);
       },
       "ZwWriteFile above IRQL 0"},
      {"the service key read under a spin lock", DISPATCH_LEVEL,
       [] {
         std::u16string path = u"\\Registry\\Machine\\SYSTEM";
         UNICODE_STRING n{static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2), path.data()};
         OBJECT_ATTRIBUTES a;
         InitializeObjectAttributes(&a, &n, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
         HANDLE h;
         ZwOpenKey(&h, 0x20019, &a);
       },
       "ZwOpenKey above IRQL 0"},
      {"contiguous memory freed under a spin lock", DISPATCH_LEVEL,
       [] {
         PHYSICAL_ADDRESS highest;
         // All bits set puts no upper bound on the physical address. The allocation is evaluated
         // first and must get through at DISPATCH_LEVEL, so that the free is what stops; its limit
         // is level 1, not 0.
         highest.QuadPart = -1;
         MmFreeContiguousMemory(MmAllocateContiguousMemory(64, highest));
       },
       "MmFreeContiguousMemory above IRQL 1"},
  };
  for (const auto& c : cases) {
    // The statement runs in a child process, so the raised level dies with it and is not lowered
    // here.
    EXPECT_DEATH(
        {
          KIRQL old;
          KeRaiseIrql(c.level, &old);
          c.call();
        },
        c.message)
        << c.label;
  }
}

}  // namespace
