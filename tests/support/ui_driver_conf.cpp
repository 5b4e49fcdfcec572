/*
 * Watches an X display for newly mapped windows, starts sides only where their addresses are free,
 * and turns a line of text into a one-bit picture. The watcher has its own display connection and
 * thread, and shares one list of names with the test's thread under a lock. For the ink, DialogInk
 * sends a text to a side's probe and parses the reply, while DrawDialogInk produces text in that
 * reply form.
 */
#include "ui_driver_conf.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "gdi/gdi.h"
#include "gdi/text.h"
#include "user/user.h"

// Xlib last: its macros (None, Status, Bool) would rewrite the platform's own names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qztest::ui {

struct MapWatch::State {
  // The reader alone uses the connection from its start until the join, so only `names` needs the
  // lock.
  Display* d = nullptr;
  std::mutex lock;
  std::vector<std::string> names;
  std::atomic<bool> stop{false};
  std::thread reader;
};

MapWatch::MapWatch(const std::string& display) : s_(std::make_unique<State>()) {
  s_->d = XOpenDisplay(display.c_str());
  if (s_->d == nullptr) return;
  XSelectInput(s_->d, DefaultRootWindow(s_->d), SubstructureNotifyMask);
  // The server has taken the event mask before the constructor returns, so a window mapped right
  // after it is not missed.
  XSync(s_->d, False);
  s_->reader = std::thread([s = s_.get()] {
    while (!s->stop) {
      // XNextEvent would block on an empty queue, and the thread would then not see `stop`.
      if (XPending(s->d) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      XEvent e;
      XNextEvent(s->d, &e);
      if (e.type != MapNotify) continue;
      char* name = nullptr;
      // A window gone before its name is read leaves nothing (the Screen's handler ignores the error).
      if (XFetchName(s->d, e.xmap.window, &name) && name != nullptr) {
        std::lock_guard g(s->lock);
        s->names.emplace_back(name);
        XFree(name);
      }
    }
  });
}

MapWatch::~MapWatch() {
  s_->stop = true;
  // The join comes first: the reader works through a raw pointer to the state and its connection.
  // Without a display there is no thread to join.
  if (s_->reader.joinable()) s_->reader.join();
  if (s_->d != nullptr) XCloseDisplay(s_->d);
}

std::vector<std::string> MapWatch::Names() {
  std::lock_guard g(s_->lock);
  return s_->names;
}

bool MapWatch::Saw(const std::string& name, std::chrono::milliseconds limit) {
  return WaitFor(
      [&] {
        for (const std::string& n : Names())
          if (n == name) return true;
        return false;
      },
      limit);
}

bool StartAllAtFreeAddresses(Desk& desk, const std::vector<Side*>& sides, std::string& why) {
  for (const Side* s : sides)
    if (ListensOn(s->address, kSignallingPort))
      return why = s->label + ": " + s->address + " is taken already, by a process left from an earlier run?\n" +
                   Listeners(),
             false;
  return desk.StartAll(sides, why);
}

Ink DialogInk(Side& s, const std::string& text) {
  const std::string answer = s.probe->Do("dlgink " + text);
  // The first three characters are dropped; an answer no longer than that is parsed as an empty
  // string.
  return ParseInk(answer.size() > 3 ? answer.substr(3) : "");
}

std::string DrawDialogInk(const std::string& text) {
  // The height a dialog gives 8 points at 96 dots per inch.
  HFONT font = CreateFontA(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "MS Sans Serif");
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ oldFont = SelectObject(dc, font);
  RECT r{0, 0, 0, 0};
  DrawTextA(dc, text.c_str(), -1, &r, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
  const int w = r.right - r.left, h = r.bottom - r.top;
  // Stays the answer for an empty text or a size out of bounds.
  std::string out = "ink 0 0 -";
  if (!text.empty() && w > 0 && h > 0 && w < 2000 && h < 200) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    // A negative height puts the top row first; at 32 bits a pixel, rows have no padding and can
    // be read as one run.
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
    // Four pixels make a hex digit, first pixel highest, running on across row ends. Six pixels
    // 101101 give "b", then 01 shifted to 0100, so "b4".
    for (int i = 0; px && i < w * h; ++i) {
      nibble = nibble << 1 | ((px[i] & 0xFFFFFF) == 0 ? 1 : 0);
      if (++used == 4 || i == w * h - 1) {
        nibble <<= 4 - used;
        hex += "0123456789abcdef"[nibble];
        nibble = used = 0;
      }
    }
    out = "ink " + std::to_string(w) + " " + std::to_string(h) + " " + (hex.empty() ? "-" : hex);
    // GDI does not delete a bitmap still selected into a device context.
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
  }
  SelectObject(dc, oldFont);
  DeleteObject(font);
  DeleteDC(dc);
  return out;
}

}  // namespace qztest::ui
