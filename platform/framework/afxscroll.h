// The framework's scrolling view: a window whose client area shows part of a taller (or wider) canvas,
// with the window's own scroll bars. Only the text mapping mode is offered: one logical unit is one
// pixel. The view keeps the position; a derived class paints from GetScrollPosition.
#pragma once

#include "afxtypes.h"
#include "gdi/gdi.h"
#include "wnd.h"

class CScrollView : public CWnd {
 public:
  // The sizes given with MM_TEXT: the canvas, a page and a line, per axis. A total of 0 on an axis
  // removes that axis's scroll bar and scrolls it back to 0. Other mapping modes are refused.
  BOOL SetScrollSizes(int mapMode, CSize total, CSize page = {}, CSize line = {});
  // Moves to a point of the canvas, clamped to it; the client area is repainted when it moved.
  void ScrollToPosition(POINT point);
  POINT GetScrollPosition() const { return m_position; }
  CSize GetTotalSize() const { return m_total; }
  // Whether the vertical bar is shown (the canvas is taller than the client area).
  bool HasVerticalBar() const { return m_verticalBar; }

 protected:
  afx_msg LRESULT OnVScrollMessage(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnHScrollMessage(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

 private:
  // The range of positions on one axis: 0 to total less the client extent.
  int Limit(int total, int client) const { return total > client ? total - client : 0; }
  void UpdateBars();
  int NewPosition(int bar, WORD code, int current, int page, int line, int total, int client) const;

  CSize m_total;
  CSize m_page;
  CSize m_line;
  POINT m_position{0, 0};
  bool m_verticalBar = false;
  bool m_horizontalBar = false;
};
