// The received-video object against the recording zqv.dll fake: its display-only window, the stream
// and codec layouts chosen by the remote's version, and "NoVideo".
#include <gtest/gtest.h>

#include "remotevideo.h"
#include "video_fixture.h"

namespace {

using cfx::Backend;
using cfxtest::FakeCall;
using cfxtest::PostedEvent;

// Runs the received-video object through its life against recording fakes and checks the calls it
// leaves behind. A test creates the object, sets the call type, starts receiving, and then reads
// the capture messages for the stream layout and the registration call for the codec and flags.
// Settings of the remote and of this machine are written to the store before the start that should
// obey them.
class RemoteVideoTest : public cfxtest::VideoTest {};

TEST_F(RemoteVideoTest, CreateOpensTheDisplayOnlyDriverAndEntersTheRemoteList) {
  CRemoteWnd v;
  ASSERT_EQ(v.Create(0, 0, parent_, -1, "", ""), 0);
  EXPECT_EQ(v.GetDriverIndex(), vfx::kDisplayOnly);
  // The driver index travels in wParam; cutting it to 16 bits makes the -1 passed to Create
  // compare as 0xFFFF.
  EXPECT_EQ(static_cast<WORD>(driver_.CallsOf(WM_CAP_DRIVER_CONNECT).at(0).wParam), 0xFFFF);
  const FakeCall window = Zqv("zqvcapCreateCaptureWindow").at(0);
  EXPECT_EQ(window.args[2], static_cast<uint64_t>(WS_CHILD | WS_VISIBLE));
  EXPECT_EQ(window.args[5], 176u);
  EXPECT_EQ(window.args[6], 132u);
  EXPECT_EQ(Zqv("zqvCreate").at(0).texts[1], "Remote");
  EXPECT_NE(CH323ChannelHandler::Instance().RemoteVideos().Find(&v), nullptr);
  EXPECT_EQ(CH323ChannelHandler::Instance().LocalVideos().Find(&v), nullptr);
  // The object itself lives on until the end of the test, so it is Destroy, not the destructor,
  // that must take it off the list.
  v.Destroy();
  EXPECT_EQ(CH323ChannelHandler::Instance().RemoteVideos().Find(&v), nullptr);
}

TEST_F(RemoteVideoTest, TheStreamLayoutFollowsTheRemoteVersion) {
  // Versions 1.12 and 3.0 keep the requested layouts, with "h263" coming out in capitals. 2.10
  // uses QLVC for both. 2.11 with remote SVQ turns an H263 stream into QLVR with codec QLVC but
  // leaves YUY2 with H263; without remote SVQ both become H263, even when QLVC was asked for.
  struct Case {
    const char* name;
    DWORD version;
    bool remoteSvq;
    const char* stream;
    DWORD expectedStream, expectedCodec;
  };
  const DWORD H263 = cfx::Fourcc("H263"), QLVC = cfx::Fourcc("QLVC"), QLVR = cfx::Fourcc("QLVR");
  const DWORD YUY2 = cfx::Fourcc("YUY2");
  const Case cases[] = {
      {"1.x keeps", Version(1, 12), true, "h263", H263, H263},
      {"3.0 keeps", Version(3, 0), true, "H263", H263, H263},
      {"2.10", Version(2, 10), false, "H263", QLVC, QLVC},
      {"2.11, SVQ both", Version(2, 11), true, "H263", QLVR, QLVC},
      {"2.11, SVQ both, another layout", Version(2, 11), true, "YUY2", YUY2, H263},
      {"2.11, no remote SVQ", Version(2, 11), false, "QLVC", H263, H263},
  };
  CRemoteWnd v;
  ASSERT_EQ(v.Create(0, 0, parent_, -1, "", ""), 0);
  v.SetCallType(VFX_CALL_TYPE_H323);
  for (const Case& c : cases) {
    // The same object serves every row, so these values have to be read at each start and not kept
    // from Create.
    cfxtest::PutDword(cfxtest::kTermcaps, "Rem_Velor_Version", c.version);
    cfxtest::PutDword(cfxtest::kTermcaps, "Rem_Cpu_SVQ", c.remoteSvq ? 1 : 0);
    driver_.ClearCalls();
    fakes_.ClearCalls();
    // No row expects I420, so the format left by the preceding row cannot pass for this row's
    // result.
    driver_.format.biCompression = cfx::Fourcc("I420");
    CFourCC stream;
    stream.SetText(c.stream);
    ASSERT_EQ(v.StartReceiving(ChannelToken(), 176, 144, stream, cfx::Fourcc("h263"), 0x80000), 0) << c.name;
    const auto set = driver_.CallsOf(WM_CAP_SET_VIDEOFORMAT);
    ASSERT_EQ(set.size(), 1u) << c.name;
    EXPECT_EQ(set[0].format.biCompression, c.expectedStream) << c.name;
    const FakeCall reg = Zqv("zqvRegisterHwndEx").at(0);
    EXPECT_EQ(reg.args[6], c.expectedCodec) << c.name;
    EXPECT_EQ(reg.args[2], 0x80000u) << c.name;
    EXPECT_EQ(Controls(ZQV_CNTL_INIT_H323COMM).size(), 1u) << c.name;
    EXPECT_TRUE(v.IsActive()) << c.name;
    ASSERT_EQ(v.StopPlaying(), 0);
  }
  // An H.324 call marks the stream as such.
  v.SetCallType(VFX_CALL_TYPE_H324);
  fakes_.ClearCalls();
  ASSERT_EQ(v.StartReceiving(vfx::kNoChannel, 176, 144, cfx::Fourcc("H263"), cfx::Fourcc("H263"), 0x80000), 0);
  // The H.324 call type adds 0x200000 to the caller's 0x80000, giving 0x280000.
  EXPECT_EQ(Zqv("zqvRegisterHwndEx").at(0).args[2], 0x280000u);
  ASSERT_EQ(v.StopPlaying(), 0);
  v.Destroy();
}

TEST_F(RemoteVideoTest, NoVideoReportsAPictureStartEachTimeAndReceivesNothing) {
  cfxtest::PutDword(cfxtest::kVideoKey, "NoVideo", 1);
  CRemoteWnd v;
  ASSERT_EQ(v.Create(0, 0, parent_, -1, "", ""), 0);
  v.SetWindow(notify_);
  v.SetCallType(VFX_CALL_TYPE_H323);
  // Starts twice with no stop between: each start must succeed and post its own key-frame event,
  // though nothing is registered or played.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(v.StartReceiving(ChannelToken(), 176, 144, cfx::Fourcc("H263"), cfx::Fourcc("H263"), 0x80000), 0);
  }
  EXPECT_EQ(Posted(), (std::vector<PostedEvent>{{ZQV_CB_INCOMING_VIDEO_GOT_KEYFRAME, 0},
                                                {ZQV_CB_INCOMING_VIDEO_GOT_KEYFRAME, 0}}));
  EXPECT_FALSE(v.IsPlayingNow());
  EXPECT_TRUE(Zqv("zqvRegisterHwndEx").empty());
  EXPECT_TRUE(Controls(ZQV_CNTL_INIT_H323COMM).empty());
  v.Destroy();
}

}  // namespace
