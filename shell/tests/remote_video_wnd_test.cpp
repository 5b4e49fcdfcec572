// The remote video window against the recording zqv.dll fake on virtual time, with the connecting clip
// beside a copy of the resource module: the view table over the call states, receiving that follows the
// receive channel, the size negotiation as scripted events (the peer's answer, its silence for 15 s, a
// refused request) and the connecting clip from its start to its end or the end of the video.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "call_state_wnd.h"
#include "callcontrol/tests/video_fixture.h"
#include "connection/connection_store.h"
#include "framework/winapp.h"
#include "video_wnd_test_support.h"
#include "remote_video_wnd.h"
#include "remotevideo.h"
#include "shellbase/property_store.h"
#include "shellbase/tests/root_files.h"
#include "video_store_ids.h"

namespace {

using cfx::Backend;
using cfxtest::FakeCall;

// An unreadable file gives an empty vector, not an error, so a missing source shows up only later,
// as a module that fails to load or a clip that does not open.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The tests act on the window in two ways, through the connection store (Set) and through the
// video callback message (Event), and read the result from the pictures recorded in state_, the
// window styles and the calls the fake kept.
class RemoteVideoWnd : public cfxtest::VideoTest {
 protected:
  void SetUp() override {
    VideoTest::SetUp();
    std::filesystem::create_directories(qztest::Root() + "/clips");
    dib8test::WritePath("clips/qzconn.tmc", FileBytes(std::string(QZ_PICTURES_DIR) + "/qzconn.tmc"));
    // As a data file the module is mapped for its resources only and none of its code runs. It
    // comes from the same clips folder as qzconn.tmc, which is why both are written before this
    // call.
    module_ = LoadLibraryExA(dib8test::WritePath("clips/qzresen.lrc", FileBytes(QZRESEN_FILE)).c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(module_);
    AfxSetResourceHandle(module_);
    CoInitialize(nullptr);
    ASSERT_EQ(CreateConnectionProperties(), 1);
    store_ = GetConnectionStore();
    // The handler reads received_ and sizeAnswer_ at each call, so a test can change the peer's
    // size or the answer between two events without installing a new handler. Codes not named here
    // succeed with 0.
    fakes_.SetHandler(Backend::Zqv, "zqvControl", [this](const FakeCall& c) -> int64_t {
      const int code = static_cast<int>(c.args[1]);
      if (code == ZQV_CNTL_GET_CAPTURE_XY) {
        *c.Pointer<int>(2) = received_.cx;
        *c.Pointer<int>(3) = received_.cy;
      }
      if (code == ZQV_CNTL_CAN_REQUEST_PICTURE_SIZE) *c.Pointer<DWORD>(2) = 1;
      if (code == ZQV_CNTL_REQUEST_PICTURE_SIZE) return sizeAnswer_;
      return 0;
    });
    window_ = std::make_unique<CRemoteVideoWnd>();
    // The fixture keeps ownership of the state window: the remote window only gets the pointer,
    // and TearDown deletes it.
    state_ = new CRecordingState;
    ASSERT_TRUE(window_->Create(0, 0, CWnd::FromHandle(parent_), nullptr, state_, FALSE, module_, nullptr));
  }
  void TearDown() override {
    // The window goes first, while the state window it was given and the connection properties
    // still exist. The token it put in the store is cleared by its destruction, which needs the
    // store too.
    window_.reset();
    delete state_;
    DestroyConnectionProperties();
    CoUninitialize();
    AfxSetResourceHandle(nullptr);
    VideoTest::TearDown();
  }
  int Get(WORD id) { return store_->GetInt(id); }
  BOOL Set(WORD id, int value) { return store_->SetInt(nullptr, id, value); }
  int Picture() const { return state_->states.empty() ? 0 : state_->states.back(); }
  // SendMessage returns only after the window has handled the event, so a test can check the
  // outcome on the next line. Registering the same string again gives the same message id.
  void Event(int code) { window_->SendMessage(RegisterWindowMessageA(kVideoCallbackMessage), code, 0); }
  // Empties the queue without waiting. Advancing the clock alone runs no handler of the window;
  // its timer is seen only once the queue is pumped.
  static void Pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
  // A video call up with its receive channel from a peer of `version`.
  void ReceiveVideo(int version) {
    // The receive channel is set last because it is what starts the receiving; by then the peer's
    // version, the call type and the state are in the store.
    Set(connid::kRemoteEndpointVersion, version);
    Set(connid::kCallType, VFX_CALL_TYPE_H323);
    Set(connid::kCallState, 10);
    Set(connid::kVidRxChanHandle, static_cast<int>(ChannelToken()));
    ASSERT_TRUE(window_->IsReceiving());
  }
  // Its own visible style: the fixture's parent is never shown.
  static bool Shown(HWND window) { return window && (::GetWindowLongA(window, GWL_STYLE) & WS_VISIBLE) != 0; }
  // Both halves must hold: the capture window is visible and the state window is hidden.
  // EXPECT_FALSE(VideoShown()) therefore passes as soon as either one is not so.
  bool VideoShown() { return Shown(window_->GetRemoteObject()->CaptureWindow()) && !Shown(state_->m_hWnd); }
  std::vector<FakeCall> SizeRequests() const { return Controls(ZQV_CNTL_REQUEST_PICTURE_SIZE); }

  HMODULE module_ = nullptr;
  CPropertyStore* store_ = nullptr;
  std::unique_ptr<CRemoteVideoWnd> window_;
  CRecordingState* state_ = nullptr;
  videownd::Size received_{176, 144};
  int64_t sizeAnswer_ = 0;
};

TEST_F(RemoteVideoWnd, EachCallStateHasItsPicture) {
  // Without its clip the view goes on as if the clip had ended.
  std::filesystem::remove(qztest::Root() + "/clips/qzconn.tmc");
  EXPECT_EQ(Picture(), 3) << "idle";
  // The store holds an int, so the window publishes a token there instead of a pointer, and
  // FromToken must lead back to the same control.
  EXPECT_EQ(CVideoControl::FromToken(static_cast<DWORD>(Get(connid::kRemoteWindowHandle))),
            static_cast<CVideoControl*>(window_->GetRemoteObject()));
  struct Case {
    const char* name;
    std::vector<int> states;  // from idle, the last one is shown
    int ring;
    int picture;
  } cases[] = {
      {"placing", {2}, 0, 4},
      {"the peer's phone rings", {2}, 1, 20},
      {"answering", {4}, 0, 5},
      {"connected after placing", {2, 5}, 0, 6},
      {"connected after answering", {4, 5}, 0, 7},
      {"ending a voice call", {2, 5, 6}, 0, 8},
      {"placing a video call from idle", {7}, 0, 4},
      {"answering a video call from idle", {9}, 0, 5},
      {"video during a call", {2, 5, 7}, 0, 9},
      {"video connected, no picture yet", {7, 10}, 0, 10},
      {"ending video", {7, 10, 11}, 0, 12},
  };
  // The path matters, not just the last state: 1, 2, 5 shows 6 while 1, 4, 5 shows 7. Each row is
  // therefore walked state by state.
  for (const Case& c : cases) {
    // The ring flag is in place before the state changes, since state 2 shows 4 without it and 20
    // with it. Setting it in every row also clears what the row before left.
    Set(connid::kRemoteRing, c.ring);
    Set(connid::kCallState, 1);
    for (int s : c.states) Set(connid::kCallState, s);
    EXPECT_EQ(Picture(), c.picture) << c.name;
    // Another update in the same state keeps the picture.
    Set(connid::kPauseVideo, 1);
    Set(connid::kPauseVideo, 0);
    EXPECT_EQ(Picture(), c.picture) << c.name << ", updated again";
    EXPECT_TRUE(Shown(state_->m_hWnd)) << c.name;
  }
  Set(connid::kRemoteCameraLive, 1);
  EXPECT_EQ(Picture(), 16) << "the peer's camera live, whatever the state";
  Set(connid::kCallState, 5);
  EXPECT_EQ(Picture(), 16);
  // With the flag off, the picture of the state set meanwhile comes up. State 5 was reached here
  // without passing state 2 since the last idle, so it is 7 and not 6.
  Set(connid::kRemoteCameraLive, 0);
  EXPECT_EQ(Picture(), 7);

  window_.reset();
  EXPECT_EQ(Get(connid::kRemoteWindowHandle), 0);
}

TEST_F(RemoteVideoWnd, ReceivingFollowsTheReceiveChannel) {
  EXPECT_EQ(window_->Restart(1), E_FAIL) << "not receiving";
  // Chosen before the channel comes up, because the choice travels in the flags of the
  // zqvRegisterHwndEx call that starts the receiving.
  EXPECT_EQ(window_->SetUseDirectX(TRUE), 0);
  EXPECT_TRUE(window_->UsesDirectX());
  ReceiveVideo(0);
  EXPECT_TRUE(window_->GetRemoteObject()->IsPlayingNow());
  EXPECT_EQ(Zqv("zqvRegisterHwndEx").at(0).args[2], 0x82000u) << "with DirectX";
  EXPECT_EQ(Picture(), 10);
  EXPECT_FALSE(VideoShown());

  // A first-version peer: the picture shows at its first key frame, with no size request.
  fakes_.ClearCalls();
  Event(ZQV_CB_INCOMING_VIDEO_GOT_KEYFRAME);
  EXPECT_EQ(Get(connid::kRemoteVideoPlaying), 1);
  EXPECT_TRUE(VideoShown());
  auto quality = Controls(ZQV_CNTL_REQUEST_QUALITY);
  ASSERT_EQ(quality.size(), 1u);
  EXPECT_EQ(quality[0].args[2], 3000u);
  EXPECT_TRUE(SizeRequests().empty());
  Event(ZQV_CB_INCOMING_VIDEO_GOT_KEYFRAME);
  EXPECT_EQ(Controls(ZQV_CNTL_REQUEST_QUALITY).size(), 1u) << "once per picture start";

  // The quality is held to a maximum of 10000, and while receiving the new value goes to the video
  // layer at once, without waiting for another key frame.
  window_->SetVideoQuality(20000);
  EXPECT_EQ(window_->GetVideoQuality(), 10000);
  EXPECT_EQ(Controls(ZQV_CNTL_REQUEST_QUALITY).back().args[2], 10000u);

  // Resized, the picture keeps the width at 4:3 and the clip window fills the window.
  window_->SetWindowPos(nullptr, 0, 0, 200, 160, SWP_NOMOVE | SWP_NOZORDER);
  RECT r{};
  ::GetClientRect(window_->GetRemoteObject()->CaptureWindow(), &r);
  // A width of 200 gives a height of 200 x 3 / 4 = 150, so 10 of the window's 160 rows stay
  // outside the picture, while the clip window covers all of them.
  EXPECT_EQ(r.right, 200);
  EXPECT_EQ(r.bottom, 150);
  window_->GetClipWnd()->GetClientRect(&r);
  EXPECT_EQ(r.right, 200);
  EXPECT_EQ(r.bottom, 160);

  fakes_.ClearCalls();
  EXPECT_EQ(window_->Restart(1), 0);
  EXPECT_EQ(Zqv("zqvRegisterHwndEx").size(), 1u);
  EXPECT_TRUE(window_->IsReceiving());

  // Handle 0 ends the receiving, but the call state is still 10, so the view returns to that
  // state's picture.
  Set(connid::kVidRxChanHandle, 0);
  EXPECT_FALSE(window_->IsReceiving());
  EXPECT_FALSE(window_->GetRemoteObject()->IsPlayingNow());
  EXPECT_EQ(Get(connid::kRemoteVideoPlaying), 0);
  EXPECT_EQ(Picture(), 10);
  EXPECT_FALSE(VideoShown());
}

TEST_F(RemoteVideoWnd, AFailedStartLeavesTheStatePicture) {
  Set(connid::kCallType, VFX_CALL_TYPE_H323);
  Set(connid::kCallState, 10);
  // Any value but 0 counts as a failed registration. The handler must be in place before the
  // channel is set, as that is when the call is made.
  fakes_.SetHandler(Backend::Zqv, "zqvRegisterHwndEx", [](const FakeCall&) -> int64_t { return 1; });
  Set(connid::kVidRxChanHandle, static_cast<int>(ChannelToken()));
  EXPECT_FALSE(window_->IsReceiving());
  EXPECT_EQ(Picture(), 10);
  EXPECT_FALSE(VideoShown());
}

TEST_F(RemoteVideoWnd, TheSizeIsAgreedWithThePeerOrTakenAfter15Seconds) {
  // The first frame at another class: a request for the window's class, picture 17 until the answer.
  received_ = {352, 288};
  // This peer version takes part in the size negotiation; version 0 in the test above got no
  // request at all. In this test 128 x 96 is class 1, 176 x 144 class 2 and 352 x 288 class 3.
  ReceiveVideo(0x000B0002);
  fakes_.ClearCalls();
  Event(ZQV_CB_INCOMING_VIDEO_GOT_KEYFRAME);
  auto requests = SizeRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].args[2], 176u);
  EXPECT_EQ(requests[0].args[3], 144u);
  EXPECT_EQ(Picture(), 17);
  EXPECT_FALSE(VideoShown());
  received_ = {176, 144};
  Event(ZQV_CB_INCOMING_VIDEO_RESOLUTION_CHANGE);
  EXPECT_TRUE(VideoShown());
  EXPECT_EQ(window_->GetCurrentSizeClass(), 2);

  // The user's choice of the large size; a peer that never answers.
  fakes_.ClearCalls();
  EXPECT_EQ(window_->SetSizeClass(3), 1);
  ASSERT_EQ(SizeRequests().size(), 1u);
  EXPECT_EQ(SizeRequests()[0].args[2], 352u);
  EXPECT_TRUE(window_->IsSizeRequestPending());
  EXPECT_EQ(Picture(), 17);
  EXPECT_FALSE(VideoShown());
  EXPECT_EQ(window_->SetSizeClass(1), 0) << "one request at a time";
  EXPECT_EQ(window_->GetCurrentSizeClass(), 3);
  // One millisecond short of the limit the request must still be pending; the last millisecond
  // then lets the timer fire. The fallback goes from the wanted class 3 to 2, because received_ is
  // still 176 x 144.
  qz::Clock::Advance(CRemoteVideoWnd::kSizeTimerMs - 1);
  Pump();
  EXPECT_TRUE(window_->IsSizeRequestPending());
  qz::Clock::Advance(1);
  Pump();
  EXPECT_FALSE(window_->IsSizeRequestPending());
  EXPECT_EQ(window_->GetCurrentSizeClass(), 2) << "the received size's class";
  EXPECT_TRUE(VideoShown());

  // The received size already of the class asked: adopted without a request.
  fakes_.ClearCalls();
  received_ = {128, 96};
  EXPECT_EQ(window_->SetSizeClass(1), 1);
  EXPECT_TRUE(SizeRequests().empty());
  EXPECT_EQ(window_->GetCurrentSizeClass(), 1);

  // The video layer's size report settles the class at once.
  received_ = {352, 288};
  Event(CRemoteVideoWnd::kReceivedSizeReport);
  EXPECT_EQ(window_->GetCurrentSizeClass(), 3);
  EXPECT_TRUE(VideoShown());

  // A refused request: the picture shows at the size received.
  Set(connid::kVidRxChanHandle, 0);
  sizeAnswer_ = 1;
  received_ = {128, 96};
  ReceiveVideo(0x000B0002);
  EXPECT_EQ(window_->SetSizeClass(2), 0) << "the request could not be sent";
  Event(ZQV_CB_INCOMING_VIDEO_GOT_KEYFRAME);
  EXPECT_TRUE(VideoShown());
  // A refusal leaves nothing to wait for: the class follows from 128 x 96 at the key frame,
  // without the 15 seconds passing.
  EXPECT_EQ(window_->GetCurrentSizeClass(), 1);
}

TEST_F(RemoteVideoWnd, TheConnectingClipPlaysOnceWhenVideoComesUp) {
  Set(connid::kCallState, 2);
  Set(connid::kCallState, 5);
  Set(connid::kCallState, 7);
  CAviWnd* clip = window_->GetClipWnd();
  ASSERT_TRUE(clip->IsOpen()) << "prepared while video is set up";
  ReceiveVideo(0);
  EXPECT_EQ(Get(connid::kLogoPlaying), 1);
  EXPECT_TRUE(Shown(clip->m_hWnd));
  EXPECT_FALSE(Shown(state_->m_hWnd));
  // The clip plays on its own thread in real time, so the test polls with real sleeps until the
  // frame number is no longer negative. The limit of 2000 rounds keeps a clip that never starts
  // from hanging the test.
  for (int i = 0; i < 2000 && qz::com::StateOf(clip->GetGraph()).frame < 0; ++i) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const HWND frames = qz::com::StateOf(clip->GetGraph()).videoWindow;
  ASSERT_TRUE(frames);
  EXPECT_EQ(::GetParent(frames), clip->m_hWnd) << "the clip's frames are drawn inside the remote window";
  EXPECT_EQ(::GetParent(clip->m_hWnd), window_->m_hWnd);
  Event(ZQV_CB_INCOMING_VIDEO_GOT_KEYFRAME);
  EXPECT_TRUE(Shown(clip->m_hWnd)) << "the clip plays on over the first picture";

  // The playing thread answers the clock on its own time.
  for (int i = 0; i < 3000 && Get(connid::kLogoPlaying) == 1; ++i) {
    // Each round moves the virtual clock by 100 ms and gives the playing thread a real millisecond
    // to notice. The 3000 rounds allow the clip up to 300 virtual seconds.
    qz::Clock::Advance(100);
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(Get(connid::kLogoPlaying), 0);
  EXPECT_FALSE(clip->IsOpen());
  EXPECT_FALSE(Shown(clip->m_hWnd));
  EXPECT_TRUE(VideoShown());
  // Any store change makes the window update itself again; this one shows that such an update does
  // not reopen a clip that has already played.
  Set(connid::kPauseVideo, 1);
  EXPECT_FALSE(clip->IsOpen()) << "once per call";
  EXPECT_EQ(Get(connid::kLogoPlaying), 0);
}

TEST_F(RemoteVideoWnd, TheClipEndsWithTheVideoAndLeavesOutTheSoundInTheHandsetMode) {
  // The audio mode is set before state 9 opens the clip, so that it already applies when the clip
  // is prepared.
  Set(connid::kAudioOperationMode, 1);
  Set(connid::kCallState, 9);
  CAviWnd* clip = window_->GetClipWnd();
  ASSERT_TRUE(clip->IsOpen());
  ReceiveVideo(0);
  ASSERT_EQ(Get(connid::kLogoPlaying), 1);
  for (int i = 0; i < 2000 && qz::com::StateOf(clip->GetGraph()).frame < 0; ++i) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The first frame must have come, otherwise the check for silence below would also pass for a
  // clip that never started playing.
  ASSERT_GE(qz::com::StateOf(clip->GetGraph()).frame, 0);
  EXPECT_FALSE(qz::com::StateOf(clip->GetGraph()).soundPlaying);

  Set(connid::kVidRxChanHandle, 0);
  EXPECT_FALSE(clip->IsOpen()) << "a playing clip does not outlive the video";
  EXPECT_EQ(Get(connid::kLogoPlaying), 0);
}

}  // namespace
