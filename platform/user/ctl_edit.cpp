// The edit control: single and multi-line text with a selection, a caret that blinks on the platform
// clock, a limit, read-only, password, number and case styles, horizontal scrolling, word wrap for a
// multi-line edit without ES_AUTOHSCROLL, vertical scrolling, the clipboard and one level of undo.
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>
#include <iterator>

#include "base/codepage.h"
#include "user/clipboard.h"
#include "user/controls_internal.h"

namespace qz::user::ctl {
namespace {

// Keeps an edit control's text as a single byte string, with the selection as two offsets into it.
// Typing, pasting, deleting and EM_REPLACESEL end in Replace, which applies case, line-break and
// limit rules, saves the old text for undo and calls Changed to mirror the window text, scroll and
// notify the parent. Lines are not stored: Layout works them out from the text, font and client
// width whenever painting, hit testing, caret movement or a line message needs them. Offsets must
// therefore stay within the text, and whatever changes it has to place the caret and anchor before
// calling Changed.
constexpr UINT_PTR kCaretTimer = 0x5100;
constexpr UINT kBlinkMs = 530;
constexpr size_t kDefaultLimit = 32767;
// Whatever the limit says, text held by one control stays bounded.
constexpr size_t kHardLimit = 16u << 20;
constexpr int kMargin = 1;

// Both anchor and caret lie between 0 and text.size(), and either may be the larger one. The undo
// text is a full copy of the text before the last replacement, valid while canUndo is set. The
// font belongs to whoever sent it.
struct EditState {
  std::string text;
  size_t anchor = 0;  // the selection runs between anchor and caret
  size_t caret = 0;
  size_t limit = kDefaultLimit;
  HFONT font = nullptr;
  char passwordChar = '*';
  bool focused = false;
  bool caretOn = false;
  bool modified = false;
  bool dragging = false;
  int scrollX = 0;       // pixels scrolled off the left of a single line
  size_t firstLine = 0;  // first visible line of a multi-line edit
  std::string undoText;
  bool canUndo = false;
};

bool Multi(HWND hwnd) { return (Style(hwnd) & ES_MULTILINE) != 0; }

size_t SelStart(const EditState& s) { return std::min(s.anchor, s.caret); }
size_t SelEnd(const EditState& s) { return std::max(s.anchor, s.caret); }

std::string Shown(HWND hwnd, const EditState& s, size_t from, size_t to) {
  std::string part = s.text.substr(from, to - from);
  // The mask has as many characters as the text it hides, so offsets and measured widths still
  // match position by position. A zero password character shows the plain text.
  if ((Style(hwnd) & ES_PASSWORD) && s.passwordChar && !Multi(hwnd)) part.assign(part.size(), s.passwordChar);
  return part;
}

// Holds a DC with the edit's font selected for as long as it lives, and puts the old font back
// before releasing it. If no DC is available, widths come out as 0 and the line height as 1, so
// callers can still divide by it.
struct Measure {
  HWND hwnd;
  HDC hdc;
  HGDIOBJ old;
  explicit Measure(HWND h, const EditState& s) : hwnd(h), hdc(GetDC(h)) {
    old = hdc ? SelectObject(hdc, s.font ? s.font : DefaultFont()) : nullptr;
    ResetWidths();
  }
  ~Measure() {
    if (hdc) {
      SelectObject(hdc, old);
      ReleaseDC(hwnd, hdc);
    }
  }
  int Width(const std::string& t) const {
    SIZE sz{0, 0};
    if (hdc && !t.empty()) GetTextExtentPoint32A(hdc, t.c_str(), static_cast<int>(t.size()), &sz);
    return sz.cx;
  }
  int LineHeight() const {
    TEXTMETRICA tm{};
    if (hdc) GetTextMetricsA(hdc, &tm);
    return std::max<LONG>(tm.tmHeight, 1);
  }
  int CharWidth(char c) const {
    // Widths are measured on first use and cached for this object only, with -1 meaning not yet
    // measured. The cast to unsigned char keeps characters from 0x80 up from indexing below the
    // array.
    int& w = widths[static_cast<unsigned char>(c)];
    if (w < 0) w = Width(std::string(1, c));
    return w;
  }
  mutable int widths[256];
  void ResetWidths() { std::fill(std::begin(widths), std::end(widths), -1); }
};

// One line as shown: [start, end), end before its break, or where the next line of a wrapped paragraph
// starts (the spaces a wrap hangs on stay at the end of the line before it).
struct Line {
  size_t start, end;
};

bool Wraps(HWND hwnd) { return (Style(hwnd) & (ES_MULTILINE | ES_AUTOHSCROLL)) == ES_MULTILINE; }

// Where a line starting at `from` must end to fit `width`, at most `to`.
size_t FitEnd(const std::string& t, size_t from, size_t to, int width, const Measure& m) {
  // With 10-pixel characters and a width of 50, "hello world" overflows at the space at offset 5;
  // the space stays on the line and 6 is returned. "ab cdefg" overflows at offset 5 inside a word
  // and goes back to 3, just after the space. A word with no break before it is cut where it
  // overflows.
  int x = 0;
  size_t lastBreak = std::string::npos;
  for (size_t i = from; i < to; ++i) {
    const int w = m.CharWidth(t[i]);
    // The test i > from lets at least one character onto every line, however narrow the control.
    // Without it Layout's loop would never advance.
    if (x + w > width && i > from) {
      if (t[i] == ' ') {
        while (i < to && t[i] == ' ') ++i;
        return i;
      }
      return lastBreak != std::string::npos ? lastBreak : i;
    }
    x += w;
    if (t[i] == ' ' || t[i] == '\t' || t[i] == '-') lastBreak = i + 1;
  }
  return to;
}

std::vector<Line> Layout(HWND hwnd, const EditState& s, const Measure& m) {
  // The result is never empty, which callers rely on when they index it: a single line edit gives
  // one line even without text.
  if (!Multi(hwnd)) return {Line{0, s.text.size()}};
  const std::string& t = s.text;
  const bool wrap = Wraps(hwnd);
  RECT r;
  GetClientRect(hwnd, &r);
  const int width = std::max(1, static_cast<int>(r.right) - 2 * kMargin);
  std::vector<Line> lines;
  size_t from = 0;
  for (;;) {
    const size_t nl = t.find('\n', from);
    size_t end = nl == std::string::npos ? t.size() : nl;
    // Takes the carriage return out of the line along with the line feed. For "a\r\nb" the lines
    // are [0, 1) and [3, 4); a text that ends in a break gets an empty last line, so the caret has
    // somewhere to stand.
    if (nl != std::string::npos && end > from && t[end - 1] == '\r') --end;
    size_t start = from;
    while (wrap && start < end) {
      const size_t cut = FitEnd(t, start, end, width, m);
      if (cut >= end) break;
      lines.push_back(Line{start, cut});
      start = cut;
    }
    lines.push_back(Line{start, end});
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  return lines;
}

size_t LineOf(const std::vector<Line>& lines, size_t pos) {
  const auto it =
      std::upper_bound(lines.begin(), lines.end(), pos, [](size_t p, const Line& l) { return p < l.start; });
  return it == lines.begin() ? 0 : static_cast<size_t>(it - lines.begin()) - 1;
}

size_t VisibleLines(HWND hwnd, const Measure& m) {
  RECT r;
  GetClientRect(hwnd, &r);
  // Counts whole lines only and gives at least 1, so paging always moves and the subtractions in
  // ScrollToCaret hold. A client height of 50 with 16-pixel lines shows 48 / 16 = 3.
  return static_cast<size_t>(std::max(1, (static_cast<int>(r.bottom) - 2 * kMargin) / m.LineHeight()));
}

// The frame's vertical bar follows the first visible line, for an edit that has one.
void UpdateBar(HWND hwnd, const EditState& s, size_t lines, size_t visible) {
  if (!(Style(hwnd) & WS_VSCROLL) || !Multi(hwnd)) return;
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  info.nMin = 0;
  // The range is inclusive, so it ends at the last line's index. Together with the page size, the
  // bar's furthest position is lines minus visible, the same bound that ClampFirstLine uses.
  info.nMax = static_cast<int>(std::min<size_t>(lines, 0x7FFFFFFF) - 1);
  info.nPage = static_cast<UINT>(visible);
  info.nPos = static_cast<int>(s.firstLine);
  SetScrollInfo(hwnd, SB_VERT, &info, TRUE);
}

// Keeps the first line where the text can fill the view from it.
void ClampFirstLine(EditState& s, size_t lines, size_t visible) {
  // With 10 lines and 4 visible, the first line can be at most 6. A text that fits entirely gives
  // 0 without an unsigned subtraction going below zero.
  const size_t last = lines > visible ? lines - visible : 0;
  if (s.firstLine > last) s.firstLine = last;
}

void ScrollToCaret(HWND hwnd, EditState& s) {
  RECT r;
  GetClientRect(hwnd, &r);
  Measure m(hwnd, s);
  if (Multi(hwnd)) {
    const auto lines = Layout(hwnd, s, m);
    const size_t line = LineOf(lines, s.caret);
    const size_t visible = VisibleLines(hwnd, m);
    ClampFirstLine(s, lines.size(), visible);
    if (line < s.firstLine) s.firstLine = line;
    if (line >= s.firstLine + visible) s.firstLine = line - visible + 1;
    UpdateBar(hwnd, s, lines.size(), visible);
    // Wrapped text has nothing to the side, so an offset left from another style is cleared.
    if (Wraps(hwnd)) {
      s.scrollX = 0;
      return;
    }
    const int x = m.Width(Shown(hwnd, s, lines[line].start, s.caret));
    const int width = r.right - 2 * kMargin;
    if (x < s.scrollX) s.scrollX = std::max(0, x - width / 4);
    if (x > s.scrollX + width) s.scrollX = x - width + width / 4;
    return;
  }
  const int x = m.Width(Shown(hwnd, s, 0, s.caret));
  // Leaves one pixel for the caret itself at the right edge.
  const int width = std::max(1, static_cast<int>(r.right) - 2 * kMargin - 1);
  if (x < s.scrollX) s.scrollX = std::max(0, x - width / 3);
  // Overshoots by a third of the width, so typing at the edge does not scroll on every character.
  // With a width of 90 and the caret at 100, scrollX becomes 40 and the caret stands 60 pixels
  // into the view.
  if (x > s.scrollX + width) s.scrollX = x - width + width / 3;
}

// Scrolls a multi-line edit so `first` is its top line, as far as the text goes (from its scroll bar).
void ScrollTo(HWND hwnd, EditState& s, long long first) {
  Measure m(hwnd, s);
  const auto lines = Layout(hwnd, s, m);
  const size_t visible = VisibleLines(hwnd, m);
  const size_t before = s.firstLine;
  // The request is signed because a line or page up from the top goes below zero. It is raised to
  // 0 before the conversion, as a negative value would turn into a huge line number.
  s.firstLine = static_cast<size_t>(std::max<long long>(0, first));
  ClampFirstLine(s, lines.size(), visible);
  UpdateBar(hwnd, s, lines.size(), visible);
  if (s.firstLine != before) {
    Notify(hwnd, EN_VSCROLL);
    // The caret is left where it was, so it may scroll out of view until the next movement brings
    // the view back to it.
    InvalidateRect(hwnd, nullptr, FALSE);
  }
}

void Changed(HWND hwnd, EditState& s, bool notify) {
  s.modified = true;
  // Keep the window text in step, so GetWindowText from anywhere reads what the control holds.
  DefWindowProcA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s.text.c_str()));
  // The text and offsets are final by now. The default procedure above is called directly, because
  // sending WM_SETTEXT to the window would come back into EditProc and reset the caret, the
  // scrolling and the undo.
  ScrollToCaret(hwnd, s);
  InvalidateRect(hwnd, nullptr, TRUE);
  if (notify) {
    Notify(hwnd, EN_UPDATE);
    Notify(hwnd, EN_CHANGE);
  }
}

// Replaces the selection with `in`, cut to the limit; false when nothing of it fits.
bool Replace(HWND hwnd, EditState& s, std::string in, bool byUser) {
  // Case folding comes before the line-break cut and the limit, so the limit is applied to the
  // characters that are really stored.
  const DWORD style = Style(hwnd);
  if (style & ES_UPPERCASE) in = UpperCp1252(in);
  if (style & ES_LOWERCASE) in = FoldCp1252(in);
  if (!Multi(hwnd)) {
    // A single line holds no line breaks: they end what is inserted.
    const size_t brk = in.find_first_of("\r\n");
    if (brk != std::string::npos) in.resize(brk);
  }
  // The selected characters make room for the new ones. With a limit of 10, 8 characters and 2 of
  // them selected, 6 are kept and 4 may come in; six pasted characters are cut to four and
  // EN_MAXTEXT follows. A text already over a lowered limit gives no room, without wrapping below
  // zero.
  const size_t start = SelStart(s), end = SelEnd(s);
  const size_t kept = s.text.size() - (end - start);
  const size_t room = std::min(s.limit, kHardLimit) > kept ? std::min(s.limit, kHardLimit) - kept : 0;
  bool cut = false;
  if (in.size() > room) {
    in.resize(room);
    cut = true;
  }
  // Nothing was selected and nothing fits, so text and undo stay untouched. If there is a
  // selection it is still removed, even when no new character fits.
  if (cut && in.empty() && start == end) {
    Notify(hwnd, EN_MAXTEXT);
    return false;
  }
  std::string next = s.text;
  next.replace(start, end - start, in);
  if (byUser && !Multi(hwnd) && !(style & ES_AUTOHSCROLL)) {
    // Without horizontal scrolling a single line takes only what fits in its width.
    RECT r;
    GetClientRect(hwnd, &r);
    Measure m(hwnd, s);
    std::string shown = next;
    if ((style & ES_PASSWORD) && s.passwordChar) shown.assign(shown.size(), s.passwordChar);
    // The whole insertion is refused here, not shortened. Edits that do not make the text longer
    // pass even if it is still too wide, so text set by the program can always be deleted from.
    if (m.Width(shown) > r.right - 2 * kMargin - 1 && next.size() > s.text.size()) {
      Notify(hwnd, EN_MAXTEXT);
      return false;
    }
  }
  // Saved just before the change and after every early return, so a refused insertion does not
  // overwrite the previous undo step.
  s.undoText = s.text;
  s.canUndo = true;
  s.text = std::move(next);
  // The caret goes after the inserted text with nothing selected: replacing offsets 2 to 5 with
  // three characters puts it at 5.
  s.anchor = s.caret = start + in.size();
  Changed(hwnd, s, true);
  if (cut) Notify(hwnd, EN_MAXTEXT);
  return true;
}

void MoveCaret(HWND hwnd, EditState& s, size_t to, bool extend) {
  // Callers may pass an offset past the end, as the right arrow does with caret + 1.
  to = std::min(to, s.text.size());
  // Never land between the two characters of a line break.
  if (to > 0 && to < s.text.size() && s.text[to - 1] == '\r' && s.text[to] == '\n') {
    // The direction of travel decides the side. In "a\r\nb", moving right from 1 asks for 2 and
    // lands on 3, and moving left from 3 asks for 2 and lands on 1.
    to = to > s.caret ? to + 1 : to - 1;
  }
  s.caret = to;
  if (!extend) s.anchor = to;
  // Shows the caret at once after a move, instead of leaving it hidden for the rest of the blink.
  s.caretOn = true;
  ScrollToCaret(hwnd, s);
  InvalidateRect(hwnd, nullptr, FALSE);
}

size_t PositionFromPoint(HWND hwnd, EditState& s, POINT p) {
  Measure m(hwnd, s);
  const auto lines = Layout(hwnd, s, m);
  size_t line = 0;
  if (Multi(hwnd)) {
    // A point above the text counts as the first visible row, and one below it stops at the last
    // line.
    const int row = std::max(0, (p.y - kMargin) / m.LineHeight());
    line = std::min(lines.size() - 1, s.firstLine + static_cast<size_t>(row));
  }
  const size_t from = lines[line].start;
  size_t to = lines[line].end;
  // A click past a wrapped line's end lands before the spaces it hangs on, not on the next line.
  if (line + 1 < lines.size() && lines[line + 1].start == to && to > from) --to;
  const int x = p.x - kMargin + s.scrollX;
  size_t best = from;
  int prev = 0;
  for (size_t i = from + 1; i <= to; ++i) {
    const int w = m.Width(Shown(hwnd, s, from, i));
    // A character is split at its middle. With widths of 10 and 20 for one and two characters, x =
    // 14 is left of 15 and gives the offset after the first; x = 16 gives the one after the
    // second.
    if (x < (prev + w) / 2) break;
    best = i;
    prev = w;
  }
  return best;
}

void Paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(hwnd, &ps);
  if (!hdc) return;
  auto* s = State<EditState>(hwnd);
  const DWORD style = Style(hwnd);
  // Read-only and disabled edits ask the parent with WM_CTLCOLORSTATIC, so by default they get the
  // dialog's face colour instead of the window colour.
  const bool readOnly = (style & ES_READONLY) || !IsWindowEnabled(hwnd);
  HBRUSH brush = ControlColours(hwnd, hdc, readOnly ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
  RECT r;
  GetClientRect(hwnd, &r);
  FillRect(hdc, &r, brush);
  if (!IsWindowEnabled(hwnd)) SetTextColor(hdc, Sys(COLOR_GRAYTEXT));
  // Read after the parent and the disabled state have had their say. The selection run changes the
  // DC's text colour, and this is what the other runs and the caret go back to.
  const COLORREF textColour = GetTextColor(hdc);
  HGDIOBJ old = SelectObject(hdc, s->font ? s->font : DefaultFont());
  TEXTMETRICA tm{};
  GetTextMetricsA(hdc, &tm);
  const int lineHeight = std::max<LONG>(tm.tmHeight, 1);
  SetBkMode(hdc, TRANSPARENT);
  std::vector<Line> lineList;
  {
    Measure m(hwnd, *s);
    lineList = Layout(hwnd, *s, m);
  }
  const size_t selStart = SelStart(*s), selEnd = SelEnd(*s);
  const bool showSel = s->focused || (style & ES_NOHIDESEL);
  const size_t firstLine = Multi(hwnd) ? s->firstLine : 0;
  const size_t lines = lineList.size();
  // Set after the background fill, so the margin is still painted while text scrolled sideways or
  // partly below the view is kept out of it.
  IntersectClipRect(hdc, kMargin, kMargin, r.right - kMargin, r.bottom - kMargin);
  for (size_t line = firstLine; line < lines; ++line) {
    const int y = kMargin + static_cast<int>(line - firstLine) * lineHeight;
    if (y >= r.bottom) break;
    const size_t from = lineList[line].start;
    const size_t to = lineList[line].end;
    int x = kMargin - s->scrollX;
    // Runs before, inside and after the selection.
    const size_t cuts[4] = {from, std::clamp(selStart, from, to), std::clamp(selEnd, from, to), to};
    // For a line [0, 10) with offsets 3 to 6 selected, the cuts are 0, 3, 6 and 10. A selection
    // wholly on another line collapses onto one end of this one, the empty runs are skipped and
    // the line is drawn in one piece.
    for (int run = 0; run < 3; ++run) {
      if (cuts[run + 1] <= cuts[run]) continue;
      const std::string part = Shown(hwnd, *s, cuts[run], cuts[run + 1]);
      SIZE sz{0, 0};
      GetTextExtentPoint32A(hdc, part.c_str(), static_cast<int>(part.size()), &sz);
      if (run == 1 && showSel) {
        Fill(hdc, RECT{x, y, x + sz.cx, y + lineHeight}, Sys(COLOR_HIGHLIGHT));
        SetTextColor(hdc, Sys(COLOR_HIGHLIGHTTEXT));
      } else {
        SetTextColor(hdc, textColour);
      }
      TextOutA(hdc, x, y, part.c_str(), static_cast<int>(part.size()));
      x += sz.cx;
    }
  }
  if (s->focused && s->caretOn) {
    const size_t line = LineOf(lineList, s->caret);
    // A caret above the view is skipped, since the unsigned difference below would wrap. One below
    // the view is left to the clip rectangle.
    if (line >= firstLine) {
      const std::string before = Shown(hwnd, *s, lineList[line].start, s->caret);
      SIZE sz{0, 0};
      GetTextExtentPoint32A(hdc, before.c_str(), static_cast<int>(before.size()), &sz);
      const int x = kMargin - s->scrollX + sz.cx;
      const int y = kMargin + static_cast<int>(line - firstLine) * lineHeight;
      Fill(hdc, RECT{x, y, x + 1, y + lineHeight}, textColour);
    }
  }
  SelectObject(hdc, old);
  EndPaint(hwnd, &ps);
}

void KeyDown(HWND hwnd, EditState& s, WPARAM vk) {
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  const bool control = GetKeyState(VK_CONTROL) < 0;
  const bool multi = Multi(hwnd);
  std::vector<Line> lines;
  {
    Measure m(hwnd, s);
    lines = Layout(hwnd, s, m);
  }
  const size_t line = LineOf(lines, s.caret);
  switch (vk) {
    case VK_LEFT:
      // Without Shift an arrow key first collapses the selection to the end it points to, and
      // moves no further. With Shift it moves the caret end and leaves the anchor.
      if (!shift && s.anchor != s.caret)
        MoveCaret(hwnd, s, SelStart(s), false);
      else
        MoveCaret(hwnd, s, s.caret > 0 ? s.caret - 1 : 0, shift);
      break;
    case VK_RIGHT:
      if (!shift && s.anchor != s.caret)
        MoveCaret(hwnd, s, SelEnd(s), false);
      else
        MoveCaret(hwnd, s, s.caret + 1, shift);
      break;
    case VK_HOME:
      MoveCaret(hwnd, s, lines[line].start, shift);
      break;
    case VK_END:
      MoveCaret(hwnd, s, lines[line].end, shift);
      break;
    case VK_UP:
    case VK_DOWN: {
      if (!multi) {
        MoveCaret(hwnd, s, vk == VK_UP ? 0 : s.text.size(), shift);
        break;
      }
      if ((vk == VK_UP && line == 0) || (vk == VK_DOWN && line + 1 >= lines.size())) break;
      // The column is counted in characters, not pixels, and is not remembered between presses:
      // going through a shorter line loses the original column.
      const size_t col = s.caret - lines[line].start;
      const size_t target = vk == VK_UP ? line - 1 : line + 1;
      size_t to = std::min(lines[target].start + col, lines[target].end);
      // Not past a wrapped line's end, which is the next line's start.
      if (target + 1 < lines.size() && to == lines[target + 1].start && to > lines[target].start) --to;
      MoveCaret(hwnd, s, to, shift);
      break;
    }
    case VK_PRIOR:
    case VK_NEXT: {
      if (!multi) break;
      Measure m(hwnd, s);
      const size_t page = VisibleLines(hwnd, m);
      // Compared before subtracting, because line numbers are unsigned. Paging past either end
      // stops at the first or last line.
      const size_t target = vk == VK_PRIOR ? (line > page ? line - page : 0) : std::min(lines.size() - 1, line + page);
      const size_t col = s.caret - lines[line].start;
      MoveCaret(hwnd, s, std::min(lines[target].start + col, lines[target].end), shift);
      break;
    }
    case VK_INSERT:
      // The older clipboard keys.
      if (control)
        SendMessageA(hwnd, WM_COPY, 0, 0);
      else if (shift)
        SendMessageA(hwnd, WM_PASTE, 0, 0);
      break;
    case VK_DELETE:
      if (shift && !control) {
        SendMessageA(hwnd, WM_CUT, 0, 0);
        break;
      }
      if (Style(hwnd) & ES_READONLY) break;
      if (s.anchor == s.caret) {
        if (s.caret >= s.text.size()) break;
        // With nothing selected, the caret is moved over the next character, or over both halves
        // of a line break, which makes that the selection Replace removes.
        s.caret += (s.text.compare(s.caret, 2, "\r\n") == 0) ? 2 : 1;
      }
      Replace(hwnd, s, {}, true);
      break;
    default:
      break;
  }
}

void Char(HWND hwnd, EditState& s, WPARAM wParam) {
  const char c = static_cast<char>(wParam & 0xFF);
  const DWORD style = Style(hwnd);
  // Control characters of Ctrl+C, V, X and Z go through the messages, so a subclass sees each one first.
  switch (c) {
    case 0x03:
      SendMessageA(hwnd, WM_COPY, 0, 0);
      return;
    case 0x16:
      SendMessageA(hwnd, WM_PASTE, 0, 0);
      return;
    case 0x18:
      SendMessageA(hwnd, WM_CUT, 0, 0);
      return;
    case 0x1A:
      SendMessageA(hwnd, EM_UNDO, 0, 0);
      return;
    default:
      break;
  }
  // Stands after the clipboard keys so that Ctrl+C still works in a read-only edit; the paste and
  // cut handlers test the style themselves.
  if (style & ES_READONLY) return;
  if (c == '\b') {
    if (s.anchor == s.caret) {
      if (s.caret == 0) return;
      // The mirror of the Delete key: the caret steps back over one character or a whole line
      // break and leaves the anchor behind, so Replace has a selection to remove.
      s.caret -= (s.caret >= 2 && s.text.compare(s.caret - 2, 2, "\r\n") == 0) ? 2 : 1;
    }
    Replace(hwnd, s, {}, true);
    return;
  }
  if (c == '\r' || c == '\n') {
    // Enter is stored as the pair \r\n whichever of the two characters arrived. The caret and
    // delete code treats that pair as one unit.
    if (Multi(hwnd)) Replace(hwnd, s, "\r\n", true);
    return;
  }
  if (c == '\t') {
    if (Multi(hwnd)) Replace(hwnd, s, "\t", true);
    return;
  }
  // The comparison is unsigned so that accented characters from 0x80 up, which may be negative as
  // plain char, are not taken for control characters.
  if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return;
  if ((style & ES_NUMBER) && (c < '0' || c > '9')) return;
  Replace(hwnd, s, std::string(1, c), true);
}

// The line messages count lines as shown, wrapped lines each on their own.
LRESULT LineMessage(HWND hwnd, EditState& s, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::vector<Line> lines;
  {
    Measure m(hwnd, s);
    lines = Layout(hwnd, s, m);
  }
  // Read as signed because -1 has a meaning of its own: the caret's line for EM_LINEINDEX, the
  // start of the selection for EM_LINEFROMCHAR, and the selection's lines for EM_LINELENGTH.
  const auto at = static_cast<int>(wParam);
  switch (msg) {
    case EM_GETLINECOUNT:
      return static_cast<LRESULT>(lines.size());
    case EM_LINEINDEX:
      if (at < 0) return static_cast<LRESULT>(lines[LineOf(lines, s.caret)].start);
      return static_cast<size_t>(at) < lines.size() ? static_cast<LRESULT>(lines[static_cast<size_t>(at)].start) : -1;
    case EM_LINEFROMCHAR: {
      const size_t pos = at < 0 ? SelStart(s) : std::min(static_cast<size_t>(at), s.text.size());
      return static_cast<LRESULT>(LineOf(lines, pos));
    }
    case EM_LINELENGTH: {
      if (at < 0) {
        // The characters of the selection's lines that are not selected.
        const Line& first = lines[LineOf(lines, SelStart(s))];
        // For the line "abcdef" with offsets 2 to 4 selected, 2 characters lie before the
        // selection and 2 after it, which gives 4.
        const Line& last = lines[LineOf(lines, SelEnd(s))];
        return static_cast<LRESULT>((SelStart(s) - first.start) + (last.end - std::min(last.end, SelEnd(s))));
      }
      // The argument is a character offset anywhere in the line, not a line number.
      const Line& l = lines[LineOf(lines, std::min(static_cast<size_t>(at), s.text.size()))];
      return static_cast<LRESULT>(l.end - l.start);
    }
    case EM_GETLINE: {
      // The buffer's first WORD gives its size; the copy is not terminated.
      auto* out = reinterpret_cast<LPSTR>(lParam);
      if (!out) return 0;
      WORD room = 0;
      // The size is read before the text overwrites it, and by memcpy because the caller's buffer
      // need not be aligned for a WORD.
      memcpy(&room, out, sizeof room);
      const size_t line = Multi(hwnd) ? static_cast<size_t>(wParam) : 0;
      if (line >= lines.size()) return 0;
      const size_t len = std::min<size_t>(lines[line].end - lines[line].start, room);
      memcpy(out, s.text.data() + lines[line].start, len);
      return static_cast<LRESULT>(len);
    }
    default:
      return 0;
  }
}

// Puts the selection on the clipboard as text; a password edit keeps its text to itself.
bool CopySelection(HWND hwnd, EditState& s) {
  if (SelStart(s) == SelEnd(s) || (Style(hwnd) & ES_PASSWORD)) return false;
  const std::string text = s.text.substr(SelStart(s), SelEnd(s) - SelStart(s));
  if (text.size() + 1 > kClipboardMaxBytes) return false;
  if (!OpenClipboard(hwnd)) return false;
  bool ok = EmptyClipboard() != 0;
  HGLOBAL h = ok ? GlobalAlloc(GMEM_MOVEABLE, text.size() + 1) : nullptr;
  if (h) {
    memcpy(GlobalLock(h), text.c_str(), text.size() + 1);
    GlobalUnlock(h);
    // Once SetClipboardData succeeds the memory belongs to the clipboard and must not be freed
    // here; it is still ours only if the call failed.
    ok = SetClipboardData(CF_TEXT, h) != nullptr;
    if (!ok) GlobalFree(h);
  }
  CloseClipboard();
  // True means the text really is on the clipboard. WM_CUT depends on this before it deletes the
  // selection.
  return ok && h;
}

// Inserts the clipboard's text in place of the selection, as typed text is: cut to the limit, a single
// line taking only its first line. A number edit takes it as it comes.
void Paste(HWND hwnd, EditState& s) {
  if (Style(hwnd) & ES_READONLY) return;
  if (!OpenClipboard(hwnd)) return;
  std::string text;
  bool got = false;
  if (HANDLE h = GetClipboardData(CF_TEXT)) {
    if (const char* p = static_cast<const char*>(GlobalLock(h))) {
      // The length is bounded by the block's size, because another program's data may lack the
      // terminating zero. The handle stays the clipboard's and is not freed.
      text.assign(p, strnlen(p, GlobalSize(h)));
      got = true;
      GlobalUnlock(h);
    }
  }
  // Closed before Replace, which notifies the parent: a handler there may want to open the
  // clipboard itself.
  CloseClipboard();
  // An empty text still replaces a selection, but with nothing selected it would only cause a
  // needless change notification and undo step.
  if (got && (!text.empty() || SelStart(s) != SelEnd(s))) Replace(hwnd, s, std::move(text), true);
}

void CaretTick(HWND hwnd, EditState& s) {
  s.caretOn = !s.caretOn;
  InvalidateRect(hwnd, nullptr, FALSE);
}

}  // namespace

LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* s = State<EditState>(hwnd);
  if (!s && msg != WM_NCCREATE) return DefWindowProcA(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_NCCREATE: {
      s = MakeState<EditState>(hwnd);
      const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
      // A name whose value fits in 16 bits is a resource ordinal, not a pointer, and must not be
      // read as text.
      if (cs && cs->lpszName && (reinterpret_cast<ULONG_PTR>(cs->lpszName) >> 16)) {
        s->text.assign(cs->lpszName, strnlen(cs->lpszName, kHardLimit));
        if (!(cs->style & ES_MULTILINE)) {
          const size_t brk = s->text.find_first_of("\r\n");
          if (brk != std::string::npos) s->text.resize(brk);
        }
      }
      DefWindowProcA(hwnd, msg, wParam, lParam);
      // Sets the stored window text again, since ours may have been cut at a line break. Going to
      // the default procedure instead of Changed means the parent gets no EN_CHANGE while the
      // control is being created.
      DefWindowProcA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s->text.c_str()));
      return TRUE;
    }
    case WM_NCDESTROY:
      // The timer goes before the state that its ticks use.
      KillTimer(hwnd, kCaretTimer);
      FreeState<EditState>(hwnd);
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_PAINT:
      Paint(hwnd);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_SETFONT:
      s->font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(s->font);
    case WM_SETTEXT: {
      std::string t =
          lParam ? std::string(reinterpret_cast<LPCSTR>(lParam), strnlen(reinterpret_cast<LPCSTR>(lParam), kHardLimit))
                 : std::string();
      if (!Multi(hwnd)) {
        const size_t brk = t.find_first_of("\r\n");
        if (brk != std::string::npos) t.resize(brk);
      }
      s->text = std::move(t);
      s->anchor = s->caret = 0;
      s->scrollX = 0;
      s->firstLine = 0;
      // Text set by the program starts afresh: the previous content cannot be brought back by
      // undo.
      s->canUndo = false;
      Changed(hwnd, *s, true);
      // Must follow Changed, which sets the flag; text set by the program does not count as a
      // user's modification.
      s->modified = false;
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* out = reinterpret_cast<LPSTR>(lParam);
      if (!out || wParam == 0) return 0;
      // The size in wParam includes the terminating zero: asked for 5 characters of "abcdef", this
      // copies "abcd" and returns 4. The test for zero above keeps the subtraction from wrapping.
      const size_t n = std::min(s->text.size(), static_cast<size_t>(wParam - 1));
      memcpy(out, s->text.data(), n);
      out[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(s->text.size());
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      const auto* m = reinterpret_cast<const MSG*>(lParam);
      // Enter is claimed just for a multi-line edit with ES_WANTRETURN, and only when that key is
      // the one being asked about. Otherwise the dialog keeps it for its default button.
      if (Multi(hwnd) && (Style(hwnd) & ES_WANTRETURN) && m && m->message == WM_KEYDOWN && m->wParam == VK_RETURN) {
        code |= DLGC_WANTALLKEYS;
      }
      return code;
    }
    case WM_SETFOCUS:
      s->focused = true;
      s->caretOn = true;
      SetTimer(hwnd, kCaretTimer, kBlinkMs, nullptr);
      InvalidateRect(hwnd, nullptr, FALSE);
      Notify(hwnd, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      s->focused = false;
      s->caretOn = false;
      s->dragging = false;
      KillTimer(hwnd, kCaretTimer);
      InvalidateRect(hwnd, nullptr, FALSE);
      Notify(hwnd, EN_KILLFOCUS);
      return 0;
    case WM_TIMER:
      if (wParam == kCaretTimer) {
        CaretTick(hwnd, *s);
        return 0;
      }
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_ENABLE:
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_KEYDOWN:
      KeyDown(hwnd, *s, wParam);
      return 0;
    case WM_CHAR:
      Char(hwnd, *s, wParam);
      return 0;
    case WM_LBUTTONDOWN: {
      if (GetFocus() != hwnd) SetFocus(hwnd);
      POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      // The focus is taken first, then the caret is placed. Without Shift the anchor moves along
      // and starts a new selection; the moves during the drag pass true, so the anchor stays where
      // the button went down.
      MoveCaret(hwnd, *s, PositionFromPoint(hwnd, *s, p), (wParam & MK_SHIFT) != 0);
      s->dragging = true;
      SetCapture(hwnd);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (s->dragging) {
        POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        MoveCaret(hwnd, *s, PositionFromPoint(hwnd, *s, p), true);
      }
      return 0;
    case WM_LBUTTONUP:
      if (s->dragging) {
        s->dragging = false;
        if (GetCapture() == hwnd) ReleaseCapture();
      }
      return 0;
    case EM_GETSEL: {
      const DWORD start = static_cast<DWORD>(SelStart(*s)), end = static_cast<DWORD>(SelEnd(*s));
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = start;
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = end;
      // The return value has 16 bits for each end, so larger offsets are capped: 70000 is reported
      // as 65535. The full values go out through the two pointers.
      return MAKELONG(std::min<DWORD>(start, 0xFFFF), std::min<DWORD>(end, 0xFFFF));
    }
    case EM_SETSEL: {
      const auto start = static_cast<int>(wParam), end = static_cast<int>(lParam);
      const size_t n = s->text.size();
      if (start < 0) {
        s->anchor = s->caret;  // deselect, caret stays
      } else {
        // The range 0 to -1 selects everything. A start beyond the end is kept in that order, so 5
        // to 2 leaves the caret at 2 while EM_GETSEL still reports 2 and 5.
        s->anchor = std::min(static_cast<size_t>(start), n);
        s->caret = end < 0 ? n : std::min(static_cast<size_t>(end), n);
      }
      ScrollToCaret(hwnd, *s);
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    }
    case EM_REPLACESEL:
      // Passed as not from the user, which skips the width test for edits without ES_AUTOHSCROLL;
      // the limit still applies. The read-only style is not looked at here.
      Replace(hwnd, *s, lParam ? std::string(reinterpret_cast<LPCSTR>(lParam)) : std::string(), false);
      if (!wParam) s->canUndo = false;
      return 0;
    case EM_LIMITTEXT:
      // Zero asks for the largest limit. EM_GETLIMITTEXT reports that value, while Replace still
      // stops at kHardLimit.
      s->limit = wParam ? static_cast<size_t>(wParam) : (Multi(hwnd) ? 0xFFFFFFFFu : 0x7FFFFFFEu);
      return 0;
    case EM_GETLIMITTEXT:
      return static_cast<LRESULT>(s->limit);
    case EM_SETREADONLY: {
      DWORD style = Style(hwnd);
      style = wParam ? (style | ES_READONLY) : (style & ~ES_READONLY);
      SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(style));
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case EM_SETPASSWORDCHAR:
      s->passwordChar = static_cast<char>(wParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case EM_GETPASSWORDCHAR:
      return static_cast<unsigned char>(s->passwordChar);
    case EM_GETMODIFY:
      return s->modified;
    case EM_SETMODIFY:
      s->modified = wParam != 0;
      return 0;
    case EM_CANUNDO:
      return s->canUndo;
    case EM_UNDO:
    case WM_UNDO: {
      if (!s->canUndo) return FALSE;
      // Swapping instead of copying keeps the current text as the next undo text, so a second undo
      // brings the change back.
      std::swap(s->text, s->undoText);
      s->anchor = s->caret = s->text.size();
      Changed(hwnd, *s, true);
      return TRUE;
    }
    case EM_EMPTYUNDOBUFFER:
      s->canUndo = false;
      return 0;
    case WM_CLEAR:
      if (!(Style(hwnd) & ES_READONLY)) Replace(hwnd, *s, {}, false);
      return 0;
    case EM_GETLINECOUNT:
    case EM_LINEINDEX:
    case EM_LINEFROMCHAR:
    case EM_LINELENGTH:
    case EM_GETLINE:
      return LineMessage(hwnd, *s, msg, wParam, lParam);
    case EM_GETFIRSTVISIBLELINE:
      return Multi(hwnd) ? static_cast<LRESULT>(s->firstLine) : 0;
    case WM_VSCROLL: {
      if (!Multi(hwnd)) return 0;
      Measure m(hwnd, *s);
      const auto page = static_cast<long long>(VisibleLines(hwnd, m));
      const auto first = static_cast<long long>(s->firstLine);
      switch (LOWORD(wParam)) {
        case SB_LINEUP:
          ScrollTo(hwnd, *s, first - 1);
          break;
        case SB_LINEDOWN:
          ScrollTo(hwnd, *s, first + 1);
          break;
        case SB_PAGEUP:
          ScrollTo(hwnd, *s, first - page);
          break;
        case SB_PAGEDOWN:
          ScrollTo(hwnd, *s, first + page);
          break;
        case SB_TOP:
          ScrollTo(hwnd, *s, 0);
          break;
        case SB_BOTTOM:
          // Any number past the end will do, because ScrollTo clamps it to the last full view.
          ScrollTo(hwnd, *s, 0x7FFFFFFF);
          break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
          ScrollTo(hwnd, *s, HIWORD(wParam));
          break;
        default:
          break;
      }
      return 0;
    }
    case WM_SIZE:
      // A new width can wrap the lines differently and a new height changes how many are visible,
      // so the scroll position and the bar are worked out again.
      ScrollToCaret(hwnd, *s);
      InvalidateRect(hwnd, nullptr, TRUE);
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_COPY:
      CopySelection(hwnd, *s);
      return 0;
    case WM_CUT:
      // The copy runs first, and the text is removed only if it succeeded. In a read-only edit the
      // selection is copied and stays.
      if (CopySelection(hwnd, *s) && !(Style(hwnd) & ES_READONLY)) Replace(hwnd, *s, {}, true);
      return 0;
    case WM_PASTE:
      Paste(hwnd, *s);
      return 0;
    case EM_SCROLLCARET:
      ScrollToCaret(hwnd, *s);
      InvalidateRect(hwnd, nullptr, FALSE);
      return TRUE;
    case EM_GETRECT: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (r) {
        GetClientRect(hwnd, r);
        InflateRect(r, -kMargin, -kMargin);
      }
      return 0;
    }
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

}  // namespace qz::user::ctl
