// The menu frame over the program's own main menu: the call sub-menu's two first items for every row of
// the call state and call kind, the other sub-menus' items, refreshes at most once per store change,
// the commands it runs itself and those it hands to the main dialog, input swallowed while busy, and
// its caption drag handed to the main dialog while its borders size nothing.
#include <gtest/gtest.h>

#include <vector>

#include "menu_frame.h"
#include "menu_test_support.h"
#include "resource_ids.h"
#include "user/movesize.h"

namespace {

using namespace menutest;
using namespace shellid;

// The main dialog as the frame sees it: it records what it is sent.
class COwnerProbe : public CWnd {
 public:
  // Holds the recorded messages in order of arrival. Tests clear it between steps, so that an
  // index such as got[0] refers to the current step alone.
  std::vector<MSG> got;

 protected:
  // The five message kinds the frame may hand over are recorded and answered with 0, without
  // reaching CWnd, so a forwarded SC_MINIMIZE or caption press has no real effect on the probe
  // window. Everything else takes the normal path, which window creation and destruction depend
  // on.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_COMMAND || message == WM_SYSCOMMAND || message == WM_NCLBUTTONDOWN ||
        message == WM_NCMOUSEMOVE || message == WM_NCLBUTTONUP) {
      // The time and the cursor point of the MSG are left at zero, since the tests compare only
      // the message and its two parameters.
      got.push_back(MSG{m_hWnd, message, wParam, lParam, 0, {0, 0}});
      return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

// Adds two real windows to the base fixture: the probe as owner, and the frame under test built on
// the probe and the fake host. Tests drive the frame by sending it messages directly, then read
// its menus, the probe's record or the host's fields.
class MenuFrame : public MenuFixture {
 protected:
  // The base part goes first because it installs the resource module and the shell store, which
  // have to be in place before a frame with a menu and a title is made. The owner window must also
  // exist before the frame that it is to own.
  void SetUp() override {
    MenuFixture::SetUp();
    ASSERT_TRUE(owner_.CreateEx(0, nullptr, "main", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr, nullptr));
    frame_ = std::make_unique<CMenuFrameWnd>(&owner_, &host_);
    ASSERT_TRUE(frame_->Create());
  }
  // Undoes SetUp in reverse. The frame goes first because it was given pointers to the owner and
  // the host, and because Windows destroys an owned window along with its owner. The store is
  // withdrawn last, when neither window is left.
  void TearDown() override {
    frame_.reset();
    owner_.DestroyWindow();
    MenuFixture::TearDown();
  }
  // Looks the sub-menu up in the window's current menu bar on each call. As the tests use them,
  // the positions are 0 call, 1 video sizes, 2 tools, 3 settings and 4 help.
  HMENU Sub(int position) const { return GetSubMenu(::GetMenu(frame_->m_hWnd), position); }
  // What opening the sub-menu does.
  void Open(HMENU menu) { frame_->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0); }

  // Declared before frame_, so that it is destroyed after it even when a test ends early.
  COwnerProbe owner_;
  std::unique_ptr<CMenuFrameWnd> frame_;
};

// No sub-menu is opened in this test, so the items checked are those that creating the frame
// leaves behind, before any refresh has run.
TEST_F(MenuFrame, IsAnOwnedCaptionedPopupWithTheTitleAndThePreparedMainMenu) {
  char title[128] = {};
  frame_->GetWindowText(title, sizeof title);
  EXPECT_EQ(std::string(title), ResourceString(61271));
  const LONG style = GetWindowLongA(frame_->m_hWnd, GWL_STYLE);
  for (LONG bit : {WS_POPUP, WS_CAPTION, WS_SYSMENU, WS_THICKFRAME, WS_MINIMIZEBOX}) EXPECT_TRUE(style & bit) << bit;
  EXPECT_EQ(GetWindow(frame_->m_hWnd, GW_OWNER), owner_.m_hWnd);
  EXPECT_NE(frame_->SendMessage(WM_GETICON, ICON_SMALL, 0), 0);
  const HMENU call = Sub(0);
  EXPECT_EQ(GetMenuItemID(call, 0), static_cast<UINT>(ID_CALL_CALL));
  EXPECT_EQ(GetMenuItemID(call, 1), static_cast<UINT>(ID_CALL_SWITCH_TO_VIDEO));
  EXPECT_NE(GetSubMenu(call, 2), nullptr) << "the speed-dial sub-menu third";
  // The menu has one pair of places for several alternative commands. Before the first opening
  // only the call and switch-to-video items may be there, and these alternatives must be absent.
  for (UINT gone : {ID_CALL_HANG_UP, ID_CALL_ANSWER, ID_CALL_DECLINE, ID_CALL_REQUEST_VIDEO, ID_CALL_END_VIDEO})
    EXPECT_FALSE(Present(call, gone)) << gone;
  // The structure starts at zero and is read back after the message, so the limits checked come
  // from the handling of the message. ptMaxTrackSize bounds sizing by dragging, and ptMaxSize is
  // the maximized size.
  MINMAXINFO info{};
  frame_->SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.ptMaxTrackSize.x, 1056);
  EXPECT_EQ(info.ptMaxTrackSize.y, 1320);
  EXPECT_EQ(info.ptMaxSize.x, 1056);
}

// Walks a table through one frame without resetting the menu between rows, so each opening must
// also replace whatever pair the previous row left there.
TEST_F(MenuFrame, TheCallMenusFirstTwoItemsFollowTheCallStateAndKind) {
  enum Pos0 { kKeep, kCall, kHangUp, kAnswer };
  // One row is the inputs followed by the expected pair. For example, in state 10 with v clear,
  // ending video is grey when active is true and canRemove is false, yet enabled when both are
  // false: canRemove counts only while a connection is active. In state 1 the call item needs h324
  // at 1, the Internet side or modem 0.
  struct Case {
    bool v;
    int s;
    int modem;
    bool internet, activeInternet, active, canRemove;
    int h324;
    UINT first;
    bool firstEnabled;
    UINT second;
    bool secondEnabled;
  } const cases[] = {
      // A video call that began as video.
      {true, 7, 3, false, false, true, true, 0, ID_CALL_HANG_UP, true, ID_CALL_END_VIDEO, false},
      {true, 9, 3, false, false, true, true, 0, ID_CALL_HANG_UP, true, ID_CALL_END_VIDEO, false},
      {true, 10, 3, false, false, true, true, 0, ID_CALL_HANG_UP, true, ID_CALL_END_VIDEO, false},
      {true, 13, 3, false, false, true, true, 0, ID_CALL_HANG_UP, true, ID_CALL_END_VIDEO, false},
      {true, 8, 3, true, true, true, true, 0, ID_CALL_ANSWER, true, ID_CALL_DECLINE, true},
      {true, 8, 3, true, false, true, true, 0, ID_CALL_ANSWER, true, ID_CALL_DECLINE, false},
      {true, 11, 3, false, false, true, true, 0, ID_CALL_CALL, false, ID_CALL_SWITCH_TO_VIDEO, false},
      // v is taken as clear while idle.
      {true, 1, 3, false, false, false, true, 1, ID_CALL_CALL, true, ID_CALL_SWITCH_TO_VIDEO, true},
      // A voice call, or none.
      {false, 1, 3, false, false, false, true, 1, ID_CALL_CALL, true, ID_CALL_SWITCH_TO_VIDEO, true},
      {false, 1, 3, true, false, false, true, 1, ID_CALL_CALL, true, ID_CALL_SWITCH_TO_VIDEO, false},
      {false, 1, 3, false, false, false, true, 0, ID_CALL_CALL, false, ID_CALL_SWITCH_TO_VIDEO, false},
      {false, 6, 3, false, false, false, true, 1, ID_CALL_CALL, false, ID_CALL_SWITCH_TO_VIDEO, false},
      {false, 1, 0, false, false, false, true, 1, ID_CALL_CALL, true, ID_CALL_DECLINE, false},  // Internet-only
      {false, 3, 3, true, true, true, true, 0, ID_CALL_ANSWER, true, ID_CALL_DECLINE, true},
      {false, 3, 3, false, false, true, true, 0, ID_CALL_ANSWER, true, ID_CALL_DECLINE, false},
      {false, 7, 2, false, false, true, true, 0, ID_CALL_HANG_UP, true, ID_CALL_END_VIDEO, false},
      {false, 9, 2, true, false, true, true, 0, ID_CALL_HANG_UP, true, ID_CALL_END_VIDEO, true},
      {false, 13, 3, false, false, true, true, 0, ID_CALL_HANG_UP, true, ID_CALL_END_VIDEO, true},
      {false, 10, 3, false, false, true, false, 0, ID_CALL_HANG_UP, true, ID_CALL_END_VIDEO, false},
      {false, 10, 3, false, false, true, true, 0, ID_CALL_HANG_UP, true, ID_CALL_END_VIDEO, true},
      {false, 10, 3, false, false, false, false, 0, ID_CALL_HANG_UP, true, ID_CALL_END_VIDEO, true},
      {false, 2, 3, false, false, true, true, 0, ID_CALL_HANG_UP, true, ID_CALL_REQUEST_VIDEO, false},
      {false, 4, 3, false, false, true, true, 0, ID_CALL_HANG_UP, true, ID_CALL_REQUEST_VIDEO, false},
      {false, 5, 3, false, false, true, true, 0, ID_CALL_HANG_UP, true, ID_CALL_REQUEST_VIDEO, true},
      {false, 8, 3, false, false, true, true, 0, ID_CALL_HANG_UP, true, ID_CALL_REQUEST_VIDEO, false},
      {false, 11, 3, false, false, true, true, 0, ID_CALL_HANG_UP, false, ID_CALL_REQUEST_VIDEO, false},
      {false, 12, 3, false, false, true, true, 0, ID_CALL_HANG_UP, true, ID_CALL_REQUEST_VIDEO, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "v " << c.v << " s " << c.s << " modem " << c.modem << " i " << c.internet);
    // These five go into plain host fields, which the store knows nothing about, while the three
    // Set calls below change store properties.
    host_.notVoice = c.v;
    host_.internet = c.internet;
    host_.activeInternet = c.activeInternet;
    host_.active = c.active;
    host_.canRemoveVideo = c.canRemove;
    Set(kModemCapability, c.modem);
    Set(kH324State, c.h324);
    Set(kCallState, c.s);
    // Marks a change by hand, because a refresh depends on the store's change count. The two rows
    // for state 8 with v set differ only in activeInternet, a host field, so without this the
    // second could meet the items built for the first.
    store_.BumpChangeCount();
    const HMENU call = Sub(0);
    Open(call);
    // The pair is read by position, so that the order of the two items is checked as well as their
    // commands.
    EXPECT_EQ(GetMenuItemID(call, 0), c.first);
    EXPECT_EQ(EnabledAt(call, 0), c.firstEnabled);
    EXPECT_EQ(GetMenuItemID(call, 1), c.second);
    EXPECT_EQ(EnabledAt(call, 1), c.secondEnabled);
    // Swapping the pair must not shift what follows: the speed-dial sub-menu has to stay third in
    // every row.
    EXPECT_NE(GetSubMenu(call, 2), nullptr);
  }
  // A row that keeps the pair: a video call in state 5 leaves what was there.
  host_.notVoice = true;
  // The pair expected below is the one the last table row left, hang up and request video. A new
  // row added at the end of the table would change what has to be expected here.
  Set(kCallState, 5);
  Open(Sub(0));
  EXPECT_EQ(GetMenuItemID(Sub(0), 0), static_cast<UINT>(ID_CALL_HANG_UP));
  EXPECT_EQ(GetMenuItemID(Sub(0), 1), static_cast<UINT>(ID_CALL_REQUEST_VIDEO));
}

// Covers the choice between the Internet and the telephone side, then the exit item and privacy
// sub-menu, which are greyed together.
TEST_F(MenuFrame, TheCallMenusSideItemsPrivacyAndExit) {
  // Modem 0 selects one pair of item texts and modem 3 the other. With allowChange at 1 and modem
  // 3, only the side already in use stays enabled: with internet false, the phone item is enabled
  // and the Internet item grey. State 5 greys both sides but leaves exit, while state 7 greys exit
  // too.
  struct Case {
    int modem, s, allowChange;
    bool internet;
    UINT internetText, phoneText;
    bool internetEnabled, phoneEnabled, exitEnabled;
  } const cases[] = {
      {0, 1, 0, true, 61187, 61188, true, true, true},      {3, 1, 0, false, 61189, 61190, true, true, true},
      {3, 5, 0, false, 61189, 61190, false, false, true},   {3, 7, 0, false, 61189, 61190, false, false, false},
      {3, 1, 1, false, 61189, 61190, false, true, true},    {3, 1, 1, true, 61189, 61190, true, false, true},
      {0, 1, 1, false, 61187, 61188, true, true, true},  // one side only: both may be chosen
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "modem " << c.modem << " s " << c.s << " change " << c.allowChange);
    Set(kModemCapability, c.modem);
    Set(kCallState, c.s);
    Set(kDMAllowCSChange, c.allowChange);
    host_.internet = c.internet;
    // The chosen side is a host field, so the change has to be announced to the store separately.
    store_.BumpChangeCount();
    const HMENU call = Sub(0);
    Open(call);
    char text[128];
    GetMenuStringA(call, ID_SIDE_INTERNET, text, sizeof text, MF_BYCOMMAND);
    EXPECT_EQ(std::string(text), ResourceString(c.internetText));
    GetMenuStringA(call, ID_SIDE_PHONE, text, sizeof text, MF_BYCOMMAND);
    EXPECT_EQ(std::string(text), ResourceString(c.phoneText));
    // Exactly one of the two side items carries the check, following the host's answer rather than
    // a store property.
    EXPECT_EQ(Checked(call, ID_SIDE_INTERNET), c.internet);
    EXPECT_EQ(Checked(call, ID_SIDE_PHONE), !c.internet);
    EXPECT_EQ(Enabled(call, ID_SIDE_INTERNET), c.internetEnabled);
    EXPECT_EQ(Enabled(call, ID_SIDE_PHONE), c.phoneEnabled);
    EXPECT_EQ(Enabled(call, ID_WHO_IS_ONLINE), c.internet);
    EXPECT_EQ(Enabled(call, ID_EXIT), c.exitEnabled);
    // An item that opens a sub-menu is addressed by its position here, as it has no command of its
    // own to look up.
    EXPECT_EQ(EnabledAt(call, 3), c.exitEnabled) << "the privacy sub-menu likewise";
  }
  // Back to the idle state before the privacy checks. These properties are in the store, so
  // setting them is enough for the next opening to refresh.
  Set(kCallState, 1);
  Set(kReceiveOnly, 1);
  Set(kMicMute, 1);
  Open(Sub(0));
  const HMENU privacy = GetSubMenu(Sub(0), 3);
  // The mute item leads the sub-menu and shows its check from kMicMute, while receive-only greys
  // sending everything.
  EXPECT_EQ(GetMenuItemID(privacy, 0), static_cast<UINT>(ID_PRIVACY_MUTE));
  EXPECT_TRUE(Checked(privacy, ID_PRIVACY_MUTE));
  EXPECT_FALSE(Enabled(privacy, ID_PRIVACY_SEND_ALL)) << "receive-only: the microphone mute alone";
}

// Shows the refresh rule from both sides: a sub-menu whose stamp matches the store's change count
// is left as it is, and one with an older stamp is rebuilt.
TEST_F(MenuFrame, OpeningTwiceWithoutAChangeLeavesTheItemsAndAChangeRebuildsThem) {
  const HMENU tools = Sub(2);
  Open(tools);
  // The stamp is the store's change count at the time of the last refresh, which the next line
  // confirms.
  const DWORD stamp = frame_->GetChangeStamp(CMenuFrameWnd::kToolsMenu);
  EXPECT_EQ(stamp, store_.GetChangeCount());
  // Greying the item behind the frame's back plants a marker. A rebuild would enable it again, so
  // finding it still grey after the second opening proves that nothing was rebuilt.
  EnableMenuItem(tools, ID_SNAPSHOT_VIEW, MF_BYCOMMAND | MF_GRAYED);
  Open(tools);
  EXPECT_FALSE(Enabled(tools, ID_SNAPSHOT_VIEW)) << "left alone";
  // The call menu has not been opened in this test, so its stamp is still 0 although the tools
  // menu has been refreshed.
  EXPECT_EQ(frame_->GetChangeStamp(CMenuFrameWnd::kCallMenu), 0u) << "each sub-menu keeps its own stamp";
  // Setting the property moves the change count past the stamp. The next opening therefore removes
  // the planted grey state and also checks the snapshot item.
  Set(kViewMode, 1);
  Open(tools);
  EXPECT_TRUE(Enabled(tools, ID_SNAPSHOT_VIEW));
  EXPECT_TRUE(Checked(tools, ID_SNAPSHOT_VIEW));
  EXPECT_GT(frame_->GetChangeStamp(CMenuFrameWnd::kToolsMenu), stamp);
  // A menu that is none of the five is not touched; the system menu loses its size item only.
  const HMENU other = CreatePopupMenu();
  AppendMenuA(other, MF_STRING | MF_GRAYED, ID_SNAPSHOT_VIEW + 1000, "other");
  // Makes a refresh due once more, so that the foreign menu is left alone because it is foreign
  // and not because nothing has changed.
  Set(kViewMode, 0);
  Open(other);
  EXPECT_FALSE(Enabled(other, ID_SNAPSHOT_VIEW + 1000));
  // This menu was never attached to a window, so no window frees it and the test has to.
  DestroyMenu(other);
  // With FALSE, GetSystemMenu hands out the window's own copy of the system menu, the one the
  // frame must alter.
  const HMENU system = GetSystemMenu(frame_->m_hWnd, FALSE);
  ASSERT_NE(system, nullptr);
  // The high word of lParam is 1, which is how Windows marks the opening of the window menu as
  // opposed to a sub-menu of the bar.
  frame_->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(system), MAKELONG(0, 1));
  EXPECT_FALSE(Enabled(system, SC_SIZE));
}

// One test takes four sub-menus in turn, and the state carries over: the call state set to 10 here
// is still in force when the settings and help menus are opened.
TEST_F(MenuFrame, TheVideoToolsSettingsAndHelpMenusItems) {
  // Video sizes: snapshot view, a live remote camera and the call state.
  Set(kCallState, 10);
  Set(kUseDirectX, 1);
  Set(kRemoteSize, 2);
  Set(kLocalSize, 1);
  Set(shellid::kDocked, 1);
  Open(Sub(1));
  const HMENU sizes = Sub(1);
  EXPECT_TRUE(Checked(sizes, ID_REMOTE_SIZE_LARGE));
  EXPECT_TRUE(Checked(sizes, ID_LOCAL_SIZE_LARGE));
  EXPECT_TRUE(Checked(sizes, ID_VIDEO_DOCKED));
  EXPECT_TRUE(Enabled(sizes, ID_REMOTE_FULL_SCREEN));
  EXPECT_TRUE(Enabled(sizes, ID_REMOTE_SIZE_SMALL));
  // Only this property changes between the two openings, so the newly greyed remote items follow
  // from it. The local sizes must stay enabled.
  Set(kRemoteCameraLive, 1);
  Open(sizes);
  EXPECT_FALSE(Enabled(sizes, ID_REMOTE_SIZE_SMALL)) << "a live remote camera sets the size";
  EXPECT_FALSE(Enabled(sizes, ID_REMOTE_FULL_SCREEN));
  EXPECT_TRUE(Enabled(sizes, ID_LOCAL_SIZE_SMALL));
  // In snapshot view the local sizes are greyed as well, and with them the item at position 1 that
  // opens their sub-menu.
  Set(kViewMode, 1);
  Open(sizes);
  EXPECT_FALSE(Enabled(sizes, ID_LOCAL_SIZE_SMALL));
  EXPECT_FALSE(EnabledAt(sizes, 1));

  // Tools: the data conference needs a listener off, the feature on and a new enough peer.
  Set(kViewMode, 0);
  // With the feature on, a peer version of 2 and conference state 3, chat is offered while sending
  // files is grey, so the items of the data conference are not enabled as one block.
  Set(kDataConfEnabled, 1);
  Set(kRemoteOmbrelVersion, 2);
  Set(kConfState, 3);
  Open(Sub(2));
  EXPECT_TRUE(Enabled(Sub(2), ID_DATA_CHAT));
  EXPECT_FALSE(Enabled(Sub(2), ID_DATA_SEND_FILES)) << "busy sending";
  Set(kDMTextChat, 1);
  Open(Sub(2));
  EXPECT_FALSE(Enabled(Sub(2), ID_DATA_CHAT));

  // Settings: the bit-rate item comes and goes with HighBandwidth and the Internet connection's room.
  const HMENU settings = Sub(3);
  // Counted before the first opening, when the bit-rate item and its separator are still in the
  // menu. It is the number to return to once the item is wanted again.
  const int count = GetMenuItemCount(settings);
  Open(settings);
  EXPECT_FALSE(Present(settings, ID_BIT_RATE));
  EXPECT_EQ(GetMenuItemCount(settings), count - 2) << "with its separator";
  // All the conditions for the item are set together. The two store properties also make the
  // refresh due, so the host fields changed before the opening need no separate bump.
  Set(kHighBandwidth, 1);
  Set(kRemoteVideoPlaying, 1);
  host_.internet = host_.canAdjust = true;
  host_.maxBandwidth = 64000;
  Open(settings);
  EXPECT_TRUE(Enabled(settings, ID_BIT_RATE));
  EXPECT_EQ(GetMenuItemCount(settings), count);
  EXPECT_FALSE(Enabled(settings, ID_SETUP_WIZARD)) << "only while idle";

  // Help: the telephone side without the Internet greys the web pages; optional items go.
  host_.activePots = true;
  Set(kSystemInternetState, 0);
  // Keeps the camera item in the menu. It is then present but grey, like the other web pages,
  // whereas the processor page is removed because its own property is 0.
  Set(kShowGetCameraItem, 1);
  const HMENU help = Sub(4);
  Open(help);
  EXPECT_FALSE(Enabled(help, ID_HELP_HOME_PAGE));
  EXPECT_FALSE(Enabled(help, ID_HELP_LATEST));
  EXPECT_TRUE(Present(help, ID_HELP_GET_CAMERA));
  EXPECT_FALSE(Enabled(help, ID_HELP_GET_CAMERA));
  EXPECT_FALSE(Present(help, ID_HELP_PROCESSOR_PAGE)) << "Lumaro is 0";
  EXPECT_TRUE(Enabled(help, ID_HELP_ABOUT));
}

// Each menu-disable flag greys its one item on the next opening and gives it back when cleared.
TEST_F(MenuFrame, EachDisableFlagGreysItsItemWhileItIsSet) {
  // Everything the flags grey is enabled without them: idle, callable, a data conference possible, the
  // optional help items kept.
  Set(kModemCapability, 3);
  Set(kH324State, 1);
  Set(kDataConfEnabled, 1);
  Set(kRemoteOmbrelVersion, 2);
  Set(kShowGetCameraItem, 1);
  Set(kLumaro, 1);
  struct Case {
    WORD flag;
    // Value 5 is not a place in the bar. It makes the loop open the call menu at 0 and look for
    // the item in the sub-menu at position 2 of that menu.
    int position;  // of the sub-menu in the bar; 5: the call menu's speed-dial sub-menu
    UINT item;
  } const cases[] = {
      {kDMWhosOnline, 0, ID_WHO_IS_ONLINE},
      {kDMSwitchCall, 0, ID_CALL_SWITCH_TO_VIDEO},
      {kDMEditSpeedDial, 5, ID_SPEED_DIAL_EDIT},
      {kDMSnapShots, 2, ID_SNAPSHOT_VIEW},
      {kDMSendFile, 2, ID_DATA_SEND_FILES},
      {kDMWhiteBoard, 2, ID_DATA_WHITEBOARD},
      {kDMTextChat, 2, ID_DATA_CHAT},
      {kDMAppShare, 2, ID_DATA_SHARE_APPLICATION},
      {kDMCamControls, 3, ID_CAMERA_SETTINGS},
      {kDMConfigWiz, 3, ID_SETUP_WIZARD},
      {kDMOptions, 3, ID_OPTIONS},
      {kDMTroubleShoot, 4, ID_HELP_TROUBLESHOOT},
      {kDMVQZHomePage, 4, ID_HELP_HOME_PAGE},
      {kDMGetCamera, 4, ID_HELP_GET_CAMERA},
      {kDMLumaro, 4, ID_HELP_PROCESSOR_PAGE},
      {kDMLatestHelp, 4, ID_HELP_LATEST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const HMENU menu = Sub(c.position == 5 ? 0 : c.position);
    // Opens the menu again before each reading, so every call sees the items as refreshed after
    // the latest Set. The speed-dial sub-menu is looked up only after the opening.
    const auto enabled = [&] {
      Open(menu);
      return Enabled(c.position == 5 ? GetSubMenu(menu, 2) : menu, c.item);
    };
    // The switch item needs the Internet side down, who-is-online needs it up; the host is no property.
    host_.internet = c.item != ID_CALL_SWITCH_TO_VIDEO;
    // Announces the switch of the host's side, which the store cannot notice. The Set calls
    // further down count as changes themselves.
    store_.BumpChangeCount();
    EXPECT_TRUE(enabled()) << "without the flag";
    Set(c.flag, 1);
    EXPECT_FALSE(enabled()) << "with the flag";
    // Clearing the flag is a check in itself and also leaves the later rows without leftovers from
    // this one.
    Set(c.flag, 0);
    EXPECT_TRUE(enabled()) << "the flag cleared";
  }
}

// Has two halves: which sizes are checked for stored values inside and outside the known ones,
// then which groups are greyed by call state, view and a live remote camera.
TEST_F(MenuFrame, TheVideoSizeMenuChecksTheSizesThatExistAndGreysByViewAndState) {
  // The last two fields are the only size items that may be checked. In the third row, remote size
  // 2 would check the large item, but fullScreen at 1 moves the check to the full-screen item.
  struct Case {
    int localSize, remoteSize, fullScreen, pip, docked;
    UINT local, remote;
  } const checks[] = {
      {0, 0, 0, 0, 0, ID_LOCAL_SIZE_SMALL, ID_REMOTE_SIZE_SMALL},
      {1, 1, 0, 1, 1, ID_LOCAL_SIZE_LARGE, ID_REMOTE_SIZE_MEDIUM},
      {1, 2, 1, 0, 1, ID_LOCAL_SIZE_LARGE, ID_REMOTE_FULL_SCREEN},  // full screen over any size
      // Sizes with no item of their own check the small one, never an item of the other group.
      {2, 3, 0, 0, 0, ID_LOCAL_SIZE_SMALL, ID_REMOTE_SIZE_SMALL},
      {-1, -2, 0, 0, 0, ID_LOCAL_SIZE_SMALL, ID_REMOTE_SIZE_SMALL},
  };
  const HMENU sizes = Sub(1);
  for (const Case& c : checks) {
    SCOPED_TRACE(testing::Message() << "local " << c.localSize << " remote " << c.remoteSize << " full "
                                    << c.fullScreen);
    Set(kLocalSize, c.localSize);
    Set(kRemoteSize, c.remoteSize);
    Set(shellid::kFullScreen, c.fullScreen);
    Set(shellid::kPictureInPicture, c.pip);
    Set(shellid::kDocked, c.docked);
    Open(sizes);
    // Walks a run of consecutive command numbers covering both size groups, so the five sizes not
    // expected, or however many there are, are tested for a stray check too. The loop relies on
    // the identifiers staying in this order.
    for (UINT id = ID_LOCAL_SIZE_SMALL; id <= ID_REMOTE_FULL_SCREEN; ++id)
      EXPECT_EQ(Checked(sizes, id), id == c.local || id == c.remote) << id;
    EXPECT_EQ(Checked(sizes, ID_VIDEO_PICTURE_IN_PICTURE), c.pip == 1);
    EXPECT_EQ(Checked(sizes, ID_VIDEO_DOCKED), c.docked == 1);
  }
  Set(shellid::kFullScreen, 0);
  // Full screen requires DirectX, so it is on for the whole grey table. Otherwise the one row that
  // expects full screen, state 10 with view and live at 0, could not pass.
  Set(kUseDirectX, 1);
  // State 7 greys the remote group but not the local one, a live remote camera does the same in
  // state 10, and snapshot view greys both.
  struct Grey {
    int state, view, live;
    bool remote, local, full;
  } const greys[] = {
      {1, 0, 0, true, true, false},  {5, 0, 0, true, true, false},   {10, 0, 0, true, true, true},
      {7, 0, 0, false, true, false}, {10, 0, 1, false, true, false}, {10, 1, 0, false, false, false},
  };
  for (const Grey& g : greys) {
    SCOPED_TRACE(testing::Message() << "state " << g.state << " view " << g.view << " live " << g.live);
    Set(kCallState, g.state);
    Set(kViewMode, g.view);
    Set(kRemoteCameraLive, g.live);
    Open(sizes);
    // Positions 0 and 1 open the remote and the local sizes. Each opener must be grey exactly when
    // the items of its group are.
    EXPECT_EQ(EnabledAt(sizes, 0), g.remote);
    for (UINT id : {ID_REMOTE_SIZE_SMALL, ID_REMOTE_SIZE_MEDIUM, ID_REMOTE_SIZE_LARGE, ID_REMOTE_ZOOM})
      EXPECT_EQ(Enabled(sizes, id), g.remote) << id;
    EXPECT_EQ(EnabledAt(sizes, 1), g.local);
    // Docking and picture-in-picture follow the local group, so they stay available while the
    // remote sizes are grey.
    for (UINT id : {ID_LOCAL_SIZE_SMALL, ID_LOCAL_SIZE_LARGE, ID_VIDEO_DOCKED, ID_VIDEO_PICTURE_IN_PICTURE})
      EXPECT_EQ(Enabled(sizes, id), g.local) << id;
    EXPECT_EQ(Enabled(sizes, ID_REMOTE_FULL_SCREEN), g.full);
  }
  // Returns to the row in which full screen was enabled and takes away DirectX alone, so the grey
  // item can have no other cause.
  Set(kCallState, 10);
  Set(kViewMode, 0);
  Set(kRemoteCameraLive, 0);
  Set(kUseDirectX, 0);
  Open(sizes);
  EXPECT_FALSE(Enabled(sizes, ID_REMOTE_FULL_SCREEN)) << "without DirectX";
}

TEST_F(MenuFrame, TheSettingsMenuOffersCameraSettingsAndTheWizardOnlyWhenTheyCanRun) {
  // Camera settings need video neither paused nor receive-only. Outside state 1 they also need
  // allow at 1, state 5 or 10, and the normal view. The wizard needs state 1 and view 0 and
  // ignores the rest: the row 0, 1, 0, 1, 0 gives no camera settings but still the wizard.
  struct Case {
    int allow, state, view, pause, receiveOnly;
    bool camera, wizard;
  } const cases[] = {
      {0, 1, 0, 0, 0, true, true},   {0, 5, 0, 0, 0, false, false},  {0, 1, 0, 1, 0, false, true},
      {0, 1, 0, 0, 1, false, true},  {0, 1, 1, 0, 0, true, false},   {1, 5, 0, 0, 0, true, false},
      {1, 10, 0, 0, 0, true, false}, {1, 10, 1, 0, 0, false, false}, {1, 7, 0, 0, 0, false, false},
      {1, 5, 0, 1, 0, false, false}, {1, 1, 0, 0, 1, false, true},
  };
  const HMENU settings = Sub(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "allow " << c.allow << " state " << c.state << " view " << c.view << " pause "
                                    << c.pause << " receive-only " << c.receiveOnly);
    // The permission is given through the store property. The fake host's field of similar meaning
    // stays false throughout, and the rows with allow at 1 still get their camera item.
    Set(kAllowCameraControlsDuringVideo, c.allow);
    Set(kCallState, c.state);
    Set(kViewMode, c.view);
    Set(kVideoPause, c.pause);
    Set(kReceiveOnly, c.receiveOnly);
    Open(settings);
    EXPECT_EQ(Enabled(settings, ID_CAMERA_SETTINGS), c.camera);
    EXPECT_EQ(Enabled(settings, ID_SETUP_WIZARD), c.wizard);
  }
}

// Two independent switches map to four radio items: neither, the microphone, the video, or both.
TEST_F(MenuFrame, ThePrivacySubMenuRadioChecksWhatIsHeldBack) {
  struct Case {
    int mute, pause;
    UINT checked;
  } const cases[] = {{0, 0, ID_PRIVACY_SEND_ALL},
                     {1, 0, ID_PRIVACY_MUTE},
                     {0, 1, ID_PRIVACY_PAUSE_VIDEO},
                     {1, 1, ID_PRIVACY_MUTE_AND_PAUSE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mute " << c.mute << " pause " << c.pause);
    Set(kMicMute, c.mute);
    Set(kVideoPause, c.pause);
    // Only the call menu gets the opening message, so its refresh has to bring the privacy
    // sub-menu nested in it up to date as well.
    Open(Sub(0));
    const HMENU privacy = GetSubMenu(Sub(0), 3);
    ASSERT_NE(privacy, nullptr);
    // Depends on the four privacy commands being numbered consecutively from mute to send-all.
    // Testing them all shows that the previous row's check was removed.
    for (UINT id = ID_PRIVACY_MUTE; id <= ID_PRIVACY_SEND_ALL; ++id) {
      EXPECT_EQ(Checked(privacy, id), id == c.checked) << id;
      EXPECT_TRUE(Enabled(privacy, id)) << id;
    }
  }
}

// Each command must have one kind of effect: a page opened by the host, a help call, or a message
// at the owner. The chat row expects none of the three, since the frame deals with that command
// itself.
TEST_F(MenuFrame, RunsItsOwnCommandsAndHandsTheRestToTheMainDialog) {
  struct Case {
    UINT command;
    const char* opened;  // the page the host was asked to open
    UINT helpCommand;    // the last help call
    bool forwarded;
  } const cases[] = {
      {ID_HELP_HOME_PAGE, "http://home.example/", 0, false},
      {ID_HELP_GET_CAMERA, "http://camera.example/", 0, false},
      {ID_HELP_LATEST, "http://help.example/", 0, false},
      {ID_HELP_PROCESSOR_PAGE, "http://processor.example/", 0, false},
      {ID_HELP_TOPICS, nullptr, HELP_FINDER, false},
      {ID_HELP_TROUBLESHOOT, nullptr, HELP_CONTEXT, false},
      {ID_DATA_CHAT, nullptr, 0, false},
      {ID_CALL_CALL, nullptr, 0, true},
      {ID_OPTIONS, nullptr, 0, true},
      {ID_EXIT, nullptr, 0, true},
  };
  // The application object is a function's static and comes into being on the first call, so it is
  // made before a command could need it.
  App();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The three records are emptied for each row, so that an effect found afterwards belongs to
    // this command.
    host_.opened.clear();
    owner_.got.clear();
    qz::user::ClearWinHelpRecord();
    frame_->SendMessage(WM_COMMAND, c.command, 0);
    EXPECT_EQ(host_.opened, c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{});
    const auto help = qz::user::WinHelpRecord();
    if (c.helpCommand) {
      ASSERT_FALSE(help.empty());
      EXPECT_EQ(help.back().command, c.helpCommand);
      // A help topic is named by the number passed along with the command, so for this kind of
      // call the data is checked too.
      if (c.helpCommand == HELP_CONTEXT) {
        EXPECT_EQ(help.back().data, 0x58060u);
      }
      // The record must begin with HELP_QUIT and end with the finder: help that is already open is
      // told to close before the topics are shown.
      if (c.helpCommand == HELP_FINDER) {
        EXPECT_EQ(help.front().command, static_cast<UINT>(HELP_QUIT));
      }
    } else {
      EXPECT_TRUE(help.empty());
    }
    // Asserted rather than expected, because got[0] is read below and must exist.
    ASSERT_EQ(owner_.got.size(), c.forwarded ? 1u : 0u);
    if (c.forwarded) {
      EXPECT_EQ(owner_.got[0].message, static_cast<UINT>(WM_COMMAND));
      EXPECT_EQ(owner_.got[0].wParam, static_cast<WPARAM>(c.command));
    }
  }
  // System commands go to the main dialog too, but the frame's own menu bar keys stay its own.
  owner_.got.clear();
  // Two system commands are sent and one may arrive: minimizing concerns the main dialog, while
  // SC_MOUSEMENU opens a menu of the frame itself.
  frame_->SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  frame_->SendMessage(WM_SYSCOMMAND, SC_MOUSEMENU, 0);
  ASSERT_EQ(owner_.got.size(), 1u);
  EXPECT_EQ(owner_.got[0].wParam, static_cast<WPARAM>(SC_MINIMIZE));
}

TEST_F(MenuFrame, WhileBusyClicksKeysAndCommandsDoNothingAndTheWaitCursorShows) {
  Set(kBusyState0, 1);
  // A result of 1 means the message was swallowed. The same goes for a command the frame would run
  // itself, such as the home page below, so the busy check comes before any dispatch.
  EXPECT_EQ(frame_->SendMessage(WM_COMMAND, ID_CALL_CALL, 0), 1);
  EXPECT_EQ(frame_->SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0), 1);
  EXPECT_EQ(frame_->SendMessage(WM_NCLBUTTONDOWN, HTCAPTION, 0), 1);
  EXPECT_EQ(frame_->SendMessage(WM_KEYDOWN, VK_RETURN, 0), 1);
  EXPECT_EQ(frame_->SendMessage(WM_COMMAND, ID_HELP_HOME_PAGE, 0), 1);
  EXPECT_TRUE(owner_.got.empty());
  EXPECT_TRUE(host_.opened.empty());
  // For WM_SETCURSOR, wParam names the window under the cursor. The frame sets the wait cursor and
  // returns true for its own window, but declines when another window is named.
  EXPECT_TRUE(frame_->SendMessage(WM_SETCURSOR, reinterpret_cast<WPARAM>(frame_->m_hWnd), HTCLIENT));
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_WAIT));
  EXPECT_FALSE(frame_->SendMessage(WM_SETCURSOR, reinterpret_cast<WPARAM>(owner_.m_hWnd), HTCLIENT))
      << "not the frame's window";
  Set(kBusyState0, 0);
  frame_->SendMessage(WM_SETCURSOR, reinterpret_cast<WPARAM>(frame_->m_hWnd), HTCLIENT);
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_ARROW));
  // The command that was swallowed above now reaches the owner, so it was the busy state that held
  // it back.
  frame_->SendMessage(WM_COMMAND, ID_CALL_CALL, 0);
  EXPECT_EQ(owner_.got.size(), 1u);
}

TEST_F(MenuFrame, ACaptionDragIsTheMainDialogsAndTheBordersSizeNothing) {
  // Packs the point with x in the low word and y in the high word, as the non-client mouse
  // messages carry it.
  const LPARAM at = MAKELONG(150, 5);
  // Presses on a border or corner would start sizing. They are neither forwarded nor acted on.
  frame_->SendMessage(WM_NCLBUTTONDOWN, HTLEFT, at);
  frame_->SendMessage(WM_NCLBUTTONDOWN, HTBOTTOMRIGHT, at);
  EXPECT_TRUE(owner_.got.empty()) << "dropped";
  CRect before;
  frame_->GetWindowRect(&before);
  // As a press arrives while the button is down.
  qz::input::MouseButton(0, true, {5000, 5000});
  frame_->SendMessage(WM_NCLBUTTONDOWN, HTCAPTION, at);
  frame_->SendMessage(WM_NCMOUSEMOVE, HTCAPTION, MAKELONG(160, 8));
  frame_->SendMessage(WM_NCLBUTTONUP, HTCAPTION, MAKELONG(160, 8));
  // A fourth message, sent after the release has ended the drag. The count of 3 below shows that
  // it was not forwarded.
  frame_->SendMessage(WM_NCMOUSEMOVE, HTCAPTION, MAKELONG(170, 8));
  qz::input::MouseButton(0, false, {5000, 5000});
  ASSERT_EQ(owner_.got.size(), 3u);
  EXPECT_EQ(owner_.got[0].message, static_cast<UINT>(WM_NCLBUTTONDOWN));
  EXPECT_EQ(owner_.got[0].wParam, static_cast<WPARAM>(HTCAPTION));
  EXPECT_EQ(owner_.got[0].lParam, at);
  EXPECT_EQ(owner_.got[1].message, static_cast<UINT>(WM_NCMOUSEMOVE));
  EXPECT_EQ(owner_.got[2].message, static_cast<UINT>(WM_NCLBUTTONUP));
  CRect after;
  frame_->GetWindowRect(&after);
  EXPECT_EQ(after, before) << "the frame itself does not move";
  // A drag that the main dialog's own loop ended stops the forwarding at once.
  owner_.got.clear();
  // The simulated button was released above, so this press is still handed over, but the move
  // after it finds the button up and is dropped.
  frame_->SendMessage(WM_NCLBUTTONDOWN, HTCAPTION, at);
  frame_->SendMessage(WM_NCMOUSEMOVE, HTCAPTION, MAKELONG(170, 8));
  EXPECT_EQ(owner_.got.size(), 1u) << "the button was already up";
}

TEST_F(MenuFrame, ASizeOfTheFrameGluesItBackAndTheDataConferenceOperationsExist) {
  frame_->SendMessage(WM_SIZE, SIZE_RESTORED, MAKELONG(100, 20));
  // The count is exact, so it also shows that creating the frame did not position it through the
  // host.
  EXPECT_EQ(host_.positioned, 1);
  frame_->SendMessage(WM_SIZE, SIZE_MINIMIZED, 0);
  EXPECT_EQ(host_.positioned, 1) << "no height: nothing to glue";
  // These two calls carry no expectations: they must link, accept their arguments and return. The
  // literal's own terminator follows the written one, so the file list ends in a double null after
  // its two names.
  frame_->SetDataConfAddress("127.0.0.2");
  frame_->SendFile("a\0b\0");
}

}  // namespace
