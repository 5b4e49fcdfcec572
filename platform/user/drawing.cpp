/*
 * Paints window decorations onto a caller's device context: 3-D edges built from one-pixel rings,
 * and a caption strip with an icon and title. DrawEdge works on a copy of the rectangle, which
 * Ring shrinks as it goes, so the inner ring and the fill land inside what was drawn before them.
 * DrawCaption narrows its own copy past the icon, so the title starts beside it.
 */
#include "user/drawing.h"

#include <unistd.h>

#include "gdi/gdi.h"
#include "user/menus.h"
#include "user/user.h"
#include "user/userconst.h"
#include "user/userinput.h"

namespace {

// LineTo leaves out its end point, so a line from x 0 to x 10 paints pixels 0 to 9. The old pen
// goes back before DeleteObject, as a pen still selected into a DC must not be deleted.
void Line(HDC hdc, int x0, int y0, int x1, int y1, COLORREF colour) {
  const HPEN pen = CreatePen(PS_SOLID, 1, colour);
  const HGDIOBJ old = SelectObject(hdc, pen);
  MoveToEx(hdc, x0, y0, nullptr);
  LineTo(hdc, x1, y1);
  SelectObject(hdc, old);
  DeleteObject(pen);
}

// One ring of the edge: top-left in `light`, bottom-right in `dark`, inside `r`, then `r` shrinks.
void Ring(HDC hdc, RECT& r, UINT flags, int light, int dark) {
  // A rectangle one pixel wide comes out of the first ring with a width of -1, and the second ring
  // then stops here.
  if (r.right - r.left <= 0 || r.bottom - r.top <= 0) return;
  const COLORREF tl = GetSysColor(light), br = GetSysColor(dark);
  if (flags & BF_LEFT) Line(hdc, r.left, r.top, r.left, r.bottom, tl);
  if (flags & BF_TOP) Line(hdc, r.left, r.top, r.right, r.top, tl);
  // Right and bottom are exclusive, hence the - 1. These two sides are drawn last, so the dark
  // colour takes the top-right and bottom-left corners.
  if (flags & BF_RIGHT) Line(hdc, r.right - 1, r.top, r.right - 1, r.bottom, br);
  if (flags & BF_BOTTOM) Line(hdc, r.left, r.bottom - 1, r.right, r.bottom - 1, br);
  // Only the sides drawn move in: 20 by 20 becomes 18 by 18 with BF_RECT, but 19 by 20 with
  // BF_LEFT alone.
  if (flags & BF_LEFT) ++r.left;
  if (flags & BF_TOP) ++r.top;
  if (flags & BF_RIGHT) --r.right;
  if (flags & BF_BOTTOM) --r.bottom;
}

}  // namespace

BOOL DrawEdge(HDC hdc, RECT* rect, UINT edge, UINT flags) {
  if (hdc == nullptr || rect == nullptr) return FALSE;
  RECT r = *rect;
  if (edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER)) {
    // When both outer bits are set, raised wins; the inner pair below follows the same rule.
    const bool raised = (edge & BDR_RAISEDOUTER) != 0;
    Ring(hdc, r, flags, raised ? COLOR_3DLIGHT : COLOR_BTNSHADOW, raised ? COLOR_3DDKSHADOW : COLOR_BTNHIGHLIGHT);
  }
  if (edge & (BDR_RAISEDINNER | BDR_SUNKENINNER)) {
    const bool raised = (edge & BDR_RAISEDINNER) != 0;
    Ring(hdc, r, flags, raised ? COLOR_BTNHIGHLIGHT : COLOR_3DDKSHADOW, raised ? COLOR_BTNSHADOW : COLOR_3DLIGHT);
  }
  if ((flags & BF_MIDDLE) && r.right > r.left && r.bottom > r.top) FillRect(hdc, &r, GetSysColorBrush(COLOR_BTNFACE));
  if (flags & BF_ADJUST) *rect = r;
  return TRUE;
}

BOOL DrawCaption(HWND hwnd, HDC hdc, const RECT* rect, UINT flags) {
  if (hdc == nullptr || rect == nullptr) return FALSE;
  // DC_INBUTTON is tested before DC_ACTIVE and wins over it; the title colour below keeps the same
  // order so that text and background match.
  const int face = (flags & DC_INBUTTON) ? COLOR_BTNFACE
                   : (flags & DC_ACTIVE) ? COLOR_ACTIVECAPTION
                                         : COLOR_INACTIVECAPTION;
  RECT r = *rect;
  FillRect(hdc, &r, GetSysColorBrush(face));
  const int size = GetSystemMetrics(SM_CXSMICON);
  if (flags & DC_ICON) {
    HICON icon = nullptr;
    DWORD process = 0;
    if (hwnd != nullptr && GetWindowThreadProcessId(hwnd, &process) != 0 && process == static_cast<DWORD>(getpid())) {
      icon = reinterpret_cast<HICON>(GetClassLongPtrA(hwnd, GCLP_HICONSM));
      if (icon == nullptr) icon = reinterpret_cast<HICON>(GetClassLongPtrA(hwnd, GCLP_HICON));
    }
    if (icon == nullptr) icon = LoadIconA(nullptr, IDI_APPLICATION);
    // A 16-pixel icon in an 18-pixel strip starts one pixel down. With one pixel left free on
    // either side, it takes 18 pixels of the strip's width.
    const int y = r.top + (r.bottom - r.top - size) / 2;
    DrawIconEx(hdc, r.left + 1, y, icon, size, size, 0, nullptr, DI_NORMAL);
    r.left += size + 2;
  }
  if ((flags & DC_TEXT) && hwnd != nullptr) {
    // Room for 260 characters and the terminator; a longer title is cut.
    char title[261] = "";
    GetWindowTextA(hwnd, title, sizeof title);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, GetSysColor((flags & DC_INBUTTON) ? COLOR_BTNTEXT
                                  : (flags & DC_ACTIVE) ? COLOR_CAPTIONTEXT
                                                        : COLOR_INACTIVECAPTIONTEXT));
    DrawTextA(hdc, title, -1, &r, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
  }
  return TRUE;
}
