/*
 * Puts programs on a simulated telephone exchange, asks that exchange about their lines and calls,
 * and works the wizards by computed positions on the screen. StartPhones brings the programs up
 * one after another; Line, Calls, Rings and CallConnected each fetch a fresh status. To recognise
 * a page, Wizard sends PageInkCommand's text to the side's probe, gets back a bitmap in the form
 * DrawPageInk produces, and searches a grab of the page for it. Wizard's other calls depend on the
 * window that Find stores, so Find has to succeed first.
 */
#include "ui_driver_wiz.h"

#include <cstdlib>
#include <thread>

#include "gdi/gdi.h"
#include "gdi/text.h"
#include "tapi/exchange/control.h"
#include "test_check.h"
#include "user/user.h"

namespace qztest::ui {
namespace {

constexpr char kWizardStandIn[] = "Software\\Velor\\A/V Configuration Wizard\\Stand-in";
constexpr char kModemStandIn[] = "System\\CurrentControlSet\\Services\\Class\\Modem\\0000\\Stand-in";
constexpr char kTelephony[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Stand-in";

// The sheet's layout in dialog units, as the sheet lays out its wizard mode: its pages at a margin of
// 7, a line under them, then its 50 x 14 buttons (Cancel at the right, Next/Finish left of it, Back
// against Next).
constexpr int kPageW = 276, kPageH = 140;
// Dialog units become pixels for a font 6 wide and 13 high, a quarter and an eighth of these to a
// unit, rounded to nearest: Px(50) = 302 / 4 = 75 and Py(14) = 186 / 8 = 23.
int Px(int du) { return (du * 6 + 2) / 4; }
int Py(int du) { return (du * 13 + 4) / 8; }
int Margin() { return Px(7); }
int MarginY() { return Py(7); }
int ButtonW() { return Px(50); }
int ButtonH() { return Py(14); }
int SheetW() { return Px(kPageW) + 2 * Margin(); }
// Top margin, page, margin, the 2-pixel line, margin: 11 + 228 + 11 + 2 + 11 = 263. SheetH adds
// the button's 23 and a last margin of 11, giving 297.
int ButtonTop() { return MarginY() + Py(kPageH) + MarginY() + 2 + MarginY(); }
int SheetH() { return ButtonTop() + ButtonH() + MarginY(); }

}  // namespace

// The modem kind is stored as its enum number, so renumbering Modem would change what the program
// reads.
std::vector<Setting> OnExchange(const std::string& exchange, const std::string& number, Modem modem) {
  return {Text(true, kTelephony, "Exchange", exchange), Text(true, kModemStandIn, "Number", number),
          Number(true, kWizardStandIn, "ModemCapability", static_cast<unsigned long>(modem))};
}

LineView Line(const std::string& exchange, const std::string& number) {
  LineView view;
  const auto status = qz::exchange::ControlClient(exchange).Status();
  // No answer from the exchange looks the same to the caller as a number it does not have:
  // `present` stays false.
  if (!status) return view;
  for (const auto& l : status->lines) {
    if (l.number != number) continue;
    view.present = true;
    view.clients = l.clients;
    view.setLifted = l.setLifted;
  }
  return view;
}

// States print in decimal: an end that CallConnected takes as connected (0x100) shows as 256, and
// one that Rings looks for (0x2) as 2.
std::string Calls(const std::string& exchange) {
  const auto status = qz::exchange::ControlClient(exchange).Status();
  if (!status) return "  (no exchange)\n";
  std::string out;
  for (const auto& c : status->calls)
    out += "  " + c.caller + ">" + c.callee + ":" + std::to_string(c.callerState) + "/" +
           std::to_string(c.calleeState) + ":" +
           (c.dataMode ? "data " + std::to_string(c.rate) : std::string("voice")) + "\n";
  for (const auto& l : status->lines)
    out += "  line " + l.number + " clients " + std::to_string(l.clients) + (l.setLifted ? " set lifted" : "") + "\n";
  return out;
}

bool Rings(const std::string& exchange, const std::string& number) {
  constexpr uint32_t kOffering = 0x2;
  const auto status = qz::exchange::ControlClient(exchange).Status();
  if (!status) return false;
  for (const auto& c : status->calls)
    if (c.callee == number && c.calleeState == kOffering) return true;
  return false;
}

bool CallConnected(const std::string& exchange, const std::string& a, const std::string& b, bool dataMode) {
  constexpr uint32_t kConnected = 0x100;
  const auto status = qz::exchange::ControlClient(exchange).Status();
  if (!status) return false;
  for (const auto& c : status->calls) {
    // Either number may have placed the call, so both directions count.
    const bool ends = (c.caller == a && c.callee == b) || (c.caller == b && c.callee == a);
    if (ends && c.callerState == kConnected && c.calleeState == kConnected && c.dataMode == dataMode &&
        (!dataMode || c.rate != 0))
      return true;
  }
  return false;
}

bool StartPhones(Desk& desk, const std::string& exchange, const std::vector<Phone>& phones, std::string& why) {
  if (!desk.Install(why) || !desk.StartScreen(why)) return false;
  for (const Phone& p : phones) {
    // Added to the side before its probe and program start. They are appended, so a second call
    // with the same side would add them again.
    for (const Setting& s : OnExchange(exchange, p.number, p.modem)) p.side->settings.push_back(s);
    if (!desk.StartProbe(*p.side, why)) return false;
  }
  for (const Phone& p : phones) {
    if (p.headless) {
      // Only this child runs without the display: the environment is the spawn's.
      setenv("QZ_DISPLAY", "headless", 1);
      desk.StartProgram(*p.side);
      // Put back to "x11" whatever it held before, so that the next program started gets the
      // display.
      setenv("QZ_DISPLAY", "x11", 1);
    } else {
      desk.StartProgram(*p.side);
      if (!desk.PassSetUpWizard({p.side}, why)) return false;
    }
    // Each program must have its line before the next one starts, so a failure names the side that
    // caused it. Any client on the number satisfies the wait.
    if (!WaitFor([&] { return Line(exchange, p.number).clients > 0; }, 2 * kLimit))
      return why = p.side->label + ": its modem never came onto the exchange:\n" + Calls(exchange), false;
  }
  for (const Phone& p : phones) {
    if (p.headless) continue;
    Side& s = *p.side;
    // All sides share one screen and one caption, so a side's main dialog is told by standing
    // exactly where that side was placed.
    const auto main =
        desk.screen().Wait(0, [&s](const XWin& w) { return w.x == s.x && w.y == s.y && w.name == "Ombrel"; });
    if (!main) return why = s.label + ": no main dialog on the screen:\n" + desk.screen().Describe(), false;
    s.main = *main;
    // Wizard::Find later searches under this window.
    s.base = desk.screen().Base(main->id);
  }
  return true;
}

// The title flag is a single character in front, so the text after it may contain blanks.
std::string PageInkCommand(const std::string& text, bool title) {
  return std::string("inkpage ") + (title ? "1 " : "0 ") + text;
}

std::string DrawPageInk(const std::string& command) {
  // The dialog font of the pages' templates (8 points at 96 dots an inch); a title is made bold and a
  // third larger as the pages make their titles.
  const bool title = command.rfind("1 ", 0) == 0;
  const std::string text = command.size() > 2 ? command.substr(2) : "";
  // 8 points at 96 dots an inch is 10.67, rounded to 11; the minus sign asks for that height of
  // the characters rather than of the whole cell.
  HFONT dialogFont = CreateFontA(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "MS Sans Serif");
  LOGFONTA lf{};
  // The font is made only to read its description back, from which the one used for drawing is
  // built.
  const bool got = dialogFont && GetObjectA(dialogFont, sizeof lf, &lf) == sizeof lf;
  if (dialogFont) DeleteObject(dialogFont);
  if (!got || text.empty()) return "inkpage 0 0 -";
  if (title) {
    lf.lfWeight = FW_BOLD;
    // Whole-number arithmetic: -11 becomes -1463 / 100 = -14.
    lf.lfHeight = 133 * lf.lfHeight / 100;
  }
  HFONT font = CreateFontIndirectA(&lf);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ oldFont = SelectObject(dc, font);
  RECT r{0, 0, 0, 0};
  // DT_CALCRECT only measures, so the bitmap can be made to fit. DT_NOPREFIX here and in the
  // drawing below keeps an ampersand as a character instead of an underline.
  DrawTextA(dc, text.c_str(), -1, &r, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
  const int w = r.right - r.left, h = r.bottom - r.top;
  std::string out = "inkpage 0 0 -";
  // Bounds the length of the answer, which takes one hex digit for four pixels. Text outside these
  // sizes gets the empty answer.
  if (w > 0 && h > 0 && w < 2000 && h < 200) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    RECT all{0, 0, w, h};
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    FillRect(dc, &all, white);
    DeleteObject(white);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    DrawTextA(dc, text.c_str(), -1, &all, DT_SINGLELINE | DT_NOPREFIX);
    const auto* px = static_cast<const uint32_t*>(bits);
    std::string hex;
    int nibble = 0, used = 0;
    for (int i = 0; px && i < w * h; ++i) {
      // Only pure black counts as ink; a grey pixel from a smoothed edge counts as background.
      nibble = nibble << 1 | ((px[i] & 0xFFFFFF) == 0 ? 1 : 0);
      if (++used == 4 || i == w * h - 1) {
        // Bits run on across row ends, and only the last digit is filled up with zeros: 10 pixels
        // make three digits, and a final pair 11 becomes 1100, "c".
        nibble <<= 4 - used;
        hex += "0123456789abcdef"[nibble];
        nibble = used = 0;
      }
    }
    out = "inkpage " + std::to_string(w) + " " + std::to_string(h) + " " + (hex.empty() ? "-" : hex);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
  }
  SelectObject(dc, oldFont);
  DeleteObject(font);
  DeleteDC(dc);
  return out;
}

std::string PostRegistered(const std::string& args) {
  const size_t blank = args.find(' ');
  if (blank == std::string::npos) return "post 1";
  // The conversion stops at the blank, so only the handle is read; the rest, blanks included, is
  // the message's name.
  const HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(args.c_str(), nullptr, 10)));
  const UINT message = RegisterWindowMessageA(args.substr(blank + 1).c_str());
  // Windows gives every program that registers the same name the same message number, so the
  // receiver recognises the post. A failed registration (0) posts nothing.
  return std::string("post ") + (message != 0 && PostMessageA(window, message, 0, 0) ? "0" : "1");
}

// ---- Wizard ----

bool Wizard::Find(int seconds) {
  // Searched under this side's own base window, so a wizard of the same caption on another side is
  // not taken.
  const auto w = desk_.screen().Wait(
      side_.base, [&](const XWin& x) { return x.name == caption_; }, seconds);
  if (w) window_ = *w;
  return w.has_value();
}

bool Wizard::Gone(std::chrono::milliseconds limit) { return desk_.screen().WaitUnmapped(window_.id, limit); }

bool Wizard::Shows(const std::string& title, std::chrono::milliseconds limit) {
  // Titles are looked for only in the page's top strip, 276 x 24 units or 414 x 39 pixels, so the
  // same words lower down do not count.
  return ShowsText(title, true, 0, 0, kPageW, 24, limit);
}

bool Wizard::ShowsText(const std::string& text, bool title, int x, int y, int w, int h,
                       std::chrono::milliseconds limit) {
  const std::string answer = side_.probe->Do(PageInkCommand(text, title));
  // Dropping the first 7 letters turns "inkpage 60 13 ..." into "ink 60 13 ...", the form ParseInk
  // reads.
  const Ink ink = ParseInk("ink" + answer.substr(std::string("inkpage").size()));
  EXPECT_FALSE(ink.empty()) << side_.label << ": the probe drew nothing for \"" << text << "\"";
  if (ink.empty()) return false;
  return WaitFor(
      [&] {
        // The sheet can move as it places itself: its window is read afresh.
        for (const XWin& v : desk_.screen().Windows())
          if (v.id == window_.id) window_ = v;
        return FindInk(Take(x, y, w, h), ink).has_value();
      },
      limit);
}

Grab Wizard::Take(int x, int y, int w, int h) {
  // The client's origin is worked out from the computed sheet size, so a wrong layout constant
  // shifts every grab and click.
  const Client c = ClientOf(window_, SheetW(), SheetH());
  return desk_.screen().Take(c.left + Margin() + Px(x), c.top + MarginY() + Py(y), Px(w), Py(h));
}

void Wizard::Press(WizardButton button) {
  const Client c = ClientOf(window_, SheetW(), SheetH());
  // From the right edge inwards on a sheet 436 wide: Cancel starts at 436 - 11 - 75 = 350, Next at
  // 264 and Back, with no gap, at 189. The click lands in the button's middle.
  const int cancelX = SheetW() - Margin() - ButtonW();
  const int nextX = cancelX - Margin() - ButtonW();
  int x = cancelX;
  if (button == WizardButton::kNext || button == WizardButton::kFinish) x = nextX;
  if (button == WizardButton::kBack) x = nextX - ButtonW();
  desk_.screen().Click(window_, c.left + x + ButtonW() / 2, c.top + ButtonTop() + ButtonH() / 2);
}

void Wizard::Choose(int x, int y) {
  // Uses the window's place as Find or ShowsText last read it. Choose(7, 20) clicks 11 + 11 + 6 =
  // 28 pixels across and 11 + 41 = 52 down.
  const Client c = ClientOf(window_, SheetW(), SheetH());
  // On the radio's box, at the left of its rectangle.
  desk_.screen().Click(window_, c.left + Margin() + Px(x) + 6, c.top + MarginY() + Py(y + 5));
}

}  // namespace qztest::ui
