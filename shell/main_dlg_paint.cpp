// The main dialog's painting (children first and left out of the clip, then the skin pictures, then the
// background brush), its palette messages, tooltip texts and the keys it takes before dialog navigation.
#include "call_status_bar.h"
#include "connection.h"
#include "dib_indicator.h"
#include "dib_slider.h"
#include "full_screen_wnd.h"
#include "main_dlg.h"
#include "main_dlg_store.h"
#include "main_layout.h"
#include "phone_app.h"
#include "resource_ids.h"
#include "shellbase/c8pal.h"
#include "shellbase/dib_button.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "shellbase/skin_frame.h"
#include "shellbase/tooltip_helper.h"
#include "user/commctrl.h"
#include "win32.h"

namespace {

// OnPaint sends this with its paint DC in wParam while the dialog is minimized, so that the ground
// behind the icon is erased before the icon is drawn.
constexpr UINT kIconEraseBkgnd = 0x0027;

using maindlg::ShellInt;

// Gives the child's window rectangle in the parent's client coordinates by converting the two
// corners one after the other. A null child gives an empty rectangle, which Subtract ignores.
CRect ChildRect(HWND parent, HWND child) {
  CRect r(0, 0, 0, 0);
  if (!child) return r;
  ::GetWindowRect(child, &r);
  ::ScreenToClient(parent, reinterpret_cast<POINT*>(&r.left));
  ::ScreenToClient(parent, reinterpret_cast<POINT*>(&r.right));
  return r;
}

// Right and bottom edges are exclusive, as in GDI: the rectangle (10, 10, 30, 20) takes columns 10
// to 29 and rows 10 to 19 out of the clip.
void Subtract(CRgn& clip, const CRect& r) {
  if (r.IsRectEmpty()) return;
  CRgn piece;
  piece.CreateRectRgn(r.left, r.top, r.right, r.bottom);
  clip.CombineRgn(&clip, &piece, RGN_DIFF);
}

// Accepts a null pointer and a window not yet created. IsWindowVisible also looks at the parents,
// so a child of a hidden parent does not count as visible.
bool Visible(CWnd* w) { return w && w->m_hWnd && ::IsWindowVisible(w->m_hWnd); }

}  // namespace

// Takes the child's real outline out of the clip, so the background is still painted in the parts
// of its rectangle that lie outside its window region. A child without a region, or with an empty
// one, loses its whole rectangle instead.
void CMainDlg::ExcludeShape(CRgn& clip, CWnd* child) const {
  if (!Visible(child)) return;
  const CRect r = ChildRect(m_hWnd, child->m_hWnd);
  CRgn shape;
  // GetWindowRgn copies into a region that must already exist, hence the empty one.
  shape.CreateRectRgn(0, 0, 0, 0);
  const int kind = ::GetWindowRgn(child->m_hWnd, shape);
  if (kind == SIMPLEREGION || kind == COMPLEXREGION) {
    // The copied region is relative to the child's own upper left corner and has to be moved to
    // its place in the dialog.
    shape.OffsetRgn(r.left, r.top);
    clip.CombineRgn(&clip, &shape, RGN_DIFF);
  } else {
    Subtract(clip, r);
  }
}

// Works with two regions: clip shrinks with each child, frame and picture and ends as the area for
// the brush, while pictures is a copy taken after the children and frames are out and stays
// unchanged. All coordinates are those of the dialog's client area, so the DC must have the same
// origin.
void CMainDlg::PaintFace(CDC& dc, const CRect& paint) {
  CPalette* palette = GetAppPalette();
  const bool snapshotView = ShellInt(shellid::kViewMode) == 1;
  const bool dockedTicks =
      !snapshotView && ShellInt(shellid::kDocked) != 0 && ShellInt(shellid::kPictureInPicture) == 0;

  // Children paint themselves first and are left out.
  for (HWND c = ::GetWindow(m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
    // Children outside the paint rectangle are skipped. UpdateWindow paints at once, but does
    // nothing for a child with no pending update.
    CRect r = ChildRect(m_hWnd, c);
    CRect meet;
    if (::IsWindowVisible(c) && meet.IntersectRect(&r, &paint)) ::UpdateWindow(c);
  }

  CRgn clip;
  clip.CreateRectRgn(paint.left, paint.top, paint.right, paint.bottom);
  auto exclude = [&](CWnd* w) {
    if (Visible(w)) Subtract(clip, ChildRect(m_hWnd, w->m_hWnd));
  };
  exclude(m_pStatusBar.get());
  exclude(m_pIndicators[0].get());
  exclude(m_pIndicators[1].get());
  exclude(m_pLogoAnimation.get());
  if (snapshotView) {
    for (UINT id : {IDC_SNAPSHOT_CAPTURE_MODE, IDC_SNAPSHOT_ALBUM_MODE, IDC_SNAPSHOT_THUMBNAILS, IDC_SNAPSHOT_BACK})
      ExcludeShape(clip, GetButton(id));
    if (ShellInt(shellid::kSnapMode) != 0) {
      for (UINT id : {IDC_SNAPSHOT_SEND, IDC_SNAPSHOT_DELETE}) ExcludeShape(clip, GetButton(id));
    }
  } else {
    exclude(GetDlgItem(IDC_MAIN_VOLUME));
    exclude(GetDlgItem(IDC_MAIN_QUALITY));
  }
  for (UINT id : {IDC_MAIN_CALL, IDC_MAIN_VIDEO, IDC_MAIN_PRIVACY, IDC_MAIN_CALL_MENU, IDC_MAIN_VIDEO_MENU,
                  IDC_MAIN_PRIVACY_MENU, IDC_MAIN_INTERNET_SIDE, IDC_MAIN_PHONE_SIDE})
    ExcludeShape(clip, GetButton(id));
  // A skin frame is asked for its own region instead of its rectangle, so what that region leaves
  // open stays in the clip and gets the background.
  auto excludeFrame = [&](int i) {
    CSkinFrameWnd* frame = m_pSkinFrames[i].get();
    if (!Visible(frame)) return;
    CRgn region;
    region.CreateRectRgn(0, 0, 0, 0);
    frame->GetWindowRegion(&region);
    const CRect r = ChildRect(m_hWnd, frame->m_hWnd);
    region.OffsetRgn(r.left, r.top);
    clip.CombineRgn(&clip, &region, RGN_DIFF);
  };
  excludeFrame(0);
  excludeFrame(2);
  if (dockedTicks) excludeFrame(1);

  // The pictures lie over the background and beside each other: each is drawn through what the children
  // leave and taken out of what the brush fills at the end.
  CRgn pictures;
  pictures.CreateRectRgn(0, 0, 0, 0);
  pictures.CombineRgn(&clip, nullptr, RGN_COPY);
  // Draws one picture and then removes it from the brush's area, by its shape if asked and if a
  // region can be made, otherwise by its rectangle. A picture that is not loaded leaves the clip
  // alone, so the brush fills its place.
  auto drawPicture = [&](C8DIB& picture, int x, int y, bool byShape) {
    if (!picture.IsLoaded()) return;
    // Selected again for each picture, because drawing the previous one may have replaced the DC's
    // clip.
    dc.SelectClipRgn(&pictures);
    picture.DrawOver(&dc, palette, x, y);
    CRgn drawn;
    if (byShape && picture.CreateRegion(&drawn, x, y))
      clip.CombineRgn(&clip, &drawn, RGN_DIFF);
    else
      Subtract(clip, CRect(x, y, x + picture.GetWidth(), y + picture.GetHeight()));
  };
  // The background first: on a deep screen a picture's shape replaces the clip while it draws, so a
  // picture drawn before it would be painted over.
  drawPicture(m_dibBackground[0], 0, 0, true);
  if (snapshotView) {
    const UINT corners[4] = {IDC_MAIN_ALBUM_CORNER_A, IDC_MAIN_ALBUM_CORNER_B, IDC_MAIN_SNAPSHOT_AREA,
                             IDC_MAIN_ALBUM_CORNER_C};
    // The order of corners must match that of m_dibCorners, as one index serves both; entry 4 is
    // the tick picture used further down.
    for (int i = 0; i < 4; ++i) {
      const CRect at = ItemRect(corners[i]);
      if (GetDlgItem(corners[i])) drawPicture(m_dibCorners[i], at.left, at.top, false);
    }
  }
  if (CWnd* side = GetDlgItem(IDC_MAIN_INTERNET_SIDE); side && m_dibSide.IsLoaded()) {
    const CRect b = ChildRect(m_hWnd, side->m_hWnd);
    // Centred over the button with one free row between them: for a button at left 100, top 200
    // and width 60, a picture of 40 by 30 is drawn at 110, 169 and ends at row 198.
    drawPicture(m_dibSide, b.left + (b.Width() - m_dibSide.GetWidth()) / 2, b.top - 1 - m_dibSide.GetHeight(), false);
  }
  CRect client;
  GetClientRect(&client);
  if (m_dibLogo.IsLoaded()) {
    int strip = 0;
    if (m_pSkinFrames[0]) {
      if (const C8DIB* bb = m_pSkinFrames[0]->GetFrame()->GetPiece(CSkinFrame::BB)) strip = bb->GetHeight();
    }
    // The logo's lower edge lies half the frame's bottom strip above the client's edge: with a
    // client bottom of 400, a strip of 20 and a logo 30 high, its top is 360. Without a frame or
    // that piece, strip is 0 and the logo stands on the edge.
    drawPicture(m_dibLogo, 49, client.bottom - strip / 2 - m_dibLogo.GetHeight(), false);
  }
  if (dockedTicks && Visible(m_pSkinFrames[1].get()) && m_dibCorners[4].IsLoaded()) {
    const int top = ChildRect(m_hWnd, m_pSkinFrames[1]->m_hWnd).top;
    // The number of ticks follows from the height between the top of frame 1 and the bottom of the
    // client area.
    const int ticks = mainlayout::TickCount(client.bottom - top);
    for (int i = 0; i < ticks; ++i)
      drawPicture(m_dibCorners[4], mainlayout::kTickX, top + i * mainlayout::kTickStep, false);
  }

  // What is left of clip is covered by no child, frame or picture removed above, so the fill may
  // take the whole paint rectangle without touching them.
  dc.SelectClipRgn(&clip);
  if (HBRUSH brush = GetBackgroundBrush()) ::FillRect(dc.m_hDC, &paint, brush);
  dc.SelectClipRgn(nullptr);
}

// The CPaintDC is created before the minimized case is told apart, since it is what validates the
// update region; without it WM_PAINT would keep coming.
void CMainDlg::OnPaint() {
  CPaintDC dc(this);
  if (IsIconic()) {
    SendMessage(kIconEraseBkgnd, reinterpret_cast<WPARAM>(dc.m_hDC), 0);
    CRect client;
    GetClientRect(&client);
    const int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
    // The added 1 rounds an odd remainder up: a client 37 wide with an icon of 32 gives 3, one 36
    // wide gives 2.
    if (m_hBigIcon) ::DrawIcon(dc.m_hDC, (client.Width() - cx + 1) / 2, (client.Height() - cy + 1) / 2, m_hBigIcon);
    return;
  }
  // The platform only records the priority the paint asks for.
  const HANDLE thread = ::GetCurrentThread();
  const int priority = ::GetThreadPriority(thread);
  ::SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
  CPalette* palette = GetAppPalette();
  CPalette* old = palette ? dc.SelectPalette(palette, FALSE) : nullptr;
  if (palette) dc.RealizePalette();
  CRect paint = dc.m_ps.rcPaint;
  if (paint.IsRectEmpty()) GetClientRect(&paint);
  // Built off-screen and copied whole: the visible children keep their pixels because the dialog clips
  // its children, and the pictures' own clipping never meets the window's region.
  CRect client;
  GetClientRect(&client);
  CDC memory;
  CBitmap picture;
  // The bitmap has the size of the whole client area, not of the paint rectangle, so PaintFace
  // needs no offset. It is made compatible with the window's DC because a new memory DC holds a
  // monochrome bitmap.
  if (memory.CreateCompatibleDC(&dc) && picture.CreateCompatibleBitmap(&dc, client.Width(), client.Height())) {
    CBitmap* before = memory.SelectObject(&picture);
    CPalette* memoryOld = palette ? memory.SelectPalette(palette, FALSE) : nullptr;
    if (palette) memory.RealizePalette();
    PaintFace(memory, paint);
    dc.BitBlt(paint.left, paint.top, paint.Width(), paint.Height(), &memory, paint.left, paint.top, SRCCOPY);
    if (memoryOld) memory.SelectPalette(memoryOld, TRUE);
    // The bitmap must be out of the memory DC before it is destroyed, because GDI does not delete
    // a selected bitmap.
    memory.SelectObject(before);
  }
  for (auto& frame : m_pSkinFrames) {
    if (!Visible(frame.get())) continue;
    CRect r = ChildRect(m_hWnd, frame->m_hWnd);
    CRect meet;
    if (meet.IntersectRect(&r, &paint)) frame->UpdateWindow();
  }
  if (old) dc.SelectPalette(old, TRUE);
  ::SetThreadPriority(thread, priority);
}

BOOL CMainDlg::OnEraseBkgnd(CDC*) {
  // OnPaint draws every pixel of the background.
  return FALSE;
}

// Also called from OnPaletteChanged. RealizePalette returns how many entries were mapped anew;
// with 0 the colours on screen still fit and no repaint is asked for.
BOOL CMainDlg::OnQueryNewPalette() {
  CPalette* palette = GetAppPalette();
  if (!palette || !m_hWnd) return FALSE;
  CClientDC dc(this);
  CPalette* old = dc.SelectPalette(palette, FALSE);
  const UINT changed = dc.RealizePalette();
  if (old) dc.SelectPalette(old, TRUE);
  if (changed == 0) return FALSE;
  if (!IsIconic()) Invalidate(FALSE);
  return CDialog::OnQueryNewPalette();
}

void CMainDlg::OnPaletteChanged(CWnd* pFocusWnd) {
  CDialog::OnPaletteChanged(pFocusWnd);
  const HWND from = pFocusWnd ? pFocusWnd->m_hWnd : nullptr;
  // A change caused by the dialog or one of its children is ignored, as realizing again in answer
  // to it could go round without end. A null window counts as foreign.
  if (from != m_hWnd && !(from && ::IsChild(m_hWnd, from))) OnQueryNewPalette();
}

// The control is found by its window handle, which idFrom holds only when TTF_IDISHWND is set. A
// control that is none of m_pButtons gets an empty text.
BOOL CMainDlg::OnToolTipText(UINT, NMHDR* pNMHDR, LRESULT* pResult) {
  auto* info = reinterpret_cast<NMTTDISPINFO*>(pNMHDR);
  if (!(info->uFlags & TTF_IDISHWND)) return FALSE;
  const HWND tool = reinterpret_cast<HWND>(pNMHDR->idFrom);
  if (!tool || ::GetDlgCtrlID(tool) == 0) return FALSE;
  info->szText[0] = '\0';
  info->lpszText = info->szText;
  info->hinst = nullptr;
  for (const auto& b : m_pButtons) {
    if (b && b->m_hWnd == tool) info->lpszText = const_cast<LPSTR>(static_cast<LPCSTR>(b->GetTipText()));
  }
  if (pResult) *pResult = 0;
  return TRUE;
}

// TRUE means the key is used up and never reaches dialog navigation; FALSE lets
// PreTranslateMessage pass it on.
BOOL CMainDlg::OnKey(const MSG* pMsg) {
  const bool snapshotView = ShellInt(shellid::kViewMode) == 1;
  switch (pMsg->wParam) {
    case VK_TAB: {
      if (!snapshotView || !(::GetKeyState(VK_CONTROL) & 0x8000)) return FALSE;
      const int mode = ShellInt(shellid::kSnapMode);
      // Ctrl+Tab switches between the two snapshot modes: from mode 0 the album button gets the
      // focus and the mode becomes 1, from any other mode the capture button and 0. If the target
      // is disabled nothing changes, but the key is still used up.
      CDIBButton* target = GetButton(mode == 0 ? IDC_SNAPSHOT_ALBUM_MODE : IDC_SNAPSHOT_CAPTURE_MODE);
      if (target && target->IsEnabled()) {
        if (CPropertyStore* store = GetShellStore()) store->SetInt(this, shellid::kSnapMode, mode == 0 ? 1 : 0);
        target->SetFocus();
      }
      return TRUE;
    }
    case VK_RETURN: {
      const HWND focus = ::GetFocus();
      for (const auto& b : m_pButtons) {
        // Return presses the focused button by way of the space bar, instead of the dialog's
        // default button as normal navigation would. The key-up's lParam carries the repeat count
        // 1 and the two top bits that mark a release.
        if (b && b->m_hWnd && b->m_hWnd == focus) {
          ::SendMessageA(focus, WM_KEYDOWN, VK_SPACE, 0);
          ::SendMessageA(focus, WM_KEYUP, VK_SPACE, 0xC0000001);
          return TRUE;
        }
      }
      return FALSE;
    }
    case VK_ESCAPE:
      if (snapshotView) OnSnapCommand(IDC_SNAPSHOT_BACK);
      // Leaving the snapshot view does not use up the key by itself; the full-screen call's answer
      // decides that.
      return LeaveFullScreenByKey();
    case VK_DELETE:
      // Delete is taken only in snapshot mode 1 with a picture in the album and no snapshot being
      // sent or received.
      if (snapshotView && ShellInt(shellid::kSnapMode) == 1 && !IsAlbumEmpty() &&
          ShellInt(shellid::kSendingSnap) == 0 && ShellInt(shellid::kReceivingSnap) == 0) {
        OnSnapCommand(IDC_SNAPSHOT_DELETE);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

// The order matters: touch tones come before everything, then the tooltip sees the message, then
// the dialog's own keys and the context menu, and the menu frame gets it before the base class.
// The first to return TRUE ends the way.
BOOL CMainDlg::PreTranslateMessage(MSG* pMsg) {
  // Only the telephone connection sends a touch tone; the Internet one refuses, and either way the key
  // is used up.
  if (pMsg->message == WM_CHAR && ShellInt(shellid::kDTMFDialing) == 1 && HasActiveConnection()) {
    const char c = static_cast<char>(pMsg->wParam);
    if ((c >= '0' && c <= '9') || c == '*' || c == '#') {
      GetActiveConnection()->SendDigit(c);
      return TRUE;
    }
  }
  if (m_pToolTip && ::GetActiveWindow() == m_hWnd) m_pToolTip->RelayEvent(pMsg);
  // Escape reaches the dialog from the full-screen window too, which is no child of it.
  const bool ours = pMsg->hwnd == m_hWnd || ::IsChild(m_hWnd, pMsg->hwnd) ||
                    (GetFullScreenWnd() && GetFullScreenWnd()->m_hWnd &&
                     (pMsg->hwnd == GetFullScreenWnd()->m_hWnd || ::IsChild(GetFullScreenWnd()->m_hWnd, pMsg->hwnd)));
  if (pMsg->message == WM_KEYDOWN && ours && OnKey(pMsg)) return TRUE;
  if (pMsg->message == WM_RBUTTONDOWN) {
    // The halves are cast to short to keep their sign, as client coordinates can be negative:
    // 0xFFFB must become -5, not 65531.
    POINT screen{static_cast<short>(LOWORD(pMsg->lParam)), static_cast<short>(HIWORD(pMsg->lParam))};
    ::ClientToScreen(pMsg->hwnd, &screen);
    if (OnVideoContextMenu(screen)) return TRUE;
  }
  if (CWnd* frame = GetMenuFrame(); frame && frame->m_hWnd) {
    if (::IsDialogMessageA(frame->m_hWnd, pMsg)) return TRUE;
    if (frame->PreTranslateMessage(pMsg)) return TRUE;
  }
  return CDialog::PreTranslateMessage(pMsg);
}
