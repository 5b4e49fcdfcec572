// The list box and the combo box: one item list (sorted or in insertion order, with item data), a
// current selection, and the notifications of each; the combo's list drops down as a pop-up list box.
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

#include "base/codepage.h"
#include "user/controls_internal.h"

namespace qz::user::ctl {
namespace {

// Items beyond this are refused (LB_ERRSPACE), as is a text beyond kMaxItemText.
constexpr size_t kMaxItems = 1u << 20;
// Insert and Find read at most this many bytes of a text, so a longer one is cut to its first
// 65536 bytes and a missing terminator is not chased further.
constexpr size_t kMaxItemText = 1u << 16;

// In a list that keeps strings, data starts at 0 and is set through LB_SETITEMDATA. In one that
// does not, data is the item itself and text stays empty.
struct Item {
  std::string text;
  ULONG_PTR data = 0;
};

// Both boxes keep their items here; the combo box reaches them through its list window. The rule
// to keep is that current is either -1 or a valid index, so whatever adds, removes or clears items
// has to adjust it too.
struct ItemList {
  std::vector<Item> items;
  int current = -1;
  bool sorted = false;
  bool hasStrings = true;

  // Returns the index the item ended up at, or a negative error. With `add` the position `at` is
  // ignored and the list picks the place itself; without it the caller's position wins, even in a
  // sorted list.
  LRESULT Insert(int at, LPCSTR text, bool add) {
    if (items.size() >= kMaxItems) return LB_ERRSPACE;
    Item item;
    if (hasStrings) {
      // A null text is accepted and gives an item with an empty string.
      if (text) item.text.assign(text, strnlen(text, kMaxItemText));
    } else {
      // Without strings the caller's pointer-sized value is stored as it is and never read
      // through, so it may be any number.
      item.data = reinterpret_cast<ULONG_PTR>(text);
    }
    size_t pos;
    if (add && sorted && hasStrings) {
      // The binary search relies on the items already being in this case-insensitive order. Taking
      // the upper bound puts equal texts after those already there: adding "pear" to "apple",
      // "Pear" gives position 2.
      auto it = std::upper_bound(items.begin(), items.end(), item.text,
                                 [](const std::string& t, const Item& i) { return CompareNoCase1252(t, i.text) < 0; });
      pos = static_cast<size_t>(it - items.begin());
    } else if (add || at < 0) {
      // An unsorted add and an insert at a negative position both append.
      pos = items.size();
    } else if (static_cast<size_t>(at) > items.size()) {
      // A position equal to the count is still allowed and appends; only one beyond it fails, and
      // nothing has been changed by then.
      return LB_ERR;
    } else {
      pos = static_cast<size_t>(at);
    }
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(pos), std::move(item));
    // Keeps the same item selected when the new one lands at or before it: with current 2 and an
    // insert at 2, the selected item is now at 3. With no selection, -1 is below every position
    // and stays.
    if (current >= static_cast<int>(pos)) ++current;
    return static_cast<LRESULT>(pos);
  }
  // Returns the number of items left, not the index removed.
  LRESULT Delete(WPARAM index) {
    if (index >= items.size()) return LB_ERR;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
    // Deleting the selected item leaves nothing selected rather than choosing a neighbour. A
    // selection further down moves up by one with its item.
    if (current == static_cast<int>(index))
      current = -1;
    else if (current > static_cast<int>(index))
      --current;
    return static_cast<LRESULT>(items.size());
  }
  // A case-insensitive prefix (or whole) match searched after `after`, wrapping round.
  LRESULT Find(WPARAM after, LPCSTR text, bool exact) const {
    if (items.empty() || !text) return LB_ERR;
    const std::string want(text, strnlen(text, kMaxItemText));
    const size_t n = items.size();
    const int a = static_cast<int>(after);
    // The search begins one past `after`, and -1 or an index out of range means from the top. With
    // three items and `after` 1 the order is 2, 0, 1, so the item at `after` is itself tried last.
    const size_t start = (a < 0 || static_cast<size_t>(a) >= n) ? 0 : static_cast<size_t>(a) + 1;
    for (size_t step = 0; step < n; ++step) {
      const size_t i = (start + step) % n;
      const std::string& t = items[i].text;
      if (exact ? EqualNoCase1252(t, want)
                : (t.size() >= want.size() && EqualNoCase1252(std::string_view(t).substr(0, want.size()), want))) {
        return static_cast<LRESULT>(i);
      }
    }
    return LB_ERR;
  }
  // Copies without a length limit, so the buffer must have room for the text and its terminator;
  // callers ask LB_GETTEXTLEN first. Without strings it gets the raw item value, with no
  // terminator. A null buffer just yields the length.
  LRESULT GetText(WPARAM index, LPSTR out) const {
    if (index >= items.size()) return LB_ERR;
    if (!hasStrings) {
      if (out) memcpy(out, &items[index].data, sizeof(ULONG_PTR));
      return sizeof(ULONG_PTR);
    }
    const std::string& t = items[index].text;
    if (out) {
      memcpy(out, t.data(), t.size());
      out[t.size()] = '\0';
    }
    return static_cast<LRESULT>(t.size());
  }
};

// ---------------------------------------------------------------------------------------------------
// The list box.

struct ListState {
  // The window's whole state apart from its style bits, which are read from the window when
  // needed.
  ItemList list;
  HFONT font = nullptr;
  // Index of the item drawn in the first row; mouse positions and item rectangles are worked out
  // from it.
  int top = 0;
  // Zero means the height follows the font; LB_SETITEMHEIGHT sets a fixed one.
  int itemHeight = 0;
  bool focused = false;
  bool pressed = false;  // the left button went down on a dropped list
  // Null for a list box standing on its own. It decides who is notified, whose colours are used
  // and whether a mouse release ends the selection.
  HWND combo = nullptr;  // the combo box this list drops down for
};

// An explicit height wins; otherwise the current font is measured on each call, so a font change
// needs no further bookkeeping.
int ItemHeight(HWND hwnd, ListState& s) {
  if (s.itemHeight > 0) return s.itemHeight;
  HDC hdc = GetDC(hwnd);
  TEXTMETRICA tm{};
  if (hdc) {
    HGDIOBJ old = SelectObject(hdc, s.font ? s.font : DefaultFont());
    GetTextMetricsA(hdc, &tm);
    SelectObject(hdc, old);
    ReleaseDC(hwnd, hdc);
  }
  // Never less than 1, even when no device context could be had, because callers divide by this
  // height.
  return std::max<LONG>(tm.tmHeight, 1);
}

// Counts whole rows only: a client height of 100 with rows of 16 gives 6, though a cut-off seventh
// is still painted. At least 1, so that paging and scrolling have a row to work with.
int VisibleRows(HWND hwnd, ListState& s) {
  RECT r;
  GetClientRect(hwnd, &r);
  return std::max(1, static_cast<int>(r.bottom) / ItemHeight(hwnd, s));
}

// Scrolls by as little as needed. With top 0 and 5 rows, index 7 gives top 3, so that rows 3 to 7
// show and the item is the last of them.
void EnsureVisible(HWND hwnd, ListState& s, int index) {
  if (index < 0) return;
  const int rows = VisibleRows(hwnd, s);
  if (index < s.top) s.top = index;
  if (index >= s.top + rows) s.top = index - rows + 1;
}

// A list with its own vertical bar shows there which rows are in view.
void SyncBar(HWND hwnd, ListState& s) {
  if (!(Style(hwnd) & WS_VSCROLL)) return;
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 0, 0, 0};
  // The range ends at the last index, not at the count. With a page size set, the bar stops at
  // nMax - nPage + 1: 20 items and 5 rows give 19 - 5 + 1 = 15, the same limit WM_VSCROLL uses.
  info.nMax = std::max(0, static_cast<int>(s.list.items.size()) - 1);
  info.nPage = static_cast<UINT>(VisibleRows(hwnd, s));
  info.nPos = s.top;
  SetScrollInfo(hwnd, SB_VERT, &info, TRUE);
}

void ListPaint(HWND hwnd) {
  auto* s = State<ListState>(hwnd);
  // Code that changes the items or the top row merely invalidates the window; the bar catches up
  // here, before the client rectangle is read for drawing.
  SyncBar(hwnd, *s);
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(hwnd, &ps);
  if (!hdc) return;
  const DWORD style = Style(hwnd);
  // A dropped list asks for its colours in the name of its combo box, since that is the control
  // the application knows.
  HBRUSH brush = ControlColours(s->combo ? s->combo : hwnd, hdc, WM_CTLCOLORLISTBOX);
  RECT r;
  GetClientRect(hwnd, &r);
  FillRect(hdc, &r, brush);
  // Read once before the loop, because drawing the selected row changes the text colour in the
  // device context and the rows after it need this one back.
  const COLORREF textColour = IsWindowEnabled(hwnd) ? GetTextColor(hdc) : Sys(COLOR_GRAYTEXT);
  HGDIOBJ old = SelectObject(hdc, s->font ? s->font : DefaultFont());
  const int h = ItemHeight(hwnd, *s);
  SetBkMode(hdc, TRANSPARENT);
  const bool owner = (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0;
  // Stops only at a row that starts below the client area, so a partly visible last row is drawn
  // as well.
  for (int i = s->top; i < static_cast<int>(s->list.items.size()); ++i) {
    const int y = (i - s->top) * h;
    if (y >= r.bottom) break;
    RECT row{0, y, r.right, y + h};
    const bool selected = i == s->list.current;
    // Owner-drawn rows are left entirely to the parent through WM_DRAWITEM. For a dropped list the
    // message carries the combo box's type, id and window and goes to the combo box's parent, so
    // the application never sees the inner list.
    if (owner) {
      HWND notifyTo = s->combo ? s->combo : hwnd;
      HWND parent = GetParent(notifyTo);
      UINT state = selected ? ODS_SELECTED : 0;
      if (s->focused && selected) state |= ODS_FOCUS;
      DRAWITEMSTRUCT di{s->combo ? ODT_COMBOBOX : ODT_LISTBOX,
                        static_cast<UINT>(GetDlgCtrlID(notifyTo)),
                        static_cast<UINT>(i),
                        ODA_DRAWENTIRE,
                        state,
                        notifyTo,
                        hdc,
                        row,
                        s->list.items[static_cast<size_t>(i)].data};
      if (parent) SendMessageA(parent, WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
      continue;
    }
    if (selected) {
      Fill(hdc, row, Sys(COLOR_HIGHLIGHT));
      SetTextColor(hdc, Sys(COLOR_HIGHLIGHTTEXT));
    } else {
      SetTextColor(hdc, textColour);
    }
    const std::string& t = s->list.items[static_cast<size_t>(i)].text;
    TextOutA(hdc, 2, y, t.c_str(), static_cast<int>(t.size()));
    if (selected && s->focused) FocusRect(hdc, row);
  }
  SelectObject(hdc, old);
  EndPaint(hwnd, &ps);
}

// A dropped list reports everything to its combo box, whatever its style; a list on its own speaks
// to its parent only with LBS_NOTIFY.
void ListNotify(HWND hwnd, ListState& s, WORD code) {
  if (s.combo) {
    SendMessageA(s.combo, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), code), reinterpret_cast<LPARAM>(hwnd));
    return;
  }
  if (Style(hwnd) & LBS_NOTIFY) Notify(hwnd, code);
}

// The path for selections made by mouse or keyboard. The index is clamped, so key handling may
// overshoot either end, and the owner hears of it only if the selection really moved.
// LB_SETCURSEL, by contrast, never notifies.
void UserSelect(HWND hwnd, ListState& s, int index) {
  if (s.list.items.empty() || (Style(hwnd) & LBS_NOSEL)) return;
  index = std::clamp(index, 0, static_cast<int>(s.list.items.size()) - 1);
  const bool changed = index != s.list.current;
  // Stored before the notification goes out, so that an owner asking LB_GETCURSEL in its handler
  // gets the new index.
  s.list.current = index;
  EnsureVisible(hwnd, s, index);
  InvalidateRect(hwnd, nullptr, TRUE);
  if (changed) ListNotify(hwnd, s, LBN_SELCHANGE);
}

// Gives -1 above the list and below its last item; the horizontal position is not looked at. With
// top 3, rows of 16 and y 40 the result is 3 + 2 = 5.
int ItemAt(HWND hwnd, ListState& s, LPARAM lParam) {
  // The coordinate is signed: while the mouse is captured it can lie above the window, and without
  // the cast -5 would read as 65531.
  const int y = static_cast<short>(HIWORD(lParam));
  if (y < 0) return -1;
  const int i = s.top + y / ItemHeight(hwnd, s);
  return i < static_cast<int>(s.list.items.size()) ? i : -1;
}

}  // namespace

LRESULT ListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* s = State<ListState>(hwnd);
  // Messages can arrive before WM_NCCREATE has made the state and after WM_NCDESTROY has freed it;
  // those get default handling.
  if (!s && msg != WM_NCCREATE) return DefWindowProcA(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_NCCREATE: {
      s = MakeState<ListState>(hwnd);
      const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
      const DWORD style = cs ? static_cast<DWORD>(cs->style) : 0;
      s->list.sorted = (style & LBS_SORT) != 0;
      // An ordinary list always keeps strings; an owner-drawn one does so only if LBS_HASSTRINGS
      // asks for it.
      s->list.hasStrings = !(style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) || (style & LBS_HASSTRINGS);
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    case WM_NCDESTROY:
      FreeState<ListState>(hwnd);
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_PAINT:
      ListPaint(hwnd);
      return 0;
    case WM_ERASEBKGND:
      // Claims the background as erased, because painting fills the whole client area itself and a
      // separate erase would flicker.
      return 1;
    case WM_SETFONT:
      s->font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(s->font);
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
      s->focused = true;
      InvalidateRect(hwnd, nullptr, TRUE);
      ListNotify(hwnd, *s, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      s->focused = false;
      InvalidateRect(hwnd, nullptr, TRUE);
      ListNotify(hwnd, *s, LBN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN: {
      // A dropped list leaves the focus where it is, so the combo box goes on receiving the keys
      // and does not take the click for a loss of focus.
      if (!s->combo && GetFocus() != hwnd) SetFocus(hwnd);
      const int i = ItemAt(hwnd, *s, lParam);
      if (i >= 0) UserSelect(hwnd, *s, i);
      // Set even if the press missed every item, so a press outside the dropped list cancels on
      // release. The release of the click that opened the list also arrives here through the
      // capture, but with pressed still false, and so leaves the list open.
      s->pressed = true;
      return 0;
    }
    case WM_LBUTTONUP: {
      // A dropped list ends on the release of a press made on it: picked inside, cancelled outside.
      if (!s->combo || !s->pressed) return 0;
      s->pressed = false;
      RECT c;
      GetClientRect(hwnd, &c);
      POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      // LBN_DBLCLK serves here as the "picked" signal after a single click. The combo box
      // recognises the list by its window handle, so the id of 0 does no harm.
      const WORD code = PtInRect(&c, p) ? LBN_DBLCLK : LBN_SELCANCEL;
      SendMessageA(s->combo, WM_COMMAND, MAKEWPARAM(0, code), reinterpret_cast<LPARAM>(hwnd));
      return 0;
    }
    case WM_LBUTTONDBLCLK:
      // As on Win32, a list box tells its owner also below the last item and in an empty list (the
      // owner asks what was hit); a combo box's list picks only an item.
      if (!s->combo || ItemAt(hwnd, *s, lParam) >= 0) ListNotify(hwnd, *s, LBN_DBLCLK);
      return 0;
    // With nothing selected, the arrow and page keys start at the first item. A page is one row
    // less than the view to keep a row of context: with 5 rows, Page Down goes from 2 to 6.
    // UserSelect brings results past either end back into range.
    case WM_KEYDOWN: {
      const int n = static_cast<int>(s->list.items.size());
      const int rows = VisibleRows(hwnd, *s);
      int at = s->list.current;
      switch (wParam) {
        case VK_UP:
          at = at < 0 ? 0 : at - 1;
          break;
        case VK_DOWN:
          at = at < 0 ? 0 : at + 1;
          break;
        case VK_PRIOR:
          at = at < 0 ? 0 : at - (rows - 1);
          break;
        case VK_NEXT:
          at = at < 0 ? 0 : at + (rows - 1);
          break;
        case VK_HOME:
          at = 0;
          break;
        case VK_END:
          at = n - 1;
          break;
        default:
          return 0;
      }
      if (n > 0) UserSelect(hwnd, *s, at);
      return 0;
    }
    case WM_CHAR: {
      // A typed character moves to the next item starting with it.
      if (!s->list.hasStrings) return 0;
      const char t[2] = {static_cast<char>(wParam & 0xFF), 0};
      // The search starts after the selection and wraps, so repeating a key walks through the
      // items with that initial. A current of -1 starts it at the top.
      const LRESULT i = s->list.Find(static_cast<WPARAM>(s->list.current), t, false);
      if (i >= 0) UserSelect(hwnd, *s, static_cast<int>(i));
      return 0;
    }
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      const LRESULT r = s->list.Insert(static_cast<int>(wParam), reinterpret_cast<LPCSTR>(lParam), msg == LB_ADDSTRING);
      if (r == LB_ERRSPACE) ListNotify(hwnd, *s, LBN_ERRSPACE);
      if (r >= 0) InvalidateRect(hwnd, nullptr, TRUE);
      return r;
    }
    case LB_DELETESTRING: {
      const LRESULT r = s->list.Delete(wParam);
      if (r >= 0) {
        // Keeps the top row on an existing item when the list shrinks: with 9 items left, a top of
        // 9 becomes 8. An empty list gives -1 here, which the outer max turns into 0.
        s->top = std::max(0, std::min(s->top, static_cast<int>(s->list.items.size()) - 1));
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return r;
    }
    case LB_RESETCONTENT:
      s->list.items.clear();
      s->list.current = -1;
      s->top = 0;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case LB_GETCOUNT:
      return static_cast<LRESULT>(s->list.items.size());
    case LB_GETTEXT:
      return s->list.GetText(wParam, reinterpret_cast<LPSTR>(lParam));
    case LB_GETTEXTLEN:
      return wParam < s->list.items.size()
                 ? static_cast<LRESULT>(s->list.hasStrings ? s->list.items[wParam].text.size() : sizeof(ULONG_PTR))
                 : LB_ERR;
    // An index out of range clears the selection. Asking for -1 counts as success and returns 0,
    // while 7 in a list of five also clears it but returns LB_ERR.
    case LB_SETCURSEL: {
      const int i = static_cast<int>(wParam);
      if (i < 0 || static_cast<size_t>(i) >= s->list.items.size()) {
        s->list.current = -1;
        InvalidateRect(hwnd, nullptr, TRUE);
        return i == -1 ? 0 : LB_ERR;
      }
      s->list.current = i;
      EnsureVisible(hwnd, *s, i);
      InvalidateRect(hwnd, nullptr, TRUE);
      return i;
    }
    case LB_GETCURSEL:
      return s->list.current;
    case LB_GETSEL:
      return wParam < s->list.items.size() ? (static_cast<int>(wParam) == s->list.current) : LB_ERR;
    // There is only one selection, so setting an item replaces the old one, and a wParam of 0
    // clears it whatever index lParam names.
    case LB_SETSEL:
      return SendMessageA(hwnd, LB_SETCURSEL, wParam ? static_cast<WPARAM>(lParam) : static_cast<WPARAM>(-1), 0) ==
                     LB_ERR
                 ? LB_ERR
                 : 0;
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
      // Without strings lParam is the item value itself; it is compared as a number, from the
      // first item on, and the start index is ignored.
      if (!s->list.hasStrings) {
        for (size_t i = 0; i < s->list.items.size(); ++i) {
          if (s->list.items[i].data == static_cast<ULONG_PTR>(lParam)) return static_cast<LRESULT>(i);
        }
        return LB_ERR;
      }
      return s->list.Find(wParam, reinterpret_cast<LPCSTR>(lParam), msg == LB_FINDSTRINGEXACT);
    case LB_SELECTSTRING: {
      const LRESULT i = s->list.Find(wParam, reinterpret_cast<LPCSTR>(lParam), false);
      if (i >= 0) SendMessageA(hwnd, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
      return i;
    }
    case LB_GETITEMDATA:
      return wParam < s->list.items.size() ? static_cast<LRESULT>(s->list.items[wParam].data) : LB_ERR;
    case LB_SETITEMDATA:
      if (wParam >= s->list.items.size()) return LB_ERR;
      // In a list without strings this replaces the item itself, which LB_GETTEXT then returns.
      s->list.items[wParam].data = static_cast<ULONG_PTR>(lParam);
      return LB_OKAY;
    case WM_VSCROLL: {
      const int rows = VisibleRows(hwnd, *s);
      // The highest top row that still fills the view: 20 items with 5 rows give 15, and a list
      // that fits entirely gives 0, so it cannot scroll.
      const int last = std::max(0, static_cast<int>(s->list.items.size()) - rows);
      int top = s->top;
      switch (LOWORD(wParam)) {
        case SB_LINEUP:
          --top;
          break;
        case SB_LINEDOWN:
          ++top;
          break;
        case SB_PAGEUP:
          top -= rows;
          break;
        case SB_PAGEDOWN:
          top += rows;
          break;
        case SB_TOP:
          top = 0;
          break;
        case SB_BOTTOM:
          top = last;
          break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
          top = HIWORD(wParam);
          break;
        default:
          return 0;
      }
      // The steps above may run past either end; this one clamp covers them all.
      top = std::clamp(top, 0, last);
      if (top != s->top) {
        s->top = top;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    }
    case LB_GETTOPINDEX:
      return s->top;
    case LB_SETTOPINDEX:
      if (wParam >= s->list.items.size() && !s->list.items.empty()) return LB_ERR;
      s->top = static_cast<int>(wParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return LB_OKAY;
    case LB_GETITEMHEIGHT:
      return ItemHeight(hwnd, *s);
    case LB_SETITEMHEIGHT:
      // Only 1 to 255 is accepted, so a stored height can never be the 0 that stands for "follow
      // the font".
      if (LOWORD(lParam) == 0 || LOWORD(lParam) > 255) return LB_ERR;
      s->itemHeight = LOWORD(lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return LB_OKAY;
    case LB_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (!r || wParam >= s->list.items.size()) return LB_ERR;
      RECT c;
      GetClientRect(hwnd, &c);
      const int h = ItemHeight(hwnd, *s);
      // Measured from the top row, so an item scrolled out above has a negative position: item 1
      // with top 3 and rows of 16 starts at -32.
      const int y = (static_cast<int>(wParam) - s->top) * h;
      *r = RECT{0, y, c.right, y + h};
      return LB_OKAY;
    }
    case LB_ITEMFROMPOINT: {
      const int i = ItemAt(hwnd, *s, lParam);
      // A hit returns the plain index. A miss returns the last index in the low word and 1 in the
      // high word: below a list of five that is 4 with the flag set, or 65540.
      return i >= 0 ? i : MAKELONG(std::max<int>(0, static_cast<int>(s->list.items.size()) - 1), 1);
    }
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

// ---------------------------------------------------------------------------------------------------
// The combo box: a drop-down list (a face showing the selection) or a drop-down (an edit of id 1001),
// and its list as a pop-up list box that shows while dropped.

namespace {

constexpr int kComboEditId = 1001;
constexpr WPARAM kF4 = 0x73;
constexpr int kDropRows = 8;

// The combo box holds no selection of its own: the list window has it, and the edit and the window
// text are copies brought up to date by SyncEdit.
struct ComboState {
  HWND edit = nullptr;
  HWND list = nullptr;
  HFONT font = nullptr;
  bool focused = false;
  bool dropped = false;
  // The selection at the moment the list dropped. Cancelling goes back to it, and accepting
  // compares with it to see whether anything changed.
  int selOnDrop = -1;
  DWORD type = CBS_DROPDOWNLIST;
  int dropHeight = 0;  // the height asked for: the field and its dropped list together
};

// Answers LB_ERR while there is no list, that is before WM_CREATE has made it and after
// WM_DESTROY, so callers need no check of their own.
LRESULT ToList(ComboState& s, UINT msg, WPARAM wParam, LPARAM lParam) {
  return s.list ? SendMessageA(s.list, msg, wParam, lParam) : LB_ERR;
}

int ButtonWidth() { return GetSystemMetrics(SM_CXVSCROLL); }

// As on Win32 the window is only its selection field, whatever height it is given; the height asked
// for is kept as the dropped size, so the field never covers the controls laid out below it.
int FieldHeight(const ComboState& s) {
  HDC hdc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(hdc, s.font ? s.font : DefaultFont());
  TEXTMETRICA tm{};
  GetTextMetricsA(hdc, &tm);
  SelectObject(hdc, old);
  ReleaseDC(nullptr, hdc);
  // A font 16 high gives a field of 24; one under 8 is counted as 8.
  return std::max<int>(tm.tmHeight, 8) + 8;
}

void FitField(HWND hwnd, ComboState& s) {
  RECT r;
  GetWindowRect(hwnd, &r);
  // Passes the dropped height on purpose. The call comes back as WM_WINDOWPOSCHANGING, which
  // stores the height it is given and swaps in the field height; passing the field height here
  // would overwrite dropHeight with it.
  SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, s.dropHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (s.edit) {
    RECT c;
    // Read after the resize, so the edit is laid out in the field's final size, 3 pixels in from
    // the edges and clear of the button.
    GetClientRect(hwnd, &c);
    SetWindowPos(s.edit, nullptr, 3, 3, std::max(0, static_cast<int>(c.right) - 6 - ButtonWidth()),
                 std::max(0, static_cast<int>(c.bottom) - 6), SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

std::string SelectedText(ComboState& s) {
  const LRESULT i = ToList(s, LB_GETCURSEL, 0, 0);
  if (i < 0) return {};
  const LRESULT n = ToList(s, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
  if (n < 0) return {};
  // The list copies without a limit, so the buffer has room for the text with its terminator and
  // also for a raw item value.
  std::string t(static_cast<size_t>(n) + sizeof(ULONG_PTR) + 1, '\0');
  ToList(s, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t.data()));
  t.resize(strnlen(t.c_str(), static_cast<size_t>(n)));
  return t;
}

// Copies the list's selection to the places that show it; with no selection the text becomes
// empty.
void SyncEdit(HWND hwnd, ComboState& s) {
  const std::string t = SelectedText(s);
  if (s.edit) SetWindowTextA(s.edit, t.c_str());
  // Goes straight to the default procedure, because WM_SETTEXT sent to this window would be passed
  // on to the edit. Without an edit, this stored text is what WM_GETTEXT returns.
  DefWindowProcA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(t.c_str()));
  InvalidateRect(hwnd, nullptr, TRUE);
}

void ComboPaint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(hwnd, &ps);
  if (!hdc) return;
  auto* s = State<ComboState>(hwnd);
  RECT r;
  GetClientRect(hwnd, &r);
  HBRUSH brush = ControlColours(hwnd, hdc, s->type == CBS_DROPDOWNLIST ? WM_CTLCOLORLISTBOX : WM_CTLCOLOREDIT);
  RECT face = r;
  SunkenEdge(hdc, face);
  FillRect(hdc, &face, brush);
  RECT button{face.right - ButtonWidth(), face.top, face.right, face.bottom};
  Fill(hdc, button, Sys(COLOR_BTNFACE));
  RECT bin = button;
  RaisedEdge(hdc, bin);
  // The arrow: a small triangle pointing down.
  const int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2 - 1;
  // Four rows, each a pixel narrower at both ends: 7, 5, 3 and 1 pixels wide.
  for (int i = 0; i < 4; ++i) Fill(hdc, RECT{cx - 3 + i, cy + i, cx + 4 - i, cy + i + 1}, Sys(COLOR_BTNTEXT));
  if (s->type == CBS_DROPDOWNLIST) {
    RECT text{face.left + 1, face.top, button.left - 1, face.bottom};
    // While the list is down it shows the highlight itself, so the face drops its own.
    if (s->focused && !s->dropped) {
      Fill(hdc, text, Sys(COLOR_HIGHLIGHT));
      SetTextColor(hdc, Sys(COLOR_HIGHLIGHTTEXT));
    }
    // Comes after the highlight colour so that a disabled box is grey in either case.
    if (!IsWindowEnabled(hwnd)) SetTextColor(hdc, Sys(COLOR_GRAYTEXT));
    SetBkMode(hdc, TRANSPARENT);
    HGDIOBJ old = SelectObject(hdc, s->font ? s->font : DefaultFont());
    const std::string t = SelectedText(*s);
    RECT inner = text;
    inner.left += 2;
    DrawTextA(hdc, t.c_str(), static_cast<int>(t.size()), &inner, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(hdc, old);
    if (s->focused) FocusRect(hdc, text);
  }
  EndPaint(hwnd, &ps);
}

// Does nothing if the list is already in the wanted state, so the drop-down and close-up
// notifications come in pairs.
void ShowList(HWND hwnd, ComboState& s, bool show) {
  if (!s.list || show == s.dropped) return;
  if (show) {
    // Sent before the rows are counted and the selection is noted, so the owner can fill the list
    // in its handler and still get the right size.
    Notify(hwnd, CBN_DROPDOWN);
    RECT r;
    GetWindowRect(hwnd, &r);
    const LRESULT h = ToList(s, LB_GETITEMHEIGHT, 0, 0);
    const LRESULT n = ToList(s, LB_GETCOUNT, 0, 0);
    const int rows = static_cast<int>(std::clamp<LRESULT>(n, 1, kDropRows));
    // One to eight rows plus a pixel of border above and below: three items of 16 give 50, and an
    // empty list still shows one row.
    const int height = rows * static_cast<int>(std::max<LRESULT>(h, 1)) + 2;
    // The list is a pop-up, so it is placed in screen coordinates right under the field. It is not
    // activated, which keeps the focus in the combo box.
    SetWindowPos(s.list, HWND_TOP, r.left, r.bottom, r.right - r.left, height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    s.selOnDrop = static_cast<int>(ToList(s, LB_GETCURSEL, 0, 0));
    s.dropped = true;
    // With the capture the list also gets clicks made outside it, which is how such a click can
    // cancel the selection.
    SetCapture(s.list);
  } else {
    // Cleared before the capture is released and the list hidden, so whatever those calls set off
    // already finds the list closed.
    s.dropped = false;
    if (GetCapture() == s.list) ReleaseCapture();
    ShowWindow(s.list, SW_HIDE);
    Notify(hwnd, CBN_CLOSEUP);
  }
  InvalidateRect(hwnd, nullptr, TRUE);
}

// The user settled on the list's selection (or cancelled it).
void EndSelection(HWND hwnd, ComboState& s, bool ok) {
  const int now = static_cast<int>(ToList(s, LB_GETCURSEL, 0, 0));
  // Must come before the list closes, so that the owner finds the old selection again when it
  // hears of the close. A selOnDrop of -1 clears the selection.
  if (!ok) ToList(s, LB_SETCURSEL, static_cast<WPARAM>(s.selOnDrop), 0);
  // The owner hears CBN_CLOSEUP first, then how the selection ended, and CBN_SELCHANGE last, once
  // the edit and window text match the new choice.
  ShowList(hwnd, s, false);
  Notify(hwnd, ok ? CBN_SELENDOK : CBN_SELENDCANCEL);
  if (ok) {
    SyncEdit(hwnd, s);
    if (now != s.selOnDrop) Notify(hwnd, CBN_SELCHANGE);
  }
}

}  // namespace

LRESULT ComboBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* s = State<ComboState>(hwnd);
  if (!s && msg != WM_NCCREATE) return DefWindowProcA(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_NCCREATE:
      MakeState<ComboState>(hwnd);
      // The bars a combo box is given belong to its dropped list.
      SetWindowLongA(hwnd, GWL_STYLE, GetWindowLongA(hwnd, GWL_STYLE) & ~static_cast<LONG>(WS_VSCROLL | WS_HSCROLL));
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_CREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
      const DWORD style = static_cast<DWORD>(cs->style);
      // Only two kinds exist here; any style other than CBS_DROPDOWN is handled as a drop-down
      // list without an edit.
      s->type = (style & 3) == CBS_DROPDOWN ? CBS_DROPDOWN : CBS_DROPDOWNLIST;
      DWORD listStyle = WS_POPUP | WS_BORDER | (style & WS_VSCROLL);
      if (style & CBS_SORT) listStyle |= LBS_SORT;
      if (style & CBS_HASSTRINGS) listStyle |= LBS_HASSTRINGS;
      if (style & CBS_OWNERDRAWFIXED) listStyle |= LBS_OWNERDRAWFIXED;
      // Created without WS_VISIBLE, so it stays hidden until ShowList gives it its real place and
      // height; the 10 is just a start value.
      s->list = CreateWindowExA(WS_EX_TOOLWINDOW, "LISTBOX", "", listStyle, 0, 0, cs->cx, 10, hwnd, nullptr,
                                cs->hInstance, nullptr);
      // Returning -1 from WM_CREATE makes the window's creation fail.
      if (!s->list) return -1;
      // The link can only be made now that the list exists. From here on the list notifies this
      // window and follows the rules for a dropped list.
      if (auto* ls = State<ListState>(s->list)) ls->combo = hwnd;
      if (s->type == CBS_DROPDOWN) {
        RECT r;
        GetClientRect(hwnd, &r);
        DWORD editStyle = WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL;
        if (style & CBS_UPPERCASE) editStyle |= ES_UPPERCASE;
        if (style & CBS_LOWERCASE) editStyle |= ES_LOWERCASE;
        s->edit = CreateWindowExA(0, "EDIT", cs->lpszName, editStyle, 3, 3, std::max(0, r.right - 6 - ButtonWidth()),
                                  std::max(0, static_cast<int>(r.bottom) - 6), hwnd,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(kComboEditId)), cs->hInstance, nullptr);
        if (!s->edit) return -1;
      }
      // Has to be set before FitField, which hands this height to SetWindowPos.
      s->dropHeight = cs->cy;
      FitField(hwnd, *s);
      return 0;
    }
    case WM_WINDOWPOSCHANGING: {
      auto* wp = reinterpret_cast<WINDOWPOS*>(lParam);
      // A plain move leaves the height alone. Otherwise the height asked for is kept and the field
      // height used: 200 with a font 16 high leaves a window 24 high and a dropHeight of 200.
      if (!(wp->flags & SWP_NOSIZE)) {
        s->dropHeight = wp->cy;
        wp->cy = FieldHeight(*s);
      }
      return 0;
    }
    case WM_NCDESTROY:
      FreeState<ComboState>(hwnd);
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_DESTROY:
      // The list is a pop-up owned by this window, not a child as the edit is, so it is destroyed
      // here by hand. Clearing the handle then makes ToList answer LB_ERR.
      if (s->list) DestroyWindow(s->list);
      s->list = nullptr;
      return 0;
    case WM_PAINT:
      ComboPaint(hwnd);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_SETFONT:
      s->font = reinterpret_cast<HFONT>(wParam);
      ToList(*s, WM_SETFONT, wParam, lParam);
      if (s->edit) SendMessageA(s->edit, WM_SETFONT, wParam, lParam);
      // The field height depends on the font, so the window is fitted again after s->font has
      // changed.
      FitField(hwnd, *s);
      if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(s->font);
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
      const auto* m = reinterpret_cast<const MSG*>(lParam);
      // While dropped, Enter and Escape close the list rather than the dialog.
      if (s->dropped && m && m->message == WM_KEYDOWN && (m->wParam == VK_RETURN || m->wParam == VK_ESCAPE)) {
        code |= DLGC_WANTALLKEYS;
      }
      return code;
    }
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
      // With an edit the user's typing lives there, so the edit's text counts as the combo box's
      // text.
      if (s->edit) return SendMessageA(s->edit, msg, wParam, lParam);
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_SETFOCUS:
      s->focused = true;
      if (s->edit) {
        SetFocus(s->edit);
        SendMessageA(s->edit, EM_SETSEL, 0, -1);
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      Notify(hwnd, CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS: {
      HWND to = reinterpret_cast<HWND>(wParam);
      // Focus going to the box's own edit, as WM_SETFOCUS itself arranges, or to its list does not
      // count as leaving: focused stays set and the owner hears nothing.
      if (to && (to == s->edit || to == s->list)) return 0;
      s->focused = false;
      // Leaving with the list down cancels, which puts the earlier selection back.
      if (s->dropped) EndSelection(hwnd, *s, false);
      InvalidateRect(hwnd, nullptr, TRUE);
      Notify(hwnd, CBN_KILLFOCUS);
      return 0;
    }
    case WM_LBUTTONDOWN:
      if (GetFocus() != hwnd && GetFocus() != s->edit) SetFocus(hwnd);
      ShowList(hwnd, *s, !s->dropped);
      return 0;
    case WM_KEYDOWN: {
      switch (wParam) {
        case kF4:
          ShowList(hwnd, *s, !s->dropped);
          return 0;
        case VK_RETURN:
        case VK_ESCAPE:
          // Enter accepts and Escape cancels; with the list closed neither does anything.
          if (s->dropped) EndSelection(hwnd, *s, wParam == VK_RETURN);
          return 0;
        case VK_UP:
        case VK_DOWN:
        case VK_HOME:
        case VK_END:
        case VK_PRIOR:
        case VK_NEXT: {
          if (s->dropped) {
            // The list moves its own selection. The LBN_SELCHANGE it sends back is held back while
            // dropped, so the owner hears of a change only when the list closes.
            ToList(*s, WM_KEYDOWN, wParam, lParam);
            return 0;
          }
          const int before = static_cast<int>(ToList(*s, LB_GETCURSEL, 0, 0));
          // Closed, the keys move the selection and report it at once.
          if (auto* ls = State<ListState>(s->list)) {
            const int n = static_cast<int>(ls->list.items.size());
            if (n == 0) return 0;
            int at = before;
            // Closed, the page keys move one item just as the arrows do. From no selection, -1,
            // both directions lead to item 0, and at either end the index stays put and nothing is
            // reported.
            if (wParam == VK_UP || wParam == VK_PRIOR)
              at = std::max(0, at - 1);
            else if (wParam == VK_DOWN || wParam == VK_NEXT)
              at = std::min(n - 1, at + 1);
            else if (wParam == VK_HOME)
              at = 0;
            else
              at = n - 1;
            if (at != before) {
              // LB_SETCURSEL sends no notification, so the text is updated and the owner told
              // here.
              ToList(*s, LB_SETCURSEL, static_cast<WPARAM>(at), 0);
              SyncEdit(hwnd, *s);
              Notify(hwnd, CBN_SELCHANGE);
            }
          }
          return 0;
        }
        default:
          return 0;
      }
    }
    case WM_COMMAND:
      if (reinterpret_cast<HWND>(lParam) == s->list) {
        const WORD code = HIWORD(wParam);
        // Changes made while the list is down are left to EndSelection, which reports at most one
        // when the user settles.
        if (code == LBN_SELCHANGE && !s->dropped) {
          SyncEdit(hwnd, *s);
          Notify(hwnd, CBN_SELCHANGE);
        } else if ((code == LBN_DBLCLK || code == LBN_SELCANCEL) && s->dropped) {
          // A click released on the dropped list picks the item under it.
          EndSelection(hwnd, *s, code == LBN_DBLCLK);
        }
        return 0;
      }
      // The second test matters without an edit: a command with an lParam of 0 would otherwise
      // equal the null handle.
      if (reinterpret_cast<HWND>(lParam) == s->edit && s->edit) {
        const WORD code = HIWORD(wParam);
        if (code == EN_CHANGE)
          Notify(hwnd, CBN_EDITCHANGE);
        else if (code == EN_UPDATE)
          Notify(hwnd, CBN_EDITUPDATE);
        return 0;
      }
      return 0;
    case CB_ADDSTRING:
      return ToList(*s, LB_ADDSTRING, wParam, lParam);
    case CB_INSERTSTRING:
      return ToList(*s, LB_INSERTSTRING, wParam, lParam);
    case CB_DELETESTRING:
      return ToList(*s, LB_DELETESTRING, wParam, lParam);
    case CB_RESETCONTENT: {
      ToList(*s, LB_RESETCONTENT, 0, 0);
      // The selection went with the items, so this empties the edit and the window text.
      SyncEdit(hwnd, *s);
      return CB_OKAY;
    }
    case CB_GETCOUNT:
      return ToList(*s, LB_GETCOUNT, 0, 0);
    case CB_GETLBTEXT:
      return ToList(*s, LB_GETTEXT, wParam, lParam);
    case CB_GETLBTEXTLEN:
      return ToList(*s, LB_GETTEXTLEN, wParam, lParam);
    case CB_GETCURSEL:
      return ToList(*s, LB_GETCURSEL, 0, 0);
    case CB_SETCURSEL: {
      const LRESULT r = ToList(*s, LB_SETCURSEL, wParam, 0);
      // Done even if the call failed, because an index out of range has cleared the list's
      // selection and the text must follow.
      SyncEdit(hwnd, *s);
      return r;
    }
    case CB_FINDSTRING:
      return ToList(*s, LB_FINDSTRING, wParam, lParam);
    case CB_FINDSTRINGEXACT:
      return ToList(*s, LB_FINDSTRINGEXACT, wParam, lParam);
    case CB_SELECTSTRING: {
      const LRESULT r = ToList(*s, LB_SELECTSTRING, wParam, lParam);
      // A search that finds nothing leaves the selection as it was, so the text, including what
      // the user typed, stays too.
      if (r >= 0) SyncEdit(hwnd, *s);
      return r;
    }
    case CB_GETITEMDATA:
      return ToList(*s, LB_GETITEMDATA, wParam, 0);
    case CB_SETITEMDATA:
      return ToList(*s, LB_SETITEMDATA, wParam, lParam);
    case CB_GETITEMHEIGHT:
      return ToList(*s, LB_GETITEMHEIGHT, 0, 0);
    case CB_SETITEMHEIGHT:
      return ToList(*s, LB_SETITEMHEIGHT, 0, lParam);
    case CB_SHOWDROPDOWN:
      ShowList(hwnd, *s, wParam != 0);
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return s->dropped;
    case CB_GETDROPPEDCONTROLRECT: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (!r) return CB_ERR;
      GetWindowRect(hwnd, r);
      const LRESULT h = ToList(*s, LB_GETITEMHEIGHT, 0, 0);
      // Reckons with the full eight rows whatever the number of items: rows of 16 add 8 * 16 + 2 =
      // 130 below the field.
      r->bottom += kDropRows * static_cast<int>(std::max<LRESULT>(h, 1)) + 2;
      return TRUE;
    }
    case CB_LIMITTEXT:
      return s->edit ? SendMessageA(s->edit, EM_LIMITTEXT, wParam, 0) : TRUE;
    case CB_GETEDITSEL:
      return s->edit ? SendMessageA(s->edit, EM_GETSEL, wParam, lParam) : CB_ERR;
    case CB_SETEDITSEL:
      if (!s->edit) return CB_ERR;
      // Both halves are sign-extended so that -1 keeps its meaning: a start of 0 and an end of -1
      // select the whole text, where 65535 would be an ordinary position.
      SendMessageA(s->edit, EM_SETSEL, static_cast<WPARAM>(static_cast<short>(LOWORD(lParam))),
                   static_cast<LPARAM>(static_cast<short>(HIWORD(lParam))));
      return TRUE;
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

}  // namespace qz::user::ctl
