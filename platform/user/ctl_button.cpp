// The button control: push and default push buttons, owner-drawn buttons, check boxes, radio buttons
// and group boxes; clicks by the pointer, the space bar and BM_CLICK.
#include "user/controls_internal.h"

namespace qz::user::ctl {
namespace {

// Runs a button as a window procedure over one heap state per window. Pointer and keyboard
// messages change only the pressed look through SetPushed; a release over the button, a space
// key-up or BM_CLICK then goes to Click, which updates the check of the automatic types by
// BM_SETCHECK and sends BN_CLICKED to the parent. State changes invalidate the window and Paint
// draws it whole from the style, the state and the window text. The state exists between
// WM_NCCREATE and WM_NCDESTROY, and the drawing helpers rely on that without testing for it.
constexpr int kBox = 13;

// Made by ButtonProc on WM_NCCREATE. The font is the sender's: the button stores the handle and
// does not delete it. The pressed look is kept apart from tracking and spaceDown, because the
// pointer can leave the button during a press, which clears pushed while tracking stays set.
struct ButtonState {
  HFONT font = nullptr;
  UINT check = BST_UNCHECKED;
  bool pushed = false;
  bool focused = false;
  bool tracking = false;  // the left button went down on us
  bool spaceDown = false;
  HANDLE image = nullptr;
};

DWORD Type(HWND hwnd) { return Style(hwnd) & BS_TYPEMASK; }
bool IsPush(DWORD type) {
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_PUSHBOX || type == BS_OWNERDRAW ||
         type == BS_USERBUTTON;
}
bool IsRadio(DWORD type) { return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON; }
bool IsCheck(DWORD type) {
  return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE;
}

// Hands the drawing to the parent as WM_DRAWITEM, with the pressed, focus and disabled flags taken
// from the current state. The structure lives on this stack frame, which is enough because
// SendMessageA returns after the parent has handled it. Without a parent nothing is drawn.
void DrawOwner(HWND hwnd, HDC hdc, UINT action) {
  auto* s = State<ButtonState>(hwnd);
  RECT r;
  GetClientRect(hwnd, &r);
  UINT state = 0;
  if (s->pushed) state |= ODS_SELECTED;
  if (s->focused) state |= ODS_FOCUS;
  if (!IsWindowEnabled(hwnd)) state |= ODS_DISABLED;
  DRAWITEMSTRUCT di{ODT_BUTTON, static_cast<UINT>(GetDlgCtrlID(hwnd)), 0, action, state, hwnd, hdc, r, 0};
  if (HWND parent = GetParent(hwnd)) {
    SendMessageA(parent, WM_DRAWITEM, static_cast<WPARAM>(di.CtlID), reinterpret_cast<LPARAM>(&di));
  }
}

void DrawText(HWND hwnd, HDC hdc, RECT r, UINT format) {
  auto* s = State<ButtonState>(hwnd);
  SetBkMode(hdc, TRANSPARENT);
  // This runs after the caller has chosen a text colour, so grey wins for a disabled button
  // whatever the parent or Paint had set.
  if (!IsWindowEnabled(hwnd)) SetTextColor(hdc, Sys(COLOR_GRAYTEXT));
  HGDIOBJ old = SelectObject(hdc, s->font ? s->font : DefaultFont());
  const std::string text = WindowText(hwnd);
  if (!(Style(hwnd) & BS_MULTILINE))
    format |= DT_SINGLELINE;
  else
    format |= DT_WORDBREAK;
  DrawTextA(hdc, text.c_str(), static_cast<int>(text.size()), &r, format);
  SelectObject(hdc, old);
}

void DrawCheckMark(HDC hdc, const RECT& box, COLORREF c) {
  // A tick of three-pixel-thick strokes inside the 13-pixel box.
  const int x = box.left + 3, y = box.top + 5;
  // The stroke falls for three columns and then climbs: dy runs 0, 1, 2, 1, 0, -1, -2. With t
  // adding three pixels of thickness, the tick covers columns 3 to 9 and rows 3 to 9 of the box.
  for (int i = 0; i < 7; ++i) {
    const int dy = i < 3 ? i : 4 - i;
    for (int t = 0; t < 3; ++t) SetPixel(hdc, x + i, y + dy + t, c);
  }
}

void DrawRadio(HDC hdc, const RECT& box, bool checked, COLORREF well, COLORREF dot) {
  const int cx = box.left + 6, cy = box.top + 6;
  for (int y = -6; y <= 6; ++y) {
    for (int x = -6; x <= 6; ++x) {
      // The squared distance from the centre picks the part: up to 4 is the dot, up to 25 the
      // well, 26 to 40 the ring, and beyond that the parent's background stays. So (6, 2) gives 40
      // and belongs to the ring, while (5, 4) gives 41 and is skipped. The ring is dark towards
      // the top left and light towards the bottom right, which makes it look sunken.
      const int d = x * x + y * y;
      if (d > 40) continue;
      COLORREF c = well;
      if (d > 25)
        c = (x + y < 0) ? Sys(COLOR_BTNSHADOW) : Sys(COLOR_BTNHIGHLIGHT);
      else if (checked && d <= 4)
        c = dot;
      SetPixel(hdc, cx + x, cy + y, c);
    }
  }
}

void Paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(hwnd, &ps);
  if (!hdc) return;
  auto* s = State<ButtonState>(hwnd);
  const DWORD style = Style(hwnd);
  const DWORD type = style & BS_TYPEMASK;
  RECT r;
  GetClientRect(hwnd, &r);
  if (type == BS_OWNERDRAW) {
    DrawOwner(hwnd, hdc, ODA_DRAWENTIRE);
  } else if (IsPush(type) || (style & BS_PUSHLIKE)) {
    // The parent is still sent WM_CTLCOLORBTN, but its answer does not affect a push button: the
    // face is filled with the system colour and the text colour is set again before the caption is
    // drawn.
    HBRUSH brush = ControlColours(hwnd, hdc, WM_CTLCOLORBTN);
    (void)brush;
    Fill(hdc, r, Sys(COLOR_BTNFACE));
    RECT inner = r;
    // A check box or radio button with BS_PUSHLIKE stays down for as long as it is checked, not
    // just while it is held.
    const bool pressed = s->pushed || ((style & BS_PUSHLIKE) && s->check == BST_CHECKED);
    if (type == BS_DEFPUSHBUTTON) {
      Frame3d(hdc, inner, Sys(COLOR_WINDOWFRAME), Sys(COLOR_WINDOWFRAME));
      InflateRect(&inner, -1, -1);
    }
    if (pressed) {
      Frame3d(hdc, inner, Sys(COLOR_BTNSHADOW), Sys(COLOR_BTNSHADOW));
      InflateRect(&inner, -2, -2);
    } else {
      RaisedEdge(hdc, inner);
    }
    RECT text = inner;
    // The caption moves one pixel right and down with the face, so the press is seen as movement.
    if (pressed) OffsetRect(&text, 1, 1);
    SetTextColor(hdc, Sys(COLOR_BTNTEXT));
    DrawText(hwnd, hdc, text, DT_CENTER | DT_VCENTER);
    if (s->focused) {
      RECT f = inner;
      InflateRect(&f, -1, -1);
      FocusRect(hdc, f);
    }
  } else if (type == BS_GROUPBOX) {
    HBRUSH brush = ControlColours(hwnd, hdc, WM_CTLCOLORSTATIC);
    FillRect(hdc, &r, brush);
    HGDIOBJ old = SelectObject(hdc, s->font ? s->font : DefaultFont());
    TEXTMETRICA tm{};
    GetTextMetricsA(hdc, &tm);
    const std::string text = WindowText(hwnd);
    SIZE extent{0, 0};
    GetTextExtentPoint32A(hdc, text.c_str(), static_cast<int>(text.size()), &extent);
    SelectObject(hdc, old);
    // The frame's top line runs through the middle of the caption: with a text height of 13 it
    // starts 6 pixels down. The frame is drawn first, then the label's background is filled over
    // it to open the gap for the text. For a caption 40 pixels wide the gap runs from 8 to 52 and
    // the text starts at 10.
    RECT frame{r.left, r.top + tm.tmHeight / 2, r.right, r.bottom};
    Etched(hdc, frame);
    if (!text.empty()) {
      RECT label{r.left + 8, r.top, r.left + 8 + extent.cx + 4, r.top + tm.tmHeight};
      FillRect(hdc, &label, brush);
      label.left += 2;
      DrawText(hwnd, hdc, label, DT_LEFT | DT_TOP);
    }
  } else {
    HBRUSH brush = ControlColours(hwnd, hdc, WM_CTLCOLORSTATIC);
    FillRect(hdc, &r, brush);
    const bool leftText = (style & BS_LEFTTEXT) != 0;
    // Centres the box on the height: a client height of 21 puts it at row 4. With BS_LEFTTEXT the
    // box moves to the right edge and the text keeps clear of it on that side instead.
    const int top = (r.bottom - kBox) / 2;
    RECT box{leftText ? r.right - kBox : r.left, top, leftText ? r.right : r.left + kBox, top + kBox};
    const COLORREF well = s->pushed || !IsWindowEnabled(hwnd) ? Sys(COLOR_BTNFACE) : Sys(COLOR_WINDOW);
    if (IsRadio(type)) {
      DrawRadio(hdc, box, s->check == BST_CHECKED, well, Sys(COLOR_WINDOWTEXT));
    } else {
      RECT in = box;
      SunkenEdge(hdc, in);
      Fill(hdc, in, s->check == BST_INDETERMINATE ? Sys(COLOR_BTNFACE) : well);
      if (s->check != BST_UNCHECKED) {
        DrawCheckMark(hdc, box, s->check == BST_INDETERMINATE ? Sys(COLOR_BTNSHADOW) : Sys(COLOR_WINDOWTEXT));
      }
    }
    RECT text = r;
    if (leftText)
      text.right -= kBox + 4;
    else
      text.left += kBox + 4;
    DrawText(hwnd, hdc, text, DT_LEFT | DT_VCENTER);
    if (s->focused) FocusRect(hdc, RECT{text.left - 1, r.top, r.right, r.bottom});
  }
  EndPaint(hwnd, &ps);
}

void Redraw(HWND hwnd) { InvalidateRect(hwnd, nullptr, TRUE); }

// Returns early when nothing changes, so repeated key-downs and pointer moves inside the button
// cause no repaints.
void SetPushed(HWND hwnd, bool pushed) {
  auto* s = State<ButtonState>(hwnd);
  if (s->pushed == pushed) return;
  s->pushed = pushed;
  Redraw(hwnd);
}

void UncheckOtherRadios(HWND hwnd) {
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  // The other auto radio buttons of the group this one is in.
  HWND first = hwnd;
  // Walks back to the sibling that carries WS_GROUP, or to the first sibling if none does. The
  // loop below then goes forward until the next WS_GROUP, so the group is found from window order
  // and styles alone. Buttons created in another order would land in another group.
  while (!(Style(first) & WS_GROUP)) {
    HWND prev = GetWindow(first, GW_HWNDPREV);
    if (!prev) break;
    first = prev;
  }
  for (HWND c = first; c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (c != first && (Style(c) & WS_GROUP)) break;
    // Asking by WM_GETDLGCODE instead of reading the style bits keeps other control classes out,
    // whose low style bits mean something else. Any sibling that answers DLGC_RADIOBUTTON is
    // unchecked.
    if (c != hwnd && (SendMessageA(c, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)) {
      SendMessageA(c, BM_SETCHECK, BST_UNCHECKED, 0);
    }
  }
}

void Click(HWND hwnd) {
  auto* s = State<ButtonState>(hwnd);
  switch (Type(hwnd)) {
    case BS_AUTOCHECKBOX:
      SendMessageA(hwnd, BM_SETCHECK, s->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
      break;
    case BS_AUTO3STATE:
      // Steps through unchecked 0, checked 1, indeterminate 2 and back to 0.
      SendMessageA(hwnd, BM_SETCHECK, (s->check + 1) % 3, 0);
      break;
    case BS_AUTORADIOBUTTON:
      SendMessageA(hwnd, BM_SETCHECK, BST_CHECKED, 0);
      UncheckOtherRadios(hwnd);
      break;
    default:
      break;
  }
  // The check is updated before the parent hears of the click, so its handler reads the new value
  // with BM_GETCHECK. Nothing touches the state after this call, since the handler may destroy the
  // button.
  Notify(hwnd, BN_CLICKED);
}

bool Inside(HWND hwnd, LPARAM lParam) {
  RECT r;
  GetClientRect(hwnd, &r);
  // The coordinates go through short because captured moves can lie left of or above the window: a
  // low word of 0xFFFF must become -1, not 65535.
  POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  return PtInRect(&r, p) != FALSE;
}

}  // namespace

LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* s = State<ButtonState>(hwnd);
  // Messages that arrive before WM_NCCREATE or after WM_NCDESTROY find no state and get the
  // default handling. The cases below can therefore use s freely, apart from WM_NCCREATE itself.
  if (!s && msg != WM_NCCREATE) return DefWindowProcA(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_NCCREATE:
      MakeState<ButtonState>(hwnd);
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_NCDESTROY:
      FreeState<ButtonState>(hwnd);
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_PAINT:
      Paint(hwnd);
      return 0;
    case WM_ERASEBKGND:
      // Claims the erase as done. Paint fills the client area itself, or leaves it to the parent
      // for an owner-drawn button, so erasing first would only flicker.
      return 1;
    case WM_SETFONT:
      s->font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam)) Redraw(hwnd);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(s->font);
    case WM_SETTEXT: {
      const LRESULT r = DefWindowProcA(hwnd, msg, wParam, lParam);
      Redraw(hwnd);
      return r;
    }
    case WM_ENABLE:
      Redraw(hwnd);
      return 0;
    case WM_GETDLGCODE: {
      const DWORD type = Type(hwnd);
      if (type == BS_GROUPBOX) return DLGC_STATIC;
      if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (IsPush(type)) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (IsRadio(type)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      return DLGC_BUTTON;
    }
    case WM_NCHITTEST:
      // A group box usually surrounds other controls; being transparent to hit tests lets the
      // pointer reach the windows beneath it.
      if (Type(hwnd) == BS_GROUPBOX) return HTTRANSPARENT;
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_SETFOCUS:
      s->focused = true;
      Redraw(hwnd);
      if (Style(hwnd) & BS_NOTIFY) Notify(hwnd, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      s->focused = false;
      s->spaceDown = false;
      if (s->tracking) {
        // Cleared before the capture is released, so the WM_CAPTURECHANGED that follows finds no
        // press to cancel. Losing the focus drops a press without a click.
        s->tracking = false;
        if (GetCapture() == hwnd) ReleaseCapture();
      }
      SetPushed(hwnd, false);
      Redraw(hwnd);
      if (Style(hwnd) & BS_NOTIFY) Notify(hwnd, BN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (Type(hwnd) == BS_GROUPBOX) return 0;
      s->tracking = true;
      SetCapture(hwnd);
      if (GetFocus() != hwnd) SetFocus(hwnd);
      SetPushed(hwnd, true);
      if (msg == WM_LBUTTONDBLCLK && (Style(hwnd) & BS_NOTIFY)) Notify(hwnd, BN_DOUBLECLICKED);
      return 0;
    case WM_MOUSEMOVE:
      if (s->tracking) SetPushed(hwnd, Inside(hwnd, lParam));
      return 0;
    case WM_LBUTTONUP: {
      if (!s->tracking) return 0;
      s->tracking = false;
      // Decided before SetPushed clears the flag. Releasing the capture also comes before Click,
      // so a handler that opens a dialog does not run with the pointer still captured.
      const bool clicked = s->pushed && Inside(hwnd, lParam);
      SetPushed(hwnd, false);
      if (GetCapture() == hwnd) ReleaseCapture();
      if (clicked) Click(hwnd);
      return 0;
    }
    case WM_CAPTURECHANGED:
      // Another window took the capture in the middle of a press: the button comes up and no click
      // is sent.
      if (s->tracking && reinterpret_cast<HWND>(lParam) != hwnd) {
        s->tracking = false;
        SetPushed(hwnd, false);
      }
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_SPACE && Type(hwnd) != BS_GROUPBOX) {
        s->spaceDown = true;
        SetPushed(hwnd, true);
        return 0;
      }
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_KEYUP:
      if (wParam == VK_SPACE && s->spaceDown) {
        s->spaceDown = false;
        // A press that was cancelled in the meantime, for instance by BM_SETSTATE with zero, sends
        // no click on release.
        const bool clicked = s->pushed;
        SetPushed(hwnd, false);
        if (clicked) Click(hwnd);
        return 0;
      }
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    case BM_GETCHECK:
      return IsCheck(Type(hwnd)) || IsRadio(Type(hwnd)) ? s->check : BST_UNCHECKED;
    case BM_SETCHECK: {
      const DWORD type = Type(hwnd);
      if (!IsCheck(type) && !IsRadio(type)) return 0;
      UINT check = static_cast<UINT>(wParam);
      // Values above 2 count as checked, and so does indeterminate on a type with two states. The
      // stored check therefore stays one that Paint and the three-state step can handle.
      if (check > BST_INDETERMINATE) check = BST_CHECKED;
      if (check == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE) check = BST_CHECKED;
      if (s->check != check) {
        s->check = check;
        Redraw(hwnd);
      }
      return 0;
    }
    case BM_GETSTATE:
      return static_cast<LRESULT>(s->check | (s->pushed ? BST_PUSHED : 0u) | (s->focused ? BST_FOCUS : 0u));
    case BM_SETSTATE:
      SetPushed(hwnd, wParam != 0);
      // An owner-drawn button is drawn at once with ODA_SELECT, besides the repaint that SetPushed
      // may have queued.
      if (Type(hwnd) == BS_OWNERDRAW) {
        if (HDC hdc = GetDC(hwnd)) {
          DrawOwner(hwnd, hdc, ODA_SELECT);
          ReleaseDC(hwnd, hdc);
        }
      }
      return 0;
    case BM_SETSTYLE: {
      // Replaces just the low 16 bits, where the BS_ styles live. The window styles in the high
      // half, such as WS_VISIBLE and WS_GROUP, are kept.
      const DWORD style = (Style(hwnd) & ~0xFFFFu) | (static_cast<DWORD>(wParam) & 0xFFFFu);
      SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(style));
      if (LOWORD(lParam)) Redraw(hwnd);
      return 0;
    }
    case BM_CLICK:
      if (!IsWindowEnabled(hwnd)) return 0;
      Click(hwnd);
      return 0;
    case BM_SETIMAGE: {
      HANDLE old = s->image;
      s->image = reinterpret_cast<HANDLE>(lParam);
      Redraw(hwnd);
      return reinterpret_cast<LRESULT>(old);
    }
    case BM_GETIMAGE:
      return reinterpret_cast<LRESULT>(s->image);
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

}  // namespace qz::user::ctl
