// Calls from the user interface between two installed copies of the program. One installation is
// copied into the roots of A and B, each a machine of its own with its own loopback address; both run
// on one Xvfb of the test's own, their dialogs placed apart, and the test drives them only through
// XTest: it clicks and types where a person would, finding the windows on the X server (a process's
// windows share its X client's resource base). Each root also runs a probe: a window of the class the
// program reports its call state to, which prints every report as a line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_machine.h"
#include "child_side.h"
#include "installer.h"
#include "loopback.h"
#include "modules/modules.h"
#include "registry/registry.h"
#include "test_env.h"
#include "user/user.h"
#include "x11_support.h"

// Xlib last: its macros (None, Status, Bool) would rewrite the platform's own names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using qztest::ChildMachine;
using qztest::ChildProcess;

constexpr char kProbeClass[] = "UiCallsProbe";
constexpr char kShellKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell";
constexpr char kProgram[] = "/drive_c/Program Files/Velor/Ombrel/qz30";
constexpr int kSignallingPort = 1720;
// Generous failure limit for anything the programs do on their own time.
constexpr auto kLimit = std::chrono::seconds(30);

// Where each dialog is placed: apart on the 1024 x 768 screen.
constexpr int kAx = 20, kAy = 40, kBx = 540, kBy = 40;

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> out;
  std::istringstream in(list);
  for (std::string item; std::getline(in, item, '|');) out.push_back(item);
  return out;
}

// ---- the roots' own processes ----

QZTEST_CHILD_ROLE(uicalls_install) {
  installer::Source source;
  source.version = "3.3.0.1";
  source.programFiles = Split(QZ_PROGRAM_FILES);
  source.systemModules = Split(QZ_SYSTEM_MODULES);
  source.windowsTools = Split(QZ_WINDOWS_TOOLS);
  source.dataFolder = QZ_INSTALLER_DATA;
  source.picturesFolder = QZ_PICTURES;
  source.browser = QZ_BROWSER;
  source.licenceAccepted = true;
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
bool SetDword(HKEY hive, const char* path, const char* name, DWORD v) {
  return SetValue(hive, path, name, REG_DWORD, &v, sizeof v);
}
bool SetText(HKEY hive, const char* path, const char* name, const std::string& v) {
  return SetValue(hive, path, name, REG_SZ, v.c_str(), static_cast<DWORD>(v.size() + 1));
}

UINT g_probeMessage = 0;
std::atomic<int> g_lastState{0};

LRESULT ProbeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (data && data->dwData == g_probeMessage && data->cbData >= 9 && data->lpData) {
      const auto* bytes = static_cast<const char*>(data->lpData);
      DWORD state = 0;
      memcpy(&state, bytes + 4, 4);
      g_lastState = static_cast<int>(state);
      const std::string text(bytes + 8, strnlen(bytes + 8, data->cbData - 8));
      qztest::PrintLine("report " + std::to_string(state) + " " + text);
    }
    return TRUE;
  }
  if (msg == WM_CLOSE) {
    DestroyWindow(hwnd);
    return 0;
  }
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The root's settings for a run (its own address, an Internet-only start with no directory, the
// dialog's place, the report window's class), then the probe window until told to quit.
QZTEST_CHILD_ROLE(uicalls_probe) {
  const std::string address = args.at(0);
  const DWORD x = static_cast<DWORD>(std::stoi(args.at(1))), y = static_cast<DWORD>(std::stoi(args.at(2)));
  bool ok = SetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Stand-in\\Network", "Address", address);
  ok = ok && SetDword(HKEY_LOCAL_MACHINE, kShellKey, "VerifyNetMeetingVersion", 0);
  ok = ok && SetDword(HKEY_LOCAL_MACHINE, kShellKey, "EnableILS", 0);
  ok = ok && SetText(HKEY_LOCAL_MACHINE, kShellKey, "AutomationWindowClass", kProbeClass);
  ok = ok && SetDword(HKEY_CURRENT_USER, kShellKey, "AppXPosition", x);
  ok = ok && SetDword(HKEY_CURRENT_USER, kShellKey, "AppYPosition", y);
  ok = ok && SetDword(HKEY_CURRENT_USER, kShellKey, "GuidedCallHelpCount", 0);
  ok = ok && SetDword(HKEY_CURRENT_USER, kShellKey, "DataConfEnabled", 0);
  ok = ok && SetDword(HKEY_CURRENT_USER, kShellKey, "DefaultInternetPhone", 1);
  // What the set-up wizard records as the user's name, which the other side shows as the caller's.
  ok = ok && SetText(HKEY_LOCAL_MACHINE, "Software\\Velor\\A/V Configuration Wizard\\Stand-in", "UserFirstName", args.at(3));
  g_probeMessage = RegisterWindowMessageA("Velor.Palisant.Ombrel.3.0.TestProbe");
  WNDCLASSA wc{};
  wc.lpfnWndProc = ProbeProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kProbeClass;
  RegisterClassA(&wc);
  HWND probe = CreateWindowExA(0, kProbeClass, "probe", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance,
                               nullptr);
  qztest::PrintLine(std::string("ready ") + (ok && probe ? "0" : "1"));
  std::thread input([probe] {
    for (std::string line; std::getline(std::cin, line);) {
      if (line == "quit") break;
      if (line == "state") qztest::PrintLine("state " + std::to_string(g_lastState.load()));
    }
    PostMessageA(probe, WM_CLOSE, 0, 0);
  });
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  input.join();
  return 0;
}

// ---- the test's side: the X server ----

struct XWin {
  unsigned long id = 0;
  int x = 0, y = 0, w = 0, h = 0;
  std::string name;
};

// A window of the programs can go between the listing and the look at it; Xlib's own handler would
// end the test there. The calls that meet such a window report their failure instead.
int IgnoreVanishedWindow(Display*, XErrorEvent* e) {
  if (e->error_code == BadWindow || e->error_code == BadDrawable || e->error_code == BadMatch) return 0;
  std::fprintf(stderr, "X error %d (request %d)\n", e->error_code, e->request_code);
  return 0;
}

class Screen {
 public:
  explicit Screen(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    XSetErrorHandler(IgnoreVanishedWindow);
  }
  ~Screen() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  // The mapped top-level windows, bottom first.
  std::vector<XWin> Windows() {
    std::vector<XWin> out;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &count)) return out;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(d_, children[i], &a) || a.map_state != IsViewable) continue;
      XWin w;
      w.id = children[i];
      w.x = a.x, w.y = a.y, w.w = a.width, w.h = a.height;
      char* name = nullptr;
      if (XFetchName(d_, children[i], &name) && name) {
        w.name = name;
        XFree(name);
      }
      out.push_back(w);
    }
    if (children) XFree(children);
    return out;
  }

  // The first mapped window of the X client `base` (0: any) that `match` takes, within the limit.
  std::optional<XWin> Wait(unsigned long base, const std::function<bool(const XWin&)>& match, int seconds = 30) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      for (const XWin& w : Windows())
        if ((base == 0 || Base(w.id) == base) && match(w)) return w;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
  // Whether no mapped window of the client takes `match` any more, within the limit.
  bool WaitGone(unsigned long base, const std::function<bool(const XWin&)>& match) {
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < until) {
      bool seen = false;
      for (const XWin& w : Windows()) seen = seen || (Base(w.id) == base && match(w));
      if (!seen) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // What the screen shows, for a failure's message (and a picture of it in the test's root).
  std::string Describe() {
    std::string out;
    qz::display::Picture picture;
    std::string why;
    if (x11test::CaptureScreen(DisplayString(d_), picture, why)) {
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

  // The top-level window the X server gives a point to.
  unsigned long At(int x, int y) {
    ::Window child = 0;
    int cx = 0, cy = 0;
    XTranslateCoordinates(d_, DefaultRootWindow(d_), DefaultRootWindow(d_), x, y, &cx, &cy, &child);
    return child;
  }

  unsigned long Base(unsigned long id) const { return id & ~mask(); }

  // A click at a screen point inside window `w`, which is raised first so the click lands on it.
  void Click(const XWin& w, int x, int y, bool raise = true) {
    if (raise) XRaiseWindow(d_, w.id);
    XSync(d_, False);
    XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
    XSync(d_, False);
    Pause();
    XTestFakeButtonEvent(d_, 1, True, CurrentTime);
    XSync(d_, False);
    Pause();
    XTestFakeButtonEvent(d_, 1, False, CurrentTime);
    XSync(d_, False);
    Pause();
  }
  void Type(const std::string& text) {
    for (char c : text) {
      const KeySym sym = c == '.' ? XK_period : static_cast<KeySym>(c);
      const KeyCode code = XKeysymToKeycode(d_, sym);
      XTestFakeKeyEvent(d_, code, True, CurrentTime);
      XTestFakeKeyEvent(d_, code, False, CurrentTime);
      XSync(d_, False);
      Pause();
    }
  }

 private:
  static void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(40)); }
  unsigned long mask() const { return 0x1FFFFF; }
  Display* d_;
};

// Dialog units to pixels: the dialogs' font has 6 x 13 pixel base units.
int DuX(int du) { return du * 6 / 4; }
int DuY(int du) { return du * 13 / 8; }

// A window's client origin on the screen, from its X geometry and its client size: the frame is as
// wide on the left, right and bottom, and the caption adds to the top.
struct Client {
  int left, top;
};
Client ClientOf(const XWin& w, int clientW, int clientH) {
  const int side = (w.w - clientW) / 2;
  return {w.x + side, w.y + (w.h - clientH - side)};
}

// The frame of a dialog with a caption: as wide on the left, right and bottom.
constexpr int kDialogFrame = 3;

// Button `index` of `count` in a message box's row: centred at the bottom of its client.
void PressBoxButton(Screen& screen, const XWin& box, int index, int count) {
  const int row = count * 50 + (count - 1) * 4;
  screen.Click(box, box.x + box.w / 2 + DuX(index * 54 + 25 - row / 2), box.y + box.h - kDialogFrame - DuY(14));
}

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

bool WaitFor(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// One side: the root's probe, the program and its main dialog on the screen.
struct Side {
  std::string label, root, address, name;
  int x = 0, y = 0;
  std::unique_ptr<ChildMachine> probe;
  std::unique_ptr<ChildProcess> program;
  XWin main;
  unsigned long base = 0;
};

// The main dialog's template: client pixels (its template is read in pixels).
constexpr int kMainW = 412;
struct Button {
  int left, top, width, height;
};
constexpr Button kCallButton{52, 40, 88, 26}, kHangUpButton{52, 72, 88, 26}, kAnswerButton{52, 104, 88, 26},
    kVideoButton{52, 146, 88, 26};

class UiCalls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The installation once, registered as a set-up does it, then copied into each side's root.
    const std::string install = qztest::Root() + "/install";
    {
      ChildProcess installer(qztest::SelfPath(), {"--qztest-role=uicalls_install"}, install);
      const int status = installer.Finish(120000);
      if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) return ADD_FAILURE() << "the installation failed";
      ChildProcess reg(install + kProgram, {"/register"}, install);
      const int registered = reg.Finish(60000);
      if (!(WIFEXITED(registered) && WEXITSTATUS(registered) == 0)) return ADD_FAILURE() << "/register failed";
    }
    xvfb_ = new x11test::Xvfb;
    std::string why;
    // An X server that cannot start fails the test, never skips it.
    if (!xvfb_->Start(why)) return ADD_FAILURE() << "no X server: " << why;
    screen_ = new Screen(xvfb_->Name());
    if (!screen_->ok()) return ADD_FAILURE() << "cannot open " << xvfb_->Name();
    setenv("DISPLAY", xvfb_->Name().c_str(), 1);
    setenv("QZ_DISPLAY", "x11", 1);
    a_ = new Side{"A", "a", qztest::LoopbackAddress(qztest::LoopbackRange::UiCalls, 101, 101), "Annika", kAx, kAy};
    b_ = new Side{"B", "b", qztest::LoopbackAddress(qztest::LoopbackRange::UiCalls, 101, 102), "Bertil", kBx, kBy};
    for (Side* s : {a_, b_}) {
      std::filesystem::copy(install, qztest::Root() + "/" + s->root, std::filesystem::copy_options::recursive);
      s->probe = std::make_unique<ChildMachine>(
          s->label, ChildMachine::Options{"uicalls_probe", s->root,
                                          {s->address, std::to_string(s->x), std::to_string(s->y), s->name},
                                          [](const std::string& line) { return line.rfind("report ", 0) == 0; }});
      if (s->probe->Expect("ready") != "ready 0") return ADD_FAILURE() << s->label << ": settings not written";
      s->program =
          std::make_unique<ChildProcess>(qztest::Root() + "/" + s->root + kProgram,
                                         std::vector<std::string>{"/nologo"}, qztest::Root() + "/" + s->root);
    }
    // The first start runs the set-up wizard, which says what it found in a box of its own.
    for (int i = 0; i < 2; ++i) {
      const auto page = screen_->Wait(0, [](const XWin& w) { return w.name == "Audio and Video Set-up"; });
      if (!page) return ADD_FAILURE() << "no set-up page:\n" << screen_->Describe();
      PressBoxButton(*screen_, *page, 0, 1);
      const unsigned long id = page->id;
      if (!WaitFor([id] {
            for (const XWin& w : screen_->Windows())
              if (w.id == id) return false;
            return true;
          }))
        return ADD_FAILURE() << "the set-up page stayed:\n" << screen_->Describe();
    }
    for (Side* s : {a_, b_}) {
      const auto main = screen_->Wait(0, [s](const XWin& w) { return w.x == s->x && w.y == s->y && w.name == "Ombrel"; });
      if (!main) return ADD_FAILURE() << s->label << ": no main dialog on the screen:\n" << screen_->Describe();
      s->main = *main;
      s->base = screen_->Base(main->id);
      // The Internet side is up once the root's own address listens for calls.
      if (!WaitFor([s] { return ListensOn(s->address, kSignallingPort); }))
        return ADD_FAILURE() << s->label << ": the Internet side did not start:\n" << screen_->Describe() << Listeners();
    }
    ready_ = true;
  }
  static void TearDownTestSuite() {
    for (Side* s : {a_, b_}) delete s;
    a_ = b_ = nullptr;
    delete screen_;
    screen_ = nullptr;
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(ready_); }

  // Time for the activation the X focus change brings to reach the program before the next click.
  static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }
  // The main dialog's client: the menu frame is glued over its top, as wide as the dialog is.
  // Read afresh each time: the dialog sizes itself after it is first shown.
  static Client MainClient(Side& s) {
    const std::vector<XWin> windows = screen_->Windows();
    for (const XWin& w : windows)
      if (w.id == s.main.id) s.main = w;
    Client c{s.main.x + (s.main.w - kMainW) / 2, s.main.y};
    for (const XWin& w : windows)
      if (screen_->Base(w.id) == s.base && w.id != s.main.id && w.x + w.w == s.main.x + s.main.w && w.y < s.main.y + 60)
        c.top = w.y + w.h;
    return c;
  }
  static void Press(Side& s, const Button& b) {
    const Client c = MainClient(s);
    const int x = c.left + b.left + b.width / 2, y = c.top + b.top + b.height / 2;
    screen_->Click(s.main, x, y, false);
  }
  // A button of a dialog of `s` whose client is `cw` x `ch` pixels, at its template's dialog units.
  static void PressIn(const XWin& w, int cw, int ch, int x, int y, int width, int height) {
    const Client c = ClientOf(w, cw, ch);
    // A click on its caption first makes the dialog the active window.
    screen_->Click(w, w.x + w.w / 2, w.y + 8);
    Settle();
    screen_->Click(w, c.left + DuX(x + width / 2), c.top + DuY(y + height / 2));
  }
  // A dialog busy with a change swallows clicks: the button is pressed until the state moves on.
  static void PressUntilLeft(Side& s, const Button& b, int state) {
    const std::string stay = "state " + std::to_string(state);
    for (int i = 0; i < 10; ++i) {
      Press(s, b);
      if (s.probe->Until("state", [&stay](const std::string& l) { return l != stay; }) != stay) return;
    }
    ADD_FAILURE() << s.label << " stayed in call state " << state << ":\n" << screen_->Describe();
  }
  // The next call state reported from `s`'s root that is `state`.
  static void ExpectState(Side& s, int state) {
    const std::string line = s.probe->Expect("report " + std::to_string(state) + " ");
    EXPECT_FALSE(line.empty()) << s.label << " never reached call state " << state << ":\n" << screen_->Describe();
  }

  static x11test::Xvfb* xvfb_;
  static Screen* screen_;
  static Side *a_, *b_;
  static bool ready_;
};
x11test::Xvfb* UiCalls::xvfb_ = nullptr;
Screen* UiCalls::screen_ = nullptr;
Side *UiCalls::a_ = nullptr, *UiCalls::b_ = nullptr;
bool UiCalls::ready_ = false;

// The call dialogs' client sizes from their templates (the short form 232 x 74, the full form 262 x 150).
const int kShortW = DuX(232), kShortH = DuY(74), kFullW = DuX(262), kFullH = DuY(150);
// The question Hang Up asks in a connected call (232 x 84).
const int kStopVideoW = DuX(232), kStopVideoH = DuY(84);
// The after-call speed-dial offer (232 x 84).
const int kOfferW = DuX(232), kOfferH = DuY(84);

// Disabled until it has passed five runs in a row under ctest: four in a row passed since a run ended
// in Xlib's own error handler when a window went between the listing and the look at it (now ignored).
// Run it with --gtest_also_run_disabled_tests.
TEST_F(UiCalls, DISABLED_ACallFromTheCallDialogRingsBAnsweredBothConnectAndAHangsUp) {
  Side& a = *a_;
  Side& b = *b_;
  // The Call button opens the short form; its switch button the full form in its IP mode (the directory
  // is off), the focus in the first octet.
  // Until the start-up stage has ended the dialog is busy and swallows clicks; a click once the call
  // dialog is up lands on a disabled owner. So the button is pressed until the dialog comes.
  std::optional<XWin> shortForm;
  for (int i = 0; i < 15 && !shortForm; ++i) {
    Press(a, kCallButton);
    shortForm = screen_->Wait(a.base, [](const XWin& w) { return w.name == "Call" && w.w < DuX(262); }, 2);
  }
  ASSERT_TRUE(shortForm) << "the call dialog opened:\n" << screen_->Describe();
  PressIn(*shortForm, kShortW, kShortH, 7, 52, 70, 14);
  auto fullForm = screen_->Wait(a.base, [](const XWin& w) { return w.name == "Call" && w.w >= DuX(262); });
  ASSERT_TRUE(fullForm) << "the full form opened";
  // A click in the first octet, then B's address typed: three digits move on to the next octet.
  PressIn(*fullForm, kFullW, kFullH, 15, 46, 24, 12);
  std::istringstream octets(b.address);
  for (std::string octet; std::getline(octets, octet, '.');) {
    screen_->Type(octet);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  PressIn(*fullForm, kFullW, kFullH, 143, 128, 54, 14);
  ASSERT_TRUE(screen_->WaitGone(a.base, [](const XWin& w) { return w.name == "Call"; })) << "the dialog closed:\n" << screen_->Describe();

  // B rings; Answer there connects both.
  ExpectState(b, 3);
  PressUntilLeft(b, kAnswerButton, 3);
  ExpectState(b, 5);
  ExpectState(a, 5);

  // A hangs up. In a connected call Hang Up first asks with the "Stop Video" question; its Stop Video
  // button ends the call: A goes through 6 to idle, and B's listener sees the disconnection.
  std::optional<XWin> question;
  for (int i = 0; i < 4 && !question; ++i) {
    Press(a, kHangUpButton);
    question = screen_->Wait(a.base, [](const XWin& w) { return w.name == "Stop Video"; }, 5);
  }
  ASSERT_TRUE(question) << "Hang Up asked:\n" << screen_->Describe();
  PressIn(*question, kStopVideoW, kStopVideoH, 113, 62, 54, 14);
  ExpectState(a, 6);
  // Each side stays in 6 until its person has read what the end of the call asks: B is told the call
  // has ended (61148), A is offered the number for its speed-dial list (No).
  const auto ended =
      screen_->Wait(b.base, [&b](const XWin& w) { return w.name == "Ombrel" && w.id != b.main.id && w.w < 300; });
  ASSERT_TRUE(ended) << "B was told the call ended:\n" << screen_->Describe();
  PressBoxButton(*screen_, *ended, 0, 1);
  const auto offer = screen_->Wait(a.base, [](const XWin& w) { return w.name == "Speed Dial"; });
  ASSERT_TRUE(offer) << "A was offered speed dial:\n" << screen_->Describe();
  PressIn(*offer, kOfferW, kOfferH, 171, 62, 54, 14);
  ExpectState(a, 1);
  ExpectState(b, 1);
}

}  // namespace
