#include "ui_driver_dialogs.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <X11/keysym.h>

namespace qztest::ui {

namespace {

// The Call button's menu button, where the face lays it (beside Call, as the answer menu's is).
constexpr Button kCallMenuButton{113, 40, 16, 26};
// The middles of the menu bar's items (Call, View, Tools, Settings, Help) from the frame's left edge, as
// the bar lays their texts out.
constexpr int kBarItemX[] = {21, 58, 101, 153, 224};

bool Known(const std::vector<XWin>& before, const XWin& w) {
  return std::any_of(before.begin(), before.end(), [&](const XWin& b) { return b.id == w.id; });
}

}  // namespace

std::vector<XWin> NewWindows(Screen& screen, unsigned long base, const std::vector<XWin>& before) {
  std::vector<XWin> out;
  for (const XWin& w : screen.Windows())
    if (screen.Base(w.id) == base && !Known(before, w)) out.push_back(w);
  return out;
}

std::optional<XWin> MenuFrameOf(Desk& desk, Side& s) {
  std::optional<XWin> frame;
  WaitFor([&] {
    desk.MainClient(s);  // the dialog as it is now
    for (const XWin& w : desk.screen().Windows())
      if (desk.screen().Base(w.id) == s.base && w.id != s.main.id && w.x + w.w == s.main.x + s.main.w &&
          w.y < s.main.y + 60)
        frame = w;
    return frame.has_value();
  });
  return frame;
}

bool OpenBarMenu(Desk& desk, Side& s, int bar) {
  Screen& screen = desk.screen();
  const std::optional<XWin> frame = MenuFrameOf(desk, s);
  if (!frame) return false;
  for (int i = 0; i < 4; ++i) {
    const std::vector<XWin> before = screen.Windows();
    screen.Click(*frame, frame->x + kBarItemX[bar], frame->y + 31);
    if (WaitFor([&] { return !NewWindows(screen, s.base, before).empty(); }, std::chrono::seconds(3))) return true;
  }
  return false;
}

bool OpenCallButtonMenu(Desk& desk, Side& s) {
  Screen& screen = desk.screen();
  for (int i = 0; i < 4; ++i) {
    const std::vector<XWin> before = screen.Windows();
    desk.Press(s, kCallMenuButton);
    if (WaitFor([&] { return !NewWindows(screen, s.base, before).empty(); }, std::chrono::seconds(3))) return true;
  }
  return false;
}

bool StartAllOnTelephone(Desk& desk, const std::vector<Side*>& sides, std::string& why) {
  // The installation's run of the program is headless, as in a fresh test program: an X server an
  // earlier desk of this process started is gone.
  unsetenv("DISPLAY");
  unsetenv("QZ_DISPLAY");
  if (!desk.Install(why) || !desk.StartScreen(why)) return false;
  for (Side* s : sides)
    if (!desk.StartProbe(*s, why)) return false;
  for (Side* s : sides) {
    desk.StartProgram(*s);
    if (!desk.PassSetUpWizard({s}, why)) return false;
  }
  Screen& screen = desk.screen();
  for (Side* s : sides) {
    const auto main = screen.Wait(0, [s](const XWin& w) { return w.x == s->x && w.y == s->y && w.name == "Ombrel"; });
    if (!main) return why = s->label + ": no main dialog on the screen:\n" + screen.Describe(), false;
    s->main = *main;
    s->base = screen.Base(main->id);
  }
  return true;
}

std::optional<XWin> OpenBitRateFromMenu(Desk& desk, Side& s, int attempts) {
  Screen& screen = desk.screen();
  for (int i = 0; i < attempts; ++i) {
    if (!OpenBarMenu(desk, s, 3)) continue;
    screen.Key(XK_b);
    if (std::optional<XWin> w = screen.Wait(s.base, IsRateDialog, 5)) return w;
    screen.Key(XK_Escape);  // a menu still open takes the next click
  }
  return std::nullopt;
}

std::optional<XWin> OpenBitRateFromPicture(Desk& desk, Side& s, int attempts) {
  Screen& screen = desk.screen();
  for (int i = 0; i < attempts; ++i) {
    const Client c = desk.MainClient(s);
    const std::vector<XWin> before = screen.Windows();
    // The middle of the main dialog's remote picture area (its template: 196, 16, 192 x 160).
    screen.RightClick(s.main, c.left + 196 + 96, c.top + 16 + 80, false);
    if (!WaitFor([&] { return !NewWindows(screen, s.base, before).empty(); }, std::chrono::seconds(3))) continue;
    screen.Key(XK_b);
    if (std::optional<XWin> w = screen.Wait(s.base, IsRateDialog, 5)) return w;
    screen.Key(XK_Escape);
  }
  return std::nullopt;
}

std::optional<XWin> OpenSpeedDialManager(Desk& desk, Side& s) {
  Screen& screen = desk.screen();
  for (int i = 0; i < 4; ++i) {
    if (!OpenBarMenu(desk, s, 0)) continue;
    screen.Key(XK_s);
    screen.Key(XK_e);
    if (std::optional<XWin> w = screen.Wait(s.base, IsManager, 5)) return w;
    for (int k = 0; k < 3; ++k) screen.Key(XK_Escape);
  }
  return std::nullopt;
}

bool ChooseSpeedDialEntry(Desk& desk, Side& s, bool fromCallButton, int index) {
  Screen& screen = desk.screen();
  const std::vector<XWin> before = screen.Windows();
  if (!(fromCallButton ? OpenCallButtonMenu(desk, s) : OpenBarMenu(desk, s, 0))) return false;
  screen.Key(XK_s);
  // The sub-menu is a pop-up of its own beside the menu: the keys wait for it.
  if (!WaitFor([&] { return NewWindows(screen, s.base, before).size() >= 2; }, std::chrono::seconds(3))) {
    for (int k = 0; k < 3; ++k) screen.Key(XK_Escape);
    return false;
  }
  for (int k = 0; k <= index; ++k) screen.Key(XK_Down);
  screen.Key(XK_Return);
  return true;
}

bool FillFullEntry(Desk& desk, const XWin& full, const InternetEntry& entry) {
  Screen& screen = desk.screen();
  const int w = EntryFullW(), h = EntryFullH();
  // Each field is typed until it shows its text; an OK that does not close the entry starts it again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0 && screen.WaitUnmapped(full.id, std::chrono::milliseconds(0))) return true;
    if (!desk.TypeInto(full, w, h, Button{50, 7, 205, 12}, entry.name)) continue;  // the name
    if (entry.kind == InternetEntry::kIp) {
      desk.PressIn(full, w, h, 94, 26, 64, 10);
      // Each octet in its own field, until the field shows it.
      bool typed = true;
      for (size_t from = 0, k = 0; typed && k < 4; ++k) {
        const size_t dot = std::min(entry.address.find('.', from), entry.address.size());
        const std::string octet = from < entry.address.size() ? entry.address.substr(from, dot - from) : "";
        typed = desk.TypeInto(full, w, h, Button{15 + 32 * static_cast<int>(k), 64, 24, 12}, octet, 3);
        from = dot + 1;
      }
      if (!typed) continue;
    } else {
      desk.PressIn(full, w, h, 161, 26, 88, 10);
      if (!desk.TypeInto(full, w, h, Button{15, 63, 232, 12}, entry.address)) continue;
    }
    for (int k = 0; k < 2; ++k) {
      desk.PressIn(full, w, h, 143, 142, 54, 14);
      if (screen.WaitUnmapped(full.id, std::chrono::seconds(5))) return true;
    }
  }
  return false;
}

bool AddInternetEntry(Desk& desk, Side& s, const XWin& manager, const InternetEntry& entry) {
  Screen& screen = desk.screen();
  std::optional<XWin> simple;
  for (int i = 0; i < 4 && !simple; ++i) {
    desk.PressIn(manager, ManagerW(), ManagerH(), 184, 18, 55, 14);
    simple = screen.Wait(s.base, IsEntrySimple, 4);
  }
  if (!simple) return false;
  std::optional<XWin> full;
  for (int i = 0; i < 4 && !full; ++i) {
    desk.PressIn(*simple, EntrySimpleW(), EntrySimpleH(), 7, 64, 70, 14);
    full = screen.Wait(s.base, IsEntryFull, 4);
  }
  return full && FillFullEntry(desk, *full, entry);
}

uint64_t SentVideoBytes(const Side& s) {
  uint64_t total = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(s.rootPath() + "/drive_c/zqv-record", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 9 || name.compare(name.size() - 9, 9, "-sent.bin") != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A record: its timestamp (4 bytes), the marker (1), the payload's size (2, low byte first), the payload.
    // A record still being written at the file's end is left for the next look.
    for (size_t at = 0; at + 7 <= data.size();) {
      const size_t size = data[at + 5] | (static_cast<size_t>(data[at + 6]) << 8);
      if (at + 7 + size > data.size()) break;
      total += size;
      at += 7 + size;
    }
  }
  return total;
}

double SentVideoRate(const Side& s, std::chrono::milliseconds over) {
  const uint64_t b0 = SentVideoBytes(s);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(over);
  const uint64_t b1 = SentVideoBytes(s);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Fewer bytes than before: the recordings went (the root was removed under the test).
  if (b1 < b0 || seconds <= 0) return -1;
  return 8.0 * static_cast<double>(b1 - b0) / seconds;
}

}  // namespace qztest::ui
