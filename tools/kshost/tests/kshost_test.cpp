// kshost's library over the tests' streaming filter driver: load, open the filter, create the four
// pins with formats (1 and 2 connected to the stand-in capture and render pins), properties and
// state changes, close and unload with nothing left behind.
#include <gtest/gtest.h>

#include "kshost.h"

namespace {

class KsHost : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(host_.Load(KS_TEST_DRIVER, "kstest"), STATUS_SUCCESS); }
  void TearDown() override {
    const auto left = host_.Unload();
    for (const auto& [tag, count] : left) ADD_FAILURE() << qz::kernelmode::TagText(tag) << " holds " << count;
  }
  kshost::Host host_;
};

TEST_F(KsHost, FourPinsWithFormatsAndTheirStates) {
  HANDLE filter;
  ASSERT_EQ(host_.OpenFilter(&filter), STATUS_SUCCESS);
  const KSDATAFORMAT_WAVEFORMATEX wave = kshost::WaveFormat();
  EXPECT_EQ(wave.WaveFormatEx.nBlockAlign, 2);
  EXPECT_EQ(wave.WaveFormatEx.nAvgBytesPerSec, 16000u);
  HANDLE pins[4];
  // Created out of order but stored by id, so pins[1] below is pin 1 whatever the order. The fatal
  // assertion keeps a failed create's handle from being used further on.
  for (ULONG id : {3u, 2u, 0u, 1u}) ASSERT_EQ(host_.CreatePin(filter, id, wave, &pins[id]), STATUS_SUCCESS) << id;
  HANDLE again;
  EXPECT_EQ(host_.CreatePin(filter, 2, wave, &again), STATUS_CONNECTION_REFUSED);

  const KSPROPERTY count{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET};
  ULONG pinCount = 0;
  // Two different fours are expected: information is the bytes written, the size of one ULONG,
  // while pinCount is the number of pins.
  const kshost::Answer a = host_.Property(filter, &count, sizeof(count), &pinCount, sizeof(pinCount));
  EXPECT_EQ(a.status, STATUS_SUCCESS);
  EXPECT_EQ(a.information, 4u);
  EXPECT_EQ(pinCount, 4u);

  for (KSSTATE s : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
    for (HANDLE pin : pins) EXPECT_EQ(host_.SetState(pin, s).status, STATUS_SUCCESS);
  }
  // Starts as a value other than the expected one, so RUN can only come from the answer.
  KSSTATE now = KSSTATE_STOP;
  EXPECT_EQ(host_.GetState(pins[1], &now).status, STATUS_SUCCESS);
  EXPECT_EQ(now, KSSTATE_RUN);
  EXPECT_EQ(host_.DeviceControl(pins[0], IOCTL_KS_RESET_STATE, nullptr, 0, nullptr, 0).status,
            STATUS_INVALID_DEVICE_REQUEST)
      << "the test driver answers properties only";
  // Pins close before the filter they were created on, and straight from RUN. The second close of
  // the filter shows that its handle is no longer known.
  for (HANDLE pin : pins) EXPECT_EQ(host_.Close(pin), STATUS_SUCCESS);
  EXPECT_EQ(host_.Close(filter), STATUS_SUCCESS);
  EXPECT_EQ(host_.Close(filter), STATUS_INVALID_HANDLE);
}

TEST_F(KsHost, StandInPinsRecordWhatTheyGet) {
  kshost::StandInPin& capture = host_.capture();
  KSSTATE run = KSSTATE_RUN;
  const KSPROPERTY set{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
  EXPECT_EQ(host_.Property(capture.handle(), &set, sizeof(set), &run, sizeof(run)).status, STATUS_SUCCESS);
  EXPECT_EQ(capture.state(), KSSTATE_RUN);
  KSSTATE got = KSSTATE_STOP;
  EXPECT_EQ(host_.GetState(capture.handle(), &got).status, STATUS_SUCCESS);
  EXPECT_EQ(got, KSSTATE_RUN);

  alignas(8) BYTE frame[480] = {};
  KSSTREAM_HEADER header{};
  header.Size = sizeof(header);
  header.FrameExtent = sizeof(frame);
  header.Data = frame;
  EXPECT_EQ(host_.DeviceControl(capture.handle(), IOCTL_KS_READ_STREAM, nullptr, 0, &header, sizeof(header)).status,
            STATUS_SUCCESS);
  // One byte more than the 480 of FrameExtent. It goes to the render pin, so the capture pin's log
  // is not affected, while the render pin's log of two holds its open and this refused write.
  header.DataUsed = 481;
  EXPECT_EQ(
      host_.DeviceControl(host_.render().handle(), IOCTL_KS_WRITE_STREAM, nullptr, 0, &header, sizeof(header)).status,
      STATUS_INVALID_BUFFER_SIZE);
  EXPECT_EQ(host_.DeviceControl(capture.handle(), IOCTL_KS_RESET_STATE, nullptr, 0, nullptr, 0).status, STATUS_SUCCESS);

  const auto seen = capture.received();
  ASSERT_EQ(seen.size(), 5u);  // its own open, two properties, the read, the reset
  EXPECT_EQ(seen[0].majorFunction, IRP_MJ_CREATE);
  EXPECT_TRUE(seen[1].property.Set == KSPROPSETID_Connection);
  EXPECT_EQ(seen[1].property.Flags, KSPROPERTY_TYPE_SET);
  ASSERT_EQ(seen[3].headers.size(), 1u);
  EXPECT_EQ(seen[3].headers[0].FrameExtent, 480u);
  EXPECT_EQ(seen[4].ioControlCode, IOCTL_KS_RESET_STATE);
  EXPECT_EQ(host_.render().received().size(), 2u);

  // The format question a filter may ask its target.
  const KSPROPERTY format{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_GET};
  KSDATAFORMAT_WAVEFORMATEX answer{};
  EXPECT_EQ(host_.Property(capture.handle(), &format, sizeof(format), &answer, sizeof(answer)).information, 0u)
      << "none given";
  capture.SetFormat(kshost::WaveFormat(2));
  // An empty buffer asks for the size: 88 bytes, the 64 of KSDATAFORMAT and the 18 of WAVEFORMATEX
  // padded to a multiple of 8. One byte short gets an error and no length.
  struct Case {
    ULONG room;
    NTSTATUS status;
    ULONG_PTR information;
  } const cases[] = {{0, STATUS_BUFFER_OVERFLOW, 88}, {87, STATUS_BUFFER_TOO_SMALL, 0}, {88, STATUS_SUCCESS, 88}};
  for (const auto& c : cases) {
    const kshost::Answer a = host_.Property(capture.handle(), &format, sizeof(format), &answer, c.room);
    EXPECT_EQ(a.status, c.status) << c.room;
    EXPECT_EQ(a.information, c.information) << c.room;
  }
  EXPECT_EQ(answer.WaveFormatEx.nChannels, 2);
}

TEST_F(KsHost, MalformedCreatesAreRefusedAndLeaveNothingOpen) {
  HANDLE filter;
  ASSERT_EQ(host_.OpenFilter(&filter), STATUS_SUCCESS);
  struct Case {
    const char* label;
    size_t bytes;
    NTSTATUS status;
  } const cases[] = {
      {"no parameters", 0, STATUS_INVALID_BUFFER_SIZE},
      {"the connect without its format", sizeof(KSPIN_CONNECT), STATUS_INVALID_BUFFER_SIZE},
      {"the format cut short", sizeof(KSPIN_CONNECT) + 80, STATUS_INVALID_BUFFER_SIZE},
  };
  const KSDATAFORMAT_WAVEFORMATEX wave = kshost::WaveFormat();
  // A complete block, of which each case sends only a leading part; 80 bytes of format is 8 short
  // of its 88.
  const std::vector<BYTE> full = kshost::ConnectParameters(0, &wave, sizeof(wave), nullptr);
  for (const auto& c : cases) {
    // Left unset, so the null check shows that a refused create still writes the handle.
    HANDLE pin;
    EXPECT_EQ(host_.CreateChild(filter, KSSTRING_Pin, c.bytes ? full.data() : nullptr, c.bytes, &pin), c.status)
        << c.label;
    EXPECT_EQ(pin, nullptr) << c.label;
  }
  HANDLE pin, allocator;
  // Pin 0 can still be created, so the refused attempts did not use up its instance.
  ASSERT_EQ(host_.CreatePin(filter, 0, wave, &pin), STATUS_SUCCESS);
  const KSALLOCATOR_FRAMING framing{
      {KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY | KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY}, PagedPool, 2, 480, 0, 0};
  EXPECT_EQ(host_.CreateAllocator(pin, framing, &allocator), STATUS_SUCCESS);
  EXPECT_EQ(host_.CreateChild(reinterpret_cast<HANDLE>(0x1234), KSSTRING_Pin, nullptr, 0, &pin), STATUS_INVALID_HANDLE);
  // Left open on purpose: the unload closes what the host still holds.
}

}  // namespace
