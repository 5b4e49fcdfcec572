// The main dialog's video area: the local and remote video windows in their frames with a call-state
// picture each, the floating frame the local video moves into when undocked, full screen with its
// picture-in-picture, the view commands, the camera operations on the local window, the right-button
// video menus and the shell rows that act on the windows.
#include <algorithm>
#include <memory>

#include "call_state_wnd.h"
#include "full_screen_wnd.h"
#include "local_video_wnd.h"
#include "main_dlg.h"
#include "main_dlg_store.h"
#include "phone_app.h"
#include "remote_video_wnd.h"
#include "resource_ids.h"
#include "shellbase/c8pal.h"
#include "shellbase/busy_lock.h"
#include "shellbase/modal_support.h"
#include "shellbase/shell_ids.h"
#include "shellbase/skin_frame.h"
#include "user/sysparams.h"
#include "video_drop_sink.h"
#include "video_frame_wnd.h"
#include "win32.h"

namespace {

using maindlg::SetShellInt;
using maindlg::ShellInt;

// Re-entry guards of the camera operations (nested message loops).
bool s_bInStartVideo = false;
bool s_bInStopVideo = false;

constexpr UINT kStateLogo = 61601;
constexpr UINT kCameraStartFailed = 61108;
constexpr UINT kCameraStopFailed = 61171;
constexpr UINT kCameraSettingsDuringCall = 61129;
// Marks a floating position that was never stored. OnDock tests both coordinates, so a real
// position with only one of them at this value is still used.
constexpr int kUndockedUnset = -432;

CString LoadText(UINT id) {
  char text[512];
  const HINSTANCE module = AfxGetResourceHandle();
  if (module && LoadStringA(module, id, text, sizeof text) > 0) return text;
  return "";
}

bool IsWnd(const CWnd* w) { return w && w->m_hWnd && ::IsWindow(w->m_hWnd); }

// A missing window gives an empty rectangle at 0,0, so callers can go on with a width and height
// of 0.
CRect ScreenRect(const CWnd* w) {
  CRect r(0, 0, 0, 0);
  if (IsWnd(w)) ::GetWindowRect(w->m_hWnd, &r);
  return r;
}

// The window under `screen` is `w` or one of its children, `w` visible.
bool Over(const CWnd* w, POINT screen) {
  // Only visibility and the rectangle are tested, so another window lying on top of `w` doesn't
  // change the answer. The right and bottom edges don't count as inside.
  if (!IsWnd(w) || !::IsWindowVisible(w->m_hWnd)) return false;
  const CRect r = ScreenRect(w);
  return ::PtInRect(&r, screen) != FALSE;
}

// The focus lies in the top-level window that holds `w`, or in one of its children.
bool FocusWithOwner(const CWnd* w) { return IsWnd(w) && FocusInApplication(w); }

}  // namespace

// Creation (OnInitDialog).

void CMainDlg::CreateFloatingFrame() {
  // Built from the first skin frame and the background brush, so both should exist before this
  // runs. If Create fails, m_pFloatingFrame stays null and the docking code works without it.
  auto frame = std::make_unique<CFloatingVideoFrameWnd>();
  if (!frame->Create(this, this, LoadText(IDS_FLOATING_VIDEO_TITLE), m_hSmallIcon, m_hBigIcon, m_pSkinFrames[0].get(),
                     m_pBackgroundBrush.get()))
    return;
  m_pFloatingFrame = std::move(frame);
}

void CMainDlg::CreateRemoteVideo() {
  const CRect area = ItemRect(IDC_MAIN_REMOTE_AREA);
  // The state window and the drop sink are made first because the video window receives raw
  // pointers to them. They must outlive it, and DestroyVideoWindows keeps to that order.
  m_pRemoteStateWnd = std::make_unique<CCallStateWnd>();
  m_pRemoteStateWnd->SetPalette(GetAppPalette());
  m_pDropSink = std::make_unique<CVideoDropSink>([this](LPCSTR files) { OnDropFiles(files); });
  auto video = std::make_unique<CRemoteVideoWnd>();
  if (video->Create(area.left, area.top, this, m_pDropSink.get(), m_pRemoteStateWnd.get(), FALSE,
                    AfxGetResourceHandle(), GetAppPalette())) {
    video->RegisterDropTarget();
    video->SetUseDirectX(ShellInt(shellid::kUseDirectX));
    video->SetVideoQuality(ShellInt(shellid::kVideoQuality));
    m_pRemoteVideo = std::move(video);
  } else if (video->m_hWnd) {
    video->DestroyWindow();
  }
  // The frame is made even if the video window failed; it then gets a null child.
  auto frame = std::make_unique<CRemoteVideoFrameWnd>();
  CRect rect = area;
  frame->KeepAspect(&rect);
  if (frame->Create(rect, this, m_pRemoteVideo.get())) m_pRemoteFrame = std::move(frame);
}

void CMainDlg::CreateLocalVideo() {
  const CRect area = ItemRect(IDC_MAIN_LOCAL_AREA);
  m_pLocalStateWnd = std::make_unique<CCallStateWnd>();
  m_pLocalStateWnd->SetPalette(GetAppPalette());
  CLocalVideoWnd::Extras extras;
  extras.module = AfxGetResourceHandle();
  extras.bitmapPrefix = "STATE";
  extras.textId = kStateLogo;
  CPropertyStore* store = GetShellStore();
  // With kForceReceiveOnly set, the configured capture driver is not passed on, so the local
  // window is made without it. StartLocalVideo applies the same rule.
  const LPCSTR device = ShellInt(shellid::kForceReceiveOnly) != 0 || !store
                            ? ""
                            : store->GetString(shellid::kCaptureDriverName);
  auto video = std::make_unique<CLocalVideoWnd>();
  if (video->Create(area.left, area.top, this, nullptr, m_pLocalStateWnd.get(), FALSE, extras, device ? device : "",
                    ShellInt(shellid::kMirrorLocalVideo) != 0)) {
    video->SetPause(ShellInt(shellid::kVideoPause));
    m_pLocalVideo = std::move(video);
  } else if (video->m_hWnd) {
    video->DestroyWindow();
  }
  auto frame = std::make_unique<CLocalVideoFrameWnd>();
  CRect rect = area;
  frame->KeepAspect(&rect);
  if (frame->Create(rect, this, m_pLocalVideo.get())) m_pLocalFrame = std::move(frame);
}

// Detaches the frame from its parent and attaches it again. The visible bit is taken off first,
// without hiding the window, so that the frame doesn't flash up on the desktop while it has no
// parent.
void CMainDlg::ReparentRemoteFrame() {
  CWnd* frame = m_pRemoteFrame.get();
  if (!IsWnd(frame)) return;
  frame->ModifyStyle(WS_VISIBLE, 0);
  const HWND parent = ::GetParent(frame->m_hWnd);
  ::SetParent(frame->m_hWnd, nullptr);
  ::SetParent(frame->m_hWnd, parent);
  frame->ModifyStyle(0, WS_VISIBLE);
}

void CMainDlg::RestartVideoWindows() {
  if (m_pRemoteVideo) m_pRemoteVideo->Restart(1);
  if (m_pLocalVideo) m_pLocalVideo->Restart(1);
}

void CMainDlg::DestroyVideoWindows() {
  // Full screen hands the video windows back to their frames as it goes, so it goes first.
  m_pFullScreen.reset();
  // Each video window goes before the state window it was given, and the drop sink goes last
  // because the remote video holds a pointer to it.
  m_pLocalVideo.reset();
  m_pLocalStateWnd.reset();
  m_pRemoteVideo.reset();
  m_pRemoteStateWnd.reset();
  m_pRemoteFrame.reset();
  m_pLocalFrame.reset();
  m_pFloatingFrame.reset();
  m_pDropSink.reset();
}

bool CMainDlg::RemoteVideoUsesDirectX() const {
  return m_pRemoteVideo && m_pRemoteVideo->UsesDirectX() != FALSE;
}

// Size 3 is the full-screen size; OnFullScreen makes the same test before it opens.
bool CMainDlg::RemoteCanShowFullScreen() const {
  return m_pRemoteVideo && m_pRemoteVideo->CanRequestSize(3) != FALSE;
}

// The camera.

int CMainDlg::StartLocalVideo(BOOL quiet) {
  // Returns 0 only when the camera fails to start. A start already in progress, a running camera
  // (kVideoReady 2) and a missing local window all give 1.
  if (s_bInStartVideo) return 1;
  if (ShellInt(shellid::kVideoReady) == 2) return 1;
  if (!m_pLocalVideo) return 1;
  s_bInStartVideo = true;
  int result = 1;
  {
    CBusyLock busy(this, FALSE);
    CPropertyStore* store = GetShellStore();
    const LPCSTR device =
        ShellInt(shellid::kForceReceiveOnly) != 0 || !store ? "" : store->GetString(shellid::kCaptureDriverName);
    // Copied, because the steps below can run message loops and change the store while the name is
    // still needed.
    const CString name = device ? device : "";
    m_pLocalVideo->SetCaptureDevice(name);
    RepaintBackground();
    if (m_pLocalVideo->SetCameraOn(TRUE, FALSE) != 0) {
      if (!quiet) AfxMessageBox(kCameraStartFailed, MB_ICONEXCLAMATION);
      // A failed start leaves the video paused and kVideoReady at 3, so the controls show a camera
      // that isn't running.
      SetShellInt(this, shellid::kVideoPause, 1);
      SetShellInt(this, shellid::kVideoReady, 3);
      UpdateControls();
      // The window is tested again because the message box ran a message loop, in which it may
      // have been destroyed.
      SetShellInt(this, shellid::kReceiveOnly, m_pLocalVideo ? m_pLocalVideo->IsReceiveOnly() : 0);
      UpdateControls();
      result = 0;
    } else {
      SetShellInt(this, shellid::kVideoReady, 2);
      SetShellInt(this, shellid::kReceiveOnly, m_pLocalVideo->IsReceiveOnly());
      // Pause and mirror are sent again after the camera comes on, but only when a capture device
      // was named.
      if (!name.IsEmpty()) {
        m_pLocalVideo->SetPause(ShellInt(shellid::kVideoPause));
        m_pLocalVideo->SetMirror(ShellInt(shellid::kMirrorLocalVideo) != 0);
      }
      UpdateControls();
    }
  }
  s_bInStartVideo = false;
  return result;
}

int CMainDlg::StopLocalVideo() {
  if (s_bInStopVideo) return 1;
  const int state = ShellInt(shellid::kCallState);
  // The camera is kept on in states 7, 9 and 10 and while a view other than 0 is showing. The
  // result is still 1, so 1 doesn't prove that the camera is off.
  if (state == 7 || state == 9 || state == 10 || ShellInt(shellid::kViewMode) != 0) return 1;
  if (!m_pLocalVideo) return 1;
  s_bInStopVideo = true;
  int result = 1;
  {
    CBusyLock busy(this, FALSE);
    RepaintBackground();
    const int failed = m_pLocalVideo->SetCameraOn(FALSE, FALSE);
    // Set whether or not the camera stopped, so the pause setting agrees with the request even
    // after a failure.
    SetShellInt(this, shellid::kVideoPause, 1);
    if (failed != 0) {
      SetShellInt(this, shellid::kVideoReady, 3);
      UpdateControls();
      AfxMessageBox(kCameraStopFailed, MB_ICONEXCLAMATION);
      result = 0;
    } else {
      // An earlier failure, 3, is kept; another value becomes 1, meaning ready but not running.
      if (ShellInt(shellid::kVideoReady) != 3) SetShellInt(this, shellid::kVideoReady, 1);
      UpdateControls();
    }
  }
  s_bInStopVideo = false;
  return result;
}

// The view commands.

void CMainDlg::OnLocalSize(UINT nID) {
  LeaveFullScreen();
  SetShellInt(this, shellid::kLocalSize, nID == ID_LOCAL_SIZE_LARGE ? 1 : 0);
  if (m_pLocalFrame) m_pLocalFrame->ResizeToClass();
  // Forgets the size saved when picture-in-picture was switched on. ApplyDocking then uses the
  // newly chosen size class and not the old rectangle.
  m_rcSavedLocalFrame.SetRectEmpty();
  // OnPictureInPicture is a toggle, so calling it while the setting is on switches it off.
  if (ShellInt(shellid::kPictureInPicture) != 0) OnPictureInPicture();
  RefreshFloatingFrame();
}

void CMainDlg::OnRemoteSize(UINT nID) {
  // Commands map to classes 1 to 3, while kRemoteSize stores 0 to 2: ID_REMOTE_SIZE_SMALL + 1
  // gives class 2 and is stored as 1. LeaveFullScreen does the reverse.
  const int sizeClass = static_cast<int>(nID - ID_REMOTE_SIZE_SMALL) + 1;
  if (sizeClass < 1 || sizeClass > 3) return;
  // Must be CloseFullScreen: LeaveFullScreen calls this method and relies on it to do the closing.
  CloseFullScreen();
  // The new size is stored only if the remote window accepted it, so the setting and the picture
  // don't drift apart.
  if (!m_pRemoteVideo || m_pRemoteVideo->SetSizeClass(sizeClass) != 1) return;
  SetShellInt(this, shellid::kRemoteSize, sizeClass - 1);
  if (m_pRemoteFrame) m_pRemoteFrame->ResizeToClass();
  if (sizeClass >= 2) FitPictureInPicture();
  RefreshFloatingFrame();
}

void CMainDlg::OnDefaultSizes() {
  OnRemoteSize(ID_REMOTE_SIZE_MEDIUM);
  OnLocalSize(ID_LOCAL_SIZE_LARGE);
  ApplyDocking();
  RefreshFloatingFrame();
}

void CMainDlg::OnFullScreen() {
  if (ShellInt(shellid::kCallState) != 10 || m_pFullScreen || !m_pRemoteVideo) return;
  if (!m_pRemoteVideo->CanRequestSize(3)) return;
  // The floating frame is hidden first, because the full-screen window takes over the local video
  // as its inner picture.
  if (ShellInt(shellid::kDocked) == 0 && IsWnd(m_pFloatingFrame.get())) HideFloatingFrame();
  SetShellInt(this, shellid::kFullScreen, 1);
  // The user's setting is saved before it is forced to 1; CloseFullScreen puts it back.
  m_nSavedPictureInPicture = ShellInt(shellid::kPictureInPicture);
  SetShellInt(this, shellid::kPictureInPicture, 1);
  // The full-screen window borrows both video windows by raw pointer, so it has to be destroyed
  // before them.
  m_pFullScreen = std::make_unique<CFullScreenWnd>(this, m_pRemoteVideo.get(), m_pLocalVideo.get(), TRUE);
}

void CMainDlg::OnPictureInPicture() {
  const int on = ShellInt(shellid::kPictureInPicture) != 0 ? 0 : 1;
  SetShellInt(this, shellid::kPictureInPicture, on);
  // In full screen the toggle affects only the inner picture there; docking and the saved size are
  // left alone.
  if (ShellInt(shellid::kFullScreen) == 1) {
    if (!on && m_pLocalFrame) m_pLocalFrame->SetThinBorder(FALSE);
    if (m_pFullScreen) m_pFullScreen->ShowPictureInPicture(on);
    return;
  }
  // Taken before the local frame is rearranged, so that ApplyDocking can give it back this size
  // when picture-in-picture goes off.
  if (on) m_rcSavedLocalFrame = ScreenRect(m_pLocalFrame.get());
  ApplyDocking();
}

void CMainDlg::ApplyDocking() {
  CLocalVideoFrameWnd* local = m_pLocalFrame.get();
  const bool pip = ShellInt(shellid::kPictureInPicture) != 0;
  // Picture-in-picture needs the local frame inside the dialog, so an undocked frame is docked
  // first. Its visible bit is cleared before the change of parent so that the move isn't seen.
  if (ShellInt(shellid::kDocked) == 0 && pip) {
    SetShellInt(this, shellid::kDocked, 1);
    if (IsWnd(local)) local->ModifyStyle(WS_VISIBLE, 0);
    HideFloatingFrame();
    // The floating frame must let go of its child before the local frame is given back to the
    // dialog.
    if (m_pFloatingFrame) m_pFloatingFrame->SetChild(nullptr);
    if (IsWnd(local)) ::SetParent(local->m_hWnd, m_hWnd);
  }
  if (pip) {
    PostMessage(InternalMessage(), 0, 0);
  } else if (IsWnd(local)) {
    local->ShowWindow(SW_HIDE);
    local->SetThinBorder(FALSE);
    // An empty rectangle means no size was saved, so the size class decides. Otherwise only width
    // and height are restored: the rectangle is in screen coordinates and SWP_NOMOVE leaves the
    // position alone.
    if (m_rcSavedLocalFrame.IsRectEmpty()) {
      local->ResizeToClass();
    } else {
      local->SetWindowPos(nullptr, 0, 0, m_rcSavedLocalFrame.Width(), m_rcSavedLocalFrame.Height(),
                          SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  ShowNormalView();
}

// Toggles between docked and floating, so callers that want one particular result must check
// kDocked first, as TrackUndockDrag does. Full screen is left before kDocked is read, because
// closing it can dock the frame.
void CMainDlg::OnDock() {
  LeaveFullScreen();
  const int docked = ShellInt(shellid::kDocked) != 0 ? 0 : 1;
  SetShellInt(this, shellid::kDocked, docked);
  CLocalVideoFrameWnd* local = m_pLocalFrame.get();
  CFloatingVideoFrameWnd* floating = m_pFloatingFrame.get();
  if (docked) {
    HideFloatingFrame();
    if (floating) floating->SetChild(nullptr);
    if (IsWnd(local)) ::SetParent(local->m_hWnd, m_hWnd);
    SendMessage(InternalMessage(), 0, 0);
  } else if (IsWnd(floating)) {
    int x = ShellInt(shellid::kUndockedXPosition);
    int y = ShellInt(shellid::kUndockedYPosition);
    // Never placed before: the frame starts at a fixed offset from the dialog. A dialog at 100,50
    // puts it at 237,331.
    if (x == kUndockedUnset && y == kUndockedUnset) {
      const CRect dialog = ScreenRect(this);
      x = dialog.left + 137;
      y = dialog.top + 281;
    }
    // The stored place comes from the registry: the frame stays where some of it can be seen.
    const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    // Leaves at least 32 pixels on the primary screen. At a width of 1024, a stored x of 2000
    // becomes 992 and one of -50 becomes 0.
    x = std::max(0, std::min(x, cx - 32));
    y = std::max(0, std::min(y, cy - 32));
    floating->SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    floating->SetChild(local);
    if (IsWnd(local)) {
      ::SetParent(local->m_hWnd, floating->m_hWnd);
      local->SetWindowPos(nullptr, 30, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // With the video hidden the frame is still set up and takes its child, but it isn't shown.
    if (ShellInt(shellid::kVideoHidden) != 1) floating->ShowWindow(SW_SHOW);
    if (IsWnd(local)) local->ShowWindow(SW_SHOW);
    floating->Invalidate();
    floating->UpdateWindow();
  }
  if (!docked && ShellInt(shellid::kPictureInPicture) != 0) {
    // Cleared before ApplyDocking, which would otherwise find an undocked frame with
    // picture-in-picture on and dock it again at once.
    SetShellInt(this, shellid::kPictureInPicture, 0);
    ApplyDocking();
    if (IsWnd(floating)) {
      floating->Invalidate();
      floating->UpdateWindow();
    }
  } else if (!docked) {
    ShowNormalView();
  }
  if (CWnd* frame = GetMenuFrame(); IsWnd(frame)) frame->SetFocus();
  SetFocus();
}

void CMainDlg::OnCameraSettings() {
  if (m_pLocalVideo) {
    // During a call the camera dialog is refused unless kAllowCameraControlsDuringVideo is set.
    if (IsCallActive() && ShellInt(shellid::kAllowCameraControlsDuringVideo) == 0) {
      AfxMessageBox(kCameraSettingsDuringCall, MB_OK);
    } else {
      m_pLocalVideo->ShowCameraDialog();
      // A camera loss noted earlier is turned into the pause setting once, and the flag is cleared
      // so that the next visit doesn't pause again.
      if (m_bCameraLost) {
        SetShellInt(this, shellid::kVideoPause, 1);
        m_bCameraLost = FALSE;
      }
    }
  }
  if (CWnd* frame = GetMenuFrame(); IsWnd(frame)) frame->SetFocus();
  if (m_hWnd) SetFocus();
}

// Full screen and the floating frame.

void CMainDlg::LeaveFullScreen() {
  if (!m_pFullScreen) return;
  // The stored size is limited to 0..2 so that the sum is one of the three size commands.
  // OnRemoteSize then closes full screen before it applies the size.
  const int size = std::max(0, std::min(ShellInt(shellid::kRemoteSize), 2));
  OnRemoteSize(ID_REMOTE_SIZE_SMALL + static_cast<UINT>(size));
}

void CMainDlg::CloseFullScreen() {
  if (!m_pFullScreen) return;
  // Destroyed first, because it hands the video windows back to their frames and ApplyDocking
  // below arranges those frames. The saved picture-in-picture setting is also restored before that
  // call, which reads it.
  m_pFullScreen.reset();
  SetShellInt(this, shellid::kFullScreen, 0);
  SetShellInt(this, shellid::kPictureInPicture, m_nSavedPictureInPicture);
  const bool undocked = ShellInt(shellid::kDocked) == 0;
  if (undocked && IsWnd(m_pFloatingFrame.get())) m_pFloatingFrame->ShowWindow(SW_SHOW);
  ApplyDocking();
  // kDocked is read again because ApplyDocking may have docked the frame in the meantime.
  if (ShellInt(shellid::kDocked) == 0 && IsWnd(m_pFloatingFrame.get()))
    m_pFloatingFrame->SendMessage(InternalMessage(), 0, 0);
}

void CMainDlg::RefreshFloatingFrame() {
  if (ShellInt(shellid::kDocked) != 0 || !IsWnd(m_pFloatingFrame.get())) return;
  m_pFloatingFrame->Invalidate();
  m_pFloatingFrame->UpdateWindow();
}

void CMainDlg::HideFloatingFrame() {
  CFloatingVideoFrameWnd* floating = m_pFloatingFrame.get();
  if (!IsWnd(floating)) return;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  // If the placement can't be read there is nothing to restore, so the frame is simply hidden.
  if (!::GetWindowPlacement(floating->m_hWnd, &placement)) {
    floating->ShowWindow(SW_HIDE);
    return;
  }
  if (placement.showCmd == SW_SHOWMINIMIZED) {
    // A minimised frame is restored first, so it comes back later as a window and not as an icon; it is
    // restored where the docked panel lies, then hidden, then put back where it was.
    WINDOWPLACEMENT restore = placement;
    const CRect now = ScreenRect(floating);
    POINT at{};
    if (CSkinFrameWnd* top = GetSkinFrame(0); IsWnd(top)) {
      const CRect r = ScreenRect(top);
      at = POINT{r.left, r.bottom};
    }
    restore.rcNormalPosition = RECT{at.x, at.y, at.x + now.Width(), at.y + now.Height()};
    restore.showCmd = SW_RESTORE;
    ::SetWindowPlacement(floating->m_hWnd, &restore);
    floating->ShowWindow(SW_HIDE);
  }
  // Writes the original placement back with the show command replaced, so the frame remembers its
  // normal position while it stays hidden.
  placement.showCmd = SW_HIDE;
  ::SetWindowPlacement(floating->m_hWnd, &placement);
}

void CMainDlg::FitPictureInPicture() {
  RECT work{};
  ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  const CRect dialog = ScreenRect(this);
  if (dialog.Height() > work.bottom - work.top) OnPictureInPicture();
}

// Menus and keys.

void CMainDlg::ShowRemoteVideoMenu() {
  if (!m_pVideoMenus[1]) return;
  POINT p{};
  ::GetCursorPos(&p);
  m_pVideoMenus[1]->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, p.x, p.y, this);
}

void CMainDlg::ShowLocalVideoMenu() {
  // Index 0 holds the local video's menu and index 1 the remote one's. Without a menu the click
  // does nothing.
  if (!m_pVideoMenus[0]) return;
  POINT p{};
  ::GetCursorPos(&p);
  m_pVideoMenus[0]->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, p.x, p.y, this);
}

BOOL CMainDlg::OnVideoContextMenu(POINT screen) {
  // In full screen a menu opens at any point: the local one over the inner picture, else the
  // remote one. In the window the pointer must be over a video and the focus in its top-level
  // window; otherwise FALSE passes the click on.
  if (m_pFullScreen && IsWnd(m_pFullScreen.get()) && m_pFullScreen->IsWindowVisible()) {
    if (m_pFullScreen->PictureInPictureHitTest(screen) || Over(m_pLocalVideo.get(), screen))
      ShowLocalVideoMenu();
    else
      ShowRemoteVideoMenu();
    return TRUE;
  }
  if (Over(m_pLocalVideo.get(), screen) && FocusWithOwner(m_pLocalVideo.get())) {
    ShowLocalVideoMenu();
    return TRUE;
  }
  if (Over(m_pRemoteVideo.get(), screen) && FocusWithOwner(m_pRemoteVideo.get())) {
    ShowRemoteVideoMenu();
    return TRUE;
  }
  return FALSE;
}

BOOL CMainDlg::LeaveFullScreenByKey() {
  if (!m_pFullScreen) return FALSE;
  LeaveFullScreen();
  return TRUE;
}

// The shell rows.

BOOL CMainDlg::OnVideoPropertyChanged(int id) {
  // TRUE means the property is one of the video rows and has been dealt with here.
  switch (id) {
    case shellid::kFullScreen:
      if (CWnd* frame = GetMenuFrame(); IsWnd(frame))
        frame->ShowWindow(ShellInt(shellid::kFullScreen) == 1 ? SW_HIDE : SW_SHOW);
      return TRUE;
    case shellid::kVideoQuality: {
      const int state = ShellInt(shellid::kCallState);
      // Passed on only in states 5 and 10. A change made at another time isn't lost, since
      // OnVideoCallState sends the stored quality when either state is reached.
      if ((state == 5 || state == 10) && m_pRemoteVideo)
        m_pRemoteVideo->SetVideoQuality(ShellInt(shellid::kVideoQuality));
      return TRUE;
    }
    case shellid::kVideoPause:
      if (m_pLocalVideo) m_pLocalVideo->SetPause(ShellInt(shellid::kVideoPause));
      // The pause setting also drives the camera: 1 stops it, another value starts it. Both camera
      // methods write this setting themselves, and their re-entry guards keep that from running in
      // circles.
      if (ShellInt(shellid::kVideoPause) == 1)
        StopLocalVideo();
      else
        StartLocalVideo(FALSE);
      return TRUE;
    case shellid::kMirrorLocalVideo:
      if (m_pLocalVideo) m_pLocalVideo->SetMirror(ShellInt(shellid::kMirrorLocalVideo) != 0);
      return TRUE;
    case shellid::kUseDirectX:
      if (m_pRemoteVideo) {
        m_pRemoteVideo->SetUseDirectX(ShellInt(shellid::kUseDirectX));
        // Changing the drawing method can change the window's size, so both frames are fitted
        // again.
        if (m_pRemoteFrame) m_pRemoteFrame->ResizeToClass();
        if (m_pLocalFrame) m_pLocalFrame->ResizeToClass();
      }
      return TRUE;
    case shellid::kCaptureDriverName: {
      // Worked out before the switch, which overwrites the pause setting. Coming from receive-only
      // there was no camera to pause, so the new one starts unpaused.
      const int kept = ShellInt(shellid::kReceiveOnly) != 0 ? 0 : ShellInt(shellid::kVideoPause);
      SetShellInt(this, shellid::kVideoPause, 1);
      // The camera has to be stopped first, because StartLocalVideo returns at once while
      // kVideoReady is 2 and would not take up the new driver.
      StopLocalVideo();
      StartLocalVideo(FALSE);
      SetShellInt(this, shellid::kVideoPause, kept);
      UpdateControls();
      return TRUE;
    }
    default:
      return FALSE;
  }
}

bool CMainDlg::CameraDialogOpen() const { return m_pLocalVideo && m_pLocalVideo->IsCameraDialogOpen(); }

// TRUE means the camera dialog is open, the user has been told, and the caller must not go on with
// the video operation.
BOOL CMainDlg::RefuseVideoForCameraDialog() {
  if (!CameraDialogOpen()) return FALSE;
  AfxMessageBox(IDS_CAMERA_DIALOG_OPEN, MB_ICONEXCLAMATION);
  return TRUE;
}

// 0 is returned when state 7 or 9 meets an open camera dialog, 1 when state 11 or 6 does, and -1
// when there is no objection and the caller goes on as usual.
int CMainDlg::OnVideoCallState(int state) {
  const bool cameraDialog = CameraDialogOpen();
  if (state == 7 || state == 9) {
    // Sent, not posted, so the video is already paused before the new state is handled further.
    if (ShellInt(shellid::kPauseVideoOnConnect) == 1 && ShellInt(shellid::kVideoPause) == 0)
      SendMessage(WM_COMMAND, ID_PRIVACY_PAUSE_VIDEO, 0);
    // The last guard: the call operations refuse before they ask the connection.
    if (cameraDialog) {
      AfxMessageBox(IDS_CAMERA_DIALOG_OPEN, MB_ICONEXCLAMATION);
      return 0;
    }
  }
  if (state == 11 || state == 6) {
    if (cameraDialog) return 1;
    if (ShellInt(shellid::kFullScreen) == 1) LeaveFullScreen();
  }
  if ((state == 5 || state == 10) && m_pRemoteVideo)
    m_pRemoteVideo->SetVideoQuality(ShellInt(shellid::kVideoQuality));
  return -1;
}

bool CMainDlg::InUndockGrabZone(POINT screen) const {
  const CSkinFrameWnd* skin = m_pSkinFrames[0].get();
  if (!IsWnd(skin)) return false;
  const CRect frame = ScreenRect(skin);
  CRect client;
  GetClientRect(&client);
  POINT bottom{0, client.bottom};
  ::ClientToScreen(m_hWnd, &bottom);
  // The zone is as wide as the skin frame and runs from its lower edge down to the bottom of the
  // dialog's client area. The docked local picture lies outside it, so a press on the picture
  // itself doesn't start a drag.
  const CRect zone(frame.left, frame.bottom, frame.right, bottom.y);
  if (!zone.PtInRect(screen)) return false;
  const CLocalVideoFrameWnd* local = m_pLocalFrame.get();
  return !(IsWnd(local) && ::GetParent(local->m_hWnd) == m_hWnd && ScreenRect(local).PtInRect(screen));
}

// Works in three steps. Moving into the zone arms it and shows the open hand; pressing the button
// starts dragging; the next move undocks the picture. Releasing the button before that move only
// returns to the armed step.
void CMainDlg::TrackUndockDrag(UINT message, LPARAM lParam) {
  // The casts to short keep the sign. With the mouse captured, a point left of or above the client
  // area arrives as, for example, 0xFFF6, which must be read as -10 and not 65526.
  POINT screen{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  ClientToScreen(&screen);
  const HINSTANCE module = AfxGetResourceHandle();
  if (message == WM_LBUTTONDOWN) {
    if (!m_bUndockArmed) return;
    ::SetCursor(::LoadCursorA(module, "IDC_CLOSED_HAND"));
    m_ptUndockPress = screen;
    m_bUndockDragging = TRUE;
    return;
  }
  if (message == WM_LBUTTONUP) {
    if (!m_bUndockDragging) return;
    ::SetCursor(::LoadCursorA(module, "IDC_OPENED_HAND"));
    m_bUndockDragging = FALSE;
    return;
  }
  if (!m_bUndockDragging) {
    // Only a docked picture can be dragged out; undocked, the dock command would dock it instead.
    if (!InUndockGrabZone(screen) || ShellInt(shellid::kDocked) == 0) {
      // Outside the zone the capture taken when arming is given back; otherwise the dialog would
      // go on taking the mouse from other windows.
      if (::GetCapture() == m_hWnd) {
        ::ReleaseCapture();
        SetFocus();
      }
      if (m_bUndockArmed) ::SetCursor(::LoadCursorA(nullptr, IDC_ARROW));
      m_bUndockArmed = m_bUndockDragging = FALSE;
      return;
    }
    // Arms only while the application has the focus. The capture makes sure the move that leaves
    // the zone is also reported here, so the hand cursor can be undone.
    if (!m_bUndockArmed && FocusWithOwner(this)) {
      ::SetCursor(::LoadCursorA(module, "IDC_OPENED_HAND"));
      ::SetCapture(m_hWnd);
      m_bUndockArmed = TRUE;
    }
    return;
  }
  // The first move of a press: the floating frame takes the picture and the drag goes on as its move.
  ::ReleaseCapture();
  // Cleared before OnDock, whose messages could otherwise be taken as part of the same drag.
  m_bUndockArmed = m_bUndockDragging = FALSE;
  const CRect r = ScreenRect(m_pLocalFrame.get());
  const POINT p = m_ptUndockPress;
  const int caption = GetSystemMetrics(SM_CYCAPTION);
  // Places the floating frame so that the press point falls on it. With the picture from 100 to
  // 276, a press at 300 gives 300 - 176 - 20 = 104, and a press at 150 gives 90. The vertical rule
  // also allows for the caption height: with a caption of 20, a press at 100 above the picture
  // gives 80.
  int x = p.x < r.left ? p.x : p.x <= r.right ? r.left - 10 : p.x - r.Width() - 20;
  int y = p.y < r.top ? p.y - caption : p.y <= r.bottom ? r.top - caption - 10 : r.top + p.y - r.bottom - caption - 20;
  // Stored before OnDock, which reads these two values to place the frame.
  SetShellInt(this, shellid::kUndockedXPosition, x);
  SetShellInt(this, shellid::kUndockedYPosition, y);
  CFloatingVideoFrameWnd* floating = m_pFloatingFrame.get();
  if (IsWnd(floating)) floating->SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  OnDock();
  ::SetCursorPos(p.x, p.y);
  if (IsWnd(floating)) {
    const DWORD at = ::GetMessagePos();
    // Looks to Windows like a press on the title bar, so its own move loop carries on the drag. It
    // is posted so that this handler finishes first.
    floating->PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, static_cast<LPARAM>(at));
  }
}
