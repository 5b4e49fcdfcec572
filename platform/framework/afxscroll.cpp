/*
 * Keeps a position on a canvas that may be larger than the window and mirrors it in the window's
 * scroll bars. A bar message reaches its handler through the message map, NewPosition turns the
 * bar's code into a raw target, and ScrollToPosition clamps and stores it, then moves the thumbs
 * and invalidates the view. SetScrollSizes goes through UpdateBars instead, which clamps the
 * position to the same limits.
 */
#include "afxscroll.h"

#include <algorithm>

#include "wndmsg.h"

BEGIN_MESSAGE_MAP(CScrollView, CWnd)
ON_MESSAGE(WM_VSCROLL, OnVScrollMessage)
ON_MESSAGE(WM_HSCROLL, OnHScrollMessage)
END_MESSAGE_MAP()

BOOL CScrollView::SetScrollSizes(int mapMode, CSize total, CSize page, CSize line) {
  // Refused before anything is stored, so the earlier sizes and position stay in force.
  if (mapMode != MM_TEXT || total.cx < 0 || total.cy < 0) return FALSE;
  m_total = total;
  m_page = page;
  m_line = line;
  UpdateBars();
  return TRUE;
}

void CScrollView::UpdateBars() {
  RECT client{0, 0, 0, 0};
  if (m_hWnd != nullptr) ::GetClientRect(m_hWnd, &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  m_verticalBar = m_total.cy > height;
  m_horizontalBar = m_total.cx > width;
  m_position.x = std::clamp<int>(m_position.x, 0, Limit(m_total.cx, width));
  m_position.y = std::clamp<int>(m_position.y, 0, Limit(m_total.cy, height));
  if (m_hWnd == nullptr) return;
  // The last position a bar can reach is max - page + 1: a total of 1000 in a client of 300 gives
  // range 0 to 999, page 300 and last position 700, which equals Limit. An unneeded bar gets the
  // range 0 to 0, which hides it.
  SCROLLINFO v{sizeof(SCROLLINFO), SIF_ALL, 0, m_verticalBar ? m_total.cy - 1 : 0,
               static_cast<UINT>(m_verticalBar ? height : 0), m_position.y, 0};
  ::SetScrollInfo(m_hWnd, SB_VERT, &v, TRUE);
  SCROLLINFO h{sizeof(SCROLLINFO), SIF_ALL, 0, m_horizontalBar ? m_total.cx - 1 : 0,
               static_cast<UINT>(m_horizontalBar ? width : 0), m_position.x, 0};
  ::SetScrollInfo(m_hWnd, SB_HORZ, &h, TRUE);
}

void CScrollView::ScrollToPosition(POINT point) {
  RECT client{0, 0, 0, 0};
  if (m_hWnd != nullptr) ::GetClientRect(m_hWnd, &client);
  const POINT next{std::clamp<int>(point.x, 0, Limit(m_total.cx, client.right - client.left)),
                   std::clamp<int>(point.y, 0, Limit(m_total.cy, client.bottom - client.top))};
  if (next.x == m_position.x && next.y == m_position.y) return;
  m_position = next;
  if (m_hWnd == nullptr) return;
  ::SetScrollPos(m_hWnd, SB_VERT, m_position.y, TRUE);
  ::SetScrollPos(m_hWnd, SB_HORZ, m_position.x, TRUE);
  Invalidate(FALSE);
}

// The result is unclamped and relies on ScrollToPosition: a line up from 10 with a step of 30
// gives -20, which ends as 0.
int CScrollView::NewPosition(int bar, WORD code, int current, int page, int line, int total, int client) const {
  const int lineStep = line > 0 ? line : std::max(1, client / 10);
  const int pageStep = page > 0 ? page : std::max(1, client);
  switch (code) {
    case SB_LINEUP: return current - lineStep;
    case SB_LINEDOWN: return current + lineStep;
    case SB_PAGEUP: return current - pageStep;
    case SB_PAGEDOWN: return current + pageStep;
    case SB_TOP: return 0;
    case SB_BOTTOM: return total;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: {
      // The message itself carries only 16 bits of thumb position; nTrackPos holds the full int,
      // so long canvases can be dragged.
      SCROLLINFO info{sizeof(SCROLLINFO), SIF_TRACKPOS, 0, 0, 0, 0, 0};
      return ::GetScrollInfo(m_hWnd, bar, &info) ? info.nTrackPos : current;
    }
    default: return current;
  }
}

LRESULT CScrollView::OnVScrollMessage(WPARAM wParam, LPARAM) {
  RECT client;
  ::GetClientRect(m_hWnd, &client);
  const int y = NewPosition(SB_VERT, LOWORD(wParam), m_position.y, m_page.cy, m_line.cy, m_total.cy,
                            client.bottom - client.top);
  ScrollToPosition(POINT{m_position.x, y});
  return 0;
}

LRESULT CScrollView::OnHScrollMessage(WPARAM wParam, LPARAM) {
  RECT client;
  ::GetClientRect(m_hWnd, &client);
  const int x = NewPosition(SB_HORZ, LOWORD(wParam), m_position.x, m_page.cx, m_line.cx, m_total.cx,
                            client.right - client.left);
  ScrollToPosition(POINT{x, m_position.y});
  return 0;
}
