// MessageBoxA: a dialog template written in memory and run by the dialog manager.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "user/controls_internal.h"

namespace qz::user {
namespace {

constexpr int kIconId = 20;
// Dialog units, not pixels, as the template's coordinates are.
constexpr short kMargin = 7, kButtonW = 50, kButtonH = 14, kGap = 4, kIcon = 20;
constexpr size_t kMaxText = 64 * 1024;

struct Buttons {
  std::vector<std::pair<int, const char*>> list;
};

// The order is both the row's order from the left and what the default button's index counts:
// MB_YESNOCANCEL with MB_DEFBUTTON2 makes No the default. An unlisted type gets OK alone.
Buttons ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {{{IDOK, "OK"}, {IDCANCEL, "Cancel"}}};
    case MB_ABORTRETRYIGNORE:
      return {{{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}}};
    case MB_YESNOCANCEL:
      return {{{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}}};
    case MB_YESNO:
      return {{{IDYES, "&Yes"}, {IDNO, "&No"}}};
    case MB_RETRYCANCEL:
      return {{{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}}};
    case MB_CANCELTRYCONTINUE:
      return {{{IDCANCEL, "Cancel"}, {IDTRYAGAIN, "&Try Again"}, {IDCONTINUE, "&Continue"}}};
    default:
      return {{{IDOK, "OK"}}};
  }
}

// Low byte first, as the template's words are stored: 0x1234 becomes 34 12.
void Put16(std::vector<BYTE>& b, WORD v) {
  b.push_back(static_cast<BYTE>(v));
  b.push_back(static_cast<BYTE>(v >> 8));
}
void Put32(std::vector<BYTE>& b, DWORD v) {
  Put16(b, static_cast<WORD>(v));
  Put16(b, static_cast<WORD>(v >> 16));
}
void PutText(std::vector<BYTE>& b, const std::string& s) {
  for (char16_t c : Cp1252ToUtf16(s)) Put16(b, c);
  Put16(b, 0);
}
// Appends one DLGITEMTEMPLATE. Each must start on a 4-byte boundary, hence the padding counted
// from the buffer's start. The 0xFFFF says that the class follows as a number (0x80 a button, 0x82
// a static), and the last zero that no creation data follows.
void PutItem(std::vector<BYTE>& b, DWORD style, short x, short y, short cx, short cy, WORD id, WORD cls,
             const std::string& text) {
  while (b.size() % 4) b.push_back(0);
  Put32(b, style | WS_CHILD | WS_VISIBLE);
  Put32(b, 0);
  for (short v : {x, y, cx, cy}) Put16(b, static_cast<WORD>(v));
  Put16(b, id);
  Put16(b, 0xFFFF);
  Put16(b, cls);
  PutText(b, text);
  Put16(b, 0);
}

// The text's size in dialog units, wrapped at two thirds of the screen.
SIZE TextUnits(const std::string& text) {
  HDC hdc = GetDC(nullptr);
  // The face the template names as well, so that the measured wrapping suits the text the dialog
  // draws.
  HFONT font = CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "MS Sans Serif");
  HGDIOBJ old = SelectObject(hdc, font);
  RECT r{0, 0, GetSystemMetrics(SM_CXSCREEN) * 2 / 3, 0};
  DrawTextA(hdc, text.c_str(), static_cast<int>(text.size()), &r,
            DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
  // The old font goes back first, as a font still selected into a DC must not be deleted.
  SelectObject(hdc, old);
  DeleteObject(font);
  ReleaseDC(nullptr, hdc);
  // Takes a dialog base unit of 6 by 13 pixels, rounds up and adds a little spare: 300 by 26
  // pixels becomes 202 by 17 units.
  return SIZE{(r.right * 4 + 5) / 6 + 2, (r.bottom * 8 + 12) / 13 + 1};
}

// Lives on MessageBoxA's stack; BoxProc may keep a pointer to it because the dialog call returns
// only when the box is done.
struct BoxInfo {
  bool hasCancel;
  bool okOnly;
};

INT_PTR BoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
      const LRESULT def = SendMessageA(hwnd, DM_GETDEFID, 0, 0);
      if (HIWORD(def) == DC_HASDEFID) {
        if (HWND b = GetDlgItem(hwnd, LOWORD(def))) SetFocus(b);
      }
      // FALSE keeps the focus just set on the default button; TRUE would let the dialog manager
      // choose the control.
      return FALSE;
    }
    case WM_COMMAND: {
      if (HIWORD(wParam) != BN_CLICKED) return FALSE;
      const auto* info = reinterpret_cast<const BoxInfo*>(GetWindowLongPtrA(hwnd, DWLP_USER));
      const int id = LOWORD(wParam);
      if (id == IDHELP) {
        // Help leaves the box up and asks its owner.
        HELPINFO help{sizeof(HELPINFO), HELPINFO_WINDOW, IDHELP, GetDlgItem(hwnd, IDHELP), 0, POINT{0, 0}};
        if (HWND owner = GetWindow(hwnd, GW_OWNER)) SendMessageA(owner, WM_HELP, 0, reinterpret_cast<LPARAM>(&help));
        return TRUE;
      }
      // A cancel command can come without a Cancel button, from Escape for one. A box of type
      // MB_OK then answers IDOK, and one such as Yes/No stays up.
      if (id == IDCANCEL && info && !info->hasCancel) {
        if (info->okOnly) EndDialog(hwnd, IDOK);
        return TRUE;
      }
      // Only an id that has a control in the box can become its answer.
      if (GetDlgItem(hwnd, id)) EndDialog(hwnd, id);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace
}  // namespace qz::user

using namespace qz::user;

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  const std::string message = text ? std::string(text, strnlen(text, kMaxText)) : std::string();
  const std::string title = caption ? std::string(caption, strnlen(caption, 256)) : std::string("Error");
  Buttons buttons = ButtonsOf(type);
  // Help goes last, so it shifts no other button's index.
  if (type & MB_HELP) buttons.list.emplace_back(IDHELP, "Help");
  const bool icon = (type & MB_ICONMASK) != 0;
  const SIZE textSize = TextUnits(message);
  // The text starts at 34 units beside an icon (7 + 20 + 7), else at 7.
  const short textX = static_cast<short>(kMargin + (icon ? kIcon + kMargin : 0));
  const short textH = static_cast<short>(std::max<LONG>(textSize.cy, icon ? kIcon : 8));
  const auto count = static_cast<short>(buttons.list.size());
  // Three buttons take 3 * 50 + 2 * 4 = 158 units, so their box is at least 172 wide.
  const short rowW = static_cast<short>(count * kButtonW + (count - 1) * kGap);
  const short width = static_cast<short>(std::max<LONG>(textX + textSize.cx + kMargin, rowW + 2 * kMargin));
  const short buttonsY = static_cast<short>(kMargin + textH + kMargin);
  const short height = static_cast<short>(buttonsY + kButtonH + kMargin);

  // MB_DEFBUTTON2 is 0x100 and gives index 1; an index past the last button falls back to the
  // first.
  size_t defIndex = ((type & MB_DEFMASK) >> 8);
  if (defIndex >= buttons.list.size()) defIndex = 0;

  std::vector<BYTE> t;
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_VISIBLE |
                      ((type & MB_SETFOREGROUND) ? DS_SETFOREGROUND : 0u);
  Put32(t, style);
  Put32(t, (type & (MB_TOPMOST | MB_SYSTEMMODAL)) ? WS_EX_TOPMOST : 0u);
  // Must equal the number of PutItem calls below: the buttons, the text and the icon if there is
  // one.
  Put16(t, static_cast<WORD>(count + 1 + (icon ? 1 : 0)));
  for (short v : {short{0}, short{0}, width, height}) Put16(t, static_cast<WORD>(v));
  Put16(t, 0);  // menu
  Put16(t, 0);  // class
  PutText(t, title);
  // The point size and face are present because the style has DS_SETFONT; without that flag they
  // would be read as the first item.
  Put16(t, 8);
  PutText(t, "MS Sans Serif");
  if (icon) PutItem(t, SS_ICON, kMargin, kMargin, kIcon, kIcon, kIconId, 0x82, "");
  PutItem(t, SS_LEFT | SS_NOPREFIX, textX, kMargin, static_cast<short>(textSize.cx), textH,
          static_cast<WORD>(kMessageBoxTextId), 0x82, message);
  short x = static_cast<short>((width - rowW) / 2);
  for (size_t i = 0; i < buttons.list.size(); ++i) {
    const DWORD kind = i == defIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    // WS_GROUP on the first button alone makes the row one group for the arrow keys.
    PutItem(t, kind | WS_TABSTOP | (i == 0 ? WS_GROUP : 0u), x, buttonsY, kButtonW, kButtonH,
            static_cast<WORD>(buttons.list[i].first), 0x80, buttons.list[i].second);
    x = static_cast<short>(x + kButtonW + kGap);
  }
  while (t.size() % 4) t.push_back(0);
  // Copied into DWORDs because a byte vector does not promise the alignment a template needs; the
  // padding above makes the size divide evenly.
  std::vector<DWORD> aligned(t.size() / 4);
  memcpy(aligned.data(), t.data(), t.size());

  BoxInfo info{false, (type & MB_TYPEMASK) == MB_OK};
  for (const auto& b : buttons.list) info.hasCancel = info.hasCancel || b.first == IDCANCEL;
  const INT_PTR r = DialogBoxIndirectParamA(nullptr, reinterpret_cast<LPCDLGTEMPLATEA>(aligned.data()), owner, BoxProc,
                                            reinterpret_cast<LPARAM>(&info));
  // A failed dialog call gives a negative result, which becomes MessageBoxA's own failure value,
  // 0.
  return r < 0 ? 0 : static_cast<int>(r);
}

namespace qz::user {
namespace {
std::mutex& BeepLock() {
  static std::mutex m;
  return m;
}
// Reached only with BeepLock held. Being built at first use, it does not depend on the order in
// which globals are set up.
std::vector<UINT>& Beeps() {
  static std::vector<UINT> beeps;
  return beeps;
}
}  // namespace

// Returns a copy made under the lock, so later beeps do not change what the caller holds.
std::vector<UINT> MessageBeepRecord() {
  std::lock_guard<std::mutex> lock(BeepLock());
  return Beeps();
}

void ClearMessageBeepRecord() {
  std::lock_guard<std::mutex> lock(BeepLock());
  Beeps().clear();
}
}  // namespace qz::user

// Plays nothing: the type is only recorded, and the answer is TRUE even when the record is full.
BOOL MessageBeep(UINT type) {
  std::lock_guard<std::mutex> lock(qz::user::BeepLock());
  // Bounded, so a program that beeps for ever does not grow without end.
  if (qz::user::Beeps().size() < 4096) qz::user::Beeps().push_back(type);
  return TRUE;
}
