// The static control: text, rectangles, frames, etched lines and bitmaps.
#include "user/controls_internal.h"

namespace qz::user::ctl {
namespace {

// Draws the static control and keeps the little it has to remember. StaticProc makes a StaticState
// at WM_NCCREATE and frees it at WM_NCDESTROY; in between, messages store a font or image handle
// and invalidate the window, and Paint later reads the handles back together with the window's
// style. Both handles are borrowed, so neither function deletes them. Missing state is tolerated:
// Paint then uses the default font and shows no image.
struct StaticState {
  HFONT font = nullptr;
  HANDLE image = nullptr;
};

void Paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(hwnd, &ps);
  // EndPaint pairs only with a BeginPaint that succeeded, so this path leaves without it.
  if (!hdc) return;
  auto* s = State<StaticState>(hwnd);
  const DWORD style = Style(hwnd);
  const DWORD type = style & SS_TYPEMASK;
  RECT r;
  GetClientRect(hwnd, &r);
  switch (type) {
    case SS_BLACKRECT:
      Fill(hdc, r, Sys(COLOR_3DDKSHADOW));
      break;
    case SS_GRAYRECT:
      Fill(hdc, r, Sys(COLOR_BTNSHADOW));
      break;
    case SS_WHITERECT:
      Fill(hdc, r, Sys(COLOR_BTNHIGHLIGHT));
      break;
    case SS_BLACKFRAME:
      Frame3d(hdc, r, Sys(COLOR_3DDKSHADOW), Sys(COLOR_3DDKSHADOW));
      break;
    case SS_GRAYFRAME:
      Frame3d(hdc, r, Sys(COLOR_BTNSHADOW), Sys(COLOR_BTNSHADOW));
      break;
    case SS_WHITEFRAME:
      Frame3d(hdc, r, Sys(COLOR_BTNHIGHLIGHT), Sys(COLOR_BTNHIGHLIGHT));
      break;
    case SS_ETCHEDFRAME:
      Etched(hdc, r);
      break;
    // A groove two pixels deep: with r.top at 0, row 0 is shadow and row 1 highlight. The rows
    // below are not touched.
    case SS_ETCHEDHORZ:
      Fill(hdc, RECT{r.left, r.top, r.right, r.top + 1}, Sys(COLOR_BTNSHADOW));
      Fill(hdc, RECT{r.left, r.top + 1, r.right, r.top + 2}, Sys(COLOR_BTNHIGHLIGHT));
      break;
    case SS_ETCHEDVERT:
      Fill(hdc, RECT{r.left, r.top, r.left + 1, r.bottom}, Sys(COLOR_BTNSHADOW));
      Fill(hdc, RECT{r.left + 1, r.top, r.left + 2, r.bottom}, Sys(COLOR_BTNHIGHLIGHT));
      break;
    case SS_OWNERDRAW: {
      HWND parent = GetParent(hwnd);
      DRAWITEMSTRUCT di{ODT_STATIC,
                        static_cast<UINT>(GetDlgCtrlID(hwnd)),
                        0,
                        ODA_DRAWENTIRE,
                        IsWindowEnabled(hwnd) ? 0u : ODS_DISABLED,
                        hwnd,
                        hdc,
                        r,
                        0};
      // The parent draws synchronously into this DC, so the message has to go out before EndPaint.
      // The structure lives on this stack and is gone once the call returns.
      if (parent) SendMessageA(parent, WM_DRAWITEM, static_cast<WPARAM>(di.CtlID), reinterpret_cast<LPARAM>(&di));
      break;
    }
    case SS_BITMAP:
    case SS_ICON: {
      HBRUSH brush = ControlColours(hwnd, hdc, WM_CTLCOLORSTATIC);
      FillRect(hdc, &r, brush);
      BITMAP bm{};
      // A handle that is not a GDI bitmap fails this test and leaves just the background filled
      // above.
      if (s && s->image && GetObjectType(s->image) == OBJ_BITMAP && GetObjectA(s->image, sizeof bm, &bm)) {
        HDC mem = CreateCompatibleDC(hdc);
        HGDIOBJ old = SelectObject(mem, s->image);
        int x = 0, y = 0;
        if (style & SS_CENTERIMAGE) {
          // A 32-pixel bitmap in a 100-pixel client area starts at 34. One of 140 pixels starts at
          // -20, so it is cropped equally on both sides.
          x = (r.right - bm.bmWidth) / 2;
          y = (r.bottom - bm.bmHeight) / 2;
        }
        BitBlt(hdc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
        // The bitmap must leave the memory DC before that DC is deleted, since a bitmap can be
        // selected into only one DC at a time.
        SelectObject(mem, old);
        DeleteDC(mem);
      }
      break;
    }
    default: {
      HBRUSH brush = ControlColours(hwnd, hdc, WM_CTLCOLORSTATIC);
      FillRect(hdc, &r, brush);
      // Set after ControlColours, which gets the same DC, so that grey is the last text colour
      // chosen.
      if (!IsWindowEnabled(hwnd)) SetTextColor(hdc, Sys(COLOR_GRAYTEXT));
      SetBkMode(hdc, TRANSPARENT);
      HGDIOBJ oldFont = SelectObject(hdc, s && s->font ? s->font : DefaultFont());
      UINT format = DT_EXPANDTABS;
      if (type == SS_CENTER)
        format |= DT_CENTER | DT_WORDBREAK;
      else if (type == SS_RIGHT)
        format |= DT_RIGHT | DT_WORDBREAK;
      else if (type == SS_LEFT)
        format |= DT_WORDBREAK;
      else
        format |= DT_SINGLELINE;
      // DT_VCENTER works only with DT_SINGLELINE, so vertically centred text does not wrap.
      if (style & SS_CENTERIMAGE) format |= DT_VCENTER | DT_SINGLELINE;
      if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
      const std::string text = WindowText(hwnd);
      DrawTextA(hdc, text.c_str(), static_cast<int>(text.size()), &r, format);
      SelectObject(hdc, oldFont);
      break;
    }
  }
  EndPaint(hwnd, &ps);
}

}  // namespace

LRESULT StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE:
      MakeState<StaticState>(hwnd);
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_NCDESTROY:
      FreeState<StaticState>(hwnd);
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_PAINT:
      Paint(hwnd);
      return 0;
    case WM_ERASEBKGND:
      // Claims the background is done; Paint fills it itself for text and images, and erasing
      // first would flicker.
      return 1;
    case WM_SETFONT:
      if (auto* s = State<StaticState>(hwnd)) s->font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT: {
      auto* s = State<StaticState>(hwnd);
      return reinterpret_cast<LRESULT>(s ? s->font : nullptr);
    }
    case WM_SETTEXT: {
      // The default procedure stores the new text first, since Paint reads it back from the
      // window.
      const LRESULT r = DefWindowProcA(hwnd, msg, wParam, lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return r;
    }
    case WM_ENABLE:
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case STM_SETIMAGE:
    case STM_SETICON: {
      auto* s = State<StaticState>(hwnd);
      if (!s) return 0;
      HANDLE old = s->image;
      // STM_SETICON carries its handle in wParam, STM_SETIMAGE in lParam. The replaced handle is
      // returned, which lets the caller release it.
      s->image = reinterpret_cast<HANDLE>(msg == STM_SETICON ? wParam : lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETIMAGE:
    case STM_GETICON: {
      auto* s = State<StaticState>(hwnd);
      return reinterpret_cast<LRESULT>(s ? s->image : nullptr);
    }
    case WM_NCHITTEST:
      // Without SS_NOTIFY a static lets the pointer through to what lies beneath.
      return (Style(hwnd) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case WM_LBUTTONDOWN:
      if (Style(hwnd) & SS_NOTIFY) Notify(hwnd, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (Style(hwnd) & SS_NOTIFY) Notify(hwnd, STN_DBLCLK);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

}  // namespace qz::user::ctl
