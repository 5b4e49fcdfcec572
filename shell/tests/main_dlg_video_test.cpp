// The main dialog with its video windows, snapshot panel, diagnosis hook, data conference and wizards,
// over the program's own resource module and the recording zqv.dll fake on virtual time: the windows in
// their frames and the normal view's rules over the real frames, the remote frame's call-state picture
// idle and with a caller's name, picture-in-picture, undocking and docking, full screen and back, the
// camera operations and the camera dialog's veto, the shell rows on the windows, the snapshot panel's
// rows, commands, picture offer and connection-store messages, the data conference's address, listening
// and dropped files, and a wizard ended as cancelled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "auto_update.h"
#include "call_state_wnd.h"
#include "callcontrol/tests/video_fixture.h"
#include "connection/connection_store.h"
#include "data_conference.h"
#include "display/surfaces.h"
#include "full_screen_wnd.h"
#include "local_video_wnd.h"
#include "main_dlg.h"
#include "main_dlg_calls_support.h"
#include "main_dlg_test_support.h"
#include "remote_video_wnd.h"
#include "resource_ids.h"
#include "shellbase/dib_button.h"
#include "shellbase/modal_support.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_catalogue.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "snapshot_wnd.h"
#include "tvcf_wizard.h"
#include "video_frame_rules.h"

namespace {

using cfx::Backend;
using cfxtest::FakeCall;
using maindlgtest::CActionWnd;
using maindlgtest::Pump;

// Connection-store properties by their ids.
namespace cp {
constexpr WORD kCommHandle = 6, kLocalWindowHandle = 15, kRemoteWindowHandle = 16, kPhotoSendInProgress = 18,
               kPhotoRecvInProgress = 19, kRemoteCameraLive = 20, kGuestDeclinedPhoto = 26, kRemoteVideoPlaying = 27,
               kRemoteEndpointVersion = 28, kInternalChangeToSnapmode = 34, kSnapshotSendAborted = 38, kQueryAlbum = 39,
               kReceiveOnly = 25, kGuestrRejectedPhoto = 47, kSnapshotrRcvInterrupted = 50, kCameraControlsOpen = 54,
               kIlsNewLogonState = 37, kCallState = 1, kCallType = 5, kLocalVideoPlaying = 21, kVidRxChanHandle = 61,
               kRemoteEndpointLXQ = 64;
}  // namespace cp

// Message boxes answered from a script (IDOK when it runs out), each noted with its string id.
// Boxes are noted by their text: a dismissable box carries a request token in place of its string id.
class CScriptedApp : public CWinApp {
 public:
  std::vector<std::string> boxes;
  std::vector<int> answers;
  std::function<void()> during;
  bool real = false;  // the program's own box instead of the script
  int DoMessageBox(LPCSTR text, UINT type, UINT id) override {
    boxes.push_back(text ? text : "");
    if (real) return RunPhoneMessageBox(this, text, type, id, nullptr);
    if (during) during();
    if (answers.empty()) return IDOK;
    const int a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
};

// The dialog with its message filter reachable, as the application's loop calls it.
class CTestDlg : public CMainDlg {
 public:
  BOOL Filter(MSG* msg) { return PreTranslateMessage(msg); }
};

// The texts of the program's strings, as the boxes show them.
std::vector<std::string> Texts(std::initializer_list<UINT> ids) {
  std::vector<std::string> out;
  for (UINT id : ids) {
    char text[512] = {};
    LoadStringA(AfxGetResourceHandle(), id, text, sizeof text);
    out.emplace_back(text);
  }
  return out;
}

// The camera's first frame, as the video object reports it.
void PostFirstFrame(CLocalVideoWnd* w) {
  PostMessageA(w->m_hWnd, RegisterWindowMessageA(kVideoCallbackMessage), ZQV_CB_INCOMING_VIDEO_GOT_KEYFRAME, 0);
}

CRect ScreenRect(const CWnd* w) {
  CRect r(0, 0, 0, 0);
  if (w && w->m_hWnd) ::GetWindowRect(w->m_hWnd, &r);
  return r;
}

CRect InParent(const CWnd* w) {
  CRect r = ScreenRect(w);
  const HWND parent = ::GetParent(w->m_hWnd);
  ::ScreenToClient(parent, reinterpret_cast<POINT*>(&r.left));
  ::ScreenToClient(parent, reinterpret_cast<POINT*>(&r.right));
  return r;
}

class MainDialogVideo : public cfxtest::VideoTest {
 protected:
  void SetUp() override {
    VideoTest::SetUp();
    module_ = LoadLibraryExA(maindlgtest::ProgramModulePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(module_);
    AfxSetResourceHandle(module_);
    CoInitialize(nullptr);
    ASSERT_EQ(CreateConnectionProperties(), 1);
    conn_ = GetConnectionStore();
    fakes_.SetHandler(Backend::Zqv, "zqvControl", [](const FakeCall& c) -> int64_t {
      if (static_cast<int>(c.args[1]) == ZQV_CNTL_QUERY_RECV_ONLY) *c.Pointer<DWORD>(2) = 0;
      return 0;
    });
    using namespace shellid;
    maindlgtest::CreateFaceProperties(store_);
    for (WORD id :
         {kLocalSize, kRemoteSize, kFullScreen, kMirrorLocalVideo, kUseDirectX, kForceReceiveOnly, kPauseVideoOnConnect,
          kAllowCameraControlsDuringVideo, kDMSnapShots, kQueryAlbum, kDataConfAvailable, kDataConfEnabled,
          kILSLogonState, kCallType, kRemoteCameraLive, kRemoteOmbrelLXQ, kNoConstrainGuest}) {
      store_.CreateInt(id, 0, 2, nullptr, nullptr);
    }
    store_.CreateInt(kPromptAcceptSnapshot, 1, 2, nullptr, nullptr);
    store_.CreateInt(kDataConfListen, 1, 2, nullptr, nullptr);
    store_.CreateInt(kUndockedXPosition, -432, 2, nullptr, nullptr);
    store_.CreateInt(kUndockedYPosition, -432, 2, nullptr, nullptr);
    store_.CreateString(kCaptureDriverName, "None", 2, nullptr, nullptr);
    store_.CreateString(kLastPhoneNumberDialed, "", 2, nullptr, nullptr);
    store_.SetInt(nullptr, kDocked, 1);
    store_.SetInt(nullptr, kLocalSize, 1);
    store_.SetInt(nullptr, kRemoteSize, 1);
    SetShellStore(&store_);
    CMainDlg::ForgetFirstShow();
    ASSERT_TRUE(dlg_.Create(IDD_MAIN, nullptr));
    // The second start-up stage (the sides, the directory) is not what these tests watch.
    ::KillTimer(dlg_.m_hWnd, kStartupTimer);
    dlg_.ShowMainWindow(0, 1);
    Pump();
  }
  void TearDown() override {
    if (dlg_.m_hWnd) dlg_.DestroyWindow();
    SetShellStore(nullptr);
    DestroyConnectionProperties();
    CoUninitialize();
    AfxSetResourceHandle(nullptr);
    FreeLibrary(module_);
    VideoTest::TearDown();
  }
  int Shell(WORD id) { return store_.GetInt(id); }
  BOOL SetShell(WORD id, int v) { return store_.SetInt(nullptr, id, v); }
  void Command(UINT id) {
    dlg_.SendMessage(WM_COMMAND, id, 0);
    Pump();
  }
  CRect Item(UINT id) { return InParent(dlg_.GetDlgItem(id)); }

  CScriptedApp app_;
  HMODULE module_ = nullptr;
  CPropertyStore* conn_ = nullptr;
  CPropertyStore store_{kShellStoreRoot};
  CTestDlg dlg_;
};

TEST_F(MainDialogVideo, TheVideoWindowsSitInTheirFramesAndTheNormalViewLaysOutTheRealFrames) {
  CLocalVideoWnd* local = dlg_.GetLocalVideoWnd();
  CRemoteVideoWnd* remote = dlg_.GetRemoteVideoWnd();
  ASSERT_NE(local, nullptr);
  ASSERT_NE(remote, nullptr);
  ASSERT_NE(dlg_.GetLocalVideoFrame(), nullptr);
  ASSERT_NE(dlg_.GetRemoteVideoFrame(), nullptr);
  EXPECT_EQ(::GetParent(local->m_hWnd), dlg_.GetLocalVideoFrame()->m_hWnd);
  EXPECT_EQ(::GetParent(remote->m_hWnd), dlg_.GetRemoteVideoFrame()->m_hWnd);
  EXPECT_EQ(::GetParent(dlg_.GetLocalVideoFrame()->m_hWnd), dlg_.m_hWnd);
  EXPECT_EQ(local->GetStateWnd(), dlg_.GetLocalStateWnd());
  EXPECT_EQ(remote->GetStateWnd(), dlg_.GetRemoteStateWnd());
  EXPECT_EQ(dlg_.GetRemoteStateWnd()->GetState(), 3) << "idle";
  ASSERT_NE(dlg_.GetFloatingFrame(), nullptr);
  EXPECT_FALSE(::IsWindowVisible(dlg_.GetFloatingFrame()->m_hWnd)) << "docked";
  EXPECT_NE(conn_->GetInt(cp::kRemoteWindowHandle), 0);
  EXPECT_NE(conn_->GetInt(cp::kLocalWindowHandle), 0);

  // The remote frame is centred over the widest of the area and the two frames, at the area's top.
  const CRect a = Item(IDC_MAIN_REMOTE_AREA), r = InParent(dlg_.GetRemoteVideoFrame()),
              l = InParent(dlg_.GetLocalVideoFrame());
  const int w = std::max({a.Width(), r.Width(), l.Width()});
  EXPECT_EQ(r.left, a.left + (w - r.Width()) / 2);
  EXPECT_EQ(r.top, a.top);
  EXPECT_GT(l.top, r.bottom) << "docked: the local frame under the remote one";
  EXPECT_FALSE(dlg_.GetLocalVideoFrame()->HasThinBorder());
}

// The remote frame's picture as the dialog shows it, idle and while a caller is known, pixel for pixel the
// call-state window's own drawing of that state at the frame's video size.
TEST_F(MainDialogVideo, TheRemoteFrameShowsTheIdlePictureAndTheCallersNameAsTheStateWindowDrawsThem) {
  using namespace shellid;
  for (WORD id : {kCallerIDName, kCallerIDNumber, kCallerIDMisc}) store_.CreateString(id, "", 2, nullptr, nullptr);
  CCallStateWnd* state = dlg_.GetRemoteStateWnd();
  ASSERT_NE(state, nullptr);
  // The state window's drawing of `picture` at `size`, rows from the top.
  const auto render = [&](int picture, CSize size) {
    BITMAPINFOHEADER header{};
    BYTE* bits = state->RenderStateBitmap(picture, 0, 0, size.cx, size.cy, &header);
    std::vector<COLORREF> out;
    if (!bits) return out;
    const size_t row = (static_cast<size_t>(size.cx) * 3 + 3) & ~size_t{3};
    for (int y = 0; y < size.cy; ++y) {
      const BYTE* p = bits + row * static_cast<size_t>(size.cy - 1 - y);
      for (int x = 0; x < size.cx; ++x, p += 3) out.push_back(RGB(p[2], p[1], p[0]));
    }
    std::free(bits);
    return out;
  };
  callstest::Log log;
  callstest::CFakeConnection offering(&dlg_, log, "offering");
  // Should a row stop the test while the offer is held, the dialog goes before the connection it holds.
  const struct DialogFirst {
    CMainDlg& dlg;
    ~DialogFirst() {
      if (dlg.m_hWnd) dlg.DestroyWindow();
    }
  } dialogFirst{dlg_};
  const struct Row {
    const char* what;
    int kind;  // -1: nothing offered
    const char *name, *number;
    int picture;
  } rows[] = {
      {"idle", -1, "", "", 3},
      {"an arriving call", kOfferCall, "Bertil Holm", "555 0142", 19},
      {"the offer withdrawn", kOfferWithdrawn, "", "", 3},
      {"a caller's identification alone", kOfferCallerInfo, "", "555 0142", 19},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.kind == kOfferCall) offering.Force(CONN_VOICE_OFFERED);
    if (row.kind >= 0) dlg_.OnCallOffered(&offering, row.kind, row.name, row.number, "", kMediaVoice);
    ASSERT_NE(store_.GetString(kCallerIDName), nullptr);
    EXPECT_STREQ(store_.GetString(kCallerIDName), row.name);
    EXPECT_EQ(state->GetState(), row.picture);
    ASSERT_TRUE(::IsWindowVisible(state->m_hWnd));
    // The picture fills the remote video window inside the frame's border.
    const CRect frame = ScreenRect(dlg_.GetRemoteVideoFrame()), video = ScreenRect(dlg_.GetRemoteVideoWnd()),
                shown = ScreenRect(state);
    EXPECT_EQ(shown, video);
    EXPECT_EQ(video.Size(), frame.Size() - dlg_.GetRemoteVideoFrame()->GetExtraSize());
    EXPECT_EQ(video.Width() * 3, video.Height() * 4);

    dlg_.Invalidate(FALSE);
    dlg_.UpdateWindow();
    Pump();
    qz::display::Picture surface;
    ASSERT_TRUE(qz::display::CopySurface(dlg_.m_hWnd, surface));
    const CSize at = shown.TopLeft() - ScreenRect(&dlg_).TopLeft();  // the surface spans the window
    const std::vector<COLORREF> want = render(row.picture, shown.Size());
    ASSERT_EQ(want.size(), static_cast<size_t>(shown.Width()) * static_cast<size_t>(shown.Height()));
    int differ = 0;
    for (int y = 0; y < shown.Height(); ++y)
      for (int x = 0; x < shown.Width(); ++x)
        differ += surface.At(at.cx + x, at.cy + y) != want[static_cast<size_t>(y) * shown.Width() + x];
    EXPECT_EQ(differ, 0) << "of " << want.size() << " pixels";
    if (row.picture == 19) {
      // The caller is in the picture: without them the same state draws otherwise.
      store_.SetString(nullptr, kCallerIDName, "");
      store_.SetString(nullptr, kCallerIDNumber, "");
      EXPECT_NE(render(19, shown.Size()), want);
      store_.SetString(nullptr, kCallerIDName, row.name);
      store_.SetString(nullptr, kCallerIDNumber, row.number);
    }
  }
}

TEST_F(MainDialogVideo, PictureInPictureThenBackGivesTheLocalFrameItsSizeAgain) {
  CVideoFrameWnd* local = dlg_.GetLocalVideoFrame();
  const CRect before = ScreenRect(local);
  Command(ID_VIDEO_PICTURE_IN_PICTURE);
  EXPECT_EQ(Shell(shellid::kPictureInPicture), 1);
  EXPECT_TRUE(local->HasThinBorder());
  const CRect r = InParent(dlg_.GetRemoteVideoFrame()), l = InParent(local);
  EXPECT_EQ(l.TopLeft(), CPoint(r.left + 16, r.top + 16));
  // A quarter of the remote frame, kept at 4:3 by the frame.
  RECT want{0, 0, r.Width() - 3 * (r.Width() / 4), r.Height() - 3 * (r.Height() / 4)};
  local->KeepAspect(&want);
  EXPECT_EQ(l.Width(), want.right - want.left);
  EXPECT_EQ(l.Height(), want.bottom - want.top);
  EXPECT_EQ(::GetWindow(dlg_.m_hWnd, GW_CHILD), local->m_hWnd) << "on top of its siblings";

  Command(ID_VIDEO_PICTURE_IN_PICTURE);
  EXPECT_EQ(Shell(shellid::kPictureInPicture), 0);
  EXPECT_FALSE(local->HasThinBorder());
  EXPECT_EQ(ScreenRect(local).Size(), before.Size());
}

TEST_F(MainDialogVideo, UndockingMovesTheLocalFrameIntoTheFloatingFrameAndDockingBringsItBack) {
  CVideoFrameWnd* local = dlg_.GetLocalVideoFrame();
  CFloatingVideoFrameWnd* floating = dlg_.GetFloatingFrame();
  const CRect dialog = ScreenRect(&dlg_);
  Command(ID_VIDEO_DOCKED);
  EXPECT_EQ(Shell(shellid::kDocked), 0);
  EXPECT_EQ(::GetParent(local->m_hWnd), floating->m_hWnd);
  EXPECT_EQ(floating->GetChild(), local);
  EXPECT_TRUE(::IsWindowVisible(floating->m_hWnd));
  EXPECT_EQ(ScreenRect(floating).TopLeft(), CPoint(dialog.left + 137, dialog.top + 281)) << "no stored place";

  // Hidden with the dialog, shown with it.
  dlg_.ShowMainWindow(1, 0);
  EXPECT_FALSE(::IsWindowVisible(floating->m_hWnd));
  dlg_.ShowMainWindow(0, 0);
  EXPECT_TRUE(::IsWindowVisible(floating->m_hWnd));

  Command(ID_VIDEO_DOCKED);
  EXPECT_EQ(Shell(shellid::kDocked), 1);
  EXPECT_EQ(::GetParent(local->m_hWnd), dlg_.m_hWnd);
  EXPECT_EQ(floating->GetChild(), nullptr);
  EXPECT_FALSE(::IsWindowVisible(floating->m_hWnd));

  // A stored place off the screen still leaves the frame where it can be seen.
  SetShell(shellid::kUndockedXPosition, 100000);
  SetShell(shellid::kUndockedYPosition, -100000);
  Command(ID_VIDEO_DOCKED);
  const CRect at = ScreenRect(floating);
  EXPECT_LT(at.left, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_GE(at.top, 0);

  // Undocked with picture-in-picture on: the command docks it.
  Command(ID_VIDEO_PICTURE_IN_PICTURE);
  EXPECT_EQ(Shell(shellid::kDocked), 1);
  EXPECT_EQ(::GetParent(local->m_hWnd), dlg_.m_hWnd);
}

// The floating frame's places as it is moved or resized, recorded beside its own window procedure.
std::vector<CRect> g_floatingPlaces;
WNDPROC g_floatingProc = nullptr;
LRESULT RecordPlaces(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_WINDOWPOSCHANGED || message == WM_SIZE)
    g_floatingPlaces.push_back(ScreenRect(CWnd::FromHandle(hwnd)));
  return CallWindowProcA(g_floatingProc, hwnd, message, wParam, lParam);
}

TEST_F(MainDialogVideo, DockingAMinimisedFloatingFrameRestoresItUnderTheDialogHidesItAndKeepsItsPlace) {
  CFloatingVideoFrameWnd* floating = dlg_.GetFloatingFrame();
  SetShell(shellid::kUndockedXPosition, 400);
  SetShell(shellid::kUndockedYPosition, 300);
  Command(ID_VIDEO_DOCKED);
  ASSERT_EQ(Shell(shellid::kDocked), 0);
  const CRect normal = ScreenRect(floating);
  ASSERT_EQ(normal.TopLeft(), CPoint(400, 300));
  floating->SendMessage(WM_CLOSE);
  ASSERT_TRUE(floating->IsIconic()) << "Close minimises";
  const CRect icon = ScreenRect(floating);
  // Where the top skin frame lies while undocked: docking moves it.
  const CRect skin = ScreenRect(dlg_.GetSkinFrame(0));

  g_floatingPlaces.clear();
  g_floatingProc = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrA(floating->m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordPlaces)));
  Command(ID_VIDEO_DOCKED);
  ::SetWindowLongPtrA(floating->m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_floatingProc));
  EXPECT_EQ(Shell(shellid::kDocked), 1);
  EXPECT_FALSE(::IsWindowVisible(floating->m_hWnd));
  EXPECT_FALSE(floating->IsIconic()) << "hidden as a window, not as an icon";
  const CRect underTheDialog(skin.left, skin.bottom, skin.left + icon.Width(), skin.bottom + icon.Height());
  EXPECT_NE(std::find(g_floatingPlaces.begin(), g_floatingPlaces.end(), underTheDialog), g_floatingPlaces.end())
      << "restored at the top skin frame's bottom-left corner with the size it had";
  EXPECT_EQ(ScreenRect(floating), normal) << "then put back where it was";
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  ASSERT_TRUE(::GetWindowPlacement(floating->m_hWnd, &placement));
  EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWNORMAL));
  EXPECT_EQ(CRect(placement.rcNormalPosition), normal);

  // Undocked again, it comes back as a window; docked from there, it is only hidden in its place.
  Command(ID_VIDEO_DOCKED);
  EXPECT_TRUE(::IsWindowVisible(floating->m_hWnd));
  EXPECT_FALSE(floating->IsIconic());
  EXPECT_EQ(ScreenRect(floating), normal);
  Command(ID_VIDEO_DOCKED);
  EXPECT_FALSE(::IsWindowVisible(floating->m_hWnd));
  EXPECT_EQ(ScreenRect(floating), normal);
}

TEST_F(MainDialogVideo, DraggingFromBelowTheRemoteFrameUndocksWithTheHandCursors) {
  CVideoFrameWnd* local = dlg_.GetLocalVideoFrame();
  CFloatingVideoFrameWnd* floating = dlg_.GetFloatingFrame();
  const CRect skin = ScreenRect(dlg_.GetSkinFrame(0));
  const CRect r = ScreenRect(local);
  ASSERT_GT(skin.bottom, 0);
  const HCURSOR opened = LoadCursorA(module_, "IDC_OPENED_HAND");
  const HCURSOR closed = LoadCursorA(module_, "IDC_CLOSED_HAND");
  ASSERT_TRUE(opened);
  ASSERT_TRUE(closed);
  ASSERT_NE(opened, closed);
  auto send = [&](UINT message, POINT screen) {
    ::ScreenToClient(dlg_.m_hWnd, &screen);
    dlg_.SendMessage(message, message == WM_LBUTTONDOWN ? MK_LBUTTON : 0, MAKELPARAM(screen.x, screen.y));
  };
  dlg_.SetFocus();
  // Below the local frame, within its width: in the grab zone.
  const POINT p{r.left + 20, r.bottom + 10};
  send(WM_MOUSEMOVE, POINT{skin.left + 20, skin.bottom - 20});
  EXPECT_EQ(::GetCapture(), nullptr) << "above the zone";
  send(WM_MOUSEMOVE, p);
  EXPECT_EQ(::GetCapture(), dlg_.m_hWnd);
  EXPECT_EQ(::GetCursor(), opened);
  send(WM_MOUSEMOVE, r.CenterPoint());
  EXPECT_EQ(::GetCapture(), nullptr) << "the local frame is not part of the zone";
  EXPECT_EQ(::GetCursor(), LoadCursorA(nullptr, IDC_ARROW));
  // A press and release without a move only changes the hand.
  send(WM_MOUSEMOVE, p);
  send(WM_LBUTTONDOWN, p);
  EXPECT_EQ(::GetCursor(), closed);
  send(WM_LBUTTONUP, p);
  EXPECT_EQ(::GetCursor(), opened);
  EXPECT_EQ(Shell(shellid::kDocked), 1);

  // A press and a move: the floating frame takes the picture where the press was.
  send(WM_LBUTTONDOWN, p);
  send(WM_MOUSEMOVE, POINT{p.x + 6, p.y + 4});
  const int caption = GetSystemMetrics(SM_CYCAPTION);
  const CPoint expected(r.left - 10, r.top + p.y - r.bottom - caption - 20);
  EXPECT_EQ(Shell(shellid::kDocked), 0);
  EXPECT_EQ(Shell(shellid::kUndockedXPosition), expected.x);
  EXPECT_EQ(Shell(shellid::kUndockedYPosition), expected.y);
  EXPECT_EQ(floating->GetChild(), local);
  EXPECT_EQ(ScreenRect(floating).TopLeft(), expected);
  EXPECT_NE(::GetCapture(), dlg_.m_hWnd);
  // Undocked, the zone arms nothing.
  send(WM_MOUSEMOVE, p);
  EXPECT_NE(::GetCapture(), dlg_.m_hWnd);
}

TEST_F(MainDialogVideo, FullScreenTakesBothWindowsAndEscapeGivesThemBackToTheirFrames) {
  CLocalVideoWnd* local = dlg_.GetLocalVideoWnd();
  CRemoteVideoWnd* remote = dlg_.GetRemoteVideoWnd();
  Command(ID_REMOTE_FULL_SCREEN);
  EXPECT_EQ(dlg_.GetFullScreenWnd(), nullptr) << "only during video";

  const CRect localBefore = InParent(local), remoteBefore = InParent(remote);
  SetShell(shellid::kCallState, 10);
  Command(ID_REMOTE_FULL_SCREEN);
  CFullScreenWnd* full = dlg_.GetFullScreenWnd();
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(Shell(shellid::kFullScreen), 1);
  EXPECT_EQ(Shell(shellid::kPictureInPicture), 1);
  EXPECT_FALSE(::IsWindowVisible(dlg_.GetMenuFrame()->m_hWnd)) << "row 19 hides the menu frame";
  EXPECT_EQ(ScreenRect(full), CRect(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)));
  EXPECT_EQ(::GetParent(remote->m_hWnd), full->m_hWnd);
  ASSERT_NE(full->GetPipWnd(), nullptr);
  EXPECT_EQ(ScreenRect(full->GetPipWnd()), CRect(5, 5, 204, 153));
  EXPECT_EQ(::GetParent(local->m_hWnd), full->GetPipWnd()->m_hWnd);
  EXPECT_EQ(InParent(local), CRect(2, 2, 197, 146)) << "195 x 144 at (2, 2)";
  Command(ID_REMOTE_FULL_SCREEN);
  EXPECT_EQ(dlg_.GetFullScreenWnd(), full) << "one full-screen window";
  // Picture-in-picture off and on again in full screen: the local video back in its frame, then one
  // picture-in-picture window again.
  Command(ID_VIDEO_PICTURE_IN_PICTURE);
  EXPECT_EQ(full->GetPipWnd(), nullptr);
  EXPECT_EQ(::GetParent(local->m_hWnd), dlg_.GetLocalVideoFrame()->m_hWnd);
  EXPECT_FALSE(dlg_.GetLocalVideoFrame()->HasThinBorder());
  Command(ID_VIDEO_PICTURE_IN_PICTURE);
  CPipWnd* pip = full->GetPipWnd();
  ASSERT_NE(pip, nullptr);
  EXPECT_EQ(::GetParent(local->m_hWnd), pip->m_hWnd);
  full->ShowPictureInPicture(TRUE);
  EXPECT_EQ(full->GetPipWnd(), pip) << "on twice: one window";

  MSG esc{};
  esc.hwnd = full->m_hWnd;
  esc.message = WM_KEYDOWN;
  esc.wParam = VK_ESCAPE;
  EXPECT_TRUE(dlg_.Filter(&esc));
  Pump();
  EXPECT_EQ(dlg_.GetFullScreenWnd(), nullptr);
  EXPECT_EQ(Shell(shellid::kFullScreen), 0);
  EXPECT_EQ(Shell(shellid::kPictureInPicture), 0) << "as before full screen";
  EXPECT_TRUE(::IsWindowVisible(dlg_.GetMenuFrame()->m_hWnd));
  EXPECT_EQ(::GetParent(remote->m_hWnd), dlg_.GetRemoteVideoFrame()->m_hWnd);
  EXPECT_EQ(::GetParent(local->m_hWnd), dlg_.GetLocalVideoFrame()->m_hWnd);
  EXPECT_EQ(InParent(local), localBefore);
  EXPECT_EQ(InParent(remote), remoteBefore);
}

TEST_F(MainDialogVideo, LeavingVideoOrClosingTheFullScreenWindowLeavesFullScreenFirst) {
  SetShell(shellid::kCallState, 10);
  Command(ID_REMOTE_FULL_SCREEN);
  ASSERT_NE(dlg_.GetFullScreenWnd(), nullptr);
  // A call leaving video ends full screen.
  SetShell(shellid::kCallState, 11);
  EXPECT_EQ(dlg_.GetFullScreenWnd(), nullptr);
  SetShell(shellid::kCallState, 10);
  Command(ID_REMOTE_FULL_SCREEN);
  ASSERT_NE(dlg_.GetFullScreenWnd(), nullptr);
  // Alt+F4 on the full-screen window leaves full screen, then closes the dialog (the window asks the
  // program's main window).
  app_.m_pMainWnd = &dlg_;
  app_.answers = {IDNO};
  ::SendMessageA(dlg_.GetFullScreenWnd()->m_hWnd, WM_CLOSE, 0, 0);
  Pump();
  // The dialog's own close then asks its exit question (no connection here: the idle one).
  ASSERT_FALSE(app_.boxes.empty());
  EXPECT_EQ(app_.boxes.back(), Texts({61167}).front());
  EXPECT_EQ(Shell(shellid::kFullScreen), 0);
  app_.m_pMainWnd = nullptr;
}

TEST_F(MainDialogVideo, DestroyedInFullScreenTheDialogHandsTheVideoWindowsBackFirst) {
  SetShell(shellid::kCallState, 10);
  Command(ID_REMOTE_FULL_SCREEN);
  ASSERT_NE(dlg_.GetFullScreenWnd(), nullptr);
  dlg_.DestroyWindow();
  EXPECT_EQ(dlg_.GetFullScreenWnd(), nullptr);
  EXPECT_EQ(dlg_.GetLocalVideoWnd(), nullptr);
  EXPECT_EQ(Shell(shellid::kFullScreen), 0);
}

TEST_F(MainDialogVideo, TheCameraFollowsPauseAndAVideoRequestIsRefusedWhileTheCameraDialogIsOpen) {
  CLocalVideoWnd* local = dlg_.GetLocalVideoWnd();
  PostFirstFrame(local);
  ASSERT_EQ(dlg_.StartLocalVideo(TRUE), 1);
  EXPECT_EQ(Shell(shellid::kVideoReady), 2);
  EXPECT_TRUE(local->IsCameraOn());
  EXPECT_EQ(Shell(shellid::kReceiveOnly), 1) << "capture device \"None\"";
  SetShell(shellid::kVideoPause, 1);
  EXPECT_FALSE(local->IsCameraOn());
  EXPECT_EQ(Shell(shellid::kVideoReady), 1);
  PostFirstFrame(local);
  SetShell(shellid::kVideoPause, 0);
  EXPECT_TRUE(local->IsCameraOn());
  SetShell(shellid::kMirrorLocalVideo, 1);
  EXPECT_TRUE(local->IsMirrored());
  // The quality slider reaches the remote window only during a connected call.
  SetShell(shellid::kVideoQuality, 4000);
  EXPECT_NE(dlg_.GetRemoteVideoWnd()->GetVideoQuality(), 4000);
  SetShell(shellid::kCallState, 5);
  EXPECT_EQ(dlg_.GetRemoteVideoWnd()->GetVideoQuality(), 4000) << "state 5 sends the current quality";
  SetShell(shellid::kVideoQuality, 4500);
  EXPECT_EQ(dlg_.GetRemoteVideoWnd()->GetVideoQuality(), 4500);
  SetShell(shellid::kCallState, 1);

  // While the source dialog is open the video operations refuse with 61130 before they reach a
  // connection, and a video call state is still refused as the last guard.
  struct Watch {
    CMainDlg* dlg;
    CPropertyStore* shell;
    BOOL accepted = TRUE;
    int results[4] = {};
    static int On(void*, int id, void* context) {
      auto* w = static_cast<Watch*>(context);
      if (id == cp::kCameraControlsOpen && GetConnectionStore()->GetInt(cp::kCameraControlsOpen) == 1) {
        w->results[0] = w->dlg->RequestVideo();
        w->results[1] = w->dlg->AnswerVideo(TRUE);
        w->results[2] = w->dlg->StartCall("5550101", 2, 2, 2, "");
        w->results[3] = w->dlg->StartCall("5550101", 2, 2, 1, "") == E_FAIL;
        w->accepted = w->shell->SetInt(nullptr, shellid::kCallState, 7);
      }
      return 1;
    }
  } watch{&dlg_, &store_};
  conn_->AddCallback(&watch, &Watch::On, &watch, TRUE);
  Command(ID_CAMERA_SETTINGS);
  conn_->RemoveCallback(&watch);
  EXPECT_EQ(watch.results[0], E_FAIL);
  EXPECT_EQ(watch.results[1], E_FAIL);
  EXPECT_EQ(watch.results[2], E_FAIL);
  EXPECT_EQ(watch.results[3], 0) << "a voice call is not the camera's business";
  EXPECT_FALSE(watch.accepted);
  EXPECT_EQ(Shell(shellid::kCallState), 1);
  const std::string refused = Texts({IDS_CAMERA_DIALOG_OPEN})[0];
  EXPECT_EQ(std::count(app_.boxes.begin(), app_.boxes.end(), refused), 4) << "three operations and the veto";

  // During video the settings need AllowCameraControlsDuringVideo.
  app_.boxes.clear();
  SetShell(shellid::kCallState, 10);
  Command(ID_CAMERA_SETTINGS);
  EXPECT_EQ(app_.boxes, Texts({61129}));
}

// The camera's settings hold the capture device: an arriving call is refused with its box, and a call
// that ends under them goes without the call-ended box.
TEST_F(MainDialogVideo, WhileTheCameraSettingsAreOpenAnOfferIsRefusedAndAnEndedCallAsksNothing) {
  using namespace shellid;
  PostFirstFrame(dlg_.GetLocalVideoWnd());
  ASSERT_EQ(dlg_.StartLocalVideo(TRUE), 1);
  for (WORD id : {kCallerIDName, kCallerIDNumber, kCallerIDMisc}) store_.CreateString(id, "", 2, nullptr, nullptr);
  store_.CreateInt(kAutoAnswer, 0, 2, nullptr, nullptr);
  callstest::Log log;
  callstest::CFakeConnection offering(&dlg_, log, "offering");
  const struct DialogFirst {
    CMainDlg& dlg;
    ~DialogFirst() {
      if (dlg.m_hWnd) dlg.DestroyWindow();
    }
  } dialogFirst{dlg_};
  // `during` runs once the settings are open.
  std::function<void()> during;
  struct Watch {
    std::function<void()>* during;
    static int On(void*, int id, void* context) {
      auto* w = static_cast<Watch*>(context);
      if (id == cp::kCameraControlsOpen && GetConnectionStore()->GetInt(cp::kCameraControlsOpen) == 1 && *w->during)
        std::exchange(*w->during, nullptr)();
      return 1;
    }
  } watch{&during};
  conn_->AddCallback(&watch, &Watch::On, &watch, TRUE);
  const std::string callEnded = Texts({maindlg::box::kCallEnded})[0];

  // An offer: the telephone box (no Internet connection here), the offer hung up, nothing of it kept.
  during = [&] {
    offering.Force(CONN_VOICE_OFFERED);
    dlg_.OnCallOffered(&offering, kOfferCall, "Bertil Holm", "555 0142", "", kMediaVoice);
  };
  app_.boxes.clear();
  Command(ID_CAMERA_SETTINGS);
  EXPECT_EQ(std::count(app_.boxes.begin(), app_.boxes.end(), Texts({IDS_CALL_REFUSED_CAMERA_OPEN_POTS})[0]), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "offering to " + std::to_string(CONN_IDLE)), 1);
  EXPECT_EQ(Shell(kCallState), 1);
  EXPECT_STREQ(store_.GetString(kCallerIDName), "");

  // A connected call the peer ends: 61148 only when the settings are closed.
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open ? "settings open" : "settings closed");
    offering.Force(CONN_VOICE_OFFERED);
    dlg_.OnCallOffered(&offering, kOfferCall, "Bertil Holm", "555 0142", "", kMediaVoice);
    offering.Force(CONN_VOICE_CONNECTED);
    dlg_.OnConnected(&offering, kMediaVoice);
    ASSERT_EQ(Shell(kCallState), 5);
    app_.boxes.clear();
    const auto end = [&] { dlg_.OnDisconnected(&offering, kMediaVoice, kReasonOther); };
    if (open) {
      during = end;
      Command(ID_CAMERA_SETTINGS);
    } else {
      end();
    }
    EXPECT_EQ(std::count(app_.boxes.begin(), app_.boxes.end(), callEnded), open ? 0 : 1);
    EXPECT_EQ(Shell(kCallState), 1);
  }
  conn_->RemoveCallback(&watch);
}

TEST_F(MainDialogVideo, ADisplayChangeRestartsTheRemoteAndThenTheLocalWindowOnce) {
  PostFirstFrame(dlg_.GetLocalVideoWnd());
  ASSERT_EQ(dlg_.StartLocalVideo(TRUE), 1);
  // A video call's receive channel from a peer.
  conn_->SetInt(nullptr, cp::kRemoteEndpointVersion, 0x0300);
  conn_->SetInt(nullptr, cp::kCallType, VFX_CALL_TYPE_H323);
  conn_->SetInt(nullptr, cp::kCallState, 10);
  conn_->SetInt(nullptr, cp::kVidRxChanHandle, static_cast<int>(ChannelToken()));
  ASSERT_TRUE(dlg_.GetRemoteVideoWnd()->IsReceiving());
  // Each window's stop writes its playing flag: the order of those writes is the order of the restarts.
  struct Watch {
    std::vector<WORD> stops;
    static int On(void*, int id, void* context) {
      auto* w = static_cast<Watch*>(context);
      // One window's restart may write its flag more than once; a run of them is one restart.
      if ((id == cp::kRemoteVideoPlaying || id == cp::kLocalVideoPlaying) && GetConnectionStore()->GetInt(id) == 0 &&
          (w->stops.empty() || w->stops.back() != id))
        w->stops.push_back(static_cast<WORD>(id));
      return 1;
    }
  } watch;
  conn_->AddCallback(&watch, &Watch::On, &watch, FALSE);
  PostFirstFrame(dlg_.GetLocalVideoWnd());
  dlg_.SendMessage(0x007E /* WM_DISPLAYCHANGE */, 32, 0);
  Pump();
  conn_->RemoveCallback(&watch);
  EXPECT_EQ(watch.stops, (std::vector<WORD>{cp::kRemoteVideoPlaying, cp::kLocalVideoPlaying}));
  EXPECT_TRUE(dlg_.GetRemoteVideoWnd()->IsReceiving());
  EXPECT_TRUE(dlg_.GetLocalVideoWnd()->IsCameraOn());
}

TEST_F(MainDialogVideo, TheSnapshotPanelSitsOnItsPlaceholderAndItsRowsAndCommandsReachIt) {
  CSnapshotWnd* panel = dlg_.GetSnapshotPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(InParent(panel), Item(IDC_MAIN_SNAPSHOT_PANEL));
  EXPECT_FALSE(panel->IsWindowVisible());

  // Which call states let the snapshot view open.
  struct Row {
    int state, playing, version, comm;
    bool can;
  } rows[] = {
      {1, 0, 0, 0, true},  {5, 0, 0, 0, true},   {7, 0, 0, 0, false},  {8, 1, 0, 0, true},  {9, 0, 1, 1, false},
      {11, 1, 0, 0, true}, {10, 1, 0, 1, false}, {10, 0, 2, 0, false}, {10, 0, 2, 1, true}, {12, 0, 0, 0, true},
  };
  for (const Row& r : rows) {
    store_.SetInt(nullptr, shellid::kCallState, r.state);
    store_.SetInt(nullptr, shellid::kRemoteVideoPlaying, r.playing);
    store_.SetInt(nullptr, shellid::kRemoteOmbrelVersion, r.version);
    conn_->SetInt(nullptr, cp::kCommHandle, r.comm);
    EXPECT_EQ(dlg_.CanEnterSnapshotView(), r.can) << r.state << " " << r.playing << " " << r.version << " " << r.comm;
  }
  SetShell(shellid::kCallState, 1);
  conn_->SetInt(nullptr, cp::kCommHandle, 0);

  // The snapshot view: with a receive-only camera the album shows, and the empty album sends nothing.
  conn_->SetInt(nullptr, cp::kReceiveOnly, 1);
  SetShell(shellid::kReceiveOnly, 1);
  SetShell(shellid::kViewMode, 1);
  EXPECT_TRUE(panel->IsWindowVisible());
  EXPECT_EQ(Shell(shellid::kSnapMode), 1);
  EXPECT_FALSE(dlg_.GetButton(IDC_SNAPSHOT_SEND)->IsEnabled());
  EXPECT_FALSE(dlg_.GetButton(IDC_SNAPSHOT_DELETE)->IsEnabled());
  Command(IDC_SNAPSHOT_PAGE);
  EXPECT_EQ(Shell(shellid::kSnapView), 1);
  Command(IDC_SNAPSHOT_THUMBNAILS);
  EXPECT_EQ(Shell(shellid::kSnapView), 0);
  // An empty album's delete asks and deletes nothing.
  app_.answers = {IDYES};
  Command(IDC_SNAPSHOT_DELETE);
  EXPECT_EQ(app_.boxes, Texts({IDS_ALBUM_DELETE_PICTURE}));
  Command(IDC_SNAPSHOT_BACK);
  EXPECT_EQ(Shell(shellid::kViewMode), 0);
  EXPECT_FALSE(panel->IsWindowVisible());
}

TEST_F(MainDialogVideo, APictureOfferIsAskedAboutOnlyInVideoAndTheAnswerReachesThePanel) {
  CSnapshotWnd* panel = dlg_.GetSnapshotPanel();
  ASSERT_NE(panel, nullptr);
  const UINT internal = RegisterWindowMessageA("Velor.Palisant.Ombrel.2.0.Internal");
  // Not in a voice call.
  SetShell(shellid::kCallState, 5);
  dlg_.SendMessage(internal, 1, 0);
  EXPECT_TRUE(app_.boxes.empty());
  EXPECT_EQ(Shell(shellid::kViewMode), 0);

  // In video: asked, with the prompt timer running meanwhile; No declines.
  SetShell(shellid::kCallState, 10);
  bool timerRan = false;
  app_.during = [&] { timerRan = ::KillTimer(dlg_.m_hWnd, kPromptTimer) != FALSE; };
  app_.answers = {IDNO};
  dlg_.SendMessage(internal, 1, 0);
  EXPECT_EQ(app_.boxes, Texts({IDS_MAIN_PICTURE_OFFER}));
  EXPECT_TRUE(timerRan);
  EXPECT_EQ(Shell(shellid::kViewMode), 0);
  EXPECT_EQ(panel->OfferCaption(), "");
  app_.during = nullptr;

  // The user's standing no: declined without a question.
  app_.boxes.clear();
  SetShell(shellid::kDMSnapShots, 1);
  dlg_.SendMessage(internal, 1, 0);
  EXPECT_TRUE(app_.boxes.empty());
  EXPECT_EQ(Shell(shellid::kViewMode), 0);

  // Yes: the snapshot view's album, and the panel receives under string 61820.
  SetShell(shellid::kDMSnapShots, 0);
  app_.answers = {IDYES};
  dlg_.SendMessage(internal, 1, 0);
  EXPECT_EQ(Shell(shellid::kViewMode), 1);
  EXPECT_EQ(Shell(shellid::kSnapMode), 1);
  EXPECT_EQ(Shell(shellid::kSnapView), 0);
  char text[256] = {};
  LoadStringA(module_, IDS_STATUS_RECEIVING_PICTURE, text, sizeof text);
  EXPECT_EQ(panel->OfferCaption(), text);
}

TEST_F(MainDialogVideo, AnUnansweredPictureOfferDeclinesItselfAfterTwentyFiveSeconds) {
  CSnapshotWnd* panel = dlg_.GetSnapshotPanel();
  ASSERT_NE(panel, nullptr);
  const UINT internal = RegisterWindowMessageA("Velor.Palisant.Ombrel.2.0.Internal");
  SetShell(shellid::kCallState, 10);
  app_.real = true;
  app_.m_pMainWnd = &dlg_;
  // Inside the question's own loop: the clock to just before 25 s, then past it.
  CActionWnd action;
  HWND box = nullptr;
  bool upJustBefore = false;
  action.Post([&] {
    box = ::GetActiveWindow();
    qz::Clock::Advance(24'900);
    action.Post([&] {
      upJustBefore = ::IsWindow(box) && ::IsWindowVisible(box);
      // The prompt timer then ends the question as No (a box that stayed would hold the test to its
      // time-out).
      qz::Clock::Advance(200);
    });
  });
  dlg_.SendMessage(internal, 1, 0);
  app_.real = false;
  app_.m_pMainWnd = nullptr;
  EXPECT_EQ(app_.boxes, Texts({IDS_MAIN_PICTURE_OFFER}));
  ASSERT_NE(box, dlg_.m_hWnd);
  EXPECT_TRUE(upJustBefore) << "still asking at 24.9 s";
  EXPECT_FALSE(::IsWindow(box)) << "gone after 25 s";
  EXPECT_EQ(Shell(shellid::kViewMode), 0) << "declined: no snapshot view";
  EXPECT_EQ(panel->OfferCaption(), "");
  EXPECT_FALSE(::KillTimer(dlg_.m_hWnd, kPromptTimer)) << "the prompt timer stopped with the question";
}

TEST_F(MainDialogVideo, TheConnectionStoreObserverMirrorsAndSaysWhatThePeerDidWithAPicture) {
  struct Row {
    WORD conn;
    WORD shell;  // 0: a box instead
    UINT box;
  } rows[] = {
      {cp::kPhotoSendInProgress, shellid::kSendingSnap, 0},
      {cp::kPhotoRecvInProgress, shellid::kReceivingSnap, 0},
      {cp::kRemoteVideoPlaying, shellid::kRemoteVideoPlaying, 0},
      {cp::kRemoteCameraLive, shellid::kRemoteCameraLive, 0},
      {cp::kRemoteEndpointVersion, shellid::kRemoteOmbrelVersion, 0},
      {cp::kRemoteEndpointLXQ, shellid::kRemoteOmbrelLXQ, 0},
      {cp::kGuestDeclinedPhoto, 0, 61407},
      {cp::kGuestrRejectedPhoto, 0, 61418},
      {cp::kSnapshotSendAborted, 0, 61156},
      {cp::kSnapshotrRcvInterrupted, 0, 61410},
  };
  for (const Row& r : rows) {
    app_.boxes.clear();
    conn_->SetInt(nullptr, r.conn, 1);
    Pump();
    if (r.shell) {
      EXPECT_EQ(Shell(r.shell), 1) << r.conn;
      conn_->SetInt(nullptr, r.conn, 0);
      EXPECT_EQ(Shell(r.shell), 0) << r.conn;
    } else {
      EXPECT_EQ(app_.boxes, Texts({r.box})) << r.conn;
      conn_->SetInt(nullptr, r.conn, 0);
    }
  }
  // A view request goes to SnapThumbState, and a query for the album's room to QueryAlbum.
  conn_->SetInt(nullptr, cp::kInternalChangeToSnapmode, 1);
  EXPECT_EQ(Shell(shellid::kSnapThumbState), 1);
  conn_->SetInt(nullptr, cp::kQueryAlbum, 1);
  EXPECT_EQ(Shell(shellid::kQueryAlbum), 1);
}

TEST_F(MainDialogVideo, TheDataConferenceGetsThePeerListensAndSendsDroppedFilesOnlyWhenEnabled) {
  CDataConference* conference = dlg_.GetMenuFrame()->GetDataConference();
  ASSERT_NE(conference, nullptr);
  static const char kFiles[] = "C:\\a.txt\0C:\\b.bmp\0";
  dlg_.OnDropFiles(kFiles);
  EXPECT_TRUE(conference->GetFileList().empty()) << "DataConfEnabled 0";

  SetShell(shellid::kDataConfAvailable, 1);
  SetShell(shellid::kDataConfEnabled, 1);
  SetShell(shellid::kRemoteVideoPlaying, 1);
  EXPECT_EQ(conference->GetAddress(), "COM8") << "not the Internet connection";
  EXPECT_EQ(Shell(shellid::kDataConfListen), 4);
  SetShell(shellid::kDataConfEnabled, 0);
  EXPECT_EQ(Shell(shellid::kDataConfListen), 1);

  SetShell(shellid::kDataConfEnabled, 1);
  dlg_.OnDropFiles(kFiles);
  ASSERT_EQ(conference->GetFileList().size(), 2u);
  EXPECT_EQ(conference->GetFileList()[0], "C:\\a.txt");
  EXPECT_EQ(conference->GetFileList()[1], "C:\\b.bmp");
  // The remote window's drop block reaches the same list.
  ASSERT_NE(dlg_.GetRemoteVideoWnd()->GetListener(), nullptr);
  std::vector<char> block(20, 0);
  block[0] = 20;
  const std::string name = "C:\\c.txt";
  block.insert(block.end(), name.begin(), name.end());
  block.push_back(0);
  block.push_back(0);
  dlg_.GetRemoteVideoWnd()->GetListener()->OnDrop(block.data(), block.size());
  ASSERT_EQ(conference->GetFileList().size(), 1u);
  EXPECT_EQ(conference->GetFileList()[0], "C:\\c.txt");
}

TEST_F(MainDialogVideo, TheOptionsSheetRunsBusyBehindAHiddenOwnerAndADismissEndsIt) {
  // The dismiss needs the thread's main window, as the program has.
  app_.m_pMainWnd = &dlg_;
  CActionWnd action;
  bool seen = false;
  int busy = 0;
  action.Post([&] {
    seen = dlg_.GetOptionsSheet() != nullptr;
    busy = Shell(shellid::kBusyState0);
    DismissAllModals();
  });
  Command(ID_OPTIONS);
  EXPECT_TRUE(seen);
  EXPECT_EQ(busy, 1);
  EXPECT_EQ(dlg_.GetOptionsSheet(), nullptr);
  EXPECT_EQ(Shell(shellid::kBusyState0), 0);
  ASSERT_NE(dlg_.GetDiagnosisHook(), nullptr);
  EXPECT_EQ(dlg_.GetOptionsHost()->RunAutoUpdate(dlg_.m_hWnd), 0);
  // The directory log-on state reaches the diagnosis hook.
  SetShell(shellid::kILSLogonState, 3);
  EXPECT_EQ(conn_->GetInt(cp::kIlsNewLogonState), 3);
  app_.m_pMainWnd = nullptr;
}

TEST_F(MainDialogVideo, TheHiddenUpdateWindowLivesAsLongAsTheDialog) {
  CAutoUpdateWnd* update = dlg_.GetAutoUpdateWnd();
  ASSERT_NE(update, nullptr);
  const HWND hwnd = update->m_hWnd;
  ASSERT_TRUE(hwnd);
  char title[64] = {};
  ::GetWindowTextA(hwnd, title, sizeof title);
  EXPECT_STREQ(title, "AutoUpdateHidden");
  EXPECT_FALSE(::IsWindowVisible(hwnd));
  EXPECT_EQ(::GetWindow(hwnd, GW_OWNER), dlg_.m_hWnd);
  dlg_.DestroyWindow();
  EXPECT_EQ(dlg_.GetAutoUpdateWnd(), nullptr);
  EXPECT_FALSE(::IsWindow(hwnd));
}

TEST_F(MainDialogVideo, AGuidedWizardEndsAsCancelledAndAnOfferItDoesNotWaitForIsLeftToTheQuestion) {
  EXPECT_FALSE(dlg_.WizardTakesOfferedVideo()) << "no wizard";
  CActionWnd action;
  BOOL took = TRUE;
  bool running = false;
  action.Post([&] {
    running = dlg_.GetTvcfWizard() != nullptr;
    took = dlg_.WizardTakesOfferedVideo();
    dlg_.WizardVideoConnected();
    dlg_.EndWizardAsCancelled();
  });
  EXPECT_EQ(dlg_.RunTvcfWizard(1, nullptr), IDCANCEL);
  EXPECT_TRUE(running);
  EXPECT_FALSE(took) << "the first page of mode 1 does not wait for an offer";
  EXPECT_EQ(dlg_.GetTvcfWizard(), nullptr);
}

}  // namespace
