// Create names, connect validation of pin creates, and allocator create requests.
#include <gtest/gtest.h>

#include <functional>

#include "kernelmode/ks/ks.h"
#include "kernelmode/ks/tests/ks_support.h"

namespace {

using kstest::Request;

// A major format that none of the ranges below carries.
constexpr GUID kVideo = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// Pin 0's PCM range refuses this sub-format, while pin 1's wildcard accepts it.
constexpr GUID kFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kOtherMediumSet = {0x4747B321, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};

// The range header takes 64 bytes and the five audio limits 20, which alignment rounds from 84 to
// the 88 stated here. The limits describe one channel, 16 bits and 8000 Hz.
const KSDATARANGE_AUDIO kAudio = {
    {88, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX},
    1,
    16,
    16,
    8000,
    8000};
// GUID_NULL as sub-format and specifier acts as a wildcard, so just the major format has to match.
const KSDATARANGE kAnyAudio = {64, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, GUID_NULL, GUID_NULL};
const PKSDATARANGE kWaveRanges[] = {const_cast<PKSDATARANGE>(&kAudio.DataRange)};
const PKSDATARANGE kAnyRanges[] = {const_cast<PKSDATARANGE>(&kAnyAudio)};
// Neither pin lists interfaces or mediums; the standard ones are then expected to be accepted and
// others refused. Pin 0 needs PCM with wave fields, pin 1 takes any audio.
const KSPIN_DESCRIPTOR kPins[] = {
    {0, nullptr, 0, nullptr, 1, kWaveRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, nullptr, nullptr},
    {0, nullptr, 0, nullptr, 1, kAnyRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, nullptr, nullptr},
};

// A create request for a child object, its name made from a class and parameters.
class Create {
 public:
  // Makes a real file object, writes the encoded name into it and attaches it to the request,
  // where the validators look for it. Failures use EXPECT because ASSERT returns from the
  // function, which a constructor does not allow.
  Create(std::u16string_view objectClass, const void* parameters, size_t bytes) : request_(IRP_MJ_CREATE, 0) {
    EXPECT_EQ(qz::kernelmode::CreateFileObject(nullptr, nullptr, &file_, &handle_), STATUS_SUCCESS);
    EXPECT_EQ(qz::ks::BuildCreateName(objectClass, parameters, bytes, &file_->FileName), STATUS_SUCCESS);
    request_.stack()->FileObject = file_;
  }
  // Closing the handle gives up the file object, so the tests read what validation returned while
  // this object is still in scope.
  ~Create() { ZwClose(handle_); }
  PIRP irp() const { return request_.irp(); }
  PFILE_OBJECT file() const { return file_; }

 private:
  Request request_;
  PFILE_OBJECT file_ = nullptr;
  HANDLE handle_ = nullptr;
};

// Matches the layout validation expects: the connect record with the format directly behind it.
// The tail keeps the request longer than the format, so a format can be too short for its wave
// fields without the request ending there too.
struct Connect {
  KSPIN_CONNECT connect;
  KSDATAFORMAT_WAVEFORMATEX format;
  BYTE tail[32];
};

// Builds a request that passes for either pin; each case then spoils one part of it.
Connect GoodConnect(ULONG pinId) {
  Connect c{};
  c.connect.Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
  c.connect.Medium = {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
  c.connect.PinId = pinId;
  c.connect.Priority = {KSPRIORITY_NORMAL, 1};
  c.format.DataFormat = {sizeof(KSDATAFORMAT_WAVEFORMATEX),  0, 2, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                         KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
  // The wave fields agree with each other: one 16-bit channel gives 2 bytes per block, and 8000
  // blocks a second give 16000 bytes. The last field says no extra bytes follow.
  c.format.WaveFormatEx = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  return c;
}

// Class names of different lengths move the point where the parameters would start, so an 8-byte
// aligned result shows that the name is padded in between.
TEST(KsCreateName, ParametersFollowTheClassAligned) {
  struct Case {
    std::u16string objectClass;
    size_t bytes;
  } const cases[] = {{KSSTRING_Pin, 144}, {u"abc", 5}, {u"abcd", 24}, {u"", 8}};
  for (const auto& c : cases) {
    BYTE parameters[160];
    // The multiplier is odd, so all 160 bytes differ and a copy taken from the wrong offset cannot
    // compare equal.
    for (size_t i = 0; i < sizeof(parameters); ++i) parameters[i] = static_cast<BYTE>(i * 7 + 1);
    Create create(c.objectClass, parameters, c.bytes);
    const BYTE* got = nullptr;
    ULONG bytes = 0;
    ASSERT_TRUE(qz::ks::CreateParameters(create.irp(), &got, &bytes));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(got) % 8, 0u);
    // A name holds two-byte units, so 5 parameter bytes come back as 6 while even counts come back
    // unchanged.
    EXPECT_GE(bytes, c.bytes);
    EXPECT_LE(bytes, c.bytes + 1) << "padding beyond an even count";
    EXPECT_EQ(std::memcmp(got, parameters, c.bytes), 0);
  }
  // A class with nothing after it has no parameters, and the call has to say so instead of
  // returning an empty block.
  Create bare(KSSTRING_Filter, nullptr, 0);
  const BYTE* got;
  ULONG bytes;
  EXPECT_FALSE(qz::ks::CreateParameters(bare.irp(), &got, &bytes));
  UNICODE_STRING huge;
  // A UNICODE_STRING length has 16 bits and stops at 65535, so 70000 bytes cannot be named. The
  // array is static to keep it off the stack.
  static BYTE big[70000];
  EXPECT_EQ(qz::ks::BuildCreateName(KSSTRING_Pin, big, sizeof(big), &huge), STATUS_NAME_TOO_LONG);
}

TEST(KsValidateConnectRequest, EachPartOfTheRequestIsChecked) {
  struct Case {
    const char* label;
    std::function<void(Connect&)> change;
    // A shorter count cuts the request inside a chosen part: 62 bytes after the connect record
    // leave the 64-byte format header incomplete, and 88 bytes with a FormatSize of 89 put the
    // format one byte past the end.
    size_t bytes;  // 0: the whole record
    // Wave formats need 64 + 18 = 82 bytes, so 81 fails and 82 passes. Extra bytes count too: with
    // a format of 88, a cbSize of 6 just fits and 7 reaches 89. A FormatSize of 0xFFFFFFF0 catches
    // a bounds check whose addition wraps.
    NTSTATUS status;
  } const cases[] = {
      {"the standard request", [](Connect&) {}, 0, STATUS_SUCCESS},
      {"a wildcard range takes any audio",
       [](Connect& c) {
         c.connect.PinId = 1;
         c.format.DataFormat.SubFormat = kFloat;
       },
       0, STATUS_SUCCESS},
      {"no format", [](Connect&) {}, sizeof(KSPIN_CONNECT), STATUS_INVALID_BUFFER_SIZE},
      // Names carry even byte counts: two bytes is the least a request can fall short.
      {"format header two bytes short", [](Connect&) {}, sizeof(KSPIN_CONNECT) + 62, STATUS_INVALID_BUFFER_SIZE},
      {"pin id at the count", [](Connect& c) { c.connect.PinId = 2; }, 0, STATUS_INVALID_PARAMETER},
      {"pin id far out", [](Connect& c) { c.connect.PinId = 0x80000000; }, 0, STATUS_INVALID_PARAMETER},
      {"another interface", [](Connect& c) { c.connect.Interface.Id = 1; }, 0, STATUS_NO_MATCH},
      {"another medium set", [](Connect& c) { c.connect.Medium.Set = kOtherMediumSet; }, 0, STATUS_NO_MATCH},
      {"format size below a header", [](Connect& c) { c.format.DataFormat.FormatSize = 63; }, 0,
       STATUS_INVALID_BUFFER_SIZE},
      {"format size past the request", [](Connect& c) { c.format.DataFormat.FormatSize = 89; },
       sizeof(KSPIN_CONNECT) + 88, STATUS_INVALID_BUFFER_SIZE},
      {"format size far past the request", [](Connect& c) { c.format.DataFormat.FormatSize = 0xFFFFFFF0; }, 0,
       STATUS_INVALID_BUFFER_SIZE},
      {"another major format", [](Connect& c) { c.format.DataFormat.MajorFormat = kVideo; }, 0, STATUS_NO_MATCH},
      {"another sub-format", [](Connect& c) { c.format.DataFormat.SubFormat = kFloat; }, 0, STATUS_NO_MATCH},
      {"no specifier", [](Connect& c) { c.format.DataFormat.Specifier = GUID_NULL; }, 0, STATUS_NO_MATCH},
      {"wave fields cut off", [](Connect& c) { c.format.DataFormat.FormatSize = 81; }, 0, STATUS_INVALID_BUFFER_SIZE},
      {"wave fields exactly", [](Connect& c) { c.format.DataFormat.FormatSize = 82; }, 0, STATUS_SUCCESS},
      {"a wave tail past the format", [](Connect& c) { c.format.WaveFormatEx.cbSize = 7; }, 0,
       STATUS_INVALID_BUFFER_SIZE},
      {"a wave tail inside the format", [](Connect& c) { c.format.WaveFormatEx.cbSize = 6; }, 0, STATUS_SUCCESS},
      {"audio fields are the driver's", [](Connect& c) { c.format.WaveFormatEx.nChannels = 0; }, 0, STATUS_SUCCESS},
  };
  for (const auto& c : cases) {
    // Starting from a fresh good request keeps one case's change out of the next.
    Connect request = GoodConnect(0);
    c.change(request);
    const size_t bytes = c.bytes ? c.bytes : sizeof(request);
    Create create(KSSTRING_Pin, &request, bytes);
    PKSPIN_CONNECT connect = nullptr;
    EXPECT_EQ(KsValidateConnectRequest(create.irp(), 2, kPins, &connect), c.status) << c.label;
    if (c.status == STATUS_SUCCESS) {
      ASSERT_NE(connect, nullptr) << c.label;
      EXPECT_EQ(connect->PinId, request.connect.PinId) << c.label;
      // The format starts right after the connect record, so stepping the pointer by one record
      // reaches it and shows that both came through together.
      EXPECT_EQ(reinterpret_cast<PKSDATAFORMAT>(connect + 1)->FormatSize, request.format.DataFormat.FormatSize);
    } else {
      // A refused request must leave the pointer null, so a driver cannot pick up a half-checked
      // record.
      EXPECT_EQ(connect, nullptr) << c.label;
    }
  }
  Create bare(KSSTRING_Pin, nullptr, 0);
  PKSPIN_CONNECT connect;
  EXPECT_EQ(KsValidateConnectRequest(bare.irp(), 2, kPins, &connect), STATUS_INVALID_BUFFER_SIZE);
}

TEST(KsValidateAllocatorCreateRequest, FramingIsBounded) {
  // Two frames of 480 bytes are the base from which each case changes one rule.
  const KSALLOCATOR_FRAMING good{
      {KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY | KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY}, PagedPool, 2, 480, 0, 0};
  struct Case {
    const char* label;
    std::function<void(KSALLOCATOR_FRAMING&)> change;
    size_t bytes;
    // The oversized pool multiplies 0x10000 frames by 0x10000 bytes, which is 2^32 and becomes 0
    // in 32 bits. A limit tested on a 32-bit product would let it through.
    NTSTATUS status;
  } const cases[] = {
      {"a pin's framing", [](KSALLOCATOR_FRAMING&) {}, sizeof(KSALLOCATOR_FRAMING), STATUS_SUCCESS},
      {"two bytes short", [](KSALLOCATOR_FRAMING&) {}, sizeof(KSALLOCATOR_FRAMING) - 2, STATUS_INVALID_BUFFER_SIZE},
      {"no frames", [](KSALLOCATOR_FRAMING& f) { f.Frames = 0; }, sizeof(KSALLOCATOR_FRAMING),
       STATUS_INVALID_PARAMETER},
      {"empty frames", [](KSALLOCATOR_FRAMING& f) { f.FrameSize = 0; }, sizeof(KSALLOCATOR_FRAMING),
       STATUS_INVALID_PARAMETER},
      {"a pool past the limit",
       [](KSALLOCATOR_FRAMING& f) {
         f.Frames = 0x10000;
         f.FrameSize = 0x10000;
       },
       sizeof(KSALLOCATOR_FRAMING), STATUS_INVALID_PARAMETER},
      {"an unknown pool", [](KSALLOCATOR_FRAMING& f) { f.PoolType = static_cast<POOL_TYPE>(7); },
       sizeof(KSALLOCATOR_FRAMING), STATUS_INVALID_PARAMETER},
      {"an unknown flag", [](KSALLOCATOR_FRAMING& f) { f.OptionsFlags |= 0x100; }, sizeof(KSALLOCATOR_FRAMING),
       STATUS_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    KSALLOCATOR_FRAMING framing = good;
    c.change(framing);
    Create create(KSSTRING_Allocator, &framing, c.bytes);
    // Unlike the connect test, this one looks at the pointer on success alone.
    PKSALLOCATOR_FRAMING got = nullptr;
    EXPECT_EQ(KsValidateAllocatorCreateRequest(create.irp(), &got), c.status) << c.label;
    if (c.status == STATUS_SUCCESS) {
      EXPECT_EQ(got->FrameSize, 480u);
    }
  }
}

}  // namespace
