// The driver frame loaded through kshost and driven with real IRPs: the filter's single open, pin
// creation and its format checks, request routing, and the filter and pin property sets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernelmode/kernel.h"
#include "kernelmode/ks/ks.h"
#include "kernelmode/loader.h"
#include "kshost.h"
#include "test_env.h"

namespace {

using qz::kernelmode::PoolLiveCount;
using qz::kernelmode::Tag;

// The pool tags whose live block counts the fixture records after the load and compares again
// before the unload. The trailing space belongs to the four-character tag.
const ULONG kWdm = Tag("Wdm ");
const ULONG kDdk = Tag("Ddk ");
const GUID kVendorSet = {0xE3DCA760, 0xACB2, 0x11D1, {0x95, 0xBF, 0x00, 0xA0, 0xC9, 0x24, 0x79, 0x47}};

// The format every test connects with unless it says otherwise: 8000 Hz 16-bit mono PCM.
KSDATAFORMAT_WAVEFORMATEX Wave(WORD channels = 1, DWORD rate = 8000, WORD bits = 16, WORD align = 2) {
  KSDATAFORMAT_WAVEFORMATEX f{};
  // 88 bytes: the 64-byte data format header and 18 bytes of wave fields, padded from 82 to a
  // multiple of 8.
  f.DataFormat.FormatSize = sizeof f;
  f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  f.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  f.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  // The byte rate follows from the other arguments (8000 * 1 * 16 / 8 = 16000), but the block
  // alignment is taken as given, so a test can make it disagree with the rest.
  f.WaveFormatEx = {WAVE_FORMAT_PCM, channels, rate, rate * channels * bits / 8, align, bits, 0};
  return f;
}

// A pin create request: the connect record and the format right behind it.
std::vector<BYTE> ConnectBytes(ULONG pinId, const void* format, size_t formatBytes, HANDLE to) {
  // `to` becomes the pin this one sends its requests to. Pins 0 and 3 are created with null here;
  // pin 1 is refused without a handle.
  KSPIN_CONNECT connect{};
  connect.Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
  connect.Medium = {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
  connect.PinId = pinId;
  connect.PinToHandle = to;
  connect.Priority = {KSPRIORITY_NORMAL, 1};
  // The format is copied for exactly formatBytes, so its length is the caller's choice and need
  // not match the FormatSize written inside it.
  std::vector<BYTE> bytes(sizeof connect + formatBytes);
  std::memcpy(bytes.data(), &connect, sizeof connect);
  std::memcpy(bytes.data() + sizeof connect, format, formatBytes);
  return bytes;
}

struct Answer {
  NTSTATUS status;
  ULONG_PTR information;
};

// What a driver's unload leaves over its load. The loader keeps one bus driver object for the process,
// made at the first device added.
void ExpectNothingLeft(const std::vector<std::pair<ULONG, size_t>>& left) {
  // The tag and count pairs are what was still allocated at unload. Each one becomes a failure of
  // its own, so one run names each leaking tag.
  for (const auto& [tag, count] : left) {
    if (tag == Tag("IoDr") && count == 1) continue;
    ADD_FAILURE() << qz::kernelmode::TagText(tag) << " holds " << count;
  }
}

std::string ModulePath(const char* file) {
  const std::string self = qztest::SelfPath();
  return self.substr(0, self.rfind('/')) + "/" + file;
}

// The driver loaded through kshost, its pins 1 and 2 connected to kshost's stand-in capture and render
// pins. Every handle a test opens is closed before the pool counts are compared with the load's.
class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host_.Load(ModulePath("hushwell.sys")), STATUS_SUCCESS);
    // Counted after the load, so blocks the loaded driver keeps for its lifetime are part of the
    // baseline.
    wdm_ = PoolLiveCount(kWdm);
    ddk_ = PoolLiveCount(kDdk);
  }

  void TearDown() override {
    // Newest first, since a pin is opened after its filter and an allocator after its pin.
    // host_.Close is called directly because the fixture's Close erases from handles_, which would
    // upset this loop.
    for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) host_.Close(*it);
    handles_.clear();
    // Disarms a failure that a test stopped by an ASSERT may have left set, so that it cannot hit
    // the unload.
    qz::kernelmode::FailAllocation(0);
    // Compared before the unload: what is left over now was leaked by closed handles, not by the
    // driver as a whole.
    EXPECT_EQ(PoolLiveCount(kWdm), wdm_);
    EXPECT_EQ(PoolLiveCount(kDdk), ddk_);
    ExpectNothingLeft(host_.Unload());
  }

  // The settings are read at each filter open.
  static void SetDword(const char* name, DWORD value) {
    // Opens the key itself, so it can be called at any time after the load, but a value has to be
    // in place before OpenFilter to matter for that open.
    HKEY key = nullptr;
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\hushwell", 0, KEY_ALL_ACCESS, &key),
        ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // Records a handle only for a successful open and gives the caller null otherwise, so tests can
  // use `!= nullptr` to decide whether to close.
  NTSTATUS Track(NTSTATUS status, HANDLE opened, HANDLE* handle) {
    if (NT_SUCCESS(status)) handles_.push_back(opened);
    if (handle != nullptr) *handle = NT_SUCCESS(status) ? opened : nullptr;
    return status;
  }

  NTSTATUS OpenFilter(HANDLE* handle = nullptr) {
    HANDLE h = nullptr;
    const NTSTATUS status = host_.OpenFilter(&h);
    // A refused open leaves filter_ as it was, so a second open that fails does not lose the first
    // filter for later pin creates.
    if (NT_SUCCESS(status)) filter_ = h;
    return Track(status, h, handle);
  }

  NTSTATUS OpenPin(ULONG pinId, const KSDATAFORMAT_WAVEFORMATEX& format, HANDLE* handle = nullptr) {
    HANDLE h = nullptr;
    const NTSTATUS status = host_.CreatePin(filter_, pinId, format, &h);
    return Track(status, h, handle);
  }
  NTSTATUS OpenPin(ULONG pinId, HANDLE* handle = nullptr) { return OpenPin(pinId, Wave(), handle); }

  // Takes the raw parameter bytes, for requests that are cut short, name a pin that does not exist
  // or carry a target of the test's own.
  NTSTATUS OpenChild(HANDLE parent, std::u16string_view objectClass, const void* parameters, size_t bytes,
                     HANDLE* handle = nullptr) {
    HANDLE h = nullptr;
    const NTSTATUS status = host_.CreateChild(parent, objectClass, parameters, bytes, &h);
    return Track(status, h, handle);
  }

  void Close(HANDLE handle) {
    // The handle is taken off the list before it is closed, otherwise TearDown would close it a
    // second time. A handle not on the list is still closed.
    for (auto it = handles_.begin(); it != handles_.end(); ++it) {
      if (*it == handle) {
        handles_.erase(it);
        break;
      }
    }
    EXPECT_EQ(host_.Close(handle), STATUS_SUCCESS);
  }

  // All three device control helpers end here. The lengths go through unchanged, which lets tests
  // pass buffers that are too small.
  Answer Control(HANDLE object, ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength) {
    const kshost::Answer a = host_.DeviceControl(object, code, in, inLength, out, outLength);
    return {a.status, a.information};
  }

  template <class P>
  Answer Property(HANDLE object, const P& property, void* data, ULONG dataLength) {
    // The request length is the size of the type passed: 24 bytes for a KSPROPERTY, 32 for a
    // KSP_PIN or KSP_NODE. Items that need a pin or node are therefore given the larger type.
    return Control(object, IOCTL_KS_PROPERTY, &property, sizeof property, data, dataLength);
  }

  static KSP_PIN PinRequest(ULONG id, ULONG pinId, ULONG flags = KSPROPERTY_TYPE_GET) {
    return KSP_PIN{{KSPROPSETID_Pin, id, flags}, pinId, 0};
  }
  static KSPROPERTY Request(const GUID& set, ULONG id, ULONG flags) { return KSPROPERTY{set, id, flags}; }

  Answer SetState(HANDLE pin, KSSTATE state) {
    // Copied into a LONG so that the data is four bytes whatever type the enumeration has.
    LONG value = state;
    return Property(pin, Request(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET), &value,
                    sizeof value);
  }

  // The device controls a stand-in pin received, in order.
  static std::vector<ULONG> ControlsOf(const kshost::StandInPin& pin) {
    std::vector<ULONG> codes;
    // Creates, closes and the like are left out, so the list can be compared with an exact
    // sequence of control codes.
    for (const kshost::Received& r : pin.received()) {
      if (r.majorFunction == IRP_MJ_DEVICE_CONTROL) codes.push_back(r.ioControlCode);
    }
    return codes;
  }

  HANDLE Capture() { return host_.capture().handle(); }

  kshost::Host host_;
  // The last filter opened successfully. It is not cleared when that filter is closed.
  HANDLE filter_ = nullptr;
  // Open handles in the order they were opened, which TearDown relies on.
  std::vector<HANDLE> handles_;
  size_t wdm_ = 0;
  size_t ddk_ = 0;
};

// Driver entry and add-device failing for memory at each of their allocations leave nothing behind,
// and a later load goes through.
TEST(FrameLoad, EntryAndAddDeviceFailCleanlyForMemory) {
  const std::string module = ModulePath("hushwell.sys");
  const size_t wdm = PoolLiveCount(kWdm);
  // Phase 0 fails allocations inside driver entry; phase 1 lets the load succeed and fails them in
  // add-device.
  for (int phase = 0; phase < 2; ++phase) {
    // No count of allocations is needed: n rises until a run succeeds, which means that no
    // allocation that matters is left to fail.
    for (uint64_t n = 1;; ++n) {
      // Keeps the loop finite should the driver go on failing for another reason.
      ASSERT_LT(n, 100u);
      qz::kernelmode::DriverImage image;
      if (phase == 0) qz::kernelmode::FailAllocation(n);
      NTSTATUS status = qz::kernelmode::LoadDriver(module, "hushwell", &image);
      if (phase == 1) {
        ASSERT_EQ(status, STATUS_SUCCESS);
        // Armed only after the load has succeeded, so n counts the allocations of AddDevice alone.
        qz::kernelmode::FailAllocation(n);
        status = qz::kernelmode::AddDevice(&image);
      }
      // Disarmed before anything else runs; the open, the pin and the unload below must not meet
      // the failure.
      qz::kernelmode::FailAllocation(0);
      const bool done = NT_SUCCESS(status);
      if (!done) {
        EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES) << phase << " " << n;
      } else if (phase == 1) {
        // The device that came up has its timer: a pin starts it when IOTIMER is set.
        const DWORD on = 1;
        HKEY key = nullptr;
        ASSERT_EQ(
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\hushwell", 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
        RegSetValueExA(key, "IOTIMER", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), 4);
        RegCloseKey(key);
        UNICODE_STRING name{};
        // There is no kshost::Host in this test, so the create names are built by hand.
        ASSERT_EQ(qz::ks::BuildCreateName(KSSTRING_Filter, nullptr, 0, &name), STATUS_SUCCESS);
        HANDLE filter = nullptr;
        PFILE_OBJECT filterFile = nullptr;
        ASSERT_EQ(qz::kernelmode::OpenDeviceFile(image.device, nullptr, &name, FILE_READ_DATA, &filter, &filterFile),
                  STATUS_SUCCESS);
        const KSDATAFORMAT_WAVEFORMATEX format = Wave();
        // Pin 3 is used because it can be created without a target handle.
        const std::vector<BYTE> bytes = ConnectBytes(3, &format, sizeof format, nullptr);
        ASSERT_EQ(qz::ks::BuildCreateName(KSSTRING_Pin, bytes.data(), bytes.size(), &name), STATUS_SUCCESS);
        HANDLE pin = nullptr;
        PFILE_OBJECT pinFile = nullptr;
        // The pin is opened relative to the filter's file object, which is how the driver learns
        // whose pin it is.
        EXPECT_EQ(qz::kernelmode::OpenDeviceFile(image.device, filterFile, &name, FILE_READ_DATA, &pin, &pinFile),
                  STATUS_SUCCESS);
        // The pin goes before the filter it belongs to, and both before the unload.
        ZwClose(pin);
        ZwClose(filter);
      }
      // A failed driver entry leaves no driver object to unload. A failed AddDevice does leave
      // one, so the unload is also checked after a device that never came up.
      if (image.driver != nullptr) ExpectNothingLeft(qz::kernelmode::UnloadDriver(&image));
      EXPECT_EQ(PoolLiveCount(kWdm), wdm) << phase << " " << n;
      // Ends the phase, not the test; the next phase starts again at n = 1.
      if (done) break;
    }
  }
}

TEST_F(Frame, OneOpenAtATime) {
  // The device header comes first in the device's extension.
  KSDEVICE_HEADER header = *static_cast<KSDEVICE_HEADER*>(host_.image().device->DeviceExtension);
  HANDLE first = nullptr;
  ASSERT_EQ(OpenFilter(&first), STATUS_SUCCESS);
  // A successful open holds one reference on the software bus, and the close below gives it back.
  EXPECT_EQ(qz::ks::SoftwareBusReferences(header), 1);
  EXPECT_EQ(OpenFilter(), STATUS_UNSUCCESSFUL);
  // The refused open must neither add a reference nor drop the one the first filter holds.
  EXPECT_EQ(qz::ks::SoftwareBusReferences(header), 1);
  Close(first);
  EXPECT_EQ(qz::ks::SoftwareBusReferences(header), 0);
  // A bus reference refused fails the open with its status.
  qz::ks::FailNextBusReference(STATUS_DEVICE_NOT_READY);
  // The count must stay at 0 here, since a reference that was refused must not be given back
  // either.
  EXPECT_EQ(OpenFilter(), STATUS_DEVICE_NOT_READY);
  EXPECT_EQ(qz::ks::SoftwareBusReferences(header), 0);
  EXPECT_EQ(PoolLiveCount(kWdm), wdm_);
  EXPECT_EQ(PoolLiveCount(kDdk), ddk_);
  HANDLE again = nullptr;
  // The refused reference applied to one open only, and it must not leave the filter marked as in
  // use.
  ASSERT_EQ(OpenFilter(&again), STATUS_SUCCESS);
  Close(again);
}

// Fails each allocation a clean run of `step` makes, one at a time: every run either succeeds (an
// allocation whose failure only costs a setting its default) or fails for memory, and leaves the pool
// as it found it. `undo` takes back a success. Past the first `allUpTo` allocations, where the runs are
// alike, only every 7th and the last 8 are failed.
template <class Step, class Undo, class Check>
void FailEachAllocation(Step step, Undo undo, Check check, uint64_t allUpTo = UINT64_MAX) {
  // A clean run is measured first, so the loop knows how many allocations there are. For that
  // count to hold, `step` has to make the same allocations each time, which is why `undo` runs in
  // between.
  const uint64_t before = qz::kernelmode::AllocationAttempts();
  ASSERT_EQ(step(), STATUS_SUCCESS);
  const uint64_t attempts = qz::kernelmode::AllocationAttempts() - before;
  undo();
  for (uint64_t n = 1; n <= attempts; ++n) {
    // With allUpTo 48 and 100 attempts, 49 is run as a multiple of 7, 50 is skipped (50 + 8 <=
    // 100) and 93 to 100 are all run.
    if (n > allUpTo && n % 7 != 0 && n + 8 <= attempts) continue;
    qz::kernelmode::FailAllocation(n);
    const NTSTATUS status = step();
    // Turned off at once, because `undo` and `check` may allocate too, and n may lie beyond what
    // this run asked for.
    qz::kernelmode::FailAllocation(0);
    if (NT_SUCCESS(status)) {
      // A run can succeed although an allocation failed; its result still has to be undone before
      // the pool is looked at.
      undo();
    } else {
      EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES) << "allocation " << n;
    }
    check(n);
  }
}

TEST_F(Frame, AnOpenThatRunsOutOfMemoryAtAnyStepLeavesNothingBehind) {
  HANDLE handle = nullptr;
  // Keeps the status of the latest open for the check, which is given only the allocation number.
  NTSTATUS opened = STATUS_SUCCESS;
  // The open's own allocations and the first settings reads come first; the rest are settings reads,
  // each of which only falls back to its default.
  FailEachAllocation([&] { return opened = OpenFilter(&handle); }, [&] { Close(handle); },
                     [&](uint64_t n) {
                       // By now a successful open has been undone, so success and failure are held
                       // to the same counts, those taken after the load.
                       EXPECT_EQ(PoolLiveCount(kWdm), wdm_) << "allocation " << n;
                       EXPECT_EQ(PoolLiveCount(kDdk), ddk_) << "allocation " << n;
                       EXPECT_EQ(qz::kernelmode::ContiguousLiveCount(), 0u) << "allocation " << n;
                       // After a success the device has just been closed in the normal way; the
                       // extra open is needed only after a failure, where a leftover busy mark
                       // would make it fail.
                       if (NT_SUCCESS(opened)) return;
                       // A failed open leaves the device able to open again.
                       HANDLE again = nullptr;
                       ASSERT_EQ(OpenFilter(&again), STATUS_SUCCESS) << "allocation " << n;
                       Close(again);
                     },
                     48);
}

TEST_F(Frame, APinCreateThatRunsOutOfMemoryLeavesThePinFree) {
  ASSERT_EQ(OpenFilter(), STATUS_SUCCESS);
  HANDLE partner = nullptr;
  ASSERT_EQ(OpenPin(0, &partner), STATUS_SUCCESS);
  // Taken with the filter and pin 0 open, so that the blocks they hold are not counted against the
  // pin being tried.
  const size_t wdm = PoolLiveCount(kWdm);
  PFILE_OBJECT target = qz::kernelmode::FileObjectOfHandle(Capture());
  // A create that fails after taking hold of its target must let it go, which only the reference
  // count shows.
  const LONG targetReferences = qz::kernelmode::ObjectReferenceCount(target);
  // Pin 3 has no partner open (it keeps a format copy of its own); pin 1 shares pin 0's and holds a target.
  for (ULONG pinId : {3u, 1u}) {
    HANDLE pin = nullptr;
    // Each run is a full create and close, so the pool and the target's references have to be back
    // at their starting values after each one, whether it failed or not.
    FailEachAllocation([&] { return OpenPin(pinId, &pin); }, [&] { Close(pin); },
                       [&](uint64_t n) {
                         EXPECT_EQ(PoolLiveCount(kWdm), wdm) << pinId << " " << n;
                         EXPECT_EQ(qz::kernelmode::ObjectReferenceCount(target), targetReferences) << pinId << " " << n;
                       });
  }
}

TEST_F(Frame, PinsOpenOnceEachAndPairsAgreeOnTheirFormat) {
  ASSERT_EQ(OpenFilter(), STATUS_SUCCESS);
  ASSERT_EQ(OpenPin(2), STATUS_SUCCESS);
  // The pin is still open under the handle from the line above, and a pin takes one connection at
  // a time.
  EXPECT_EQ(OpenPin(2), STATUS_CONNECTION_REFUSED);

  struct Case {
    const char* label;
    KSDATAFORMAT_WAVEFORMATEX first;
    KSDATAFORMAT_WAVEFORMATEX second;
    NTSTATUS status;
  };
  KSDATAFORMAT_WAVEFORMATEX sampleSize = Wave();
  sampleSize.DataFormat.SampleSize = 2;
  KSDATAFORMAT_WAVEFORMATEX otherRate = Wave(1, 8000);
  // The byte rate is halved from 16000 while the sample rate, channels and bits stay the same, so
  // nothing else can be the cause of the refusal.
  otherRate.WaveFormatEx.nAvgBytesPerSec = 8000;
  // `first` opens pin 0 and `second` its partner pin 1. Block alignment and sample size may differ
  // between the two; channels, byte rate and sample rate may not.
  const Case cases[] = {
      {"block alignment differs", Wave(1, 8000, 16, 2), Wave(1, 8000, 16, 4), STATUS_SUCCESS},
      {"sample size differs", Wave(), sampleSize, STATUS_SUCCESS},
      {"stereo pair", Wave(2, 8000, 16, 4), Wave(2, 8000, 16, 1), STATUS_SUCCESS},
      {"channels differ", Wave(1), Wave(2, 8000, 16, 4), STATUS_INVALID_PARAMETER},
      {"byte rate differs", Wave(), otherRate, STATUS_INVALID_PARAMETER},
      {"sample rate differs", Wave(1, 8000), Wave(1, 16000), STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    HANDLE p0 = nullptr;
    HANDLE p1 = nullptr;
    ASSERT_EQ(OpenPin(0, c.first, &p0), STATUS_SUCCESS) << c.label;
    EXPECT_EQ(OpenPin(1, c.second, &p1), c.status) << c.label;
    if (p1 != nullptr) Close(p1);
    // Pin 0 is closed in each round so that the next case can set the pair's format anew.
    Close(p0);
  }
}

TEST_F(Frame, FormatsOutsideWhatTheProcessingTakesAreRefused) {
  ASSERT_EQ(OpenFilter(), STATUS_SUCCESS);
  struct Case {
    const char* label;
    KSDATAFORMAT_WAVEFORMATEX format;
    NTSTATUS status;
  };
  KSDATAFORMAT_WAVEFORMATEX noWaveFields = Wave();
  // 64 bytes is the data format header alone, so the wave fields behind it are not covered by the
  // stated size.
  noWaveFields.DataFormat.FormatSize = 64;
  KSDATAFORMAT_WAVEFORMATEX shortWave = Wave();
  // One byte less than the 64 + 18 = 82 that the header and the wave fields take.
  shortWave.DataFormat.FormatSize = 81;
  KSDATAFORMAT_WAVEFORMATEX video = Wave();
  // Changing one part of the GUID is enough for the major type to stop matching audio.
  video.DataFormat.MajorFormat.Data1 = 0x73646976;
  // Three kinds of refusal are told apart: a wave format outside 1 or 2 channels, 16 bits and 8000
  // Hz is an invalid parameter, a size that does not cover the wave fields is an invalid buffer
  // size, and a foreign major type is no match.
  const Case cases[] = {
      {"mono", Wave(1), STATUS_SUCCESS},
      {"stereo", Wave(2, 8000, 16, 4), STATUS_SUCCESS},
      {"no channels", Wave(0), STATUS_INVALID_PARAMETER},
      {"three channels", Wave(3, 8000, 16, 6), STATUS_INVALID_PARAMETER},
      {"8 bits", Wave(1, 8000, 8, 1), STATUS_INVALID_PARAMETER},
      {"16000 Hz", Wave(1, 16000), STATUS_INVALID_PARAMETER},
      {"header without wave fields", noWaveFields, STATUS_INVALID_BUFFER_SIZE},
      {"wave fields cut short", shortWave, STATUS_INVALID_BUFFER_SIZE},
      {"not audio", video, STATUS_NO_MATCH},
  };
  for (const Case& c : cases) {
    HANDLE pin = nullptr;
    // Pin 3 is used with pin 2 closed, so there is no partner format to agree with and no target
    // to connect to; the format alone decides.
    EXPECT_EQ(OpenPin(3, c.format, &pin), c.status) << c.label;
    if (pin != nullptr) Close(pin);
  }
}

TEST_F(Frame, CreateParametersOfEverySize) {
  ASSERT_EQ(OpenFilter(), STATUS_SUCCESS);
  const KSDATAFORMAT_WAVEFORMATEX format = Wave();
  const std::vector<BYTE> whole = ConnectBytes(0, &format, sizeof format, nullptr);
  // Cut short anywhere, the request is refused and nothing is left open. (A name holds an even number
  // of bytes, so one byte short is padded back to the whole.)
  for (size_t bytes = 0; bytes + 1 < whole.size(); ++bytes) {
    HANDLE pin = nullptr;
    const NTSTATUS status = OpenChild(filter_, KSSTRING_Pin, whole.data(), bytes, &pin);
    EXPECT_FALSE(NT_SUCCESS(status)) << bytes;
    // Reached only if a cut request was wrongly accepted; closing the pin keeps the remaining
    // lengths meaningful.
    if (pin != nullptr) Close(pin);
  }
  // A pin id beyond the four.
  const std::vector<BYTE> pin4 = ConnectBytes(4, &format, sizeof format, nullptr);
  EXPECT_EQ(OpenChild(filter_, KSSTRING_Pin, pin4.data(), pin4.size()), STATUS_INVALID_PARAMETER);
  HANDLE pin = nullptr;
  // The same bytes uncut must work, which shows that the refusals came from the cuts and that none
  // of them left pin 0 taken.
  ASSERT_EQ(OpenChild(filter_, KSSTRING_Pin, whole.data(), whole.size(), &pin), STATUS_SUCCESS);
  Close(pin);

  // An allocator's framing cut short, on an open pin.
  HANDLE pin3 = nullptr;
  ASSERT_EQ(OpenPin(3, &pin3), STATUS_SUCCESS);
  // No options, two frames of 480 bytes from paged pool, no alignment: 24 bytes in all, of which
  // the loop tries 0 to 22.
  KSALLOCATOR_FRAMING framing = {{0}, PagedPool, 2, 480, 0, 0};
  for (size_t bytes = 0; bytes + 1 < sizeof framing; ++bytes) {
    HANDLE allocator = nullptr;
    EXPECT_FALSE(NT_SUCCESS(OpenChild(pin3, KSSTRING_Allocator, &framing, bytes, &allocator))) << bytes;
    if (allocator != nullptr) Close(allocator);
  }
  HANDLE allocator = nullptr;
  // Left open on purpose of the handle list: TearDown closes it before pin 3, its parent.
  EXPECT_EQ(OpenChild(pin3, KSSTRING_Allocator, &framing, sizeof framing, &allocator), STATUS_SUCCESS);
}

// Another driver's objects for pin 1 to connect to: each answers a connection-format request with the
// answer a test sets.
struct OtherTargets {
  // `bytes` is how much of `format` the target claims to return. At its default of 0 a successful
  // answer carries no format.
  struct Reply {
    NTSTATUS status = STATUS_SUCCESS;
    KSDATAFORMAT_WAVEFORMATEX format{};
    ULONG bytes = 0;
  };
  // A dispatch routine gets no context from the test, so the reply is shared through a static. It
  // is set anew before each create.
  static Reply& Next() {
    static Reply reply;
    return reply;
  }
  static NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Creates and closes take this path too: they complete with success and no data.
    irp->IoStatus.Information = 0;
    NTSTATUS status = STATUS_SUCCESS;
    if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
      const Reply& r = Next();
      const ULONG room = stack->Parameters.DeviceIoControl.OutputBufferLength;
      // Copies no more than the caller has room for, even if the reply claims more.
      const ULONG bytes = r.bytes < room ? r.bytes : room;
      // The format is written even when the status is a failure. That is how the "no format" case
      // shows that the frame goes by the status and not by the buffer.
      if (irp->UserBuffer != nullptr) std::memcpy(irp->UserBuffer, &r.format, bytes);
      irp->IoStatus.Information = NT_SUCCESS(r.status) ? bytes : 0;
      status = r.status;
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // Returns the local copy, because the IRP may be gone once it has been completed.
    return status;
  }
};

TEST_F(Frame, PinsOneAndTwoNeedAnotherFiltersPinCarryingTheSameAudio) {
  ASSERT_EQ(OpenFilter(), STATUS_SUCCESS);
  const KSDATAFORMAT_WAVEFORMATEX format = Wave();
  HANDLE pin0Handle = nullptr;
  // Pin 0 is open with the same format that pin 1 will ask for, so the pair agrees and the target
  // decides the outcome. It also serves as the forbidden target.
  ASSERT_EQ(OpenPin(0, format, &pin0Handle), STATUS_SUCCESS);

  static const char16_t kName[] = u"\\Driver\\other";
  // Length leaves out the terminating zero, two bytes, while MaximumLength includes it.
  UNICODE_STRING name{sizeof kName - 2, sizeof kName, const_cast<PWSTR>(kName)};
  PDRIVER_OBJECT other = nullptr;
  ASSERT_EQ(IoCreateDriverObject(&name, &other), STATUS_SUCCESS);
  for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL})
    other->MajorFunction[major] = OtherTargets::Dispatch;
  PDEVICE_OBJECT disk = nullptr;
  PDEVICE_OBJECT streaming = nullptr;
  // The two devices share one dispatch routine and differ only in their device type, so that alone
  // has to tell a streaming object from another.
  ASSERT_EQ(IoCreateDevice(other, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &disk), STATUS_SUCCESS);
  ASSERT_EQ(IoCreateDevice(other, 0, nullptr, FILE_DEVICE_KS, 0, FALSE, &streaming), STATUS_SUCCESS);
  PFILE_OBJECT file = nullptr;
  HANDLE diskHandle = nullptr;
  HANDLE streamingHandle = nullptr;
  // `file` is overwritten by the next call; the tests use the handles only.
  ASSERT_EQ(qz::kernelmode::CreateFileObject(disk, nullptr, &file, &diskHandle), STATUS_SUCCESS);
  ASSERT_EQ(qz::kernelmode::CreateFileObject(streaming, nullptr, &file, &streamingHandle), STATUS_SUCCESS);

  KSDATAFORMAT_WAVEFORMATEX headerOnly = Wave();
  // With 64 bytes the target's answer has no wave fields to compare, although valid ones follow in
  // memory.
  headerOnly.DataFormat.FormatSize = 64;
  struct Case {
    const char* label;
    HANDLE to;
    OtherTargets::Reply reply;
    NTSTATUS status;
  };
  // A target is refused when its handle or kind is wrong or when it reports another sample rate,
  // channel count or sample size. Its block alignment is not compared, and an answer without a
  // wave format is not held against it.
  const Case cases[] = {
      {"no handle", nullptr, {}, STATUS_INVALID_HANDLE},
      {"not a streaming object", diskHandle, {}, STATUS_INVALID_PARAMETER},
      // A pin of this very filter would send its requests round in a circle.
      {"own pin", pin0Handle, {}, STATUS_INVALID_PARAMETER},
      {"same audio", streamingHandle, {STATUS_SUCCESS, Wave(), 88}, STATUS_SUCCESS},
      {"same audio, other alignment", streamingHandle, {STATUS_SUCCESS, Wave(1, 8000, 16, 8), 88}, STATUS_SUCCESS},
      {"16000 Hz", streamingHandle, {STATUS_SUCCESS, Wave(1, 16000), 88}, STATUS_INVALID_PARAMETER},
      {"stereo", streamingHandle, {STATUS_SUCCESS, Wave(2, 8000, 16, 4), 88}, STATUS_INVALID_PARAMETER},
      {"8 bits", streamingHandle, {STATUS_SUCCESS, Wave(1, 8000, 8, 1), 88}, STATUS_INVALID_PARAMETER},
      // A target that names no wave format is taken as it is.
      {"no format", streamingHandle, {STATUS_NOT_FOUND, Wave(1, 16000), 88}, STATUS_SUCCESS},
      {"header only", streamingHandle, {STATUS_SUCCESS, headerOnly, 64}, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    // Set before the create, since the pin asks its target for the format while it is being
    // created.
    OtherTargets::Next() = c.reply;
    const std::vector<BYTE> bytes = ConnectBytes(1, &format, sizeof format, c.to);
    HANDLE pin = nullptr;
    EXPECT_EQ(OpenChild(filter_, KSSTRING_Pin, bytes.data(), bytes.size(), &pin), c.status) << c.label;
    if (pin != nullptr) Close(pin);
  }
  // The handles go first, then the devices, then the driver object they belong to.
  EXPECT_EQ(ZwClose(diskHandle), STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(streamingHandle), STATUS_SUCCESS);
  IoDeleteDevice(disk);
  IoDeleteDevice(streaming);
  EXPECT_EQ(IoDeleteDriverObject(other), STATUS_SUCCESS);

  // The pin holds its target from create to close.
  const LONG references = qz::kernelmode::ObjectReferenceCount(qz::kernelmode::FileObjectOfHandle(Capture()));
  HANDLE pin1 = nullptr;
  ASSERT_EQ(OpenPin(1, format, &pin1), STATUS_SUCCESS);
  // Exactly one more: what the create looked up and compared must not leave a second reference
  // behind.
  EXPECT_EQ(qz::kernelmode::ObjectReferenceCount(qz::kernelmode::FileObjectOfHandle(Capture())), references + 1);
  Close(pin1);
  EXPECT_EQ(qz::kernelmode::ObjectReferenceCount(qz::kernelmode::FileObjectOfHandle(Capture())), references);
}

TEST_F(Frame, RequestsThatNeedThePartnerPin) {
  ASSERT_EQ(OpenFilter(), STATUS_SUCCESS);
  // Indexed by pin id. Only 0 and 3 are open at first, so neither has its partner (1 for 0, 2 for
  // 3).
  HANDLE pins[4] = {};
  ASSERT_EQ(OpenPin(0, &pins[0]), STATUS_SUCCESS);
  ASSERT_EQ(OpenPin(3, &pins[3]), STATUS_SUCCESS);
  KSSTREAM_HEADER header{};
  header.Size = sizeof header;
  const KSPROPERTY getState = Request(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET);
  // Not a valid state, so the STOP checked at the end must have been written by the driver.
  LONG state = 7;
  struct Case {
    const char* label;
    int pin;
    ULONG code;
    NTSTATUS alone;      // without the partner
    NTSTATUS partnered;  // with it
  };
  // Each row is sent twice, before and after pins 1 and 2 are opened. Requests a pin does not take
  // at all are refused the same way both times, so that check must not depend on the partner.
  const Case cases[] = {
      {"read on pin 0", 0, IOCTL_KS_READ_STREAM, STATUS_DEVICE_NOT_CONNECTED, STATUS_SUCCESS},
      {"write on pin 3", 3, IOCTL_KS_WRITE_STREAM, STATUS_DEVICE_NOT_CONNECTED, STATUS_SUCCESS},
      {"reset on pin 0", 0, IOCTL_KS_RESET_STATE, STATUS_DEVICE_NOT_CONNECTED, STATUS_SUCCESS},
      {"reset on pin 3", 3, IOCTL_KS_RESET_STATE, STATUS_DEVICE_NOT_CONNECTED, STATUS_SUCCESS},
      {"state on pin 0", 0, IOCTL_KS_PROPERTY, STATUS_DEVICE_NOT_CONNECTED, STATUS_SUCCESS},
      {"state on pin 3", 3, IOCTL_KS_PROPERTY, STATUS_DEVICE_NOT_CONNECTED, STATUS_SUCCESS},
      // Reads belong to pin 0 and writes to pin 3; elsewhere they have nowhere to go.
      {"write on pin 0", 0, IOCTL_KS_WRITE_STREAM, STATUS_INVALID_DEVICE_REQUEST, STATUS_INVALID_DEVICE_REQUEST},
      {"read on pin 3", 3, IOCTL_KS_READ_STREAM, STATUS_INVALID_DEVICE_REQUEST, STATUS_INVALID_DEVICE_REQUEST},
      {"other code", 0, 0x2F0007, STATUS_INVALID_DEVICE_REQUEST, STATUS_INVALID_DEVICE_REQUEST},
  };
  // The state request carries a property as input and four bytes of output; the stream codes carry
  // no input and pass the stream header as their output buffer.
  auto send = [&](const Case& c) {
    if (c.code == IOCTL_KS_PROPERTY) return Control(pins[c.pin], c.code, &getState, sizeof getState, &state, 4);
    return Control(pins[c.pin], c.code, nullptr, 0, &header, sizeof header);
  };
  for (const Case& c : cases) EXPECT_EQ(send(c).status, c.alone) << c.label;
  // Nothing refused may have reached a target.
  EXPECT_TRUE(ControlsOf(host_.capture()).empty());
  EXPECT_TRUE(ControlsOf(host_.render()).empty());
  ASSERT_EQ(OpenPin(1, &pins[1]), STATUS_SUCCESS);
  ASSERT_EQ(OpenPin(2, &pins[2]), STATUS_SUCCESS);
  for (const Case& c : cases) EXPECT_EQ(send(c).status, c.partnered) << c.label;
  EXPECT_EQ(state, KSSTATE_STOP);
  // Reads and pin 0's reset went to the capture pin, writes and pin 3's reset to the render pin, after
  // the format question each pin asked its target at create.
  const std::vector<ULONG> captured = {IOCTL_KS_PROPERTY, IOCTL_KS_READ_STREAM, IOCTL_KS_RESET_STATE};
  const std::vector<ULONG> rendered = {IOCTL_KS_PROPERTY, IOCTL_KS_WRITE_STREAM, IOCTL_KS_RESET_STATE};
  // The single property request is the one from the create, so the state questions above were
  // answered by the frame itself and not passed on.
  EXPECT_EQ(ControlsOf(host_.capture()), captured);
  EXPECT_EQ(ControlsOf(host_.render()), rendered);
  // Filters and pins take no reads or writes of their own.
  EXPECT_EQ(Control(filter_, IOCTL_KS_READ_STREAM, nullptr, 0, &header, sizeof header).status,
            STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(Frame, StatesAndAllocatorChanges) {
  ASSERT_EQ(OpenFilter(), STATUS_SUCCESS);
  HANDLE pin0 = nullptr;
  HANDLE pin1 = nullptr;
  ASSERT_EQ(OpenPin(0, &pin0), STATUS_SUCCESS);
  ASSERT_EQ(OpenPin(1, &pin1), STATUS_SUCCESS);
  const KSPROPERTY getState = Request(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET);
  // Goes up through the states in order and straight back from RUN to STOP; each is read back
  // after it is set.
  for (KSSTATE s : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN, KSSTATE_STOP}) {
    ASSERT_EQ(SetState(pin0, s).status, STATUS_SUCCESS) << s;
    // No state has this value, so an answer that was never written is noticed.
    LONG now = -1;
    const Answer a = Property(pin0, getState, &now, sizeof now);
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.information, 4u);
    EXPECT_EQ(now, s);
  }
  // One past RUN. The pin is in STOP at this point, from the end of the loop.
  EXPECT_EQ(SetState(pin0, static_cast<KSSTATE>(4)).status, STATUS_INVALID_PARAMETER);

  // An allocator made with the pin's framing. It is made on pin 1: it holds its parent pin, so pin 0
  // holding an allocator made on itself would never see its last reference go.
  KSALLOCATOR_FRAMING framing{};
  const Answer f =
      Property(pin0, Request(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, KSPROPERTY_TYPE_GET),
               &framing, sizeof framing);
  ASSERT_EQ(f.status, STATUS_SUCCESS);
  EXPECT_EQ(f.information, 24u);
  EXPECT_EQ(framing.RequirementsFlags, 0x80000002u);
  EXPECT_EQ(framing.PoolType, PagedPool);
  EXPECT_EQ(framing.Frames, 2u);
  EXPECT_EQ(framing.FrameSize, 480u);
  EXPECT_EQ(framing.FileAlignment, 0u);
  // OptionsFlags shares its storage with RequirementsFlags, so the flags the pin answered are
  // cleared before the record is used to ask for an allocator.
  framing.OptionsFlags = 0;
  HANDLE allocatorHandle = nullptr;
  ASSERT_EQ(OpenChild(pin1, KSSTRING_Allocator, &framing, sizeof framing, &allocatorHandle), STATUS_SUCCESS);
  PFILE_OBJECT allocator = qz::kernelmode::FileObjectOfHandle(allocatorHandle);
  // Taken while pin 0 holds nothing; the table below counts from here.
  const LONG references = qz::kernelmode::ObjectReferenceCount(allocator);

  const KSPROPERTY setAllocator = Request(KSPROPSETID_Stream, KSPROPERTY_STREAM_ALLOCATOR, KSPROPERTY_TYPE_SET);
  const KSPROPERTY getAllocator = Request(KSPROPSETID_Stream, KSPROPERTY_STREAM_ALLOCATOR, KSPROPERTY_TYPE_GET);
  // The property's data is four bytes wide, so the handle is passed as a 32-bit value.
  ULONG token = static_cast<ULONG>(reinterpret_cast<uintptr_t>(allocatorHandle));
  ULONG none = 0;
  struct Case {
    const char* label;
    KSSTATE state;
    ULONG* handle;
    NTSTATUS status;
    LONG referencesAfter;
  };
  // The rows build on each other. The allocator can be changed only in STOP; once set it costs one
  // reference, a refused change in PAUSE keeps that reference, and null in STOP gives it back.
  const Case cases[] = {
      {"in PAUSE", KSSTATE_PAUSE, &token, STATUS_INVALID_DEVICE_STATE, references},
      {"in RUN", KSSTATE_RUN, &token, STATUS_INVALID_DEVICE_STATE, references},
      {"in ACQUIRE", KSSTATE_ACQUIRE, &token, STATUS_INVALID_DEVICE_STATE, references},
      {"in STOP", KSSTATE_STOP, &token, STATUS_SUCCESS, references + 1},
      {"again in PAUSE", KSSTATE_PAUSE, &none, STATUS_INVALID_DEVICE_STATE, references + 1},
      {"null in STOP releases it", KSSTATE_STOP, &none, STATUS_SUCCESS, references},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SetState(pin0, c.state).status, STATUS_SUCCESS) << c.label;
    EXPECT_EQ(Property(pin0, setAllocator, c.handle, 4).status, c.status) << c.label;
    EXPECT_EQ(qz::kernelmode::ObjectReferenceCount(allocator), c.referencesAfter) << c.label;
  }
  // All bits set beforehand, so the zero must come from the driver and mean that no allocator is
  // held.
  ULONG got = 0xFFFFFFFF;
  EXPECT_EQ(Property(pin0, getAllocator, &got, 4).status, STATUS_SUCCESS);
  EXPECT_EQ(got, 0u);
  // A pin that closes holding an allocator lets it go.
  ASSERT_EQ(Property(pin0, setAllocator, &token, 4).status, STATUS_SUCCESS);
}

TEST_F(Frame, DataIntersectionAnswersSizesAndFormats) {
  ASSERT_EQ(OpenFilter(), STATUS_SUCCESS);
  // The layout the request needs in memory: the pin property, then the list header, then the
  // range. It hides the fixture's Request function within this test.
  struct Request {
    KSP_PIN pin;
    KSMULTIPLE_ITEM list;
    KSDATARANGE_AUDIO range;
  };
  auto request = [](ULONG pinId, KSDATARANGE_AUDIO range) {
    Request r{};
    r.pin = PinRequest(KSPROPERTY_PIN_DATAINTERSECTION, pinId);
    // The size counts the list header as well as the one range that follows it.
    r.list = {sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE_AUDIO), 1};
    r.range = range;
    return r;
  };
  KSDATARANGE_AUDIO audio{};
  audio.DataRange = {
      sizeof audio, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
  // Stereo is allowed here so that the range fits both the driver's own mono answer and a pin
  // opened in stereo.
  audio.MaximumChannels = 2;
  audio.MinimumBitsPerSample = audio.MaximumBitsPerSample = 16;
  audio.MinimumSampleFrequency = audio.MaximumSampleFrequency = 8000;
  KSDATARANGE_AUDIO wildcard = audio;
  // GUID_NULL stands for any subformat or specifier; the major type stays audio.
  wildcard.DataRange.SubFormat = GUID_NULL;
  wildcard.DataRange.Specifier = GUID_NULL;
  KSDATARANGE_AUDIO otherSub = audio;
  otherSub.DataRange.SubFormat.Data1 = 3;

  BYTE out[128];
  // No pin open: a whole wave format of the driver's range.
  const Request plain = request(3, audio);
  struct Case {
    ULONG length;
    NTSTATUS status;
    ULONG_PTR information;
  };
  // An empty buffer asks for the size: the status is an overflow and the count says 88. One byte
  // too few is an error with no count, and a larger buffer still gets 88.
  const Case sizes[] = {{0, STATUS_BUFFER_OVERFLOW, 88},
                        {87, STATUS_BUFFER_TOO_SMALL, 0},
                        {88, STATUS_SUCCESS, 88},
                        {128, STATUS_SUCCESS, 88}};
  for (const Case& c : sizes) {
    // Filled with a pattern so that bytes the driver did not write cannot pass for an answer.
    std::memset(out, 0xEE, sizeof out);
    const Answer a = Property(filter_, plain, c.length != 0 ? out : nullptr, c.length);
    EXPECT_EQ(a.status, c.status) << c.length;
    EXPECT_EQ(a.information, c.information) << c.length;
  }
  KSDATAFORMAT_WAVEFORMATEX answered;
  // The buffer still holds the answer to the last row, the one with 128 bytes of room.
  std::memcpy(&answered, out, sizeof answered);
  EXPECT_EQ(answered.DataFormat.FormatSize, 88u);
  EXPECT_EQ(answered.DataFormat.MajorFormat, KSDATAFORMAT_TYPE_AUDIO);
  EXPECT_EQ(answered.DataFormat.Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
  EXPECT_EQ(answered.WaveFormatEx.nChannels, 1);
  EXPECT_EQ(answered.WaveFormatEx.nSamplesPerSec, 8000u);
  EXPECT_EQ(answered.WaveFormatEx.wBitsPerSample, 16);
  EXPECT_EQ(answered.WaveFormatEx.nBlockAlign, 2);

  // With pin 0 open in stereo, pin 0 and its partner pin 1 answer pin 0's format.
  ASSERT_EQ(OpenPin(0, Wave(2, 8000, 16, 4)), STATUS_SUCCESS);
  struct FormatCase {
    const char* label;
    ULONG pin;
    KSDATARANGE_AUDIO range;
    NTSTATUS status;
    WORD channels;
  };
  KSDATARANGE_AUDIO tiny = audio;
  // One byte less than the 64-byte data range header.
  tiny.DataRange.FormatSize = 63;
  // Pin 0's stereo format binds only its own pair, so pin 3 goes on answering mono. Wildcards
  // match it; another subformat, or a range too small to be one, does not.
  const FormatCase formats[] = {
      {"pin 0", 0, audio, STATUS_SUCCESS, 2},
      {"partner", 1, audio, STATUS_SUCCESS, 2},
      {"wildcards", 1, wildcard, STATUS_SUCCESS, 2},
      {"other pair", 3, audio, STATUS_SUCCESS, 1},
      {"other subformat", 0, otherSub, STATUS_NO_MATCH, 0},
      {"range below a header", 0, tiny, STATUS_NO_MATCH, 0},
  };
  for (const FormatCase& c : formats) {
    // Cleared so that a format left by the row before cannot satisfy the channel check.
    std::memset(out, 0, sizeof out);
    const Answer a = Property(filter_, request(c.pin, c.range), out, sizeof out);
    EXPECT_EQ(a.status, c.status) << c.label;
    if (NT_SUCCESS(c.status)) {
      EXPECT_EQ(a.information, 88u) << c.label;
      std::memcpy(&answered, out, sizeof answered);
      EXPECT_EQ(answered.WaveFormatEx.nChannels, c.channels) << c.label;
    }
  }
}

TEST_F(Frame, PinCountAndVendorItems) {
  // Written before the open, so this filter has no canceller and the vendor items below have
  // nothing to reach.
  SetDword("CALLCORE", 0);
  ASSERT_EQ(OpenFilter(), STATUS_SUCCESS);
  // One open pin makes the current count differ between pins: 1 for pin 2, 0 for the others.
  ASSERT_EQ(OpenPin(2), STATUS_SUCCESS);
  struct Case {
    ULONG pin;
    NTSTATUS status;
    ULONG current;
  };
  const Case cases[] = {{0, STATUS_SUCCESS, 0},
                        {2, STATUS_SUCCESS, 1},
                        {3, STATUS_SUCCESS, 0},
                        {4, STATUS_INVALID_PARAMETER, 0},
                        {0xFFFFFFFF, STATUS_INVALID_PARAMETER, 0}};
  // The pin id is checked both just past the last pin and at the largest value, which a signed
  // comparison would take for -1.
  for (const Case& c : cases) {
    // The answer is the possible count followed by the current one. Neither is ever 9, so both
    // must have been written.
    ULONG counts[2] = {9, 9};
    const Answer a = Property(filter_, PinRequest(KSPROPERTY_PIN_CINSTANCES, c.pin), counts, sizeof counts);
    EXPECT_EQ(a.status, c.status) << c.pin;
    if (NT_SUCCESS(c.status)) {
      EXPECT_EQ(a.information, 8u);
      EXPECT_EQ(counts[0], 1u) << c.pin;
      EXPECT_EQ(counts[1], c.current) << c.pin;
    }
  }
  // Without an echo canceller both vendor items answer STATUS_UNSUCCESSFUL.
  const KSP_NODE setMode = {{kVendorSet, 2, KSPROPERTY_TYPE_SET}, 0, 0};
  const KSP_NODE getInformation = {{kVendorSet, 3, KSPROPERTY_TYPE_GET}, 0, 0};
  const KSP_NODE getMode = {{kVendorSet, 2, KSPROPERTY_TYPE_GET}, 0, 0};
  ULONG mode = 3;
  BYTE information[16];
  EXPECT_EQ(Property(filter_, setMode, &mode, 4).status, STATUS_UNSUCCESSFUL);
  mode = 12;
  EXPECT_EQ(Property(filter_, setMode, &mode, 4).status, STATUS_UNSUCCESSFUL);
  const Answer info = Property(filter_, getInformation, information, sizeof information);
  EXPECT_EQ(info.status, STATUS_UNSUCCESSFUL);
  // A failed request must not claim any bytes.
  EXPECT_EQ(info.information, 0u);
  // Item 2 is set-only.
  EXPECT_EQ(Property(filter_, getMode, &mode, 4).status, STATUS_INVALID_PARAMETER);
}

// The driver as shipped makes its echo canceller at open (CALLCORE defaults to 1), and the vendor items
// reach it.
TEST_F(Frame, VendorItemsReachTheEchoCanceller) {
  // CALLCORE is not written here, so the open works with the default.
  ASSERT_EQ(OpenFilter(), STATUS_SUCCESS);
  const KSP_NODE setMode = {{kVendorSet, 2, KSPROPERTY_TYPE_SET}, 0, 0};
  const KSP_NODE getInformation = {{kVendorSet, 3, KSPROPERTY_TYPE_GET}, 0, 0};
  ULONG mode = 3;
  EXPECT_EQ(Property(filter_, setMode, &mode, 4).status, STATUS_SUCCESS);
  // Zeroed first, so the size checked at the end must have come from the canceller.
  BYTE information[16] = {};
  const Answer info = Property(filter_, getInformation, information, sizeof information);
  EXPECT_EQ(info.status, STATUS_SUCCESS);
  EXPECT_EQ(info.information, 16u);
  EXPECT_EQ(information[0], 16);  // the record states its own size
}

// Each item with its smallest request and data: one byte less of either gets the library's status.
TEST_F(Frame, PropertyBuffersOfEverySize) {
  // Without a canceller the vendor items have a fixed answer once their buffers are accepted, so
  // the size checks can be told apart from the item's own result.
  SetDword("CALLCORE", 0);
  ASSERT_EQ(OpenFilter(), STATUS_SUCCESS);
  HANDLE pin0 = nullptr;
  ASSERT_EQ(OpenPin(0, &pin0), STATUS_SUCCESS);
  // Pin 0 refuses its state request while its partner is closed, so pin 1 has to be open for the
  // "state" row.
  ASSERT_EQ(OpenPin(1), STATUS_SUCCESS);
  struct Item {
    const char* label;
    bool onPin;
    GUID set;
    ULONG id;
    ULONG flags;
    // 24 bytes for a plain property, 32 where a pin or node id and its reserved field follow.
    ULONG minProperty;
    ULONG minData;
  };
  // Typed from the sets' tables.
  const Item items[] = {
      {"cinstances", false, KSPROPSETID_Pin, 0, KSPROPERTY_TYPE_GET, 32, 8},
      {"ctypes", false, KSPROPSETID_Pin, 1, KSPROPERTY_TYPE_GET, 24, 4},
      {"dataflow", false, KSPROPSETID_Pin, 2, KSPROPERTY_TYPE_GET, 32, 4},
      {"communication", false, KSPROPSETID_Pin, 7, KSPROPERTY_TYPE_GET, 32, 4},
      {"vendor mode", false, kVendorSet, 2, KSPROPERTY_TYPE_SET, 32, 4},
      {"vendor information", false, kVendorSet, 3, KSPROPERTY_TYPE_GET, 32, 16},
      {"state", true, KSPROPSETID_Connection, 0, KSPROPERTY_TYPE_GET, 24, 4},
      {"framing", true, KSPROPSETID_Connection, 3, KSPROPERTY_TYPE_GET, 24, 24},
      {"allocator", true, KSPROPSETID_Stream, 0, KSPROPERTY_TYPE_GET, 24, 4},
  };
  for (const Item& item : items) {
    HANDLE file = item.onPin ? pin0 : filter_;
    BYTE property[40] = {};
    // KSP_PIN and KSP_NODE have the same layout, so one record serves both: id 0 means pin 0 or
    // node 0. Items that need only 24 bytes ignore the rest.
    KSP_PIN head{{item.set, item.id, item.flags}, 0, 0};
    std::memcpy(property, &head, sizeof head);
    BYTE data[32] = {};
    // With no data length the buffer is null as well, which is the form of a size query.
    auto ask = [&](ULONG propertyLength, ULONG dataLength) {
      return Control(file, IOCTL_KS_PROPERTY, property, propertyLength, dataLength ? data : nullptr, dataLength);
    };
    // The data buffer is large enough here and in the next line, so the refusal can only be about
    // the request's length.
    EXPECT_EQ(ask(0, item.minData).status, STATUS_INVALID_BUFFER_SIZE) << item.label;
    EXPECT_EQ(ask(item.minProperty - 1, item.minData).status, STATUS_INVALID_BUFFER_SIZE) << item.label;
    const Answer none = ask(item.minProperty, 0);
    // As with the data intersection, an empty buffer is a question: the status is an overflow and
    // the count is the size needed.
    EXPECT_EQ(none.status, STATUS_BUFFER_OVERFLOW) << item.label;
    EXPECT_EQ(none.information, item.minData) << item.label;
    // One byte short of the data is an error and not a size query, although the buffer is not
    // empty.
    EXPECT_EQ(ask(item.minProperty, item.minData - 1).status, STATUS_BUFFER_TOO_SMALL) << item.label;
    const NTSTATUS whole = ask(item.minProperty, item.minData).status;
    // The vendor items reach the missing echo canceller; everything else answers.
    EXPECT_EQ(whole, item.set == kVendorSet ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS) << item.label;
  }
  // Items the sets do not have.
  KSPROPERTY unknown = Request(KSPROPSETID_Pin, 13, KSPROPERTY_TYPE_GET);
  ULONG value = 0;
  // The set is known but has no item 13, which gets the same answer as an unknown set.
  EXPECT_EQ(Property(filter_, unknown, &value, 4).status, STATUS_NOT_FOUND);
  unknown = Request(KSPROPSETID_Connection, 0, KSPROPERTY_TYPE_GET);
  // The connection set belongs to pins, so the filter does not find it; the next case asks a pin
  // for the filter's pin set and gets the same answer.
  EXPECT_EQ(Property(filter_, unknown, &value, 4).status, STATUS_NOT_FOUND);
  unknown = Request(KSPROPSETID_Pin, 0, KSPROPERTY_TYPE_GET);
  EXPECT_EQ(Property(pin0, unknown, &value, 4).status, STATUS_NOT_FOUND);
}

}  // namespace
