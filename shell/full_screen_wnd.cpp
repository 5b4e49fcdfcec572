/*
 * Borrows existing video windows for full-screen display by making them children of popups, and
 * gives them back on destruction. CFullScreenWnd takes the remote video and owns the CPipWnd that
 * takes the local one. Each constructor notes the previous parent before it moves a window, and
 * each destructor returns the window before destroying its popup. Both window procedures try
 * HandleCommon first and leave the remaining messages to CWnd.
 */
#include "full_screen_wnd.h"

#include "phone_app.h"
#include "user/sysparams.h"
#include "video_frame_rules.h"
#include "win32.h"

namespace {

LPCSTR PopupClass() { return AfxRegisterWndClass(CS_HREDRAW | CS_VREDRAW, nullptr, nullptr); }

// Both windows: paint in one colour, never erase, and close by asking the main window to leave full screen.
bool HandleCommon(CWnd& wnd, UINT message, int stockBrush, LRESULT* result) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (HDC dc = ::BeginPaint(wnd.m_hWnd, &ps)) {
        RECT client{};
        ::GetClientRect(wnd.m_hWnd, &client);
        ::FillRect(dc, &client, static_cast<HBRUSH>(::GetStockObject(stockBrush)));
        ::EndPaint(wnd.m_hWnd, &ps);
      }
      *result = 0;
      return true;
    }
    // WM_PAINT fills the whole client area, so erasing first would only add flicker.
    case WM_ERASEBKGND:
      *result = 0;
      return true;
    // Handled here so that the default processing does not destroy the window. The request is
    // posted, so WM_CLOSE has returned before the main window acts on it.
    case WM_CLOSE:
      if (CWnd* main = AfxGetMainWnd()) main->PostMessage(InternalMessage(), 3, 0);
      *result = 0;
      return true;
    default:
      return false;
  }
}

}  // namespace

CPipWnd::CPipWnd(CWnd* fullScreen, CWnd* local, const RECT& rect) : m_pLocal(local) {
  if (!CreateEx(0, PopupClass(), nullptr, WS_POPUP, rect, fullScreen, 0)) return;
  if (m_pLocal && ::IsWindow(m_pLocal->m_hWnd)) {
    // Parent and rectangle are read before SetParent, which replaces the one and may change the
    // other.
    m_hPrevParent = ::GetParent(m_pLocal->m_hWnd);
    ::GetWindowRect(m_pLocal->m_hWnd, &m_prevRect);
    // A child is placed in its parent's client coordinates, so the screen rectangle is converted
    // for the later restore. Without a parent it stays in screen coordinates.
    if (m_hPrevParent) {
      POINT tl{m_prevRect.left, m_prevRect.top}, br{m_prevRect.right, m_prevRect.bottom};
      ::ScreenToClient(m_hPrevParent, &tl);
      ::ScreenToClient(m_hPrevParent, &br);
      m_prevRect = RECT{tl.x, tl.y, br.x, br.y};
    }
    ::SetParent(m_pLocal->m_hWnd, m_hWnd);
    ::SetWindowPos(m_pLocal->m_hWnd, nullptr, 2, 2, rect.right - rect.left - 4, rect.bottom - rect.top - 4,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ShowWindow(SW_SHOW);
}

CPipWnd::~CPipWnd() {
  // Handed back only while it is still a child of this popup; a window that has since been moved
  // elsewhere is left there. This comes before DestroyWindow, which destroys child windows too.
  if (m_pLocal && ::IsWindow(m_pLocal->m_hWnd) && ::GetParent(m_pLocal->m_hWnd) == m_hWnd) {
    ::SetParent(m_pLocal->m_hWnd, m_hPrevParent);
    ::SetWindowPos(m_pLocal->m_hWnd, nullptr, m_prevRect.left, m_prevRect.top, m_prevRect.right - m_prevRect.left,
                   m_prevRect.bottom - m_prevRect.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (m_hWnd) DestroyWindow();
}

LRESULT CPipWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (HandleCommon(*this, message, WHITE_BRUSH, &result)) return result;
  return CWnd::WindowProc(message, wParam, lParam);
}

CFullScreenWnd::CFullScreenWnd(CWnd* owner, CWnd* video, CWnd* local, BOOL pictureInPicture)
    : m_bPictureInPicture(pictureInPicture), m_pVideo(video), m_pLocal(local) {
  const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
  if (!CreateEx(0, PopupClass(), nullptr, WS_POPUP, 0, 0, cx, cy, owner ? owner->m_hWnd : nullptr, nullptr)) return;
  if (m_pVideo && ::IsWindow(m_pVideo->m_hWnd)) {
    m_hPrevParent = ::GetParent(m_pVideo->m_hWnd);
    ::SetParent(m_pVideo->m_hWnd, m_hWnd);
    ::SetWindowPos(m_pVideo->m_hWnd, nullptr, 0, 0, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Needs the window created above, since the picture's place is worked out from its client size.
  // The picture's popup is owned by this window, so it stays above it although this one is shown
  // later.
  ShowPictureInPicture(pictureInPicture);
  ::ImmAssociateContext(m_hWnd, nullptr);
  ShowWindow(SW_SHOW);
}

CFullScreenWnd::~CFullScreenWnd() {
  // The picture goes first so that it can return the local video; destroying this window would
  // also destroy the popup it owns, with the video inside.
  m_pPip.reset();
  if (m_pVideo && ::IsWindow(m_pVideo->m_hWnd) && ::GetParent(m_pVideo->m_hWnd) == m_hWnd)
    ::SetParent(m_pVideo->m_hWnd, m_hPrevParent);
  if (m_hWnd) DestroyWindow();
}

void CFullScreenWnd::ShowPictureInPicture(BOOL on) {
  m_bPictureInPicture = on;
  if (!on) {
    m_pPip.reset();
    return;
  }
  // A repeated call keeps the existing picture. Without a window only the flag is recorded.
  if (m_pPip || !m_hWnd) return;
  RECT client{};
  GetClientRect(&client);
  m_pPip = std::make_unique<CPipWnd>(this, m_pLocal, videoframe::PipRect(SIZE{client.right, client.bottom}));
}

BOOL CFullScreenWnd::PictureInPictureHitTest(POINT screen) const {
  if (!m_pPip || !m_pPip->m_hWnd) return FALSE;
  RECT r{};
  m_pPip->GetWindowRect(&r);
  return ::PtInRect(&r, screen);
}

LRESULT CFullScreenWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (HandleCommon(*this, message, BLACK_BRUSH, &result)) return result;
  return CWnd::WindowProc(message, wParam, lParam);
}
