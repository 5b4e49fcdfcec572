// The popup menus over the program's own menu resources: each variant's items as the shell store and
// the main dialog say, refreshed only after a change while the disable flags apply on every show, and
// tracked with the main window as owner whatever window the caller names.
#include <gtest/gtest.h>

#include "menu_test_support.h"
#include "popup_menus.h"
#include "resource_ids.h"

namespace {

using namespace menutest;
using namespace shellid;

// Adds nothing to MenuFixture. Set writes a property in store_, which counts as a change; the
// fields of host_ are answers the menus ask for, and altering one leaves the change count as it
// was. A test that alters host_ and expects a refresh of a menu already prepared therefore calls
// BumpChangeCount.
class PopupMenus : public MenuFixture {};

TEST_F(PopupMenus, TheAnswerMenuOffersDeclineOnlyWithAnInternetConnection) {
  CDropMenuBasic menu(&host_);
  ASSERT_TRUE(menu.LoadMenu(IDM_ANSWER_MENU));
  // The same menu is prepared three times with no property change between. The closing false shows
  // that an item once enabled is greyed again.
  for (bool internet : {false, true, false}) {
    host_.internet = internet;
    menu.Prepare();
    EXPECT_EQ(Enabled(menu.Items(), ID_CALL_DECLINE), internet) << "asked on every show, no stamp";
  }
}

TEST_F(PopupMenus, TheCallMenuFollowsTheCallStateAndTheKindOfProgram) {
  // With kH324State and the modem both 0 the second item is decline, greyed. The other cases have
  // switch to video there, enabled while there is no Internet connection: the third and sixth
  // cases have it, the fourth and fifth do not. Who is online goes the other way and follows the
  // Internet answer in all six.
  struct Case {
    int state, h324, connecting, modem;
    bool internet;
    bool callEnabled;
    UINT second;
    bool secondEnabled;
    bool whoEnabled;
    UINT speedDialText;  // 0: the menu's own text
  } const cases[] = {
      {1, 0, 0, 0, false, false, ID_CALL_DECLINE, false, false, 61191},  // Internet-only: decline, greyed
      {1, 0, 1, 0, true, true, ID_CALL_DECLINE, false, true, 61191},
      {1, 1, 0, 3, false, true, ID_CALL_SWITCH_TO_VIDEO, true, false, 0},
      {1, 1, 0, 3, true, true, ID_CALL_SWITCH_TO_VIDEO, false, true, 0},
      {5, 1, 1, 3, true, true, ID_CALL_SWITCH_TO_VIDEO, false, true, 0},
      {1, 1, 0, 2, false, true, ID_CALL_SWITCH_TO_VIDEO, true, false, 61191},  // guided voice-first modem
  };
  for (int s : {3, 6, 8, 11, 12, 13}) {
    SCOPED_TRACE(s);
    CDropMenuCall menu(&host_);
    ASSERT_TRUE(menu.LoadMenu(IDM_CALL_MENU));
    Set(kH324State, 1);
    Set(kCallState, s);
    menu.Prepare();
    EXPECT_FALSE(Enabled(menu.Items(), ID_CALL_CALL)) << "no call in this state, whatever the sides say";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " modem " << c.modem << " internet " << c.internet);
    // Prepare removes one of the two items, decline or switch to video, so a new menu is loaded
    // for each case to start again with both. That removal also moves the speed-dial sub-menu from
    // position 3 to position 2.
    CDropMenuCall menu(&host_);
    ASSERT_TRUE(menu.LoadMenu(IDM_CALL_MENU));
    const std::string speedDial = TextAt(menu.Items(), 3);  // before set-up removes decline
    Set(kCallState, c.state);
    Set(kH324State, c.h324);
    Set(kInternetConnecting, c.connecting);
    Set(kModemCapability, c.modem);
    host_.internet = c.internet;
    menu.Prepare();
    const HMENU items = menu.Items();
    EXPECT_EQ(Enabled(items, ID_CALL_CALL), c.callEnabled);
    EXPECT_EQ(GetMenuItemID(items, 1), c.second);
    EXPECT_EQ(EnabledAt(items, 1), c.secondEnabled);
    EXPECT_EQ(Present(items, c.second == ID_CALL_DECLINE ? ID_CALL_SWITCH_TO_VIDEO : ID_CALL_DECLINE), false)
        << "one of the two at a time";
    EXPECT_EQ(Enabled(items, ID_WHO_IS_ONLINE), c.whoEnabled);
    ASSERT_NE(GetSubMenu(items, 2), nullptr) << "the speed-dial sub-menu third";
    EXPECT_EQ(TextAt(items, 2), c.speedDialText ? ResourceString(c.speedDialText) : speedDial);
    EXPECT_TRUE(Present(GetSubMenu(items, 2), ID_SPEED_DIAL_EDIT)) << "rebuilt by the speed-dial list";
  }
}

TEST_F(PopupMenus, AShowWithoutAChangeLeavesTheItemsButTheFlagsApplyEveryTime) {
  CDropMenuCall menu(&host_);
  ASSERT_TRUE(menu.LoadMenu(IDM_CALL_MENU));
  Set(kModemCapability, 3);
  Set(kH324State, 1);
  menu.Prepare();
  const HMENU items = menu.Items();
  ASSERT_TRUE(Enabled(items, ID_CALL_CALL));
  EnableMenuItem(items, ID_CALL_CALL, MF_BYCOMMAND | MF_GRAYED);  // a mark the refresh would undo
  host_.internet = true;                                           // not a property: no change
  menu.Prepare();
  EXPECT_FALSE(Enabled(items, ID_CALL_CALL)) << "no property changed: not refreshed";
  EXPECT_FALSE(Enabled(items, ID_WHO_IS_ONLINE));
  // The flag is itself a property, so setting it does two things: the change count moves, which
  // brings the call item back, and who is online must stay grey although the Internet answer is
  // now true.
  Set(kDMWhosOnline, 1);
  menu.Prepare();
  EXPECT_TRUE(Enabled(items, ID_CALL_CALL)) << "one change rebuilds";
  EXPECT_FALSE(Enabled(items, ID_WHO_IS_ONLINE)) << "the flag wins over the refresh";
  Set(kDMSwitchCall, 1);
  Set(kDMEditSpeedDial, 1);
  menu.Prepare();
  // The Prepare before this line used up the change made by the two flags. Enabling the item by
  // hand and preparing again without a change shows that the flags are applied outside the
  // refresh.
  EnableMenuItem(items, ID_CALL_SWITCH_TO_VIDEO, MF_BYCOMMAND | MF_ENABLED);
  menu.Prepare();
  EXPECT_FALSE(Enabled(items, ID_CALL_SWITCH_TO_VIDEO)) << "applied again without a change";
  EXPECT_FALSE(Enabled(GetSubMenu(items, 2), ID_SPEED_DIAL_EDIT));
}

TEST_F(PopupMenus, TheListMenuOffersWhoIsOnlineWithTheInternetAndNamesItsSpeedDialByTheProgram) {
  // From the first case to the second just the Internet answer differs, and who is online follows
  // it. In the fifth case the flag greys it despite the connection, and in the sixth the other
  // flag greys the edit item inside the sub-menu.
  struct Case {
    int modem;
    bool internet;
    int whoFlag, editFlag;
    bool whoEnabled;
    UINT speedDialText;  // 0: the menu's own text
    bool editEnabled;
  } const cases[] = {
      {3, false, 0, 0, false, 0, true},     {3, true, 0, 0, true, 0, true},
      {0, true, 0, 0, true, 61191, true},    // Internet-only
      {2, false, 0, 0, false, 61191, true},  // guided voice-first modem
      {3, true, 1, 0, false, 0, true},      {3, true, 0, 1, true, 0, false},
  };
  // One menu serves all cases, so the speed-dial text must also change back: the fourth case has
  // given it string 61191 and the fifth expects the menu's own text again.
  CDropMenuList menu(&host_);
  ASSERT_TRUE(menu.LoadMenu(IDM_LIST_MENU));
  const std::string own = TextAt(menu.Items(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "modem " << c.modem << " internet " << c.internet << " flags " << c.whoFlag
                                    << c.editFlag);
    Set(kModemCapability, c.modem);
    Set(kDMWhosOnline, c.whoFlag);
    Set(kDMEditSpeedDial, c.editFlag);
    host_.internet = c.internet;
    store_.BumpChangeCount();
    menu.Prepare();
    const HMENU items = menu.Items();
    EXPECT_EQ(Enabled(items, ID_WHO_IS_ONLINE), c.whoEnabled);
    EXPECT_EQ(TextAt(items, 1), c.speedDialText ? ResourceString(c.speedDialText) : own);
    ASSERT_NE(GetSubMenu(items, 1), nullptr);
    EXPECT_EQ(Enabled(GetSubMenu(items, 1), ID_SPEED_DIAL_EDIT), c.editEnabled);
  }
}

// The privacy rule, shared by the privacy button's menu and the menu frame's privacy sub-menu.
TEST_F(PopupMenus, PrivacyOffersOnlyTheMicrophoneMuteToAReceiveOnlyProgram) {
  // Without receive-only, mute and pause together choose one of four items, for example mute 1 and
  // pause 1 give mute-and-pause. Receive-only ignores the pause: the same 1 and 1 check the mute
  // item alone. A 0 in checked matches no item id, so the case 1, 0, 0 expects nothing checked.
  struct Case {
    int receiveOnly, mute, pause;
    UINT checked;  // the one radio-checked (or, receive-only, the check item's state)
  } const cases[] = {
      {0, 0, 0, ID_PRIVACY_SEND_ALL},       {0, 1, 0, ID_PRIVACY_MUTE},
      {0, 0, 1, ID_PRIVACY_PAUSE_VIDEO},    {0, 1, 1, ID_PRIVACY_MUTE_AND_PAUSE},
      {1, 1, 1, ID_PRIVACY_MUTE},           {1, 0, 0, 0},
      {0, 0, 1, ID_PRIVACY_PAUSE_VIDEO},  // after receive-only, the four come back
  };
  CDropMenuVideo menu(&host_);
  ASSERT_TRUE(menu.LoadMenu(IDM_PRIVACY_MENU));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.receiveOnly << c.mute << c.pause);
    Set(kReceiveOnly, c.receiveOnly);
    Set(kMicMute, c.mute);
    Set(kVideoPause, c.pause);
    menu.Prepare();
    const HMENU items = menu.Items();
    EXPECT_EQ(GetMenuItemID(items, 0), ID_PRIVACY_MUTE) << "the mute item on top";
    for (UINT id : {ID_PRIVACY_PAUSE_VIDEO, ID_PRIVACY_MUTE_AND_PAUSE, ID_PRIVACY_SEND_ALL})
      EXPECT_EQ(Enabled(items, id), c.receiveOnly == 0) << id;
    // The loop counts through the ids, so the four privacy items must keep consecutive numbers
    // from ID_PRIVACY_MUTE to ID_PRIVACY_SEND_ALL.
    for (UINT id = ID_PRIVACY_MUTE; id <= ID_PRIVACY_SEND_ALL; ++id) EXPECT_EQ(Checked(items, id), id == c.checked) << id;
    if (c.receiveOnly) {
      EXPECT_FALSE(State(items, ID_PRIVACY_MUTE) & MFT_RADIOCHECK) << "a plain check item";
      EXPECT_EQ(GetMenuItemCount(items), 4) << "moved, not copied";
    }
  }
}

TEST_F(PopupMenus, TheVideoMenuInsertsRequestOrEndVideoAsTheCallStands) {
  // Request or end follows the call state: here 1, 3 and 5 give request, and 7, 9, 10, 11 and 13
  // give end. Enabling has further conditions. In state 13 a modem of 2 needs the Internet. In
  // state 10 an active connection needs canRemoveVideo, while without one end video is enabled
  // anyway. In state 1 request video needs modem 2 together with kH324State 1.
  struct Case {
    int state;
    bool notVoice, internet;
    int modem, h324;
    bool active, canRemove;
    UINT item;
    bool enabled;
  } const cases[] = {
      {5, false, false, 0, 0, false, true, ID_CALL_REQUEST_VIDEO, true},
      {7, false, false, 0, 0, false, true, ID_CALL_END_VIDEO, true},
      {9, true, true, 0, 0, false, true, ID_CALL_END_VIDEO, false},  // not a voice call
      {13, false, false, 2, 0, false, true, ID_CALL_END_VIDEO, false},  // voice-first modem, no Internet
      {13, false, true, 2, 0, false, true, ID_CALL_END_VIDEO, true},
      {10, false, false, 0, 0, true, false, ID_CALL_END_VIDEO, false},
      {10, false, false, 0, 0, true, true, ID_CALL_END_VIDEO, true},
      {10, false, false, 0, 0, false, false, ID_CALL_END_VIDEO, true},  // no active connection
      {11, false, true, 0, 0, true, true, ID_CALL_END_VIDEO, false},
      {1, false, false, 2, 1, false, true, ID_CALL_REQUEST_VIDEO, true},
      {1, false, false, 2, 0, false, true, ID_CALL_REQUEST_VIDEO, false},
      {1, false, false, 3, 1, false, true, ID_CALL_REQUEST_VIDEO, false},
      {3, false, false, 2, 1, false, true, ID_CALL_REQUEST_VIDEO, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " modem " << c.modem);
    CMainPopupMenu menu(&host_);
    ASSERT_TRUE(menu.LoadMenu(IDM_VIDEO_MENU));
    Set(kCallState, c.state);
    Set(kModemCapability, c.modem);
    Set(kH324State, c.h324);
    host_.notVoice = c.notVoice;
    host_.internet = c.internet;
    host_.active = c.active;
    host_.canRemoveVideo = c.canRemove;
    menu.Prepare();
    const HMENU items = menu.Items();
    EXPECT_EQ(GetMenuItemID(items, 0), c.item);
    EXPECT_EQ(EnabledAt(items, 0), c.enabled);
    EXPECT_FALSE(Present(items, c.item == ID_CALL_END_VIDEO ? ID_CALL_REQUEST_VIDEO : ID_CALL_END_VIDEO));
    EXPECT_EQ(TextAt(items, 0), ResourceString(c.item == ID_CALL_END_VIDEO ? 62104 : 62103));
  }
}

TEST_F(PopupMenus, TheVideoMenusChecksAndCameraSettings) {
  CMainPopupMenu menu(&host_);
  ASSERT_TRUE(menu.LoadMenu(IDM_VIDEO_MENU));
  // Camera settings are open in state 1 without kAllowCameraControlsDuringVideo, while state 5
  // needs it at 1. A view mode of 1 leaves them enabled in state 1 but greys them in state 10.
  // Pausing the video in state 1 greys them, and receive-only does so in state 5 even with the
  // controls allowed.
  struct Case {
    int state, viewMode, docked, pip, allow, pause, receiveOnly;
    bool snapshotAllowed;
    bool cameraEnabled;
  } const cases[] = {
      {1, 0, 1, 0, 0, 0, 0, true, true},   {1, 1, 0, 1, 0, 0, 0, false, true},  {5, 0, 0, 0, 0, 0, 0, true, false},
      {5, 0, 0, 0, 1, 0, 0, true, true},   {10, 0, 0, 0, 1, 0, 0, true, true},  {10, 1, 0, 0, 1, 0, 0, true, false},
      {1, 0, 0, 0, 0, 1, 0, true, false},  {5, 0, 0, 0, 1, 0, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " view " << c.viewMode << " allow " << c.allow);
    Set(kCallState, c.state);
    Set(kViewMode, c.viewMode);
    Set(shellid::kDocked, c.docked);
    Set(shellid::kPictureInPicture, c.pip);
    Set(kAllowCameraControlsDuringVideo, c.allow);
    Set(kVideoPause, c.pause);
    Set(kReceiveOnly, c.receiveOnly);
    host_.canSnapshot = c.snapshotAllowed;
    store_.BumpChangeCount();
    menu.Prepare();
    const HMENU items = menu.Items();
    EXPECT_EQ(Checked(items, ID_VIDEO_DOCKED), c.docked == 1);
    EXPECT_EQ(Checked(items, ID_VIDEO_PICTURE_IN_PICTURE), c.pip == 1);
    EXPECT_EQ(Checked(items, ID_SNAPSHOT_VIEW), c.viewMode == 1);
    EXPECT_EQ(Enabled(items, ID_SNAPSHOT_VIEW), c.snapshotAllowed);
    EXPECT_EQ(Enabled(items, ID_CAMERA_SETTINGS), c.cameraEnabled);
  }
  Set(kDMCamControls, 1);
  Set(kDMSnapShots, 1);
  Set(kCallState, 1);
  menu.Prepare();
  EXPECT_FALSE(Enabled(menu.Items(), ID_CAMERA_SETTINGS));
  EXPECT_FALSE(Enabled(menu.Items(), ID_SNAPSHOT_VIEW));
}

TEST_F(PopupMenus, TheRemoteVideoMenuGivesTheBitRateItemOnlyWithHighBandwidthAndAboveTheFloor) {
  // The floor does not itself qualify: 33600 leaves the item greyed and 33601 enables it. High
  // bandwidth decides whether the item is there at all; state 5, no Internet or canAdjust false
  // leave it present but greyed. The last case repeats the first, so an item put in must also be
  // taken out again.
  struct Case {
    int highBandwidth, state;
    bool internet, canAdjust;
    DWORD max;
    bool present, enabled;
  } const cases[] = {
      {0, 10, true, true, 64000, false, false}, {1, 10, true, true, 64000, true, true},
      {1, 10, true, true, 33600, true, false},  {1, 10, true, true, 33601, true, true},
      {1, 5, true, true, 64000, true, false},   {1, 10, false, true, 64000, true, false},
      {1, 10, true, false, 64000, true, false}, {0, 10, true, true, 64000, false, false},
  };
  CVideoPopupMenu remote(&host_), local(&host_);
  ASSERT_TRUE(remote.LoadMenu(IDM_REMOTE_VIDEO_MENU));
  ASSERT_TRUE(local.LoadMenu(IDM_LOCAL_VIDEO_MENU));
  const int remoteItems = GetMenuItemCount(remote.Items()), localItems = GetMenuItemCount(local.Items());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "high " << c.highBandwidth << " state " << c.state << " max " << c.max);
    Set(kHighBandwidth, c.highBandwidth);
    Set(kCallState, c.state);
    host_.internet = c.internet;
    host_.canAdjust = c.canAdjust;
    host_.maxBandwidth = c.max;
    store_.BumpChangeCount();  // the host's answers are no property
    remote.Prepare();
    local.Prepare();
    const HMENU items = remote.Items();
    EXPECT_EQ(Present(items, ID_BIT_RATE), c.present);
    EXPECT_EQ(Enabled(items, ID_BIT_RATE), c.enabled);
    // Since the menu is reused, a separator that stayed behind or was inserted twice would show as
    // a wrong count in a later case.
    EXPECT_EQ(GetMenuItemCount(items), remoteItems - (c.present ? 0 : 2)) << "the item goes with its separator";
    EXPECT_EQ(GetMenuItemCount(local.Items()), localItems) << "the local menu has no bit-rate item to lose";
  }
}

TEST_F(PopupMenus, TheVideoContextMenusSizesFullScreenAndSnapshotView) {
  CVideoPopupMenu remote(&host_);
  ASSERT_TRUE(remote.LoadMenu(IDM_REMOTE_VIDEO_MENU));
  // Sizes 0, 1 and 2 check small, medium and large; full screen takes the mark from the size, as
  // the second case shows with size 1. There the docked item is checked although docked is 0, full
  // screen and picture in picture both being on. Full screen is enabled in state 10 if the host
  // allows it and no remote camera is live. State 7 and a live remote camera grey the sizes, and
  // snapshot view greys docking.
  struct Case {
    int state, remoteSize, fullScreen, pip, docked, cameraLive, viewMode;
    bool canFullScreen;
    UINT radio;
    bool sizesEnabled, fullEnabled, dockedChecked, dockEnabled;
  } const cases[] = {
      {10, 1, 0, 0, 1, 0, 0, true, ID_REMOTE_SIZE_MEDIUM, true, true, true, true},
      {10, 1, 1, 1, 0, 0, 0, true, ID_REMOTE_FULL_SCREEN, true, true, true, true},  // full screen, PiP, undocked
      {10, 1, 0, 0, 0, 0, 0, false, ID_REMOTE_SIZE_MEDIUM, true, false, false, true},
      {5, 2, 0, 0, 0, 0, 0, true, ID_REMOTE_SIZE_LARGE, true, false, false, true},
      {7, 0, 0, 0, 0, 0, 0, true, ID_REMOTE_SIZE_SMALL, false, false, false, true},
      {10, 0, 0, 0, 0, 1, 0, true, ID_REMOTE_SIZE_SMALL, false, false, false, true},  // the remote camera live
      {1, 0, 0, 0, 0, 0, 1, true, ID_REMOTE_SIZE_SMALL, true, false, false, false},   // snapshot view
      {10, 3, 0, 0, 1, 0, 0, true, ID_REMOTE_SIZE_SMALL, true, true, true, true},    // no such size: the small one
      {10, -4, 0, 0, 1, 0, 0, true, ID_REMOTE_SIZE_SMALL, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " full " << c.fullScreen << " view " << c.viewMode);
    Set(kCallState, c.state);
    Set(kRemoteSize, c.remoteSize);
    Set(shellid::kFullScreen, c.fullScreen);
    Set(shellid::kPictureInPicture, c.pip);
    Set(shellid::kDocked, c.docked);
    Set(kRemoteCameraLive, c.cameraLive);
    Set(kViewMode, c.viewMode);
    host_.fullScreen = c.canFullScreen;
    store_.BumpChangeCount();
    remote.Prepare();
    const HMENU items = remote.Items();
    for (UINT id = ID_REMOTE_SIZE_SMALL; id <= ID_REMOTE_FULL_SCREEN; ++id)
      EXPECT_EQ(Checked(items, id), id == c.radio) << id;
    EXPECT_EQ(Enabled(items, ID_REMOTE_SIZE_MEDIUM), c.sizesEnabled);
    EXPECT_EQ(Enabled(items, ID_REMOTE_FULL_SCREEN), c.fullEnabled);
    EXPECT_EQ(Checked(items, ID_VIDEO_DOCKED), c.dockedChecked);
    EXPECT_EQ(Enabled(items, ID_VIDEO_DOCKED), c.dockEnabled);
  }
  // A local size with no item of its own checks the small one, never a remote size.
  CVideoPopupMenu local(&host_);
  ASSERT_TRUE(local.LoadMenu(IDM_LOCAL_VIDEO_MENU));
  // Neither 2 nor -1 has a local item. The remote small item is checked too, so a size that ran
  // past the local ids into the remote ones would show.
  for (const int size : {2, -1}) {
    SCOPED_TRACE(size);
    Set(kLocalSize, size);
    store_.BumpChangeCount();
    local.Prepare();
    EXPECT_TRUE(Checked(local.Items(), ID_LOCAL_SIZE_SMALL));
    EXPECT_FALSE(Checked(local.Items(), ID_LOCAL_SIZE_LARGE));
    EXPECT_FALSE(Checked(local.Items(), ID_REMOTE_SIZE_SMALL));
  }
}

// The main window that the menus report to: it ends each menu as soon as the menu waits.
class CMainProbe : public CWnd {
 public:
  int inits = 0;

 protected:
  // Windows sends the owner WM_INITMENUPOPUP before a popup appears and WM_ENTERIDLE when the menu
  // loop has no more messages. TrackPopupMenu does not return while the menu is open, so without
  // EndMenu here the test would wait for a user. Both messages still go on to CWnd.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_INITMENUPOPUP) ++inits;
    if (message == WM_ENTERIDLE) EndMenu();
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

TEST_F(PopupMenus, ATrackedMenuReportsToTheMainWindowNotTheWindowNamed) {
  CWinApp& app = App();
  CMainProbe main, other;
  ASSERT_TRUE(main.CreateEx(0, nullptr, "main", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr));
  ASSERT_TRUE(other.CreateEx(0, nullptr, "other", WS_POPUP | WS_VISIBLE, 400, 0, 300, 200, nullptr, nullptr));
  app.m_pMainWnd = &main;
  CDropMenuList menu(&host_);
  ASSERT_TRUE(menu.LoadMenu(IDM_LIST_MENU));
  menu.TrackPopupMenu(TPM_LEFTALIGN, 50, 50, &other);
  EXPECT_EQ(main.inits, 1);
  EXPECT_EQ(other.inits, 0);
  EXPECT_TRUE(Present(GetSubMenu(menu.Items(), 1), ID_SPEED_DIAL_EDIT)) << "prepared before it showed";
  // The application object outlives this test and main is a local, so the pointer is cleared
  // before the windows are destroyed.
  app.m_pMainWnd = nullptr;
  main.DestroyWindow();
  other.DestroyWindow();
}

}  // namespace
