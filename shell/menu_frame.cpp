/*
 * Runs the separate window that carries the main dialog's caption and menu bar. Mouse and system
 * messages that concern the dialog as a whole are forwarded to the owner, and the keyboard focus
 * is handed back to it once the user is done here. Menus are brought up to date as they open: the
 * popup is recognised by its items, and its refresh reads the shell's properties and the host.
 * Data conference and help commands are carried out here, while other menu commands go to the
 * owner. Create must succeed before the menus exist, and the texts it saves from the call menu are
 * needed by each later refresh.
 */
#include "menu_frame.h"

#include <optional>
#include <utility>

#include <cstring>

#include "about_dlg.h"
#include "data_conference.h"
#include "phone_app.h"
#include "phone_app_helpers.h"
#include "popup_menus.h"
#include "resource_ids.h"
#include "shellbase/busy_lock.h"
#include "shellbase/c8pal.h"
#include "shellbase/modal_support.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_store.h"
#include "shellbase/shell_ids.h"
#include "user/movesize.h"
#include "user/sysmessages.h"
#include "win32.h"

using namespace shellid;
using namespace menurules;

namespace {

constexpr UINT kTitleString = 61271, kSpeedDialAloneString = 61180;
constexpr UINT kSideInternetOnlyString = 61187, kSidePhoneOnlyString = 61188, kSideInternetString = 61189,
               kSidePhoneString = 61190;
constexpr UINT kMenuResource = 128, kIconResource = 128;
constexpr DWORD kTroubleshootContext = 0x58060;
// The first position counts in the call menu as loaded, before PrepareMenu deletes items from it.
// The second counts afterwards, when two call items are left at the front.
constexpr UINT kCallSpeedDialPosition = 7, kCallPrivacyPosition = 3;

// The items the call sub-menu's first two positions take, by the CallText they show.
constexpr UINT kCallItems[] = {ID_CALL_CALL,           ID_CALL_HANG_UP,       ID_CALL_ANSWER,   ID_CALL_DECLINE,
                               ID_CALL_SWITCH_TO_VIDEO, ID_CALL_REQUEST_VIDEO, ID_CALL_END_VIDEO};

UINT ItemAt(HMENU menu, int position) { return GetMenuItemID(menu, position); }

}  // namespace

// The data conference gets the owner's window handle as it is at this moment, so the owner's
// window has to exist already if the handle is to be of use.
CMenuFrameWnd::CMenuFrameWnd(CWnd* owner, IMenuHost* host)
    : m_pOwner(owner),
      m_pHost(host),
      m_pDataConference(std::make_unique<CDataConference>(owner ? owner->m_hWnd : nullptr)) {}

CMenuFrameWnd::~CMenuFrameWnd() {
  // The data conference goes first, and the methods that use it test the pointer. The icon goes
  // last because the window refers to it until it is destroyed, and WM_SETICON does not pass
  // ownership to the window.
  m_pDataConference.reset();
  if (m_hWnd) DestroyWindow();
  if (m_hSmallIcon) DestroyIcon(m_hSmallIcon);
}

void CMenuFrameWnd::SetDataConfAddress(LPCSTR address) {
  if (m_pDataConference) m_pDataConference->SetAddress(address);
}

void CMenuFrameWnd::SendFile(LPCSTR files) {
  if (!m_pDataConference || !files) return;
  // The list ends at its first empty name; a list longer than any drop block is not taken.
  constexpr size_t kMaxList = 64 * 1024;
  // Stops on the second of two adjacent terminators, or at once if the first name is empty. For
  // the names "a" and "b" it stops at index 4, so five bytes are passed on, both final terminators
  // included.
  size_t size = 0;
  while (size + 1 < kMaxList && !(files[size] == '\0' && (size == 0 || files[size - 1] == '\0'))) ++size;
  if (size + 1 >= kMaxList) return;
  m_pDataConference->SendFileList(files, size + 1);
}

// Fails only when the window itself cannot be made: a missing icon or menu still gives TRUE. The
// window starts hidden at a token size, and the class has no cursor, which is why WM_SETCURSOR is
// answered in WindowProc. The topmost style is read from its property once, here.
BOOL CMenuFrameWnd::Create() {
  const CString title = ResourceText(kTitleString);
  const DWORD exStyle = Get(kOnTop) == 1 ? WS_EX_TOPMOST : 0;
  if (!CreateEx(exStyle, AfxRegisterWndClass(0, nullptr, nullptr, nullptr), title,
                WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX, 0, 0, 100, 20,
                m_pOwner ? m_pOwner->m_hWnd : nullptr, nullptr))
    return FALSE;
  const HINSTANCE module = AfxGetResourceHandle();
  m_hSmallIcon = static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(kIconResource), IMAGE_ICON, 16, 16, 0));
  if (m_hSmallIcon) SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon));
  if (const HMENU bar = LoadMenuA(module, MAKEINTRESOURCEA(kMenuResource))) {
    PrepareMenu(bar);
    ::SetMenu(m_hWnd, bar);
  }
  return TRUE;
}

void CMenuFrameWnd::PrepareMenu(HMENU bar) {
  const HMENU call = GetSubMenu(bar, 0);
  if (!call) return;
  // All texts have to be read before the deletions below: they remove the items that hold the call
  // texts and shift the speed-dial position. RefreshCall later builds its items from these copies.
  m_strSpeedDial = MenuText(call, kCallSpeedDialPosition, MF_BYPOSITION);
  m_strSpeedDialAlone = ResourceText(kSpeedDialAloneString);
  for (int t = 0; t < kTexts; ++t) m_strTexts[t] = MenuText(call, kCallItems[t], MF_BYCOMMAND);
  // This leaves the call and switch items, so the menu starts with a pair that Recognise accepts.
  for (UINT id : {ID_CALL_HANG_UP, ID_CALL_ANSWER, ID_CALL_DECLINE, ID_CALL_REQUEST_VIDEO, ID_CALL_END_VIDEO})
    DeleteMenu(call, id, MF_BYCOMMAND);
  m_nInserted[0] = ItemAt(call, 0);
  m_nInserted[1] = ItemAt(call, 1);
}

bool CMenuFrameWnd::IsBlockedWhileBusy(UINT m) {
  // Keys 0x100-0x108, the pointer 0x200-0x209 and its non-client messages 0xA0-0xA9.
  return (m >= WM_KEYFIRST && m <= WM_KEYLAST) || (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) ||
         (m >= WM_NCMOUSEMOVE && m <= WM_NCMOUSEMOVE + 9) || m == WM_NCHITTEST || m == WM_COMMAND ||
         m == WM_SYSCOMMAND;
}

// The pending mark is cleared even when there is no owner window to take the focus, so a request
// is never retried.
void CMenuFrameWnd::GiveOwnerFocus() {
  m_bFocusPending = false;
  if (m_pOwner && m_pOwner->m_hWnd && ::GetFocus() != m_pOwner->m_hWnd) ::SetFocus(m_pOwner->m_hWnd);
}

// A press on the caption or menu leaves the focus request pending. It is honoured when the pointer
// is next found over the client area or outside the window, so an open menu is not disturbed by
// the press that opened it.
void CMenuFrameWnd::CheckFocus(LRESULT hit) {
  if ((hit == HTCLIENT || hit == HTNOWHERE) && m_bFocusPending) GiveOwnerFocus();
}

// Edge presses are swallowed, caption presses move the owner instead of this window, and the rest,
// such as a press on the menu bar, get the default handling. The drag mark is set before the owner
// is called, because SendMessageA returns only when the owner has finished with the press.
LRESULT CMenuFrameWnd::OnNcLButtonDown(WPARAM hit, LPARAM point) {
  m_bFocusPending = true;
  const auto code = static_cast<LRESULT>(hit);
  if (code >= HTLEFT && code <= HTBOTTOMRIGHT) return 0;  // the frame is never resized by hand
  if (code != HTCAPTION) return Default();
  m_bDragging = true;
  if (m_pOwner && m_pOwner->m_hWnd) ::SendMessageA(m_pOwner->m_hWnd, WM_NCLBUTTONDOWN, HTCAPTION, point);
  // The owner's move loop took the release; a drag that ended there must not go on forwarding.
  if (!(GetKeyState(VK_LBUTTON) & 0x8000)) m_bDragging = false;
  return 0;
}

LRESULT CMenuFrameWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // For WM_NCHITTEST the 1 returned here equals HTCLIENT, so while the shell is busy the pointer
  // never appears to be over the caption or menu. WM_SETCURSOR is not blocked, so the wait cursor
  // still shows.
  if (IsBlockedWhileBusy(message) && Get(kBusyState0) == 1) return 1;
  const HWND owner = m_pOwner ? m_pOwner->m_hWnd : nullptr;
  switch (message) {
    case WM_EXITMENULOOP:
      GiveOwnerFocus();
      break;
    case WM_SETCURSOR: {
      const HWND over = reinterpret_cast<HWND>(wParam);
      if (over != m_hWnd && !::IsChild(m_hWnd, over)) return FALSE;
      const HCURSOR wanted = LoadCursorA(nullptr, Get(kBusyState0) == 1 ? IDC_WAIT : IDC_ARROW);
      if (::GetCursor() != wanted) ::SetCursor(wanted);
      return TRUE;
    }
    case WM_NCLBUTTONDOWN:
      return OnNcLButtonDown(wParam, lParam);
    case WM_NCLBUTTONUP:
    case WM_NCMOUSEMOVE:
      // While dragging, moves and the release belong to the owner. The mark is cleared before the
      // release is forwarded, so moves arriving during that call are already handled as ordinary
      // ones.
      if (m_bDragging) {
        if (message == WM_NCLBUTTONUP) m_bDragging = false;
        return owner ? ::SendMessageA(owner, message, wParam, lParam) : 0;
      }
      if (message == WM_NCMOUSEMOVE) CheckFocus(static_cast<LRESULT>(wParam));
      return Default();
    case WM_NCHITTEST: {
      const LRESULT hit = Default();
      CheckFocus(hit);
      return hit;
    }
    case WM_SYSCOMMAND: {
      // The system uses the low four bits of a system command itself, so they are masked off
      // before comparing. Opening the menu by key or mouse stays with this window, while the
      // others, such as minimise or close, have to act on the dialog.
      const UINT command = static_cast<UINT>(wParam & 0xFFF0);
      if (command == SC_KEYMENU || command == SC_MOUSEMENU) return Default();
      GiveOwnerFocus();
      return owner ? ::SendMessageA(owner, WM_SYSCOMMAND, wParam, lParam) : 0;
    }
    case WM_SYSCOLORCHANGE:
      ShowWindow(SW_HIDE);
      ShowWindow(SW_SHOWNA);
      return 0;
    case WM_GETMINMAXINFO: {
      // The default handling runs first so that the maximum sizes set afterwards are the ones that
      // stand.
      Default();
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      info->ptMaxSize = info->ptMaxTrackSize = POINT{kMaxTrackWidth, kMaxTrackHeight};
      return 0;
    }
    case WM_SIZE:
      // The high word is the client height. The window should be all caption and menu bar, so any
      // client height, as when the bar wraps differently, asks the host to place it again. A size
      // without client height ends the round in Default.
      if (HIWORD(lParam) != 0 && m_pHost) {
        m_pHost->PositionMenuFrame();
        return 0;
      }
      return Default();
    case WM_INITMENUPOPUP:
      OnInitMenuPopup(reinterpret_cast<HMENU>(wParam), HIWORD(lParam));
      return 0;
    default:
      break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

BOOL CMenuFrameWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  // Control notifications are the framework's; menu items and accelerators are the frame's.
  if (lParam != 0 || HIWORD(wParam) > 1) return CWnd::OnCommand(wParam, lParam);
  switch (LOWORD(wParam)) {
    case ID_DATA_SEND_FILES:
      if (m_pDataConference) m_pDataConference->SendFiles();
      return TRUE;
    case ID_DATA_WHITEBOARD:
      if (m_pDataConference) m_pDataConference->StartWhiteboard();
      return TRUE;
    case ID_DATA_CHAT:
      if (m_pDataConference) m_pDataConference->StartChat();
      return TRUE;
    case ID_DATA_SHARE_APPLICATION:
      if (m_pDataConference) m_pDataConference->ShareApplication();
      return TRUE;
    case ID_HELP_TOPICS:
      if (CWinApp* app = AfxGetApp()) {
        app->WinHelp(0, HELP_QUIT);
        app->WinHelp(0, HELP_FINDER);
      }
      return TRUE;
    case ID_HELP_TROUBLESHOOT:
      if (CWinApp* app = AfxGetApp()) app->WinHelp(kTroubleshootContext, HELP_CONTEXT);
      return TRUE;
    case ID_HELP_ABOUT:
      ShowAboutBox();
      return TRUE;
    case ID_HELP_HOME_PAGE:
      OpenPage(kHomePageURL);
      return TRUE;
    case ID_HELP_GET_CAMERA:
      OpenPage(kGetCameraURL);
      return TRUE;
    case ID_HELP_LATEST:
      OpenPage(kLatestHelpURL);
      return TRUE;
    case ID_HELP_PROCESSOR_PAGE:
      OpenPage(kProcessorHomePageURL);
      return TRUE;
    default:
      // Focus moves first, so the owner handles the command with the focus already back in the
      // dialog.
      GiveOwnerFocus();
      if (m_pOwner && m_pOwner->m_hWnd) ::SendMessageA(m_pOwner->m_hWnd, WM_COMMAND, wParam, lParam);
      return TRUE;
  }
}

void CMenuFrameWnd::OpenPage(WORD property) {
  const CPropertyStore* store = GetShellStore();
  // A missing store, address or host makes the command do nothing.
  const LPCSTR address = store ? store->GetString(property) : nullptr;
  if (m_pHost && address) m_pHost->OpenUrl(address);
}

void CMenuFrameWnd::ShowAboutBox() {
  CBusyLock busy(this, FALSE);
  CModalSupport modal;
  CWnd* parent = modal.BeginDialog(IDOK, this);
  {
    // The inner block destroys the box before modal.End runs, since its parent came from
    // BeginDialog.
    CAboutDlg box(GetAppPalette(), parent);
    box.DoModal();
  }
  modal.End();
  if (m_pOwner && m_pOwner->m_hWnd) {
    // Whatever its state was, the owner ends up enabled, and SetFocus needs that because a
    // disabled window cannot take the focus.
    m_pOwner->EnableWindow(FALSE);
    m_pOwner->EnableWindow(TRUE);
    ::SetFocus(m_pOwner->m_hWnd);
  }
}

// Menus are told apart by their leading items, so the call test must accept each pair that
// RefreshCall can insert, such as answer with decline or hang up with request. A pair missing here
// would leave that menu stuck, as it would no longer be refreshed. kSubMenus means none of the
// known menus, which is also the answer for nested ones.
CMenuFrameWnd::SubMenu CMenuFrameWnd::Recognise(HMENU menu) {
  const UINT first = ItemAt(menu, 0), second = ItemAt(menu, 1);
  if (In(static_cast<int>(first), {ID_CALL_CALL, ID_CALL_ANSWER, ID_CALL_HANG_UP}) &&
      In(static_cast<int>(second), {ID_CALL_SWITCH_TO_VIDEO, ID_CALL_REQUEST_VIDEO, ID_CALL_END_VIDEO, ID_CALL_DECLINE}))
    return kCallMenu;
  if (ItemAt(menu, 2) == ID_REMOTE_ZOOM) return kVideoSizeMenu;
  if (first == ID_SNAPSHOT_VIEW) return kToolsMenu;
  if (first == ID_CAMERA_SETTINGS) return kSettingsMenu;
  if (first == ID_HELP_TOPICS) return kHelpMenu;
  return kSubMenus;
}

void CMenuFrameWnd::OnInitMenuPopup(HMENU menu, BOOL systemMenu) {
  if (systemMenu) {
    // Greyed to match the refusal of edge presses in OnNcLButtonDown.
    EnableMenuItem(menu, SC_SIZE, MF_BYCOMMAND | MF_GRAYED);
    return;
  }
  const SubMenu which = Recognise(menu);
  // This has to come before the stamp is looked up, since kSubMenus stands for no menu.
  if (which == kSubMenus) return;
  // When the change is turned down, the menu opens with the items and greying of its last refresh.
  if (!CPopupMenu::TakeChange(m_nStamps[which])) return;
  switch (which) {
    case kCallMenu:
      RefreshCall(menu);
      break;
    case kVideoSizeMenu:
      RefreshVideoSizes(menu);
      break;
    case kToolsMenu:
      RefreshTools(menu);
      break;
    case kSettingsMenu:
      RefreshSettings(menu);
      break;
    case kHelpMenu:
      RefreshHelp(menu);
      break;
    default:
      break;
  }
}

void CMenuFrameWnd::RefreshCall(HMENU menu) {
  const int s = Get(kCallState);
  const bool i = m_pHost && m_pHost->HasInternetConnection();
  // In state 1 this is false whatever the host says, so the idle menu always comes from the branch
  // for states 1 and 6.
  const bool v = s != 1 && m_pHost && m_pHost->IsNotVoiceCall();
  const bool activeInternet = m_pHost && m_pHost->IsActiveInternet();
  struct Pair {
    CallText text[2];
    bool enabled[2];
  };
  // Stays empty for a state without a rule, and the menu then keeps its present two items. The
  // same state can give different pairs: state 8 shows answer and decline when v holds, but hang
  // up and a greyed request when it does not.
  std::optional<Pair> pair;
  if (v) {
    if (In(s, {7, 9, 10, 13})) pair = Pair{{kHangUpText, kEndText}, {true, false}};
    if (s == 8) pair = Pair{{kAnswerText, kDeclineText}, {true, activeInternet}};
    if (s == 11) pair = Pair{{kCallText, kSwitchText}, {false, false}};
  } else if (In(s, {1, 6})) {
    // State 6 shows the idle pair with both items greyed. In state 1 with a line or Internet
    // connection available, switching to video is also greyed while i holds.
    const bool callable = (Get(kH324State) > 0 || Get(kInternetConnecting) > 0) && s != 6;
    pair = IsInternetOnly() ? Pair{{kCallText, kDeclineText}, {callable, false}}
                            : Pair{{kCallText, kSwitchText}, {callable, callable && !i}};
  } else if (s == 3) {
    pair = Pair{{kAnswerText, kDeclineText}, {true, activeInternet}};
  } else if (In(s, {7, 9, 13})) {
    pair = Pair{{kHangUpText, kEndText}, {true, i || !IsTvcfModem()}};
  } else if (s == 10) {
    // With no active connection nothing refuses, so the end item stays enabled.
    const bool refused = m_pHost && m_pHost->HasActiveConnection() && !m_pHost->ActiveCanRemoveVideo();
    pair = Pair{{kHangUpText, kEndText}, {true, !refused}};
  } else if (In(s, {2, 4, 5, 8, 11, 12})) {
    pair = Pair{{kHangUpText, kRequestText}, {s != 11, s == 5}};
  }
  if (pair) {
    // The two inserted items are always the first two: recognising the menu made sure of it.
    RemoveMenu(menu, 0, MF_BYPOSITION);
    // The first removal moved the second item up to position 0.
    RemoveMenu(menu, 0, MF_BYPOSITION);
    for (UINT p = 0; p < 2; ++p) {
      m_nInserted[p] = kCallItems[pair->text[p]];
      InsertMenuA(menu, p, MF_BYPOSITION | MF_STRING | (pair->enabled[p] ? MF_ENABLED : MF_GRAYED), m_nInserted[p],
                  m_strTexts[pair->text[p]]);
    }
  }
  RefreshSpeedDial(menu, 2, m_speedDial, m_pHost, m_strSpeedDial, m_strSpeedDialAlone);

  const bool internetOnly = IsInternetOnly();
  // ModifyMenuA with these flags leaves an item enabled and unchecked, so the radio mark and the
  // greying must be set after both texts.
  ModifyMenuA(menu, ID_SIDE_INTERNET, MF_BYCOMMAND | MF_STRING, ID_SIDE_INTERNET,
              ResourceText(internetOnly ? kSideInternetOnlyString : kSideInternetString));
  ModifyMenuA(menu, ID_SIDE_PHONE, MF_BYCOMMAND | MF_STRING, ID_SIDE_PHONE,
              ResourceText(internetOnly ? kSidePhoneOnlyString : kSidePhoneString));
  Enable(menu, ID_WHO_IS_ONLINE, i);
  CheckMenuRadioItem(menu, ID_SIDE_INTERNET, ID_SIDE_PHONE, i ? ID_SIDE_INTERNET : ID_SIDE_PHONE, MF_BYCOMMAND);
  Enable(menu, ID_SIDE_INTERNET, s == 1);
  Enable(menu, ID_SIDE_PHONE, s == 1);

  const bool between = In(s, {1, 5, 10});
  EnableMenuItem(menu, kCallPrivacyPosition, MF_BYPOSITION | (between ? MF_ENABLED : MF_GRAYED));
  Enable(menu, ID_EXIT, between);
  if (const HMENU privacy = GetSubMenu(menu, kCallPrivacyPosition)) RefreshPrivacy(privacy);

  GreyWhenFlag(menu, kDMWhosOnline, ID_WHO_IS_ONLINE);
  GreyWhenFlag(menu, kDMSwitchCall, ID_CALL_SWITCH_TO_VIDEO);
  GreyWhenFlag(menu, kDMEditSpeedDial, ID_SPEED_DIAL_EDIT);
  // Overrides the enabling above: with the flag at 1 and both kinds of calling available, the side
  // not in use is greyed even in state 1.
  if (Get(kDMAllowCSChange) == 1 && IsInternetCallingAvailable() && IsPotsVideoAvailable())
    Enable(menu, i ? ID_SIDE_PHONE : ID_SIDE_INTERNET, false);
}

void CMenuFrameWnd::RefreshVideoSizes(HMENU menu) {
  Check(menu, ID_VIDEO_DOCKED, Get(kDocked) > 0);
  Check(menu, ID_VIDEO_PICTURE_IN_PICTURE, Get(kPictureInPicture) > 0);
  CheckMenuRadioItem(menu, ID_LOCAL_SIZE_SMALL, ID_LOCAL_SIZE_LARGE, menurules::LocalSizeItem(), MF_BYCOMMAND);
  CheckMenuRadioItem(menu, ID_REMOTE_SIZE_SMALL, ID_REMOTE_FULL_SCREEN, menurules::RemoteSizeItem(), MF_BYCOMMAND);
  const int s = Get(kCallState);
  // In state 10 a live remote camera greys both the remote sizes and full screen. Without it the
  // sizes are enabled, and full screen too if DirectX is in use. In state 1 the sizes are enabled
  // but full screen is not. Snapshot view greys all of these and the local items as well.
  const bool snap = Get(kViewMode) == 1, live = s == 10 && Get(kRemoteCameraLive) == 1, ok = In(s, {1, 5, 10});
  const bool remoteSizes = !snap && !live && ok;
  EnableMenuItem(menu, 0, MF_BYPOSITION | (remoteSizes ? MF_ENABLED : MF_GRAYED));
  for (UINT id : {ID_REMOTE_SIZE_SMALL, ID_REMOTE_SIZE_MEDIUM, ID_REMOTE_SIZE_LARGE, ID_REMOTE_ZOOM})
    Enable(menu, id, remoteSizes);
  EnableMenuItem(menu, 1, MF_BYPOSITION | (snap ? MF_GRAYED : MF_ENABLED));
  for (UINT id : {ID_LOCAL_SIZE_SMALL, ID_LOCAL_SIZE_LARGE, ID_VIDEO_DOCKED, ID_VIDEO_PICTURE_IN_PICTURE})
    Enable(menu, id, !snap);
  Enable(menu, ID_REMOTE_FULL_SCREEN,
         !snap && ok && Get(kUseDirectX) == 1 && s == 10 && Get(kRemoteCameraLive) == 0);
}

void CMenuFrameWnd::RefreshTools(HMENU menu) {
  Check(menu, ID_SNAPSHOT_VIEW, Get(kViewMode) == 1);
  Enable(menu, ID_SNAPSHOT_VIEW, m_pHost && m_pHost->CanEnterSnapshotView());
  const bool conference = Get(kDataConfListen) != 1 && Get(kDataConfEnabled) != 0 && Get(kRemoteOmbrelVersion) > 1;
  for (UINT id : {ID_DATA_WHITEBOARD, ID_DATA_CHAT, ID_DATA_SHARE_APPLICATION}) Enable(menu, id, conference);
  // Sending files has one condition more than the other three items: it is greyed in conference
  // state 3.
  Enable(menu, ID_DATA_SEND_FILES, conference && Get(kConfState) != 3);
  // The flags are applied after the state rules, because an Enable call placed later could undo
  // their greying.
  GreyWhenFlag(menu, kDMSnapShots, ID_SNAPSHOT_VIEW);
  GreyWhenFlag(menu, kDMSendFile, ID_DATA_SEND_FILES);
  GreyWhenFlag(menu, kDMTextChat, ID_DATA_CHAT);
  GreyWhenFlag(menu, kDMWhiteBoard, ID_DATA_WHITEBOARD);
  GreyWhenFlag(menu, kDMAppShare, ID_DATA_SHARE_APPLICATION);
}

void CMenuFrameWnd::RefreshSettings(HMENU menu) {
  static CString bitRateText;  // one for the process
  const int s = Get(kCallState);
  Enable(menu, ID_SETUP_WIZARD, s == 1 && Get(kViewMode) != 1);
  Enable(menu, ID_CAMERA_SETTINGS, CameraSettingsAllowed(s));
  // The host test comes first because BitRateAdjustable is given a reference to it.
  RefreshBitRate(menu, bitRateText, m_pHost && Get(kRemoteVideoPlaying) == 1 && BitRateAdjustable(*m_pHost));
  GreyWhenFlag(menu, kDMCamControls, ID_CAMERA_SETTINGS);
  GreyWhenFlag(menu, kDMConfigWiz, ID_SETUP_WIZARD);
  // Only its flag greys the options item, so a flag cleared while running gives it back.
  Enable(menu, ID_OPTIONS, Get(kDMOptions) != 1);
}

void CMenuFrameWnd::RefreshHelp(HMENU menu) {
  // Web pages are greyed only while a telephone call is active and the system Internet state is 0.
  const bool d = !(m_pHost && m_pHost->IsActivePots()) || Get(kSystemInternetState) != 0;
  Enable(menu, ID_HELP_HOME_PAGE, d);
  Enable(menu, ID_HELP_LATEST, d);
  // An item that is not to be shown is deleted, and nothing here inserts it again, so it stays
  // away for as long as this menu is loaded. Later calls for its ID then find no item and change
  // nothing.
  for (auto [id, shown] : {std::pair{ID_HELP_GET_CAMERA, Get(kShowGetCameraItem) == 1},
                           std::pair{ID_HELP_PROCESSOR_PAGE, Get(kLumaro) == 1}}) {
    if (shown)
      Enable(menu, id, d);
    else
      DeleteMenu(menu, id, MF_BYCOMMAND);
  }
  GreyWhenFlag(menu, kDMVQZHomePage, ID_HELP_HOME_PAGE);
  GreyWhenFlag(menu, kDMGetCamera, ID_HELP_GET_CAMERA);
  GreyWhenFlag(menu, kDMLumaro, ID_HELP_PROCESSOR_PAGE);
  GreyWhenFlag(menu, kDMLatestHelp, ID_HELP_LATEST);
  Enable(menu, ID_HELP_TROUBLESHOOT, Get(kDMTroubleShoot) != 1);  // as the options item
}
