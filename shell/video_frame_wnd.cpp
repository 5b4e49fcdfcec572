/*
 * Draws and sizes the borders around the video pictures and runs the undocked popup. Settings are
 * read fresh from the shell store on every call, turned into plain facts, and handed to the
 * videoframe functions, which work out the sizes. Each position change of a bordered frame flows
 * inward to the video window, which is resized and centred, and then outward to the parent as
 * InternalMessage(), which the popup answers by refitting itself around its child. A corner drag
 * temporarily turns the child frame into a popup, and the end of the drag puts it back.
 */
#include "video_frame_wnd.h"

#include <cstring>

#include "main_dlg_store.h"
#include "phone_app.h"
#include "shellbase/c8pal.h"
#include "shellbase/shell_ids.h"
#include "user/movesize.h"
#include "win32.h"

using maindlg::SetShellInt;
using maindlg::ShellInt;

namespace {

// A re-layout moves frames, which must not start another re-layout.
bool g_relayoutUnderWay = false;

bool RemoteUsesDirectX() {
  const auto* host = dynamic_cast<const IVideoFrameHost*>(AfxGetMainWnd());
  return host && host->RemoteVideoUsesDirectX();
}

// The version and call type come from the caller so that sizes can be asked for a call other than
// the stored one; the state and both extension values still come from the store.
videoframe::CallFacts CallFactsNow(int remoteVersion, int callType) {
  videoframe::CallFacts f;
  f.callState = ShellInt(shellid::kCallState);
  f.callType = callType;
  f.lxq = ShellInt(shellid::kLXQ);
  f.remoteLxq = ShellInt(shellid::kRemoteOmbrelLXQ);
  f.remoteVersion = remoteVersion;
  return f;
}

videoframe::CallFacts CallFactsNow() {
  return CallFactsNow(ShellInt(shellid::kRemoteOmbrelVersion), ShellInt(shellid::kCallType));
}

CRect WindowRectOf(HWND hwnd) {
  CRect r;
  ::GetWindowRect(hwnd, &r);
  return r;
}

// A screen rectangle in `hwnd`'s client coordinates.
CRect ToClient(HWND hwnd, CRect r) {
  // Only the top-left corner is converted and the rectangle is then shifted by the difference, so
  // width and height stay as they were. A corner at screen (110, 70) in a window whose client area
  // starts at (100, 50) becomes (10, 20).
  POINT tl{r.left, r.top};
  ::ScreenToClient(hwnd, &tl);
  r.OffsetRect(tl.x - r.left, tl.y - r.top);
  return r;
}


// Each half is read as a signed 16-bit number, because positions left of or above the origin are
// negative: a low word of 0xFFF6 must give -10, not 65526.
POINT PointOf(LPARAM lParam) { return POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))}; }

}  // namespace

// Requests alternate. The first one invalidates the dirty area without erasing and sets m_pending;
// the erase that comes with the resulting repaint only clears the flag. An empty clip box leaves
// the flag alone, since no repaint would follow to clear it.
LRESULT DeferredErase::On(HWND hwnd, WPARAM wParam) {
  // The platform erases on every paint, so the repaint this asks for must not ask again.
  if (m_pending) {
    m_pending = false;
    return 0;
  }
  RECT dirty{};
  if (::GetClipBox(reinterpret_cast<HDC>(wParam), &dirty) != ERROR && !::IsRectEmpty(&dirty)) {
    m_pending = true;
    ::InvalidateRect(hwnd, &dirty, FALSE);
  }
  return 0;
}

bool IsLocalVideoWindow(const CWnd* window) {
  if (!window) return false;
  // The class is matched by its name, walking up the base classes, so its declaration is not
  // needed here. The string must follow any renaming of the class, as the compiler will not notice
  // a mismatch.
  for (const CRuntimeClass* c = window->GetRuntimeClass(); c; c = c->m_pBaseClass)
    if (c->m_lpszClassName && std::strcmp(c->m_lpszClassName, "CLocalVideoWnd") == 0) return true;
  return false;
}

bool FocusInApplication(const CWnd* window) {
  if (!window || !window->m_hWnd) return false;
  HWND focus = ::GetFocus();
  // GetFocus returns null when the focus belongs to another thread's window, which counts as
  // outside the application.
  if (!focus) return false;
  // The top-level window, then up its owners.
  HWND top = window->m_hWnd;
  while (HWND up = ::GetParent(top)) top = up;
  while (HWND owner = ::GetWindow(top, GW_OWNER)) top = owner;
  return focus == top || ::IsChild(top, focus);
}

IMPLEMENT_DYNAMIC(CVideoFrameWnd, CWnd)

CVideoFrameWnd::CVideoFrameWnd() : m_pSkin(std::make_unique<CSkinFrame>("IDB_VFR", GetAppPalette())) {
  m_extra = SIZE{m_pSkin->GetFrameWidth(), m_pSkin->GetFrameHeight()};
}

CVideoFrameWnd::~CVideoFrameWnd() {
  // The window must go while this class is still whole, because the messages sent during
  // destruction arrive in its WindowProc and use its members. The video window, being a child by
  // then, is destroyed along with it.
  if (m_hWnd) DestroyWindow();
}

BOOL CVideoFrameWnd::Create(const RECT& rect, CWnd* parent, CWnd* video) {
  const LPCSTR cls = AfxRegisterWndClass(0, nullptr, nullptr);
  if (!CWnd::Create(cls, IsLocalVideoWindow(video) ? "local" : "remote", WS_CHILD, rect, parent, 0)) return FALSE;
  // Set only after the window exists, so messages sent during creation find no video and leave it
  // alone.
  m_pVideo = video;
  if (m_pVideo && m_pVideo->m_hWnd) ::SetParent(m_pVideo->m_hWnd, m_hWnd);
  ResizeToClass();
  // Needed even after ResizeToClass, which does nothing for class 0 and so brings no position
  // change that would place the video.
  CenterVideo();
  ShowWindow(SW_SHOW);
  return TRUE;
}

void CVideoFrameWnd::SetThinBorder(BOOL thin) {
  m_bThinBorder = thin;
  // The extra size is the border of both sides together: 2 means one pixel left and one right.
  // Nothing is resized or repainted here, so an existing window keeps its size until ResizeToClass
  // or a layout runs.
  m_extra = thin ? SIZE{2, 2} : SIZE{m_pSkin->GetFrameWidth(), m_pSkin->GetFrameHeight()};
}

videoframe::ClassFacts CVideoFrameWnd::ClassFactsNow() const {
  videoframe::ClassFacts c;
  // Only the window handle is tested. The CWnd object behind m_pVideo has to be alive whenever the
  // frame is used, since its handle and run-time class are read through the pointer.
  c.hasVideo = m_pVideo && ::IsWindow(m_pVideo->m_hWnd);
  c.local = IsLocalVideoWindow(m_pVideo);
  c.pictureInPicture = ShellInt(shellid::kPictureInPicture) != 0;
  c.localSize = ShellInt(shellid::kLocalSize);
  c.remoteSize = ShellInt(shellid::kRemoteSize);
  return c;
}

int CVideoFrameWnd::GetSizeClass(BOOL remoteFollows) const {
  return videoframe::SizeClass(ClassFactsNow(), remoteFollows != FALSE);
}

SIZE CVideoFrameWnd::GetPreferredSize(int sizeClass, int remoteVersion, int callType) {
  return videoframe::PreferredSize(sizeClass, CallFactsNow(remoteVersion, callType));
}

SIZE CVideoFrameWnd::GetMinimumSize(int sizeClass, int remoteVersion, int callType) {
  return videoframe::MinimumSize(sizeClass, CallFactsNow(remoteVersion, callType));
}

void CVideoFrameWnd::ResizeToClass() {
  if (!m_hWnd) return;
  const int cls = GetSizeClass(TRUE);
  // In picture-in-picture the layout gives the size.
  if (cls == videoframe::kClassNone) return;
  const SIZE video = GetPreferredSize(cls, ShellInt(shellid::kRemoteOmbrelVersion), ShellInt(shellid::kCallType));
  // With a 320 x 240 video and the thin border the frame becomes 322 x 242. If it already has that
  // size, it goes to 322 x 243 without redrawing and back, and the position change places the
  // video.
  const int w = video.cx + m_extra.cx, h = video.cy + m_extra.cy;
  const CRect now = WindowRectOf(m_hWnd);
  const UINT flags = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
  // The same size would bring no resize notification, and the video must be placed again.
  if (now.Width() == w && now.Height() == h) SetWindowPos(nullptr, 0, 0, w, h + 1, flags | SWP_NOREDRAW);
  SetWindowPos(nullptr, 0, 0, w, h, flags);
}

void CVideoFrameWnd::KeepAspect(RECT* rect) const {
  if (!rect) return;
  const bool shrink = IsLocalVideoWindow(m_pVideo) && ShellInt(shellid::kPictureInPicture) == 1;
  *rect = videoframe::KeepAspect(*rect, m_extra, shrink);
}

videoframe::TrackLimits CVideoFrameWnd::GetTrackingLimits() const {
  return videoframe::TrackingLimits(ClassFactsNow(), ShellInt(shellid::kNoConstrainGuest) == 0, m_extra,
                                    CallFactsNow());
}

void CVideoFrameWnd::CenterVideo() {
  if (!m_pVideo || !::IsWindow(m_pVideo->m_hWnd)) return;
  // Half the difference is used as a position inside the frame, which works because the frame has
  // no platform border and its client area starts at its window corner. With a total border of 7
  // the video starts at 3, leaving 4 on the far side.
  const CRect frame = WindowRectOf(m_hWnd), video = WindowRectOf(m_pVideo->m_hWnd);
  ::SetWindowPos(m_pVideo->m_hWnd, nullptr, (frame.Width() - video.Width()) / 2, (frame.Height() - video.Height()) / 2,
                 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CVideoFrameWnd::PaintBorder() {
  if (!m_bThinBorder) {
    m_pSkin->PaintNonClient(this, !RemoteUsesDirectX());
    return;
  }
  HDC dc = ::GetWindowDC(m_hWnd);
  if (!dc) return;
  const CRect r = WindowRectOf(m_hWnd);
  HBRUSH white = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
  // A window DC has its origin at the window's own corner, so the rectangle starts at (0, 0) and
  // not at the screen position. FrameRect draws one pixel wide, matching the extra size of 2.
  const RECT edge{0, 0, r.Width(), r.Height()};
  ::FrameRect(dc, &edge, white);
  ::ReleaseDC(m_hWnd, dc);
}

// Seven of the platform's sizing hits are turned into client hits, so those edges cannot start a
// drag. The bottom-right area is worked out by hand, as the border is part of the client area:
// with a right edge at 500 and an extra width of 8, x from 492 to 499 counts. It is offered for
// sizing only while the remote video uses DirectX and the application has the focus.
LRESULT CVideoFrameWnd::HitTest(LPARAM lParam) {
  const LRESULT hit = Default();
  switch (hit) {
    case HTLEFT:
    case HTRIGHT:
    case HTTOP:
    case HTTOPLEFT:
    case HTTOPRIGHT:
    case HTBOTTOM:
    case HTBOTTOMLEFT:
      return HTCLIENT;
    default:
      break;
  }
  const POINT p = PointOf(lParam);
  const CRect r = WindowRectOf(m_hWnd);
  const bool corner = p.x >= r.right - m_extra.cx && p.x < r.right && p.y >= r.bottom - m_extra.cy && p.y < r.bottom;
  if (corner && RemoteUsesDirectX() && FocusInApplication(this)) return HTBOTTOMRIGHT;
  return hit;
}

// In call states other than these three the press is swallowed and no drag starts. Otherwise the
// screen position is read before the parent changes, because afterwards the same numbers would be
// measured from a different origin. The frame stays hidden during the switch and is shown again
// without being activated. While it is a popup it has no parent to notify, so resizing does not
// trigger the old parent's layout.
LRESULT CVideoFrameWnd::OnCornerPress(WPARAM wParam, LPARAM lParam) {
  const int state = ShellInt(shellid::kCallState);
  if (state != 1 && state != 5 && state != 10) return 0;
  // The sizing loop runs on a top-level window, so the frame leaves its parent for the drag.
  m_pParent = GetParent();
  const CRect screen = WindowRectOf(m_hWnd);
  ShowWindow(SW_HIDE);
  ::SetWindowLongA(m_hWnd, GWL_STYLE, static_cast<LONG>((GetStyle() & ~WS_CHILD) | WS_POPUP));
  ::SetParent(m_hWnd, nullptr);
  SetWindowPos(nullptr, screen.left, screen.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(SW_SHOWNA);
  return DefWindowProc(WM_NCLBUTTONDOWN, wParam, lParam);
}

// Runs at the end of every move or size loop, but acts only if OnCornerPress stored a parent. The
// pointer is cleared first, so one drag leads to one return. If the parent window has gone
// meanwhile, the frame stays a popup.
void CVideoFrameWnd::Reattach() {
  if (!m_pParent) return;
  CWnd* parent = m_pParent;
  m_pParent = nullptr;
  if (!::IsWindow(parent->m_hWnd)) return;
  const CRect screen = WindowRectOf(m_hWnd);
  POINT at{screen.left, screen.top};
  parent->ScreenToClient(&at);
  ::SetWindowLongA(m_hWnd, GWL_STYLE, static_cast<LONG>((GetStyle() & ~WS_POPUP) | WS_CHILD));
  ::SetParent(m_hWnd, parent->m_hWnd);
  // The same place on the screen, now in the parent's coordinates, at the top of the z-order.
  SetWindowPos(&CWnd::wndTop, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

LRESULT CVideoFrameWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZING: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (!r) break;
      // The proposed rectangle is shifted back to the frame's present corner with its size kept,
      // so only the bottom-right corner moves. For a frame at (100, 50), a proposal of (90, 40,
      // 400, 300) becomes (100, 50, 410, 310) before the aspect is corrected.
      const CRect now = WindowRectOf(m_hWnd);
      ::OffsetRect(r, now.left - r->left, now.top - r->top);
      KeepAspect(r);
      return TRUE;
    }
    case WM_GETMINMAXINFO: {
      // The base class goes first, so that the limits written below replace its defaults.
      const LRESULT result = CWnd::WindowProc(message, wParam, lParam);
      if (auto* mm = reinterpret_cast<MINMAXINFO*>(lParam)) {
        const videoframe::TrackLimits t = GetTrackingLimits();
        mm->ptMinTrackSize = POINT{t.min.cx, t.min.cy};
        mm->ptMaxTrackSize = POINT{t.max.cx, t.max.cy};
      }
      return result;
    }
    case WM_NCHITTEST:
      return HitTest(lParam);
    case WM_NCLBUTTONDOWN:
      if (wParam == HTBOTTOMRIGHT) return OnCornerPress(wParam, lParam);
      break;
    case WM_EXITSIZEMOVE: {
      const LRESULT result = CWnd::WindowProc(message, wParam, lParam);
      Reattach();
      return result;
    }
    case WM_WINDOWPOSCHANGED: {
      const LRESULT result = CWnd::WindowProc(message, wParam, lParam);
      if (m_pVideo && ::IsWindow(m_pVideo->m_hWnd)) {
        // The video gets whatever the border leaves, without a redraw, and must have its new size
        // before CenterVideo measures it.
        const CRect frame = WindowRectOf(m_hWnd);
        ::SetWindowPos(m_pVideo->m_hWnd, nullptr, 0, 0, frame.Width() - m_extra.cx, frame.Height() - m_extra.cy,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
        CenterVideo();
      }
      // SendMessage returns only after the parent has finished its layout, so position changes
      // made by that layout arrive while the flag is set. They still resize their own video but
      // send nothing further, which ends the recursion, also between two different frames.
      if (!g_relayoutUnderWay) {
        g_relayoutUnderWay = true;
        if (HWND parent = ::GetParent(m_hWnd)) ::SendMessageA(parent, InternalMessage(), 0, 0);
        g_relayoutUnderWay = false;
      }
      PaintBorder();
      return result;
    }
    case WM_ERASEBKGND:
      return m_erase.On(m_hWnd, wParam);
    // The window class is registered without a cursor, so the arrow has to be set by hand.
    case WM_MOUSEMOVE:
      ::SetCursor(::LoadCursorA(nullptr, IDC_ARROW));
      return 0;
    case WM_NCPAINT:
      PaintBorder();
      return 0;
    case WM_PAINT: {
      // The platform sends WM_NCPAINT only to windows with a frame of their own, so the border that fills
      // this window's edge is painted with its client.
      const LRESULT result = CWnd::WindowProc(message, wParam, lParam);
      PaintBorder();
      return result;
    }
    default:
      break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

CFloatingVideoFrameWnd::~CFloatingVideoFrameWnd() {
  if (m_hWnd) DestroyWindow();
}

BOOL CFloatingVideoFrameWnd::Create(CWnd* target, CWnd* owner, LPCSTR title, HICON smallIcon, HICON bigIcon,
                                    CWnd* dockRef, CBrush* brush) {
  // The target, reference window and brush are kept as plain pointers and are not freed here. They
  // are stored before the window is created, so messages sent during creation can already use
  // them.
  m_pTarget = target;
  m_pDockRef = dockRef;
  m_pBrush = brush;
  const DWORD exStyle = ShellInt(shellid::kOnTop) == 1 ? WS_EX_TOPMOST : 0;
  if (!CWnd::CreateEx(exStyle, AfxRegisterWndClass(0, nullptr, nullptr), title,
                      WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 100, 100, 240, 220,
                      owner ? owner->m_hWnd : nullptr, nullptr))
    return FALSE;
  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
  SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
  if (HMENU menu = ::GetSystemMenu(m_hWnd, FALSE)) ::EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  return TRUE;
}

bool CFloatingVideoFrameWnd::ChildContains(POINT client) const {
  if (!m_pChild || !::IsWindow(m_pChild->m_hWnd)) return false;
  return ToClient(m_hWnd, WindowRectOf(m_pChild->m_hWnd)).PtInRect(client);
}

// The margin is the part of the client area not covered by the child; it serves as a handle for
// dragging the popup. Without a live child that is the whole client area.
bool CFloatingVideoFrameWnd::OnMargin(POINT client) const {
  CRect r;
  GetClientRect(&r);
  return r.PtInRect(client) && !ChildContains(client);
}

void CFloatingVideoFrameWnd::Fit() {
  SIZE child{};
  const bool hasChild = m_pChild && ::IsWindow(m_pChild->m_hWnd);
  if (hasChild) {
    const CRect c = WindowRectOf(m_pChild->m_hWnd);
    child = SIZE{c.Width(), c.Height()};
  }
  const SIZE size =
      videoframe::FloatingSize(hasChild ? &child : nullptr, GetSystemMetrics(SM_CYCAPTION), GetSystemMetrics(SM_CYDLGFRAME));
  const CRect before = WindowRectOf(m_hWnd);
  SetWindowPos(nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  const CRect after = WindowRectOf(m_hWnd);
  // Shrinking from the right can leave a window that hangs over the left side wholly off the
  // screen. It then keeps its old right edge: a window from -200 to 100 shrunk to a width of 150
  // would end at -50, so it is moved to start at -50 and end at 100.
  if (after.right < 0)
    SetWindowPos(nullptr, before.right - after.Width(), after.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (hasChild) {
    CRect client;
    GetClientRect(&client);
    ::SetWindowPos(m_pChild->m_hWnd, nullptr, (client.Width() - child.cx) / 2, (client.Height() - child.cy) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void CFloatingVideoFrameWnd::Paint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  if (!dc) return;
  HPALETTE old = nullptr;
  if (CPalette* palette = GetAppPalette(); palette && palette->m_hObject) {
    old = ::SelectPalette(dc, static_cast<HPALETTE>(palette->m_hObject), FALSE);
    ::RealizePalette(dc);
  }
  CRect client;
  GetClientRect(&client);
  // The popup has no WS_CLIPCHILDREN style, so the child's area is cut out by hand; otherwise the
  // brush would paint over the picture.
  if (m_pChild && ::IsWindow(m_pChild->m_hWnd)) {
    const CRect child = ToClient(m_hWnd, WindowRectOf(m_pChild->m_hWnd));
    ::ExcludeClipRect(dc, child.left, child.top, child.right, child.bottom);
  }
  if (m_pBrush && m_pBrush->m_hObject) ::FillRect(dc, &client, static_cast<HBRUSH>(m_pBrush->m_hObject));
  if (old) ::SelectPalette(dc, old, FALSE);
  ::EndPaint(m_hWnd, &ps);
}

void CFloatingVideoFrameWnd::OnMoveEnded() {
  const CRect frame = WindowRectOf(m_hWnd);
  const bool docks = m_pDockRef && ::IsWindow(m_pDockRef->m_hWnd) && ShellInt(shellid::kViewMode) == 0 &&
                     videoframe::DocksAt(frame, WindowRectOf(m_pDockRef->m_hWnd), GetSystemMetrics(SM_CYCAPTION));
  // The position is stored only when the popup stays undocked, so docking leaves the last undocked
  // place in the store.
  if (!docks) {
    SetShellInt(nullptr, shellid::kUndockedXPosition, frame.left);
    SetShellInt(nullptr, shellid::kUndockedYPosition, frame.top);
  } else if (m_pTarget && ::IsWindow(m_pTarget->m_hWnd)) {
    // Posted, not sent, so the handling of WM_EXITSIZEMOVE finishes before the target acts on the
    // dock command.
    m_pTarget->PostMessage(WM_COMMAND, kDockCommand, 0);
  }
}

LRESULT CFloatingVideoFrameWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == InternalMessage()) {
    // Only a zero wParam refits the window; other values just repaint it.
    if (wParam == 0) Fit();
    Invalidate(TRUE);
    UpdateWindow();
    return 0;
  }
  switch (message) {
    case WM_PAINT:
      Paint();
      return 0;
    case WM_ERASEBKGND:
      return m_erase.On(m_hWnd, wParam);
    case WM_CLOSE:
      // A close request minimizes the popup instead of destroying it.
      ShowWindow(SW_SHOWMINNOACTIVE);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are used by the system itself, so 0xF122 must still
      // match SC_RESTORE, 0xF120. The refit is posted so that it runs after the restore below has
      // taken place.
      if ((wParam & 0xFFF0) == SC_RESTORE) PostMessage(InternalMessage(), 0, 0);
      break;
    case WM_EXITSIZEMOVE: {
      const LRESULT result = CWnd::WindowProc(message, wParam, lParam);
      OnMoveEnded();
      return result;
    }
    case WM_LBUTTONDOWN:
      // A press on the margin is passed on as a press on the caption, which lets the platform move
      // the window. The capture taken in WM_MOUSEMOVE is given up first, and the cursor position
      // is fetched again because non-client messages carry screen coordinates.
      if (OnMargin(PointOf(lParam))) {
        ::ReleaseCapture();
        ::SetCursor(::LoadCursorA(AfxGetResourceHandle(), "IDC_CLOSED_HAND"));
        POINT cursor{};
        ::GetCursorPos(&cursor);
        PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
        return 0;
      }
      break;
    case WM_MOUSEMOVE: {
      const POINT p = PointOf(lParam);
      if (!OnMargin(p)) {
        if (::GetCapture() == m_hWnd) ::ReleaseCapture();
        ::SetCursor(::LoadCursorA(nullptr, IDC_ARROW));
      } else if (FocusInApplication(this)) {
        ::SetCursor(::LoadCursorA(AfxGetResourceHandle(), "IDC_OPENED_HAND"));
        // With the capture held, the popup still hears the mouse after it has moved onto the child
        // or out of the window, and can then restore the arrow and release the capture.
        if (::GetCapture() != m_hWnd) ::SetCapture(m_hWnd);
      }
      return 0;
    }
    default:
      break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}
