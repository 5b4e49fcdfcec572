// The system classes and what the controls share: colours from the parent, notifications, 3-D edges.
#include <cstring>
#include <string>
#include <vector>
#include <mutex>

#include "user/commctl_internal.h"
#include "user/commctrl.h"
#include "user/controls_internal.h"
#include "user/remote.h"

namespace qz::user {

// Registers the system window classes and gives the controls their shared helpers. Registration
// runs once per process under call_once, so any thread may ask for it and repeated calls cost
// little. When a control paints, ControlColours sets default colours in the DC, lets the parent
// override them and returns the brush to fill with; the edge helpers then draw over that with
// solid fills and shrink the rectangle they are given to what is left inside. Notify carries
// events the other way, to the parent.
void EnsureSystemClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The extra bytes matter: the control procedures keep their state pointer at offset 0 and need
    // kStateExtra, while the dialog class reserves DLGWINDOWEXTRA. The dialog's brush is a system
    // colour index plus one, the form RegisterClassA takes in place of a real brush.
    struct Entry {
      const char* name;
      WNDPROC proc;
      int extra;
      UINT style;
      HBRUSH brush;
    } entries[] = {
        {"STATIC", ctl::StaticProc, ctl::kStateExtra, CS_PARENTDC, nullptr},
        {"BUTTON", ctl::ButtonProc, ctl::kStateExtra, CS_PARENTDC | CS_DBLCLKS, nullptr},
        {"EDIT", ctl::EditProc, ctl::kStateExtra, CS_PARENTDC | CS_DBLCLKS, nullptr},
        {"LISTBOX", ctl::ListBoxProc, ctl::kStateExtra, CS_PARENTDC | CS_DBLCLKS, nullptr},
        {"COMBOBOX", ctl::ComboBoxProc, ctl::kStateExtra, CS_PARENTDC | CS_DBLCLKS, nullptr},
        {"SCROLLBAR", ctl::ScrollBarProc, ctl::kStateExtra, CS_PARENTDC | CS_DBLCLKS, nullptr},
        {"#32770", ctl::DialogClassProc, DLGWINDOWEXTRA, CS_SAVEBITS | CS_DBLCLKS,
         reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1))},
    };
    for (const Entry& e : entries) {
      WNDCLASSA wc{};
      wc.style = e.style | CS_GLOBALCLASS;
      wc.lpfnWndProc = e.proc;
      wc.cbWndExtra = e.extra;
      wc.hbrBackground = e.brush;
      wc.lpszClassName = e.name;
      RegisterClassA(&wc);
    }
    RegisterCommonControlClasses();
  });
}

// Compares addresses, so a window whose procedure was replaced by a subclass no longer matches.
// DialogClassProc is not in the list and gives false.
bool IsPlatformControlProc(WNDPROC proc) {
  for (WNDPROC p : {ctl::StaticProc, ctl::ButtonProc, ctl::EditProc, ctl::ListBoxProc, ctl::ComboBoxProc,
                    ctl::ScrollBarProc, cc::TabProc, cc::TrackbarProc, cc::TooltipProc, cc::AnimateProc}) {
    if (p == proc) return true;
  }
  return false;
}

}  // namespace qz::user

namespace qz::user::ctl {

DWORD Style(HWND hwnd) { return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)); }

void Notify(HWND hwnd, WORD code) {
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  // Sent, not posted: the parent has handled the notification, and may have changed or destroyed
  // the control, by the time this returns.
  SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), code), reinterpret_cast<LPARAM>(hwnd));
}

COLORREF Sys(int index) { return GetSysColor(index); }

HBRUSH DefaultControlColours(HDC hdc, UINT msg) {
  const bool window = msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX;
  SetTextColor(hdc, Sys(COLOR_WINDOWTEXT));
  SetBkColor(hdc, Sys(window ? COLOR_WINDOW : COLOR_BTNFACE));
  if (msg == WM_CTLCOLORSCROLLBAR) return GetSysColorBrush(COLOR_SCROLLBAR);
  return GetSysColorBrush(window ? COLOR_WINDOW : COLOR_BTNFACE);
}

HBRUSH ControlColours(HWND hwnd, HDC hdc, UINT msg) {
  // The defaults go in first so that a parent that ignores the message leaves a usable DC. An
  // answer that is not a brush handle is dropped, but colours the parent set in the DC stay.
  HBRUSH brush = DefaultControlColours(hdc, msg);
  if (HWND parent = GetParent(hwnd)) {
    auto answer = reinterpret_cast<HBRUSH>(
        SendMessageA(parent, msg, reinterpret_cast<WPARAM>(hdc), reinterpret_cast<LPARAM>(hwnd)));
    if (answer && GetObjectType(answer) == OBJ_BRUSH) brush = answer;
  }
  return brush;
}

HFONT DefaultFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

void Fill(HDC hdc, const RECT& r, COLORREF colour) {
  HBRUSH b = CreateSolidBrush(colour);
  FillRect(hdc, &r, b);
  DeleteObject(b);
}

void Frame3d(HDC hdc, const RECT& r, COLORREF topLeft, COLORREF bottomRight) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  // The top and left lines stop one pixel short, so the top-right and bottom-left corners take the
  // bottom-right colour. In a rectangle 10 wide the top line covers columns 0 to 8 and the right
  // line column 9.
  Fill(hdc, RECT{r.left, r.top, r.right - 1, r.top + 1}, topLeft);
  Fill(hdc, RECT{r.left, r.top, r.left + 1, r.bottom - 1}, topLeft);
  Fill(hdc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, bottomRight);
  Fill(hdc, RECT{r.right - 1, r.top, r.right, r.bottom}, bottomRight);
}

void RaisedEdge(HDC hdc, RECT& r) {
  Frame3d(hdc, r, Sys(COLOR_BTNHIGHLIGHT), Sys(COLOR_3DDKSHADOW));
  InflateRect(&r, -1, -1);
  Frame3d(hdc, r, Sys(COLOR_3DLIGHT), Sys(COLOR_BTNSHADOW));
  InflateRect(&r, -1, -1);
}

void SunkenEdge(HDC hdc, RECT& r) {
  Frame3d(hdc, r, Sys(COLOR_BTNSHADOW), Sys(COLOR_BTNHIGHLIGHT));
  InflateRect(&r, -1, -1);
  Frame3d(hdc, r, Sys(COLOR_3DDKSHADOW), Sys(COLOR_3DLIGHT));
  InflateRect(&r, -1, -1);
}

void Etched(HDC hdc, const RECT& r) {
  RECT outer{r.left, r.top, r.right - 1, r.bottom - 1};
  RECT inner{r.left + 1, r.top + 1, r.right, r.bottom};
  // The light frame, shifted by one pixel, is drawn first and the dark one over it. In the other
  // order the light lines would cut through the dark ones where they cross.
  Frame3d(hdc, inner, Sys(COLOR_BTNHIGHLIGHT), Sys(COLOR_BTNHIGHLIGHT));
  Frame3d(hdc, outer, Sys(COLOR_BTNSHADOW), Sys(COLOR_BTNSHADOW));
}

void FocusRect(HDC hdc, const RECT& r) {
  // Draws every second pixel in the DC's current text colour. These are plain pixels, not an
  // inversion, so drawing the rectangle twice does not remove it; the control has to repaint.
  const COLORREF c = GetTextColor(hdc);
  for (int x = r.left; x < r.right; x += 2) {
    SetPixel(hdc, x, r.top, c);
    SetPixel(hdc, x, r.bottom - 1, c);
  }
  for (int y = r.top; y < r.bottom; y += 2) {
    SetPixel(hdc, r.left, y, c);
    SetPixel(hdc, r.right - 1, y, c);
  }
}

std::string WindowText(HWND hwnd) {
  const int n = GetWindowTextLengthA(hwnd);
  // One byte more than the reported length leaves room for the terminating zero. The string is
  // then cut to what was really copied, which may be less than the length asked for.
  std::string s(static_cast<size_t>(n < 0 ? 0 : n) + 1, '\0');
  const int got = GetWindowTextA(hwnd, s.data(), static_cast<int>(s.size()));
  s.resize(static_cast<size_t>(got < 0 ? 0 : got));
  return s;
}

}  // namespace qz::user::ctl
