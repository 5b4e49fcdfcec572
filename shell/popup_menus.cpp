/*
 * Brings popup menus into line with the shell store and the host just before they show.
 * TrackPopupMenu calls the variant's Prepare, which reads call state and flags through Get and
 * rewrites texts, checks and greying in the loaded sub-menu. In the variants with a stamp this
 * waits until the store's change count has moved, so a fact known only to the host is picked up
 * with the next store change. The menu-disable flags come last, because a refresh may have enabled
 * the same items.
 */
#include "popup_menus.h"

#include "phone_app_helpers.h"
#include "resource_ids.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "win32.h"

using namespace shellid;
using menurules::In;
using menurules::MenuText;
using menurules::ResourceText;

namespace {

// Strings the menus take; resource_ids.h names the items.
constexpr UINT kSpeedDialAloneString = 61191, kRequestVideoString = 62103, kEndVideoString = 62104;
constexpr DWORD kBitRateFloor = 33600;

// Takes the speed-dial item's text and string 61191 the first time, then rebuilds it.
void RefreshPopupSpeedDial(HMENU items, UINT position, CSpeedDialList& list, const IMenuHost* host, CString& stored,
                           CString& alone, bool& taken) {
  // The text has to be read before the first rebuild, because RefreshSpeedDial overwrites it; a
  // later read would return whichever of the two texts was put there last.
  if (!taken) {
    stored = MenuText(items, position, MF_BYPOSITION);
    alone = ResourceText(kSpeedDialAloneString);
    taken = true;
  }
  menurules::RefreshSpeedDial(items, position, list, host, stored, alone);
}

}  // namespace

namespace menurules {

CString MenuText(HMENU menu, UINT item, UINT flags) {
  // Room for 255 characters and the terminator; a longer text is cut.
  char text[256] = {};
  if (GetMenuStringA(menu, item, text, sizeof text, flags) <= 0) return CString();
  return CString(text);
}

CString ResourceText(UINT id) {
  char text[256] = {};
  const HINSTANCE module = AfxGetResourceHandle();
  if (module && LoadStringA(module, id, text, sizeof text) > 0) return CString(text);
  return CString();
}

void RefreshSpeedDial(HMENU items, UINT position, CSpeedDialList& list, const IMenuHost* host, const CString& usual,
                      const CString& alone) {
  if (host) list.BuildMenu(CMenu::FromHandle(items), position, host->SpeedDialFacts());
  // Read after BuildMenu, so the sub-menu the list leaves at this position is the one passed on
  // below. Without a sub-menu the item keeps its text.
  const HMENU popup = GetSubMenu(items, static_cast<int>(position));
  if (!popup) return;
  const CString& text = (IsTvcfModem() || IsInternetOnly()) ? alone : usual;
  ModifyMenuA(items, position, MF_BYPOSITION | MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(popup), text);
}

UINT LocalSizeItem() { return Get(kLocalSize) == 1 ? ID_LOCAL_SIZE_LARGE : ID_LOCAL_SIZE_SMALL; }

// Full screen wins over the stored size. Otherwise sizes 0 to 2 map onto consecutive item ids: a
// stored 2 gives ID_REMOTE_SIZE_SMALL + 2, while -1 or 3 falls back to the small item.
UINT RemoteSizeItem() {
  if (Get(shellid::kFullScreen) > 0) return ID_REMOTE_FULL_SCREEN;
  const int remote = Get(kRemoteSize);
  return remote >= 0 && remote <= 2 ? ID_REMOTE_SIZE_SMALL + static_cast<UINT>(remote) : ID_REMOTE_SIZE_SMALL;
}

bool In(int v, std::initializer_list<int> set) {
  for (int x : set)
    if (v == x) return true;
  return false;
}

// The -1 counts as set in a test written != 0 and as clear in one written == 1 or > 0, so the form
// of a comparison decides what happens without a store.
int Get(WORD id) {
  const CPropertyStore* store = GetShellStore();
  return store ? store->GetInt(id) : -1;
}

void Enable(HMENU menu, UINT id, bool enabled) {
  EnableMenuItem(menu, id, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

void Check(HMENU menu, UINT id, bool checked) {
  CheckMenuItem(menu, id, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

void GreyWhenFlag(HMENU menu, WORD flag, UINT id) {
  if (Get(flag) == 1) Enable(menu, id, false);
}

void RefreshPrivacy(HMENU menu) {
  const bool mute = Get(kMicMute) != 0, pause = Get(kVideoPause) != 0;
  if (Get(kReceiveOnly) != 0) {
    for (UINT id : {ID_PRIVACY_PAUSE_VIDEO, ID_PRIVACY_MUTE_AND_PAUSE, ID_PRIVACY_SEND_ALL}) Enable(menu, id, false);
    // Takes the radio mark off the other three. The mute item is then removed and inserted anew,
    // because a fresh item has no radio style and shows an ordinary check.
    CheckMenuRadioItem(menu, ID_PRIVACY_MUTE, ID_PRIVACY_SEND_ALL, ID_PRIVACY_MUTE, MF_BYCOMMAND);
    const CString text = MenuText(menu, ID_PRIVACY_MUTE, MF_BYCOMMAND);
    // Without this return, a failed removal would leave two items with the same id.
    if (!RemoveMenu(menu, ID_PRIVACY_MUTE, MF_BYCOMMAND)) return;
    InsertMenuA(menu, 0, MF_BYPOSITION | MF_STRING | (mute ? MF_CHECKED : MF_UNCHECKED), ID_PRIVACY_MUTE, text);
    return;
  }
  for (UINT id : {ID_PRIVACY_PAUSE_VIDEO, ID_PRIVACY_MUTE_AND_PAUSE, ID_PRIVACY_SEND_ALL}) Enable(menu, id, true);
  const UINT on = mute && pause ? ID_PRIVACY_MUTE_AND_PAUSE : mute ? ID_PRIVACY_MUTE : pause ? ID_PRIVACY_PAUSE_VIDEO : ID_PRIVACY_SEND_ALL;
  CheckMenuRadioItem(menu, ID_PRIVACY_MUTE, ID_PRIVACY_SEND_ALL, on, MF_BYCOMMAND);
}

// With the during-video setting non-zero, states 1, 5 and 10 pass, 10 only while kViewMode is not
// 1; with it 0, only state 1 does. Video pause or receive-only refuses in both cases.
bool CameraSettingsAllowed(int s) {
  const bool paused = Get(kVideoPause) == 1, receiveOnly = Get(kReceiveOnly) == 1;
  if (Get(kAllowCameraControlsDuringVideo) != 0)
    return (s == 1 || s == 5 || (s == 10 && Get(kViewMode) != 1)) && !paused && !receiveOnly;
  return s == 1 && Get(kVideoPause) == 0 && Get(kReceiveOnly) == 0;
}

void RefreshBitRate(HMENU menu, CString& text, bool enabled) {
  // Taken before the removal, since the menu is the only source of this text.
  if (text.IsEmpty()) text = MenuText(menu, ID_BIT_RATE, MF_BYCOMMAND);
  // The separator goes only with the item, so a menu without it keeps its last item.
  if (RemoveMenu(menu, ID_BIT_RATE, MF_BYCOMMAND)) {
    // Counted after the removal: a menu of 9 items that ended in separator and bit rate now has 8,
    // and index 7 is the separator.
    const int last = GetMenuItemCount(menu) - 1;
    if (last >= 0 && (GetMenuState(menu, static_cast<UINT>(last), MF_BYPOSITION) & MF_SEPARATOR))
      RemoveMenu(menu, static_cast<UINT>(last), MF_BYPOSITION);
  }
  // The item stays out both for 0 and for the -1 of a missing store or property.
  if (Get(kHighBandwidth) == 0 || Get(kHighBandwidth) == -1) return;
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING | (enabled ? MF_ENABLED : MF_GRAYED), ID_BIT_RATE, text);
}

// The limit itself is not enough: 33600 refuses and 33601 passes. The bandwidth questions are put
// to the host only once it reports a connection.
bool BitRateAdjustable(const IMenuHost& host) {
  return host.HasInternetConnection() && host.InternetCanAdjustBandwidth() &&
         host.InternetMaxBandwidth() > kBitRateFloor;
}

}  // namespace menurules

using namespace menurules;

HMENU CPopupMenu::Items() const { return m_hMenu ? ::GetSubMenu(m_hMenu, 0) : nullptr; }

// Tests for a difference, not for a larger count, so a counter that wraps still registers. No
// store reads as count 0, which a fresh stamp of 0 takes as unchanged.
bool CPopupMenu::TakeChange(DWORD& stamp) {
  const CPropertyStore* store = GetShellStore();
  const DWORD count = store ? store->GetChangeCount() : 0;
  if (count == stamp) return false;
  stamp = count;
  return true;
}

BOOL CPopupMenu::TrackPopupMenu(UINT nFlags, int x, int y, CWnd*, LPCRECT rect) {
  const HMENU items = Items();
  if (!items) return FALSE;
  Prepare();
  // The loaded menu is only a container, so its sub-menu is what gets tracked. The qualified call
  // goes straight to the framework's version, and the items are not prepared twice.
  return CMenu::FromHandle(items)->CMenu::TrackPopupMenu(nFlags, x, y, GetMainWnd(), rect);
}

void CDropMenuBasic::Prepare() {
  if (const HMENU items = Items()) Enable(items, ID_CALL_DECLINE, m_pHost && m_pHost->HasInternetConnection());
}

void CDropMenuCall::Prepare() {
  const HMENU items = Items();
  if (!items) return;
  // Decline and switch to video share position 1. The decline text is kept and its item deleted
  // once; positions 1 and 2 used below are counted after that deletion.
  if (!m_bTextsTaken) {
    m_strSwitch = MenuText(items, ID_CALL_SWITCH_TO_VIDEO, MF_BYCOMMAND);
    m_strDecline = MenuText(items, ID_CALL_DECLINE, MF_BYCOMMAND);
    ::DeleteMenu(items, ID_CALL_DECLINE, MF_BYCOMMAND);
    m_bTextsTaken = true;
  }
  if (TakeChange(m_nStamp)) {
    const int s = Get(kCallState);
    const bool internet = m_pHost && m_pHost->HasInternetConnection();
    // State 3 greys the call item whatever the other values hold, while state 1 needs kH324State
    // or kInternetConnecting above 0.
    const bool callable = !In(s, {3, 6, 8, 11, 12, 13}) && (Get(kH324State) > 0 || Get(kInternetConnecting) > 0);
    Enable(items, ID_CALL_CALL, callable);
    // Written by position, since the place may hold either id.
    if (IsInternetOnly())
      ModifyMenuA(items, 1, MF_BYPOSITION | MF_STRING | MF_GRAYED, ID_CALL_DECLINE, m_strDecline);
    else
      ModifyMenuA(items, 1, MF_BYPOSITION | MF_STRING | (internet ? MF_GRAYED : MF_ENABLED), ID_CALL_SWITCH_TO_VIDEO,
                  m_strSwitch);
    Enable(items, ID_WHO_IS_ONLINE, internet);
    RefreshPopupSpeedDial(items, 2, m_speedDial, m_pHost, m_strSpeedDial, m_strSpeedDialAlone, m_bSpeedDialTaken);
  }
  // Has no effect when position 1 holds the decline item.
  GreyWhenFlag(items, kDMSwitchCall, ID_CALL_SWITCH_TO_VIDEO);
  GreyWhenFlag(items, kDMWhosOnline, ID_WHO_IS_ONLINE);
  GreyWhenFlag(items, kDMEditSpeedDial, ID_SPEED_DIAL_EDIT);
}

void CDropMenuList::Prepare() {
  const HMENU items = Items();
  if (!items) return;
  if (TakeChange(m_nStamp)) {
    Enable(items, ID_WHO_IS_ONLINE, m_pHost && m_pHost->HasInternetConnection());
    RefreshPopupSpeedDial(items, 1, m_speedDial, m_pHost, m_strSpeedDial, m_strSpeedDialAlone, m_bSpeedDialTaken);
  }
  GreyWhenFlag(items, kDMWhosOnline, ID_WHO_IS_ONLINE);
  GreyWhenFlag(items, kDMEditSpeedDial, ID_SPEED_DIAL_EDIT);
}

void CDropMenuVideo::Prepare() {
  const HMENU items = Items();
  // The items are tested first, so a change is not marked as taken before the menu is loaded.
  if (items && TakeChange(m_nStamp)) RefreshPrivacy(items);
}

void CMainPopupMenu::Prepare() {
  const HMENU items = Items();
  if (!items) return;
  if (TakeChange(m_nStamp)) {
    const int s = Get(kCallState);
    const bool v = m_pHost && m_pHost->IsNotVoiceCall();
    const bool internet = m_pHost && m_pHost->HasInternetConnection();
    ::DeleteMenu(items, ID_CALL_REQUEST_VIDEO, MF_BYCOMMAND);
    ::DeleteMenu(items, ID_CALL_END_VIDEO, MF_BYCOMMAND);
    // Both video items are gone at this point, so at most one comes back, at the top, with its
    // text from the resources. A state outside 1 to 13 gets neither.
    UINT item = 0;
    bool enabled = false;
    if (s == 5) {
      item = ID_CALL_REQUEST_VIDEO;
      enabled = true;
    } else if (In(s, {7, 9, 13})) {
      item = ID_CALL_END_VIDEO;
      enabled = !v && (internet || !IsTvcfModem());
    } else if (s == 10) {
      item = ID_CALL_END_VIDEO;
      // Without a host the item is enabled. With one, the call must not be a voice call, and an
      // active connection must be able to drop its video.
      enabled = !v && (!m_pHost || !m_pHost->HasActiveConnection() || m_pHost->ActiveCanRemoveVideo());
    } else if (s == 11) {
      // enabled stays false, so state 11 shows the end item greyed.
      item = ID_CALL_END_VIDEO;
    } else if (s >= 1 && s <= 13) {
      item = ID_CALL_REQUEST_VIDEO;
      // State 1 with kH324State 1 enables the request on a modem that IsTvcfModem accepts; states
      // such as 3 or 8 show it greyed.
      enabled = IsTvcfModem() && s == 1 && Get(kH324State) == 1;
    }
    if (item)
      InsertMenuA(items, 0, MF_BYPOSITION | MF_STRING | (enabled ? MF_ENABLED : MF_GRAYED), item,
                  ResourceText(item == ID_CALL_REQUEST_VIDEO ? kRequestVideoString : kEndVideoString));
    Check(items, ID_VIDEO_DOCKED, Get(shellid::kDocked) > 0);
    Check(items, ID_VIDEO_PICTURE_IN_PICTURE, Get(shellid::kPictureInPicture) > 0);
    Check(items, ID_SNAPSHOT_VIEW, Get(kViewMode) == 1);
    Enable(items, ID_SNAPSHOT_VIEW, m_pHost && m_pHost->CanEnterSnapshotView());
    Enable(items, ID_CAMERA_SETTINGS, CameraSettingsAllowed(s));
  }
  GreyWhenFlag(items, kDMCamControls, ID_CAMERA_SETTINGS);
  GreyWhenFlag(items, kDMSnapShots, ID_SNAPSHOT_VIEW);
}

void CVideoPopupMenu::Prepare() {
  const HMENU items = Items();
  if (!items) return;
  if (TakeChange(m_nStamp)) {
    static CString bitRateText;  // one for the process, as the menu frame keeps its own
    const int s = Get(kCallState);
    const bool fullScreen = Get(shellid::kFullScreen) > 0, docked = Get(shellid::kDocked) > 0, pip = Get(shellid::kPictureInPicture) > 0;
    // Starts with the whole id range enabled. The conditions below only grey these items, so
    // several can hit the same one without undoing each other.
    for (UINT id = ID_LOCAL_SIZE_SMALL; id <= ID_CAMERA_SETTINGS; ++id) Enable(items, id, true);
    // In full screen, picture-in-picture checks this item as well as its own.
    Check(items, ID_VIDEO_DOCKED, docked || (fullScreen && pip));
    Check(items, ID_VIDEO_PICTURE_IN_PICTURE, pip);
    ::CheckMenuRadioItem(items, ID_LOCAL_SIZE_SMALL, ID_LOCAL_SIZE_LARGE, menurules::LocalSizeItem(), MF_BYCOMMAND);
    ::CheckMenuRadioItem(items, ID_REMOTE_SIZE_SMALL, ID_REMOTE_FULL_SCREEN, menurules::RemoteSizeItem(), MF_BYCOMMAND);
    if (s != 10) Enable(items, ID_REMOTE_FULL_SCREEN, false);
    if (!In(s, {1, 5, 10}) || Get(kRemoteCameraLive) == 1)
      for (UINT id = ID_REMOTE_SIZE_SMALL; id <= ID_REMOTE_ZOOM; ++id) Enable(items, id, false);
    const bool snapshot = Get(kViewMode) == 1;
    if (snapshot)
      for (UINT id : {ID_LOCAL_SIZE_SMALL, ID_LOCAL_SIZE_LARGE, ID_REMOTE_ZOOM, ID_VIDEO_DOCKED, ID_VIDEO_PICTURE_IN_PICTURE}) Enable(items, id, false);
    const bool allowDuringVideo = m_pHost && m_pHost->AllowCameraControlsDuringVideo();
    // Without a host only receive-only and pause count. During an active call the host must allow
    // camera controls and the snapshot view must be off.
    if (Get(kReceiveOnly) > 0 || Get(kVideoPause) > 0 ||
        (m_pHost && m_pHost->IsCallActive() && (!allowDuringVideo || snapshot)))
      Enable(items, ID_CAMERA_SETTINGS, false);
    if (!m_pHost || !m_pHost->RemoteCanShowFullScreen()) Enable(items, ID_REMOTE_FULL_SCREEN, false);
    // Tells the remote menu from the local one by its first item, as one class serves both. State
    // 10 and the connection decide only whether the bit-rate item is enabled, not whether it
    // appears.
    if (::GetMenuItemID(items, 0) == ID_REMOTE_SIZE_SMALL)
      RefreshBitRate(items, bitRateText, m_pHost && s == 10 && BitRateAdjustable(*m_pHost));
  }
  GreyWhenFlag(items, kDMCamControls, ID_CAMERA_SETTINGS);
}
