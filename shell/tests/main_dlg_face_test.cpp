// The main dialog's face over the program's own resource module: the buttons and sliders of every call
// state, the privacy button, both views' layouts against hand-computed numbers, the move rule, the status
// row, the shell properties that change what is drawn, the mixers, the painting as pixels, keys, tooltips
// and the refused suspend.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "call_state_wnd.h"
#include "call_status_bar.h"
#include "dib_indicator.h"
#include "dib_slider.h"
#include "display/png.h"
#include "display/surfaces.h"
#include "resources/container.h"
#include "shellbase/tests/root_files.h"
#include "kernel/clock.h"
#include "kernel/drivemap.h"
#include "main_dlg.h"
#include "main_dlg_test_support.h"
#include "phone_app.h"
#include "phone_app_helpers.h"
#include "resource_ids.h"
#include "shellbase/dib_button.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_catalogue.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "shellbase/skin_frame.h"
#include "shellbase/tooltip_helper.h"
#include "user/commctrl.h"
#include "win32.h"
#include "test_env.h"

namespace {

using maindlgtest::CRecordingApp;
using maindlgtest::ProgramModulePath;
using maindlgtest::Pump;

using namespace shellid;

// Counts the commands that reach the dialog, and records the menus tracked with it as owner, closing
// each as soon as it waits for input.
class CCountingDlg : public CMainDlg {
 public:
  // Incremented by the OnCall entry of the message map below, so a test can tell whether a press
  // of the call button reached the dialog as a command.
  int calls = 0;
  // Menu handles in the order in which the menus opened. They are borrowed from the dialog's own
  // menus and are kept just for comparison, so nothing here destroys them.
  std::vector<HMENU> tracked;
  using CMainDlg::PreTranslateMessage;

 protected:
  void OnCall() { ++calls; }
  // Watches two messages and then passes every message on, so CMainDlg still does its own work for
  // them. Without the closing step a test that opens a menu would stay inside the menu's modal
  // loop, because no user is there to choose an item.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    // The high word of lParam is nonzero when the window menu opens, so the test for 0 keeps that
    // one out of the record.
    if (message == WM_INITMENUPOPUP && HIWORD(lParam) == 0) tracked.push_back(reinterpret_cast<HMENU>(wParam));
    // A menu loop sends WM_ENTERIDLE to the owner once it has no more messages to handle. Ending
    // the menu there lets it open fully first, so its WM_INITMENUPOPUP has already been recorded.
    if (message == WM_ENTERIDLE && wParam == MSGF_MENU) EndMenu();
    return CMainDlg::WindowProc(message, wParam, lParam);
  }
  DECLARE_MESSAGE_MAP()
};
// The derived class's map is searched before that of CMainDlg, so the call command ends in the
// counter and the base class's handler for it does not start a call from a test.
BEGIN_MESSAGE_MAP(CCountingDlg, CMainDlg)
ON_COMMAND(IDC_MAIN_CALL, OnCall)
END_MESSAGE_MAP()

CRect ClientRectOf(HWND dlg, HWND child) {
  // GetWindowRect gives screen coordinates, so the two corners are converted one after the other,
  // each pair of longs in the rectangle being read as a POINT. The result has the same origin as
  // the hand-computed layout numbers.
  CRect r;
  ::GetWindowRect(child, &r);
  ::ScreenToClient(dlg, reinterpret_cast<POINT*>(&r.left));
  ::ScreenToClient(dlg, reinterpret_cast<POINT*>(&r.right));
  return r;
}

// Sets up the surroundings in the order the dialog depends on them: resource module, property
// store, then the window, which each test creates itself through Create(). A test can thus set
// properties or swap the module beforehand and have the dialog start with them. TearDown takes
// things away in the reverse order.
class MainFace : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded as a data file, the module supplies its dialog template, pictures and strings without
    // any of its code being run.
    module_ = LoadLibraryExA(ProgramModulePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(module_);
    AfxSetResourceHandle(module_);
    maindlgtest::CreateFaceProperties(store_);
    SetShellStore(&store_);
    // What this resets belongs to the class, not to dlg_, so it would otherwise carry over from
    // the dialog of an earlier test. A test that creates two dialogs one after the other calls it
    // again in between.
    CMainDlg::ForgetFirstShow();
  }
  void TearDown() override {
    // The window goes first, while its store and its resource module are still there, and the Pump
    // delivers what its destruction left in the queue. A test that has already destroyed the
    // dialog leaves m_hWnd null and skips this step.
    if (dlg_.m_hWnd) dlg_.DestroyWindow();
    Pump();
    SetShellStore(nullptr);
    AfxSetResourceHandle(nullptr);
    FreeLibrary(module_);
  }
  // Properties that must hold from the start, such as Docked or LXQ, have to be set before this
  // call. A failed ASSERT in here ends this helper but not the calling test, which goes on to its
  // next line.
  void Create() {
    ASSERT_TRUE(dlg_.Create(IDD_MAIN, nullptr));
    // The second start-up stage (sides, notices) belongs to the call side's own tests.
    ::KillTimer(dlg_.m_hWnd, kStartupTimer);
    dlg_.ShowMainWindow(0, 1);
    Pump();
  }
  CDIBButton* B(UINT id) { return dlg_.GetButton(id); }
  // IsWindowVisible also looks at the parents, so this answers true just when the dialog itself
  // has been shown, which Create() does.
  bool Shown(UINT id) { return ::IsWindowVisible(::GetDlgItem(dlg_.m_hWnd, static_cast<int>(id))) != FALSE; }
  // Works for hidden controls too, since a hidden window keeps its rectangle. The painting tests
  // use this to look at the place a hidden button has left.
  CRect Item(UINT id) { return ClientRectOf(dlg_.m_hWnd, ::GetDlgItem(dlg_.m_hWnd, static_cast<int>(id))); }
  // The layout tests take index 0 as the top skin frame, 1 as the right one and 2 as the left one.
  CRect Frame(int i) { return ClientRectOf(dlg_.m_hWnd, dlg_.GetSkinFrame(i)->m_hWnd); }

  // The order of these members matters: the application object and the store are constructed
  // before the dialog and destroyed after it, so the dialog never outlives what it uses.
  CRecordingApp app_;
  HMODULE module_ = nullptr;
  CPropertyStore store_{kShellStoreRoot};
  CCountingDlg dlg_;
};

// One row of expectations for a call state. The menu buttons share the column of the button they
// stand beside, and restEnabled covers the privacy button, its menu button and both sliders.
struct ButtonsRow {
  int state;
  bool call, hangUp, hangUpEnabled, answer, videoEnabled, videoChecked, videoMenuEnabled, restEnabled;
};

// With neither connection, no modem and no voice call begun: the table of call states.
const ButtonsRow kButtonRows[] = {
    // state call  hangUp hangUpE answer videoE videoC videoMenuE rest
    {1, true, false, false, false, false, false, true, true},
    {2, false, true, true, false, false, false, false, false},
    {3, false, false, false, true, false, false, false, false},
    {4, false, true, true, false, false, false, false, false},
    {5, false, true, true, false, false, false, true, true},
    {6, false, true, false, false, false, false, false, false},
    {7, false, true, true, false, false, true, true, false},
    {8, false, false, false, true, false, false, false, false},
    {9, false, true, true, false, false, true, true, false},
    {10, false, true, true, false, false, true, true, true},
    {11, false, true, false, false, false, false, false, false},
    {12, false, true, true, false, false, false, false, false},
    {13, false, true, true, false, false, true, true, false},
};

// All rows run on one dialog, in order, so each row also checks the change from the state before
// it: state 3, for example, must hide the hang-up button that state 2 has just shown.
TEST_F(MainFace, EachCallStateShowsEnablesAndChecksItsButtonsAndSliders) {
  Create();
  for (const ButtonsRow& row : kButtonRows) {
    SCOPED_TRACE(row.state);
    // The expectations follow without a Pump, so the dialog has to bring its controls up to date
    // before SetInt returns.
    store_.SetInt(nullptr, kCallState, row.state);
    EXPECT_EQ(Shown(IDC_MAIN_CALL), row.call);
    EXPECT_EQ(Shown(IDC_MAIN_CALL_MENU), row.call);
    EXPECT_EQ(Shown(IDC_MAIN_HANG_UP), row.hangUp);
    EXPECT_EQ(Shown(IDC_MAIN_LIST_MENU), row.hangUp);
    // Whether a hidden hang-up button is enabled is left open. Where it is shown it must also be
    // checked, in every row, because its picture is the checked one.
    if (row.hangUp) {
      EXPECT_EQ(B(IDC_MAIN_HANG_UP)->IsEnabled() != FALSE, row.hangUpEnabled);
      EXPECT_EQ(B(IDC_MAIN_LIST_MENU)->IsEnabled() != FALSE, row.hangUpEnabled);
      EXPECT_EQ(B(IDC_MAIN_HANG_UP)->GetCheck(), 1);
    }
    EXPECT_EQ(Shown(IDC_MAIN_ANSWER), row.answer);
    EXPECT_EQ(Shown(IDC_MAIN_ANSWER_MENU), row.answer);
    // The flashing is compared in the rows without an answer button too, so one that went on
    // flashing after state 3 or 8 would be found.
    EXPECT_EQ(B(IDC_MAIN_ANSWER)->IsFlashing() != FALSE, row.answer);
    EXPECT_EQ(B(IDC_MAIN_VIDEO)->IsEnabled() != FALSE, row.videoEnabled);
    EXPECT_EQ(B(IDC_MAIN_VIDEO)->GetCheck() != 0, row.videoChecked);
    EXPECT_EQ(B(IDC_MAIN_VIDEO_MENU)->IsEnabled() != FALSE, row.videoMenuEnabled);
    EXPECT_EQ(B(IDC_MAIN_PRIVACY)->IsEnabled() != FALSE, row.restEnabled);
    EXPECT_EQ(B(IDC_MAIN_PRIVACY_MENU)->IsEnabled() != FALSE, row.restEnabled);
    EXPECT_EQ(dlg_.GetVolumeSlider()->IsEnabled() != FALSE, row.restEnabled);
    EXPECT_EQ(dlg_.GetQualitySlider()->IsEnabled() != FALSE, row.restEnabled);
  }
  // Idle: the call button waits for one of the two sides; without the Internet connection the telephone
  // side is the one in use, and the Internet side may be chosen only while idle.
  store_.SetInt(nullptr, kCallState, 1);
  EXPECT_FALSE(B(IDC_MAIN_CALL)->IsEnabled());
  // H324State 1 gives the call button a side to call on. The trip through state 2 makes the return
  // to state 1 a real change, after which the button must be enabled.
  store_.SetInt(nullptr, kH324State, 1);
  store_.SetInt(nullptr, kCallState, 2);
  store_.SetInt(nullptr, kCallState, 1);
  EXPECT_TRUE(B(IDC_MAIN_CALL)->IsEnabled());
  // The side in use shows as checked and disabled, so it cannot be chosen again; the other side is
  // unchecked and enabled. In a call that other button is disabled as well, as state 5 shows
  // below.
  EXPECT_FALSE(B(IDC_MAIN_PHONE_SIDE)->IsEnabled());
  EXPECT_EQ(B(IDC_MAIN_PHONE_SIDE)->GetCheck(), 1);
  EXPECT_TRUE(B(IDC_MAIN_INTERNET_SIDE)->IsEnabled());
  EXPECT_EQ(B(IDC_MAIN_INTERNET_SIDE)->GetCheck(), 0);
  store_.SetInt(nullptr, kCallState, 5);
  EXPECT_FALSE(B(IDC_MAIN_INTERNET_SIDE)->IsEnabled());
  // Outside 1 to 13 the buttons stay as they are.
  store_.SetInt(nullptr, kCallState, 14);
  // State 14 came directly after state 5, so what must still stand is row 5 of the table: hang-up
  // shown and the privacy button enabled.
  EXPECT_TRUE(Shown(IDC_MAIN_HANG_UP));
  EXPECT_TRUE(B(IDC_MAIN_PRIVACY)->IsEnabled());
}

TEST_F(MainFace, PrivacyIsCheckedByMuteOrPauseAndFlashesEveryHalfSecondOnlyInAConnectedCall) {
  // The manual clock has to be in force before the dialog is created, so that the flashing runs on
  // time which moves just through Advance.
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  Create();
  // Mute checks the button in every row. Pause checks it unless the dialog is receive-only, so {1,
  // 0, 1, 5} stays unchecked while {0, 0, 1, 10} is checked. Flashing needs the check and state 5
  // or 10 as well, so a muted idle dialog has a steady checked button.
  const struct {
    int receiveOnly, mute, pause, state;
    bool checked, flashing;
  } rows[] = {
      {0, 0, 0, 5, false, false}, {0, 1, 0, 5, true, true},  {0, 0, 1, 10, true, true}, {0, 1, 0, 1, true, false},
      {1, 0, 1, 5, false, false}, {1, 1, 0, 10, true, true}, {0, 0, 1, 7, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.receiveOnly << row.mute << row.pause << " state " << row.state);
    store_.SetInt(nullptr, kReceiveOnly, row.receiveOnly);
    store_.SetInt(nullptr, kMicMute, row.mute);
    store_.SetInt(nullptr, kVideoPause, row.pause);
    // A call state change refreshes the controls (a state outside 1 to 13 leaves the call buttons alone).
    store_.SetInt(nullptr, kCallState, 14);
    // Passing through 14 also makes this a change when two rows share a state: the first two rows
    // both use 5, and setting 5 over 5 would be no change at all.
    store_.SetInt(nullptr, kCallState, row.state);
    EXPECT_EQ(B(IDC_MAIN_PRIVACY)->GetCheck() != 0, row.checked);
    EXPECT_EQ(B(IDC_MAIN_PRIVACY)->IsFlashing() != FALSE, row.flashing);
  }
  store_.SetInt(nullptr, kReceiveOnly, 0);
  store_.SetInt(nullptr, kMicMute, 1);
  store_.SetInt(nullptr, kCallState, 10);
  ASSERT_TRUE(B(IDC_MAIN_PRIVACY)->IsFlashing());
  // The phase is read, not assumed, because the earlier rows may have left the flashing in either
  // one. After 500 ms it must differ from this value and after 1000 ms be equal to it again.
  const int phase = B(IDC_MAIN_PRIVACY)->GetFlashPhase();
  for (int step = 1; step <= 2; ++step) {
    qz::clock::Advance(500);
    Pump();
    EXPECT_EQ(B(IDC_MAIN_PRIVACY)->GetFlashPhase() != phase, step % 2 == 1) << "step " << step;
  }
}

// The thickness of a window's border on each side, between its outer edge and its client area. The
// top one includes the caption and any menu bar.
struct Margins {
  int left, top, right, bottom;
};
Margins MarginsOf(HWND w) {
  RECT win{}, client{};
  ::GetWindowRect(w, &win);
  ::GetClientRect(w, &client);
  POINT tl{0, 0};
  ::ClientToScreen(w, &tl);
  // client.right is the client width, so the right margin is what remains of the window after the
  // client's left edge and that width. A window from 100 to 400 whose client starts at 103 and is
  // 294 wide has 400 - 103 - 294 = 3 on the right.
  return Margins{tl.x - win.left, tl.y - win.top, win.right - tl.x - client.right, win.bottom - tl.y - client.bottom};
}

TEST_F(MainFace, BothViewsSizeTheDialogPlaceTheSlidersAndTheSkinFramesByHandComputedNumbers) {
  // Template: remote area A 196,16 192 x 160; local area 228,224 128 x 112; left column C 0,0 176 x 420;
  // sliders 88 apart by 8 (200..288, 296..384); snapshot area S 184,12 380 x 372. R and L are the video
  // frames as they sized themselves.
  store_.SetInt(nullptr, kDocked, 1);
  Create();
  ASSERT_NE(dlg_.GetRemoteVideoFrame(), nullptr);
  ASSERT_NE(dlg_.GetLocalVideoFrame(), nullptr);
  // The video frames choose their own sizes, so the expected numbers start from these measured
  // rectangles and from the measured border and slider heights. The arithmetic is written out here
  // again rather than asked of the dialog.
  const CRect R = ClientRectOf(dlg_.m_hWnd, dlg_.GetRemoteVideoFrame()->m_hWnd);
  const CRect L = ClientRectOf(dlg_.m_hWnd, dlg_.GetLocalVideoFrame()->m_hWnd);
  const int F = dlg_.GetSkinFrame(0)->GetFrameHeight();
  const Margins m = MarginsOf(dlg_.m_hWnd);
  const CRect volume = Item(IDC_MAIN_VOLUME), quality = Item(IDC_MAIN_QUALITY);
  const int h = std::max(volume.Height(), quality.Height());
  const int w = std::max({192, R.Width(), L.Width()});
  // The frame is centred in a column as wide as the widest of the three. A frame 180 wide in a
  // column of 192 starts at 196 + 6 = 202, and one that is itself the widest starts at 196.
  EXPECT_EQ(R.left, 196 + (w - R.Width()) / 2) << "the remote frame centred over the widest";
  EXPECT_EQ(R.top, 16);
  EXPECT_EQ(quality.left - volume.right, 8) << "the gap is kept";
  // It is the gap between the sliders that is centred. With the remote frame at 196 and 192 wide
  // and a volume slider 88 wide, this gives 196 + 92 - 88 = 200, the template's own place, and the
  // quality slider then starts at 296.
  EXPECT_EQ(volume.left, R.left + (R.Width() - 8) / 2 - volume.Width()) << "the pair centred under the remote frame";
  EXPECT_EQ(volume.top, R.bottom + h / 2);
  EXPECT_EQ(quality.top, R.bottom + h / 2);

  // Docked: t0 = A.top + R.height + 50, plus half of what L and R are lower than A.
  int t0 = 16 + R.Height() + 50;
  if (L.Height() < 160) t0 += (160 - L.Height()) / 2;
  if (R.Height() < 160) t0 += (160 - R.Height()) / 2;
  CRect window, client;
  dlg_.GetWindowRect(&window);
  dlg_.GetClientRect(&client);
  EXPECT_EQ(window.Width(), w + 196 + 26);
  // The left column sets a least height of 420. With t0 at 250 and a local frame of 112 the video
  // ends at 362, so the 420 decides; half a skin frame and the top border are then added.
  EXPECT_EQ(window.Height(), std::max(t0 + L.Height(), 420) + F / 2 + m.top);
  // y0 is where the top skin frame ends. It starts from halfway between the remote frame's bottom
  // and t0, and goes down by half a slider and a quarter of the skin frame's thickness.
  const int y0 = R.bottom + (t0 - R.bottom) / 2 + h / 2 + F / 4;
  EXPECT_EQ(Frame(0), CRect(176, 0, client.right, y0)) << "top frame";
  EXPECT_EQ(Frame(2), CRect(0, 0, 176, client.bottom)) << "left frame";
  // The right frame starts F / 2 above y0, so it overlaps the top frame's lower edge rather than
  // leaving a seam between them.
  EXPECT_EQ(Frame(1), CRect(176, y0 - F / 2, client.right, client.bottom)) << "right frame";
  const CRect local = ClientRectOf(dlg_.m_hWnd, dlg_.GetLocalVideoFrame()->m_hWnd);
  // t0 served to find the window's height; the local frame itself is then centred in the room
  // between y0 and the bottom of the client area.
  EXPECT_EQ(local.top, y0 + (client.Height() - y0 - L.Height()) / 2) << "centred below y0";
  EXPECT_TRUE(::IsWindowVisible(dlg_.GetSkinFrame(1)->m_hWnd));

  // Undocked: the logo under the telephone-side button counts; the right frame goes.
  store_.SetInt(nullptr, kDocked, 0);
  // This message asks the dialog to lay itself out again. It is sent, not posted, so the new sizes
  // can be measured on the next lines.
  dlg_.SendMessage(InternalMessage());
  const int phoneBottom = Item(IDC_MAIN_PHONE_SIDE).bottom;
  dlg_.GetWindowRect(&window);
  dlg_.GetClientRect(&client);
  // The window must hold both the sliders, reckoned as two slider heights below the remote frame,
  // and the logo under the telephone-side button. The dialog frame's height is added here but not
  // in the docked formula.
  EXPECT_EQ(window.Height(), std::max(static_cast<int>(R.bottom) + 2 * h, phoneBottom + dlg_.GetLogo().GetHeight()) + F / 2 +
                                 GetSystemMetrics(SM_CYDLGFRAME) + m.top);
  EXPECT_EQ(Frame(0), CRect(176, 0, client.right, client.bottom));
  EXPECT_FALSE(::IsWindowVisible(dlg_.GetSkinFrame(1)->m_hWnd));

  // Video hidden: the size stays whatever the rules say.
  store_.SetInt(nullptr, kDocked, 1);
  store_.SetInt(nullptr, kVideoHidden, 1);
  // The window still has its undocked size while Docked is already 1 again, so a layout that
  // ignored VideoHidden would apply the docked formula. Equal sizes show that the hidden video
  // stops the resizing.
  const CRect before = window;
  dlg_.SendMessage(InternalMessage());
  dlg_.GetWindowRect(&window);
  EXPECT_EQ(window.Size(), before.Size());
  store_.SetInt(nullptr, kVideoHidden, 0);

  // The snapshot view: the sliders and the right frame go, the size follows S.
  store_.SetInt(nullptr, kViewMode, 1);
  EXPECT_FALSE(Shown(IDC_MAIN_VOLUME));
  EXPECT_FALSE(Shown(IDC_MAIN_QUALITY));
  EXPECT_FALSE(::IsWindowVisible(dlg_.GetSkinFrame(1)->m_hWnd));
  dlg_.GetWindowRect(&window);
  dlg_.GetClientRect(&client);
  // 564 is the right edge of the snapshot area, 184 + 380, and the 384 below is its bottom edge,
  // 12 + 372. To each come 23 pixels and one border of the window, the right one for the width and
  // the top one for the height.
  EXPECT_EQ(window.Width(), 564 + m.right + 23);
  EXPECT_EQ(window.Height(), 384 + m.top + 23);
  EXPECT_EQ(Frame(0), CRect(176, 0, client.right, client.bottom));
  // In this view the left frame is not limited to the 176 pixels of the left column: it runs
  // across the client area up to half a skin frame from the right edge.
  EXPECT_EQ(Frame(2), CRect(0, 0, client.right - F / 2, client.bottom));
  store_.SetInt(nullptr, kViewMode, 0);
  EXPECT_TRUE(Shown(IDC_MAIN_VOLUME));
  // The right frame returns because Docked is still 1; in the undocked layout it would stay
  // hidden.
  EXPECT_TRUE(::IsWindowVisible(dlg_.GetSkinFrame(1)->m_hWnd));
}

TEST_F(MainFace, AResizeThatWouldPutTheRightEdgeLeftOfTheScreenKeepsTheRightEdge) {
  Create();
  // The window lies wholly left of the screen, from -600 to -300. Grown to a width of 420, say,
  // with its left edge kept, it would end at -180 and still be out of sight; the rule then holds
  // the right edge at -300 instead.
  dlg_.SetWindowPos(nullptr, -600, 50, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE);
  dlg_.SendMessage(InternalMessage());
  CRect window;
  dlg_.GetWindowRect(&window);
  EXPECT_EQ(window.right, -300);
  EXPECT_EQ(window.top, 50);
  // On the screen nothing moves but the size.
  dlg_.SetWindowPos(nullptr, 100, 50, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE);
  dlg_.SendMessage(InternalMessage());
  dlg_.GetWindowRect(&window);
  // With the window on the screen the left edge is the one that is held, so the change of size
  // shows at the right.
  EXPECT_EQ(window.left, 100);
}

TEST_F(MainFace, TheStatusRowEndsShortOfTheEdgeAndCentresTheMeterPairInTheRoomLeft) {
  Create();
  CRect window;
  dlg_.GetWindowRect(&window);
  // The window's right edge is a screen coordinate and the bar's rectangle is in client
  // coordinates, so it is converted before the two are compared. The y of 0 plays no part.
  POINT right{window.right, 0};
  dlg_.ScreenToClient(&right);
  const CRect bar = ClientRectOf(dlg_.m_hWnd, dlg_.GetStatusBar()->m_hWnd);
  EXPECT_EQ(bar.right, right.x - 23);
  // Template: the status bar from 184, the meters 196..238 and 246..288 (92 wide together).
  const CRect speaker = Item(IDC_MAIN_SPEAKER_LEVEL), mic = Item(IDC_MAIN_MIC_LEVEL);
  EXPECT_EQ(mic.left - speaker.left, 50) << "the pair keeps its spacing";
  // The room from 184 to the end of the bar, less the 92 of the pair, is split in half. A bar
  // ending at 400 gives (400 - 184 - 92) / 2 = 62, so the speaker meter starts at 246 and the
  // microphone's at 296. With no room left over the template's 196 stands.
  const int shift = (bar.right - 184 - 92) / 2;
  EXPECT_EQ(speaker.left, shift > 0 ? 184 + shift : 196);
  // The dialog items are just places; the meters are windows of their own and must have been moved
  // along with them.
  const CRect meter = ClientRectOf(dlg_.m_hWnd, dlg_.GetIndicator(0)->m_hWnd);
  EXPECT_EQ(meter.left, speaker.left) << "the meter sits on its place";
}

TEST_F(MainFace, ViewModeSwitchesViewsAndACallStateLeavesTheSnapshotViewAndSetsTheAnimation) {
  Create();
  store_.SetInt(nullptr, kViewMode, 1);
  // Without a local video window the camera counts as started: capture mode.
  EXPECT_EQ(store_.GetInt(kSnapMode), 0);
  for (UINT id : {IDC_SNAPSHOT_CAPTURE_MODE, IDC_SNAPSHOT_ALBUM_MODE, IDC_SNAPSHOT_BACK, IDC_SNAPSHOT_TAKE})
    EXPECT_TRUE(Shown(id)) << id;
  for (UINT id : {IDC_SNAPSHOT_SEND, IDC_SNAPSHOT_DELETE, IDC_SNAPSHOT_THUMBNAILS, IDC_SNAPSHOT_PAGE})
    EXPECT_FALSE(Shown(id)) << id;
  EXPECT_EQ(B(IDC_SNAPSHOT_CAPTURE_MODE)->GetCheck(), 1);
  EXPECT_TRUE(B(IDC_SNAPSHOT_TAKE)->IsEnabled());

  // Receive-only enters in album mode; the button to the other album view is shown.
  for (const int page : {0, 1}) {
    SCOPED_TRACE(page);
    // The view is left first, so that setting ViewMode to 1 is an entry each time round.
    // ReceiveOnly and SnapView are set in between, because the mode and the album buttons are
    // chosen on entering.
    store_.SetInt(nullptr, kViewMode, 0);
    store_.SetInt(nullptr, kReceiveOnly, 1);
    store_.SetInt(nullptr, kSnapView, page);
    store_.SetInt(nullptr, kViewMode, 1);
    EXPECT_EQ(store_.GetInt(kSnapMode), 1);
    for (UINT id : {IDC_SNAPSHOT_SEND, IDC_SNAPSHOT_DELETE, IDC_SNAPSHOT_BACK}) EXPECT_TRUE(Shown(id)) << id;
    EXPECT_FALSE(Shown(IDC_SNAPSHOT_TAKE));
    // The button shown leads to the view that is not on display: SnapView 1 offers the thumbnails
    // and 0 offers the page.
    EXPECT_EQ(Shown(IDC_SNAPSHOT_THUMBNAILS), page == 1);
    EXPECT_EQ(Shown(IDC_SNAPSHOT_PAGE), page == 0);
    EXPECT_EQ(B(IDC_SNAPSHOT_ALBUM_MODE)->GetCheck(), 1);
    EXPECT_FALSE(B(IDC_SNAPSHOT_CAPTURE_MODE)->IsEnabled());
    EXPECT_FALSE(B(IDC_SNAPSHOT_SEND)->IsEnabled()) << "an empty album sends nothing";
    EXPECT_FALSE(B(IDC_SNAPSHOT_DELETE)->IsEnabled());
  }
  // Receive-only had disabled the capture mode, and the request 2 below expects to reach it.
  store_.SetInt(nullptr, kReceiveOnly, 0);

  // SnapThumbState, the panel's view request: 0 album thumbnails, 1 album page, 2 capture (the view as
  // it was).
  const struct { int value, mode, view; } thumbs[] = {{1, 1, 1}, {0, 1, 0}, {2, 0, 0}};
  for (const auto& t : thumbs) {
    store_.SetInt(nullptr, kSnapThumbState, t.value);
    EXPECT_EQ(store_.GetInt(kSnapMode), t.mode) << t.value;
    EXPECT_EQ(store_.GetInt(kSnapView), t.view) << t.value;
  }

  const struct {
    int state, demo, animation;
  } calls[] = {{2, 0, 100}, {10, 0, 102}, {10, 1, 102}, {5, 1, 101}, {1, 0, 100}};
  for (const auto& c : calls) {
    store_.SetInt(nullptr, kDemoMode, c.demo);
    store_.SetInt(nullptr, kCallState, c.state);
    EXPECT_EQ(store_.GetInt(kVideoAnimation), c.animation) << c.state;
  }
  EXPECT_EQ(store_.GetInt(kViewMode), 0) << "a call state change left the snapshot view";
  EXPECT_FALSE(Shown(IDC_SNAPSHOT_BACK));
  EXPECT_TRUE(Shown(IDC_MAIN_VOLUME));
}

TEST_F(MainFace, BusyFromNoSenderOrTheDialogDisablesItAndFromAnotherWindowDoesNot) {
  Create();
  // Just its address is used, as a sender that is neither null nor the dialog.
  int other = 0;
  const struct {
    void* sender;
    bool disables;
  } rows[] = {{nullptr, true}, {&dlg_, true}, {&other, false}};
  for (const auto& row : rows) {
    store_.SetInt(row.sender, kBusyState0, 1);
    EXPECT_EQ(dlg_.IsWindowEnabled() == FALSE, row.disables);
    // The end of the busy state comes without a sender in every row, so the dialog must enable
    // itself again whoever had made it busy.
    store_.SetInt(nullptr, kBusyState0, 0);
    EXPECT_TRUE(dlg_.IsWindowEnabled());
  }
}

TEST_F(MainFace, TheLoudspeakerFollowsVolumeAVolumeChangedOnTheCardMovesTheSliderAndExitRestoresTheMixers) {
  Create();
  // Opened in this order: loudspeaker, recording and wave-out volumes, the microphone's recording volume,
  // its mute on the loudspeaker line and on the recording line.
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(dlg_.GetMixer(i)->IsOpen()) << i;
    EXPECT_EQ(dlg_.GetMixer(i)->GetKind(), std::vector<int>({0, 1, 2, 6, 4, 7})[static_cast<size_t>(i)]) << i;
  }
  CMixerWnd* speaker = dlg_.GetMixer(0);
  CMixerWnd* waveOut = dlg_.GetMixer(2);
  ASSERT_TRUE(speaker->IsOpen());
  // Volume runs from 0 to 255 and the card's value has 256 steps for each of these, so 128 becomes
  // 32768.
  EXPECT_EQ(speaker->GetValue(), 128u * 256) << "set from Volume at start";
  const DWORD waveStart = waveOut->GetValue();
  store_.SetInt(nullptr, kVolume, 200);
  EXPECT_EQ(speaker->GetValue(), 200u * 256);
  EXPECT_EQ(waveOut->GetValue(), waveStart) << "without UseWaveAudio";
  // From here on a change of Volume must reach the wave-out control as well as the loudspeaker;
  // the change before this line had to leave it alone.
  store_.SetInt(nullptr, kUseWaveAudio, 1);
  store_.SetInt(nullptr, kVolume, 100);
  EXPECT_EQ(waveOut->GetValue(), 100u * 256);

  // A change made through another handle of the card reaches the dialog's loudspeaker control.
  CMixerWnd panel;
  ASSERT_TRUE(panel.Open(nullptr, 0, ""));
  // The way back divides by 256 and drops the remainder: 60 * 256 + 17 = 15377 gives Volume 60.
  // The extra 17 shows that the value is cut down and not expected to be an exact multiple.
  panel.SetValue(60 * 256 + 17);
  // The card's notice of the change arrives through the message queue, so Volume has not followed
  // until the queue has been pumped.
  Pump();
  EXPECT_EQ(store_.GetInt(kVolume), 60);
  // Another control of the card leaves Volume alone.
  CMixerWnd recording;
  ASSERT_TRUE(recording.Open(nullptr, 1, ""));
  // If this control were taken for the loudspeaker, Volume would become 5000 / 256 = 19, so the 60
  // below can tell the difference.
  recording.SetValue(5000);
  Pump();
  EXPECT_EQ(store_.GetInt(kVolume), 60);

  DWORD starts[6];
  // The values are read before the window is destroyed. They are what each control held when the
  // dialog opened it, before Volume was applied, and what it must hold again afterwards.
  for (int i = 0; i < 6; ++i) starts[i] = dlg_.GetInitialMixerValue(i);
  dlg_.DestroyWindow();
  const int kinds[6] = {0, 1, 2, 6, 4, 7};
  for (int i = 0; i < 6; ++i) {
    CMixerWnd probe;
    // A new handle reads the card itself, not what the dialog remembers of it. A control that
    // cannot be opened is left out.
    if (!probe.Open(nullptr, kinds[i], "")) continue;
    EXPECT_EQ(probe.GetValue(), starts[i]) << "kind " << kinds[i];
  }
}

// The volume panel, as a person runs it beside the program; its exit code.
DWORD RunVolumePanel(const std::string& args) {
  // The path is quoted because it may contain spaces. The call returns after the panel has ended,
  // so its change has been made by then, though the notice of it may still be on its way to this
  // process.
  return qztest::RunToExit("\"" + qz::ToWindowsPath(QZ_QZSYS) + "\" " + args);
}

int CountVolumeWrites(void*, int id, void* context) {
  // The callback sees the ids of other properties too, so it counts just the writes to Volume. The
  // context is the counter that was handed to AddCallback.
  if (id == shellid::kVolume) ++*static_cast<int*>(context);
  return 1;
}

TEST_F(MainFace, TheVolumePanelInAnotherProcessMovesTheVolumeSliderOnceAndItsOtherControlsDoNot) {
  Create();
  int writes = 0, owner = 0;
  // The address of owner serves as the key under which the callback is removed again at the end.
  ASSERT_TRUE(store_.AddCallback(&owner, &CountVolumeWrites, &writes, FALSE));
  // The other process's change comes through this thread's queue: pump until it has, or a second has gone.
  const auto pumpAWhile = [&](const std::function<bool()>& done) {
    // At most 100 waits of 10 ms each, cut short by any input to the queue. Real time is used here
    // because the change comes from another process, which a manual clock would not move.
    for (int i = 0; i < 100 && !done(); ++i) {
      Pump();
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    // One more round after the condition has come true, so that a second write for the same change
    // would be counted too.
    Pump();
  };
  ASSERT_EQ(RunVolumePanel("mixer set speakers volume " + std::to_string(60 * 256 + 17)), 0u);
  pumpAWhile([&] { return writes > 0; });
  EXPECT_EQ(store_.GetInt(kVolume), 60);
  EXPECT_EQ(writes, 1) << "one write for one change";
  CDIBSlider* volume = dlg_.GetVolumeSlider();
  // The property runs to 255, so the grip stands at 60 / 255 of the track, rounded down: on a
  // track of 102 pixels that is 24.
  EXPECT_EQ(volume->GetGripOffset(), volume->GetTrackLength() * 60 / 255) << "the grip moved with it";
  // The recording side's volume and the loudspeaker's mute are other controls: Volume stays.
  for (const char* other : {"mixer set wavein volume 5000", "mixer set speakers mute 1", "mixer set speakers mute 0"}) {
    SCOPED_TRACE(other);
    ASSERT_EQ(RunVolumePanel(other), 0u);
    // A notice that must not come cannot be waited for, so the condition is never true and all the
    // rounds are run before the count is checked.
    pumpAWhile([] { return false; });
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(store_.GetInt(kVolume), 60);
  }
  // The counter lives on this function's stack while the store lives on into TearDown, where
  // destroying the dialog could still write properties, so the callback has to go before the
  // function returns.
  store_.RemoveCallback(&owner);
}

// The window region: the background picture's opaque area moved past the frame, caption and menu
// heights, and the skin's two fixed rectangles from x 41 to 1015.
TEST_F(MainFace, TheWindowRegionIsTheBackgroundsShapeMovedByTheFrameMetricsAndTheSkinsTwoRectangles) {
  Create();
  CRgn region;
  // GetWindowRgn copies into a region that already exists, so an empty one is made for it first.
  region.CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(::GetWindowRgn(dlg_.m_hWnd, static_cast<HRGN>(region.m_hObject)), ERROR);
  C8DIB background;
  ASSERT_TRUE(background.LoadFromResource(module_, "IDB_BACKGROUND"));
  const int dx = GetSystemMetrics(SM_CXDLGFRAME);
  const int h = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYDLGFRAME) + GetSystemMetrics(SM_CYMENU);
  // The colour index of the top left pixel marks what is transparent; every pixel of another index
  // belongs to the shape.
  const BYTE key = *std::as_const(background).GetPixelAddress(0, 0);
  int opaque = 0, wrong = 0;
  // Left of x 41 only the picture decides.
  for (int y = 0; y < background.GetHeight(); ++y) {
    // The fixed rectangles begin at x 41 of the window, so picture columns are compared just while
    // their moved place, x + dx, is still left of that.
    for (int x = 0; x + dx < 41 && x < background.GetWidth(); ++x) {
      const bool shown = *std::as_const(background).GetPixelAddress(x, y) != key;
      opaque += shown;
      // Mismatches are counted and checked once after the loops, so a wrong region gives one
      // failure with a number instead of one for each pixel.
      wrong += (region.PtInRegion(x + dx, y + h) != FALSE) != shown;
    }
  }
  EXPECT_GT(opaque, 0);
  EXPECT_EQ(wrong, 0);
  // The rectangles are x 41 to 1015 by y 0 to h, and the same x by y h to 1320 - h. A region
  // leaves out its right and bottom edges, so 1014 and 1320 - h - 1 are the last points inside,
  // and the points after them below are the first outside.
  for (CPoint in : {CPoint(41, 0), CPoint(1014, h - 1), CPoint(41, h), CPoint(1014, 1320 - h - 1)})
    EXPECT_TRUE(region.PtInRegion(in)) << in.x << "," << in.y;
  for (CPoint out : {CPoint(1015, 0), CPoint(1015, h), CPoint(500, 1320 - h)})
    EXPECT_FALSE(region.PtInRegion(out)) << out.x << "," << out.y;
  EXPECT_FALSE(region.PtInRegion(dx - 1, h)) << "left of the moved picture";
}

TEST_F(MainFace, ASuspendQueryIsRefusedAndEveryOtherPowerEventAccepted) {
  Create();
  // The suspend query has to be answered with exactly this number; a plain FALSE would not do.
  // Event 7 on the next line stands for the other power events, which get TRUE.
  EXPECT_EQ(dlg_.SendMessage(0x0218, 0, 0), 0x424D5144);
  EXPECT_EQ(dlg_.SendMessage(0x0218, 7, 0), TRUE);
}

TEST_F(MainFace, AWebPageThatCannotBeOpenedSaysSoInBox61320) {
  Create();
  // A file address, a web address with a line break that would begin a second line, and an empty
  // string: three kinds of text that must be turned down before any page is opened.
  for (const char* address : {"file:///C:/WINDOWS/win.ini", "http://a.example/\r\nURL=file:///x", ""}) {
    SCOPED_TRACE(address);
    app_.boxes.clear();
    EXPECT_EQ(dlg_.OpenUrl(address), 0);
    // Comparing the whole list demands exactly one box for each address, so neither silence nor a
    // second box passes. This is why the list is cleared in every round.
    EXPECT_EQ(app_.boxes, std::vector<UINT>{61320});
  }
}

TEST_F(MainFace, EnterPressesTheFocusedButtonAndTooltipsAnswerTheButtonsTip) {
  // Set before Create(), so the call button is enabled from the start; a disabled button could not
  // take the focus and Enter would have nothing to press.
  store_.SetInt(nullptr, kH324State, 1);
  Create();
  ASSERT_TRUE(B(IDC_MAIN_CALL)->IsEnabled());
  B(IDC_MAIN_CALL)->SetFocus();
  MSG enter{B(IDC_MAIN_CALL)->m_hWnd, WM_KEYDOWN, VK_RETURN, 0, 0, {}};
  // The message is handed directly to the dialog's key filter instead of going through a message
  // loop. TRUE means that the filter has used it up, so it would not be dispatched a second time.
  EXPECT_TRUE(dlg_.PreTranslateMessage(&enter));
  Pump();
  EXPECT_EQ(dlg_.calls, 1);
  // Enter elsewhere is not taken.
  dlg_.GetVolumeSlider()->GetFocusFrame()->SetFocus();
  MSG elsewhere{::GetFocus(), WM_KEYDOWN, VK_RETURN, 0, 0, {}};
  dlg_.PreTranslateMessage(&elsewhere);
  Pump();
  EXPECT_EQ(dlg_.calls, 1);

  // The question a tooltip control asks when it is about to show a text is built by hand, so no
  // mouse has to rest on the button. With TTF_IDISHWND the idFrom field is read as the button's
  // window handle and not as a control id.
  NMTTDISPINFO info{};
  info.hdr.hwndFrom = CToolTipHelper::SharedControl()->m_hWnd;
  info.hdr.idFrom = reinterpret_cast<UINT_PTR>(B(IDC_MAIN_VIDEO)->m_hWnd);
  info.hdr.code = TTN_NEEDTEXT;
  info.uFlags = TTF_IDISHWND;
  dlg_.SendMessage(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
  ASSERT_NE(info.lpszText, nullptr);
  EXPECT_STREQ(info.lpszText, B(IDC_MAIN_VIDEO)->GetTipText());
  EXPECT_STRNE(info.lpszText, "");
}

TEST_F(MainFace, TheMenuFrameIsMadeAtStartUpAndStaysGluedOverTheTopWhenTheDialogMoves) {
  Create();
  CMenuFrameWnd* frame = dlg_.GetMenuFrame();
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(frame->m_hWnd);
  // An owned window stays above its owner and is destroyed with it, which is what lets the frame
  // cover the dialog's top.
  EXPECT_EQ(::GetWindow(frame->m_hWnd, GW_OWNER), dlg_.m_hWnd);
  EXPECT_TRUE(frame->IsWindowVisible());
  // The frame starts SM_CXEDGE + 38 right of the dialog's left edge, ends level with its right
  // edge and reaches down to where the dialog's client area begins. Its own client area is one
  // pixel high, so nearly all of it is caption and menu bar.
  const auto expectGlued = [&] {
    CRect dialog, window, client;
    dlg_.GetWindowRect(&dialog);
    POINT clientTop{0, 0};
    dlg_.ClientToScreen(&clientTop);
    frame->GetWindowRect(&window);
    frame->GetClientRect(&client);
    EXPECT_EQ(window.left, dialog.left + GetSystemMetrics(SM_CXEDGE) + 38);
    EXPECT_EQ(window.right, dialog.right);
    EXPECT_EQ(window.bottom, clientTop.y);
    EXPECT_EQ(client.Height(), 1) << "its non-client height and one pixel " << window.Height();
  };
  expectGlued();
  // SWP_NOSIZE makes the two zeros for the size irrelevant: this is a move alone, and the frame
  // has to follow it.
  dlg_.SetWindowPos(nullptr, 117, 83, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  Pump();
  {
    SCOPED_TRACE("after the move");
    expectGlued();
  }
  dlg_.DestroyWindow();
  EXPECT_EQ(dlg_.GetMenuFrame(), nullptr) << "it goes with the dialog";
}

// Pixels of the menu frame's caption bar in the active and in the inactive caption colour.
std::pair<int, int> CaptionColours(HWND frame) {
  // Counts in the rows of the caption bar alone, below the frame's top border and less the last
  // caption row, and stops at the picture's bottom. The colours come from the system each time, so
  // the counts follow its current scheme.
  qz::display::Picture p;
  EXPECT_TRUE(qz::display::CopySurface(frame, p));
  const COLORREF active = GetSysColor(COLOR_ACTIVECAPTION), inactive = GetSysColor(COLOR_INACTIVECAPTION);
  int a = 0, i = 0;
  const int top = GetSystemMetrics(SM_CYFRAME);
  for (int y = top; y < top + GetSystemMetrics(SM_CYCAPTION) - 1 && y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      a += p.At(x, y) == active;
      i += p.At(x, y) == inactive;
    }
  }
  return {a, i};
}

TEST_F(MainFace, TheMenuFramesCaptionLooksActiveExactlyWhenTheDialogIs) {
  Create();
  CMenuFrameWnd* frame = dlg_.GetMenuFrame();
  ASSERT_TRUE(frame && frame->m_hWnd);
  const HWND first = ::GetActiveWindow();
  // Showing the dialog may have made either of the pair the active window, and in both cases the
  // caption must look active.
  ASSERT_TRUE(first == dlg_.m_hWnd || first == frame->m_hWnd);
  CRect bar;
  frame->GetWindowRect(&bar);
  // Most of the bar is its fill; the title and the caption buttons take the rest.
  const int most = bar.Width() * (GetSystemMetrics(SM_CYCAPTION) - 1) / 2;
  // The expected colour has to fill more than half of the bar and the other one less than a tenth
  // of that. For a bar 400 wide with a caption height of 19, this means more than 3600 pixels of
  // the one and fewer than 360 of the other.
  const auto expectLook = [&](bool active, const char* when) {
    SCOPED_TRACE(when);
    Pump();
    const auto [a, i] = CaptionColours(frame->m_hWnd);
    EXPECT_GT(active ? a : i, most);
    EXPECT_LT(active ? i : a, most / 10) << "the caption buttons' shadows share the inactive grey";
  };
  expectLook(true, "shown, the dialog active");

  // Another window of the program takes the activation: the frame's caption goes inactive with the dialog,
  // drawn by the change itself.
  HWND other = ::CreateWindowExA(0, "STATIC", "other", WS_POPUP | WS_VISIBLE, 600, 500, 50, 40, nullptr, nullptr,
                                 nullptr, nullptr);
  ASSERT_TRUE(other);
  ::SetActiveWindow(other);
  expectLook(false, "another window active");
  ::SetActiveWindow(dlg_.m_hWnd);
  expectLook(true, "the dialog active again");

  // Activating the frame itself (a click on its menu bar) leaves it active, and so does going back.
  ::SetActiveWindow(frame->m_hWnd);
  expectLook(true, "the frame active");
  ::SetActiveWindow(dlg_.m_hWnd);
  expectLook(true, "back from the frame to the dialog");
  ::SetActiveWindow(frame->m_hWnd);
  ::SetActiveWindow(other);
  // Here the activation goes from the frame straight to a foreign window, and the caption has to
  // go inactive although the dialog was not the window that lost the activation.
  expectLook(false, "from the frame to another window");
  ::DestroyWindow(other);
}

TEST_F(MainFace, EachDropButtonOpensItsOwnMenuAndTheVideoContextMenusAreLoaded) {
  Create();
  app_.m_pMainWnd = &dlg_;
  // Each row gives a call state in which its button is enabled. The answer menu's button is shown
  // in states 3 and 8 alone, which is why its row uses state 3 while the others use the idle
  // state.
  const struct {
    int state;
    UINT button;
    int menu;
  } rows[] = {{1, IDC_MAIN_CALL_MENU, 0},
              {1, IDC_MAIN_VIDEO_MENU, 3},
              {1, IDC_MAIN_PRIVACY_MENU, 4},
              {3, IDC_MAIN_ANSWER_MENU, 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.button);
    store_.SetInt(nullptr, kCallState, row.state);
    ASSERT_TRUE(B(row.button)->IsEnabled());
    const HMENU items = dlg_.GetButtonMenu(row.menu)->Items();
    ASSERT_NE(items, nullptr) << "the menu resource loaded";
    // Cleared in every round, so the first entry afterwards is the menu of this button and not one
    // left over from an earlier row.
    dlg_.tracked.clear();
    // A press and a release are sent straight to the button. The menu that opens is closed by
    // CCountingDlg as soon as it is idle, so the calls return without anyone choosing an item.
    B(row.button)->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, 0);
    B(row.button)->SendMessage(WM_LBUTTONUP, 0, 0);
    Pump();
    ASSERT_FALSE(dlg_.tracked.empty()) << "a menu opened";
    EXPECT_EQ(dlg_.tracked.front(), items);
  }
  // The list menu's button stays disabled until a list exists; its menu is loaded all the same.
  EXPECT_NE(dlg_.GetButtonMenu(1)->Items(), nullptr);
  for (int i = 0; i < 2; ++i) EXPECT_NE(dlg_.GetVideoMenu(i)->Items(), nullptr) << i;
  // The application object outlives the dialog, so the pointer is taken back before the dialog
  // goes.
  app_.m_pMainWnd = nullptr;
}

// The program's module in a folder with the painter's clip beside it.
HMODULE ModuleWithTheClip() {
  // The logo looks for its clip in the folder of the resource module, so both files are copied
  // into one folder of the test root and the module is loaded from there. The caller owns the
  // handle and must free it after the dialog is gone.
  std::filesystem::create_directories(qztest::Root() + "/logoclip");
  std::ifstream clip(std::string(QZ_PICTURES_DIR) + "/qzstart.tmc", std::ios::binary);
  dib8test::WritePath("logoclip/qzstart.tmc", {std::istreambuf_iterator<char>(clip), {}});
  std::ifstream program(QZRESEN_FILE, std::ios::binary);
  const std::string path = dib8test::WritePath("logoclip/qzresen.lrc", {std::istreambuf_iterator<char>(program), {}});
  return LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

TEST_F(MainFace, WithLXQTheLogoSitsOnItsPlaceAndPlaysTheClipBesideTheModule) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  const HMODULE module = ModuleWithTheClip();
  ASSERT_TRUE(module);
  // Takes the place of the module set by SetUp before the dialog is created, so that the template,
  // the pictures and the clip's folder all come from the copy.
  AfxSetResourceHandle(module);
  store_.SetInt(nullptr, kLXQ, 1);
  Create();
  CLogoAnimation* logo = dlg_.GetLogoAnimation();
  ASSERT_NE(logo, nullptr);
  ASSERT_TRUE(logo->m_hWnd);
  EXPECT_TRUE(logo->IsWindowVisible());
  const CRect place = Item(IDC_MAIN_LOGO_PLACE), shown = ClientRectOf(dlg_.m_hWnd, logo->m_hWnd);
  EXPECT_EQ(shown.TopLeft(), place.TopLeft());
  EXPECT_EQ(place.right, ClientRectOf(dlg_.m_hWnd, dlg_.GetStatusBar()->m_hWnd).right)
      << "the logo's place ends where the status bar does";

  // Value 101 shows the second frame standing still, 102 plays the clip over that frame and 100
  // goes back to the first. The last row follows 102 directly, so it also checks that the playing
  // stops.
  const struct {
    int value, frame;
    bool playing;
  } rows[] = {{101, 1, false}, {102, 1, true}, {100, 0, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    store_.SetInt(nullptr, kVideoAnimation, row.value);
    EXPECT_EQ(logo->GetFrame(), row.frame);
    EXPECT_EQ(logo->IsPlaying() != FALSE, row.playing);
    ASSERT_NE(logo->GetAnimation(), nullptr);
    // The animation's window exists in all three rows and is merely hidden while nothing plays.
    EXPECT_EQ(logo->GetAnimation()->IsWindowVisible() != FALSE, row.playing);
  }
  dlg_.DestroyWindow();
  Pump();
  // The dialog has to be destroyed before its module is freed, and the fixture's own module
  // becomes the current one again before the copy is unloaded.
  AfxSetResourceHandle(module_);
  FreeLibrary(module);
}

// The program's module without the pictures whose names start with `prefix` (or with id `id`).
std::string ModuleWithout(const std::string& prefix, WORD id) {
  HANDLE f =
      CreateFileA(ProgramModulePath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // Reads the whole module, takes its resource list apart and builds a new one from all entries
  // except the ones asked for. Each kept entry goes over with its type, name, language and data,
  // so the missing picture is the one difference. An unreadable module gives an empty path, which
  // the caller checks.
  std::vector<uint8_t> bytes(GetFileSize(f, nullptr));
  DWORD read = 0;
  ReadFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  CloseHandle(f);
  const auto container = qz::res::ResourceContainer::Parse(bytes);
  if (!container) return "";
  qz::res::ResourceContainerBuilder b;
  for (const qz::res::ResourceEntry& e : container->Entries()) {
    const bool picture = e.type.IsId() && e.type.id() == 2;
    // rfind with position 0 asks whether the name starts with the prefix. An empty prefix would
    // match every name, so it is taken to mean that no name is excluded, just as an id of 0 means
    // no number on the next line.
    if (picture && !prefix.empty() && !e.name.IsId() && e.name.name().rfind(prefix, 0) == 0) continue;
    if (picture && id && e.name.IsId() && e.name.id() == id) continue;
    b.Add(e.type, e.name, e.language, container->Data(e));
  }
  return dib8test::WritePath("without-" + prefix + std::to_string(id) + ".lrc", b.Build());
}

TEST_F(MainFace, AMissingSkinPictureEndsStartUpNamingThePictureWithANonZeroQuit) {
  // A picture known by its number is named in the message by that number, and one known by name by
  // its name. The logo's picture is needed just when LXQ is 1, so the last row sets it.
  const struct {
    const char* prefix;
    WORD id;
    const char* named;
    int lxq;
  } rows[] = {{"", IDB_SPEAKER_LEVEL, "393", 0},
              {"IDB_BACKGROUND", 0, "IDB_BACKGROUND", 0},
              {"", IDB_BUTTON_TOGGLE, "384", 0},
              {"IDB_SLIDER_VID", 0, "IDB_SLIDER_VID", 0},
              {"", IDB_LOGO_ANIMATION, "456", 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.named);
    store_.SetInt(nullptr, kLXQ, row.lxq);
    const std::string path = ModuleWithout(row.prefix, row.id);
    ASSERT_FALSE(path.empty());
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(module);
    AfxSetResourceHandle(module);
    app_.texts.clear();
    {
      // A dialog of its own for every row, because each one is created against another module. The
      // block ends its life before that module is freed.
      CMainDlg dlg;
      // Creating the window still succeeds without the picture. The failure shows in the one
      // message text and in the quit message, which are checked below.
      ASSERT_TRUE(dlg.Create(IDD_MAIN, nullptr));
      // The second start-up stage (sides, notices) belongs to the call side's own tests.
      ::KillTimer(dlg.m_hWnd, kStartupTimer);
      ASSERT_EQ(app_.texts.size(), 1u);
      EXPECT_NE(app_.texts[0].find(row.named), std::string::npos) << app_.texts[0];
      MSG quit{};
      // The quit message is taken out of the queue here. Left there, it would be met by the Pump
      // below and by the next row.
      ASSERT_TRUE(PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
      EXPECT_EQ(quit.wParam, 1u);
      dlg.DestroyWindow();
    }
    Pump();
    AfxSetResourceHandle(module_);
    FreeLibrary(module);
  }
}

// The painted dialog as pixels, in window coordinates of its surface.
class Painted : public MainFace {
 protected:
  // Asks for a repaint of the whole dialog without erasing it, paints at once and then lets the
  // remaining paint messages run before copying the surface. A test about what the dialog repaints
  // by itself must therefore not use this for its last look.
  qz::display::Picture Grab() {
    dlg_.Invalidate(FALSE);
    dlg_.UpdateWindow();
    Pump();
    qz::display::Picture all;
    EXPECT_TRUE(qz::display::CopySurface(dlg_.m_hWnd, all));
    return all;
  }
  CPoint SurfacePoint(CPoint c) {
    // The surface holds the whole window with its border, so a client point lies further right and
    // down by the left and top margins.
    const Margins m = MarginsOf(dlg_.m_hWnd);
    return CPoint(c.x + m.left, c.y + m.top);
  }
  // A client rectangle in the surface's coordinates.
  CRect OnSurface(CRect r) {
    const Margins m = MarginsOf(dlg_.m_hWnd);
    r.OffsetRect(m.left, m.top);
    return r;
  }
  // How many pixels of `r` (client) differ from the background picture there.
  int DifferFromBackground(const qz::display::Picture& p, const CRect& r) {
    C8DIB background;
    EXPECT_TRUE(background.LoadFromResource(module_, "IDB_BACKGROUND"));
    const RGBQUAD* colours = background.GetInfo()->bmiColors;
    const CRect s = OnSurface(r);
    int differ = 0;
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) {
        const BYTE* index = background.GetPixelAddress(x, y);
        // Points outside the background picture have nothing to be compared with and do not count
        // as different.
        if (!index) continue;
        const RGBQUAD c = colours[*index];
        // The background picture is read in client coordinates and the surface in its own, so s
        // and r are two origins for the same pixel.
        if (p.At(s.left + x - r.left, s.top + y - r.top) != RGB(c.rgbRed, c.rgbGreen, c.rgbBlue)) ++differ;
      }
    }
    return differ;
  }
};

TEST_F(Painted, ShownButtonsDrawThemselvesAndAHiddenButtonsPlaceShowsTheBackground) {
  store_.SetInt(nullptr, kDocked, 1);
  Create();
  store_.SetInt(nullptr, kCallState, 2);
  const qz::display::Picture p = Grab();
  const CRect call = Item(IDC_MAIN_CALL), hangUp = Item(IDC_MAIN_HANG_UP);
  ASSERT_FALSE(Shown(IDC_MAIN_CALL));
  // Not a single pixel may differ where the button is hidden, whereas the shown hang-up button
  // below has to change more than half of its place.
  EXPECT_EQ(DifferFromBackground(p, call), 0) << "the hidden call button's place";
  EXPECT_GT(DifferFromBackground(p, hangUp), hangUp.Width() * hangUp.Height() / 2) << "the hang-up button";

  // The status bar and the meters paint over the background brush.
  const CRect bar = OnSurface(ClientRectOf(dlg_.m_hWnd, dlg_.GetStatusBar()->m_hWnd));
  // The bare colour beside the bar is sampled 5 pixels past its end, which is still inside the
  // dialog because the bar stops 23 short of the edge.
  const COLORREF brush = p.At(bar.right + 5, bar.top + 2);
  int barPixels = 0;
  // One row through the middle of the bar is enough to tell a painted bar from bare background.
  for (int x = bar.left; x < bar.right; ++x) barPixels += p.At(x, bar.CenterPoint().y) != brush;
  EXPECT_GT(barPixels, bar.Width() / 2);
}


TEST_F(Painted, AButtonHiddenByACallStateChangeGivesItsPlaceBackToTheBackgroundUnasked) {
  store_.SetInt(nullptr, kDocked, 1);
  Create();
  // Brings the button's face onto the surface first; without that, the background found later
  // would not prove that anything had been painted over.
  Grab();
  ASSERT_TRUE(Shown(IDC_MAIN_CALL));
  const CRect call = Item(IDC_MAIN_CALL);
  // Only what the state change itself marks for painting is painted: no repaint of the whole dialog.
  store_.SetInt(nullptr, kCallState, 2);
  Pump();
  ASSERT_FALSE(Shown(IDC_MAIN_CALL));
  qz::display::Picture p;
  ASSERT_TRUE(qz::display::CopySurface(dlg_.m_hWnd, p));
  EXPECT_EQ(DifferFromBackground(p, call), 0) << "the hidden call button's old face";
}

TEST_F(Painted, TheLogoShowsItsFrameForEachValueAndTheClipsFramesWhileItPlays) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  const HMODULE module = ModuleWithTheClip();
  ASSERT_TRUE(module);
  AfxSetResourceHandle(module);
  store_.SetInt(nullptr, kLXQ, 1);
  store_.SetInt(nullptr, kDocked, 1);
  Create();
  CLogoAnimation* logo = dlg_.GetLogoAnimation();
  ASSERT_TRUE(logo && logo->m_hWnd && logo->GetAnimation());
  C8DIB picture;
  ASSERT_TRUE(picture.LoadFromResource(module, MAKEINTRESOURCEA(IDB_LOGO_ANIMATION)));
  const RGBQUAD* colours = picture.GetInfo()->bmiColors;
  const CRect place = OnSurface(ClientRectOf(dlg_.m_hWnd, logo->m_hWnd));
  // The logo's picture holds its two frames side by side, so the window is half as wide as the
  // picture.
  ASSERT_EQ(place.Width(), picture.GetWidth() / 2);
  // Only what the client area shows counts.
  CRect client;
  dlg_.GetClientRect(&client);
  CRect seen;
  // The lower part of the logo may lie beyond the client area, where nothing is drawn, so the
  // comparisons keep to the visible part. More than half the height has to be visible for them to
  // mean anything.
  ASSERT_TRUE(seen.IntersectRect(&place, OnSurface(client)));
  ASSERT_GT(seen.Height(), place.Height() / 2);
  // Pixels of the logo's place that differ from frame `frame` of the logo picture.
  const auto differ = [&](const qz::display::Picture& p, int frame) {
    int n = 0;
    for (int y = seen.top - place.top; y < seen.bottom - place.top; ++y) {
      for (int x = 0; x < place.Width(); ++x) {
        // Frame 1 starts one window width into the picture: with a place 50 wide, its first column
        // is column 50.
        const RGBQUAD c = colours[*picture.GetPixelAddress(frame * place.Width() + x, y)];
        n += p.At(place.left + x, place.top + y) != RGB(c.rgbRed, c.rgbGreen, c.rgbBlue);
      }
    }
    return n;
  };
  // Copies the surface without asking for a repaint, so what is seen is what the logo has drawn by
  // itself after each change of the property.
  const auto current = [&] {
    Pump();
    qz::display::Picture p;
    EXPECT_TRUE(qz::display::CopySurface(dlg_.m_hWnd, p));
    return p;
  };
  const int all = seen.Width() * seen.Height();

  // Which frame stands there: a few pixels at most differ from it (the docked local video frame, laid over
  // the status row and above the logo, covers its last two columns with its right border), many from the
  // other.
  const auto expectFrame = [&](int frame, const char* when) {
    SCOPED_TRACE(when);
    const qz::display::Picture p = current();
    // Two columns over the visible height is the whole allowance for the video frame's border.
    // More than a tenth of the pixels must differ from the other frame, so a picture lying between
    // the two cannot pass as either.
    EXPECT_LE(differ(p, frame), 2 * seen.Height());
    EXPECT_GT(differ(p, 1 - frame), all / 10);
  };
  store_.SetInt(nullptr, kVideoAnimation, 100);
  expectFrame(0, "100");
  store_.SetInt(nullptr, kVideoAnimation, 101);
  expectFrame(1, "101");

  // Playing, the clip stands over the logo and its pictures move on with the clock.
  store_.SetInt(nullptr, kVideoAnimation, 102);
  qz::display::Picture before = current();
  EXPECT_GT(differ(before, 1), all / 20) << "the clip's picture, not the logo's";
  int moved = 0;
  for (int i = 0; i < 5; ++i) {
    qz::clock::Advance(100);
    const qz::display::Picture now = current();
    int changed = 0;
    for (int y = seen.top; y < seen.bottom; ++y)
      for (int x = seen.left; x < seen.right; ++x) changed += now.At(x, y) != before.At(x, y);
    // Each step compares with the step before it, not with the first picture. Four changes out of
    // five are asked for, so one pair of equal pictures in the clip does no harm.
    moved += changed > 0;
    before = now;
  }
  EXPECT_GE(moved, 4) << "a new picture every tenth of a second";

  // Played to its end, the clip goes and the second frame is back where it stood.
  for (int i = 0; i < 400 && logo->IsPlaying(); ++i) {
    qz::clock::Advance(100);
    Pump();
  }
  ASSERT_FALSE(logo->IsPlaying());
  expectFrame(1, "after the clip");
  // Another value stops a playing clip at once, leaving that value's frame.
  store_.SetInt(nullptr, kVideoAnimation, 102);
  // No message is pumped between the two values, so the clip has to be stopped by the change
  // itself.
  store_.SetInt(nullptr, kVideoAnimation, 100);
  expectFrame(0, "the clip stopped by 100");
  dlg_.DestroyWindow();
  Pump();
  AfxSetResourceHandle(module_);
  FreeLibrary(module);
}

// The contrast ratio of two colours by their relative luminance.
double Contrast(COLORREF a, COLORREF b) {
  // Each channel is made linear before the three are weighted and added. White against black gives
  // (1 + 0.05) / (0 + 0.05) = 21, the highest ratio, and equal colours give 1. The order of the
  // two arguments does not matter. Against black, 4.5 needs a luminance of at least 0.175.
  const auto luminance = [](COLORREF c) {
    const auto channel = [](int v) {
      const double x = v / 255.0;
      return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(GetRValue(c)) + 0.7152 * channel(GetGValue(c)) + 0.0722 * channel(GetBValue(c));
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(Painted, TheStatusBarDrawsEachStatesTextLegiblyThenTheCallTypeAndATransfersText) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  store_.SetInt(nullptr, kDocked, 1);
  Create();
  CCallStatusBar* bar = dlg_.GetStatusBar();
  ASSERT_TRUE(bar && bar->m_hWnd);
  const CRect on = OnSurface(ClientRectOf(dlg_.m_hWnd, bar->m_hWnd));
  const auto current = [&] {
    Pump();
    qz::display::Picture p;
    EXPECT_TRUE(qz::display::CopySurface(dlg_.m_hWnd, p));
    return p;
  };
  // Where the bar is black: its text, and whatever black its frame has.
  const auto blackOf = [&](const qz::display::Picture& p) {
    std::vector<bool> mask;
    for (int y = on.top; y < on.bottom; ++y)
      for (int x = on.left; x < on.right; ++x) mask.push_back(p.At(x, y) == RGB(0, 0, 0));
    return mask;
  };
  // The bar is drawn once with no text, to learn what lies under the letters and which black
  // pixels belong to its frame. Both are needed below to tell the text apart.
  bar->SetWindowText("");
  bar->Invalidate(FALSE);
  bar->UpdateWindow();
  const qz::display::Picture under = current();
  const std::vector<bool> frameOnly = blackOf(under);
  // The text's pixels, and whether each stands out by 4.5:1 at least from what the bar has under it.
  const auto textOf = [&](const qz::display::Picture& p, bool& legible) {
    std::vector<bool> text = blackOf(p);
    legible = true;
    const int w = on.Width();
    for (size_t i = 0; i < text.size(); ++i) {
      text[i] = text[i] && !frameOnly[i];
      if (!text[i]) continue;
      // Turns the place in the mask, which was filled row by row, back into a point: with a bar
      // 200 wide, index 450 is 50 to the right and 2 down.
      const int x = on.left + static_cast<int>(i) % w, y = on.top + static_cast<int>(i) / w;
      if (Contrast(under.At(x, y), RGB(0, 0, 0)) < 4.5) legible = false;
    }
    return text;
  };
  // The bar's text was blanked by hand, and state 2 makes the first case, state 1, a change that
  // writes a text again.
  store_.SetInt(nullptr, kCallState, 2);
  const auto loaded = [&](UINT id) {
    char text[512] = {};
    LoadStringA(module_, id, text, sizeof text);
    return std::string(text);
  };

  struct Case {
    int state, connecting, h324;
  };
  std::vector<Case> cases;
  for (int state = 1; state <= 13; ++state) cases.push_back({state, 0, 0});
  // In the last four cases the call state stays at 1 and just the two properties set before it
  // differ, so the text has to depend on them too.
  for (int connecting : {1, 2, 3, 6}) cases.push_back({1, connecting, 0});
  cases.push_back({1, 4, 2});
  std::map<std::string, std::vector<bool>> seenTexts;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " connecting " << c.connecting << " h324 " << c.h324);
    store_.SetInt(nullptr, kInternetConnecting, c.connecting);
    store_.SetInt(nullptr, kH324State, c.h324);
    store_.SetInt(nullptr, kCallState, c.state);
    const std::string expected = loaded(CallStateTextId(c.state, c.connecting, IsInternetOnly() != FALSE, c.h324));
    CString shown;
    bar->GetWindowText(shown);
    EXPECT_EQ(std::string(shown.View()), expected);
    bool legible = false;
    const std::vector<bool> text = textOf(current(), legible);
    EXPECT_GT(std::count(text.begin(), text.end(), true), 10) << "the text is drawn";
    EXPECT_TRUE(legible);
    // One text, one picture; another text, another.
    for (const auto& [other, pixels] : seenTexts) EXPECT_EQ(pixels == text, other == expected) << other;
    seenTexts.emplace(expected, text);
  }

  // Three seconds after "connected" the call type stands there.
  store_.SetInt(nullptr, kCallState, 1);
  store_.SetInt(nullptr, kCallState, 5);
  // The call's kind, known once it connects (the call side's property; the face's store lacks it).
  store_.CreateInt(kCallType, 2, kScopeVolatile, nullptr, nullptr);
  ASSERT_EQ(store_.GetInt(kCallType), 2);
  // 2900 ms is still inside the three seconds, so the state's text must stand; the 200 ms below
  // bring the total to 3100 and the call type must have replaced it.
  qz::clock::Advance(2900);
  Pump();
  CString shown;
  bar->GetWindowText(shown);
  ASSERT_EQ(std::string(shown.View()), loaded(CallStateTextId(5, 0, IsInternetOnly() != FALSE, 0)));
  qz::clock::Advance(200);
  bool legible = false;
  const std::vector<bool> typed = textOf(current(), legible);
  bar->GetWindowText(shown);
  EXPECT_EQ(std::string(shown.View()), loaded(61807));
  EXPECT_TRUE(legible);
  EXPECT_NE(typed, seenTexts[loaded(CallStateTextId(5, 0, IsInternetOnly() != FALSE, 0))]);

  // A transfer's text replaces the state's; its end brings the state's back.
  store_.SetInt(nullptr, kCallState, 10);
  store_.SetInt(nullptr, kSendingSnap, 40);
  const std::vector<bool> sending = textOf(current(), legible);
  bar->GetWindowText(shown);
  EXPECT_EQ(std::string(shown.View()), loaded(61819));
  EXPECT_TRUE(legible);
  store_.SetInt(nullptr, kSendingSnap, 0);
  // Compared with the picture kept from the loop above, so the state's text has to come back pixel
  // for pixel with nothing left of the transfer's text.
  EXPECT_EQ(textOf(current(), legible), seenTexts[loaded(CallStateTextId(10, 0, IsInternetOnly() != FALSE, 0))]);
  EXPECT_NE(sending, seenTexts[loaded(CallStateTextId(10, 0, IsInternetOnly() != FALSE, 0))]);
}

// Frames of a button strip by layout: columns and rows.
CSize StripGrid(int layout) {
  // A strip has four states in a row, with a second four for the checked look where there are
  // eight columns. Where there are two rows, the upper one is the flash row and the lower one the
  // steady row, as CheckButton reads them.
  switch (layout) {
    case 2:
      return {8, 1};
    case 3:
      return {4, 2};
    case 4:
      return {8, 2};
    default:
      return {4, 1};
  }
}

// What a painted button's rectangle holds against its strip frame, counted in pixels.
struct ButtonPixels {
  int frameMisses = 0;     // inside the shape and outside the caption box, not the frame's colour
  int captionInk = 0;      // inside the caption box, not the frame's colour
  int outsideShape = 0;    // outside the shape, not the background
  int checked = 0;         // pixels looked at
  int inked = 0;           // caption pixels in the caption's own colour
  int faint = 0;           // of those, under 4.5:1 against the frame's pixel under them
};

// Compares what is on the surface with the pictures of the resource module. SurfacePoint is made
// public so that the free function PictureMisses can convert its points.
class Pictures : public Painted {
 public:
  using Painted::SurfacePoint;

 protected:
  // Docked, with no button keeping the focus, so every enabled one shows its normal frame.
  void CreateDockedUnfocused() {
    store_.SetInt(nullptr, kDocked, 1);
    Create();
    ::SetFocus(nullptr);
  }
  // Checks the button `id` on `p` against frame (state, checked, flash) of its own strip.
  ButtonPixels CheckButton(const qz::display::Picture& p, UINT id, int state, bool checked, bool flash) {
    ButtonPixels out;
    UINT bitmap = 0, style = 0;
    int layout = 1;
    // The button's strip, layout and caption style come from the dialog's own table, so the check
    // follows it and no second list has to be kept here.
    EXPECT_TRUE(CMainDlg::GetButtonPicture(id, &bitmap, &layout, &style));
    C8DIB strip, background;
    EXPECT_TRUE(strip.LoadFromResource(module_, MAKEINTRESOURCEA(bitmap))) << bitmap;
    EXPECT_TRUE(background.LoadFromResource(module_, "IDB_BACKGROUND"));
    // Returning with all counts at 0 leaves checked at 0 as well, so the caller's demand for
    // checked pixels does not mistake this for a match.
    if (!strip.IsLoaded() || !background.IsLoaded()) return out;
    const CSize grid = StripGrid(layout);
    const int w = strip.GetWidth() / grid.cx, h = strip.GetHeight() / grid.cy;
    // Frames by state and check from the left; the steady row is the bottom one.
    const int sx = w * ((state - 1) + (checked ? 4 : 0));
    // In a strip of two rows the steady row starts at h and the flash row at 0. Asking for the
    // flash row of a one-row strip gives a negative y, and its pixels then count as misses.
    const int sy = strip.GetHeight() - h - (flash ? h : 0);
    const int steadyY = strip.GetHeight() - h;
    CCaptionStyle caption;
    // The row is the layout and the column the look: steady, checked, flashing, or both. A layout
    // without a look falls back on offset 0, while layout 4 checked and flashing uses the fourth
    // style.
    static const UINT kOffsets[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 0}, {0, 1, 2, 0}, {0, 1, 2, 3}};
    const int styleIndex = checked ? (flash ? 3 : 1) : (flash ? 2 : 0);
    if (style) caption.Load(style + kOffsets[layout - 1][styleIndex], module_);
    // A button without a caption style has an empty box, which contains no point, so every pixel
    // that differs from the frame then counts as a miss.
    const CRect box = style ? caption.m_rcNormal : CRect();
    const RGBQUAD* colours = strip.GetInfo()->bmiColors;
    const RGBQUAD* backColours = background.GetInfo()->bmiColors;
    std::vector<std::pair<COLORREF, COLORREF>> ink;  // the caption's pixels and the frame's under them
    const CRect r = Item(id);
    const CRect s = OnSurface(r);
    EXPECT_EQ(r.Size(), CSize(w, h)) << "the button is its frame's size";
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const COLORREF got = p.At(s.left + x, s.top + y);
        // The shape is taken from the first frame of the steady row whichever frame is drawn, so
        // the outline does not change with state or flashing.
        const BYTE* shape = strip.GetPixelAddress(x, steadyY + y);
        const bool inShape = shape && *shape != strip.GetKeyColor();
        if (!inShape) {
          const BYTE* b = background.GetPixelAddress(r.left + x, r.top + y);
          // Where the background itself has its key colour it shows nothing, so there is no colour
          // to hold the surface to.
          if (b && got != RGB(backColours[*b].rgbRed, backColours[*b].rgbGreen, backColours[*b].rgbBlue) &&
              *b != background.GetKeyColor())
            ++out.outsideShape;
          continue;
        }
        const BYTE* frame = strip.GetPixelAddress(sx + x, sy + y);
        if (!frame) {
          ++out.frameMisses;
          continue;
        }
        const RGBQUAD c = colours[*frame];
        const bool same = got == RGB(c.rgbRed, c.rgbGreen, c.rgbBlue);
        ++out.checked;
        if (box.PtInRect(CPoint(x, y))) {
          // Inside the box a difference is not an error: it is the caption's writing. Its colour
          // is kept together with the frame's colour under it for the contrast check.
          out.captionInk += !same;
          if (!same) ink.emplace_back(got, RGB(c.rgbRed, c.rgbGreen, c.rgbBlue));
        } else {
          out.frameMisses += !same;
        }
      }
    }
    // The caption's own colour is its most frequent one (its smoothed edges aside); it must stand out
    // from the frame under it.
    std::map<COLORREF, int> counts;
    for (const auto& [got, under] : ink) ++counts[got];
    if (!counts.empty()) {
      // With 200 pixels of black and 40 spread over greys, black is taken as the caption's colour
      // and just those 200 are held to the contrast; the greys of the smoothed edges would fail it
      // by their nature.
      const COLORREF text =
          std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
      for (const auto& [got, under] : ink) {
        if (got != text) continue;
        ++out.inked;
        out.faint += Contrast(got, under) < 4.5;
      }
    }
    return out;
  }
  std::string SheetName(const std::string& name) { return name; }
  // With QZ_FACE_SHEET naming a folder, each picture checked lands there too, for a person to look at.
  void Keep(const qz::display::Picture& p, const std::string& name) {
    // Without the variable nothing is written and the checks themselves are the same.
    const char* dir = std::getenv("QZ_FACE_SHEET");
    if (!dir || !*dir) return;
    std::filesystem::create_directories(dir);
    std::string error;
    EXPECT_TRUE(qz::display::WritePng(std::string(dir) + "/" + name + ".png", p, &error)) << error;
  }
  // Pixels of the surface outside the window region that are not black (the surface's first colour).
  int DrawnOutsideTheRegion(const qz::display::Picture& p) {
    CRgn region;
    region.CreateRectRgn(0, 0, 0, 0);
    // A window without a region, or one whose region leaves no pixel out, gives -1. A caller that
    // expects 0 then fails instead of passing with nothing looked at.
    if (::GetWindowRgn(dlg_.m_hWnd, static_cast<HRGN>(region.m_hObject)) == ERROR) return -1;
    int drawn = 0, outside = 0;
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        if (region.PtInRegion(x, y)) continue;
        ++outside;
        drawn += p.At(x, y) != RGB(0, 0, 0);
      }
    }
    return outside == 0 ? -1 : drawn;
  }
};

// The call buttons of the table above, with what each row says of them.
struct ShownButton {
  UINT id;
  bool enabled, checked;
};
// Lists the buttons a row shows, in the look to compare them in. The call button is given as
// disabled because the test that uses this has no side to call on, and privacy as unchecked
// because neither mute nor pause is set there. Hang-up and answer use their checked frames.
std::vector<ShownButton> ShownFor(const ButtonsRow& row) {
  std::vector<ShownButton> v;
  if (row.call) v.push_back({IDC_MAIN_CALL, false, false});
  if (row.hangUp) v.push_back({IDC_MAIN_HANG_UP, row.hangUpEnabled, true});
  if (row.answer) v.push_back({IDC_MAIN_ANSWER, true, true});
  v.push_back({IDC_MAIN_VIDEO, row.videoEnabled, row.videoChecked});
  v.push_back({IDC_MAIN_VIDEO_MENU, row.videoMenuEnabled, false});
  v.push_back({IDC_MAIN_PRIVACY, row.restEnabled, false});
  v.push_back({IDC_MAIN_PRIVACY_MENU, row.restEnabled, false});
  return v;
}

TEST_F(Pictures, EveryCallStatesButtonsHoldTheirStripFramesWithTheCaptionInsideItsBoxInBothFlashPhases) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  CreateDockedUnfocused();
  for (const ButtonsRow& row : kButtonRows) {
    store_.SetInt(nullptr, kCallState, row.state);
    // Each state is looked at twice, 500 ms apart, so a flashing button is seen in both rows of
    // its strip and a steady one is shown to stay as it is.
    for (int phase = 0; phase < 2; ++phase) {
      SCOPED_TRACE(testing::Message() << "state " << row.state << " phase " << phase);
      if (phase) {
        qz::clock::Advance(500);
        Pump();
      }
      const qz::display::Picture p = Grab();
      Keep(p, "main-state-" + std::to_string(row.state) + (phase ? "-b" : "-a"));
      EXPECT_EQ(DrawnOutsideTheRegion(p), 0);
      for (const ShownButton& b : ShownFor(row)) {
        SCOPED_TRACE(b.id);
        ASSERT_TRUE(Shown(b.id));
        const bool flash = B(b.id)->GetFlashPhase() != 0;
        if (b.id == IDC_MAIN_ANSWER) {
          EXPECT_EQ(flash, phase == 1) << "the answer button flashes on the clock";
        }
        // The strip's first state is the normal look and its fourth the disabled one. No button
        // has the focus or is pressed here, so the two in between are not expected.
        const ButtonPixels px = CheckButton(p, b.id, b.enabled ? 1 : 4, b.checked, flash);
        EXPECT_GT(px.checked, 0);
        EXPECT_EQ(px.frameMisses, 0) << "outside the caption's box the frame is drawn as it is";
        EXPECT_EQ(px.outsideShape, 0) << "outside the shape the background shows";
        CString caption;
        B(b.id)->GetWindowText(caption);
        UINT bitmap = 0, style = 0;
        int layout = 0;
        CMainDlg::GetButtonPicture(b.id, &bitmap, &layout, &style);
        // A caption of a single blank counts as none. A disabled button's caption is not held to
        // the contrast either.
        if (style && b.enabled && caption != " " && !caption.IsEmpty()) {
          EXPECT_GT(px.captionInk, 0) << "the caption is written into its box";
          EXPECT_GT(px.inked, 0) << "the caption in its own colour";
          EXPECT_EQ(px.faint, 0) << "the caption reads at 4.5:1 at least";
        }
      }
      for (UINT id : {IDC_MAIN_CALL, IDC_MAIN_HANG_UP, IDC_MAIN_ANSWER}) {
        if (Shown(id)) continue;
        EXPECT_EQ(DifferFromBackground(p, Item(id)), 0) << "a hidden button's place shows the background " << id;
      }
    }
  }
}

TEST_F(Pictures, PrivacyCheckedAndFlashingInStatesFiveAndTenShowsTheCheckedFramesOfBothRows) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  Create();
  ::SetFocus(nullptr);
  store_.SetInt(nullptr, kMicMute, 1);
  for (int state : {5, 10}) {
    store_.SetInt(nullptr, kCallState, state);
    ASSERT_TRUE(B(IDC_MAIN_PRIVACY)->IsFlashing());
    bool seen[2] = {false, false};
    for (int step = 0; step < 2; ++step) {
      SCOPED_TRACE(testing::Message() << "state " << state << " step " << step);
      if (step) {
        qz::clock::Advance(500);
        Pump();
      }
      const bool flash = B(IDC_MAIN_PRIVACY)->GetFlashPhase() != 0;
      // The phase at the start of each state is not fixed, so the test notes which rows were seen
      // and asks at the end for both.
      seen[flash] = true;
      const qz::display::Picture p = Grab();
      Keep(p, "main-privacy-" + std::to_string(state) + (flash ? "-flash" : "-steady"));
      const ButtonPixels px = CheckButton(p, IDC_MAIN_PRIVACY, 1, true, flash);
      EXPECT_EQ(px.frameMisses, 0);
      EXPECT_EQ(px.outsideShape, 0);
    }
    EXPECT_TRUE(seen[0] && seen[1]) << "both rows were shown";
  }
}

TEST_F(Pictures, TheSidePictureAndSideCaptionsFollowWhetherTheProgramHasATelephoneSide) {
  // The order of the rows matters: a modem of -1 means that the property is not created at all,
  // and once the second row has created it in the store it stays there.
  const struct {
    int modem;
    UINT picture, internet, phone;
  } rows[] = {{-1, IDB_SIDE_PICTURE_INTERNET_ONLY, IDS_SIDE_BUTTON_INTERNET_ONLY, IDS_SIDE_BUTTON_PHONE_ONLY},
              {3, IDB_SIDE_PICTURE, IDS_SIDE_BUTTON_INTERNET, IDS_SIDE_BUTTON_PHONE}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.modem);
    if (row.modem >= 0) store_.CreateInt(kModemCapability, row.modem, 2, nullptr, nullptr);
    Create();
    const qz::display::Picture p = Grab();
    Keep(p, row.modem < 0 ? "main-idle-internet-only" : "main-idle-telephone");
    C8DIB side;
    ASSERT_TRUE(side.LoadFromResource(module_, MAKEINTRESOURCEA(row.picture)));
    const RGBQUAD* colours = side.GetInfo()->bmiColors;
    const CRect b = Item(IDC_MAIN_INTERNET_SIDE);
    // The picture is centred over the button and ends one pixel above it. For a button from 40 to
    // 140 with its top at 300, a picture 60 wide and 80 high starts at (60, 219).
    const CRect at = OnSurface(CRect(CPoint(b.left + (b.Width() - side.GetWidth()) / 2, b.top - 1 - side.GetHeight()),
                                     CSize(side.GetWidth(), side.GetHeight())));
    int misses = 0, opaque = 0;
    for (int y = 0; y < side.GetHeight(); ++y) {
      for (int x = 0; x < side.GetWidth(); ++x) {
        const BYTE* i = side.GetPixelAddress(x, y);
        if (!i || *i == side.GetKeyColor()) continue;
        ++opaque;
        misses += p.At(at.left + x, at.top + y) != RGB(colours[*i].rgbRed, colours[*i].rgbGreen, colours[*i].rgbBlue);
      }
    }
    EXPECT_GT(opaque, 0);
    EXPECT_EQ(misses, 0) << opaque << " picture " << row.picture << " sits over the Internet-side button";
    char text[128] = {};
    LoadStringA(module_, row.internet, text, sizeof text);
    CString shown;
    dlg_.GetDlgItemText(IDC_MAIN_INTERNET_SIDE, shown);
    // The caption is compared just while the button is enabled; what a disabled one shows is left
    // open.
    if (B(IDC_MAIN_INTERNET_SIDE)->IsEnabled()) {
      EXPECT_STREQ(shown, text);
    }
    LoadStringA(module_, row.phone, text, sizeof text);
    dlg_.GetDlgItemText(IDC_MAIN_PHONE_SIDE, shown);
    if (B(IDC_MAIN_PHONE_SIDE)->IsEnabled()) {
      EXPECT_STREQ(shown, text);
    }
    dlg_.DestroyWindow();
    Pump();
    // Makes the second row's dialog start as the first one of the program again, as SetUp did for
    // the first row.
    CMainDlg::ForgetFirstShow();
  }
}

// Pixels of `picture` (its key colour left out) that differ from the surface at client point `at`.
int PictureMisses(Pictures& t, const qz::display::Picture& p, const C8DIB& picture, CPoint at, int sx = 0,
                  int width = -1) {
  // A negative width means the whole picture; sx and width together pick one frame out of a strip.
  // The result is 0 when every pixel that is not transparent stands on the surface as it is in the
  // picture.
  if (width < 0) width = picture.GetWidth();
  const RGBQUAD* colours = picture.GetInfo()->bmiColors;
  int misses = 0;
  for (int y = 0; y < picture.GetHeight(); ++y) {
    for (int x = 0; x < width; ++x) {
      const BYTE* i = picture.GetPixelAddress(sx + x, y);
      if (!i || *i == picture.GetKeyColor()) continue;
      const CPoint s = t.SurfacePoint(CPoint(at.x + x, at.y + y));
      misses += p.At(s.x, s.y) != RGB(colours[*i].rgbRed, colours[*i].rgbGreen, colours[*i].rgbBlue);
    }
  }
  return misses;
}

TEST_F(Pictures, MetersShowTheirEnergysFrameSlidersTheirGripAndTheDockedViewItsTicks) {
  CreateDockedUnfocused();
  // The pairs 0 and 1, and 16 and 17, lie on either side of a change of frame, so they fix where
  // the meter moves on.
  const struct {
    int energy, frame;
  } meters[] = {{0, 0}, {1, 1}, {16, 1}, {17, 2}, {100, 6}};
  // The loudspeaker's meter follows VolumeEnergy and the microphone's MicEnergy, each in its own strip.
  const struct {
    int index;
    WORD property;
    UINT bitmap;
    const char* name;
  } pairs[] = {{0, kVolumeEnergy, IDB_SPEAKER_LEVEL, "speaker"}, {1, kMicEnergy, IDB_MIC_LEVEL, "mic"}};
  for (const auto& pair : pairs) {
    C8DIB strip;
    ASSERT_TRUE(strip.LoadFromResource(module_, MAKEINTRESOURCEA(pair.bitmap)));
    CDIBIndicator* meter = dlg_.GetIndicator(pair.index);
    CDIBIndicator* other = dlg_.GetIndicator(1 - pair.index);
    ASSERT_TRUE(meter && other);
    const int w = meter->GetFrameWidth();
    for (const auto& m : meters) {
      SCOPED_TRACE(testing::Message() << pair.name << " " << m.energy);
      store_.SetInt(nullptr, pair.property, m.energy);
      const qz::display::Picture p = Grab();
      Keep(p, std::string("main-meter-") + pair.name + "-" + std::to_string(m.energy));
      EXPECT_EQ(meter->GetFrame(), m.frame);
      EXPECT_EQ(other->GetFrame(), 0) << "the other meter stays";
      EXPECT_EQ(PictureMisses(*this, p, strip, ClientRectOf(dlg_.m_hWnd, meter->m_hWnd).TopLeft(), m.frame * w, w), 0);
    }
    // Set back to 0, because in the next round this meter is the other one and has to be found at
    // frame 0.
    store_.SetInt(nullptr, pair.property, 0);
  }

  // The volume grip sits at track x 128 / 255 from the down cap; 1000 shows it at the up end and leaves
  // the property alone.
  CDIBSlider* volume = dlg_.GetVolumeSlider();
  C8DIB grip, gripFocus, downCap;
  ASSERT_TRUE(grip.LoadFromResource(module_, "IDB_SLIDER_VOL_GRIP"));
  ASSERT_TRUE(gripFocus.LoadFromResource(module_, "IDB_SLIDER_VOL_GRIPFOCUS"));
  ASSERT_TRUE(downCap.LoadFromResource(module_, "IDB_SLIDER_VOL_DNCAP"));
  const CRect slider = ClientRectOf(dlg_.m_hWnd, volume->m_hWnd);
  // Reads the grip's offset anew at each call, so one helper serves all the values below. The
  // offset counts from the end of the down cap, and the grip is centred in the slider's height.
  const auto gripAt = [&] {
    return CPoint(slider.left + downCap.GetWidth() + volume->GetGripOffset(),
                  slider.top + (slider.Height() - grip.GetHeight()) / 2);
  };
  const int track = volume->GetTrackLength();
  ASSERT_GT(track, 0);
  const struct {
    int value, grip;
  } grips[] = {{128, track * 128 / 255}, {1000, track}, {0, 0}};
  for (const auto& g : grips) {
    SCOPED_TRACE(g.value);
    store_.SetInt(nullptr, kVolume, g.value);
    // The property keeps the 1000 it was given although the grip stops at the end of the track:
    // the slider limits what it draws, not what is stored.
    EXPECT_EQ(store_.GetInt(kVolume), g.value);
    const qz::display::Picture p = Grab();
    Keep(p, "main-volume-" + std::to_string(g.value));
    EXPECT_EQ(volume->GetGripOffset(), g.grip);
    EXPECT_EQ(PictureMisses(*this, p, grip, gripAt()), 0);
  }
  store_.SetInt(nullptr, kVolume, 128);
  volume->GetFocusFrame()->SetFocus();
  Pump();
  ASSERT_TRUE(volume->HasFocusedLook());
  {
    const qz::display::Picture p = Grab();
    Keep(p, "main-volume-focused");
    EXPECT_EQ(PictureMisses(*this, p, gripFocus, gripAt()), 0) << "the focused grip";
  }

  // Docked: (d - 60) / 15 + 1 ticks at x 58 from the right frame's top, every 15 pixels.
  C8DIB tick;
  ASSERT_TRUE(tick.LoadFromResource(module_, MAKEINTRESOURCEA(IDB_TICK_MARK)));
  CRect client;
  dlg_.GetClientRect(&client);
  const int top = Frame(1).top, d = client.bottom - top;
  // With 205 pixels from the frame's top to the bottom of the client area this gives (205 - 60) /
  // 15 + 1 = 10 ticks, the last one starting at 135.
  const int ticks = std::max(0, (d - 60) / 15 + 1);
  const qz::display::Picture p = Grab();
  Keep(p, "main-docked-ticks");
  ASSERT_GT(ticks, 0);
  for (int i = 0; i < ticks; ++i) {
    const CRect at(CPoint(58, top + i * 15), CSize(tick.GetWidth(), tick.GetHeight()));
    bool covered = false;
    for (UINT id : {IDC_MAIN_INTERNET_SIDE, IDC_MAIN_PHONE_SIDE, IDC_MAIN_PRIVACY}) {
      CRect meet;
      const CRect button = Item(id);
      covered = covered || (Shown(id) && meet.IntersectRect(&at, &button));
    }
    // The buttons lie over the ticks.
    if (!covered) {
      EXPECT_EQ(PictureMisses(*this, p, tick, at.TopLeft()), 0) << "tick " << i;
    }
  }
  // The place where one more tick would stand must differ from the tick's picture, which fixes the
  // count from above as the loop fixes it from below.
  EXPECT_GT(PictureMisses(*this, p, tick, CPoint(58, top + ticks * 15)), 0) << "no tick after the last";
  store_.SetInt(nullptr, kDocked, 0);
  dlg_.SendMessage(InternalMessage());
  const qz::display::Picture undocked = Grab();
  EXPECT_GT(PictureMisses(*this, undocked, tick, CPoint(58, top)), 0) << "no ticks undocked";
}

TEST_F(Pictures, TheSnapshotViewShowsItsCornerPicturesAndButtonsWithoutTicksOrTheSecondSkinFrame) {
  CreateDockedUnfocused();
  C8DIB tick;
  ASSERT_TRUE(tick.LoadFromResource(module_, MAKEINTRESOURCEA(IDB_TICK_MARK)));
  // Measured in the main view, before the snapshot view hides the right frame, because this is
  // where the first tick stood.
  const int tickTop = Frame(1).top;
  const struct {
    UINT item, picture;
  } corners[] = {{IDC_MAIN_ALBUM_CORNER_A, IDB_ALBUM_CORNER_A},
                 {IDC_MAIN_ALBUM_CORNER_B, IDB_ALBUM_CORNER_B},
                 {IDC_MAIN_SNAPSHOT_AREA, IDB_ALBUM_CORNER_SNAPSHOT},
                 {IDC_MAIN_ALBUM_CORNER_C, IDB_ALBUM_CORNER_C}};
  const struct {
    int receiveOnly, page;
    std::vector<UINT> shown;
    const char* name;
  } views[] = {{0, 0, {IDC_SNAPSHOT_CAPTURE_MODE, IDC_SNAPSHOT_ALBUM_MODE, IDC_SNAPSHOT_TAKE, IDC_SNAPSHOT_BACK},
                "capture"},
               {1, 0, {IDC_SNAPSHOT_SEND, IDC_SNAPSHOT_DELETE, IDC_SNAPSHOT_PAGE, IDC_SNAPSHOT_BACK}, "album-0"},
               {1, 1, {IDC_SNAPSHOT_SEND, IDC_SNAPSHOT_DELETE, IDC_SNAPSHOT_THUMBNAILS, IDC_SNAPSHOT_BACK}, "album-1"}};
  for (const auto& view : views) {
    SCOPED_TRACE(view.name);
    // Leaving the view first makes each round a new entry, with ReceiveOnly and SnapView already
    // set when the view chooses its mode and buttons.
    store_.SetInt(nullptr, kViewMode, 0);
    store_.SetInt(nullptr, kReceiveOnly, view.receiveOnly);
    store_.SetInt(nullptr, kSnapView, view.page);
    store_.SetInt(nullptr, kViewMode, 1);
    const qz::display::Picture p = Grab();
    Keep(p, std::string("main-snapshot-") + view.name);
    EXPECT_EQ(DrawnOutsideTheRegion(p), 0);
    for (const auto& c : corners) {
      SCOPED_TRACE(c.item);
      // A corner whose item the dialog does not have is passed over.
      if (!::GetDlgItem(dlg_.m_hWnd, static_cast<int>(c.item))) continue;
      C8DIB corner;
      ASSERT_TRUE(corner.LoadFromResource(module_, MAKEINTRESOURCEA(c.picture)));
      EXPECT_EQ(PictureMisses(*this, p, corner, Item(c.item).TopLeft()), 0) << "the corner picture at its item";
    }
    for (UINT id : view.shown) {
      SCOPED_TRACE(id);
      ASSERT_TRUE(Shown(id));
      // The look to expect is taken from the button itself, since which ones are enabled is the
      // business of another test; here the drawing has to agree with it.
      const ButtonPixels px = CheckButton(p, id, B(id)->IsEnabled() ? 1 : 4, B(id)->GetCheck() != 0, false);
      EXPECT_EQ(px.frameMisses, 0);
    }
    EXPECT_FALSE(::IsWindowVisible(dlg_.GetSkinFrame(1)->m_hWnd)) << "no second skin frame";
    EXPECT_GT(PictureMisses(*this, p, tick, CPoint(58, tickTop)), 0) << "no ticks";
  }
}

// Every call-state text, at the three picture sizes, stands out by 4.5:1 at least from what the window has
// under it: the connecting picture for the connecting states, the plain fill elsewhere, and the idle
// picture under the processor overlay. Text pixels are those of the text's own colour (smoothed edges and
// the black shadow aside).
TEST_F(Pictures, EveryCallStateTextStandsOutFromWhatLiesUnderIt) {
  // The properties that the call-state window reads and the fixture's store lacks are created
  // here, before the window is constructed. Those that supply a text then get a value, so that
  // there is something to draw.
  store_.CreateString(shellid::kInstallDirectory, "", kScopeVolatile, nullptr, nullptr);
  for (WORD id : {shellid::kShowGetCameraItem, shellid::kLumaro}) store_.CreateInt(id, 0, kScopeVolatile, nullptr, nullptr);
  for (WORD id : {shellid::kProcessorName, shellid::kCallerIDName, shellid::kCallerIDNumber, shellid::kCallerIDMisc})
    store_.CreateString(id, "", kScopeVolatile, nullptr, nullptr);
  store_.SetString(nullptr, shellid::kCallerIDName, "Bertil Holm");
  store_.SetString(nullptr, shellid::kCallerIDNumber, "555 0142");
  store_.SetString(nullptr, shellid::kProcessorName, "Lynx 9");
  CCallStateWnd wnd;
  // Owns the bitmap that RenderStateBitmap hands over and frees it at the end of its scope. It is
  // passed by reference throughout, because a copy would free the same memory again.
  struct Render {
    BYTE* bits = nullptr;
    int w = 0, h = 0;
    ~Render() { std::free(bits); }
    COLORREF At(int x, int y) const {
      // Rows are padded to a multiple of four bytes: 175 pixels take 525 bytes and the row is 528
      // long. The rows stand bottom up and the bytes within a pixel are blue, green, red, which is
      // why y and the order are turned round below.
      const size_t row = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
      const BYTE* p = bits + row * static_cast<size_t>(h - 1 - y) + static_cast<size_t>(x) * 3;
      return RGB(p[2], p[1], p[0]);
    }
    qz::display::Picture AsPicture() const {
      qz::display::Picture p;
      p.width = w;
      p.height = h;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const COLORREF c = At(x, y);
          p.pixels.push_back(static_cast<uint32_t>(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c));
        }
      return p;
    }
  };
  const auto render = [&](int state, int w, int h, Render& out) {
    wnd.SetWindowPos(nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    BITMAPINFOHEADER header{};
    out.bits = wnd.RenderStateBitmap(state, 0, 0, w, h, &header);
    out.w = w;
    out.h = h;
  };
  // Pixels of `colour` in `r`, and how many of them stand out from `under` by less than 4.5:1.
  struct Ink {
    int inked = 0, faint = 0;
  };
  const auto measure = [](const Render& r, COLORREF colour, const std::function<COLORREF(int, int)>& under) {
    Ink ink;
    for (int y = 0; y < r.h; ++y) {
      for (int x = 0; x < r.w; ++x) {
        if (r.At(x, y) != colour) continue;
        const COLORREF below = under(x, y);
        // Where the ground already has the text's colour, a pixel of that colour says nothing
        // about the text, so it is not counted.
        if (below == colour) continue;
        ++ink.inked;
        ink.faint += Contrast(colour, below) < 4.5;
      }
    }
    return ink;
  };
  const COLORREF white = RGB(255, 255, 255);
  // 175 lies just below the limit at which the small connecting picture gives way to the medium
  // one, and 176 lies on it. The height for 175 is 1575 / 11, cut to 143.
  for (const int w : {175, 176, 352}) {
    const int h = w * 9 / 11;  // the video pictures' shape: 176 x 144, 352 x 288
    C8DIB connecting;
    ASSERT_TRUE(connecting.LoadFromResource(module_, w < 176 ? "IDB_STATE_CONNECTING_SMALL" : "IDB_STATE_CONNECTING_MEDIUM"));
    const RGBQUAD* colours = connecting.GetInfo()->bmiColors;
    const auto colourAt = [&](int x, int y) {
      const BYTE* i = connecting.GetPixelAddress(std::clamp(x, 0, connecting.GetWidth() - 1),
                                                 std::clamp(y, 0, connecting.GetHeight() - 1));
      return i ? RGB(colours[*i].rgbRed, colours[*i].rgbGreen, colours[*i].rgbBlue) : RGB(0, 0, 0);
    };
    // The picture is centred, but never starts left of or above the window when it is larger than
    // the window.
    const int x0 = std::max(0, (w - connecting.GetWidth()) / 2), y0 = std::max(0, (h - connecting.GetHeight()) / 2);
    const auto onConnecting = [&](int x, int y) {
      const bool inside = x >= x0 && x < x0 + connecting.GetWidth() && y >= y0 && y < y0 + connecting.GetHeight();
      // Around a picture smaller than the window, the ground is the colour of the picture's corner
      // pixel.
      return inside ? colourAt(x - x0, y - y0) : colourAt(0, 0);
    };
    for (int state = 1; state <= 20; ++state) {
      SCOPED_TRACE(testing::Message() << "state " << state << " at " << w);
      Render r;
      render(state, w, h, r);
      ASSERT_TRUE(r.bits);
      Keep(r.AsPicture(), "call-state-" + std::to_string(state) + "-" + std::to_string(w));
      const bool onPicture = state == 4 || state == 5 || state == 9;
      // For states drawn on a plain fill, the corner pixel gives the fill's colour, since no text
      // reaches the corner.
      const COLORREF fill = r.At(0, 0);
      // The ground is worked out from the resource, not read from the rendered bitmap, because the
      // text has already covered it there.
      const Ink ink = measure(r, white, [&](int x, int y) { return onPicture ? onConnecting(x, y) : fill; });
      EXPECT_EQ(ink.faint, 0) << "of " << ink.inked << " text pixels";
      // The idle picture and the logo carry no text; the pause symbol is no text either.
      const bool text = state != 3 && state != 13;
      if (text) {
        EXPECT_GT(ink.inked, 20);
      }
    }
  }
  // The processor overlay over the idle picture, against the same picture without it.
  for (const int w : {176, 352}) {
    SCOPED_TRACE(w);
    const int h = w * 9 / 11;  // the video pictures' shape: 176 x 144, 352 x 288
    // The same state is rendered without and with the overlay, so the first picture serves, pixel
    // for pixel, as the ground of the second.
    store_.SetInt(nullptr, shellid::kLumaro, 0);
    Render plain;
    render(3, w, h, plain);
    store_.SetInt(nullptr, shellid::kLumaro, 1);
    Render overlay;
    render(3, w, h, overlay);
    ASSERT_TRUE(plain.bits && overlay.bits);
    char text[64] = {};
    LoadStringA(module_, 62229, text, sizeof text);
    // The overlay's colour is read from the same string resource the program keeps it in, so the
    // test follows a change of the skin.
    const COLORREF colour = ParseSkinColor(text) & 0xFFFFFF;  // the colour without its palette flag
    const Ink ink = measure(overlay, colour, [&](int x, int y) { return plain.At(x, y); });
    Keep(overlay.AsPicture(), "call-state-3-processor-" + std::to_string(w));
    EXPECT_GT(ink.inked, 20);
    EXPECT_EQ(ink.faint, 0) << "of " << ink.inked << " overlay pixels";
  }
}

// The splash's version line is written in black into (140, 48)-(435, 62): what lies under it is light.
TEST_F(Pictures, TheSplashIsLightUnderItsVersionLine) {
  C8DIB splash;
  ASSERT_TRUE(splash.LoadFromResource(module_, "IDB_SPLASH"));
  const RGBQUAD* colours = splash.GetInfo()->bmiColors;
  int faint = 0;
  // The right and bottom edges are left out, so the rows 48 to 61 and the columns 140 to 434 are
  // looked at: 14 * 295 = 4130 pixels.
  for (int y = 48; y < 62; ++y)
    for (int x = 140; x < 435; ++x) {
      const RGBQUAD c = colours[*std::as_const(splash).GetPixelAddress(x, y)];
      faint += Contrast(RGB(c.rgbRed, c.rgbGreen, c.rgbBlue), RGB(0, 0, 0)) < 4.5;
    }
  EXPECT_EQ(faint, 0) << "pixels under the version line that black text does not stand out from by 4.5:1";
}

// Every bitmap of the resource module decodes through the 8-bit reader, and goes on the contact sheet.
TEST_F(Pictures, EveryBitmapOfTheModuleDecodesAndGoesOnTheContactSheet) {
  std::ifstream in(QZRESEN_FILE, std::ios::binary);
  ASSERT_TRUE(in);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string error;
  // The container is parsed just to list the entries; each picture is then loaded from the module
  // by its number or name, the way the dialog loads its own.
  const auto container = qz::res::ResourceContainer::Parse(std::move(bytes), &error);
  ASSERT_TRUE(container) << error;
  int bitmaps = 0;
  for (const qz::res::ResourceEntry& e : container->Entries()) {
    if (!e.type.IsId() || e.type.id() != 2) continue;
    const std::string name = e.name.IsId() ? std::to_string(e.name.id()) : e.name.name();
    SCOPED_TRACE(name);
    C8DIB picture;
    ASSERT_TRUE(picture.LoadFromResource(module_, e.name.IsId() ? MAKEINTRESOURCEA(e.name.id()) : e.name.name().c_str()));
    ASSERT_GT(picture.GetWidth(), 0);
    ASSERT_GT(picture.GetHeight(), 0);
    const RGBQUAD* colours = picture.GetInfo()->bmiColors;
    qz::display::Picture p;
    p.width = picture.GetWidth();
    p.height = picture.GetHeight();
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        // Every pixel is looked up in the colour table even when no sheet is wanted, so the
        // reading covers the whole picture and not just its header.
        const RGBQUAD c = colours[*std::as_const(picture).GetPixelAddress(x, y)];
        p.pixels.push_back(static_cast<uint32_t>(c.rgbRed) << 16 | c.rgbGreen << 8 | c.rgbBlue);
      }
    Keep(p, "picture-" + name);
    ++bitmaps;
  }
  // Keeps the test from passing on a module whose list of bitmaps is empty or cut short, where the
  // loop would have little or nothing to check.
  EXPECT_GT(bitmaps, 40) << "the skin, the call-state and snapshot pictures";
}

}  // namespace
