// The main dialog on a real X server (an Xvfb of the test's own), driven only through XTest: a shaped X
// window showing its surface inside its region and the root outside, the menu frame glued over its top
// through a caption drag, clicks on the buttons' shapes and on a drop menu's item reaching the dialog as
// commands, the sliders' writes, a busy dialog that swallows clicks, and the local video dragged out
// into the floating frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "display/surfaces.h"
#include "display/x11.h"
#include "dib_slider.h"
#include "kernel/drivemap.h"
#include "main_dlg.h"
#include "machine_default.h"
#include "main_dlg_test_support.h"
#include "menu_frame.h"
#include "mixer_wnd.h"
#include "resource_ids.h"
#include "video_frame_wnd.h"
#include "shellbase/dib_button.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_catalogue.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "test_env.h"
#include "win32.h"
#include "x11_support.h"

// Xlib last: its macros (None, Status, Bool) would rewrite the system's own names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

namespace {

using maindlgtest::CRecordingApp;
using maindlgtest::ProgramModulePath;
using qz::display::Picture;
using namespace shellid;

// Records the commands that reach the dialog instead of running them.
class CRecordingDlg : public CMainDlg {
 public:
  std::vector<UINT> commands;
  using CMainDlg::OnDock;
  using CMainDlg::PreTranslateMessage;

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM) override {
    commands.push_back(LOWORD(wParam));
    return TRUE;
  }
};

// One X server per test process: the process has one X connection for its whole life.
x11test::Xvfb* g_xvfb = nullptr;

// The program's own loop lets the dialog see each message first (its dialog keys, Tab among them); a
// test that needs that routes the pump through the dialog here.
std::function<bool(MSG*)> g_preTranslate;

void Pump() {
  if (!g_preTranslate) return maindlgtest::Pump();
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (g_preTranslate(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// How many times PumpUntil has pumped and looked again: a driver thread waits on it to know that what
// it sent was served and seen before it sends more (under load, events sent apart can be served at once).
std::atomic<int> g_pumped{0};

// Pumps the UI thread's messages until `done` holds; false after ten seconds of real time (scaled).
bool PumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + qztest::Scaled(std::chrono::seconds(10));
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Pump();
    ++g_pumped;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// On a driver thread: returns once the UI thread has pumped twice since, so an event already sent has
// been dispatched and the watcher has looked after it.
void AwaitPumped() {
  const int from = g_pumped.load();
  const auto deadline = std::chrono::steady_clock::now() + qztest::Scaled(std::chrono::seconds(5));
  while (g_pumped.load() < from + 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Runs an XTest script on a connection of its own while this thread serves its windows, so a modal
// loop the script starts (a menu, a move) runs here as it would for a person.
void Drive(const std::function<void(Display*)>& script, const std::function<void()>& watch = {}) {
  std::atomic<bool> finished{false};
  std::thread driver([&] {
    Display* d = XOpenDisplay(g_xvfb->Name().c_str());
    if (d) {
      script(d);
      XSync(d, False);
      XCloseDisplay(d);
    }
    finished = true;
  });
  PumpUntil([&] {
    if (watch) watch();
    return finished.load();
  });
  driver.join();
  qz::display::X11Flush();
  Pump();
}

CRect ScreenRect(HWND w) {
  CRect r;
  ::GetWindowRect(w, &r);
  return r;
}

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

void Click(Display* d, POINT at) {
  XTestFakeMotionEvent(d, -1, at.x, at.y, CurrentTime);
  XSync(d, False);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XSync(d, False);
  Pause();
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  Pause();
}

// A press at `from`, moves by (dx, dy) in `steps` steps, each waiting until `follower` (when given) has
// moved, and the release (`releasing` set just before).
void Drag(Display* d, POINT from, int dx, int dy, int steps, HWND follower = nullptr,
          std::atomic<bool>* releasing = nullptr) {
  XTestFakeMotionEvent(d, -1, from.x, from.y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XSync(d, False);
  Pause();
  for (int i = 1; i <= steps; ++i) {
    const CRect before = follower ? ScreenRect(follower) : CRect();
    XTestFakeMotionEvent(d, -1, from.x + dx * i / steps, from.y + dy * i / steps, CurrentTime);
    XSync(d, False);
    Pause();
    // Moves that queue up are merged into one: wait until this one has moved the window.
    for (int t = 0; follower && t < 250 && ScreenRect(follower) == before; ++t)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (follower) AwaitPumped();
  }
  if (releasing) *releasing = true;
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  Pause();
}


class MainDialogOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_xvfb = new x11test::Xvfb;
    std::string why;
    // Under CI an X server that cannot start is a failure, never a skip.
    if (!g_xvfb->Start(why) || !qz::display::StartX11(g_xvfb->Name())) {
      delete g_xvfb;
      g_xvfb = nullptr;
      ADD_FAILURE() << "no X server: " << why;
    }
  }
  static void TearDownTestSuite() {
    delete g_xvfb;
    g_xvfb = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(g_xvfb);
    own_ = XOpenDisplay(g_xvfb->Name().c_str());
    ASSERT_TRUE(own_);
    module_ = LoadLibraryExA(ProgramModulePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(module_);
    AfxSetResourceHandle(module_);
    maindlgtest::CreateFaceProperties(store_);
    SetShellStore(&store_);
    CMainDlg::ForgetFirstShow();
    std::string why;
    ASSERT_TRUE(x11test::CaptureScreen(g_xvfb->Name(), root_, why)) << why;
    ASSERT_TRUE(dlg_.Create(IDD_MAIN, nullptr));
    // The second start-up stage (sides, notices) belongs to the call side's own tests.
    ::KillTimer(dlg_.m_hWnd, kStartupTimer);
    app_.m_pMainWnd = &dlg_;
    dlg_.ShowMainWindow(0, 1);
    Pump();
    ASSERT_TRUE(qz::display::X11Flush());
    Pump();
  }
  void TearDown() override {
    app_.m_pMainWnd = nullptr;
    if (dlg_.m_hWnd) dlg_.DestroyWindow();
    Pump();
    SetShellStore(nullptr);
    AfxSetResourceHandle(nullptr);
    if (module_) FreeLibrary(module_);
    if (own_) XCloseDisplay(own_);
  }
  HWND Item(UINT id) { return ::GetDlgItem(dlg_.m_hWnd, static_cast<int>(id)); }
  // The screen point at the middle of a control.
  POINT Middle(HWND w) { return ScreenRect(w).CenterPoint(); }

  CRecordingApp app_;
  HMODULE module_ = nullptr;
  CPropertyStore store_{kShellStoreRoot};
  CRecordingDlg dlg_;
  Display* own_ = nullptr;
  Picture root_;
};

// The X window's geometry in root coordinates.
CRect XGeometry(Display* d, unsigned long id) {
  ::Window root = 0, child = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!XGetGeometry(d, id, &root, &x, &y, &w, &h, &border, &depth)) return CRect();
  XTranslateCoordinates(d, id, root, 0, 0, &x, &y, &child);
  return CRect(x, y, x + static_cast<int>(w), y + static_cast<int>(h));
}

TEST_F(MainDialogOnX, AShapedWindowShowingItsSurfaceWithTheMenuFrameGluedOverItsTopThroughACaptionDrag) {
  const unsigned long id = qz::display::X11WindowOf(dlg_.m_hWnd);
  ASSERT_NE(id, 0u);
  const CRect at = ScreenRect(dlg_.m_hWnd);
  EXPECT_EQ(XGeometry(own_, id), at);
  int count = 0, ordering = 0;
  XRectangle* shape = XShapeGetRectangles(own_, id, ShapeBounding, &count, &ordering);
  ASSERT_TRUE(shape);
  EXPECT_GT(count, 1) << "shaped by its regions, not a plain rectangle";
  Picture surface, screen;
  ASSERT_TRUE(qz::display::CopySurface(dlg_.m_hWnd, surface));
  std::string why;
  ASSERT_TRUE(x11test::CaptureScreen(g_xvfb->Name(), screen, why)) << why;
  // The menu frame lies over the dialog's top; compare below it.
  CMenuFrameWnd* frame = dlg_.GetMenuFrame();
  ASSERT_TRUE(frame && frame->m_hWnd);
  const CRect frameAt = ScreenRect(frame->m_hWnd);
  auto inShape = [&](int x, int y) {
    for (int i = 0; i < count; ++i)
      if (x >= shape[i].x && x < shape[i].x + shape[i].width && y >= shape[i].y && y < shape[i].y + shape[i].height)
        return true;
    return false;
  };
  int inside = 0, wrongInside = 0, outside = 0, wrongOutside = 0;
  for (int y = 0; y < at.Height(); ++y) {
    for (int x = 0; x < at.Width(); ++x) {
      const int sx = at.left + x, sy = at.top + y;
      if (sx < 0 || sy < 0 || sx >= screen.width || sy >= screen.height || frameAt.PtInRect(CPoint(sx, sy))) continue;
      const uint32_t seen = screen.pixels[size_t(sy) * size_t(screen.width) + size_t(sx)];
      if (inShape(x, y)) {
        ++inside;
        wrongInside += seen != (surface.pixels[size_t(y) * size_t(surface.width) + size_t(x)] & 0xFFFFFF);
      } else {
        ++outside;
        wrongOutside += seen != root_.pixels[size_t(sy) * size_t(root_.width) + size_t(sx)];
      }
    }
  }
  XFree(shape);
  EXPECT_GT(inside, at.Width() * at.Height() / 2);
  EXPECT_GT(outside, 0) << "the region leaves corners out";
  EXPECT_EQ(wrongInside, 0) << "inside its region the window shows its surface";
  EXPECT_EQ(wrongOutside, 0) << "outside its region the root shows";

  // The menu frame is an X window of its own, glued over the dialog's client top.
  const unsigned long frameId = qz::display::X11WindowOf(frame->m_hWnd);
  ASSERT_NE(frameId, 0u);
  const auto expectGlued = [&] {
    POINT clientTop{0, 0};
    dlg_.ClientToScreen(&clientTop);
    const CRect f = ScreenRect(frame->m_hWnd), d = ScreenRect(dlg_.m_hWnd);
    EXPECT_EQ(f.bottom, clientTop.y);
    EXPECT_EQ(f.right, d.right);
    EXPECT_EQ(XGeometry(own_, frameId), f);
    EXPECT_EQ(XGeometry(own_, id), d);
  };
  expectGlued();

  // A drag of the frame's caption moves the dialog, and the frame stays glued.
  const POINT caption{frameAt.left + frameAt.Width() / 2,
                      frameAt.top + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2};
  Drive([&](Display* d) { Drag(d, caption, 60, 40, 4); });
  ASSERT_TRUE(qz::display::X11Flush());
  EXPECT_EQ(ScreenRect(dlg_.m_hWnd), CRect(at.left + 60, at.top + 40, at.right + 60, at.bottom + 40));
  {
    SCOPED_TRACE("after the drag");
    expectGlued();
  }
  // A drag on its sizing border does not resize the dialog.
  const CRect moved = ScreenRect(dlg_.m_hWnd);
  const CRect f = ScreenRect(frame->m_hWnd);
  Drive([&](Display* d) { Drag(d, POINT{f.right - 1, f.top + f.Height() / 2}, 50, 0, 3); });
  EXPECT_EQ(ScreenRect(dlg_.m_hWnd).Size(), moved.Size());
}

BOOL CollectChild(HWND child, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
  return TRUE;
}

TEST_F(MainDialogOnX, ClicksOnTheButtonsShapesAndOnADropMenusItemReachTheDialogAsCommands) {
  // Every shown picture button but the drop buttons (whose press opens a menu): a click on the middle
  // of its shape sends its command; a disabled one sends nothing.
  std::vector<HWND> children;
  EnumChildWindows(dlg_.m_hWnd, CollectChild, reinterpret_cast<LPARAM>(&children));
  int clicked = 0, shaped = 0;
  for (HWND child : children) {
    const UINT id = static_cast<UINT>(::GetDlgCtrlID(child));
    CDIBButton* button = dlg_.GetButton(id);
    if (!button || !::IsWindowVisible(child) || (id >= IDC_MAIN_PRIVACY_MENU && id <= IDC_MAIN_ANSWER_MENU)) continue;
    SCOPED_TRACE(id);
    const CRect r = ScreenRect(child);
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    const bool hasRegion = GetWindowRgn(child, region) != ERROR;
    POINT inside = r.CenterPoint(), outside{-1, -1};
    if (hasRegion) {
      ++shaped;
      for (int y = 0; y < r.Height() && outside.x < 0; ++y)
        for (int x = 0; x < r.Width() && outside.x < 0; ++x)
          if (!PtInRegion(region, x, y)) outside = POINT{r.left + x, r.top + y};
    }
    DeleteObject(region);
    dlg_.commands.clear();
    Drive([&](Display* d) { Click(d, inside); });
    if (button->IsEnabled()) {
      ++clicked;
      ASSERT_TRUE(PumpUntil([&] { return !dlg_.commands.empty(); })) << "no command arrived";
      EXPECT_EQ(dlg_.commands, std::vector<UINT>{id});
    } else {
      EXPECT_TRUE(dlg_.commands.empty()) << "a disabled button";
    }
    if (outside.x >= 0 && button->IsEnabled()) {
      dlg_.commands.clear();
      Drive([&](Display* d) { Click(d, outside); });
      for (UINT c : dlg_.commands) EXPECT_NE(c, id) << "a click outside its shape";
    }
  }
  EXPECT_GE(clicked, 2) << "the idle face has enabled buttons";
  EXPECT_GE(shaped, 1);

  // A drop button opens its menu as an X window of its own; a click on an enabled item sends that
  // item's command. Idle, the call menu may have none, so the drop buttons are tried in turn.
  HDC screen = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(screen, GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICA tm{};
  GetTextMetricsA(screen, &tm);
  SelectObject(screen, old);
  DeleteDC(screen);
  const int row = std::max<int>(tm.tmHeight + 4, 18);
  const struct {
    UINT button;
    int menu;
  } drops[] = {{IDC_MAIN_CALL_MENU, 0}, {IDC_MAIN_VIDEO_MENU, 3}, {IDC_MAIN_PRIVACY_MENU, 4}};
  std::atomic<UINT> chosen{0};
  int opened = 0;
  for (const auto& drop : drops) {
    const HMENU items = dlg_.GetButtonMenu(drop.menu)->Items();
    ASSERT_TRUE(items);
    std::atomic<bool> popupShown{false};
    dlg_.commands.clear();
    Drive([&](Display* d) {
      Click(d, Middle(Item(drop.button)));
      HWND popup = nullptr;
      for (int i = 0; i < 200 && !(popup = FindWindowA("#32768", nullptr)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!popup) return;
      for (int i = 0; i < 200 && !qz::display::X11WindowOf(popup); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      popupShown = qz::display::X11WindowOf(popup) != 0;
      // The items' flags were applied when the menu opened.
      int y = 3;
      for (int i = 0; i < GetMenuItemCount(items); ++i) {
        const UINT state = GetMenuState(items, static_cast<UINT>(i), MF_BYPOSITION);
        if (state & MF_SEPARATOR) {
          y += 8;
          continue;
        }
        if (!(state & (MF_GRAYED | MF_DISABLED | MF_POPUP))) {
          chosen = GetMenuItemID(items, i);
          const CRect p = ScreenRect(popup);
          Click(d, POINT{p.left + 30, p.top + y + row / 2});
          break;
        }
        y += row;
      }
      // Never leave a menu open: one without an enabled item (or a failed click) is closed.
      for (int i = 0; i < 50 && FindWindowA("#32768", nullptr); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (FindWindowA("#32768", nullptr)) {
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Escape), True, CurrentTime);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Escape), False, CurrentTime);
      }
    });
    SCOPED_TRACE(drop.button);
    EXPECT_TRUE(popupShown) << "the drop menu opened as an X window";
    opened += popupShown ? 1 : 0;
    if (chosen) break;
  }
  EXPECT_GE(opened, 1);
  ASSERT_NE(chosen.load(), 0u) << "an enabled item in a drop menu";
  ASSERT_TRUE(PumpUntil([&] { return !dlg_.commands.empty(); })) << "the item's command";
  EXPECT_EQ(dlg_.commands.back(), chosen.load());
}

TEST_F(MainDialogOnX, TheVolumeGripWritesVolumeAtEveryMoveAndTheQualityGripOnlyOnRelease) {
  CDIBSlider* volume = dlg_.GetVolumeSlider();
  CDIBSlider* quality = dlg_.GetQualitySlider();
  ASSERT_TRUE(volume && quality && volume->GetThumb() && quality->GetThumb());
  CMixerWnd* speaker = dlg_.GetMixer(0);
  ASSERT_TRUE(speaker->IsOpen());
  std::atomic<bool> releasing{false};
  std::set<int> whileMoving;
  bool speakerFollows = true;
  Drive([&](Display* d) { Drag(d, Middle(volume->GetThumb()->m_hWnd), 30, 0, 5, volume->GetThumb()->m_hWnd, &releasing); },
        [&] {
          const int v = store_.GetInt(kVolume);
          if (!releasing) whileMoving.insert(v);
          speakerFollows = speakerFollows && speaker->GetValue() == static_cast<DWORD>(v) * 256;
        });
  EXPECT_GE(whileMoving.size(), 3u) << "written while the grip moves";
  EXPECT_TRUE(speakerFollows) << "the loudspeaker follows at once";
  EXPECT_GT(store_.GetInt(kVolume), 128);

  releasing = false;
  whileMoving.clear();
  Drive([&](Display* d) { Drag(d, Middle(quality->GetThumb()->m_hWnd), -30, 0, 5, quality->GetThumb()->m_hWnd, &releasing); },
        [&] {
          if (!releasing) whileMoving.insert(store_.GetInt(kVideoQuality));
        });
  EXPECT_EQ(whileMoving, std::set<int>{5000}) << "not while the grip moves";
  EXPECT_TRUE(PumpUntil([&] { return store_.GetInt(kVideoQuality) < 5000; })) << "written on release";
}

TEST_F(MainDialogOnX, WhileBusyClicksDoNothingAndThePointerIsTheWaitCursor) {
  store_.SetInt(nullptr, kBusyState0, 1);
  Pump();
  dlg_.commands.clear();
  Drive([&](Display* d) {
    Click(d, Middle(Item(IDC_MAIN_CALL)));
    Click(d, Middle(Item(IDC_MAIN_CALL_MENU)));
  });
  EXPECT_TRUE(dlg_.commands.empty());
  EXPECT_EQ(FindWindowA("#32768", nullptr), nullptr) << "no menu opened";
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_WAIT));
}

void Key(Display* d, KeySym key, bool alt = false) {
  const KeyCode altCode = XKeysymToKeycode(d, XK_Alt_L);
  if (alt) XTestFakeKeyEvent(d, altCode, True, CurrentTime);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), True, CurrentTime);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), False, CurrentTime);
  if (alt) XTestFakeKeyEvent(d, altCode, False, CurrentTime);
  XSync(d, False);
  Pause();
}

// Waits (on the driver's thread) for a top-level window of `cls` that is an X window too.
HWND WaitForXWindow(const char* cls, const char* title = nullptr) {
  for (int i = 0; i < 250; ++i) {
    if (HWND w = FindWindowA(cls, title); w && qz::display::X11WindowOf(w)) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

TEST_F(MainDialogOnX, HelpAboutOpensTheAboutBoxAndAWebPageItemReachesTheBrowserWithThePagesAddress) {
  // Alt+H opens the menu frame's help menu from the dialog; A is About.
  std::atomic<bool> menuShown{false};
  std::atomic<HWND> about{nullptr};
  std::atomic<bool> aboutGone{false};
  // The about box's title, from its template.
  const std::string aboutTitle = "About Ombrel";
  // A click on the dialog's own face gives it the keyboard: the first point, from the top right, where no
  // child lies.
  const CRect at = ScreenRect(dlg_.m_hWnd);
  POINT face{at.left + at.Width() * 3 / 4, at.top + at.Height() / 3};
  for (int y = at.top + 40; y < at.bottom - 40 && ::WindowFromPoint(face) != dlg_.m_hWnd; y += 6) {
    for (int x = at.right - 30; x > at.left + at.Width() / 2; x -= 6) {
      face = POINT{x, y};
      if (::WindowFromPoint(face) == dlg_.m_hWnd) break;
    }
  }
  ASSERT_EQ(::WindowFromPoint(face), dlg_.m_hWnd);
  Drive([&](Display* d) {
    Click(d, face);
    Key(d, XK_h, true);
    menuShown = WaitForXWindow("#32768") != nullptr;
    Key(d, XK_a);
    about = WaitForXWindow("#32770", aboutTitle.c_str());
    if (!about) return;
    Key(d, XK_Return);
    for (int i = 0; i < 250 && ::IsWindow(about); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    aboutGone = !::IsWindow(about);
  });
  EXPECT_TRUE(menuShown) << "the help menu opened as an X window";
  ASSERT_NE(about.load(), nullptr) << "the about box opened as an X window";
  EXPECT_NE(about.load(), dlg_.m_hWnd);
  EXPECT_TRUE(aboutGone) << "Enter closed it";
  EXPECT_TRUE(dlg_.commands.empty()) << "the frame ran the command itself";

  // The home page through the browser method: the ".htm" class opens the recording stand-in.
  const std::string log = std::string(std::getenv("QZ_ROOT")) + "/browser.log";
  std::remove(log.c_str());
  setenv("QZ_ECHO_LOG", log.c_str(), 1);
  ASSERT_TRUE(shelltest::SetMachineDefault("Software\\Classes\\.htm", "htmlfile"));
  ASSERT_TRUE(shelltest::SetMachineDefault("Software\\Classes\\htmlfile\\shell\\open\\command",
                                             "\"" + qz::ToWindowsPath(QZ_ECHO) + "\" \"%1\""));
  store_.CreateString(kHomePageURL, "http://home.example/start", 2, nullptr, nullptr);
  Drive([&](Display* d) {
    Click(d, face);
    Key(d, XK_h, true);
    WaitForXWindow("#32768");
    Key(d, XK_w);
  });
  std::string logged;
  PumpUntil([&] {
    std::ifstream in(log);
    logged.assign(std::istreambuf_iterator<char>(in), {});
    return !logged.empty();
  });
  unsetenv("QZ_ECHO_LOG");
  EXPECT_EQ(logged, "http://home.example/start\n");
  EXPECT_TRUE(app_.boxes.empty()) << "no failure box";
}

TEST_F(MainDialogOnX, ADragFromBelowTheRemoteFrameCarriesTheLocalVideoOutInTheFloatingFrame) {
  store_.CreateInt(kUndockedXPosition, -432, 2, nullptr, nullptr);
  store_.CreateInt(kUndockedYPosition, -432, 2, nullptr, nullptr);
  store_.CreateInt(kLocalSize, 1, 2, nullptr, nullptr);
  if (store_.GetInt(kDocked) == 0) dlg_.OnDock();
  ASSERT_EQ(store_.GetInt(kDocked), 1);
  Pump();
  ASSERT_TRUE(qz::display::X11Flush());
  CVideoFrameWnd* local = dlg_.GetLocalVideoFrame();
  CFloatingVideoFrameWnd* floating = dlg_.GetFloatingFrame();
  ASSERT_TRUE(local && floating);
  ASSERT_EQ(::GetParent(local->m_hWnd), dlg_.m_hWnd);
  const CRect r = ScreenRect(local->m_hWnd);
  // A point of the grab zone (below the remote frame, outside the local one) on the dialog's own
  // background, where the pointer's messages reach the dialog.
  const CRect skin = ScreenRect(dlg_.GetSkinFrame(0)->m_hWnd);
  CRect client;
  ::GetClientRect(dlg_.m_hWnd, &client);
  POINT bottom{0, client.bottom};
  ::ClientToScreen(dlg_.m_hWnd, &bottom);
  POINT p{-1, -1};
  for (int y = skin.bottom + 1; y < bottom.y - 1 && p.x < 0; y += 3)
    for (int x = skin.left + 1; x < skin.right - 1 && p.x < 0; x += 3)
      if (!r.PtInRect(CPoint(x, y)) && ::WindowFromPoint(POINT{x, y}) == dlg_.m_hWnd) p = POINT{x, y};
  ASSERT_GE(p.x, 0) << "the grab zone shows some background";
  const HCURSOR opened = LoadCursorA(module_, "IDC_OPENED_HAND");
  HCURSOR armed = nullptr;
  Drive([&](Display* d) {
    XTestFakeMotionEvent(d, -1, p.x, p.y, CurrentTime);
    XSync(d, False);
    Pause();
  });
  ASSERT_TRUE(PumpUntil([&] { return ::GetCapture() == dlg_.m_hWnd; })) << "armed over the grab zone";
  armed = ::GetCursor();
  EXPECT_EQ(armed, opened);

  // Out by 160 to the right and 40 down, in four steps: the first places the floating frame by the
  // press point, the rest move it as a caption drag does.
  Drive([&](Display* d) { Drag(d, p, 160, 40, 4, floating->m_hWnd); });
  ASSERT_TRUE(qz::display::X11Flush());
  Pump();
  const int caption = GetSystemMetrics(SM_CYCAPTION);
  const int px = p.x < r.left ? p.x : p.x <= r.right ? r.left - 10 : p.x - r.Width() - 20;
  const int py = p.y < r.top       ? p.y - caption
                 : p.y <= r.bottom ? r.top - caption - 10
                                   : r.top + p.y - r.bottom - caption - 20;
  const CPoint placed(px, py);
  EXPECT_EQ(store_.GetInt(kDocked), 0);
  EXPECT_EQ(::GetParent(local->m_hWnd), floating->m_hWnd);
  EXPECT_TRUE(::IsWindowVisible(floating->m_hWnd));
  const CRect at = ScreenRect(floating->m_hWnd);
  EXPECT_EQ(at.TopLeft(), CPoint(placed.x + 120, placed.y + 30)) << "placed, then moved by the three later steps";
  EXPECT_EQ(CPoint(store_.GetInt(kUndockedXPosition), store_.GetInt(kUndockedYPosition)), at.TopLeft())
      << "dropped outside the docking zone, where it lies is kept";
  EXPECT_EQ(XGeometry(own_, qz::display::X11WindowOf(floating->m_hWnd)), at);
}

TEST_F(MainDialogOnX, ArrowAndPageKeysMoveTheFocusedGripAndTabPassesOverDisabledSliders) {
  g_preTranslate = [this](MSG* m) { return dlg_.PreTranslateMessage(m) != FALSE; };
  struct Restore {
    ~Restore() { g_preTranslate = nullptr; }
  } restore;
  CDIBSlider* volume = dlg_.GetVolumeSlider();
  CDIBSlider* quality = dlg_.GetQualitySlider();
  ASSERT_TRUE(volume && quality && volume->GetThumb());
  const int track = volume->GetTrackLength();
  ASSERT_GE(track, 25);
  // A click on the grip, without a move, gives the slider the keyboard.
  Drive([&](Display* d) { Click(d, Middle(volume->GetThumb()->m_hWnd)); });
  ASSERT_TRUE(PumpUntil([&] { return volume->HasFocusedLook() != FALSE; })) << "the volume slider focused";
  const int line = std::max(1, track / 25), page = std::max(1, track / 5);
  const struct {
    KeySym key;
    int delta;
  } steps[] = {{XK_Right, line}, {XK_Prior, page}, {XK_Left, -line}, {XK_Next, -page}, {XK_Up, line}, {XK_Down, -line}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key);
    const int before = volume->GetGripOffset();
    Drive([&](Display* d) { Key(d, step.key); });
    ASSERT_TRUE(PumpUntil([&] { return volume->GetGripOffset() != before; })) << "the key reached the slider";
    EXPECT_EQ(volume->GetGripOffset(), std::clamp(before + step.delta, 0, track));
    EXPECT_EQ(store_.GetInt(kVolume), 255 * volume->GetGripOffset() / track);
  }

  // Busy, the keys do nothing.
  store_.SetInt(nullptr, kBusyState0, 1);
  Pump();
  const int held = volume->GetGripOffset();
  Drive([&](Display* d) {
    Key(d, XK_Right);
    Key(d, XK_Prior);
  });
  for (int i = 0; i < 30; ++i) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(volume->GetGripOffset(), held);
  store_.SetInt(nullptr, kBusyState0, 0);
  Pump();

  // In a call that is still ringing both sliders are disabled: Tab never stops on them.
  store_.SetInt(nullptr, kCallState, 2);
  Pump();
  ASSERT_FALSE(volume->IsEnabled());
  ASSERT_FALSE(quality->IsEnabled());
  const std::set<HWND> sliders = {volume->m_hWnd, volume->GetFocusFrame()->m_hWnd, quality->m_hWnd,
                                  quality->GetFocusFrame()->m_hWnd};
  // From the button that ends the call, the one enabled control.
  ::SetFocus(Item(IDC_MAIN_HANG_UP));
  Pump();
  ASSERT_EQ(::GetFocus(), Item(IDC_MAIN_HANG_UP));
  std::set<HWND> visited;
  bool onSlider = false;
  Drive(
      [&](Display* d) {
        for (int i = 0; i < 12; ++i) {
          Key(d, XK_Tab);
          AwaitPumped();
        }
      },
      [&] {
        const HWND focus = ::GetFocus();
        visited.insert(focus);
        onSlider = onSlider || sliders.count(focus) > 0;
      });
  EXPECT_FALSE(onSlider) << "the focus stopped on a disabled slider";
  EXPECT_GE(visited.size(), 2u) << "Tab moved the focus on";
}

// Without a stored position the first show puts the dialog 17 pixels left of the screen; its skin keeps
// those columns transparent, so what a person sees of it, and of the menu frame carrying the title, starts
// on the screen.
TEST_F(MainDialogOnX, AtTheFirstShowPlacementTheVisibleDialogAndItsMenuFrameStartOnTheScreen) {
  dlg_.DestroyWindow();
  Pump();
  store_.SetInt(nullptr, kAppXPosition, 65535);
  store_.SetInt(nullptr, kAppYPosition, 65535);
  CMainDlg::ForgetFirstShow();
  ASSERT_TRUE(dlg_.Create(IDD_MAIN, nullptr));
  ::KillTimer(dlg_.m_hWnd, kStartupTimer);
  dlg_.ShowMainWindow(0, 1);
  Pump();
  ASSERT_TRUE(qz::display::X11Flush());
  Pump();
  const CRect at = ScreenRect(dlg_.m_hWnd);
  ASSERT_EQ(at.left, -17) << "the first-show placement";
  CRgn region;
  region.CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(::GetWindowRgn(dlg_.m_hWnd, static_cast<HRGN>(region.m_hObject)), ERROR);
  // The leftmost opaque column of the region, on the screen.
  int first = -1;
  for (int x = 0; x < at.Width() && first < 0; ++x)
    for (int y = 0; y < at.Height() && first < 0; ++y)
      if (region.PtInRegion(x, y)) first = x;
  ASSERT_GE(first, 0);
  EXPECT_GE(at.left + first, 0) << "the region's first opaque column lies on the screen";
  CMenuFrameWnd* frame = dlg_.GetMenuFrame();
  ASSERT_TRUE(frame && frame->m_hWnd);
  const CRect f = XGeometry(own_, qz::display::X11WindowOf(frame->m_hWnd));
  EXPECT_GE(f.left, 0) << "the menu frame, and the title it carries, start on the screen";
  EXPECT_EQ(f.left, at.left + GetSystemMetrics(SM_CXEDGE) + 38);

  // On the capture the dialog's own pixels stand from its first opaque column on.
  Picture surface, screen;
  ASSERT_TRUE(qz::display::CopySurface(dlg_.m_hWnd, surface));
  std::string why;
  ASSERT_TRUE(x11test::CaptureScreen(g_xvfb->Name(), screen, why)) << why;
  const int sx = at.left + first;
  int shown = 0, opaque = 0;
  for (int y = std::max(0, f.bottom - at.top); y < at.Height() && at.top + y < screen.height; ++y) {
    if (!region.PtInRegion(first, y)) continue;
    ++opaque;
    shown += screen.At(sx, at.top + y) == surface.At(first, y);
  }
  ASSERT_GT(opaque, 0);
  EXPECT_EQ(shown, opaque) << "the dialog's first opaque column is seen on the screen";
}

}  // namespace
