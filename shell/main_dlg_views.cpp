// The main dialog's two views and what keeps them in line: switching and laying out the normal and the
// snapshot view, the status row, the menu frame's place, the button and slider refresh by call state, the
// snapshot view's buttons and commands, the camera operations and the call predicates.
#include <algorithm>

#include "call_status_bar.h"
#include "connection.h"
#include "dib_indicator.h"
#include "dib_slider.h"
#include "local_video_wnd.h"
#include "main_dlg.h"
#include "main_dlg_store.h"
#include "main_layout.h"
#include "phone_app.h"
#include "phone_app_helpers.h"
#include "resource_ids.h"
#include "shellbase/busy_lock.h"
#include "shellbase/c8pal.h"
#include "shellbase/dib_button.h"
#include "shellbase/modal_support.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "shellbase/skin_frame.h"
#include "snapshot_wnd.h"
#include "url_launcher.h"
#include "win32.h"

namespace {

using maindlg::SetShellInt;
using maindlg::ShellInt;

constexpr UINT kSnapshotButtons[] = {IDC_SNAPSHOT_CAPTURE_MODE, IDC_SNAPSHOT_ALBUM_MODE, IDC_SNAPSHOT_TAKE,
                                     IDC_SNAPSHOT_SEND,         IDC_SNAPSHOT_DELETE,     IDC_SNAPSHOT_THUMBNAILS,
                                     IDC_SNAPSHOT_PAGE,         IDC_SNAPSHOT_BACK};

// Null and windowless controls are skipped, so callers can pass GetDlgItem results or frames that
// were never created without checking them first.
void Show(CWnd* w, bool show) {
  if (w && w->m_hWnd) w->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

// cmd is only a yes or no here: 5 shows the button and so does 1, because the number itself never
// reaches ShowWindow.
void ShowButton(CDIBButton* b, int cmd) {
  if (b && b->m_hWnd) b->ShowWindow(cmd ? SW_SHOW : SW_HIDE);
}

}  // namespace

// The child's rectangle in the dialog's client coordinates. A missing dialog or control gives an
// empty rectangle at 0,0, which the layout methods pass on to mainlayout without a check of their
// own.
CRect CMainDlg::ItemRect(UINT id) const {
  CRect r(0, 0, 0, 0);
  const HWND child = m_hWnd ? ::GetDlgItem(m_hWnd, static_cast<int>(id)) : nullptr;
  if (!child) return r;
  ::GetWindowRect(child, &r);
  ::ScreenToClient(m_hWnd, reinterpret_cast<POINT*>(&r.left));
  ::ScreenToClient(m_hWnd, reinterpret_cast<POINT*>(&r.right));
  return r;
}

// x and y are in client coordinates of the window's parent, for a child window. Size, z-order and
// activation stay as they were, so the two zeros passed for the size are ignored.
void CMainDlg::MoveWindowTo(CWnd* window, int x, int y) const {
  if (!window || !window->m_hWnd) return;
  CRect before;
  ::GetWindowRect(window->m_hWnd, &before);
  ::SetWindowPos(window->m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  CRect after;
  ::GetWindowRect(window->m_hWnd, &after);
  // The platform repaints a child that changed size, not one that only moved: its pixels would stay
  // where it was.
  if (after != before) ::InvalidateRect(window->m_hWnd, nullptr, TRUE);
}

int CMainDlg::TopFrameHeight() const { return m_pSkinFrames[0] ? m_pSkinFrames[0]->GetFrameHeight() : 0; }

// Predicates.

BOOL CMainDlg::IsVideoStage() const {
  // Narrower than IsCallActive: states 8 and 11 count as an active call there but not as a video
  // stage here.
  const int s = ShellInt(shellid::kCallState);
  return s == 7 || s == 9 || s == 10;
}

BOOL CMainDlg::IsAutoAnswerCapable() const {
  // A phone connection qualifies only together with a switch modem, while an internet connection
  // is enough by itself.
  return (HasPotsConnection() && IsSwitchModem()) || HasInternetConnection();
}

BOOL CMainDlg::IsDataConfPossible() const {
  return ShellInt(shellid::kDataConfAvailable) != 0 && ShellInt(shellid::kDataConfEnabled) != 0;
}

bool CMainDlg::IsCallActive() const {
  const int s = ShellInt(shellid::kCallState);
  // Both ends are included, so 7 and 11 are active while 6 and 12 are not. State 13 is outside the
  // range too, although UpdateControls gives it the same button row as 7 and 9.
  return s >= 7 && s <= 11;
}

bool CMainDlg::AllowCameraControlsDuringVideo() const {
  return ShellInt(shellid::kAllowCameraControlsDuringVideo) != 0;
}


// Views.

void CMainDlg::ShowSnapshotButtons(int capture, int album) {
  // The two mode buttons and Back belong to both modes, so either argument brings them up; (0, 0)
  // hides the whole set, which is how ShowNormalView clears it.
  const bool any = capture != 0 || album != 0;
  const bool page = ShellInt(shellid::kSnapView) != 0;
  ShowButton(GetButton(IDC_SNAPSHOT_CAPTURE_MODE), any);
  ShowButton(GetButton(IDC_SNAPSHOT_ALBUM_MODE), any);
  ShowButton(GetButton(IDC_SNAPSHOT_BACK), any);
  ShowButton(GetButton(IDC_SNAPSHOT_TAKE), capture);
  ShowButton(GetButton(IDC_SNAPSHOT_SEND), album);
  ShowButton(GetButton(IDC_SNAPSHOT_DELETE), album);
  // The thumbnails and page buttons exclude each other. With album nonzero exactly one of them
  // shows: thumbnails while kSnapView is nonzero, page while it is 0. With album 0 both are
  // hidden.
  ShowButton(GetButton(IDC_SNAPSHOT_THUMBNAILS), page ? album : 0);
  ShowButton(GetButton(IDC_SNAPSHOT_PAGE), page ? 0 : album);
}

// Sets check marks and enabling only; which buttons are visible is decided by ShowSnapshotButtons.
// UpdateControls calls this in the snapshot view whenever kSnapMode is not 1.
void CMainDlg::UpdateCaptureButtons() {
  if (CDIBButton* b = GetButton(IDC_SNAPSHOT_CAPTURE_MODE)) b->SetCheck(1);
  if (CDIBButton* b = GetButton(IDC_SNAPSHOT_ALBUM_MODE)) b->SetCheck(0);
  if (CDIBButton* b = GetButton(IDC_SNAPSHOT_TAKE))
    b->Enable(ShellInt(shellid::kReceiveOnly) != 1 && ShellInt(shellid::kReceivingSnap) != 1);
  // --- Snapshot panel: it comes to the top.
  if (CWnd* panel = static_cast<CWnd*>(GetSnapshotPanel()); panel && panel->m_hWnd)
    panel->SetWindowPos(&CWnd::wndTop, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// The counterpart of UpdateCaptureButtons for kSnapMode 1. The check marks of the two mode buttons
// are set by hand as a pair, so a change to one method needs the opposite change in the other.
void CMainDlg::UpdateAlbumButtons() {
  if (CDIBButton* b = GetButton(IDC_SNAPSHOT_CAPTURE_MODE)) b->SetCheck(0);
  if (CDIBButton* b = GetButton(IDC_SNAPSHOT_ALBUM_MODE)) b->SetCheck(1);
  const bool albumEmpty = IsAlbumEmpty();
  // A snapshot moving in either direction blocks both Send and Delete, so the album is not changed
  // from these buttons during a transfer.
  const bool transfer = ShellInt(shellid::kSendingSnap) != 0 || ShellInt(shellid::kReceivingSnap) != 0;
  // Send needs all of these at once: call state 10, something in the album, no transfer running,
  // remote video playing, a nonzero remote version and a local side that is not receive-only.
  // Delete below depends only on the album and the transfer, so it also works outside a call.
  if (CDIBButton* b = GetButton(IDC_SNAPSHOT_SEND))
    b->Enable(ShellInt(shellid::kCallState) == 10 && !albumEmpty && !transfer &&
              ShellInt(shellid::kRemoteVideoPlaying) != 0 && ShellInt(shellid::kRemoteOmbrelVersion) != 0 &&
              ShellInt(shellid::kReceiveOnly) != 1);
  if (CDIBButton* b = GetButton(IDC_SNAPSHOT_DELETE)) b->Enable(!albumEmpty && !transfer);
  // --- Snapshot panel: it comes to the top.
  if (CWnd* panel = static_cast<CWnd*>(GetSnapshotPanel()); panel && panel->m_hWnd)
    panel->SetWindowPos(&CWnd::wndTop, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void CMainDlg::RepaintBackground() {
  if (!m_hWnd) return;
  // The client area is painted at once; children are left out of the clip there (OnPaint) and updated.
  Invalidate(FALSE);
  // UpdateWindow paints now instead of waiting for the message loop, so the background is finished
  // before the callers go on to show or hide windows over it.
  UpdateWindow();
  // Walks the direct children in z-order. UpdateWindow does nothing for a child with an empty
  // update region, so children with nothing pending cost almost nothing.
  for (HWND c = ::GetWindow(m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) ::UpdateWindow(c);
}

void CMainDlg::ShowNormalView() {
  // The lock object lives until the method returns, so it also spans the SendMessage at the end,
  // which does not come back until its handler has run.
  CBusyLock busy(this, FALSE);
  // The snapshot panel and buttons go first, then the background is repainted, and only then do
  // the normal view's windows appear. Showing them earlier would put them on top of leftovers from
  // the snapshot view.
  HideSnapshotPanel();
  ShowSnapshotButtons(0, 0);
  RepaintBackground();
  Show(m_pSkinFrames[1].get(), true);
  Show(GetDlgItem(IDC_MAIN_QUALITY), true);
  Show(GetDlgItem(IDC_MAIN_VOLUME), true);
  Show(m_pLocalFrame.get(), true);
  Show(m_pRemoteFrame.get(), true);
  StopLocalVideoIfPaused();
  UpdateControls();
  UpdateWindow();
  StopLocalVideoIfPaused();
  // The mirror setting is passed on only while kVideoReady is 2; in other states the local video
  // window keeps the mirroring it has.
  if (ShellInt(shellid::kVideoReady) == 2 && m_pLocalVideo) m_pLocalVideo->SetMirror(ShellInt(shellid::kMirrorLocalVideo) != 0);
  SendMessage(InternalMessage());
}

void CMainDlg::ShowSnapshotView() {
  CBusyLock busy(this, FALSE);
  RepaintBackground();
  Show(m_pSkinFrames[1].get(), false);
  Show(GetDlgItem(IDC_MAIN_QUALITY), false);
  Show(GetDlgItem(IDC_MAIN_VOLUME), false);
  Show(m_pRemoteFrame.get(), false);
  // The local frame is hidden only when kDocked is exactly 1. Otherwise this method leaves its
  // visibility alone.
  if (ShellInt(shellid::kDocked) == 1) Show(m_pLocalFrame.get(), false);
  // The order of the tests matters, because StartLocalVideo acts as well as answers: it is tried
  // only when kVideoReady is not 3 and the side is not receive-only. If it returns zero, the view
  // opens in album mode instead.
  if (ShellInt(shellid::kVideoReady) != 3 && ShellInt(shellid::kReceiveOnly) != 1 && StartLocalVideo(FALSE)) {
    ShowSnapshotButtons(5, 0);
    if (CDIBButton* b = GetButton(IDC_SNAPSHOT_CAPTURE_MODE)) b->Enable(TRUE);
    // kSnapMode must be set before UpdateControls runs below, since that method reads it to choose
    // between the capture and the album button states.
    SetShellInt(this, shellid::kSnapMode, 0);
    ShowSnapshotPanel(0);
  } else {
    ShowSnapshotButtons(0, 5);
    // Without local video there is nothing to capture, so the button that leads back to capture
    // mode is disabled for as long as this view keeps it so.
    if (CDIBButton* b = GetButton(IDC_SNAPSHOT_CAPTURE_MODE)) b->Enable(FALSE);
    SetShellInt(this, shellid::kSnapMode, 1);
    ShowSnapshotPanel(1);
  }
  UpdateControls();
  UpdateWindow();
  SendMessage(InternalMessage());
}

void CMainDlg::ApplySkinFrames(const void* p) {
  // p must point to a mainlayout::SkinFrames; the cast is unchecked, so another type would compile
  // and read wrong memory.
  const auto& frames = *static_cast<const mainlayout::SkinFrames*>(p);
  // The order top, right, left has to match the indexes of m_pSkinFrames: 0 is the frame
  // TopFrameHeight measures and 1 is the right one, which the views show and hide.
  const RECT* places[3] = {&frames.top, &frames.right, &frames.left};
  for (int i = 0; i < 3; ++i) {
    CSkinFrameWnd* frame = m_pSkinFrames[i].get();
    if (!frame || !frame->m_hWnd) continue;
    // This can only hide the right frame. When rightShown is true the SetWindowPos below places it
    // but does not show it; ShowNormalView does that.
    if (i == 1 && !frames.rightShown) {
      frame->ShowWindow(SW_HIDE);
      continue;
    }
    // HWND_BOTTOM keeps the frames beneath the dialog's other children, which would otherwise be
    // covered by them.
    const RECT& r = *places[i];
    ::SetWindowPos(frame->m_hWnd, HWND_BOTTOM, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOREDRAW | SWP_NOACTIVATE);
    // A frame window is only its pieces: the dialog paints and takes clicks between them.
    CRgn shape;
    // After a successful SetWindowRgn the system owns the region handle. Detach gives it up, so
    // that the CRgn destructor does not delete a region the window is using.
    frame->GetWindowRegion(&shape);
    ::SetWindowRgn(frame->m_hWnd, static_cast<HRGN>(shape.Detach()), FALSE);
  }
}

// before is the window's screen rectangle from before a resize and size is the new size.
// MoveRuleLeft may return no value, and then the window stays put; otherwise only its left edge
// changes.
void CMainDlg::ApplyMoveRule(const RECT& before, SIZE size, int limit) {
  if (const auto left = mainlayout::MoveRuleLeft(before, size, limit))
    SetWindowPos(nullptr, *left, before.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {

// A child's window rectangle in its parent's client coordinates.
RECT ClientRectOf(const CWnd* child) {
  RECT r{};
  ::GetWindowRect(child->m_hWnd, &r);
  // The parent is asked of the window itself, not assumed to be the dialog. LayoutNormalView makes
  // its own parent check before it moves the local frame.
  const HWND parent = ::GetParent(child->m_hWnd);
  ::ScreenToClient(parent, reinterpret_cast<POINT*>(&r.left));
  ::ScreenToClient(parent, reinterpret_cast<POINT*>(&r.right));
  return r;
}

// Thickness of the non-client border on each side, in the order left, top, right, bottom. For
// example, a window from x 100 to 500 whose client area runs from 104 to 496 has a left margin of
// 4 and a right margin of 4.
mainlayout::Margins MarginsOf(HWND wnd) {
  RECT w{}, c{};
  ::GetWindowRect(wnd, &w);
  ::GetClientRect(wnd, &c);
  POINT tl{0, 0}, br{c.right, c.bottom};
  ::ClientToScreen(wnd, &tl);
  ::ClientToScreen(wnd, &br);
  return mainlayout::Margins{tl.x - w.left, tl.y - w.top, w.right - br.x, w.bottom - br.y};
}

}  // namespace

void CMainDlg::LayoutNormalView() {
  if (!m_hWnd) return;
  // Everything is measured into this struct before anything moves. The rectangles come from live
  // windows, so reading one after the moves below have begun would mix old and new positions.
  mainlayout::NormalViewInput in;
  in.area = ItemRect(IDC_MAIN_REMOTE_AREA);
  // Without a frame window its area stands in for it.
  in.remote = m_pRemoteFrame && m_pRemoteFrame->m_hWnd ? ClientRectOf(m_pRemoteFrame.get()) : in.area;
  in.local = m_pLocalFrame && m_pLocalFrame->m_hWnd ? ClientRectOf(m_pLocalFrame.get())
                                                    : ItemRect(IDC_MAIN_LOCAL_AREA);
  in.column = ItemRect(IDC_MAIN_LEFT_COLUMN);
  in.volume = ItemRect(IDC_MAIN_VOLUME);
  in.quality = ItemRect(IDC_MAIN_QUALITY);
  in.phoneButton = ItemRect(IDC_MAIN_PHONE_SIDE);
  in.logoHeight = m_dibLogo.IsLoaded() ? m_dibLogo.GetHeight() : 0;
  in.frameHeight = TopFrameHeight();
  CRect client;
  GetClientRect(&client);
  in.client = SIZE{client.Width(), client.Height()};
  in.margins = MarginsOf(m_hWnd);
  in.cyDlgFrame = GetSystemMetrics(SM_CYDLGFRAME);
  in.pictureInPicture = ShellInt(shellid::kPictureInPicture) != 0;
  in.docked = ShellInt(shellid::kDocked) != 0;
  in.videoHidden = ShellInt(shellid::kVideoHidden) != 0;
  const mainlayout::NormalViewLayout out = mainlayout::LayoutNormalView(in);

  MoveWindowTo(m_pRemoteFrame.get(), out.remote.x, out.remote.y);
  MoveWindowTo(GetDlgItem(IDC_MAIN_VOLUME), out.volume.x, out.volume.y);
  MoveWindowTo(GetDlgItem(IDC_MAIN_QUALITY), out.quality.x, out.quality.y);
  // The local frame follows only while it sits in the dialog (docked or picture-in-picture).
  CVideoFrameWnd* local = m_pLocalFrame.get();
  if (local && local->m_hWnd && ::GetParent(local->m_hWnd) == m_hWnd) {
    // The negations compare truth values, so any nonzero result counts as equal to true. The
    // border is set only when it really changes.
    if (!local->HasThinBorder() != !out.thinBorder) local->SetThinBorder(out.thinBorder);
    if (out.localSize) {
      // r is passed by address and its size is read back afterwards, so the window gets whatever
      // size KeepAspect leaves in it.
      RECT r{0, 0, out.localSize->cx, out.localSize->cy};
      local->KeepAspect(&r);
      ::SetWindowPos(local->m_hWnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    }
    if (out.local) {
      if (out.localOnTop)
        ::SetWindowPos(local->m_hWnd, HWND_TOP, out.local->x, out.local->y, 0, 0,
                       SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW);
      else
        MoveWindowTo(local, out.local->x, out.local->y);
    }
    // The resize and the move to the top use SWP_NOREDRAW, so the frame has to be invalidated here
    // or it would keep showing old pixels.
    if (out.localOnTop || out.localSize) local->Invalidate();
  }
  if (out.window) {
    // The old rectangle is taken before the resize because ApplyMoveRule works from where the
    // window was, not from where it ends up.
    CRect before;
    GetWindowRect(&before);
    SetWindowPos(nullptr, 0, 0, out.window->cx, out.window->cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ApplyMoveRule(before, *out.window, 0);
  }
  // The skin frames and the menu frame come after the window's resize and move; PositionMenuFrame
  // reads the dialog's actual rectangle and would otherwise follow the old one.
  ApplySkinFrames(&out.frames);
  PositionMenuFrame();
  UpdateWindow();
}

void CMainDlg::LayoutSnapshotView() {
  if (!m_hWnd) return;
  // Same pattern as the normal view: measure, let mainlayout compute, then apply window, skin
  // frames and menu frame in that order. No child control is moved here apart from the skin
  // frames.
  mainlayout::SnapshotViewInput in;
  in.snapshot = ItemRect(IDC_MAIN_SNAPSHOT_AREA);
  in.column = ItemRect(IDC_MAIN_LEFT_COLUMN);
  in.frameHeight = TopFrameHeight();
  CRect client;
  GetClientRect(&client);
  in.client = SIZE{client.Width(), client.Height()};
  in.margins = MarginsOf(m_hWnd);
  in.videoHidden = ShellInt(shellid::kVideoHidden) != 0;
  const mainlayout::SnapshotViewLayout out = mainlayout::LayoutSnapshotView(in);
  if (out.window) {
    CRect before;
    GetWindowRect(&before);
    SetWindowPos(nullptr, 0, 0, out.window->cx, out.window->cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The limit passed here grows with the border: a right margin of 4 gives 9. The normal view
    // passes 0.
    ApplyMoveRule(before, *out.window, in.margins.right + 5);
  }
  ApplySkinFrames(&out.frames);
  PositionMenuFrame();
  UpdateWindow();
}

void CMainDlg::LayoutStatusRow() {
  if (!m_hWnd || !IsWindowVisible() || !m_pStatusBar || !m_pStatusBar->m_hWnd) return;
  CRect window;
  GetWindowRect(&window);
  // The window's outer right edge turned into client coordinates, so it includes the right border.
  // Only x is used; the 0 for y is a filler.
  POINT windowRight{window.right, 0};
  ScreenToClient(&windowRight);
  mainlayout::StatusRowInput in;
  in.statusBar = ItemRect(IDC_MAIN_STATUS_BAR);
  in.windowRight = windowRight.x;
  const bool logo = m_pLogoAnimation && m_pLogoAnimation->m_hWnd;
  // The logo place is filled in only when the animation window exists; otherwise in.logo keeps its
  // default.
  if (logo) in.logo = ItemRect(IDC_MAIN_LOGO_PLACE);
  in.speaker = ItemRect(IDC_MAIN_SPEAKER_LEVEL);
  in.mic = ItemRect(IDC_MAIN_MIC_LEVEL);
  const mainlayout::StatusRowLayout out = mainlayout::LayoutStatusRow(in);

  ::SetWindowPos(m_pStatusBar->m_hWnd, nullptr, 0, 0, out.statusRight - in.statusBar.left,
                 mainlayout::Height(in.statusBar), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (out.logo) {
    // The placeholder control moves together with the animation, since the next layout reads the
    // logo's position from the placeholder.
    MoveWindowTo(GetDlgItem(IDC_MAIN_LOGO_PLACE), out.logo->x, out.logo->y);
    MoveWindowTo(m_pLogoAnimation.get(), out.logo->x, out.logo->y);
  }
  if (out.pairLeft) {
    // Both meters shift by the same distance, which keeps the gap between them. If the speaker
    // place is at 300 and pairLeft is 280, dx is -20, and a mic place at 340 goes to 320.
    const int dx = *out.pairLeft - in.speaker.left;
    const UINT places[2] = {IDC_MAIN_SPEAKER_LEVEL, IDC_MAIN_MIC_LEVEL};
    const RECT rects[2] = {in.speaker, in.mic};
    for (int i = 0; i < 2; ++i) {
      MoveWindowTo(GetDlgItem(places[i]), rects[i].left + dx, rects[i].top);
      if (m_pIndicators[i] && m_pIndicators[i]->m_hWnd) {
        CRect meter;
        m_pIndicators[i]->GetWindowRect(&meter);
        // The level window lines up with its placeholder on the left but keeps its own top, so its
        // y is read back and converted to client coordinates rather than taken from the
        // placeholder.
        POINT top{meter.left, meter.top};
        ScreenToClient(&top);
        MoveWindowTo(m_pIndicators[i].get(), rects[i].left + dx, top.y);
      }
    }
  }
  m_pStatusBar->Invalidate(FALSE);
  m_pStatusBar->UpdateWindow();
}

void CMainDlg::PositionMenuFrame() {
  CWnd* frame = GetMenuFrame();
  if (!frame || !frame->m_hWnd || !m_hWnd) return;
  CRect dialog, frameWindow, frameClient;
  GetWindowRect(&dialog);
  POINT clientTop{0, 0};
  ClientToScreen(&clientTop);
  frame->GetWindowRect(&frameWindow);
  frame->GetClientRect(&frameClient);
  // The height of the caption, menu bar and borders, found as window height minus client height.
  // This holds only while the client area is not empty.
  int nonClient = frameWindow.Height() - frameClient.Height();
  if (frameClient.Height() <= 0) {
    // A window shorter than its caption and menu bar has an empty client area, so the difference
    // understates them and the frame would grow a pixel with every move; take them from the style.
    RECT edges{0, 0, 0, 0};
    ::AdjustWindowRectEx(&edges, frame->GetStyle(), ::GetMenu(frame->m_hWnd) != nullptr, frame->GetExStyle());
    // Say the style needs 45 pixels but the window is only 40 high: the client height is 0, the
    // subtraction gives 40, and the larger value 45 is used.
    nonClient = std::max(nonClient, static_cast<int>(edges.bottom - edges.top));
  }
  const RECT r = mainlayout::MenuFramePlace(dialog, clientTop.y, GetSystemMetrics(SM_CXEDGE), nonClient);
  // The frame's own resize asks for this again; a frame already in place ends that round.
  if (frameWindow == CRect(r)) return;
  ::SetWindowPos(frame->m_hWnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// Controls.

void CMainDlg::UpdateControls() {
  if (!m_hWnd) return;
  const int state = ShellInt(shellid::kCallState);
  const bool internet = HasInternetConnection() != FALSE;
  // In these three states the local video window decides the receive-only flag. It is synchronised
  // first because the privacy check and the snapshot buttons further down read the stored value.
  if ((state == 1 || state == 5 || state == 10) && m_pLocalVideo) {
    const int receiveOnly = m_pLocalVideo->IsReceiveOnly();
    if (ShellInt(shellid::kReceiveOnly) != receiveOnly) SetShellInt(this, shellid::kReceiveOnly, receiveOnly);
  }

  // Side buttons.
  CDIBButton* phoneSide = GetButton(IDC_MAIN_PHONE_SIDE);
  CDIBButton* internetSide = GetButton(IDC_MAIN_INTERNET_SIDE);
  // The side in use is checked and disabled, so it cannot be pressed again. The other side can be
  // chosen only in state 1.
  CDIBButton* chosen = internet ? internetSide : phoneSide;
  CDIBButton* other = internet ? phoneSide : internetSide;
  if (other) {
    other->Enable(state == 1);
    other->SetCheck(0);
  }
  if (chosen) {
    chosen->Enable(FALSE);
    chosen->SetCheck(1);
  }
  if (ShellInt(shellid::kDMAllowCSChange) == 1 && IsInternetCallingAvailable() && IsPotsVideoAvailable() && other) {
    other->Enable(FALSE);
    other->SetCheck(0);
  }

  // Buttons by call state. 'S'/'H' shown or hidden; enable and check as the row says.
  struct Row {
    bool call, hangUp, answer;
    int hangUpEnable;  // -1 leave
    bool answerFlash;
    int videoEnable;  // -1 computed below
    bool videoChecked;
    bool restEnabled;  // video menu, privacy, privacy menu, sliders
    // Kept apart from restEnabled because states 7, 9 and 13 leave the video menu usable while the
    // privacy buttons and sliders are disabled.
    bool videoMenuEnabled;
  };
  const bool voice = m_bVoiceCall != FALSE;
  Row row{};
  bool known = true;
  switch (state) {
    case 1:
      row = {true, false, false, 0, false, 0, false, true, true};
      // The 0 in the row is a placeholder; where the video button depends on the connection, the
      // line after the row overwrites it.
      row.videoEnable = !internet && IsTvcfModem();
      break;
    case 2:
    case 4:
    case 12:
      row = {false, true, false, 1, false, 0, false, false, false};
      break;
    case 3:
      row = {false, false, true, 0, true, 0, false, false, false};
      break;
    case 8:
      // A voice call in state 8 leaves the main buttons as the previous state set them. Otherwise
      // state 8 looks like state 3, with a flashing Answer button.
      if (voice) {
        known = false;
        break;
      }
      row = {false, false, true, 0, true, 0, false, false, false};
      break;
    case 5:
      row = {false, true, false, 1, false, 0, false, true, true};
      row.videoEnable = internet || IsSwitchModem();
      break;
    case 6:
    case 11:
      // Hang Up stays visible but disabled in these states, so the place of the button does not go
      // empty.
      row = {false, true, false, 0, false, 0, false, false, false};
      break;
    case 7:
    case 9:
    case 13:
      row = {false, true, false, 1, false, 0, true, false, true};
      row.videoEnable = voice && (internet || IsSwitchModem());
      break;
    case 10:
      row = {false, true, false, 1, false, 0, true, true, true};
      // With no active connection the voice flag alone decides. The short-circuit also means
      // m_pActiveConnection is dereferenced only after HasActiveConnection has reported one.
      row.videoEnable = voice && (!HasActiveConnection() || m_pActiveConnection->CanRemoveVideo() != 0);
      break;
    default:
      // An unlisted state skips the whole button block below, while the privacy and snapshot parts
      // after it still run.
      known = false;
  }
  if (known) {
    if (CDIBButton* b = GetButton(IDC_MAIN_CALL)) {
      b->ShowWindow(row.call ? SW_SHOW : SW_HIDE);
      // Enabling is refreshed in state 1 only, which is also the only state whose row shows the
      // Call button.
      if (state == 1) b->Enable(ShellInt(shellid::kH324State) != 0 || ShellInt(shellid::kInternetConnecting) != 0);
    }
    if (CDIBButton* b = GetButton(IDC_MAIN_CALL_MENU)) b->ShowWindow(row.call ? SW_SHOW : SW_HIDE);
    if (CDIBButton* b = GetButton(IDC_MAIN_HANG_UP)) {
      b->ShowWindow(row.hangUp ? SW_SHOW : SW_HIDE);
      if (row.hangUp) {
        b->Enable(row.hangUpEnable);
        b->SetCheck(1);
      }
    }
    if (CDIBButton* b = GetButton(IDC_MAIN_LIST_MENU)) {
      b->ShowWindow(row.hangUp ? SW_SHOW : SW_HIDE);
      if (row.hangUp) b->Enable(row.hangUpEnable);
    }
    if (CDIBButton* b = GetButton(IDC_MAIN_ANSWER)) {
      b->ShowWindow(row.answer ? SW_SHOW : SW_HIDE);
      if (row.answer) {
        b->Enable(TRUE);
        b->SetCheck(1);
        // This method runs again on many refreshes. The check avoids restarting a flash that is
        // already under way.
        if (!b->IsFlashing()) b->StartFlashing(250);
      } else {
        b->StopFlashing();
      }
    }
    if (CDIBButton* b = GetButton(IDC_MAIN_ANSWER_MENU)) b->ShowWindow(row.answer ? SW_SHOW : SW_HIDE);
    if (CDIBButton* b = GetButton(IDC_MAIN_VIDEO)) {
      b->Enable(row.videoEnable > 0);
      b->SetCheck(row.videoChecked);
    }
    if (CDIBButton* b = GetButton(IDC_MAIN_VIDEO_MENU)) b->Enable(row.videoMenuEnabled);
    if (CDIBButton* b = GetButton(IDC_MAIN_PRIVACY)) b->Enable(row.restEnabled);
    if (CDIBButton* b = GetButton(IDC_MAIN_PRIVACY_MENU)) b->Enable(row.restEnabled);
    if (m_pVolumeSlider) m_pVolumeSlider->Enable(row.restEnabled);
    if (m_pQualitySlider) m_pQualitySlider->Enable(row.restEnabled);
  }

  // Privacy.
  const int receiveOnly = ShellInt(shellid::kReceiveOnly);
  const bool mic = ShellInt(shellid::kMicMute) != 0;
  const bool paused = ShellInt(shellid::kVideoPause) != 0;
  // A receive-only side sends no video, so a pause does not count there: with receiveOnly 1, mic
  // off and paused on, privacy is false. Otherwise either a muted microphone or paused video is
  // enough.
  const bool privacy = receiveOnly ? mic : (mic || paused);
  if (CDIBButton* b = GetButton(IDC_MAIN_PRIVACY)) {
    b->SetCheck(privacy);
    // Privacy flashes only in states 5 and 10; in other states the button stays checked but
    // steady.
    if (privacy && (state == 5 || state == 10)) {
      if (!b->IsFlashing()) b->StartFlashing(500);
    } else {
      b->StopFlashing();
    }
  }
  // A receive-only side is forced into album mode. This must come before the kViewMode block,
  // which picks the button set from kSnapMode.
  if (receiveOnly == 1 && ShellInt(shellid::kSnapMode) != 1) SetShellInt(this, shellid::kSnapMode, 1);
  if (ShellInt(shellid::kViewMode) == 1) {
    if (ShellInt(shellid::kSnapMode) == 1)
      UpdateAlbumButtons();
    else
      UpdateCaptureButtons();
  }
}

// The camera operations act on the local video window (main_dlg_video.cpp).

int CMainDlg::StopLocalVideoIfPaused() { return ShellInt(shellid::kVideoPause) == 1 ? StopLocalVideo() : 0; }

int CMainDlg::OpenUrl(LPCSTR text) {
  // The leading :: is essential: without it the name would resolve to this member and the call
  // would recurse without end.
  if (::OpenUrl(text)) return 1;
  AfxMessageBox(61320, MB_ICONEXCLAMATION);
  return 0;
}

SpeedDialMenuFacts CMainDlg::SpeedDialFacts() const {
  // The facts are collected by value, so they describe the moment of the call and must be fetched
  // again after the connection or modem changes.
  SpeedDialMenuFacts facts;
  facts.internet = HasInternetConnection();
  facts.pots = HasPotsConnection() != FALSE;
  facts.talkFirst = IsTvcfModem() != FALSE;
  facts.switchModem = IsSwitchModem() != FALSE;
  facts.internetCallingAvailable = IsInternetCallingAvailable() != FALSE;
  return facts;
}

void CMainDlg::OnToggleSnapshotView() {
  // Only kViewMode is written here; neither ShowNormalView nor ShowSnapshotView is called
  // directly. Entering the snapshot view needs no confirmation.
  if (ShellInt(shellid::kViewMode) == 0) {
    SetShellInt(nullptr, shellid::kViewMode, 1);
    return;
  }
  if (ShellInt(shellid::kSendingSnap) != 0 || ShellInt(shellid::kReceivingSnap) != 0) {
    // Leaving during a transfer needs an explicit yes. Any other result keeps the snapshot view
    // and changes nothing.
    if (ShowMessageBoxId(IDNO, 61409, MB_YESNO | MB_ICONQUESTION, 0) != IDYES) return;
  }
  SetShellInt(nullptr, shellid::kViewMode, 0);
}

// The snapshot-view commands act on the snapshot panel (main_dlg_snapshot.cpp).
