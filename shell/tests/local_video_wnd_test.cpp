// The local video window against the recording zqv.dll fake on virtual time: the view table, the store
// reactions (a video call with the camera off, the veto when no frame comes), the first-frame wait ended
// from inside by a second request, an idle call or the window's end, the peer's size requests, the mirror
// and the data conference's rate.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "call_state_wnd.h"
#include "callcontrol/tests/video_fixture.h"
#include "connection/connection_store.h"
#include "local_video_wnd.h"
#include "localvideo.h"
#include "main_dlg_test_support.h"
#include "video_wnd_test_support.h"
#include "shellbase/property_store.h"
#include "video_store_ids.h"

namespace {

using cfx::Backend;
using cfxtest::FakeCall;

// Runs what a test hands it when its message comes, so a test acts from inside a wait.
class CActionWnd : public CWnd {
 public:
  static constexpr UINT kRun = WM_USER + 300;
  std::function<void()> action;
  // The window is never made visible; it exists to have a handle that messages can be posted to.
  CActionWnd() { CreateEx(0, AfxRegisterWndClass(0), "action", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr); }
  ~CActionWnd() override {
    if (m_hWnd) DestroyWindow();
  }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == kRun && action) {
      // The action is taken out of the member before it runs, so a kRun arriving meanwhile cannot
      // run it twice and the action may install a successor. A moved-from std::function has no
      // specified value, so it is cleared explicitly.
      auto run = std::move(action);
      action = nullptr;
      run();
      return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

class LocalVideoWnd : public cfxtest::VideoTest {
 protected:
  void SetUp() override {
    VideoTest::SetUp();
    ASSERT_EQ(CreateConnectionProperties(), 1);
    store_ = GetConnectionStore();
    // Installed before the window is created, so queries made during creation are answered too.
    // Both queries return their value through the pointer in argument 2, and bitRate_ is read at
    // each call, so a test can change the rate midway.
    fakes_.SetHandler(Backend::Zqv, "zqvControl", [this](const FakeCall& c) -> int64_t {
      const int code = static_cast<int>(c.args[1]);
      if (code == ZQV_CNTL_QUERY_RECV_ONLY) *c.Pointer<DWORD>(2) = 0;
      if (code == ZQV_CNTL_GET_BITRATE) *c.Pointer<DWORD>(2) = bitRate_;
      return 0;
    });
    window_ = std::make_unique<CLocalVideoWnd>();
    state_ = new CRecordingState;
    ASSERT_TRUE(window_->Create(0, 0, CWnd::FromHandle(parent_), nullptr, state_, FALSE,
                                CLocalVideoWnd::Extras{nullptr, "STATE", 61601, 0}, "None", FALSE));
  }
  void TearDown() override {
    // The window goes first, because it was handed state_ and the store is still there for it to
    // clear its properties in.
    window_.reset();
    delete state_;
    DestroyConnectionProperties();
    VideoTest::TearDown();
  }
  int Get(WORD id) { return store_->GetInt(id); }
  BOOL Set(WORD id, int value) { return store_->SetInt(nullptr, id, value); }
  // The camera's first frame, as the video object reports it.
  void PostFirstFrame(CLocalVideoWnd& w) {
    // Posted, not sent: the message stays queued until something pumps messages. Tests can
    // therefore post the frame first and call SetCameraOn afterwards, whose wait then finds it.
    PostMessageA(w.m_hWnd, RegisterWindowMessageA(kVideoCallbackMessage), ZQV_CB_INCOMING_VIDEO_GOT_KEYFRAME, 0);
  }
  // The last picture number recorded, or 0 when none has been.
  int Picture() const { return state_->states.empty() ? 0 : state_->states.back(); }
  std::vector<FakeCall> ControlsOf(int code) const { return Controls(code); }

  CPropertyStore* store_ = nullptr;
  std::unique_ptr<CLocalVideoWnd> window_;
  CRecordingState* state_ = nullptr;
  DWORD bitRate_ = 1000;
};

TEST_F(LocalVideoWnd, TheViewFollowsTheCameraAndTheStore) {
  EXPECT_EQ(Picture(), 1) << "camera off";
  // The property is an int, so it carries a token that FromToken turns back into the object. The
  // expected pointer is cast to the same base class for the comparison.
  EXPECT_NE(Get(connid::kLocalWindowHandle), 0);
  EXPECT_EQ(CVideoControl::FromToken(static_cast<DWORD>(Get(connid::kLocalWindowHandle))),
            static_cast<CVideoControl*>(window_->GetLocalObject()))
      << "the property holds the object's token";

  // No camera configured: the receive-only source, picture 13 while showing.
  PostFirstFrame(*window_);
  ASSERT_EQ(window_->SetCameraOn(TRUE, FALSE), 0);
  EXPECT_TRUE(window_->IsPlaying());
  EXPECT_EQ(Get(connid::kReceiveOnly), 1);
  EXPECT_EQ(window_->IsReceiveOnly(), 1);
  EXPECT_EQ(Picture(), 13);
  EXPECT_EQ(window_->SetCameraOn(TRUE, FALSE), 0) << "already on";

  // The rows run in order on one window, each starting from the state the row before left. Pause
  // shows 11 and an active snapshot 15; clearing either brings back 13, the live picture of the
  // receive-only source.
  struct Step {
    WORD id;
    int value;
    int picture;
  } steps[] = {
      {connid::kPauseVideo, 1, 11},         {connid::kPauseVideo, 0, 13},        {connid::kSnapShowSendActive, 1, 15},
      {connid::kSnapShowSendActive, 0, 13}, {connid::kLocalVideoPlaying, 1, 13},
  };
  for (const Step& s : steps) {
    Set(s.id, s.value);
    EXPECT_EQ(Picture(), s.picture) << s.id << " := " << s.value;
  }
  // SetPause has to end up in the store as well, so the property is checked together with the
  // picture.
  window_->SetPause(1);
  EXPECT_EQ(Get(connid::kPauseVideo), 1);
  EXPECT_EQ(Picture(), 11);
  window_->SetPause(0);

  ASSERT_EQ(window_->SetCameraOn(FALSE, FALSE), 0);
  EXPECT_FALSE(window_->IsPlaying());
  EXPECT_EQ(Picture(), 1);

  // A camera that gives no frame within 20 s leaves picture 18, and the camera counts as on.
  const DWORD before = GetTickCount();
  // No frame is queued this time, so the wait runs its full length, on the virtual clock. The
  // unsigned subtraction stays right even if the tick count wraps.
  EXPECT_EQ(window_->SetCameraOn(TRUE, FALSE), -1);
  EXPECT_GE(GetTickCount() - before, 20000u);
  EXPECT_EQ(Picture(), 18);
  EXPECT_TRUE(window_->IsCameraOn());

  window_.reset();
  EXPECT_EQ(Get(connid::kLocalWindowHandle), 0);
}

TEST_F(LocalVideoWnd, AVideoCallWithTheCameraOffSendsPicture18AndClosesTheCameraAfterIt) {
  PostFirstFrame(*window_);
  // Setting the state opens the camera inside SetInt, which returns only after the first-frame
  // wait. The frame queued above lets it succeed; without one the change would be refused.
  ASSERT_TRUE(Set(connid::kCallState, 7));
  EXPECT_EQ(Get(connid::kCallState), 7);
  EXPECT_TRUE(window_->IsCameraOn());
  EXPECT_EQ(Get(connid::kReceiveOnly), 1);
  EXPECT_EQ(Picture(), 18);

  fakes_.ClearCalls();
  Set(connid::kCallType, VFX_CALL_TYPE_H323);
  // kNoChannel counts as a channel here: setting it starts the sending, and only the 0 set further
  // down ends it.
  Set(connid::kVidTxChanHandle, static_cast<int>(vfx::kNoChannel));
  EXPECT_TRUE(window_->IsSending());
  EXPECT_EQ(Zqv("zqvStartSendingVideoEx").size(), 1u);
  EXPECT_FALSE(Zqv("zqvSendStill").empty()) << "picture 18 goes out as the still";

  Set(connid::kVidTxChanHandle, 0);
  EXPECT_FALSE(window_->IsSending());
  EXPECT_EQ(Zqv("zqvStopSendingVideo").size(), 1u);
  EXPECT_FALSE(window_->IsCameraOn()) << "opened for the call, closed after it";
  EXPECT_EQ(Get(connid::kReceiveOnly), 0);
}

// Paused while a camera sends, the pause picture goes as a still and the camera's own pictures are held
// back, or they would replace it at once; resumed, they flow again. Without a camera there is nothing
// to hide, and the source's pictures are left alone.
TEST_F(LocalVideoWnd, APauseWhileSendingHoldsTheCamerasPicturesBackUntilTheLivePictureReturns) {
  PostFirstFrame(*window_);
  ASSERT_EQ(window_->SetCameraOn(TRUE, FALSE), 0);
  Set(connid::kCallType, VFX_CALL_TYPE_H323);
  Set(connid::kVidTxChanHandle, static_cast<int>(vfx::kNoChannel));
  ASSERT_TRUE(window_->IsSending());
  // Lists the argument of every pause control since the last ClearCalls: 1 holds the camera's
  // pictures back, 0 lets them go. The list grows over the steps, so two pauses read 1, 0, 1, 0.
  const auto pauses = [&] {
    std::vector<LPARAM> v;
    for (const FakeCall& c : ControlsOf(ZQV_CNTL_PAUSE_SENDING)) v.push_back(static_cast<LPARAM>(c.args[2]));
    return v;
  };

  Set(connid::kReceiveOnly, 0);  // as with a camera
  fakes_.ClearCalls();
  Set(connid::kPauseVideo, 1);
  EXPECT_EQ(Picture(), 11);
  EXPECT_EQ(Zqv("zqvSendStill").size(), 1u);
  EXPECT_EQ(pauses(), (std::vector<LPARAM>{1}));
  Set(connid::kPauseVideo, 0);
  EXPECT_FALSE(Zqv("zqvStopStill").empty()) << "the still stops";
  EXPECT_EQ(pauses(), (std::vector<LPARAM>{1, 0})) << "the camera's pictures flow again";
  Set(connid::kPauseVideo, 1);
  Set(connid::kPauseVideo, 0);
  EXPECT_EQ(pauses(), (std::vector<LPARAM>{1, 0, 1, 0})) << "each pause on its own";

  // Back to receive-only while still sending: the pause must still send its still but issue no
  // pause control at all.
  Set(connid::kReceiveOnly, 1);
  fakes_.ClearCalls();
  Set(connid::kPauseVideo, 1);
  EXPECT_EQ(Picture(), 11);
  EXPECT_FALSE(Zqv("zqvSendStill").empty());
  EXPECT_TRUE(pauses().empty()) << "receive only: no camera to hold back";
  Set(connid::kVidTxChanHandle, 0);
}

TEST_F(LocalVideoWnd, AVideoCallIsVetoedWhenTheCameraGivesNoFirstFrame) {
  // State 5 is accepted without any frame. State 9 needs the camera, and as no frame is posted the
  // wait runs out, SetInt answers FALSE and the property keeps 5.
  Set(connid::kCallState, 5);
  EXPECT_FALSE(Set(connid::kCallState, 9));
  EXPECT_EQ(Get(connid::kCallState), 5);
  EXPECT_EQ(Picture(), 18);
}

TEST_F(LocalVideoWnd, TheFirstFrameWaitEndsOnASecondRequestAnIdleCallOrTheWindowsEnd) {
  CActionWnd action;
  // A second request answers -1 at once; the wait goes on until the frame comes.
  int second = 99;
  // Runs from within the first SetCameraOn, once its wait dispatches the posted kRun. The refused
  // request must not end that wait, so the action supplies the frame itself and the outer call can
  // still return 0.
  action.action = [&] {
    second = window_->SetCameraOn(FALSE, FALSE);
    PostFirstFrame(*window_);
  };
  action.PostMessage(CActionWnd::kRun);
  EXPECT_EQ(window_->SetCameraOn(TRUE, FALSE), 0);
  EXPECT_EQ(second, -1);
  ASSERT_EQ(window_->SetCameraOn(FALSE, FALSE), 0);

  // The call going idle ends it with -1 before the 20 s.
  Set(connid::kCallState, 5);
  // The state was raised to 5 first, so that setting 1 is a real change. No frame is posted, which
  // leaves the idle call as the only thing that can end the wait early.
  action.action = [&] { Set(connid::kCallState, 1); };
  action.PostMessage(CActionWnd::kRun);
  const DWORD before = GetTickCount();
  EXPECT_EQ(window_->SetCameraOn(TRUE, FALSE), -1);
  EXPECT_LT(GetTickCount() - before, 20000u);

  // The window destroyed inside its own wait: -1, and nothing of it touched afterwards.
  auto doomed = std::make_unique<CLocalVideoWnd>();
  auto* doomedState = new CRecordingState;
  ASSERT_TRUE(doomed->Create(0, 0, CWnd::FromHandle(parent_), nullptr, doomedState, FALSE, {}, "None", FALSE));
  CLocalVideoWnd* raw = doomed.get();
  // Deletes the window while its own SetCameraOn is still on the stack, so that call must return
  // -1 without reading its members again. The state object outlives the window and is deleted
  // last.
  action.action = [&] { doomed.reset(); };
  action.PostMessage(CActionWnd::kRun);
  EXPECT_EQ(raw->SetCameraOn(TRUE, FALSE), -1);
  EXPECT_EQ(doomed, nullptr);
  delete doomedState;
}

TEST_F(LocalVideoWnd, APeerSizeRequestPicksAClassOrIsRefused) {
  PostFirstFrame(*window_);
  ASSERT_EQ(window_->SetCameraOn(TRUE, FALSE), 0);
  int lw = 0, lh = 0;
  window_->GetLocalObject()->GetLargeSize(&lw, &lh);
  // The first word packs height into the upper 16 bits and width into the lower. A size of 176 by
  // 144 gives 144 * 65536 + 176 = 9437360.
  uint32_t record[4] = {static_cast<uint32_t>(lh) << 16 | static_cast<uint32_t>(lw), 0, 1, 0};
  const UINT message = RegisterWindowMessageA(kVideoCallbackMessage);

  fakes_.ClearCalls();
  // The same request is sent twice. With a still active it is rejected and the size class stays 2;
  // once the flag is cleared it is accepted and the class becomes 3.
  Set(connid::kSnapShowSendActive, 1);
  window_->SendMessage(message, ZQV_CB_REQUEST_FORMAT_CHANGE, reinterpret_cast<LPARAM>(record));
  EXPECT_EQ(ControlsOf(ZQV_CNTL_REJECT_FORMAT_REQUEST).size(), 1u) << "not while a still is being sent";
  EXPECT_EQ(window_->GetCurrentSizeClass(), 2);
  Set(connid::kSnapShowSendActive, 0);

  // Emptied so that front() is the first picture shown because of the request; Picture() would
  // give only the last one.
  state_->states.clear();
  window_->SendMessage(message, ZQV_CB_REQUEST_FORMAT_CHANGE, reinterpret_cast<LPARAM>(record));
  EXPECT_EQ(ControlsOf(ZQV_CNTL_ACCEPT_FORMAT_REQUEST).size(), 1u);
  EXPECT_EQ(window_->GetCurrentSizeClass(), 3);
  ASSERT_FALSE(state_->states.empty());
  EXPECT_EQ(state_->states.front(), 17) << "picture 17 while the size changes";
}

TEST_F(LocalVideoWnd, MirrorAndTheDataConferenceRate) {
  fakes_.ClearCalls();
  EXPECT_EQ(window_->SetMirror(TRUE), 0);
  ASSERT_EQ(ControlsOf(ZQV_CNTL_MIRROR).size(), 1u);
  EXPECT_EQ(ControlsOf(ZQV_CNTL_MIRROR)[0].args[2], 1);

  PostFirstFrame(*window_);
  ASSERT_EQ(window_->SetCameraOn(TRUE, FALSE), 0);
  fakes_.ClearCalls();
  // Argument 2 restores a saved rate and 1 saves the current one and lowers it. Restoring before
  // anything was saved must send no rate.
  EXPECT_EQ(window_->ThrottleForDataConference(2), 0);
  EXPECT_TRUE(ControlsOf(ZQV_CNTL_SET_BITRATE).empty()) << "nothing saved, nothing restored";
  window_->ThrottleForDataConference(1);
  // The second throttle finds a rate of 5000 but must not save it, or the restore would bring back
  // the wrong value. So there is one SET_BITRATE to 200, then one back to 1000, and the saved rate
  // returns to 0.
  bitRate_ = 5000;
  window_->ThrottleForDataConference(1);
  EXPECT_EQ(CLocalVideoWnd::SavedBitRate(), 1000u) << "the first saved rate stays";
  auto sets = ControlsOf(ZQV_CNTL_SET_BITRATE);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].args[2], 200);
  window_->ThrottleForDataConference(2);
  sets = ControlsOf(ZQV_CNTL_SET_BITRATE);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[1].args[2], 1000);
  EXPECT_EQ(CLocalVideoWnd::SavedBitRate(), 0u);
}

// Notes what the camera dialog's flag reads while it is set, and a peer's size request made meanwhile.
struct DialogWatch {
  CLocalVideoWnd* window = nullptr;
  std::vector<int> values;
  bool openDuring = false;
  uint32_t record[4] = {176u | 144u << 16, 0, 1, 0};
  static int OnChange(void*, int id, void* context) {
    auto* w = static_cast<DialogWatch*>(context);
    // The callback hears of other properties too; it answers 1 for them and records nothing.
    if (id != connid::kCameraControlsOpen) return 1;
    const int v = GetConnectionStore()->GetInt(connid::kCameraControlsOpen);
    w->values.push_back(v);
    if (v == 1) {
      w->openDuring = w->window->IsCameraDialogOpen() != FALSE;
      // SendMessage returns only after the window has handled the request, so the request is
      // decided while the flag still reads 1.
      w->window->SendMessage(RegisterWindowMessageA(kVideoCallbackMessage), ZQV_CB_REQUEST_FORMAT_CHANGE,
                             reinterpret_cast<LPARAM>(w->record));
    }
    return 1;
  }
};

TEST_F(LocalVideoWnd, TheCameraDialogRunsTheSourceDialogAndRefusesSizeRequestsMeanwhile) {
  // The program's module is loaded as data only, to supply resources without running its code.
  HMODULE resources = LoadLibraryExA(maindlgtest::ProgramModulePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(resources, nullptr);
  AfxSetResourceHandle(resources);
  EXPECT_EQ(window_->ShowCameraDialog(), -1) << "not while capture is off";
  PostFirstFrame(*window_);
  ASSERT_EQ(window_->SetCameraOn(TRUE, FALSE), 0);
  DialogWatch watch;
  watch.window = window_.get();
  // Registered after the camera is on, and removed right after the dialog because watch is a local
  // object. The second ShowCameraDialog further down is therefore not recorded.
  store_->AddCallback(&watch, &DialogWatch::OnChange, &watch, TRUE);
  driver_.ClearCalls();
  fakes_.ClearCalls();
  const int answer = window_->ShowCameraDialog();
  store_->RemoveCallback(&watch);
  EXPECT_EQ(driver_.CallsOf(window_->GetLocalObject()->HwSettings().dialogMessage).size(), 1u)
      << "the camera's source dialog ran";
  EXPECT_EQ(answer, 0) << "the source dialog answered non-zero";
  // The flag goes to 1 before the source dialog runs and back to 0 afterwards, each exactly once.
  EXPECT_EQ(watch.values, (std::vector<int>{1, 0}));
  EXPECT_TRUE(watch.openDuring);
  EXPECT_FALSE(window_->IsCameraDialogOpen());
  EXPECT_EQ(ControlsOf(ZQV_CNTL_REJECT_FORMAT_REQUEST).size(), 1u);
  EXPECT_TRUE(ControlsOf(ZQV_CNTL_ACCEPT_FORMAT_REQUEST).empty());
  // A source dialog that answers 0 gives -1.
  driver_.Refuse(window_->GetLocalObject()->HwSettings().dialogMessage);
  EXPECT_EQ(window_->ShowCameraDialog(), -1);
  // The resource handle is cleared before the library is freed, so MFC is not left pointing at an
  // unloaded module.
  AfxSetResourceHandle(nullptr);
  FreeLibrary(resources);
}

}  // namespace
