// zqv.dll over the real comm module's streams in one process, in real time: the camera of one instance
// reaches another's display through UDP on loopback with the line quality from the stream's own
// counters; a configured name with a folder binds nothing, and the video stays in the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "backends/h323comm/qzh323comm_api.h"
#include "callcontrol/backendapi.h"
#include "callcontrol/cfxcodes.h"
#include "callcontrol/records.h"
#include "core/convert.h"
#include "core/synthcam.h"
#include "gdi/gdi.h"
#include "kernel/files.h"
#include "kernel/profile.h"
#include "mm/capture.h"
#include "registry/registry.h"
#include "user/user.h"
#include "zqv_module_fixture.h"

namespace {

// Runs one picture path twice, once per configured name. The fixture's instance captures and codes
// the camera's frames and sends them with the send block, while a second instance takes the
// receive block, decodes and displays, and a third gets only the quality callback. The two blocks
// must be cross-wired before either instance starts. The test then reads a frame number off the
// display, and the send stream's packet counter tells which way the pictures travelled, since the
// display looks the same in both cases.
constexpr DWORD kH263 = 0x33363248;

// Polls about every 10 ms for at least 10 s (1000 tries) and checks once more after the last
// sleep, so a condition that comes true during that sleep still counts.
bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Atomic because the callback comes from a stream's thread while the test thread polls. The value
// -1 means that no report has come yet.
std::atomic<int> g_quality{-1};
LRESULT OnLineQuality(void*, int code, LPARAM a, LPARAM) {
  if (code == ZQV_CB_VIDEO_LINE_QUALITY) g_quality = static_cast<int>(a);
  return 0;
}

void SetCommName(const char* name) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Ombrel\\zqv", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  // The size of a REG_SZ value includes its terminating zero, hence the + 1. The second case
  // overwrites the value the first one left in the same key.
  RegSetValueExA(key, "H.323 Comm Dll Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(name),
                 static_cast<DWORD>(std::strlen(name) + 1));
  RegCloseKey(key);
}

using ZqvOverComm = zqvtest::ZqvModuleFixture;

TEST_F(ZqvOverComm, VideoTravelsOnTheCommModulesStreams) {
  struct Case {
    const char* name;
    const char* configured;
    bool onTheStream;
  };
  const Case cases[] = {{"bare name", "qzh323comm.dll", true}, {"a folder in the name", "C:\\x\\qzh323comm.dll", false}};
  HMODULE commModule = LoadLibraryA(qz::ToWindowsPath(QZ_H323COMM).c_str());
  ASSERT_NE(commModule, nullptr);
  CommApi comm;
#define QZ_BIND(name, result, params) comm.name = reinterpret_cast<CommApi::name##_fn>(GetProcAddress(commModule, #name));
  QZ_COMM_REQUIRED(QZ_BIND)
#undef QZ_BIND
  auto counters = reinterpret_cast<H323GetStreamCounters_fn>(GetProcAddress(commModule, kH323GetStreamCounters));
  zqvtest::ListCamera();
  HWND parent = zqvtest::MakeParent("ZqvOverCommParent");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetCommName(c.configured);
    // Each case its own module state: the binding of the comm module is kept per name.
    ZQVHANDLE remote = api_.zqvCreate("Velor\\Ombrel", "Remote");
    ZQVHANDLE line = api_.zqvCreate("Velor\\Ombrel", "Video line quality indication ZQV");
    api_.zqvRegisterCallback(line, OnLineQuality, nullptr);
    // Reset for each case, so a report from the case before cannot satisfy the wait below.
    g_quality = -1;
    H323SESSION session = nullptr;
    ASSERT_EQ(comm.H323Init("Velor\\Ombrel", nullptr, 0, 0, &session), 0);
    cfx::ChannelBlock sendBlock{}, receiveBlock{};
    sendBlock.localAddress = receiveBlock.localAddress = 0x7F000001;
    sendBlock.payloadType = receiveBlock.payloadType = 34;
    // The send stream opens first, with no remote side yet, because opening is what fills in its
    // local ports and the receive block needs those as its remote ports.
    ASSERT_EQ(comm.H323OpenStream(session, 0, &sendBlock, &sendBlock.stream), 0);
    receiveBlock.remoteAddress = 0x7F000001;
    receiveBlock.remoteRtpPort = sendBlock.localRtpPort;
    receiveBlock.remoteRtcpPort = sendBlock.localRtcpPort;
    ASSERT_EQ(comm.H323OpenStream(session, 1, &receiveBlock, &receiveBlock.stream), 0);
    // Now that the receive stream has its own ports, the send block can name them. This must be
    // done before the block is handed to zqvStartSendingVideoEx.
    sendBlock.remoteAddress = 0x7F000001;
    sendBlock.remoteRtpPort = receiveBlock.localRtpPort;
    sendBlock.remoteRtcpPort = receiveBlock.localRtcpPort;

    HWND shown = api_.zqvcapCreateCaptureWindow(remote, "shown", WS_CHILD, 0, 0, 176, 144, parent, 2);
    ASSERT_TRUE(api_.zqvAvicap(remote, WM_CAP_DRIVER_CONNECT, 0xFFFF, 0));
    BITMAPINFOHEADER f{40, 176, 144, 1, 24, kH263, 0, 0, 0, 0, 0};
    ASSERT_TRUE(api_.zqvAvicap(remote, WM_CAP_SET_VIDEOFORMAT, sizeof f, reinterpret_cast<LPARAM>(&f)));
    ASSERT_EQ(api_.zqvRegisterHwnd(remote, shown, 0x80000, 0, kH263), ZQV_ERR_OK);
    // The display side starts before the camera side, so it is already listening when the first
    // packets are sent.
    ASSERT_TRUE(api_.zqvAvicap(remote, WM_CAP_SEQUENCE_NOFILE, 0, reinterpret_cast<LPARAM>(&receiveBlock)));

    HWND camera = api_.zqvcapCreateCaptureWindow(instance_, "cam", WS_CHILD, 0, 0, 176, 144, parent, 1);
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_DRIVER_CONNECT, 0, 0));
    BITMAPINFOHEADER cf{40, 176, 144, 1, 12, zqv::CompressionOf(zqv::Layout::I420), 0, 0, 0, 0, 0};
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_SET_VIDEOFORMAT, sizeof cf, reinterpret_cast<LPARAM>(&cf)));
    ASSERT_EQ(api_.zqvRegisterHwnd(instance_, camera, 0, 140, kH263), ZQV_ERR_OK);
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_SEQUENCE_NOFILE, 0, 0));
    ASSERT_EQ(api_.zqvStartSendingVideoEx(instance_, 1028, kH263, 100, 0, kH263, 0,
                                          reinterpret_cast<LPARAM>(&sendBlock), 0, 0),
              ZQV_ERR_OK);

    // Frames shown, read back from the display.
    int64_t number = -1;
    // A grab that fails, as before the first picture, only means another try. Waiting for number 5
    // rather than any picture shows that the display keeps moving. The number lives outside the
    // lambda so that a failure prints the last one read.
    EXPECT_TRUE(Eventually([&] {
      BITMAPINFOHEADER h{};
      std::vector<uint8_t> bits(176 * 144 * 3);
      if (api_.zqvGrabFrame(remote, reinterpret_cast<LPARAM>(&h), reinterpret_cast<LPARAM>(bits.data()),
                            static_cast<LPARAM>(bits.size()), 0, 0, kH263) != ZQV_ERR_OK) {
        return false;
      }
      zqv::RgbImage image;
      zqv::ToRgb(zqv::Layout::Rgb24, bits.data(), 176, 144, true, nullptr, image);
      number = zqv::ReadFrameNumber(image);
      return number >= 5;
    })) << number;
    H323StreamCounters tx{};
    tx.size = sizeof tx;
    ASSERT_EQ(counters(sendBlock.stream, &tx), 0);
    if (c.onTheStream) {
      EXPECT_GT(tx.packetsSent, 5u);
      // Reports come only every 2 s, so the first may arrive well after the frames above. On
      // loopback nothing should be lost, hence 100.
      EXPECT_TRUE(Eventually([] { return g_quality.load() >= 0; }));
      EXPECT_EQ(g_quality.load(), 100);
    } else {
      // The stream is open in this case too, yet it sent nothing although pictures were shown, so
      // they took the path inside the process.
      EXPECT_EQ(tx.packetsSent, 0u);
    }
    // Users stop before what they use: sending, then the display, then the instances, and only
    // then the session that owns both streams. The fixture's instance is not released here because
    // the next case starts it again.
    EXPECT_EQ(api_.zqvStopSendingVideo(instance_), ZQV_ERR_OK);
    api_.zqvAvicap(remote, WM_CAP_STOP, 0, 0);
    EXPECT_EQ(api_.zqvRelease(remote), ZQV_ERR_OK);
    EXPECT_EQ(api_.zqvRelease(line), ZQV_ERR_OK);
    EXPECT_EQ(comm.H323ShutDown(session), 0);
  }
  DestroyWindow(parent);
  FreeLibrary(commModule);
}

}  // namespace
