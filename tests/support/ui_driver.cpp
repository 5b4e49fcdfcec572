#include "ui_driver.h"
#include "ui_driver_wiz.h"
#include "ui_driver_conf.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "installer.h"
#include "kernel/threads.h"
#include "modules/modules.h"
#include "registry/registry.h"
#include "test_check.h"
#include "test_env.h"
#include "user/user.h"
#include "gdi/gdi.h"
#include "mm/mmsystem.h"
#include "user/sysparams.h"
#include "gdi/text.h"
#include "resources/resourceapi.h"
#include "x11_support.h"

// Xlib last: its macros (None, Status, Bool) would rewrite the platform's own names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qztest::ui {
namespace {

std::vector<std::string> Split(const std::string& list, char by = '|') {
  std::vector<std::string> out;
  std::istringstream in(list);
  for (std::string item; std::getline(in, item, by);) out.push_back(item);
  return out;
}

// ---- the roots' own processes ----

QZTEST_CHILD_ROLE(qzui_install) {
  installer::Source source;
  source.version = "3.3.0.1";
  source.programFiles = Split(QZ_PROGRAM_FILES);
  source.systemModules = Split(QZ_SYSTEM_MODULES);
  source.windowsTools = Split(QZ_WINDOWS_TOOLS);
  source.dataFolder = QZ_INSTALLER_DATA;
  source.picturesFolder = QZ_PICTURES;
  source.browser = QZ_BROWSER;
  source.licenceAccepted = true;
  // The data-conferencing program's stand-in, for the suites that confer.
  if (std::find(args.begin(), args.end(), "conferencing") != args.end()) {
    source.conferencing = QZ_CONFERENCING;
    source.chatTool = QZ_CHAT;
    source.whiteboardTool = QZ_WHITEBOARD;
  }
  // The update agent with the key it trusts, for the suites that update.
  for (const std::string& a : args)
    if (a.rfind("update=", 0) == 0) {
      source.updateAgent = QZ_UPDATE_AGENT;
      source.updateKey = a.substr(7);
    }
  std::vector<std::string> errors;
  const bool ok = installer::Install(source, errors);
  for (const auto& e : errors) std::fprintf(stderr, "install: %s\n", e.c_str());
  return ok ? 0 : 1;
}

bool SetValue(HKEY hive, const char* path, const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(hive, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) return false;
  const bool ok = RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}
bool Write(const Setting& s) {
  HKEY hive = s.machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  if (s.text)
    return SetValue(hive, s.path.c_str(), s.name.c_str(), REG_SZ, s.value.c_str(), static_cast<DWORD>(s.value.size() + 1));
  const DWORD v = static_cast<DWORD>(std::stoul(s.value));
  return SetValue(hive, s.path.c_str(), s.name.c_str(), REG_DWORD, &v, sizeof v);
}

// A setting crosses to the probe as one argument: "M|path|name|S|value" (U for the user, D a number).
std::string Encode(const Setting& s) {
  return std::string(s.machine ? "M" : "U") + "|" + s.path + "|" + s.name + "|" + (s.text ? "S" : "D") + "|" + s.value;
}
std::optional<Setting> Decode(const std::string& arg) {
  const std::vector<std::string> f = Split(arg);
  if (f.size() < 4) return std::nullopt;
  return Setting{f[0] == "M", f[1], f[2], f[3] == "S", f.size() > 4 ? f[4] : ""};
}

UINT g_probeMessage = 0;
std::atomic<int> g_lastState{0};
// When each call state was last entered from another one, on the steady clock (shared by the processes).
std::atomic<int64_t> g_enteredNs[32];
// What the last report came as: its size, the size it states, its sender's process (through wParam), and
// how many copies of other kinds (or too short) came.
std::atomic<unsigned> g_lastSize{0}, g_lastStatedSize{0}, g_lastSenderPid{0}, g_otherCopies{0};
// "hang" holds the probe's window thread until "release", as a receiver that stops answering does.
constexpr UINT kHangMessage = WM_APP + 1;
std::mutex g_hangLock;
std::condition_variable g_hangChanged;
bool g_hung = false;
// "refuse" makes the probe's window refuse to let the session end, "agree" lets it end again.
std::atomic<bool> g_refuseEnd{false};
// "vanish" destroys the probe's window, leaving the root with no window of the report class, until
// "appear" makes it again; both go to the window thread as thread messages.
constexpr UINT kVanishMessage = WM_APP + 2, kAppearMessage = WM_APP + 3, kQuitMessage = WM_APP + 4;
std::atomic<HWND> g_probe{nullptr};
bool g_vanishing = false;

// The installed program's strings, as a root's own processes name them.
constexpr char kResourceModule[] = "C:\\Program Files\\Velor\\Ombrel\\qzresen.lrc";
// The height the status bar's font is given, a string of the program's own.
constexpr UINT kStatusFontHeight = 61220;

std::string ProgramString(HMODULE texts, UINT id) {
  char text[512] = {};
  if (texts) LoadStringA(texts, id, text, sizeof text);
  return text;
}

// String `id` drawn as the status bar draws it (the system's GUI font at the program's height, proof
// quality), black on white, one line: "ink <w> <h> <bits>", the inked pixels row by row as hex digits,
// four pixels a digit, highest bit first. "ink 0 0 -" when there is nothing to draw.
std::string DrawInk(UINT id) {
  HMODULE texts = LoadLibraryExA(kResourceModule, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  const std::string text = ProgramString(texts, id);
  const std::string height = ProgramString(texts, kStatusFontHeight);
  if (texts) FreeLibrary(texts);
  LOGFONTA lf{};
  if (text.empty() || !GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf)) return "ink 0 0 -";
  lf.lfWidth = 0;
  lf.lfHeight = height.empty() ? 12 : std::atoi(height.c_str());
  lf.lfQuality = PROOF_QUALITY;
  HFONT font = CreateFontIndirectA(&lf);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ oldFont = SelectObject(dc, font);
  RECT r{0, 0, 0, 0};
  DrawTextA(dc, text.c_str(), -1, &r, DT_SINGLELINE | DT_CALCRECT);
  const int w = r.right - r.left, h = r.bottom - r.top;
  std::string out = "ink 0 0 -";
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
    DrawTextA(dc, text.c_str(), -1, &all, DT_SINGLELINE);
    const auto* px = static_cast<const uint32_t*>(bits);
    std::string hex;
    int nibble = 0, used = 0;
    for (int i = 0; px && i < w * h; ++i) {
      nibble = nibble << 1 | ((px[i] & 0xFFFFFF) == 0 ? 1 : 0);
      if (++used == 4 || i == w * h - 1) {
        nibble <<= 4 - used;
        hex += "0123456789abcdef"[nibble];
        nibble = used = 0;
      }
    }
    out = "ink " + std::to_string(w) + " " + std::to_string(h) + " " + (hex.empty() ? "-" : hex);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
  }
  SelectObject(dc, oldFont);
  DeleteObject(font);
  DeleteDC(dc);
  return out;
}

LRESULT ProbeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (data && data->dwData == g_probeMessage && data->cbData >= 9 && data->lpData) {
      const auto* bytes = static_cast<const char*>(data->lpData);
      DWORD state = 0, stated = 0, sender = 0;
      memcpy(&stated, bytes, 4);
      memcpy(&state, bytes + 4, 4);
      GetWindowThreadProcessId(reinterpret_cast<HWND>(wParam), &sender);
      g_lastSize = data->cbData;
      g_lastStatedSize = stated;
      g_lastSenderPid = sender;
      if (state < 32 && g_lastState.load() != static_cast<int>(state))
        g_enteredNs[state] =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
      g_lastState = static_cast<int>(state);
      const std::string text(bytes + 8, strnlen(bytes + 8, data->cbData - 8));
      qztest::PrintLine("report " + std::to_string(state) + " " + text);
    } else {
      ++g_otherCopies;
    }
    return TRUE;
  }
  if (msg == WM_QUERYENDSESSION) return g_refuseEnd ? FALSE : TRUE;
  if (msg == kHangMessage) {
    std::unique_lock lock(g_hangLock);
    qztest::PrintLine("hang 0");
    g_hangChanged.wait(lock, [] { return !g_hung; });
    return 0;
  }
  if (msg == WM_CLOSE) {
    DestroyWindow(hwnd);
    return 0;
  }
  if (msg == WM_DESTROY) {
    if (!g_vanishing) PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The root's settings for a run, then the probe window until told to quit. Arguments: the root's
// address, the dialog's x and y, the user's name, then the encoded extra settings.
QZTEST_CHILD_ROLE(qzui_probe) {
  const std::string address = args.at(0);
  const DWORD x = static_cast<DWORD>(std::stoi(args.at(1))), y = static_cast<DWORD>(std::stoi(args.at(2)));
  std::vector<Setting> settings{
      Text(true, "SOFTWARE\\Stand-in\\Network", "Address", address),
      // No data-conferencing program and no directory: the one without the other leaves the Internet
      // side waiting on a log-on that cannot succeed.
      Number(true, kShellKey, "VerifyNetMeetingVersion", 0),
      Number(true, kShellKey, "EnableILS", 0),
      Text(true, kShellKey, "AutomationWindowClass", kProbeClass),
      Number(false, kShellKey, "AppXPosition", x),
      Number(false, kShellKey, "AppYPosition", y),
      Number(false, kShellKey, "GuidedCallHelpCount", 0),
      Number(false, kShellKey, "DataConfEnabled", 0),
      Number(false, kShellKey, "DefaultInternetPhone", 1),
      // What the set-up wizard records as the user's name, which the other side shows as the caller's.
      Text(true, "Software\\Velor\\A/V Configuration Wizard\\Stand-in", "UserFirstName", args.at(3)),
      // The call controls' trace in the root, kept with it when a test fails.
      Number(false, "Software\\Velor\\Ombrel\\Vfx", "DebugFlag", 3),
      Text(false, "Software\\Velor\\Ombrel\\Vfx", "DebugLog", "C:\\vfx.log"),
  };
  bool ok = true;
  for (size_t i = 4; i < args.size(); ++i) {
    const auto s = Decode(args[i]);
    if (!s) ok = false;
    else settings.push_back(*s);
  }
  for (const Setting& s : settings) ok = Write(s) && ok;
  g_probeMessage = RegisterWindowMessageA("Velor.Palisant.Ombrel.3.0.TestProbe");
  WNDCLASSA wc{};
  wc.lpfnWndProc = ProbeProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kProbeClass;
  RegisterClassA(&wc);
  const auto makeProbe = [&wc] {
    return CreateWindowExA(0, kProbeClass, "probe", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance,
                           nullptr);
  };
  HWND probe = makeProbe();
  g_probe = probe;
  const DWORD windowThread = GetCurrentThreadId();
  // The root's loudspeaker is heard from now on, before the program plays anything.
  qz::mm::SessionPlayback unheard;
  qz::mm::MeasureSessionPlayback(unheard);
  qztest::PrintLine(std::string("ready ") + (ok && probe ? "0" : "1"));
  std::thread input([windowThread] {
    for (std::string line; std::getline(std::cin, line);) {
      if (line == "quit") break;
      if (line == "state") qztest::PrintLine("state " + std::to_string(g_lastState.load()));
      if (line.rfind("entered ", 0) == 0) {
        const int state = std::atoi(line.c_str() + 8);
        qztest::PrintLine("entered " + std::to_string(state >= 0 && state < 32 ? g_enteredNs[state].load() : 0));
      }
      if (line == "last")
        qztest::PrintLine("last " + std::to_string(g_lastSize.load()) + " " + std::to_string(g_lastStatedSize.load()) +
                          " " + std::to_string(g_lastSenderPid.load()) + " " + std::to_string(g_otherCopies.load()));
      if (line == "hang") {
        {
          std::lock_guard lock(g_hangLock);
          g_hung = true;
        }
        PostMessageA(g_probe, kHangMessage, 0, 0);
      }
      if (line == "release") {
        {
          std::lock_guard lock(g_hangLock);
          g_hung = false;
        }
        g_hangChanged.notify_all();
        qztest::PrintLine("release 0");
      }
      if (line == "windows") {
        // The session's top-level windows (every process's in the root), for a tool aimed at one.
        std::string found;
        EnumWindows(
            [](HWND w, LPARAM out) -> BOOL {
              RECT r{};
              GetWindowRect(w, &r);
              char title[64] = "";
              GetWindowTextA(w, title, sizeof title);
              for (char* c = title; *c; ++c)
                if (*c == ' ') *c = '_';
              *reinterpret_cast<std::string*>(out) += " " + std::to_string(reinterpret_cast<uintptr_t>(w)) + ":" +
                                                      (title[0] ? title : "-") + ":" + std::to_string(r.left) + "," +
                                                      std::to_string(r.top);
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
        qztest::PrintLine("windows" + found);
      }
      if (line == "foreground") {
        // The session's window in front: its handle and title.
        const HWND w = GetForegroundWindow();
        char title[64] = "";
        if (w) GetWindowTextA(w, title, sizeof title);
        qztest::PrintLine("foreground " + std::to_string(reinterpret_cast<uintptr_t>(w)) + " " + title);
      }
      if (line.rfind("close ", 0) == 0) {
        // "close <title>": the root's top-level window of that title is asked to close.
        const HWND w = FindWindowA(nullptr, line.substr(6).c_str());
        qztest::PrintLine(std::string("close ") + (w && PostMessageA(w, WM_CLOSE, 0, 0) ? "0" : "1"));
      }
      if (line.rfind("get ", 0) == 0) {
        // "get M|path|name": "get <type> <value>" (text as it is, numbers in decimal), or "get none".
        const std::vector<std::string> f = Split(line.substr(4));
        std::string answer = "get none";
        HKEY key = nullptr;
        if (f.size() == 3 && RegOpenKeyExA(f[0] == "M" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, f[1].c_str(), 0,
                                           KEY_READ, &key) == ERROR_SUCCESS) {
          char value[512] = {};
          DWORD type = 0, size = sizeof value - 1;
          if (RegQueryValueExA(key, f[2].c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
              ERROR_SUCCESS) {
            DWORD number = 0;
            std::memcpy(&number, value, std::min<DWORD>(size, 4));
            answer = "get " + std::to_string(type) + " " +
                     (type == REG_SZ ? std::string(value) : std::to_string(number));
          }
          RegCloseKey(key);
        }
        qztest::PrintLine(answer);
      }
      if (line == "saver") {
        std::string out = "saver";
        for (UINT action : {SPI_GETSCREENSAVEACTIVE, SPI_GETLOWPOWERACTIVE, SPI_GETPOWEROFFACTIVE}) {
          BOOL active = FALSE;
          out += SystemParametersInfoA(action, 0, &active, 0) ? (active ? " 1" : " 0") : " -";
        }
        qztest::PrintLine(out);
      }
      if (line == "speaker") {
        qz::mm::SessionPlayback heard;
        const bool any = qz::mm::MeasureSessionPlayback(heard);
        qztest::PrintLine("speaker " + std::to_string(any ? 1 : 0) + " " + std::to_string(heard.measurement.peak) + " " +
                          std::to_string(static_cast<int>(heard.measurement.frequency + 0.5)) + " " +
                          std::to_string(heard.ageMs) + " " + std::to_string(heard.process));
      }
      if (line == "refuse" || line == "agree") {
        g_refuseEnd = line == "refuse";
        qztest::PrintLine(line + " 0");
      }
      if (line.rfind("ink ", 0) == 0) qztest::PrintLine(DrawInk(static_cast<UINT>(std::atoi(line.c_str() + 4))));
      if (line.rfind("inkpage ", 0) == 0) qztest::PrintLine(DrawPageInk(line.substr(8)));
      if (line.rfind("post ", 0) == 0) qztest::PrintLine(PostRegistered(line.substr(5)));
      if (line.rfind("dlgink ", 0) == 0) qztest::PrintLine("dlg" + DrawDialogInk(line.substr(7)));
      if (line == "vanish") PostThreadMessageA(windowThread, kVanishMessage, 0, 0);
      if (line == "appear") PostThreadMessageA(windowThread, kAppearMessage, 0, 0);
      if (line.rfind("set ", 0) == 0) {
        const auto s = Decode(line.substr(4));
        qztest::PrintLine(std::string("set ") + (s && Write(*s) ? "0" : "1"));
      }
    }
    {
      std::lock_guard lock(g_hangLock);
      g_hung = false;
    }
    g_hangChanged.notify_all();
    PostThreadMessageA(windowThread, kQuitMessage, 0, 0);
  });
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    if (m.hwnd == nullptr && m.message == kVanishMessage) {
      g_vanishing = true;
      if (HWND w = g_probe.exchange(nullptr)) DestroyWindow(w);
      g_vanishing = false;
      qztest::PrintLine("vanish 0");
      continue;
    }
    if (m.hwnd == nullptr && m.message == kAppearMessage) {
      if (!g_probe) g_probe = makeProbe();
      qztest::PrintLine(std::string("appear ") + (g_probe ? "0" : "1"));
      continue;
    }
    if (m.hwnd == nullptr && m.message == kQuitMessage) {
      if (HWND w = g_probe.exchange(nullptr))
        DestroyWindow(w);
      else
        PostQuitMessage(0);
      continue;
    }
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  input.join();
  return 0;
}

// A window of the programs can go between the listing and the look at it; Xlib's own handler would
// end the test there. The calls that meet such a window report their failure instead.
int IgnoreVanishedWindow(Display*, XErrorEvent* e) {
  if (e->error_code == BadWindow || e->error_code == BadDrawable || e->error_code == BadMatch) return 0;
  std::fprintf(stderr, "X error %d (request %d)\n", e->error_code, e->request_code);
  return 0;
}

Display* D(void* d) { return static_cast<Display*>(d); }
void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(40)); }

}  // namespace

Ink ParseInk(const std::string& answer) {
  Ink ink;
  std::istringstream words(answer);
  std::string word, hex;
  words >> word >> ink.w >> ink.h >> hex;
  if (word != "ink" || ink.w <= 0 || ink.h <= 0 || hex.size() * 4 < static_cast<size_t>(ink.w) * ink.h) return Ink{};
  ink.on.resize(static_cast<size_t>(ink.w) * ink.h);
  for (size_t i = 0; i < ink.on.size(); ++i) {
    const char c = hex[i / 4];
    const int v = c >= 'a' ? c - 'a' + 10 : c - '0';
    ink.on[i] = (v >> (3 - i % 4) & 1) != 0;
  }
  return ink;
}

std::optional<std::pair<int, int>> FindInk(const Grab& grab, const Ink& ink, uint32_t colour) {
  if (ink.empty()) return std::nullopt;
  constexpr int kAround = 2, kAfter = 8;
  // The first inked pixel anchors the search: each place of that colour in the grab is tried as it.
  size_t first = 0;
  while (first < ink.on.size() && !ink.on[first]) ++first;
  if (first == ink.on.size()) return std::nullopt;
  const int fx = static_cast<int>(first % ink.w), fy = static_cast<int>(first / ink.w);
  const auto is = [&](int px, int py) {
    return px >= grab.x && py >= grab.y && px < grab.x + grab.w && py < grab.y + grab.h && (grab.At(px, py) & 0xFFFFFF) == colour;
  };
  for (int py = grab.y; py < grab.y + grab.h; ++py)
    for (int px = grab.x; px < grab.x + grab.w; ++px) {
      if (!is(px, py)) continue;
      const int ox = px - fx, oy = py - fy;
      bool same = true;
      for (int y = -kAround; same && y < ink.h + kAround; ++y)
        for (int x = -kAround; same && x < ink.w + kAfter; ++x) {
          const bool want = x >= 0 && y >= 0 && x < ink.w && y < ink.h && ink.on[static_cast<size_t>(y) * ink.w + x];
          same = is(ox + x, oy + y) == want;
        }
      if (same) return std::make_pair(ox, oy);
    }
  return std::nullopt;
}

Setting Number(bool machine, const std::string& path, const std::string& name, unsigned long value) {
  return Setting{machine, path, name, false, std::to_string(value)};
}
Setting Text(bool machine, const std::string& path, const std::string& name, const std::string& value) {
  return Setting{machine, path, name, true, value};
}

// ---- Screen ----

Screen::Screen(const std::string& display) : d_(XOpenDisplay(display.c_str())) { XSetErrorHandler(IgnoreVanishedWindow); }
Screen::~Screen() {
  if (d_) XCloseDisplay(D(d_));
}

std::vector<XWin> Screen::Windows() {
  std::vector<XWin> out;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(D(d_), DefaultRootWindow(D(d_)), &root, &parent, &children, &count)) return out;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(D(d_), children[i], &a) || a.map_state != IsViewable) continue;
    XWin w;
    w.id = children[i];
    w.x = a.x, w.y = a.y, w.w = a.width, w.h = a.height;
    char* name = nullptr;
    if (XFetchName(D(d_), children[i], &name) && name) {
      w.name = name;
      XFree(name);
    }
    out.push_back(w);
  }
  if (children) XFree(children);
  return out;
}

std::optional<XWin> Screen::Wait(unsigned long base, const std::function<bool(const XWin&)>& match, int seconds) {
  const auto until = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(seconds));
  while (std::chrono::steady_clock::now() < until) {
    for (const XWin& w : Windows())
      if ((base == 0 || Base(w.id) == base) && match(w)) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

bool Screen::WaitGone(unsigned long base, const std::function<bool(const XWin&)>& match) {
  return WaitFor([&] {
    for (const XWin& w : Windows())
      if (Base(w.id) == base && match(w)) return false;
    return true;
  });
}

bool Screen::WaitUnmapped(unsigned long id, std::chrono::milliseconds limit) {
  return WaitFor(
      [&] {
        for (const XWin& w : Windows())
          if (w.id == id) return false;
        return true;
      },
      limit);
}

std::string Screen::Describe() {
  std::string out;
  qz::display::Picture picture;
  std::string why;
  if (x11test::CaptureScreen(DisplayString(D(d_)), picture, why)) {
    std::ofstream ppm(qztest::Root() + "/screen.ppm", std::ios::binary);
    ppm << "P6\n" << picture.width << " " << picture.height << "\n255\n";
    for (uint32_t v : picture.pixels) {
      const char rgb[3] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
      ppm.write(rgb, 3);
    }
    out += "  (a picture in " + qztest::Root() + "/screen.ppm)\n";
  }
  for (const XWin& w : Windows())
    out += "  " + std::to_string(w.id) + " \"" + w.name + "\" " + std::to_string(w.x) + "," + std::to_string(w.y) + " " +
           std::to_string(w.w) + "x" + std::to_string(w.h) + "\n";
  return out;
}

unsigned long Screen::Focused() {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(D(d_), &focus, &revert);
  return focus == PointerRoot ? 0 : focus;
}

int Screen::ServerPid() {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(ConnectionNumber(D(d_)), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return -1;
  return peer.pid;
}

Grab Screen::Take(int x, int y, int w, int h) {
  Display* d = D(d_);
  Grab g;
  const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  g.x = std::max(0, x), g.y = std::max(0, y);
  g.w = std::min(x + w, sw) - g.x, g.h = std::min(y + h, sh) - g.y;
  if (g.w <= 0 || g.h <= 0) return Grab{};
  XImage* image = XGetImage(d, DefaultRootWindow(d), g.x, g.y, static_cast<unsigned>(g.w), static_cast<unsigned>(g.h),
                            AllPlanes, ZPixmap);
  if (!image) return Grab{};
  g.pixels.resize(static_cast<size_t>(g.w) * g.h);
  for (int py = 0; py < g.h; ++py)
    for (int px = 0; px < g.w; ++px) g.pixels[static_cast<size_t>(py) * g.w + px] = XGetPixel(image, px, py) & 0xFFFFFF;
  XDestroyImage(image);
  return g;
}

unsigned long Screen::At(int x, int y) {
  ::Window child = 0;
  int cx = 0, cy = 0;
  XTranslateCoordinates(D(d_), DefaultRootWindow(D(d_)), DefaultRootWindow(D(d_)), x, y, &cx, &cy, &child);
  return child;
}

void Screen::Click(const XWin& w, int x, int y, bool raise) {
  Display* d = D(d_);
  if (raise) XRaiseWindow(d, w.id);
  XSync(d, False);
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSync(d, False);
  Pause();
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XSync(d, False);
  Pause();
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  Pause();
}

void Screen::RightClick(const XWin& w, int x, int y, bool raise) {
  Display* d = D(d_);
  if (raise) XRaiseWindow(d, w.id);
  XSync(d, False);
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSync(d, False);
  Pause();
  XTestFakeButtonEvent(d, 3, True, CurrentTime);
  XSync(d, False);
  Pause();
  XTestFakeButtonEvent(d, 3, False, CurrentTime);
  XSync(d, False);
  Pause();
}

void Screen::Key(unsigned long keysym) {
  Display* d = D(d_);
  const KeyCode code = XKeysymToKeycode(d, keysym);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XSync(d, False);
  Pause();
}

void Screen::Type(const std::string& text) {
  Display* d = D(d_);
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  for (char c : text) {
    KeySym sym = static_cast<KeySym>(c);
    bool shifted = false;
    if (c == '@') sym = XK_2, shifted = true;
    else if (c >= 'A' && c <= 'Z') sym = static_cast<KeySym>(c - 'A' + 'a'), shifted = true;
    else if (c == ':') sym = XK_semicolon, shifted = true;
    else if (c == '#')
      sym = XK_3, shifted = true;
    else if (c == '*')
      sym = XK_8, shifted = true;
    else if (c == '.') sym = XK_period;
    else if (c == ' ') sym = XK_space;
    else if (c == '-') sym = XK_minus;
    else if (c == '"') sym = XK_apostrophe, shifted = true;
    // Shift goes up at once, as a quick typist's does: the program must read the key with the Shift it
    // came with, not the Shift as it is when the key is handled.
    const KeyCode code = XKeysymToKeycode(d, sym);
    if (shifted) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XSync(d, False);
    Pause();
  }
}

Client ClientOf(const XWin& w, int clientW, int clientH) {
  const int side = (w.w - clientW) / 2;
  return {w.x + side, w.y + (w.h - clientH - side)};
}

void PressBoxButton(Screen& screen, const XWin& box, int index, int count) {
  const int row = count * 50 + (count - 1) * 4;
  screen.Click(box, box.x + box.w / 2 + DuX(index * 54 + 25 - row / 2), box.y + box.h - kDialogFrame - DuY(14));
}

// ---- the roots ----

bool ListensOn(const std::string& address, int port) {
  char want[32];
  std::snprintf(want, sizeof want, "%08X:%04X", static_cast<unsigned>(inet_addr(address.c_str())), port);
  std::ifstream in("/proc/net/tcp");
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string slot, local, remote, state;
    words >> slot >> local >> remote >> state;
    if (local == want && state == "0A") return true;
  }
  return false;
}

std::string Listeners() {
  std::ifstream in("/proc/net/tcp");
  std::string out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string slot, local, remote, state;
    words >> slot >> local >> remote >> state;
    if (state == "0A") out += "  listening " + local + "\n";
  }
  return out;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + Scaled(limit);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

Speaker Hear(Side& s) {
  std::istringstream words(s.probe->Do("speaker"));
  std::string word;
  int heard = 0, peak = 0, frequency = 0;
  long long age = 0;
  words >> word >> heard >> peak >> frequency >> age;
  return Speaker{heard == 1 && age < 300, peak, frequency};
}

std::string Side::rootPath() const { return qztest::Root() + "/" + root; }

// ---- Desk ----

Desk::Desk() : install_(qztest::Root() + "/install") {}
Desk::~Desk() = default;

bool Desk::Install(std::string& why) {
  std::vector<std::string> args{"--qztest-role=qzui_install"};
  if (conferencing_) args.push_back("conferencing");
  if (!updateKey_.empty()) args.push_back("update=" + updateKey_);
  ChildProcess installer(qztest::SelfPath(), args, install_);
  const int status = installer.Finish(120000);
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) return why = "the installation failed", false;
  ChildProcess reg(install_ + kProgram, {"/register"}, install_);
  const int registered = reg.Finish(60000);
  if (!(WIFEXITED(registered) && WEXITSTATUS(registered) == 0)) return why = "/register failed", false;
  return true;
}

bool Desk::StartScreen(std::string& why) {
  // A display number can still be served by another test's server on the abstract socket, which
  // clients try first: the server this connection reached must be our own, else another number.
  for (int attempt = 0;; ++attempt) {
    xvfb_ = std::make_unique<x11test::Xvfb>();
    // An X server that cannot start fails the test, never skips it.
    if (!xvfb_->Start(why)) return why = "no X server: " + why, false;
    screen_ = std::make_unique<Screen>(xvfb_->Name());
    if (!screen_->ok()) return why = "cannot open " + xvfb_->Name(), false;
    if (screen_->ServerPid() == xvfb_->pid()) break;
    if (attempt == 5) return why = xvfb_->Name() + " answers from another X server", false;
    screen_.reset();
  }
  setenv("DISPLAY", xvfb_->Name().c_str(), 1);
  setenv("QZ_DISPLAY", "x11", 1);
  return true;
}

bool Desk::StartProbe(Side& s, std::string& why) {
  if (!std::filesystem::exists(s.rootPath()))
    std::filesystem::copy(install_, s.rootPath(), std::filesystem::copy_options::recursive);
  std::vector<std::string> args{s.address, std::to_string(s.x), std::to_string(s.y), s.name};
  for (const Setting& setting : s.settings) args.push_back(Encode(setting));
  if (std::find(sides_.begin(), sides_.end(), &s) == sides_.end()) sides_.push_back(&s);
  s.probe = std::make_unique<ChildMachine>(
      s.label, ChildMachine::Options{"qzui_probe", s.root, args,
                                     [](const std::string& line) { return line.rfind("report ", 0) == 0; }});
  if (s.probe->Expect("ready") != "ready 0") return why = s.label + ": settings not written", false;
  return true;
}

void Desk::StartProgram(Side& s, const std::vector<std::string>& args) {
  s.program = std::make_unique<ChildProcess>(s.rootPath() + kProgram, args, s.rootPath());
}

int Desk::RunSecondStart(Side& s, const std::vector<std::string>& args) {
  ChildProcess second(s.rootPath() + kProgram, args, s.rootPath());
  return second.Finish(60000);
}

int Desk::RunSystemTool(Side& s, const std::vector<std::string>& args) {
  ChildProcess tool(QZ_QZSYS, args, s.rootPath());
  return tool.Finish(60000);
}

bool Desk::Write(Side& s, const Setting& setting) { return s.probe->Do("set " + Encode(setting)) == "set 0"; }

std::string Desk::Read(Side& s, bool machine, const std::string& path, const std::string& name) {
  const std::string answer = s.probe->Do("get " + std::string(machine ? "M" : "U") + "|" + path + "|" + name);
  return answer.size() > 4 ? answer.substr(4) : "";
}

bool Desk::PassSetUpWizard(const std::vector<Side*>& sides, std::string& why) {
  // The pages come up in one place, one over the other, and a click meant for one can end another:
  // every page there is gets confirmed until each side's main dialog is up.
  const auto mainUp = [&](const std::vector<XWin>& windows, const Side* s) {
    for (const XWin& w : windows)
      if (w.x == s->x && w.y == s->y && w.name == "Ombrel") return true;
    return false;
  };
  const bool done = WaitFor(
      [&] {
        const std::vector<XWin> windows = screen_->Windows();
        bool all = true;
        for (const Side* s : sides) all = all && mainUp(windows, s);
        if (all) return true;
        for (const XWin& w : windows)
          if (w.name == "Audio and Video Set-up") {
            PressBoxButton(*screen_, w, 0, 1);
            screen_->WaitUnmapped(w.id, std::chrono::seconds(2));
            break;
          }
        return false;
      },
      std::chrono::seconds(60));
  if (!done) return why = "the set-up wizard did not give way to the main dialogs:\n" + screen_->Describe(), false;
  return true;
}

bool Desk::FindMain(Side& s, std::string& why) {
  const auto main = screen_->Wait(0, [&s](const XWin& w) { return w.x == s.x && w.y == s.y && w.name == "Ombrel"; });
  if (!main) return why = s.label + ": no main dialog on the screen:\n" + screen_->Describe(), false;
  s.main = *main;
  s.base = screen_->Base(main->id);
  // The Internet side is up once the root's own address listens for calls.
  if (!WaitFor([&s] { return ListensOn(s.address, kSignallingPort); }))
    return why = s.label + ": the Internet side did not start:\n" + screen_->Describe() + Listeners(), false;
  return true;
}

bool Desk::StartAll(const std::vector<Side*>& sides, std::string& why) {
  if (!Install(why) || !StartScreen(why)) return false;
  for (Side* s : sides)
    if (!StartProbe(*s, why)) return false;
  // The first start runs the set-up wizard, which says what it found in a box of its own, centred on the
  // screen: one program at a time through it, so no box lies under another program's main dialog (or
  // comes up over it) while it is confirmed. The Internet sides come up meanwhile.
  for (Side* s : sides) {
    StartProgram(*s);
    if (!PassSetUpWizard({s}, why)) return false;
  }
  for (Side* s : sides)
    if (!FindMain(*s, why)) return false;
  return true;
}

void Desk::Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

Side* Desk::SideOf(unsigned long base) {
  for (Side* s : sides_)
    if (s->base != 0 && s->base == base) return s;
  return nullptr;
}

bool Desk::WaitActive(const XWin& w, std::chrono::milliseconds limit) {
  Side* s = SideOf(screen_->Base(w.id));
  return WaitFor(
      [&] {
        if (screen_->Focused() != w.id) return false;
        if (s == nullptr || !s->probe) return true;
        // "foreground <handle> <title>"
        const std::string answer = s->probe->Do("foreground");
        const size_t title = answer.find(' ', sizeof "foreground");
        return title != std::string::npos && answer.substr(title + 1) == w.name;
      },
      limit);
}

bool Desk::Activate(const XWin& w) {
  for (int i = 0; i < 3; ++i) {
    screen_->Click(w, w.x + w.w / 2, w.y + 8);
    if (WaitActive(w, std::chrono::seconds(10))) return true;
  }
  return false;
}

bool Desk::Opens(Side& s, const std::function<void()>& open, std::chrono::milliseconds limit) {
  const auto count = [&] {
    size_t n = 0;
    for (const XWin& w : screen_->Windows()) n += screen_->Base(w.id) == s.base ? 1 : 0;
    return n;
  };
  const size_t before = count();
  open();
  return WaitFor([&] { return count() > before; }, limit);
}

namespace {

// Whether `grab` shows `ink` in `colour` and nothing else of that colour but a caret: the one column
// of such pixels an edit draws at its insertion point, which may be blinked on or off.
bool ShowsExactly(const Grab& grab, const Ink& ink, uint32_t colour) {
  std::vector<std::pair<int, int>> inked;
  for (int py = grab.y; py < grab.y + grab.h; ++py)
    for (int px = grab.x; px < grab.x + grab.w; ++px)
      if ((grab.At(px, py) & 0xFFFFFF) == colour) inked.emplace_back(px, py);
  const auto oneColumn = [](const std::vector<std::pair<int, int>>& rest) {
    return std::all_of(rest.begin(), rest.end(), [&](const auto& p) { return p.first == rest.front().first; });
  };
  if (ink.empty()) return oneColumn(inked);
  size_t first = 0;
  while (first < ink.on.size() && !ink.on[first]) ++first;
  if (first == ink.on.size()) return oneColumn(inked);
  const int fx = static_cast<int>(first % ink.w), fy = static_cast<int>(first / ink.w);
  for (const auto& [ax, ay] : inked) {
    const int ox = ax - fx, oy = ay - fy;
    bool all = true;
    for (int y = 0; all && y < ink.h; ++y)
      for (int x = 0; all && x < ink.w; ++x)
        if (ink.on[static_cast<size_t>(y) * ink.w + x]) {
          const int px = ox + x, py = oy + y;
          all = px >= grab.x && py >= grab.y && px < grab.x + grab.w && py < grab.y + grab.h &&
                (grab.At(px, py) & 0xFFFFFF) == colour;
        }
    if (!all) continue;
    std::vector<std::pair<int, int>> rest;
    for (const auto& [px, py] : inked) {
      const int x = px - ox, y = py - oy;
      if (!(x >= 0 && y >= 0 && x < ink.w && y < ink.h && ink.on[static_cast<size_t>(y) * ink.w + x]))
        rest.emplace_back(px, py);
    }
    return oneColumn(rest);
  }
  return false;
}

}  // namespace

bool Desk::ShowsText(const XWin& w, int cw, int ch, const Button& edit, const std::string& text,
                     std::chrono::milliseconds limit) {
  // Any root's probe draws the ink: they share the fonts.
  Side* s = SideOf(screen_->Base(w.id));
  if (s == nullptr && !sides_.empty()) s = sides_.front();
  if (s == nullptr || !s->probe) return false;
  const Ink ink = DialogInk(*s, text);
  if (!text.empty() && ink.empty()) return false;
  // Inside the edit's border.
  constexpr int kInset = 2;
  const Client c = ClientOf(w, cw, ch);
  const int x = c.left + DuX(edit.left) + kInset, y = c.top + DuY(edit.top) + kInset;
  const int width = DuX(edit.width) - 2 * kInset, height = DuY(edit.height) - 2 * kInset;
  if (ink.w > width - 2 * kInset) return true;
  return WaitFor([&] { return ShowsExactly(screen_->Take(x, y, width, height), ink, 0); }, limit);
}

bool Desk::TypeInto(const XWin& w, int cw, int ch, const Button& edit, const std::string& text, int chars) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0 && screen_->WaitUnmapped(w.id, std::chrono::milliseconds(0))) return false;
    PressIn(w, cw, ch, edit.left, edit.top, edit.width, edit.height);
    // Delete, not Backspace: an octet field hands a Backspace at its start on to the field before.
    screen_->Key(XK_Home);
    for (int k = 0; k < chars; ++k) screen_->Key(XK_Delete);
    // Seen empty before the typing: a field that showed the same text already would pass the check below
    // before a slow program had read the keys, which then land wherever its focus has moved on to.
    if (!ShowsText(w, cw, ch, edit, "", std::chrono::seconds(5))) continue;
    screen_->Type(text);
    if (ShowsText(w, cw, ch, edit, text)) return true;
  }
  return false;
}

Client Desk::MainClient(Side& s) {
  const std::vector<XWin> windows = screen_->Windows();
  for (const XWin& w : windows)
    if (w.id == s.main.id) s.main = w;
  Client c{s.main.x + (s.main.w - kMainW) / 2, s.main.y};
  for (const XWin& w : windows)
    if (screen_->Base(w.id) == s.base && w.id != s.main.id && w.x + w.w == s.main.x + s.main.w && w.y < s.main.y + 60)
      c.top = w.y + w.h;
  return c;
}

void Desk::Press(Side& s, const Button& b) {
  const Client c = MainClient(s);
  screen_->Click(s.main, c.left + b.left + b.width / 2, c.top + b.top + b.height / 2, false);
}

void Desk::PressIn(const XWin& w, int cw, int ch, int x, int y, int width, int height) {
  const Client c = ClientOf(w, cw, ch);
  // A click that comes before the activation the caption's click brings can be swallowed.
  Activate(w);
  screen_->Click(w, c.left + DuX(x + width / 2), c.top + DuY(y + height / 2));
}

void Desk::PressUntilLeft(Side& s, const Button& b, int state) {
  const std::string stay = "state " + std::to_string(state);
  for (int i = 0; i < 10; ++i) {
    Press(s, b);
    if (s.probe->Until("state", [&stay](const std::string& l) { return l != stay; }) != stay) return;
  }
  ADD_FAILURE() << s.label << " stayed in call state " << state << ":\n" << screen_->Describe();
}

void Raise(const XWin& w) {
  static Display* d = XOpenDisplay(std::getenv("DISPLAY"));
  if (!d) return;
  XRaiseWindow(d, w.id);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

bool Desk::PressUntilGone(const XWin& w, const std::function<void()>& press) {
  for (int i = 0; i < 8; ++i) {
    if (i > 0) Raise(w);
    press();
    if (screen_->WaitUnmapped(w.id, std::chrono::seconds(4))) return true;
  }
  return false;
}

std::string Desk::ExpectState(Side& s, int state) {
  const std::string prefix = "report " + std::to_string(state) + " ";
  const std::string line = s.probe->Expect(prefix);
  EXPECT_FALSE(line.empty()) << s.label << " never reached call state " << state << ":\n" << screen_->Describe();
  return line.empty() ? line : line.substr(prefix.size());
}

bool Desk::ShowsStatus(Side& s, unsigned id, std::chrono::milliseconds limit) {
  const Ink ink = ParseInk(s.probe->Do("ink " + std::to_string(id)));
  EXPECT_FALSE(ink.empty()) << s.label << ": the probe drew nothing for string " << id;
  // The main dialog as it stands, below the menu frame glued over its top.
  const auto shown = [&] {
    const Client c = MainClient(s);
    return FindInk(screen_->Take(s.main.x, c.top, s.main.w, s.main.y + s.main.h - c.top), ink).has_value();
  };
  return !ink.empty() && WaitFor(shown, limit);
}

bool Desk::ExpectStatus(Side& s, unsigned id, std::chrono::milliseconds limit) {
  if (ShowsStatus(s, id, limit)) return true;
  ADD_FAILURE() << s.label << "'s status bar never showed string " << id << ":\n" << screen_->Describe();
  return false;
}

std::optional<XWin> Desk::BoxNow(Side& s) {
  // The menu frame begins above the dialog and ends near its top, where no box is (a box is centred on
  // the dialog). Not told by the frame's edges: when the snapshot view widens or narrows the dialog, a
  // loaded machine moves the frame after it.
  MainClient(s);
  for (const XWin& w : screen_->Windows())
    if (screen_->Base(w.id) == s.base && w.name == "Ombrel" && w.id != s.main.id &&
        !(w.y <= s.main.y && w.y + w.h <= s.main.y + 60))
      return w;
  return std::nullopt;
}

std::optional<XWin> Desk::WaitBox(Side& s, int seconds) {
  const auto until = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(seconds));
  while (std::chrono::steady_clock::now() < until) {
    if (auto box = BoxNow(s)) return box;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::optional<XWin> Desk::OpenCallDialog(Side& s) {
  const auto isCall = [](const XWin& w) { return w.name == "Call"; };
  std::optional<XWin> form;
  for (int i = 0; i < 15 && !form; ++i) {
    Press(s, kCallButton);
    form = screen_->Wait(s.base, isCall, 2);
  }
  return form;
}

bool Desk::DialByOctets(Side& from, const std::string& address, std::chrono::steady_clock::time_point* okPressed) {
  std::optional<XWin> form = OpenCallDialog(from);
  if (!form) {
    ADD_FAILURE() << from.label << ": the call dialog opened:\n" << screen_->Describe();
    return false;
  }
  // The short form's switch button opens the full form; after an IP call it opens at once.
  std::optional<XWin> full;
  if (form->w >= CallFullW()) full = form;
  for (int i = 0; i < 5 && !full; ++i) {
    PressIn(*form, CallShortW(), CallShortH(), 7, 52, 70, 14);
    full = screen_->Wait(from.base, [](const XWin& w) { return w.name == "Call" && w.w >= CallFullW(); }, 4);
  }
  if (!full) {
    ADD_FAILURE() << from.label << ": the full form opened:\n" << screen_->Describe();
    return false;
  }
  // Each octet typed into its own field until the field shows it (three digits move the focus on to
  // the next field by themselves), then OK.
  std::vector<std::string> octets = Split(address, '.');
  octets.resize(4);
  bool typed = true;
  for (int k = 0; k < 4 && typed; ++k)
    typed = TypeInto(*full, CallFullW(), CallFullH(), Button{15 + 32 * k, 46, 24, 12}, octets[k], 3);
  if (!typed) {
    ADD_FAILURE() << from.label << ": the call dialog's fields never showed " << address << ":\n"
                  << screen_->Describe();
    return false;
  }
  bool closed = false;
  for (int k = 0; k < 2 && !closed; ++k) {
    PressIn(*full, CallFullW(), CallFullH(), 143, 128, 54, 14);
    if (okPressed) *okPressed = std::chrono::steady_clock::now();
    closed = screen_->WaitUnmapped(full->id, k == 0 ? std::chrono::milliseconds(std::chrono::seconds(10)) : kLimit);
  }
  if (!closed) {
    ADD_FAILURE() << from.label << ": the call dialog closed:\n" << screen_->Describe();
    return false;
  }
  from.called = address;
  return true;
}

void Desk::DeclineCall(Side& s) {
  for (int i = 0; i < 6; ++i) {
    // The menu takes its mnemonic once it is up.
    Opens(s, [&] { Press(s, kAnswerMenuButton); });
    screen_->Key(XK_d);
    if (s.probe->Until("state", [](const std::string& l) { return l != "state 3"; }) != "state 3") return;
    screen_->Key(XK_Escape);  // a menu still open takes the next press
  }
  ADD_FAILURE() << s.label << " could not decline:\n" << screen_->Describe();
}

}  // namespace qztest::ui
