// The local camera object against the recording zqv.dll fake: choosing the device, the capture size
// and flags of each size class, the receive-only picture source, the codec by remote version, the size
// change during a call, stepping down to a size the camera delivers, and the probes.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capregistry.h"
#include "com/videodevices.h"
#include "kernel/files.h"
#include "kernel/profile.h"
#include "localvideo.h"
#include "video_fixture.h"
#include "vfxregkey.h"

namespace {

using cfx::Backend;
using cfxtest::FakeCall;

class LocalVideoTest : public cfxtest::VideoTest {
 protected:
  void SetUp() override {
    VideoTest::SetUp();
    AnswerControls({});
  }
  // zqvControl: the camera can send (receive-only 0 unless set), and the given answers by code.
  void AnswerControls(std::map<int, int> answers, DWORD receiveOnly = 0) {
    fakes_.SetHandler(Backend::Zqv, "zqvControl", [answers, receiveOnly](const FakeCall& c) -> int64_t {
      const int code = static_cast<int>(c.args[1]);
      if (code == ZQV_CNTL_QUERY_RECV_ONLY) *c.Pointer<DWORD>(2) = receiveOnly;
      auto it = answers.find(code);
      return it != answers.end() ? it->second : 0;
    });
  }
  void Open(CLocalWnd& v, int driver = 0) {
    ASSERT_EQ(v.OpenByName(0, 0, parent_, 1, "", "", driver), 0);
    v.SetWindow(notify_);
  }
  // The system's capture drivers and video-input devices.
  static void InstallDevices() {
    CreateDirectoryA("C:\\WINDOWS", nullptr);
    const char* ini = "C:\\WINDOWS\\SYSTEM.INI";
    WritePrivateProfileStringA("drivers", "msvideo", "qzcam.drv", ini);
    WritePrivateProfileStringA("drivers", "msvideo1", "vfwwdm.drv", ini);
    WritePrivateProfileStringA("drivers.desc", "qzcam.drv", "Synthetic Camera", ini);
    WritePrivateProfileStringA("drivers.desc", "vfwwdm.drv", kWdmMapperDescription, ini);
    CVfxRegKey device;
    device.CreatePersistent(HKEY_LOCAL_MACHINE, (std::string(qz::com::kVideoInputKey) + "\\40").c_str());
    device.SetString("FriendlyName", "USB Camera");
    device.SetString("DevicePath", "usb0");
  }
};

TEST_F(LocalVideoTest, TheDeviceIsChosenByDescriptionOrFriendlyName) {
  InstallDevices();
  driver_.descriptions = {"Synthetic Camera", kWdmMapperDescription};
  struct Case {
    const char* name;
    int result;
    int64_t connected;  // the driver index connected, or none
    bool wdm;
  };
  const Case cases[] = {
      {"", 0, static_cast<WORD>(-2), false},                  // no device: the receive-only source
      {"synthetic CAMERA", 0, 0, false},                      // a description matches whatever the case
      {"USB Camera", 0, 1, true},                             // a friendly name behind the mapper
      {"usb camera", VFX_ERR_DRIVER_DESCRIPTION, -1, false},  // a friendly name must match exactly
  };
  for (const Case& c : cases) {
    fakes_.ClearCalls();
    driver_.ClearCalls();
    CLocalWnd v;
    EXPECT_EQ(v.SelectCaptureDriver(0, 0, parent_, 1, "", "", c.name), c.result) << c.name;
    const auto connects = driver_.CallsOf(WM_CAP_DRIVER_CONNECT);
    if (c.connected >= 0) {
      ASSERT_EQ(connects.size(), 1u) << c.name;
      EXPECT_EQ(static_cast<WORD>(connects[0].wParam), static_cast<WORD>(c.connected)) << c.name;
      EXPECT_EQ(std::string(v.DriverName()), c.wdm ? "USB Camera" : v.DriverName()) << c.name;
    } else {
      EXPECT_TRUE(connects.empty()) << c.name;
    }
    EXPECT_EQ(v.GetDriverIndex(), c.connected >= 0 ? static_cast<int>(static_cast<int16_t>(c.connected)) : -99)
        << c.name;
    v.Destroy();
  }
  // A receive-only control opens the receive-only source whatever index was asked.
  AnswerControls({}, 1);
  CLocalWnd v;
  ASSERT_EQ(v.OpenByName(0, 0, parent_, 1, "", "", 0), 0);
  EXPECT_EQ(v.GetDriverIndex(), vfx::kReceiveOnly);
  v.Destroy();
}

TEST_F(LocalVideoTest, EachSizeClassCapturesAtItsRecord) {
  struct Case {
    int width, height;
    int captureWidth, captureHeight;
    int codedWidth, codedHeight;
    int periodRecord;
  };
  const Case cases[] = {
      {176, 144, 176, 144, 0, 0, VFX_VIDEO_QCIF},     // capture and coded size agree: no coded size
      {352, 288, 320, 240, 352, 288, VFX_VIDEO_CIF},  // the cif record captures 320 x 240
      {200, 150, 200, 150, 0, 0, VFX_VIDEO_240x180},  // between the records
      {128, 96, 128, 96, 0, 0, VFX_VIDEO_SQCIF},
  };
  CLocalWnd v;
  EXPECT_EQ(v.StartPlaying(176, 144, 0, "", nullptr, nullptr, cfx::Fourcc("H263"), 140), VFX_ERR_ZQV_NOT_CREATED);
  Open(v);
  v.HwSettings().video[VFX_VIDEO_240x180][VFX_VIDEO_CAPTUREPERIOD] = 77777;
  v.HwSettings().video[VFX_VIDEO_CIF][VFX_VIDEO_CAPTUREPERIOD] = 100000;
  for (const Case& c : cases) {
    driver_.ClearCalls();
    fakes_.ClearCalls();
    ASSERT_EQ(v.StartPlaying(c.width, c.height, 4, "", nullptr, nullptr, cfx::Fourcc("H263"), 140), 0) << c.width;
    const auto set = driver_.CallsOf(WM_CAP_SET_VIDEOFORMAT);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].format.biWidth, c.captureWidth) << c.width;
    EXPECT_EQ(set[0].format.biHeight, c.captureHeight) << c.width;
    EXPECT_EQ(set[0].format.biCompression, cfx::Fourcc("I420")) << c.width;
    EXPECT_EQ(set[0].format.biSizeImage, static_cast<DWORD>(c.captureWidth * c.captureHeight * 12 / 8)) << c.width;
    EXPECT_EQ(v.CodedWidth(), c.codedWidth) << c.width;
    EXPECT_EQ(v.CodedHeight(), c.codedHeight) << c.width;
    EXPECT_EQ(driver_.parms.dwRequestMicroSecPerFrame, v.HwSettings().video[c.periodRecord][VFX_VIDEO_CAPTUREPERIOD])
        << c.width;
    const FakeCall reg = Zqv("zqvRegisterHwndEx").at(0);
    EXPECT_EQ(reg.args[2], 4u | 0x2) << c.width;  // mirrored, and always 0x2
    EXPECT_EQ(reg.args[3], static_cast<uint64_t>(c.codedWidth)) << c.width;
    EXPECT_EQ(reg.args[5], 140u) << c.width;
    EXPECT_EQ(reg.args[6], cfx::Fourcc("QLVC")) << c.width;  // H263 is asked for as QLVC
    EXPECT_EQ(driver_.CallsOf(WM_CAP_SEQUENCE_NOFILE).at(0).lParam, 0u);
    ASSERT_EQ(v.StopPlaying(), 0);
  }
  // Preview mode without streaming, and an upside-down camera.
  v.HwSettings().streaming = 0;
  v.HwSettings().upsideDown = 1;
  fakes_.ClearCalls();
  ASSERT_EQ(v.StartPlaying(176, 144, 0, "", nullptr, nullptr, cfx::Fourcc("H263"), 140), 0);
  EXPECT_EQ(Zqv("zqvRegisterHwndEx").at(0).args[2], 0x4042u);
  ASSERT_EQ(v.StopPlaying(), 0);
  // A refused frame period fails the start and leaves no format.
  driver_.Refuse(WM_CAP_SET_SEQUENCE_SETUP);
  EXPECT_EQ(v.StartPlaying(176, 144, 0, "", nullptr, nullptr, {}, 140), VFX_ERR_PLAY_SET_CAP_SETUP);
  driver_.Refuse(WM_CAP_GET_SEQUENCE_SETUP);
  EXPECT_EQ(v.StartPlaying(176, 144, 0, "", nullptr, nullptr, {}, 140), VFX_ERR_PLAY_GET_CAP_SETUP);
  EXPECT_FALSE(v.IsPlayingNow());
  EXPECT_EQ(v.Format(), nullptr);
  v.Destroy();
}

TEST_F(LocalVideoTest, TheReceiveOnlySourceFollowsTheHeader) {
  AnswerControls({}, 1);
  CLocalWnd v;
  Open(v);
  ASSERT_EQ(v.GetDriverIndex(), vfx::kReceiveOnly);
  // A clip: 1 and the name; none given: the default clip.
  const std::string longName(400, 'c');
  const std::pair<const char*, std::string> clips[] = {
      {"", "recvonly.avi"}, {"talk.avi", "talk.avi"}, {longName.c_str(), std::string(259, 'c')}};
  for (const auto& [given, sent] : clips) {
    driver_.ClearCalls();
    ASSERT_EQ(v.StartPlaying(176, 144, 0, given, nullptr, nullptr, cfx::Fourcc("H263"), 140), 0);
    const auto set = driver_.CallsOf(WM_CAP_SET_VIDEOFORMAT);
    ASSERT_EQ(set.size(), 1u);
    ASSERT_EQ(set[0].source.size(), 4 + sent.size() + 1);
    DWORD kind = 0;
    std::memcpy(&kind, set[0].source.data(), 4);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(set[0].source.substr(4, sent.size()), sent);
    EXPECT_EQ(set[0].source.back(), '\0');
    EXPECT_EQ(driver_.parms.dwRequestMicroSecPerFrame, 1000000u);  // one picture a second
    ASSERT_EQ(v.StopPlaying(), 0);
  }
  // A picture: 2, a copy of its header and its bits' address.
  BITMAPINFOHEADER picture{40, 320, 240, 1, 24, 0, 320 * 240 * 3, 0, 0, 0, 0};
  std::vector<uint8_t> bits(picture.biSizeImage);
  driver_.ClearCalls();
  ASSERT_EQ(v.StartPlaying(176, 144, 0, "", &picture, bits.data(), cfx::Fourcc("H263"), 140), 0);
  const std::string source = driver_.CallsOf(WM_CAP_SET_VIDEOFORMAT).at(0).source;
  ASSERT_GE(source.size(), 4 + sizeof picture + sizeof(void*));
  DWORD kind = 0;
  BITMAPINFOHEADER copied{};
  const void* address = nullptr;
  std::memcpy(&kind, source.data(), 4);
  std::memcpy(&copied, source.data() + 4, sizeof copied);
  std::memcpy(&address, source.data() + 4 + sizeof copied, sizeof address);
  EXPECT_EQ(kind, 2u);
  EXPECT_EQ(copied.biWidth, 320);
  EXPECT_EQ(address, bits.data());
  ASSERT_EQ(v.StopPlaying(), 0);
  v.Destroy();
}

TEST_F(LocalVideoTest, TheCodecFollowsTheRemoteVersionAndSvq) {
  struct Case {
    const char* name;
    DWORD version;
    bool remoteSvq;
    bool h263Plus;
    DWORD codec, alt, flags;
  };
  const DWORD H263 = cfx::Fourcc("H263"), QLVC = cfx::Fourcc("QLVC"), QLVR = cfx::Fourcc("QLVR");
  const Case cases[] = {
      {"unknown", 0, false, true, H263, H263, 1044 | 0x4},
      {"1.x", Version(1, 11), false, true, H263, H263, 1044 | 0x4},
      {"2.9", Version(2, 9), false, true, H263, H263, 1044 | 0x4 | 0x40},
      {"2.10", Version(2, 10), false, true, QLVC, QLVC, 1044 | 0x4},
      {"2.11 with SVQ", Version(2, 11), true, true, QLVR, QLVC, 1044 | 0x4},
      {"2.11 without SVQ", Version(2, 11), false, true, H263, H263, 1044 | 0x4 | 0x40},
      {"2.11 without SVQ, no H.263-plus", Version(2, 11), false, false, H263, H263, 1044 | 0x4},
      {"3.0 is older than 2.11", Version(3, 0), false, true, H263, H263, 1044 | 0x4 | 0x40},
  };
  CLocalWnd v;
  Open(v);
  v.SetCallType(VFX_CALL_TYPE_H323);
  for (const Case& c : cases) {
    cfxtest::PutDword(cfxtest::kTermcaps, "Rem_Velor_Version", c.version);
    cfxtest::PutDword(cfxtest::kTermcaps, "Rem_Cpu_SVQ", c.remoteSvq ? 1 : 0);
    v.HwSettings().video[VFX_VIDEO_QCIF][VFX_VIDEO_H263PLUS] = c.h263Plus ? 1 : 0;
    ASSERT_EQ(v.StartPlaying(176, 144, 0, "", nullptr, nullptr, cfx::Fourcc("H263"), 140), 0);
    fakes_.ClearCalls();
    ASSERT_EQ(v.StartSendingVideo(-1, 1044, cfx::Fourcc("H263"), cfx::Fourcc("H263")), 0) << c.name;
    const FakeCall send = Zqv("zqvStartSendingVideoEx").at(0);
    EXPECT_EQ(send.args[1], c.flags) << c.name;
    EXPECT_EQ(send.args[2], c.codec) << c.name;
    EXPECT_EQ(send.args[5], c.alt) << c.name;
    EXPECT_EQ(send.args[3], 10u) << c.name;  // the H.323 bit rate when none is set
    ASSERT_EQ(v.StopSending(), 0);
    ASSERT_EQ(v.StopPlaying(), 0);
  }
  // The bit rate from the settings; H.324's default; an upside-down camera.
  cfxtest::PutDword(cfxtest::kVideoKey, "BitRate", 33);
  v.HwSettings().upsideDown = 1;
  fakes_.ClearCalls();
  ASSERT_EQ(v.StartSendingVideo(-1, 1028, cfx::Fourcc("H263"), cfx::Fourcc("H263")), 0);
  EXPECT_EQ(Zqv("zqvStartSendingVideoEx").at(0).args[3], 33u);
  EXPECT_EQ(Zqv("zqvStartSendingVideoEx").at(0).args[1] & 0x4004u, 0x4004u);
  ASSERT_EQ(v.StopSending(), 0);
  cfxtest::DeleteValue(cfxtest::kVideoKey, "BitRate");
  v.SetCallType(VFX_CALL_TYPE_H324);
  fakes_.ClearCalls();
  ASSERT_EQ(v.StartSendingVideo(-1, 1028, cfx::Fourcc("H263"), cfx::Fourcc("H263")), 0);
  EXPECT_EQ(Zqv("zqvStartSendingVideoEx").at(0).args[3], 20u);
  ASSERT_EQ(v.StopSending(), 0);
  // "NoVideo": nothing is sent.
  cfxtest::PutDword(cfxtest::kVideoKey, "NoVideo", 1);
  fakes_.ClearCalls();
  EXPECT_EQ(v.StartSendingVideo(-1, 1028, cfx::Fourcc("H263"), cfx::Fourcc("H263")), 0);
  EXPECT_TRUE(Zqv("zqvStartSendingVideoEx").empty());
  EXPECT_FALSE(v.IsSendingNow());
  v.Destroy();
  cfxtest::DeleteValue(cfxtest::kVideoKey, "NoVideo");
  CLocalWnd fresh;
  EXPECT_EQ(fresh.StartSendingVideo(-1, 1028, {}, {}), VFX_ERR_SEND_ZQV_NOT_CREATED);
}

// The choice for a codec other than "H263" and for SVQ here but not at the peer (an H.323 call): only
// "H263" becomes "QLVC" at 2.10, "QLVC" is chosen between like "H263" from 2.11, any other codec goes
// as given, and 0x40 comes only with H.263-plus.
TEST_F(LocalVideoTest, TheCodecChoiceForOtherCodecsAndSvqOnOneEnd) {
  const DWORD H263 = cfx::Fourcc("H263"), QLVC = cfx::Fourcc("QLVC"), QLVR = cfx::Fourcc("QLVR");
  const DWORD H261 = cfx::Fourcc("H261");
  const struct {
    const char* name;
    DWORD version;
    bool localSvq, remoteSvq, h263Plus;
    const char* codec;
    DWORD sent, alt, flags;
  } cases[] = {
      {"1.x keeps QLVC", Version(1, 11), true, true, true, "QLVC", QLVC, H263, 1044 | 0x4},
      {"2.9 without H.263-plus", Version(2, 9), true, true, false, "H263", H263, H263, 1044 | 0x4},
      {"2.10 keeps another codec", Version(2, 10), true, true, true, "H261", H261, QLVC, 1044 | 0x4},
      {"2.11, QLVC with SVQ on both", Version(2, 11), true, true, true, "qlvc", QLVR, QLVC, 1044 | 0x4},
      {"2.11, QLVC without SVQ here", Version(2, 11), false, true, true, "QLVC", H263, H263, 1044 | 0x4 | 0x40},
      {"2.11, SVQ here only", Version(2, 11), true, false, true, "H263", H263, H263, 1044 | 0x4 | 0x40},
      {"2.11 keeps another codec", Version(2, 11), true, true, true, "H261", H261, H263, 1044 | 0x4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cpu_.packed = c.localSvq;
    SetCpuSourceForTesting(&cpu_);
    cfxtest::PutDword(cfxtest::kTermcaps, "Rem_Velor_Version", c.version);
    cfxtest::PutDword(cfxtest::kTermcaps, "Rem_Cpu_SVQ", c.remoteSvq ? 1 : 0);
    CLocalWnd v;
    Open(v);
    v.SetCallType(VFX_CALL_TYPE_H323);
    v.HwSettings().video[VFX_VIDEO_QCIF][VFX_VIDEO_H263PLUS] = c.h263Plus ? 1 : 0;
    ASSERT_EQ(v.StartPlaying(176, 144, 0, "", nullptr, nullptr, H263, 140), 0);
    fakes_.ClearCalls();
    CFourCC codec;
    codec.SetText(c.codec);
    ASSERT_EQ(v.StartSendingVideo(-1, 1044, codec, H263), 0);
    const FakeCall send = Zqv("zqvStartSendingVideoEx").at(0);
    EXPECT_EQ(send.args[1], c.flags);
    EXPECT_EQ(send.args[2], c.sent);
    EXPECT_EQ(send.args[5], c.alt);
    v.StopSending();
    v.StopPlaying();
    v.Destroy();
  }
  cpu_.packed = true;
  SetCpuSourceForTesting(&cpu_);
}

// SVQ counts only on both ends; on an H.324 call the peer's values are the H.324 settings', and SVQ on
// both ends gives "QLVC" there.
TEST_F(LocalVideoTest, TheCodecNeedsSvqOnBothEndsAndOnH324TheH324Values) {
  const DWORD H263 = cfx::Fourcc("H263"), QLVC = cfx::Fourcc("QLVC");
  cfxtest::PutText("SOFTWARE\\Velor\\Purasound\\Component1\\dsvd", "Config", "SOFTWARE\\Velor\\H324Cfg");
  ASSERT_EQ(CRegistry::PutH324Setting("Rem_Velor_Version", nullptr, Version(2, 11)), 0);
  ASSERT_EQ(CRegistry::PutH324Setting("Rem_Cpu_SVQ", nullptr, 1), 0);
  struct Case {
    const char* name;
    int callType;
    bool localSvq;
    DWORD h323Version;  // the H.323 peer's values, read only on an H.323 call
    DWORD codec, alt, flags, bitRate;
  };
  const Case cases[] = {
      {"H.323, SVQ on the remote only", VFX_CALL_TYPE_H323, false, Version(2, 11), H263, H263, 1044 | 0x4 | 0x40, 10},
      {"H.324, SVQ on both ends", VFX_CALL_TYPE_H324, true, Version(1, 5), QLVC, QLVC, 1044 | 0x4, 20},
      {"H.324, SVQ on the remote only", VFX_CALL_TYPE_H324, false, Version(1, 5), H263, H263, 1044 | 0x4 | 0x40, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cpu_.packed = c.localSvq;
    SetCpuSourceForTesting(&cpu_);
    cfxtest::PutDword(cfxtest::kTermcaps, "Rem_Velor_Version", c.h323Version);
    cfxtest::PutDword(cfxtest::kTermcaps, "Rem_Cpu_SVQ", 1);
    CLocalWnd v;
    Open(v);
    v.SetCallType(c.callType);
    v.HwSettings().video[VFX_VIDEO_QCIF][VFX_VIDEO_H263PLUS] = 1;
    ASSERT_EQ(v.StartPlaying(176, 144, 0, "", nullptr, nullptr, H263, 140), 0);
    fakes_.ClearCalls();
    ASSERT_EQ(v.StartSendingVideo(-1, 1044, H263, H263), 0);
    const FakeCall send = Zqv("zqvStartSendingVideoEx").at(0);
    EXPECT_EQ(send.args[1], c.flags);
    EXPECT_EQ(send.args[2], c.codec);
    EXPECT_EQ(send.args[5], c.alt);
    EXPECT_EQ(send.args[3], c.bitRate);
    v.StopSending();
    v.StopPlaying();
    v.Destroy();
  }
  cpu_.packed = true;
  SetCpuSourceForTesting(&cpu_);
}

TEST_F(LocalVideoTest, ResizingWhileSendingRestartsAtTheNewSizeOrGoesBack) {
  CLocalWnd v;
  EXPECT_EQ(v.ResizeVideo(352, 288, "", nullptr, nullptr), VFX_ERR_STATE);
  Open(v);
  v.SetCallType(VFX_CALL_TYPE_H323);
  ASSERT_EQ(v.StartPlaying(176, 144, 0, "", nullptr, nullptr, cfx::Fourcc("H263"), 140), 0);
  ASSERT_EQ(v.StartSendingVideo(-1, 1044, cfx::Fourcc("H263"), cfx::Fourcc("H263")), 0);
  fakes_.ClearCalls();
  ASSERT_EQ(v.ResizeVideo(352, 288, "", nullptr, nullptr), 0);
  EXPECT_EQ(v.CodedWidth(), 352);
  EXPECT_TRUE(v.IsPlayingNow());
  EXPECT_TRUE(v.IsSendingNow());
  // An H.263 stream is restarted, never resized in place.
  EXPECT_EQ(Zqv("zqvStopSendingVideo").size(), 1u);
  EXPECT_EQ(Zqv("zqvStartSendingVideoEx").size(), 1u);
  EXPECT_TRUE(Zqv("zqvResizeVideo").empty());
  const auto pauses = Controls(ZQV_CNTL_PAUSE_SENDING);
  ASSERT_EQ(pauses.size(), 2u);
  EXPECT_EQ(pauses[0].args[2], 1u);
  EXPECT_EQ(pauses[1].args[2], 0u);

  // A QLVC stream the encoder can resize goes on; when the resize fails, everything goes back.
  fakes_.SetHandler(Backend::Zqv, "zqvControl", [](const FakeCall& c) -> int64_t {
    if (static_cast<int>(c.args[1]) == ZQV_CNTL_GET_ENCODE_OPTION) *c.Pointer<DWORD>(3) = 1;
    return 0;
  });
  ASSERT_EQ(v.StopSending(), 0);
  cfxtest::PutDword(cfxtest::kTermcaps, "Rem_Velor_Version", Version(2, 10));
  ASSERT_EQ(v.StartSendingVideo(-1, 1044, cfx::Fourcc("H263"), cfx::Fourcc("H263")), 0);
  ASSERT_TRUE(v.SendFourCC().IsCode(cfx::Fourcc("QLVC")));
  fakes_.SetResult(Backend::Zqv, "zqvResizeVideo", ZQV_ERR_BADRESIZE);
  fakes_.ClearCalls();
  EXPECT_EQ(v.ResizeVideo(176, 144, "", nullptr, nullptr), ZQV_ERR_BADRESIZE);
  EXPECT_EQ(Zqv("zqvResizeVideo").size(), 1u);
  EXPECT_TRUE(v.IsPlayingNow());
  EXPECT_TRUE(v.IsSendingNow());
  EXPECT_EQ(v.CodedWidth(), 352);  // back at the old size
  EXPECT_EQ(Controls(ZQV_CNTL_PAUSE_SENDING).back().args[2], 0u);
  ASSERT_EQ(v.StopSending(), 0);
  ASSERT_EQ(v.StopPlaying(), 0);
  v.Destroy();
}

// A size change of an H.263 stream failed at each step in turn: the steps up to the failing one, then
// the undo in its order (the new picture stopped, the old size played again, sending restarted,
// sending unpaused), and the camera back at its old size, playing and sending.
TEST_F(LocalVideoTest, AResizeFailedAtEachStepUndoesInOrder) {
  const std::string stop = "stop sending", pause = "pause", unpause = "unpause", stopPlay = "stop playing",
                    play = "play", send = "send";
  struct Row {
    const char* failing;
    std::vector<std::string> calls;  // the failing step last but the undo's
    bool sending = true;
  };
  const Row rows[] = {
      // A stop that failed has stopped all the same, and nothing was changed to undo.
      {"stop sending", {stop}, false},
      {"pause", {stop, pause, send}},
      {"stop playing", {stop, pause, stopPlay, send, unpause}},
      // The failed start takes back its own registration before the undo plays the old size.
      {"play", {stop, pause, stopPlay, play, stopPlay, play, send, unpause}},
      {"unpause", {stop, pause, stopPlay, play, unpause, stopPlay, play, send, unpause}},
      {"send", {stop, pause, stopPlay, play, unpause, send, stopPlay, play, send}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.failing);
    CLocalWnd v;
    AnswerControls({});
    Open(v);
    v.SetCallType(VFX_CALL_TYPE_H323);
    ASSERT_EQ(v.StartPlaying(176, 144, 0, "", nullptr, nullptr, cfx::Fourcc("H263"), 140), 0);
    ASSERT_EQ(v.StartSendingVideo(-1, 1044, cfx::Fourcc("H263"), cfx::Fourcc("H263")), 0);
    // The named step fails once.
    auto armed = std::make_shared<bool>(true);
    const std::string failing = row.failing;
    const auto once = [armed] { return std::exchange(*armed, false) ? ZQV_ERR_STATE : 0; };
    fakes_.SetHandler(Backend::Zqv, "zqvControl", [failing, once](const FakeCall& c) -> int64_t {
      const int code = static_cast<int>(c.args[1]);
      if (code == ZQV_CNTL_QUERY_RECV_ONLY) *c.Pointer<DWORD>(2) = 0;
      if (code == ZQV_CNTL_PAUSE_SENDING && failing == (c.args[2] != 0 ? "pause" : "unpause")) return once();
      return 0;
    });
    const std::map<std::string, std::string> exports = {{"stop sending", "zqvStopSendingVideo"},
                                                        {"stop playing", "zqvUnRegisterHwnd"},
                                                        {"play", "zqvRegisterHwndEx"},
                                                        {"send", "zqvStartSendingVideoEx"}};
    if (auto e = exports.find(failing); e != exports.end()) {
      fakes_.SetHandler(Backend::Zqv, e->second, [once](const FakeCall&) -> int64_t { return once(); });
    }
    fakes_.ClearCalls();
    EXPECT_NE(v.ResizeVideo(352, 288, "", nullptr, nullptr), 0);
    std::vector<std::string> calls;
    std::vector<int> playedWidths;
    for (const FakeCall& c : fakes_.Calls(Backend::Zqv)) {
      if (c.name == "zqvStopSendingVideo") calls.push_back(stop);
      if (c.name == "zqvUnRegisterHwnd") calls.push_back(stopPlay);
      if (c.name == "zqvStartSendingVideoEx") calls.push_back(send);
      if (c.name == "zqvRegisterHwndEx") calls.push_back(play);
      if (c.name == "zqvControl" && static_cast<int>(c.args[1]) == ZQV_CNTL_PAUSE_SENDING) {
        calls.push_back(c.args[2] != 0 ? pause : unpause);
      }
    }
    EXPECT_EQ(calls, row.calls);
    EXPECT_TRUE(v.IsPlayingNow());
    EXPECT_EQ(v.IsSendingNow(), row.sending);
    EXPECT_EQ(v.CodedWidth() == 0 ? v.Format()->biWidth : v.CodedWidth(), 176);
    v.StopSending();
    v.StopPlaying();
    v.Destroy();
  }
}

TEST_F(LocalVideoTest, ConfirmVideoSizeStepsDownToWhatTheCameraDelivers) {
  struct Case {
    const char* name;
    bool lxq;
    int width, height;
    DWORD cifPeriod, sqcifPeriod;
    int outWidth, outHeight;
  };
  const Case cases[] = {
      {"fast enough at cif", true, 352, 288, 100000, 66667, 352, 288},
      {"too slow at cif: the next size", true, 352, 288, 200000, 66667, 320, 240},
      {"not in the list: only that size", true, 200, 150, 100000, 900000, 200, 150},
      {"everything slow: the last size", false, 352, 288, 900000, 900000, 128, 96},
  };
  CLocalWnd v;
  Open(v);
  v.SetCallType(VFX_CALL_TYPE_H323);
  cfxtest::PutDword(std::string(cfxtest::kTermcaps) + "\\Rem_H263CIF_CAP", "Rx_MPI", 2);  // 66733 us a picture
  for (const Case& c : cases) {
    cpu_.streaming = c.lxq;
    SetCpuSourceForTesting(&cpu_);
    cfxtest::PutDword(cfxtest::kTermcaps, "Rem_Cpu_LXQ", c.lxq ? 1 : 0);
    side_.connected = 1;
    VfxCaptureHwSettings& s = v.HwSettings();
    for (auto& r : s.video) r[VFX_VIDEO_CAPTUREPERIOD] = c.sqcifPeriod;
    s.video[VFX_VIDEO_CIF][VFX_VIDEO_CAPTUREPERIOD] = c.cifPeriod;
    s.video[VFX_VIDEO_320x240][VFX_VIDEO_CAPTUREPERIOD] = 66667;
    int w = 0, h = 0;
    ASSERT_EQ(v.ConfirmVideoSize(c.width, c.height, &w, &h), 0) << c.name;
    EXPECT_EQ(w * 1000 + h, c.outWidth * 1000 + c.outHeight) << c.name;
  }
  DWORD required = 0;
  ASSERT_EQ(v.GetH263SizeCaps(352, 288, &required, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(required, 66733u);
  // A picture interval beyond any H.263 value is bounded, not multiplied out.
  cfxtest::PutDword(std::string(cfxtest::kTermcaps) + "\\Rem_H263CIF_CAP", "Rx_MPI", 0xFFFFFFFFu);
  ASSERT_EQ(v.GetH263SizeCaps(352, 288, &required, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(required, 1067734u);
  cfxtest::DeleteValue(std::string(cfxtest::kTermcaps) + "\\Rem_H263CIF_CAP", "Rx_MPI");

  // A 2.11 remote in a call: StartPlaying asks for the confirmed size.
  Connect(Version(2, 11), false, true);
  cpu_.streaming = true;
  SetCpuSourceForTesting(&cpu_);
  VfxCaptureHwSettings& s = v.HwSettings();
  s.video[VFX_VIDEO_CIF][VFX_VIDEO_CAPTUREPERIOD] = 900000;
  s.video[VFX_VIDEO_320x240][VFX_VIDEO_CAPTUREPERIOD] = 40000;
  ASSERT_EQ(v.StartPlaying(352, 288, 0, "", nullptr, nullptr, cfx::Fourcc("H263"), 140), 0);
  EXPECT_EQ(v.CodedWidth(), 0);  // 320 x 240 from the 320x240 record
  EXPECT_EQ(v.Format()->biWidth, 320);
  ASSERT_EQ(v.StopPlaying(), 0);
  v.Destroy();
}

TEST_F(LocalVideoTest, ProbesRecordWhatTheDriverTakesAndApplyFillsTheRecords) {
  CLocalWnd v;
  VidconfSizeResult sizes[VIDCONF_Size_Test_Count] = {
      {128, 96, 0}, {176, 144, 0}, {240, 180, 0}, {320, 240, 0}, {352, 240, 0}};
  EXPECT_EQ(v.ProbeCaptureSizes(sizes), VFX_ERR_ZQV_NOT_CREATED);
  Open(v);
  // The driver takes every layout but UYVY and 16 bits, and no size above 320 x 240.
  fakes_.SetHandler(Backend::Zqv, "zqvAvicap", [this](const FakeCall& c) -> int64_t {
    if (static_cast<UINT>(c.args[1]) == WM_CAP_SET_VIDEOFORMAT) {
      const BITMAPINFOHEADER* f = c.Pointer<BITMAPINFOHEADER>(3);
      if (f->biWidth > 320 || f->biCompression == cfx::Fourcc("UYVY") || f->biBitCount == 16) return 0;
      return 1;
    }
    if (static_cast<UINT>(c.args[1]) == WM_CAP_GET_VIDEOFORMAT) {
      if (c.args[3] == 0) return 40;
      *c.Pointer<BITMAPINFOHEADER>(3) = driver_.format;
    }
    return 1;
  });
  ASSERT_EQ(v.ProbeCaptureSizes(sizes), 0);
  EXPECT_EQ(std::vector<int>({sizes[0].result, sizes[1].result, sizes[2].result, sizes[3].result, sizes[4].result}),
            std::vector<int>({1, 1, 1, 1, 0}));
  EXPECT_EQ(v.Format(), nullptr);
  VidconfFormatResult formats[VIDCONF_Format_Count] = {
      {cfx::Fourcc("I420"), 12, 0}, {cfx::Fourcc("UYVY"), 16, 0}, {0, 16, 0}};
  ASSERT_EQ(v.ProbeCaptureFormats(160, 120, formats), 0);
  EXPECT_EQ(formats[0].result, 1);
  EXPECT_EQ(formats[1].fourcc, cfx::Fourcc("YUY2"));  // the other byte order, written back
  EXPECT_EQ(formats[1].result, 0);                    // still 16 bits
  EXPECT_EQ(formats[2].bitCount, 24);
  EXPECT_EQ(formats[2].result, 1);

  ASSERT_EQ(v.ApplyProbeResults(sizes, 30, 15, 10, VIDCONF_Config_Size), 0);
  const auto& r = v.HwSettings().video;
  EXPECT_EQ(r[VFX_VIDEO_SQCIF][VFX_VIDEO_WIDTH], 128u);
  EXPECT_EQ(r[VFX_VIDEO_160x120][VFX_VIDEO_WIDTH], 160u);  // the probed size
  EXPECT_EQ(r[VFX_VIDEO_QCIF][VFX_VIDEO_WIDTH], 176u);
  EXPECT_EQ(r[VFX_VIDEO_CIF][VFX_VIDEO_WIDTH], 320u);  // E failed: the 320x240 record's
  EXPECT_EQ(r[VFX_VIDEO_SNAPSHOT][VFX_VIDEO_WIDTH], 320u);
  EXPECT_EQ(r[VFX_VIDEO_PREVIEW][VFX_VIDEO_WIDTH], 176u);
  const DWORD before = r[VFX_VIDEO_320x240][VFX_VIDEO_CAPTUREPERIOD];
  ASSERT_EQ(v.ApplyProbeResults(sizes, 30, 15, 0, VIDCONF_Config_FrameRate), 0);
  EXPECT_EQ(r[VFX_VIDEO_QCIF][VFX_VIDEO_CAPTUREPERIOD], 33367u);
  EXPECT_EQ(r[VFX_VIDEO_240x180][VFX_VIDEO_CAPTUREPERIOD], 66666u);
  EXPECT_EQ(r[VFX_VIDEO_320x240][VFX_VIDEO_CAPTUREPERIOD], before);  // a rate of 0 leaves the period
  // Only B succeeded: qcif and 240x180 take it.
  VidconfSizeResult onlyB[5] = {{128, 96, 0}, {176, 144, 1}, {240, 180, 0}, {320, 240, 0}, {352, 288, 0}};
  ASSERT_EQ(v.ApplyProbeResults(onlyB, 0, 0, 0, VIDCONF_Config_Size), 0);
  EXPECT_EQ(r[VFX_VIDEO_SQCIF][VFX_VIDEO_WIDTH], 160u);
  EXPECT_EQ(r[VFX_VIDEO_240x180][VFX_VIDEO_WIDTH], 176u);
  EXPECT_EQ(r[VFX_VIDEO_320x240][VFX_VIDEO_WIDTH], 176u);

  // Mode 0 captures at the probed size and codes the asked one.
  fakes_.ClearCalls();
  ASSERT_EQ(
      v.StartPlayingWithMode(176, 144, cfx::Fourcc("I420"), 12, 0, cfx::Fourcc("H263"), 140, VIDCONF_Config_Format, 0),
      0);
  EXPECT_EQ(v.Format()->biWidth, 160);
  EXPECT_EQ(v.CodedWidth(), 176);
  EXPECT_EQ(v.FramePeriod(), 66667u);
  ASSERT_EQ(v.StopPlaying(), 0);
  // Mode 1 turns the picture over and sets no format.
  ASSERT_EQ(v.StartPlayingWithMode(176, 144, {}, 12, 0, {}, 140, VIDCONF_Config_Invert, 0), 0);
  EXPECT_EQ(v.HwSettings().upsideDown, 1u);
  ASSERT_EQ(v.StopPlaying(), 0);
  v.Destroy();
}

}  // namespace
