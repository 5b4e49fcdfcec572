// zqv.dll's streams, loaded for real in virtual time: the camera of one instance shown in another's
// display-only window over the process's loopback, with its events and the line quality; a late
// joiner's fast picture update through the comm block's control entry; the H.245 requests the
// controls send there; the controls' answers; a still as one intra picture; the call's media stopped
// at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <tuple>
#include <vector>

#include "callcontrol/backendapi.h"
#include "callcontrol/cfxcodes.h"
#include "callcontrol/records.h"
#include "core/convert.h"
#include "core/synthcam.h"
#include "gdi/gdi.h"
#include "kernel/clock.h"
#include "kernel/sync.h"
#include "kernel/files.h"
#include "kernel/profile.h"
#include "mm/capture.h"
#include "recording.h"
#include "registry/registry.h"
#include "user/user.h"
#include "zqv_module_fixture.h"
#include "zqv_test_util.h"

namespace {

// The characters "H263" with the first in the lowest byte: 0x48 'H', 0x32 '2', 0x36 '6', 0x33 '3'.
constexpr DWORD kH263 = 0x33363248;
// The role goes with the instance's name: an instance created under this one receives the
// line-quality events.
constexpr char kLineQuality[] = "Video line quality indication ZQV";

// Collects an instance's callback events in order of arrival. The mutex lets a callback on another
// thread add events while the test reads them.
struct Recorder {
  std::mutex mutex;
  std::vector<std::tuple<int, LPARAM, LPARAM>> events;
  // Static, as the module takes a plain function pointer. The recorder registered with it comes
  // back as the first argument.
  static LRESULT Callback(void* object, int code, LPARAM a, LPARAM b) {
    auto* self = static_cast<Recorder*>(object);
    std::lock_guard lock(self->mutex);
    self->events.emplace_back(code, a, b);
    return 0;
  }
  // Returns copies, so the test can go through them without holding the lock.
  std::vector<std::tuple<int, LPARAM, LPARAM>> Of(int code) {
    std::lock_guard lock(mutex);
    std::vector<std::tuple<int, LPARAM, LPARAM>> out;
    for (auto& e : events)
      if (std::get<0>(e) == code) out.push_back(e);
    return out;
  }
  std::vector<int> Codes() {
    std::lock_guard lock(mutex);
    std::vector<int> out;
    for (auto& e : events) out.push_back(std::get<0>(e));
    return out;
  }
};

// The comm block with a control entry that keeps what the video control asks of the call.
struct Request {
  // The kind decides which of the fields below are filled; the others keep their defaults.
  DWORD kind = 0;
  // The first 16 bits of the record, which tell the messages of kind 0 apart.
  uint16_t first = 0;
  cfx::ProgramMessage message;  // kind 0, first 1
  cfx::T35Triple t35;
  cfx::SmMiscCommand misc{};  // kind 0, first 7
  // The entry's last argument, passed beside the record. For a fast picture update it is the
  // channel number.
  DWORD_PTR value = 0;
  std::vector<uint8_t> modes;  // kind 2: the mode data
  uint16_t answer = 0;         // kind 3
};
struct FakeComm {
  cfx::CommBlock block{};  // first, so the entry finds the rest
  std::mutex mutex;
  std::vector<Request> requests;
  // Runs inside the control entry, on the caller's thread, after the request has been stored.
  std::function<void(const Request&)> onRequest;
  FakeComm() { block.control = &FakeComm::Entry; }
  static LONG Entry(void* comm, DWORD kind, const void* record, DWORD_PTR value) {
    // The entry receives only the block's address. The cast back works because the block is the
    // first member, so both share one address.
    auto* self = reinterpret_cast<FakeComm*>(comm);
    Request r;
    r.kind = kind;
    r.value = value;
    // Records arrive as untyped bytes and are copied out with memcpy, which needs no alignment of
    // the source.
    std::memcpy(&r.first, record, 2);
    if (kind == cfx::kControlKindMessage && r.first == cfx::kControlNonStandard) {
      cfx::ControlNonStandard n;
      std::memcpy(&n, record, sizeof n);
      // Data that does not parse becomes a default message, so a test fails on its code or words
      // instead of on a missing value.
      r.message = cfx::ReadProgramMessageData(n.data, n.length).value_or(cfx::ProgramMessage{});
      r.t35 = {n.t35Country, n.t35Extension, n.manufacturer};
    } else if (kind == cfx::kControlKindMessage && r.first == cfx::kControlMiscCommand) {
      cfx::ControlMiscCommand m;
      std::memcpy(&m, record, sizeof m);
      std::memcpy(&r.misc, m.command, sizeof r.misc);
    } else if (kind == cfx::kControlKindRequestMode) {
      cfx::ControlRequestMode m;
      std::memcpy(&m, record, sizeof m);
      // The mode data starts four bytes into the block with a 16-bit entry count, low byte first:
      // bytes 01 00 mean one entry.
      const uint8_t* modes = m.block + 4;
      const size_t count = modes[0] | modes[1] << 8;
      // Keeps the part before the entries and then the entries themselves. At most 16 are copied,
      // whatever the count says, so a wrong count cannot stretch the copy.
      r.modes.assign(modes, modes + cfx::kModeEntriesOffset + std::min<size_t>(count, 16) * cfx::kModeEntrySize);
    } else if (kind == cfx::kControlKindModeResponse) {
      cfx::ControlModeResponse m;
      std::memcpy(&m, record, sizeof m);
      r.answer = m.answer;
    }
    {
      // The lock covers only the store. The callback below may call back into the module, which
      // can enter this function again, and locking a std::mutex twice on one thread is not
      // allowed.
      std::lock_guard lock(self->mutex);
      self->requests.push_back(r);
    }
    if (self->onRequest) self->onRequest(r);
    return 0;
  }
  std::vector<Request> Take() {
    std::lock_guard lock(mutex);
    // Hands the requests over and empties the list under one lock, so no request is returned twice
    // or lost in between.
    return std::exchange(requests, {});
  }
  // The codes of the program's own messages in the order sent. Unlike Take, it leaves the list as
  // it is.
  std::vector<uint32_t> MessageCodes() {
    std::lock_guard lock(mutex);
    std::vector<uint32_t> out;
    for (auto& r : requests)
      if (r.kind == 0 && r.first == cfx::kControlNonStandard) out.push_back(r.message.words[3]);
    return out;
  }
};

// Counts ends of capture over all windows that use OnStatus. It carries over from test to test, so
// a test sets it to 0 just before the stop it measures.
std::atomic<int> g_ended{0};
LRESULT OnStatus(HWND, int id, LPCSTR) {
  if (id == IDS_CAP_END) ++g_ended;
  return 1;
}

class ZqvStreams : public zqvtest::ZqvModuleFixture {
 protected:
  void SetUp() override {
    ZqvModuleFixture::SetUp();
    // The camera must be in the system's list before StartCamera can connect to it as driver 0.
    zqvtest::ListCamera();
    parent_ = zqvtest::MakeParent("ZqvStreamsParent");
    ASSERT_NE(parent_, nullptr);
  }
  void TearDown() override {
    // The instances made by Make go first, while the module can still be called. The parent goes
    // last, because destroying it also destroys the capture windows that are its children.
    for (ZQVHANDLE i : others_) api_.zqvRelease(i);
    ZqvModuleFixture::TearDown();
    DestroyWindow(parent_);
  }

  // Creates a further instance and keeps it for release in TearDown, so tests do not release it
  // themselves. With a null recorder no callback is registered.
  ZQVHANDLE Make(const char* name, Recorder* recorder) {
    ZQVHANDLE i = api_.zqvCreate("Velor\\Ombrel", name);
    EXPECT_NE(i, nullptr);
    others_.push_back(i);
    if (recorder != nullptr) api_.zqvRegisterCallback(i, Recorder::Callback, recorder);
    return i;
  }

  // A camera window capturing w x h I420 at the period, registered for playing.
  void StartCamera(ZQVHANDLE i, int w, int h, DWORD periodUs, DWORD playFlags = 0) {
    HWND window = api_.zqvcapCreateCaptureWindow(i, "cam", WS_CHILD, 0, 0, w, h, parent_, 1);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(api_.zqvAvicap(i, WM_CAP_DRIVER_CONNECT, 0, 0));
    // I420 takes 12 bits a pixel: a full-size luma plane and two chroma planes of a quarter each.
    BITMAPINFOHEADER f{40, w, h, 1, 12, zqv::CompressionOf(zqv::Layout::I420), 0, 0, 0, 0, 0};
    ASSERT_TRUE(api_.zqvAvicap(i, WM_CAP_SET_VIDEOFORMAT, sizeof f, reinterpret_cast<LPARAM>(&f)));
    CAPTUREPARMS p{};
    // Microseconds per frame: 100000 gives 10 frames a second. The other capture parameters stay
    // zero.
    p.dwRequestMicroSecPerFrame = periodUs;
    ASSERT_TRUE(api_.zqvAvicap(i, WM_CAP_SET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<LPARAM>(&p)));
    ASSERT_EQ(api_.zqvRegisterHwnd(i, window, playFlags, 140, kH263), ZQV_ERR_OK);
    // Starts the capture and so comes last, after driver, format, period and registration. A
    // failed ASSERT above leaves this helper early but does not end the test.
    ASSERT_TRUE(api_.zqvAvicap(i, WM_CAP_SEQUENCE_NOFILE, 0, 0));
  }

  // A display-only window of the stream's format, receiving on the block.
  void StartDisplay(ZQVHANDLE i, int w, int h, cfx::ChannelBlock* block) {
    HWND window = api_.zqvcapCreateCaptureWindow(i, "shown", WS_CHILD, 0, 0, w, h, parent_, 2);
    ASSERT_NE(window, nullptr);
    // 0xFFFF selects the display-only source, where StartCamera connects to driver 0.
    ASSERT_TRUE(api_.zqvAvicap(i, WM_CAP_DRIVER_CONNECT, 0xFFFF, 0));
    BITMAPINFOHEADER f{40, w, h, 1, 24, kH263, 0, 0, 0, 0, 0};
    ASSERT_TRUE(api_.zqvAvicap(i, WM_CAP_SET_VIDEOFORMAT, sizeof f, reinterpret_cast<LPARAM>(&f)));
    ASSERT_EQ(api_.zqvRegisterHwndEx(i, window, 0x80000, w, h, 0, kH263), ZQV_ERR_OK);
    // Set before receiving starts, so the end of this display's capture is counted in g_ended.
    api_.zqvAvicap(i, WM_CAP_SET_CALLBACK_STATUSA, 0, reinterpret_cast<LPARAM>(OnStatus));
    // The channel block travels in the message's last argument; StartCamera passes 0 there, as it
    // receives nothing.
    ASSERT_TRUE(api_.zqvAvicap(i, WM_CAP_SEQUENCE_NOFILE, 0, reinterpret_cast<LPARAM>(block)));
  }

  // Returns the module's result instead of asserting, since some tests expect a refusal.
  int StartSending(ZQVHANDLE i, DWORD flags, cfx::ChannelBlock* block, DWORD rateUnit = 10) {
    return api_.zqvStartSendingVideoEx(i, flags, kH263, rateUnit, 3000u << 16, kH263, 0,
                                       reinterpret_cast<LPARAM>(block), 0, 0);
  }

  // The picture the instance shows, as top-down RGB; empty when it shows none.
  zqv::RgbImage Grab(ZQVHANDLE i, int w, int h) {
    BITMAPINFOHEADER header{};
    // Three bytes a pixel without row padding. That is exact only for widths whose rows are a
    // multiple of 4 bytes, such as 176 (528 bytes) and 320 (960 bytes); other widths would need
    // padded rows.
    std::vector<uint8_t> bits(size_t(w) * h * 3);
    zqv::RgbImage image;
    if (api_.zqvGrabFrame(i, reinterpret_cast<LPARAM>(&header), reinterpret_cast<LPARAM>(bits.data()),
                          static_cast<LPARAM>(bits.size()), 2000, 0, kH263) != ZQV_ERR_OK) {
      // The image is still empty here, so callers check its width before they compare pixels.
      return image;
    }
    EXPECT_EQ(header.biBitCount, 24);
    EXPECT_EQ(header.biSizeImage, bits.size());
    zqv::ToRgb(zqv::Layout::Rgb24, bits.data(), header.biWidth, header.biHeight, true, nullptr, image);
    return image;
  }

  static double LumaPsnr(const zqv::RgbImage& a, const zqv::RgbImage& b) { return zqvtest::LumaPsnr(a, b); }

  HWND parent_ = nullptr;
  std::vector<ZQVHANDLE> others_;
};

// Three seconds of a QCIF camera at 10 frames a second: the display shows the camera's newest frame
// within the quality floor, the receiver's events come in order, the line-quality instance hears 100 %
// every 2 s, and stopping ends the display with the end of capture.
TEST_F(ZqvStreams, TheCameraIsShownInAnotherInstancesDisplay) {
  // Opened before any stream starts, so that the streams and the Sleep calls below run on the same
  // virtual clock.
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  Recorder remoteEvents, lineEvents;
  ZQVHANDLE remote = Make("Remote", &remoteEvents);
  Make(kLineQuality, &lineEvents);
  cfx::ChannelBlock sendBlock{}, receiveBlock{};
  // The display is up before the sender starts, so it receives the stream from its first picture
  // and has no need to ask for an intra picture.
  StartDisplay(remote, 176, 144, &receiveBlock);
  StartCamera(instance_, 176, 144, 100000);
  ASSERT_EQ(StartSending(instance_, 1028, &sendBlock), ZQV_ERR_OK);
  EXPECT_EQ(StartSending(instance_, 1028, &sendBlock), ZQV_ERR_STATE);  // already sending
  EXPECT_EQ(StartSending(remote, 1028, &sendBlock), ZQV_ERR_STATE);     // a display has nothing to send
  EXPECT_EQ(api_.zqvStartSendingVideoEx(instance_, 1028, 0x3234504D, 10, 0, kH263, 0, 0, 0, 0),
            ZQV_ERR_COMPRESS_FORMAT);  // "MP42"
  // Long enough for two line-quality reports, at 2 s and 4 s, and for about 41 frames at 100 ms
  // each, numbered from 0. The lower bound of 38 leaves a few frames for coding and display.
  Sleep(4100);
  const zqv::RgbImage shown = Grab(remote, 176, 144);
  ASSERT_EQ(shown.width, 176);
  // The synthetic camera draws the frame's number into the picture. Reading it back tells which
  // frame is shown, and a negative result means no number could be read.
  const int64_t n = zqv::ReadFrameNumber(shown);
  EXPECT_GE(n, 38);
  EXPECT_LE(n, 41);
  if (n >= 0) {
    // The same number, size and period reproduce the frame the camera made, so the decoded picture
    // can be compared with its source.
    const zqv::RgbImage sent = zqv::SyntheticFrameRgb(static_cast<uint32_t>(n), 176, 144, 100000);
    EXPECT_GE(LumaPsnr(shown, sent), 28.0);
  }
  const std::vector<int> codes = remoteEvents.Codes();
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(codes[0], ZQV_CB_INCOMING_VIDEO_WAITING_FOR_KEYFRAME);
  EXPECT_EQ(codes[1], ZQV_CB_INCOMING_VIDEO_GOT_KEYFRAME);
  // No third event: the display did not lose the stream and wait for another intra picture.
  EXPECT_EQ(codes.size(), 2u);
  const auto quality = lineEvents.Of(ZQV_CB_VIDEO_LINE_QUALITY);
  EXPECT_EQ(quality.size(), 2u);
  for (auto& q : quality) EXPECT_EQ(std::get<1>(q), 100);

  g_ended = 0;
  EXPECT_TRUE(api_.zqvAvicap(remote, WM_CAP_STOP, 0, 0));
  // Checked with no Sleep in between, so the end must be reported before the stop call returns.
  EXPECT_EQ(g_ended.load(), 1);
  // Nothing runs any more: a stop is refused, so the caller does not wait for an end that never comes.
  EXPECT_FALSE(api_.zqvAvicap(remote, WM_CAP_STOP, 0, 0));
  EXPECT_EQ(g_ended.load(), 1);
  // Stopping the display did not stop the sender, which is ended on its own here.
  EXPECT_EQ(api_.zqvStopSendingVideo(instance_), ZQV_ERR_OK);
  EXPECT_EQ(api_.zqvUnRegisterHwnd(remote), ZQV_ERR_OK);
}

// The pictures sent carry their capture time on the 90 kHz clock: whole frames of 9000 ticks apart at a
// 100 ms camera (the coder also keeps its picture interval by that time).
TEST_F(ZqvStreams, SentPicturesCarryTheirCaptureTimeOnThe90kHzClock) {
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Ombrel\\zqv", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &k, nullptr),
            ERROR_SUCCESS);
  // Recording is switched on before the stream starts, so the log holds it from its first payload.
  const DWORD on = 1;
  RegSetValueExA(k, "TestRecording", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
  // The log carries the name of the instance that sends, here "Local".
  const std::string log = qz::ToHostPath(std::string(zqv::kRecordFolder) + "\\Local-sent.bin");
  // A log left by an earlier run would otherwise mix its timestamps with this one's.
  std::remove(log.c_str());
  cfx::ChannelBlock sendBlock{};
  StartCamera(instance_, 176, 144, 100000);
  ASSERT_EQ(StartSending(instance_, 1028, &sendBlock), ZQV_ERR_OK);
  // About 20 captured frames at 100 ms. Half of them is enough below, as the coder may leave
  // frames out.
  Sleep(2050);
  EXPECT_EQ(api_.zqvStopSendingVideo(instance_), ZQV_ERR_OK);
  RegDeleteValueA(k, "TestRecording");
  RegCloseKey(k);
  std::vector<uint32_t> pictures;
  // The marker is set on the last payload of a picture, so this takes one timestamp per picture
  // however many payloads it was split into.
  for (const zqv::SentPayload& p : zqv::ReadSentLog(log))
    if (p.marker) pictures.push_back(p.timestamp);
  ASSERT_GE(pictures.size(), 10u);
  for (size_t i = 1; i < pictures.size(); ++i) {
    // 100 ms at 90 ticks a millisecond is 9000. The subtraction is unsigned, so it stays right
    // across a wrap of the clock, while a step backwards turns into a huge number and fails the
    // upper bound. Up to 3 * 9000 allows two frames left out in a row.
    const uint32_t step = pictures[i] - pictures[i - 1];
    EXPECT_TRUE(step > 0 && step % 9000 == 0 && step <= 3 * 9000) << i << ": " << step;
  }
}

// A receiver that joins a stream whose next intra picture is far off asks for one through its comm
// block, at most once a second, and shows the stream from the sender's answer on.
TEST_F(ZqvStreams, ALateJoinerAsksForAFastPictureUpdate) {
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  Recorder remoteEvents;
  ZQVHANDLE remote = Make("Remote", &remoteEvents);
  FakeComm comm;
  ZQVHANDLE local = instance_;
  int updates = 0;
  // Plays the other end of the call: the receiver's request for a fast picture update is passed to
  // the sending instance as a keyframe request. Its call into the module runs while the receiver's
  // control call is still on the stack.
  comm.onRequest = [&](const Request& r) {
    if (r.kind == 0 && r.first == cfx::kControlMiscCommand && r.misc.type == cfx::kMiscFastPictureUpdate) {
      ++updates;
      api_.zqvControl(local, ZQV_CNTL_KEYFRAME_REQUESTED, 0, 0, 0, 0);
    }
  };
  cfx::ChannelBlock sendBlock{}, receiveBlock{};
  // A number other than the default zero, so the checks below show that the request names this
  // block's channel.
  receiveBlock.channelNumber = 7;
  StartCamera(local, 176, 144, 100000);
  ASSERT_EQ(StartSending(local, 1028, &sendBlock), ZQV_ERR_OK);
  // Lets the stream's first intra picture go by before the receiver exists on it.
  Sleep(1050);
  // Only the receiver gets the comm block, and it gets it before the display starts, so its first
  // request already has a way out.
  ASSERT_EQ(api_.zqvControl(remote, ZQV_CNTL_INIT_H323COMM, reinterpret_cast<LPARAM>(&comm.block), 0, 0, 0),
            ZQV_ERR_OK);
  StartDisplay(remote, 176, 144, &receiveBlock);
  // With at most one request a second, two seconds can hold no more than two.
  Sleep(2000);
  EXPECT_GE(updates, 1);
  EXPECT_LE(updates, 2);
  for (const Request& r : comm.Take()) {
    EXPECT_EQ(r.misc.channel, 7u);
    EXPECT_EQ(r.value, 7u);
  }
  EXPECT_EQ(remoteEvents.Of(ZQV_CB_INCOMING_VIDEO_GOT_KEYFRAME).size(), 1u);
  // The camera has run for about 3.05 s by now, which is around frame 30; 25 leaves room for
  // delay.
  EXPECT_GE(zqv::ReadFrameNumber(Grab(remote, 176, 144)), 25);
}

// Each control that speaks to the peer gives one request of the comm block's control entry, with the
// program's T.35 triple on its messages.
TEST_F(ZqvStreams, ControlsSendTheirRequestsThroughTheControlEntry) {
  // Without a comm block there is no peer to ask, so the control is refused until the next call
  // registers one.
  EXPECT_EQ(api_.zqvControl(instance_, ZQV_CNTL_REQUEST_QUALITY, 3000, 0, 0, 0), ZQV_ERR_COMM_UNINITIALIZED);
  FakeComm comm;
  ASSERT_EQ(api_.zqvControl(instance_, ZQV_CNTL_INIT_H323COMM, reinterpret_cast<LPARAM>(&comm.block), 0, 0, 0),
            ZQV_ERR_OK);
  // A size is packed with the height in the high 16 bits and the width in the low ones.
  const uint32_t qvga = 240u << 16 | 320u, cif4 = 576u << 16 | 704u;
  // A format request is four words with the size in the first two. The all-zero one makes the
  // rejection go out as a mode response instead of a message.
  uint32_t qvgaRequest[4] = {qvga, qvga, 1, 0}, cif4Request[4] = {cif4, cif4, 1, 0}, zeroed[4] = {};
  // The controls take pointers as integer arguments.
  auto p = [](const void* x) { return reinterpret_cast<LPARAM>(x); };
  struct Case {
    const char* name;
    int code;
    LPARAM v1, v2, v3;
    int result;
    int kind;           // -1: no request
    uint32_t codeWord;  // kind 0 messages
    uint32_t parameter;
    uint32_t sizeFlags;  // kind 2: the size the mode request names
    uint16_t answer;     // kind 3
  };
  // Fields left out at the end of a row are zero. A message that wants an acknowledgement is
  // answered with the same code marked as one, and an acknowledgement gets no answer, or the two
  // ends would go on answering each other. A row can both fail and send: for the format it cannot
  // code, the control returns an error and still tells the peer with code 19.
  const Case cases[] = {
      {"quality", ZQV_CNTL_REQUEST_QUALITY, 3000, 0, 0, ZQV_ERR_OK, 0, 12, 3000, 0, 0},
      {"frame rate", ZQV_CNTL_REQUEST_FRAMERATE, 200, 0, 0, ZQV_ERR_OK, 0, 11, 200, 0, 0},
      {"QCIF as a mode", ZQV_CNTL_REQUEST_PICTURE_SIZE, 176, 144, 0, ZQV_ERR_OK, 2, 0, 0, 2, 0},
      {"SQCIF as a mode", ZQV_CNTL_REQUEST_PICTURE_SIZE, 128, 96, 0, ZQV_ERR_OK, 2, 0, 0, 4, 0},
      {"CIF as a mode", ZQV_CNTL_REQUEST_PICTURE_SIZE, 352, 288, 0, ZQV_ERR_OK, 2, 0, 0, 1, 0},
      {"320x240 as code 15", ZQV_CNTL_REQUEST_PICTURE_SIZE, 320, 240, 0, ZQV_ERR_OK, 0, 15, qvga, 0, 0},
      {"4CIF not asked", ZQV_CNTL_REQUEST_PICTURE_SIZE, 704, 576, 0, ZQV_ERR_RESOLUTION_NOT_SUPPORTED, -1},
      {"ack of a query", ZQV_CNTL_COMM_CHAN_CALLBACK, 21, 1 | cfx::kAckWanted, 5, ZQV_ERR_OK, 0, 1 | cfx::kIsAck, 5},
      {"ack of an ack", ZQV_CNTL_COMM_CHAN_CALLBACK, 21, 5 | cfx::kIsAck, 5, ZQV_ERR_OK, -1},
      {"mode accepted", ZQV_CNTL_COMM_CHAN_CALLBACK, 34, 2, 100, ZQV_ERR_OK, 3, 0, 0, 0, 1},
      {"still query", ZQV_CNTL_STILL_QUERY, STILL_BEGIN_SESSION, 1, -1, ZQV_ERR_OK, 0, 1 | cfx::kAckWanted, 0},
      {"still query, no ack", ZQV_CNTL_STILL_QUERY, STILL_REMOTE_CAMERA_BUSY, 0, 0, ZQV_ERR_OK, 0, 1, 2},
      {"still answer", ZQV_CNTL_STILL_QUERY_RESP, STILL_SESSION_ACCEPTED, 1, -1, ZQV_ERR_OK, 0, 2 | cfx::kAckWanted,
       STILL_SESSION_ACCEPTED},
      {"still query out of range", ZQV_CNTL_STILL_QUERY, STILL_COUNT, 1, -1, ZQV_ERR_INVALID_PARAM, -1},
      {"shut the sender", ZQV_CNTL_STILL_SHUTDOWN_SENDER, 0, 0, 0, ZQV_ERR_OK, 0, 3, 0},
      {"shut the receiver", ZQV_CNTL_STILL_SHUTDOWN_RECEIVER, 0, 0, 0, ZQV_ERR_OK, 0, 4, 0},
      {"abort receiving", ZQV_CNTL_STILL_ABORT_RECEIVING, 0, 0, 0, ZQV_ERR_OK, 0, 7, 0},
      {"abort sending", ZQV_CNTL_STILL_ABORT_SENDING, 0, 0, 0, ZQV_ERR_OK, 0, 8, 0},
      {"format accepted", ZQV_CNTL_ACCEPT_FORMAT_REQUEST, p(qvgaRequest), 0, 0, ZQV_ERR_OK, 0, 18, qvga},
      {"format it cannot code", ZQV_CNTL_ACCEPT_FORMAT_REQUEST, p(cif4Request), 0, 0, ZQV_ERR_RESOLUTION_NOT_SUPPORTED, 0,
       19, cif4},
      {"format rejected", ZQV_CNTL_REJECT_FORMAT_REQUEST, p(qvgaRequest), 0, 0, ZQV_ERR_OK, 0, 19, qvga},
      {"mode refused", ZQV_CNTL_REJECT_FORMAT_REQUEST, p(zeroed), 0, 0, ZQV_ERR_OK, 3, 0, 0, 0, 2},
      {"no record", ZQV_CNTL_ACCEPT_FORMAT_REQUEST, 0, 0, 0, ZQV_ERR_INVALID_PARAM, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops whatever was sent before, so the requests counted below belong to this case alone.
    comm.Take();
    EXPECT_EQ(api_.zqvControl(instance_, c.code, c.v1, c.v2, c.v3, 0), c.result);
    const std::vector<Request> requests = comm.Take();
    if (c.kind < 0) {
      EXPECT_TRUE(requests.empty());
      continue;
    }
    // An ASSERT, since the next line would read past an empty list.
    ASSERT_EQ(requests.size(), 1u);
    const Request& r = requests[0];
    EXPECT_EQ(r.kind, DWORD(c.kind));
    if (c.kind == 0) {
      EXPECT_EQ(r.first, cfx::kControlNonStandard);
      EXPECT_TRUE(r.t35 == cfx::ProgramT35());
      EXPECT_EQ(r.message.words[0], 1u);
      EXPECT_EQ(r.message.words[1], 8u);
      // Word 3 is the message's code and word 4 its parameter, as in the "quality" row: 12 and
      // 3000.
      EXPECT_EQ(r.message.words[3], c.codeWord);
      EXPECT_EQ(r.message.words[4], c.parameter);
    } else if (c.kind == 2) {
      // What the peer's call control accepts, naming the size asked.
      const cfx::ModeDecision d = cfx::EvaluateModeRequest(r.modes.data(), r.modes.size());
      EXPECT_TRUE(d.accepted);
      // The low three bits name the size: 1 for CIF, 2 for QCIF and 4 for SQCIF. The mask leaves
      // out any other flags.
      EXPECT_EQ(d.sizeFlags & 7u, c.sizeFlags);
    } else {
      EXPECT_EQ(r.first, cfx::kControlModeResponse);
      EXPECT_EQ(r.answer, c.answer);
    }
  }
}

// The controls read these answers from the registry, so the test writes the values first and then
// asks for them.
TEST_F(ZqvStreams, ControlsAnswerFromSettingsAndRefuseBadValues) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\QZRMS\\Termcaps\\H323", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &k, nullptr),
            ERROR_SUCCESS);
  auto put = [&](const char* name, DWORD v) {
    RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  };
  // The version is stored with the minor number in the high word: 11 and 2 read back as major 2,
  // minor 11.
  put("Rem_Velor_Version", 11u << 16 | 2u);
  put("Lcl_Cpu_Genuine_Velor", 1);
  put("Lcl_Cpu_Family", 6);
  put("Lcl_Cpu_Model", 5);
  put("Lcl_Cpu_SVQ", 1);
  put("Lcl_Cpu_LXQ", 0);
  RegCloseKey(k);
  struct Query {
    int code;
    LPARAM v1;
    DWORD want;
  };
  for (const Query& q : {Query{ZQV_CNTL_QUERY_IS_GENUINE_VELOR, 0, 1}, Query{ZQV_CNTL_QUERY_IS_SVQ, 0, 1},
                         Query{ZQV_CNTL_QUERY_HAS_LXQ, 0, 0}, Query{ZQV_CNTL_QUERY_IS_LUMARO, 0, 1},
                         Query{ZQV_CNTL_QUERY_IS_QUORRA2, 0, 1}, Query{ZQV_CNTL_QUERY_CPU_SPEED, 0, 0},
                         Query{ZQV_CNTL_QUERY_RECV_ONLY, 0, 0}}) {
    // Starts at a value no query is expected to give, so a control that returns OK without writing
    // its answer fails even where 0 is wanted.
    DWORD out = 99;
    EXPECT_EQ(api_.zqvControl(instance_, q.code, reinterpret_cast<LPARAM>(&out), 0, 0, 0), ZQV_ERR_OK) << q.code;
    EXPECT_EQ(out, q.want) << q.code;
  }
  DWORD major = 0, minor = 0;
  ASSERT_EQ(api_.zqvControl(instance_, ZQV_CNTL_GET_REM_VELOR_VERSION, reinterpret_cast<LPARAM>(&major),
                            reinterpret_cast<LPARAM>(&minor), 0, 0),
            ZQV_ERR_OK);
  EXPECT_EQ(major, 2u);
  EXPECT_EQ(minor, 11u);
  // No camera in the system's list: receive only.
  WritePrivateProfileStringA("drivers", "msvideo", nullptr, "C:\\WINDOWS\\SYSTEM.INI");
  // A null value deletes the entry. Together with the plain "msvideo" above, this clears the names
  // msvideo1 to msvideo9.
  for (char i = '1'; i <= '9'; ++i) {
    const char key[] = {'m', 's', 'v', 'i', 'd', 'e', 'o', i, '\0'};
    WritePrivateProfileStringA("drivers", key, nullptr, "C:\\WINDOWS\\SYSTEM.INI");
  }
  DWORD receiveOnly = 0;
  EXPECT_EQ(api_.zqvControl(instance_, ZQV_CNTL_QUERY_RECV_ONLY, reinterpret_cast<LPARAM>(&receiveOnly), 0, 0, 0),
            ZQV_ERR_OK);
  EXPECT_EQ(receiveOnly, 1u);

  DWORD rate = 0, option = 0, can = 0;
  struct Set {
    int code;
    LPARAM v1, v2, v3;
    int result;
  };
  // The order counts. The bit rate of 50 is set first and the two refused values after it must
  // leave it alone, which the check after the loop confirms. The quality rows mark the upper
  // limit: 10000 is taken and 10001 is not. Option 12 is read before option 3, and the refused
  // read must not change the answer already stored.
  for (const Set& s : {Set{ZQV_CNTL_SET_BITRATE, 50, 0, 0, ZQV_ERR_OK}, Set{ZQV_CNTL_SET_BITRATE, 0, 0, 0, ZQV_ERR_INVALID_PARAM},
                       Set{ZQV_CNTL_SET_BITRATE, 0x10000, 0, 0, ZQV_ERR_INVALID_PARAM},
                       Set{ZQV_CNTL_SET_QUALITY, 10001, 0, 0, ZQV_ERR_INVALID_PARAM},
                       Set{ZQV_CNTL_SET_QUALITY, 10000, 0, 0, ZQV_ERR_OK}, Set{ZQV_CNTL_SET_FRAMERATE, 200, 0, 0, ZQV_ERR_OK},
                       Set{ZQV_CNTL_SET_QUALITY_FRAMERATE, 3000 << 16 | 100, 0, 0, ZQV_ERR_OK},
                       Set{ZQV_CNTL_KEYFRAME_REQUESTED, 0, 0, 0, ZQV_ERR_OK}, Set{ZQV_CNTL_PAUSE_SENDING, 1, 0, 0, ZQV_ERR_OK},
                       Set{ZQV_CNTL_MIRROR, 1, 0, 0, ZQV_ERR_OK}, Set{ZQV_CNTL_GET_BITRATE, 0, 0, 0, ZQV_ERR_INVALID_PARAM},
                       Set{ZQV_CNTL_GET_ENCODE_OPTION, 12, reinterpret_cast<LPARAM>(&option), 0, ZQV_ERR_OK},
                       Set{ZQV_CNTL_GET_ENCODE_OPTION, 3, reinterpret_cast<LPARAM>(&option), 0, ZQV_ERR_INVALID_PARAM},
                       Set{ZQV_CNTL_INIT_H324COMM, 0, 0, 0, ZQV_ERR_OK},
                       Set{ZQV_CNTL_SHUTDOWN_H324COMM, 0, 0, 0, ZQV_ERR_OK},
                       Set{ZQV_CNTL_SET_DISPLAY_RATE, 0, 0, 0, ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD}}) {
    EXPECT_EQ(api_.zqvControl(instance_, s.code, s.v1, s.v2, s.v3, 0), s.result) << s.code;
  }
  ASSERT_EQ(api_.zqvControl(instance_, ZQV_CNTL_GET_BITRATE, reinterpret_cast<LPARAM>(&rate), 0, 0, 0), ZQV_ERR_OK);
  EXPECT_EQ(rate, 50u);
  EXPECT_EQ(option, 1u);
  // A size that cannot be shown is an answer, not an error: the call returns OK and writes 0. The
  // last row has to overwrite the 1 left by the row before it.
  for (auto [w, h, want] : {std::tuple{352, 288, 1u}, std::tuple{320, 240, 1u}, std::tuple{704, 576, 0u}}) {
    EXPECT_EQ(api_.zqvControl(instance_, ZQV_CNTL_CAN_DISPLAY_PICTURE_SIZE, reinterpret_cast<LPARAM>(&can), w, h, 0),
              ZQV_ERR_OK);
    EXPECT_EQ(can, want) << w;
  }
}

// A still goes as one intra picture on a send stream that carries nothing else, announced (5), with
// progress at each quarter (6) and closed (9); the sender hears begin, progress and done; the receiver
// shows it and grabs it as 320x240 24-bit RGB within the floor.
TEST_F(ZqvStreams, AStillTravelsAsOneIntraPicture) {
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  Recorder senderEvents;
  ZQVHANDLE receiver = Make("Stills Receiver", nullptr);
  ZQVHANDLE sender = Make("Stills Sender", &senderEvents);
  FakeComm comm;
  ASSERT_EQ(api_.zqvControl(sender, ZQV_CNTL_INIT_H323COMM, reinterpret_cast<LPARAM>(&comm.block), 0, 0, 0),
            ZQV_ERR_OK);
  cfx::ChannelBlock sendBlock{}, receiveBlock{};
  // The display is ready before anything is sent, so it cannot miss the only picture of the
  // stream.
  StartDisplay(receiver, 320, 240, &receiveBlock);
  StartCamera(sender, 320, 240, 100000);
  BITMAPINFOHEADER header{40, 320, 240, 1, 24, 0, 320 * 240 * 3, 0, 0, 0, 0};
  // Frame 777 is far beyond what the live camera reaches in this test, about ten frames in a
  // second, so the number shown later tells the still from a live frame.
  const zqv::RgbImage still = zqv::SyntheticFrameRgb(777, 320, 240, 66667);
  std::vector<uint8_t> bits(320 * 240 * 3);
  zqv::FromRgb(zqv::Layout::Rgb24, still, bits.data());
  EXPECT_EQ(api_.zqvSendStill(sender, reinterpret_cast<LPARAM>(&header), reinterpret_cast<LPARAM>(bits.data())),
            ZQV_ERR_STATE);  // not sending
  ASSERT_EQ(StartSending(sender, 5, &sendBlock, 0), ZQV_ERR_OK);
  // The camera captures during this time, yet no live frame may go out on this stream.
  Sleep(500);
  ASSERT_EQ(api_.zqvSendStill(sender, reinterpret_cast<LPARAM>(&header), reinterpret_cast<LPARAM>(bits.data())),
            ZQV_ERR_OK);
  Sleep(500);
  const std::vector<uint32_t> messages = comm.MessageCodes();
  // Read half a second after the still was handed over, so the whole exchange from announcement to
  // close has to fit in that time.
  EXPECT_EQ(messages, (std::vector<uint32_t>{5, 6, 6, 6, 6, 9}));
  std::vector<LPARAM> progress;
  for (auto& e : senderEvents.Of(ZQV_CB_TX_TO_TX_STILL_PROGRESS)) progress.push_back(std::get<1>(e));
  // The sender's own callback hears the same four steps that were announced to the peer, here as
  // percentages.
  EXPECT_EQ(progress, (std::vector<LPARAM>{25, 50, 75, 100}));
  EXPECT_EQ(senderEvents.Of(ZQV_CB_TX_TO_TX_STILL_BEGIN_SENDING).size(), 1u);
  EXPECT_EQ(senderEvents.Of(ZQV_CB_TX_TO_TX_STILL_DONE_SENDING).size(), 1u);
  const zqv::RgbImage shown = Grab(receiver, 320, 240);
  ASSERT_EQ(shown.width, 320);
  EXPECT_EQ(zqv::ReadFrameNumber(shown), 777);  // the still, never a live frame
  EXPECT_GE(LumaPsnr(shown, still), 36.0);
  // A buffer too small for the picture.
  BITMAPINFOHEADER small{};
  std::vector<uint8_t> few(1000);
  // The picture needs 320 * 240 * 3 = 230400 bytes, and only 1000 are offered.
  EXPECT_EQ(api_.zqvGrabFrame(receiver, reinterpret_cast<LPARAM>(&small), reinterpret_cast<LPARAM>(few.data()), 1000,
                              0, 0, kH263),
            ZQV_ERR_INSUFFICIENT_BUFFER);
  // Stopping is accepted even though the still has already been sent.
  EXPECT_EQ(api_.zqvStopStill(sender), ZQV_ERR_OK);
}

// The line-quality instance's pre-shutdown stops every stream of the call at once; the windows stay.
// On an H.324 call a stream starts only on a channel block whose link names the live multiplex session:
// none here (kesh20.dll has no session), so a stale or made-up link attaches nothing, and once the H.324
// communication is shut down the instance sends on an H.323 channel again.
TEST_F(ZqvStreams, OnAnH324CallALinkThatNamesNoSessionAttachesNothing) {
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  ZQVHANDLE remote = Make("Remote", nullptr);
  StartCamera(instance_, 176, 144, 100000);
  // Both ends are switched to H.324 first, because the checks on the channel block depend on the
  // kind of call the instance is in.
  for (ZQVHANDLE i : {instance_, remote}) ASSERT_EQ(api_.zqvControl(i, ZQV_CNTL_INIT_H324COMM, 0, 0, 0, 0), ZQV_ERR_OK);
  for (uint32_t link : {0u, 0x00010005u, 0xFFFFFFFFu}) {
    // The link is the block's first word; the rest stay zero.
    uint32_t block[8] = {link};
    EXPECT_EQ(api_.zqvStartSendingVideoEx(instance_, 1028, kH263, 10, 3000u << 16, kH263, 0,
                                          reinterpret_cast<LPARAM>(block), 0, 0),
              ZQV_ERR_COMM_UNINITIALIZED)
        << link;
  }
  // Built step by step instead of with StartDisplay, which asserts that receiving starts, while
  // here the start must fail.
  HWND window = api_.zqvcapCreateCaptureWindow(remote, "shown", WS_CHILD, 0, 0, 176, 144, parent_, 2);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(api_.zqvAvicap(remote, WM_CAP_DRIVER_CONNECT, 0xFFFF, 0));
  ASSERT_EQ(api_.zqvRegisterHwndEx(remote, window, 0x80000, 176, 144, 0, kH263), ZQV_ERR_OK);
  uint32_t stale[8] = {0x00010005u};
  EXPECT_FALSE(api_.zqvAvicap(remote, WM_CAP_SEQUENCE_NOFILE, 0, reinterpret_cast<LPARAM>(stale)));
  ASSERT_EQ(api_.zqvControl(instance_, ZQV_CNTL_SHUTDOWN_H324COMM, 0, 0, 0, 0), ZQV_ERR_OK);
  cfx::ChannelBlock sendBlock{};
  // The same camera window, still capturing, can send as soon as the instance has left the H.324
  // call.
  EXPECT_EQ(StartSending(instance_, 1028, &sendBlock), ZQV_ERR_OK);
}

TEST_F(ZqvStreams, PreShutdownStopsTheCallsMediaAtOnce) {
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  ZQVHANDLE remote = Make("Remote", nullptr);
  ZQVHANDLE line = Make(kLineQuality, nullptr);
  cfx::ChannelBlock sendBlock{}, receiveBlock{};
  StartDisplay(remote, 176, 144, &receiveBlock);
  StartCamera(instance_, 176, 144, 100000);
  ASSERT_EQ(StartSending(instance_, 1028, &sendBlock), ZQV_ERR_OK);
  Sleep(1000);
  // A second at 10 frames a second gives about ten frames; reaching 5 shows that the stream was
  // running before it is cut.
  EXPECT_GE(zqv::ReadFrameNumber(Grab(remote, 176, 144)), 5);
  g_ended = 0;
  // Sent to an instance that has no stream of its own, yet it ends the streams of the other two.
  ASSERT_EQ(api_.zqvControl(line, ZQV_CNTL_PRE_SHUTDOWN_COMM, 0, 0, 0, 0), ZQV_ERR_OK);
  EXPECT_EQ(g_ended.load(), 1);  // the display's feed ended
  // The window keeps the last picture after its feed has ended, so it can still be grabbed.
  const int64_t before = zqv::ReadFrameNumber(Grab(remote, 176, 144));
  EXPECT_FALSE(api_.zqvAvicap(remote, WM_CAP_STOP, 0, 0));  // already ended
  Sleep(1000);
  // The camera's number would have moved on by about ten if pictures still arrived.
  EXPECT_EQ(zqv::ReadFrameNumber(Grab(remote, 176, 144)), before);
  // Sending can start again on the same window.
  EXPECT_EQ(StartSending(instance_, 1028, &sendBlock), ZQV_ERR_OK);
}

}  // namespace
