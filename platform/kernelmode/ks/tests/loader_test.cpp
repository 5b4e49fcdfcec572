// Loading a streaming filter driver, and the library's dispatch through it: create items by name,
// object headers, property sets, connect validation, allocators, references and close order.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "kernelmode/ks/ks.h"
#include "kernelmode/ks/tests/testdriver.h"
#include "kernelmode/loader.h"

namespace {

using qz::kernelmode::PoolLiveCount;
using qz::kernelmode::Tag;

// Loads a test driver as a module, follows it from entry through device add to unload, and sends
// creates, property requests and closes through its device. What the driver did is read from
// counters it exports; what is still held is read from pool counts by tag and from object
// reference counts. Values written under the service key before a load make the driver fail its
// entry or keep a block. The dispatch tests share a fixture that loads the driver and builds
// another driver's pin to connect to, and whose teardown fails the test for any block left after
// unload.
void SetServiceValue(const char16_t* name, ULONG value) {
  std::u16string path = qz::kernelmode::InstallServiceKey("kstest");
  ASSERT_FALSE(path.empty());
  // Both lengths are in bytes, hence twice the count of 16-bit characters. The string only points
  // at path, which has to outlive it.
  UNICODE_STRING keyName{static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2), path.data()};
  OBJECT_ATTRIBUTES a;
  InitializeObjectAttributes(&a, &keyName, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE key;
  ASSERT_EQ(ZwOpenKey(&key, 0xF003F, &a), STATUS_SUCCESS);
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, name);
  ASSERT_EQ(ZwSetValueKey(key, &valueName, 0, 4, &value, 4), STATUS_SUCCESS);
  ZwClose(key);
}

// The counters live inside the driver's module, so the reference is good only while that module
// stays loaded.
const TestDriverStats& Stats(const qz::kernelmode::DriverImage& image) {
  auto fn = reinterpret_cast<TestDriverStatisticsFn>(dlsym(image.module, "TestDriverStatistics"));
  EXPECT_NE(fn, nullptr);
  return *fn();
}

TEST(DriverLoader, EntryAddDeviceAndUnload) {
  qz::kernelmode::DriverImage image;
  ASSERT_EQ(qz::kernelmode::LoadDriver(KS_TEST_DRIVER, "kstest", &image), STATUS_SUCCESS);
  const TestDriverStats& stats = Stats(image);
  EXPECT_EQ(stats.entryCalls, 1);
  EXPECT_EQ(std::u16string(stats.registryPath), u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\kstest");
  EXPECT_EQ(stats.addDeviceCalls, 0);

  ASSERT_EQ(qz::kernelmode::AddDevice(&image), STATUS_SUCCESS);
  EXPECT_EQ(stats.addDeviceCalls, 1);
  ASSERT_NE(image.device, nullptr);
  EXPECT_NE(image.device, image.physicalDevice);
  EXPECT_EQ(image.device->DeviceType, FILE_DEVICE_KS);
  EXPECT_EQ(image.physicalDevice->AttachedDevice, image.device);
  // Attaching puts the device one above the device below it: 1 + 1 = 2.
  EXPECT_EQ(image.device->StackSize, 2);
  // The device's header is the one block under this tag; it has to be gone again after removal.
  EXPECT_EQ(PoolLiveCount(Tag("KSdh")), 1u);

  // Removal goes through the library's plug-and-play default: header freed, device detached and gone.
  ASSERT_EQ(qz::kernelmode::RemoveDevice(&image), STATUS_SUCCESS);
  EXPECT_EQ(PoolLiveCount(Tag("KSdh")), 0u);
  EXPECT_EQ(image.driver->DeviceObject, nullptr);
  const int* unloads = &stats.unloadCalls;
  // RTLD_NOLOAD adds a reference to the module already in memory. Without it UnloadDriver could
  // unmap the module, and reading the unload counter afterwards would touch memory that is gone.
  void* module = dlopen(KS_TEST_DRIVER, RTLD_NOW | RTLD_NOLOAD);  // keeps the counters readable
  for (const auto& [tag, count] : qz::kernelmode::UnloadDriver(&image))
    ADD_FAILURE() << qz::kernelmode::TagText(tag) << " holds " << count;
  EXPECT_EQ(*unloads, 1);
  // Drops the extra reference so the module can really leave; a later check that no copy is loaded
  // depends on it.
  dlclose(module);
}

TEST(DriverLoader, FailuresLeaveNothingLoaded) {
  qz::kernelmode::DriverImage image;
  EXPECT_EQ(qz::kernelmode::LoadDriver("/nonexistent/kstest.sys", "kstest", &image), STATUS_OBJECT_NAME_NOT_FOUND);
  // Taken as a baseline because the count is not zero here; the end of the test compares with it.
  const size_t drivers = PoolLiveCount(Tag("IoDr"));  // the stand-in bus driver's stays
  EXPECT_EQ(image.driver, nullptr);
  // The service name becomes the last part of a registry path, where a backslash would be a
  // separator.
  EXPECT_EQ(qz::kernelmode::LoadDriver(KS_TEST_DRIVER, "bad\\name", &image), STATUS_OBJECT_NAME_INVALID);

  SetServiceValue(u"FailEntry", 1);
  EXPECT_EQ(qz::kernelmode::LoadDriver(KS_TEST_DRIVER, "kstest", &image), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(image.module, nullptr);
  EXPECT_EQ(image.driver, nullptr);
  // With RTLD_NOLOAD, dlopen only asks whether the module is resident and returns null if it is
  // not, so the question itself loads nothing.
  EXPECT_EQ(dlopen(KS_TEST_DRIVER, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the module stayed loaded";
  EXPECT_EQ(PoolLiveCount(Tag("IoDr")), drivers);
}

TEST(DriverLoader, UnloadReportsTheBlocksADriverKeeps) {
  SetServiceValue(u"LeakBlock", 1);
  qz::kernelmode::DriverImage image;
  ASSERT_EQ(qz::kernelmode::LoadDriver(KS_TEST_DRIVER, "kstest", &image), STATUS_SUCCESS);
  ASSERT_EQ(qz::kernelmode::AddDevice(&image), STATUS_SUCCESS);
  // No RemoveDevice comes first. The single entry expected below shows that unloading also gets
  // rid of the device and its header, leaving just the block the driver kept.
  const auto left = qz::kernelmode::UnloadDriver(&image);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(qz::kernelmode::TagText(left[0].first), "Leak");
  EXPECT_EQ(left[0].second, 1u);
}

// ---- Dispatch through the test driver -----------------------------------------------------------

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(qz::kernelmode::LoadDriver(KS_TEST_DRIVER, "kstest", &image_), STATUS_SUCCESS);
    ASSERT_EQ(qz::kernelmode::AddDevice(&image_), STATUS_SUCCESS);
    stats_ = &Stats(image_);
    // A pin of some other filter, which pins 1 and 2 connect to.
    std::u16string name = u"\\Driver\\Other";
    UNICODE_STRING n{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
    ASSERT_EQ(IoCreateDriverObject(&n, &other_), STATUS_SUCCESS);
    ASSERT_EQ(IoCreateDevice(other_, 0, nullptr, FILE_DEVICE_KS, 0, FALSE, &otherDevice_), STATUS_SUCCESS);
    // Chosen so that connecting to this device shows: a pin joined to it must raise the filter
    // device's stack to 4 + 1 = 5.
    otherDevice_->StackSize = 4;
    PFILE_OBJECT file;
    ASSERT_EQ(qz::kernelmode::CreateFileObject(otherDevice_, nullptr, &file, &otherPin_), STATUS_SUCCESS);
  }
  // The order matters. Handles go newest first, so pins close before the filter they were opened
  // under; the other driver's pin goes once nothing connects to it; and the test driver unloads
  // last because the closes still run through its dispatch.
  void TearDown() override {
    for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) ZwClose(*it);
    ZwClose(otherPin_);
    IoDeleteDevice(otherDevice_);
    IoDeleteDriverObject(other_);
    const auto left = qz::kernelmode::UnloadDriver(&image_);
    for (const auto& [tag, count] : left) ADD_FAILURE() << qz::kernelmode::TagText(tag) << " holds " << count;
  }

  // Packs the class and the parameter bytes into one create name and opens it on the driver's
  // device, below related if that is given. The out parameters are written only on success and may
  // be null.
  NTSTATUS Open(PFILE_OBJECT related, std::u16string_view objectClass, const void* parameters, size_t bytes,
                HANDLE* handle = nullptr, PFILE_OBJECT* file = nullptr) {
    UNICODE_STRING name{};
    NTSTATUS status = qz::ks::BuildCreateName(objectClass, parameters, bytes, &name);
    if (!NT_SUCCESS(status)) return status;
    HANDLE h;
    PFILE_OBJECT f;
    status = qz::kernelmode::OpenDeviceFile(image_.device, related, &name, FILE_READ_DATA | FILE_WRITE_DATA, &h, &f);
    if (NT_SUCCESS(status)) {
      // Recorded even when the caller asks for no handle, so teardown can close it.
      handles_.push_back(h);
      if (handle) *handle = h;
      if (file) *file = f;
    }
    return status;
  }
  void Close(HANDLE h) {
    // Forgotten before closing, so teardown does not close the same handle twice.
    std::erase(handles_, h);
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
  }
  NTSTATUS OpenPin(PFILE_OBJECT filter, ULONG pinId, HANDLE* handle = nullptr, PFILE_OBJECT* file = nullptr,
                   HANDLE to = nullptr) {
    // The data format has to follow the connect structure directly, as both travel as one block of
    // create parameters.
    struct {
      KSPIN_CONNECT connect;
      KSDATAFORMAT_WAVEFORMATEX format;
    } request{};
    request.connect.Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
    request.connect.Medium = {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
    request.connect.PinId = pinId;
    // A handle passed by the caller wins. Otherwise pins 1 and 2 get the other driver's pin, and
    // the rest get null, meaning no target.
    request.connect.PinToHandle = to ? to : (pinId == 1 || pinId == 2) ? otherPin_ : nullptr;
    request.format.DataFormat = {
        sizeof(KSDATAFORMAT_WAVEFORMATEX),  0, 2, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
        KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    // The numbers have to agree: one channel of 16 bits is a 2-byte block, and 8000 blocks a
    // second make 16000 bytes a second.
    request.format.WaveFormatEx = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    return Open(filter, KSSTRING_Pin, &request, sizeof(request), handle, file);
  }
  // Sends a property request and returns once it is complete. The event and the status block are
  // on this stack, so leaving earlier would let the completion write to dead memory.
  IO_STATUS_BLOCK Property(PFILE_OBJECT file, const void* property, ULONG bytes, void* data, ULONG dataBytes) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io{};
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_KS_PROPERTY, image_.device, const_cast<void*>(property), bytes, data,
                                             dataBytes, FALSE, &done, &io);
    // The file object tells the dispatch which open filter or pin is meant. It goes into the next
    // stack location, the one the driver will see, and so must be set before the call.
    IoGetNextIrpStackLocation(irp)->FileObject = file;
    if (IoCallDriver(image_.device, irp) == STATUS_PENDING)
      KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return io;
  }

  qz::kernelmode::DriverImage image_;
  const TestDriverStats* stats_ = nullptr;
  PDRIVER_OBJECT other_ = nullptr;
  PDEVICE_OBJECT otherDevice_ = nullptr;
  HANDLE otherPin_ = nullptr;
  // In order of opening, which teardown relies on when it closes them backwards.
  std::vector<HANDLE> handles_;
};

TEST_F(Dispatch, CreatesFindTheirItemByName) {
  struct Case {
    const char* label;
    std::u16string objectClass;
    bool related;
    NTSTATUS status;
  } const cases[] = {
      {"the filter", KSSTRING_Filter, false, STATUS_SUCCESS},
      {"the filter, in lower case", u"{9b365890-165f-11d0-a195-0020afd156e4}", false, STATUS_SUCCESS},
      {"no such class", u"{00000000-0000-0000-0000-000000000000}", false, STATUS_OBJECT_NAME_NOT_FOUND},
      {"the filter's class prefix", u"{9B365890-165F-11D0-A195-0020AFD156E", false, STATUS_OBJECT_NAME_NOT_FOUND},
      {"the device itself", u"", false, STATUS_OBJECT_NAME_NOT_FOUND},
      {"a pin as a top-level object", KSSTRING_Pin, false, STATUS_OBJECT_NAME_NOT_FOUND},
      {"a filter under a filter", KSSTRING_Filter, true, STATUS_OBJECT_NAME_NOT_FOUND},
  };
  PFILE_OBJECT filter;
  ASSERT_EQ(Open(nullptr, KSSTRING_Filter, nullptr, 0, nullptr, &filter), STATUS_SUCCESS);
  for (const auto& c : cases) {
    HANDLE h = nullptr;
    EXPECT_EQ(Open(c.related ? filter : nullptr, c.objectClass, nullptr, 0, &h), c.status) << c.label;
    // The handle stays null unless the open succeeded, so only successful cases are closed here.
    if (h) Close(h);
  }
  // The open before the loop and the two cases that succeed make three; only those two are closed,
  // as the first filter stays open until teardown.
  EXPECT_EQ(stats_->filterOpens, 3);
  EXPECT_EQ(stats_->filterCloses, 2);
}

TEST_F(Dispatch, PinsObjectsAndTheirCloseOrder) {
  HANDLE filterHandle;
  PFILE_OBJECT filter;
  ASSERT_EQ(Open(nullptr, KSSTRING_Filter, nullptr, 0, &filterHandle, &filter), STATUS_SUCCESS);
  // Copies the header pointer kept at the start of the device extension, to ask for the bus
  // reference count later.
  KSDEVICE_HEADER header = *static_cast<KSDEVICE_HEADER*>(image_.device->DeviceExtension);
  EXPECT_EQ(qz::ks::SoftwareBusReferences(header), 1);

  PFILE_OBJECT other = nullptr;
  ASSERT_EQ(
      ObReferenceObjectByHandle(otherPin_, 0, *IoFileObjectType, KernelMode, reinterpret_cast<PVOID*>(&other), nullptr),
      STATUS_SUCCESS);
  // Read after the test took its own reference, so the later checks compare with this number and
  // not with a fixed one.
  const LONG otherRefs = qz::kernelmode::ObjectReferenceCount(other);
  HANDLE pin0, pin1;
  PFILE_OBJECT pin1File;
  ASSERT_EQ(OpenPin(filter, 0, &pin0), STATUS_SUCCESS);
  ASSERT_EQ(OpenPin(filter, 1, &pin1, &pin1File), STATUS_SUCCESS);
  EXPECT_EQ(qz::kernelmode::ObjectReferenceCount(other), otherRefs + 1) << "pin 1 holds its target";
  EXPECT_EQ(image_.device->StackSize, 5) << "one above the target's stack";
  // Pin 0 is already open, and a second instance of it is refused.
  EXPECT_EQ(OpenPin(filter, 0), STATUS_CONNECTION_REFUSED);
  EXPECT_EQ(OpenPin(filter, 4), STATUS_INVALID_PARAMETER) << "the library's answer for a pin past the count";
  EXPECT_EQ(OpenPin(filter, 2, nullptr, nullptr, reinterpret_cast<HANDLE>(0x7777)), STATUS_INVALID_HANDLE);

  // The pin's state through the pin's property set; the filter's set does not have it.
  const KSPROPERTY state{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
  KSSTATE run = KSSTATE_RUN;
  EXPECT_EQ(Property(pin1File, &state, sizeof(state), &run, sizeof(run)).Status, STATUS_SUCCESS);
  const KSPROPERTY get{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET};
  // Starts at a state other than the one set, so reading RUN proves the driver wrote the answer.
  KSSTATE now = KSSTATE_STOP;
  const IO_STATUS_BLOCK io = Property(pin1File, &get, sizeof(get), &now, sizeof(now));
  EXPECT_EQ(io.Status, STATUS_SUCCESS);
  EXPECT_EQ(io.Information, sizeof(KSSTATE));
  EXPECT_EQ(now, KSSTATE_RUN);
  EXPECT_EQ(Property(filter, &get, sizeof(get), &now, sizeof(now)).Status, STATUS_NOT_FOUND);

  // The filter's handle goes first; its object lives on while its pins hold it.
  Close(filterHandle);
  EXPECT_EQ(stats_->filterCloses, 0);
  Close(pin0);
  EXPECT_EQ(stats_->filterCloses, 0);
  Close(pin1);
  EXPECT_EQ(stats_->pinCloses, 2);
  EXPECT_EQ(stats_->filterCloses, 1);
  EXPECT_EQ(qz::kernelmode::ObjectReferenceCount(other), otherRefs);
  // The open filter held the one bus reference, given back when its last pin closed and not when
  // its handle did.
  EXPECT_EQ(qz::ks::SoftwareBusReferences(header), 0);
  // Released last, because the reference count above is read through this object.
  ObDereferenceObject(other);
}

TEST_F(Dispatch, IntersectionAndRangesThroughTheFiltersSet) {
  PFILE_OBJECT filter;
  ASSERT_EQ(Open(nullptr, KSSTRING_Filter, nullptr, 0, nullptr, &filter), STATUS_SUCCESS);
  // Laid out as one input buffer: the pin property, a list header, then its ranges. The list's
  // size counts its own header, 8 + 64 = 72 bytes for one range.
  struct {
    KSP_PIN pin;
    KSMULTIPLE_ITEM list;
    KSDATARANGE range;
  } request{{{KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET}, 0, 0},
            {sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE), 1},
            {64, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, GUID_NULL, GUID_NULL}};
  alignas(8) BYTE answer[128] = {};
  // The same request succeeds once pin 1 is open, so the result depends on the open pins and not
  // on the range alone.
  EXPECT_EQ(Property(filter, &request, sizeof(request), answer, sizeof(answer)).Status, STATUS_NO_MATCH)
      << "no pin open";
  ASSERT_EQ(OpenPin(filter, 1), STATUS_SUCCESS);
  // An answer buffer of length 0 asks for the size: the status is an overflow and Information
  // holds the bytes needed, which the next call then supplies.
  IO_STATUS_BLOCK io = Property(filter, &request, sizeof(request), answer, 0);
  EXPECT_EQ(io.Status, STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(io.Information, sizeof(KSDATAFORMAT_WAVEFORMATEX));
  io = Property(filter, &request, sizeof(request), answer, sizeof(answer));
  EXPECT_EQ(io.Status, STATUS_SUCCESS);
  ASSERT_EQ(io.Information, sizeof(KSDATAFORMAT_WAVEFORMATEX));
  EXPECT_EQ(reinterpret_cast<KSDATAFORMAT_WAVEFORMATEX*>(answer)->WaveFormatEx.nSamplesPerSec, 8000u);

  const KSP_PIN ranges{{KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, KSPROPERTY_TYPE_GET}, 3, 0};
  io = Property(filter, &ranges, sizeof(ranges), answer, 0);
  EXPECT_EQ(io.Status, STATUS_BUFFER_OVERFLOW);
  // 8 bytes of list header and 88 bytes of ranges behind it, 96 in all.
  EXPECT_EQ(io.Information, 8u + 88);
}

TEST_F(Dispatch, AllocatorsAreChildrenOfPins) {
  PFILE_OBJECT filter, pin;
  ASSERT_EQ(Open(nullptr, KSSTRING_Filter, nullptr, 0, nullptr, &filter), STATUS_SUCCESS);
  ASSERT_EQ(OpenPin(filter, 0, nullptr, &pin), STATUS_SUCCESS);
  KSALLOCATOR_FRAMING framing{{KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY}, NonPagedPool, 2, 480, 0, 0};
  HANDLE allocatorHandle;
  PFILE_OBJECT allocator;
  ASSERT_EQ(Open(pin, KSSTRING_Allocator, &framing, sizeof(framing), &allocatorHandle, &allocator), STATUS_SUCCESS);
  KSALLOCATOR_FRAMING got{};
  ASSERT_TRUE(qz::ks::AllocatorFramingOf(allocator, &got));
  EXPECT_EQ(got.Frames, 2u);
  EXPECT_EQ(got.FrameSize, 480u);
  // A pin's file object is no allocator, so the lookup has to say no and not read the pin's data
  // as framing.
  EXPECT_FALSE(qz::ks::AllocatorFramingOf(pin, &got));
  EXPECT_EQ(PoolLiveCount(Tag("KSal")), 1u);
  // An allocator of zero frames is refused. The failed open must also leave no block, or the count
  // after the close would be 1 and not 0.
  framing.Frames = 0;
  EXPECT_EQ(Open(pin, KSSTRING_Allocator, &framing, sizeof(framing)), STATUS_INVALID_PARAMETER);
  Close(allocatorHandle);
  EXPECT_EQ(PoolLiveCount(Tag("KSal")), 0u);
}

TEST_F(Dispatch, AFailedBusReferenceFailsTheOpen) {
  // Opening a filter takes a bus reference; the status injected here has to come back unchanged as
  // the result of the open.
  qz::ks::FailNextBusReference(STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(Open(nullptr, KSSTRING_Filter, nullptr, 0), STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(Open(nullptr, KSSTRING_Filter, nullptr, 0), STATUS_SUCCESS) << "the failure is once";
}

}  // namespace
