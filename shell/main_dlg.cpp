/*
 * Runs the main window's frame: start-up, message filtering, the system menu, hiding and showing,
 * and teardown. CreateMainDialog creates the dialog, which runs OnInitDialog with the window
 * hidden, and then calls ShowMainWindow, which ends by sending InternalMessage so that OnInternal
 * lays out the current view. Its state lives largely in integer properties of the shell store,
 * read with ShellInt and written with SetShellInt, and OnInitDialog subscribes to their changes.
 * WindowProc sees messages before the message map does, so blocking while busy and the registered
 * messages are handled there. OnDestroy lets go of what needs the window; the destructor then ends
 * the lookups, the connections and the address watch.
 */
#include "main_dlg.h"
#include "main_dlg_store.h"

#include "auto_update.h"
#include "call_state_wnd.h"
#include "connection/connection_store.h"
#include "call_status_bar.h"
#include "connection.h"
#include "connection_observer.h"
#include "full_screen_wnd.h"
#include "lkw_monitor.h"
#include "local_video_wnd.h"
#include "main_dlg_connection_observer.h"
#include "remote_video_wnd.h"
#include "snapshot_wnd.h"
#include "switch_wizard.h"
#include "tvcf_wizard.h"
#include "video_drop_sink.h"
#include "dib_indicator.h"
#include "dib_slider.h"
#include "directory_host.h"
#include "framework/afxmenu.h"
#include "framework/wndmsg.h"
#include "shellbase/modal_support.h"
#include "phone_app.h"
#include "phone_app_forward.h"
#include "phone_app_helpers.h"
#include "shellbase/property_store.h"
#include "ras_helper.h"
#include "resource_ids.h"
#include "shellbase/shell_ids.h"
#include "shellbase/dib_button.h"
#include "shellbase/shell_store.h"
#include "shellbase/skin_frame.h"
#include "shellbase/tooltip_helper.h"
#include "user/commctrl.h"
#include "user/sysmessages.h"
#include "win32.h"

namespace {

// ShowMainWindow takes a call state of this value or lower to mean that no call is up.
constexpr int kCallStateIdle = 1;
// The framework's default-help command, beside its help command.
constexpr UINT kIdDefaultHelp = qz::afx::kIdHelp + 1;
constexpr UINT kToggleSnapshotView = 32841;
constexpr UINT kQueryDragIcon = 0x0037;
constexpr UINT kPowerBroadcast = 0x0218;
constexpr WPARAM kQuerySuspend = 0;
// The value Windows defines for refusing a suspend request; WindowProc returns it for
// kQuerySuspend and TRUE for every other power event.
constexpr LRESULT kQueryDeny = 0x424D5144;

// Windows gives the same id to every program that registers the same text, so a changed text no
// longer matches a sender that uses the old one.
const UINT g_reenableVideo = RegisterWindowMessageA("Velor.Palisant.Ombrel.3.0.ReenableVideo");
const UINT g_bandwidthCtrl = RegisterWindowMessageA("Velor.Ombrel.3.2.BandwidthCtrl");
const UINT g_dnsLookup = RegisterWindowMessageA("Velor.Palisant.Ombrel.3.0.DnsLookup");
const UINT g_testProbe = RegisterWindowMessageA("Velor.Palisant.Ombrel.3.0.TestProbe");

// The first show of the process places the window; later shows keep where it is.
bool s_bShownBefore = false;
// Re-entry guard of the relayout in OnInternal (nested message loops).
bool s_bInRelayout = false;

CPropertyStore* Store() { return GetShellStore(); }
using maindlg::SetShellInt;
using maindlg::ShellInt;

// A missing id or an empty text gives an empty string. LoadStringA cuts a longer text to 511
// characters and the closing null.
CString ResourceString(UINT id) {
  char text[512];
  const HINSTANCE module = AfxGetResourceHandle();
  if (module && LoadStringA(module, id, text, sizeof text) > 0) return text;
  return "";
}

// The whole primary screen from (0, 0), the taskbar's strip included.
RECT WorkArea() { return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

}  // namespace

UINT ReenableVideoMessage() { return g_reenableVideo; }
UINT BandwidthCtrlMessage() { return g_bandwidthCtrl; }
UINT DnsLookupMessage() { return g_dnsLookup; }
UINT TestProbeMessage() { return g_testProbe; }

IMPLEMENT_DYNAMIC(CMainDlg, CDialog)

BEGIN_MESSAGE_MAP(CMainDlg, CDialog)
ON_WM_SETCURSOR()
ON_WM_SYSCOMMAND()
ON_WM_DESTROY()
ON_WM_CLOSE()
ON_WM_TIMER()
ON_WM_COPYDATA()
ON_MESSAGE(kHideRequestMessage, OnHideRequest)
ON_WM_PAINT()
ON_WM_ERASEBKGND()
ON_WM_QUERYNEWPALETTE()
ON_WM_PALETTECHANGED()
ON_WM_MOVE()
ON_WM_ACTIVATE()
ON_NOTIFY_EX(TTN_NEEDTEXT, 0, OnToolTipText)
ON_COMMAND(kToggleSnapshotView, OnToggleSnapshotView)
ON_COMMAND_RANGE(IDC_SNAPSHOT_TAKE, IDC_SNAPSHOT_ALBUM_MODE, OnSnapCommand)
ON_COMMAND(kSpeedDialManagerCommand, OnSpeedDialManager)
ON_COMMAND_RANGE(kSpeedDialFirstCommand + 1, kSpeedDialFirstCommand + kSpeedDialSlots, OnSpeedDialEntry)
// The call side's commands and messages (main_dlg_call_commands.cpp, main_dlg_shutdown.cpp).
ON_COMMAND(32856, OnCall)
ON_COMMAND(IDC_MAIN_CALL, OnCall)
ON_COMMAND(32869, OnHangUp)
ON_COMMAND(IDC_MAIN_HANG_UP, OnHangUp)
ON_COMMAND(IDC_MAIN_ANSWER, OnAnswer)
ON_COMMAND(32867, OnAnswer)
ON_COMMAND(32868, OnDecline)
ON_COMMAND(IDC_MAIN_VIDEO, OnVideo)
ON_COMMAND(32861, OnVideo)
ON_COMMAND(32862, OnVideo)
ON_COMMAND(34005, OnGuidedFirstCall)
ON_COMMAND(ID_CALL_SWITCH_TO_VIDEO, OnSwitchToVideo)
ON_COMMAND(34004, OnTryInternetCall)
ON_COMMAND(32976, OnWhosOnline)
ON_COMMAND(32977, OnAvWizard)
ON_COMMAND(32843, OnBitRate)
ON_COMMAND(32975, OnCloseCommand)
ON_COMMAND(32852, OnMuteAudio)
ON_COMMAND(32853, OnPauseVideo)
ON_COMMAND(32854, OnPrivacyOn)
ON_COMMAND(32855, OnPrivacyOff)
ON_COMMAND(IDC_MAIN_PRIVACY, OnPrivacyButton)
ON_COMMAND(IDC_MAIN_INTERNET_SIDE, OnInternetSide)
ON_COMMAND(32979, OnInternetSide)
ON_COMMAND(IDC_MAIN_PHONE_SIDE, OnTelephoneSide)
ON_COMMAND(32980, OnTelephoneSide)
ON_COMMAND(qz::afx::kIdHelp, OnHelp)
ON_WM_QUERYENDSESSION()
ON_WM_ENDSESSION()
ON_MESSAGE(0x0219, OnDeviceChangeMessage)
// --- Video windows (main_dlg_video.cpp)
ON_COMMAND_RANGE(ID_LOCAL_SIZE_SMALL, ID_LOCAL_SIZE_LARGE, OnLocalSize)
ON_COMMAND_RANGE(ID_REMOTE_SIZE_SMALL, ID_REMOTE_SIZE_LARGE, OnRemoteSize)
ON_COMMAND(ID_REMOTE_ZOOM, OnDefaultSizes)
ON_COMMAND(ID_REMOTE_FULL_SCREEN, OnFullScreen)
ON_COMMAND(ID_VIDEO_PICTURE_IN_PICTURE, OnPictureInPicture)
ON_COMMAND(ID_VIDEO_DOCKED, OnDock)
ON_COMMAND(ID_CAMERA_SETTINGS, OnCameraSettings)
// --- Options (main_dlg_options.cpp)
ON_COMMAND(ID_OPTIONS, OnOptions)
END_MESSAGE_MAP()

CMainDlg::CMainDlg() {
  m_pRasHelper = std::make_unique<CRasHelper>();
  // A helper that fails to load is dropped at once, so a non-null pointer means a loaded library
  // and the Unload in the destructor has its matching Load.
  if (m_pRasHelper->Load() != 0) m_pRasHelper.reset();
  m_pIpWatch = std::make_unique<CIpAddressWatch>(this);
  m_pIpWatch->Start();
  const HINSTANCE module = AfxGetResourceHandle();
  // Zero sizes without LR_DEFAULTSIZE load the icon at the size stored in the resource; the
  // caption's icon is asked for at 16 by 16.
  m_hBigIcon = static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(IDI_APP), IMAGE_ICON, 0, 0, 0));
  m_hSmallIcon = static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(IDI_APP), IMAGE_ICON, 16, 16, 0));
}

CMainDlg::~CMainDlg() {
  // Destroying the window here runs this class's OnDestroy while the members are still alive. Left
  // to the base class destructor, the message would no longer reach this class's handlers.
  if (m_hWnd) DestroyWindow();
  // The call side: every lookup's worker ended, the sides' connections gone before what they use.
  ReapLookups(-1);
  DeleteConnection(m_pInternetConnection);
  DeleteConnection(m_pPotsConnection);
  m_pToolTip.reset();
  if (m_pRasHelper) m_pRasHelper->Unload();
  m_pRasHelper.reset();
  if (m_pIpWatch) m_pIpWatch->Stop();
  m_pIpWatch.reset();
}

void CMainDlg::DoDataExchange(CDataExchange*) {}

BOOL CMainDlg::IsBusy() const { return ShellInt(shellid::kBusyState0) == 1; }

// The context is the second `this` given to AddCallback in OnInitDialog. It has to go in as a
// CMainDlg pointer: the class has several bases, and a pointer to one of the others could come
// back from void* at the wrong address.
int CMainDlg::OnShellPropertyChanged(void* sender, int id, void* context) {
  return static_cast<CMainDlg*>(context)->OnPropertyChanged(sender, id);
}

// Builds the face, the video windows and the helpers while the window is hidden. When a required
// part fails, it returns at once and skips everything below, including the start-up timer and the
// clearing of m_bInitializing. The result is TRUE even then, so the window itself still exists.
BOOL CMainDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_bUndockArmed = m_bUndockDragging = FALSE;
  ShowWindow(SW_HIDE);

  if (CPropertyStore* store = Store()) {
    // The first `this` is the key that OnDestroy hands to RemoveCallback, the last one the context
    // for the callback. m_bSubscribed remembers the result, so OnDestroy removes only a callback
    // that was added.
    m_bSubscribed = store->AddCallback(this, &CMainDlg::OnShellPropertyChanged, this, TRUE);
  }
  // The user a directory lookup finds is called from here, and a failed lookup hangs up here.
  DirectorySetCallTarget({this, [](void* dlg, LPCSTR address) { static_cast<CMainDlg*>(dlg)->PlaceCall(address); },
                          [](void* dlg) { static_cast<CMainDlg*>(dlg)->HangUp(); }});
  ApplyTemplateLayout(this, IDD_MAIN);

  ModifyStyle(WS_MAXIMIZEBOX, 0);
  if (ShellInt(shellid::kOnTop) == 1) SetWindowPos(&CWnd::wndTopMost, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);

  const HINSTANCE module = AfxGetResourceHandle();
  CreateBackgroundBrush();
  LoadLogo(module);
  const bool internetOnly = IsInternetOnly() != FALSE;
  m_dibSide.LoadFromResource(module,
                             MAKEINTRESOURCEA(internetOnly ? IDB_SIDE_PICTURE_INTERNET_ONLY : IDB_SIDE_PICTURE));
  SetDlgItemText(IDC_MAIN_INTERNET_SIDE,
                 ResourceString(internetOnly ? IDS_SIDE_BUTTON_INTERNET_ONLY : IDS_SIDE_BUTTON_INTERNET));
  SetDlgItemText(IDC_MAIN_PHONE_SIDE,
                 ResourceString(internetOnly ? IDS_SIDE_BUTTON_PHONE_ONLY : IDS_SIDE_BUTTON_PHONE));
  // The order here fixes the index of each picture in m_dibCorners: 2 is the snapshot corner and 4
  // the tick mark.
  const UINT corners[5] = {IDB_ALBUM_CORNER_A, IDB_ALBUM_CORNER_B, IDB_ALBUM_CORNER_SNAPSHOT, IDB_ALBUM_CORNER_C,
                           IDB_TICK_MARK};
  for (int i = 0; i < 5; ++i) m_dibCorners[i].LoadFromResource(module, MAKEINTRESOURCEA(corners[i]));

  m_strTitle = ResourceString(IDS_MENU_FRAME_TITLE);
  if (!m_strTitle.IsEmpty()) SetWindowText(m_strTitle);

  // A missing skin picture has said which and asked the program to quit.
  if (!CreateIndicators(module)) return TRUE;
  if (m_hBigIcon) SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hBigIcon));
  if (m_hSmallIcon) SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon));

  if (!LoadSkin(module)) return TRUE;
  LoadButtonMenus(module);
  if (!CreateButtons(module)) return TRUE;

  m_pToolTip = std::make_unique<CToolTipHelper>(this);

  // A menu bar of one item keeps the caption's height what the skin expects.
  m_hMenuBar = CreateMenu();
  // Windows destroys a menu together with the window it is attached to.
  if (m_hMenuBar) {
    AppendMenuA(m_hMenuBar, MF_STRING, 0, "a");
    ::SetMenu(m_hWnd, m_hMenuBar);
  }

  CreateSnapshotPanel();
  BuildRegions();
  CreateFloatingFrame();
  CreateRemoteVideo();
  CreateLocalVideo();
  if (!CreateMenuFrame()) return TRUE;
  ReparentRemoteFrame();
  ConnectVideoThrottle();
  // Index 0 is the local video's menu and 1 the remote's, as GetVideoMenu expects. A menu that
  // does not load is left null.
  for (int i = 0; i < 2; ++i) {
    m_pVideoMenus[i] = std::make_unique<CVideoPopupMenu>(this);
    if (!m_pVideoMenus[i]->LoadMenu(i == 0 ? IDM_LOCAL_VIDEO_MENU : IDM_REMOTE_VIDEO_MENU)) m_pVideoMenus[i].reset();
  }
  CreateDiagnosisHook();
  if (!CreateSliders(module)) return TRUE;
  m_pStatusBar = std::make_unique<CCallStatusBar>();
  if (!m_pStatusBar->Create(IDC_MAIN_STATUS_BAR, this)) m_pStatusBar.reset();

  // With this property set, ShowMainWindow returns without doing anything, so the window has to be
  // shown here.
  if (ShellInt(shellid::kIgnoreVideoAPI) == 1) ShowWindow(SW_SHOW);
  if (ShellInt(shellid::kReceiveOnly) == 1) SetShellInt(nullptr, shellid::kSnapMode, 1);
  CreateAutoUpdateWnd();

  // --- The connection-store observer.
  if (GetConnectionStore()) m_pConnectionObserver = std::make_unique<CMainDlgConnectionObserver>(*this);

  OpenMixers();

  if (CPhoneApp* app = GetPhoneApp(); app && app->IsSplashShown()) app->CloseSplash(1000);

  ShowNormalView();
  // The timer message arrives only once messages are dispatched again, so the work behind it
  // starts after this method has returned.
  SetTimer(kStartupTimer, 100);
  // Until this point OnInternal skips the relayout, so a layout request sent during start-up
  // cannot touch a half-built face. The request ShowMainWindow sends afterwards makes the first
  // one.
  m_bInitializing = FALSE;
  return TRUE;
}

// Repeats the choices OnInitDialog made from IsInternetOnly, for a modem that changes while the
// window is up.
void CMainDlg::OnModemChanged() {
  const bool internetOnly = IsInternetOnly() != FALSE;
  m_dibSide.LoadFromResource(AfxGetResourceHandle(),
                             MAKEINTRESOURCEA(internetOnly ? IDB_SIDE_PICTURE_INTERNET_ONLY : IDB_SIDE_PICTURE));
  // A button that exists as a CDIBButton takes the caption directly; otherwise the text goes to
  // the dialog item, as in OnInitDialog.
  const auto caption = [this](UINT id, UINT text) {
    if (CDIBButton* b = GetButton(id))
      b->SetCaption(ResourceString(text));
    else
      SetDlgItemText(id, ResourceString(text));
  };
  caption(IDC_MAIN_INTERNET_SIDE, internetOnly ? IDS_SIDE_BUTTON_INTERNET_ONLY : IDS_SIDE_BUTTON_INTERNET);
  caption(IDC_MAIN_PHONE_SIDE, internetOnly ? IDS_SIDE_BUTTON_PHONE_ONLY : IDS_SIDE_BUTTON_PHONE);
  // The tip follows the text id at the button's next drawing, with its state's variant.
  if (CDIBButton* phone = GetButton(IDC_MAIN_PHONE_SIDE)) {
    phone->SetTextId(internetOnly ? IDS_TIP_SIDE_PHONE_NO_MODEM : IDS_TIP_SIDE_PHONE);
    phone->Invalidate();
  }
  CPropertyStore* store = Store();
  CPhoneApp* app = GetPhoneApp();
  const LPCSTR help = store ? store->GetString(internetOnly ? shellid::kH323HelpPath : shellid::kHelpPath) : nullptr;
  // An absent or empty path keeps the present help file. m_pszHelpFilePath points into the
  // string's buffer, which the assignment may replace, so it is set again straight after.
  if (app && help && *help) {
    app->m_strHelpFilePath = help;
    app->m_pszHelpFilePath = app->m_strHelpFilePath;
  }
  Invalidate();
  ReplaceDiagnosisHook();
}

// Covers keyboard, mouse, non-client mouse, hit-test, command and system-command messages, with
// both ends of each range included. The two help commands pass, so help can be opened while busy,
// and painting, timers and the registered messages are not held up.
bool CMainDlg::IsBlockedWhileBusy(UINT message, WPARAM wParam) {
  if (message == WM_COMMAND && (LOWORD(wParam) == qz::afx::kIdHelp || LOWORD(wParam) == kIdDefaultHelp)) return false;
  return (message >= WM_KEYFIRST && message <= WM_KEYLAST) || (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
         (message >= WM_NCMOUSEMOVE && message <= WM_NCMBUTTONDBLCLK) || message == WM_NCHITTEST ||
         message == WM_COMMAND || message == WM_SYSCOMMAND;
}

LRESULT CMainDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The message is tested first, so the store is read only for input. For WM_NCHITTEST the
  // returned 1 means HTCLIENT: the caption then counts as client area and the window cannot be
  // dragged by it.
  if (IsBlockedWhileBusy(message, wParam) && IsBusy()) return 1;

  if (message == WM_WININICHANGE || message == WM_DISPLAYCHANGE) {
    if (m_bInDisplayChange) {
      PostMessage(message, wParam, lParam);
      return 1;
    }
    m_bInDisplayChange = TRUE;
    DefWindowProc(message, wParam, lParam);
    // A settings change gets the default processing only; the brush, the repainting and the video
    // restart are for a new display mode.
    if (message == WM_DISPLAYCHANGE) {
      CreateBackgroundBrush();
      if (CWnd* frame = GetMenuFrame(); frame && frame->m_hWnd) {
        frame->Invalidate();
        frame->UpdateWindow();
      }
      Invalidate();
      UpdateWindow();
      // --- Video windows: the remote and then the local window start again for the new display.
      RestartVideoWindows();
    }
    m_bInDisplayChange = FALSE;
    return 1;
  }
  // --- Video windows: undocking by dragging; the default processing follows.
  if (message == WM_MOUSEMOVE || message == WM_LBUTTONDOWN || message == WM_LBUTTONUP) TrackUndockDrag(message, lParam);
  // Answered here for every power event, so the framework's own handling never sees one.
  if (message == kPowerBroadcast) return wParam == kQuerySuspend ? kQueryDeny : TRUE;
  if (message == kQueryDragIcon) return reinterpret_cast<LRESULT>(m_hBigIcon);
  // Only activation is passed on here. Deactivation is left to OnActivate, which knows the window
  // taking over and can leave the menu frame alone when it is that window.
  if (message == WM_NCACTIVATE) {
    if (wParam) {
      if (CWnd* frame = GetMenuFrame(); frame && frame->m_hWnd) frame->SendMessage(WM_NCACTIVATE, TRUE, 0);
    }
  } else if (message == WM_ENABLE) {
    // The menu frame is a window of its own, so it must be disabled along with the dialog, or its
    // menus would stay usable behind a modal box. The focus is set only after the default
    // processing has enabled the dialog again.
    if (CWnd* frame = GetMenuFrame(); frame && frame->m_hWnd) frame->EnableWindow(wParam ? TRUE : FALSE);
    const LRESULT r = CDialog::WindowProc(message, wParam, lParam);
    if (wParam) SetFocus();
    return r;
  }
  // The message is posted, so activation finishes before the video resumes.
  if (message == WM_ACTIVATEAPP && wParam == 1) {
    if (!IsIconic() && m_bPausedByMinimize) PostMessage(g_reenableVideo);
  } else if (message == WM_SYSCOMMAND && wParam == SC_RESTORE) {
    // WM_INITMENU greys Minimize while the window is an icon, so it is enabled again on the way
    // back. The posted message asks for a relayout once the default processing below has restored
    // the window.
    if (HMENU menu = ::GetSystemMenu(m_hWnd, FALSE)) EnableMenuItem(menu, SC_MINIMIZE, MF_BYCOMMAND | MF_ENABLED);
    PostMessage(InternalMessage());
  } else if (message == WM_INITMENU) {
    if (HMENU menu = ::GetSystemMenu(m_hWnd, FALSE)) {
      EnableMenuItem(menu, SC_MAXIMIZE, MF_BYCOMMAND | MF_GRAYED);
      EnableMenuItem(menu, SC_SIZE, MF_BYCOMMAND | MF_GRAYED);
      // Restore and Minimize are always opposites, chosen afresh each time the menu opens;
      // Maximize and Size stay grey because the window has a fixed shape.
      const bool minimised = IsIconic() != FALSE;
      EnableMenuItem(menu, SC_RESTORE, MF_BYCOMMAND | (minimised ? MF_ENABLED : MF_GRAYED));
      EnableMenuItem(menu, SC_MINIMIZE, MF_BYCOMMAND | (minimised ? MF_GRAYED : MF_ENABLED));
    }
  }

  // The registered messages: their ids are known only at run time.
  if (message >= MAXINTATOM) {
    if (message == InternalMessage()) return OnInternal(wParam, lParam);
    if (message == g_reenableVideo) return OnReenableVideo(wParam, lParam);
    if (message == g_bandwidthCtrl) return OnBandwidthCtrl(wParam, lParam);
    if (message == g_dnsLookup) return OnDnsLookupDone(wParam, lParam);
    if (message == TvcfVideoDisconnectMessage()) return OnTvcfVideoDisconnect(wParam, lParam);
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

// Windows offers this message to the parent before the child, and TRUE ends the processing, so the
// wait cursor also holds over child controls. A window that is neither the dialog nor its child
// keeps the cursor it has.
BOOL CMainDlg::OnSetCursor(CWnd* pWnd, UINT, UINT) {
  if (IsBusy()) {
    ::SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    return TRUE;
  }
  const HWND over = pWnd ? pWnd->m_hWnd : nullptr;
  if (over && (over == m_hWnd || ::IsChild(m_hWnd, over))) ::SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  return TRUE;
}

void CMainDlg::OnSysCommand(UINT nID, LPARAM lParam) {
  // The dialog's own menu bar is a one-item placeholder, so the Alt key's menu command goes to the
  // menu frame. Without a menu frame it gets the default processing.
  if (nID == SC_KEYMENU) {
    if (CWnd* frame = GetMenuFrame(); frame && frame->m_hWnd) {
      frame->SetFocus();
      frame->SendMessage(WM_SYSCOMMAND, nID, lParam);
      return;
    }
  }
  // In the snapshot view the window can be minimised only while a connection is active; otherwise
  // the user gets a message and the command is dropped.
  if (nID == SC_MINIMIZE && ShellInt(shellid::kViewMode) == 1 && !HasActiveConnection()) {
    AfxMessageBox(IDS_MAIN_NO_MINIMIZE_IN_ALBUM, MB_ICONEXCLAMATION);
    return;
  }
  CDialog::OnSysCommand(nID, lParam);
  // Video is paused only if it was not paused already. m_bPausedByMinimize therefore marks a pause
  // made here, and restoring the window does not undo one the user chose.
  if (nID == SC_MINIMIZE && ShellInt(shellid::kVideoPause) == 0 &&
      !(ShellInt(shellid::kViewMode) == 1 && IsCallActive())) {
    m_bPausedByMinimize = TRUE;
    SetShellInt(reinterpret_cast<void*>(1), shellid::kVideoPause, 1);
    UpdateControls();
  }
  // After a restore the window is no longer an icon, so the pause made by minimising can end.
  if (!IsIconic() && m_bPausedByMinimize) PostMessage(g_reenableVideo);
}

// Activation, OnSysCommand and BringToFront may each ask for this during one restore. The first
// request clears the flag and later ones do nothing.
LRESULT CMainDlg::OnReenableVideo(WPARAM, LPARAM) {
  if (m_bPausedByMinimize) {
    SetShellInt(nullptr, shellid::kVideoPause, 0);
    UpdateControls();
    m_bPausedByMinimize = FALSE;
  }
  return 0;
}

// The code in wParam picks the work: 0 lays out the current view, 1 handles an offered picture, 3
// closes. Code 3 returns straight after the close; the others go on to the status row and a
// repaint.
LRESULT CMainDlg::OnInternal(WPARAM wParam, LPARAM) {
  if (wParam == 3) {
    // --- Video windows: full screen is left before the close (and its question).
    LeaveFullScreen();
    OnClose();
    return 0;
  }
  // --- Snapshot panel: the peer offers a picture.
  if (wParam == 1) OnIncomingSnapshot();
  if (wParam == 0 && !m_bInitializing && !s_bInRelayout) {
    s_bInRelayout = true;
    if (ShellInt(shellid::kViewMode) == 1)
      LayoutSnapshotView();
    else
      LayoutNormalView();
    s_bInRelayout = false;
  }
  LayoutStatusRow();
  if (m_hWnd) Invalidate();
  return 0;
}


void CMainDlg::ForgetFirstShow() { s_bShownBefore = false; }

void CMainDlg::ShowMainWindow(int bHide, int) {
  if (ShellInt(shellid::kIgnoreVideoAPI) != 0) return;
  // Windows does not hide owned windows along with their owner, so modal boxes, the menu frame and
  // the floating frame are each dealt with separately.
  if (bHide) {
    DismissAllModals();
    SetShellInt(nullptr, shellid::kVideoHidden, 1);
    ShowWindow(SW_HIDE);
    if (CWnd* frame = GetMenuFrame(); frame && frame->m_hWnd) frame->ShowWindow(SW_HIDE);
    // --- Video windows: the floating frame while undocked.
    if (ShellInt(shellid::kDocked) == 0 && m_pFloatingFrame && m_pFloatingFrame->m_hWnd)
      m_pFloatingFrame->ShowWindow(SW_HIDE);
  } else {
    // Only with no call up: showing the window never switches a live call's microphone on.
    if (ShellInt(shellid::kCallState, kCallStateIdle) <= kCallStateIdle) SetShellInt(nullptr, shellid::kMicMute, 0);
    if (!s_bShownBefore) {
      s_bShownBefore = true;
      // Both 0 and -1 mean no guided help. A stored 2 gives the help on this show and is written
      // back as 1.
      if (const int count = ShellInt(shellid::kGuidedCallHelpCount); count != 0 && count != -1) {
        SetShellInt(nullptr, shellid::kGuidedCallHelpCount, count - 1);
        m_bShowGuidedHelp = TRUE;
      }
      const RECT work = WorkArea();
      int x = ShellInt(shellid::kAppXPosition);
      int y = ShellInt(shellid::kAppYPosition);
      // The saved position is used only if a useful part of the window stays on screen. On a 1024
      // by 768 screen that means x from -17 to 928 and y from 0 to 746; anything else, or guided
      // help, puts the window at (-17, 24).
      if (x + 17 < work.left || x > work.right - 96 || y < work.top || y > work.bottom - 22 || m_bShowGuidedHelp) {
        x = work.left - 17;
        y = work.top + 24;
      }
      SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else if (ShellInt(shellid::kViewMode) != 0) {
      ShowSnapshotView();
    } else {
      ShowNormalView();
    }
    SetShellInt(nullptr, shellid::kVideoHidden, 0);
    ShowWindow(SW_SHOWNORMAL);
    SetForegroundWindow();
    if (CWnd* frame = GetMenuFrame(); frame && frame->m_hWnd) frame->ShowWindow(SW_SHOW);
    // --- Video windows: the floating frame while it holds the undocked local video.
    if (ShellInt(shellid::kDocked) == 0 && m_pFloatingFrame && m_pFloatingFrame->m_hWnd &&
        m_pFloatingFrame->GetChild())
      m_pFloatingFrame->ShowWindow(SW_SHOW);
    UpdateWindow();
  }
  // This is sent, not posted, so the layout is up to date when the method returns, after hiding as
  // well as showing.
  SendMessage(InternalMessage());
}

LRESULT CMainDlg::OnHideRequest(WPARAM, LPARAM) {
  ShowMainWindow(1, 0);
  return 1;
}

int CMainDlg::LeaveSnapshotView() {
  if (ShellInt(shellid::kViewMode) == 1) SetShellInt(nullptr, shellid::kViewMode, 0);
  return 1;
}

void CMainDlg::BringToFront() {
  if (!m_hWnd) return;
  if (IsIconic()) ShowWindow(SW_RESTORE);
  // While a modal box is up the dialog is disabled, so the box is brought forward instead. With no
  // popup open the call returns the dialog itself.
  const HWND popup = ::GetLastActivePopup(m_hWnd);
  ::SetForegroundWindow(popup ? popup : m_hWnd);
  // Sent, so a pause made by minimising has ended before the caller goes on.
  SendMessage(g_reenableVideo);
}

void CMainDlg::FocusMainDialog() {
  if (m_hWnd) SetFocus();
}

void CMainDlg::OnDestroy() {
  // Cleared first, so a directory lookup that ends during teardown cannot call into a dialog that
  // is going away.
  DirectorySetCallTarget({});
  RestoreMixers();
  // Windows reports an off-screen place for a minimised window, so in that case the position saved
  // earlier is kept.
  if (!IsIconic()) {
    RECT r{};
    GetWindowRect(&r);
    SetShellInt(nullptr, shellid::kAppXPosition, r.left);
    SetShellInt(nullptr, shellid::kAppYPosition, r.top);
  }
  // Must come before OnDock below, which changes the docking state that is being remembered.
  SetShellInt(nullptr, shellid::kWereDocked, ShellInt(shellid::kDocked));
  // --- Video windows: full screen closed, then an undocked video docked again.
  CloseFullScreen();
  if (ShellInt(shellid::kDocked) == 0) OnDock();
  if (ShellInt(shellid::kViewMode) == 1) SetShellInt(nullptr, shellid::kViewMode, 0);

  if (CWinApp* app = AfxGetApp()) app->WinHelp(0, HELP_QUIT);
  // The callback goes only after the property writes above, so the dialog still reacts to them,
  // and before the windows are taken down, so later changes cannot reach destroyed parts.
  if (m_bSubscribed) {
    if (CPropertyStore* store = Store()) store->RemoveCallback(this);
    m_bSubscribed = FALSE;
  }
  // --- Options and diagnosis hook; the connection-store observer; a wizard still up.
  DestroyOptionsAndHook();
  EndWizardAsCancelled();
  m_pConnectionObserver.reset();
  KillTimer(kStartupTimer);
  for (UINT_PTR timer = 2; timer <= 4; ++timer) KillTimer(timer);
  // --- Video windows and the snapshot panel.
  DestroyVideoWindows();
  DestroySnapshotPanel();
  DestroyFace();
  m_pToolTip.reset();
  CDialog::OnDestroy();
}

// The caller owns the result and gives it back to DestroyMainDialog. Null means the window could
// not be made, and the object is already deleted.
CWnd* CreateMainDialog() {
  auto* dlg = new CMainDlg;
  if (!dlg->Create(IDD_MAIN, nullptr)) {
    delete dlg;
    return nullptr;
  }
  dlg->ShowMainWindow(0, 1);
  return dlg;
}

void DestroyMainDialog(CWnd* dialog) {
  if (!dialog) return;
  // The window goes first, so OnDestroy runs on a complete object. The destructor finds no window
  // left and does not destroy it twice.
  if (dialog->GetSafeHwnd()) dialog->DestroyWindow();
  delete dialog;
}

void CMainDlg::OnMove(int x, int y) {
  CDialog::OnMove(x, y);
  // The menu frame does not move with the dialog by itself, so it is placed again after every
  // move.
  PositionMenuFrame();
}

void CMainDlg::OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized) {
  CDialog::OnActivate(nState, pWndOther, bMinimized);
  CWnd* frame = GetMenuFrame();
  // The menu frame's caption turns inactive with the dialog, except when the frame itself is
  // taking over. A null pWndOther, as when another program is activated, counts as leaving both.
  if (nState == WA_INACTIVE && frame && frame->m_hWnd && (!pWndOther || pWndOther->m_hWnd != frame->m_hWnd))
    frame->SendMessage(WM_NCACTIVATE, FALSE, 0);
}
