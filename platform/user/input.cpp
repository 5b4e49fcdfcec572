// Hit testing and the routing of pointer and keyboard input into the owning thread's queue.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <utility>
#include <mutex>
#include <vector>

#include "user/windowdefaults.h"
#include "kernel/clock.h"
#include "kernel/process.h"
#include "kernel/threads.h"
#include "user/menus.h"
#include "user/ncscroll.h"
#include "user/userinput.h"
#include "user/userstate.h"

namespace qz::user {
namespace {

// Each coordinate passes through uint32_t so that a negative x cannot sign-extend into y's half:
// {-1, 2} becomes 0x00000002FFFFFFFF.
uint64_t CursorWord(POINT p) {
  return static_cast<uint32_t>(p.x) | (static_cast<uint64_t>(static_cast<uint32_t>(p.y)) << 32);
}

struct InputState {
  std::mutex lock;
  POINT cursor{512, 384};
  // The cursor as one word (x low, y high), written with `cursor` under the lock, so GetCursorPos, which
  // every post makes, reads it without taking the lock.
  std::atomic<uint64_t> cursorWord{CursorWord({512, 384})};
  BYTE keys[256] = {};  // 0x80 down, 0x01 toggled
  // Set by a press and cleared by GetAsyncKeyState, so a key pressed and released between two
  // calls is still reported.
  bool async[256] = {};
  // The last button press, for double clicks.
  HWND lastWindow = nullptr;
  // -1 matches no button, so the first press can never count as a double click.
  int lastButton = -1;
  DWORD lastTime = 0;
  POINT lastPoint{0, 0};
  HWND lastTarget = nullptr;  // where the pointer went last, whose thread may hold the capture
};

// Created on first use and never freed, so threads still running during process exit can keep
// using it.
InputState& State() {
  static auto* s = new InputState;
  return *s;
}

// The key snapshot this thread holds, set through TakeThreadKeyState. While it is non-null,
// GetKeyState answers from it instead of the live keys.
thread_local std::shared_ptr<const KeyBytes> t_keys;

// Under the state's lock.
std::shared_ptr<const KeyBytes> SnapshotKeys(const InputState& s) {
  auto keys = std::make_shared<KeyBytes>();
  std::copy(std::begin(s.keys), std::end(s.keys), keys->begin());
  return keys;
}

DWORD StyleOf(HWND h) { return static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)); }

// The right and bottom edges are outside, so a point on the border of two adjoining rectangles
// belongs to only one of them.
bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Inside the window's rectangle and its region.
bool Covers(HWND h, POINT screen) {
  RECT r{};
  GetWindowRect(h, &r);
  return Contains(r, screen) && gdi::InWindowRegion(h, {screen.x - r.left, screen.y - r.top});
}

BOOL Collect(HWND h, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(h);
  return TRUE;
}

LPARAM PointParam(POINT p);

// The search for the window under a point: windows in z-order, a window's children before the window
// itself. A window that answers WM_NCHITTEST with HTTRANSPARENT hands the point to what lies below it; the
// pointer then goes only to windows of its thread. WindowFromPoint asks only the caller's windows and takes
// any other window as it is.
struct HitSearch {
  POINT screen;
  bool askAll;  // ask every window (input routing), else only the calling thread's (WindowFromPoint)
  DWORD myPid = GetCurrentProcessId(), myTid = GetCurrentThreadId();
  // Zero means no restriction yet.
  DWORD onlyPid = 0, onlyTid = 0;  // set by the first transparent answer
  HWND found = nullptr;
  LRESULT code = HTNOWHERE;

  // True when `h` or a window inside it takes the point.
  bool Consider(HWND h, int depth) {
    const DWORD s = StyleOf(h);
    // A window rejected here takes its children out of the search with it, and the point falls to
    // whatever lies below. The iconic test is for non-child windows only.
    if (!(s & WS_VISIBLE) || (s & WS_DISABLED) || (!(s & WS_CHILD) && IsIconic(h)) || !Covers(h, screen)) return false;
    DWORD pid = 0;
    const DWORD tid = GetWindowThreadProcessId(h, &pid);
    if (onlyTid && (tid != onlyTid || pid != onlyPid)) return false;
    RECT client{};
    GetClientRect(h, &client);
    POINT local = screen;
    ScreenToClient(h, &local);
    // Children are tried only for points in the client area. The depth and sibling limits bound
    // the walk.
    if (Contains(client, local) && depth < 64) {
      int n = 0;
      for (HWND c = GetWindow(h, GW_CHILD); c && n < 16384; c = GetWindow(c, GW_HWNDNEXT), ++n)
        if (Consider(c, depth + 1)) return true;
    }
    LRESULT hit = HTCLIENT;
    if (askAll || (pid == myPid && tid == myTid)) {
      hit = SendMessageA(h, WM_NCHITTEST, 0, PointParam(screen));
      // The window already covers the point, so when routing input an HTNOWHERE answer is replaced
      // by the standard hit test rather than posted as a hit code.
      if (hit == HTNOWHERE && askAll) hit = DefHitTest(h, screen);
    }
    if (hit == HTTRANSPARENT) {
      // The restriction applies only to input routing. In the other mode just the calling thread's
      // own windows are asked, so the search simply moves on to the next sibling or the parent.
      if (askAll) {
        onlyPid = pid;
        onlyTid = tid;
      }
      return false;
    }
    found = h;
    code = hit;
    return true;
  }

  bool Run() {
    std::vector<HWND> tops;
    // The top-level list is complete before the first WM_NCHITTEST goes out, so a handler that
    // opens or closes windows does not run in the middle of the enumeration.
    EnumWindows(Collect, reinterpret_cast<LPARAM>(&tops));
    for (HWND h : tops)
      if (Consider(h, 0)) return true;
    return false;
  }
};

// The capture window of the thread that owns `h`, if any.
HWND CaptureOfThreadOf(HWND h) {
  if (!h) return nullptr;
  auto w = GetWindowObject(h);
  if (!w || !w->queue) return nullptr;
  // The queue's capture is read under the user lock; the handle may be out of date once this
  // returns.
  std::lock_guard<std::mutex> lock(UserLock());
  return w->queue->capture;
}

HWND FocusOfThreadOf(HWND h) {
  auto w = GetWindowObject(h);
  if (!w || !w->queue) return nullptr;
  std::lock_guard<std::mutex> lock(UserLock());
  return w->queue->focus;
}

// Packs each coordinate into 16 bits. Negative values survive as two's complement: x = -1 becomes
// 0xFFFF, which a receiver must sign-extend.
LPARAM PointParam(POINT p) {
  return static_cast<LPARAM>(static_cast<DWORD>(static_cast<WORD>(p.x)) |
                             (static_cast<DWORD>(static_cast<WORD>(p.y)) << 16));
}

// A pointer message's MK_ bits from whichever key state `down` reads.
template <class Down>
WPARAM MouseKeyBits(Down down) {
  WPARAM bits = 0;
  if (down(VK_LBUTTON)) bits |= MK_LBUTTON;
  if (down(VK_RBUTTON)) bits |= MK_RBUTTON;
  if (down(VK_MBUTTON)) bits |= MK_MBUTTON;
  if (down(VK_SHIFT)) bits |= MK_SHIFT;
  if (down(VK_CONTROL)) bits |= MK_CONTROL;
  return bits;
}

// Reads the live keys, so the caller must hold the state's lock.
WPARAM KeyStateBits(const InputState& s) {
  return MouseKeyBits([&s](int vk) { return (s.keys[vk] & 0x80) != 0; });
}

// Both arrays are indexed by button number, 0 left, 1 right, 2 middle, and must keep the same
// order.
constexpr BYTE kButtonKeys[3] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON};
constexpr UINT kClientDown[3] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};

// Routes one pointer event; button -1 is a move.
void RoutePointer(int button, bool down, POINT screen) {
  InputState& s = State();
  HWND lastTarget;
  {
    // The lock is dropped before the hit test, because that sends messages whose handlers may call
    // GetKeyState or GetAsyncKeyState. Those take this same non-recursive mutex and would
    // deadlock.
    std::lock_guard lock(s.lock);
    s.cursor = screen;
    s.cursorWord.store(CursorWord(screen), std::memory_order_release);
    if (button >= 0) {
      // A press flips the toggle bit and sets the down bit; a release clears only the down bit.
      // Two clicks therefore run 0x00, 0x81, 0x01, 0x80, 0x00.
      BYTE& k = s.keys[kButtonKeys[button]];
      if (down)
        k = static_cast<BYTE>((k ^ 0x01) | 0x80);
      else
        k = static_cast<BYTE>(k & ~0x80);
      if (down) s.async[kButtonKeys[button]] = true;
    }
    lastTarget = s.lastTarget;
  }
  // A capture window takes the event without a hit test, even when the pointer is outside it. The
  // foreground window's thread is asked first, then the thread that received the previous pointer
  // event.
  HWND target = CaptureOfThreadOf(GetForegroundWindow());
  if (!target) target = CaptureOfThreadOf(lastTarget);
  const bool captured = target != nullptr;
  LRESULT hit = HTCLIENT;
  if (!target) {
    HitSearch search{screen, true};
    // With no window under the point nothing is posted, but the cursor position and button state
    // above have already changed.
    if (!search.Run()) return;
    target = search.found;
    hit = search.code;
  }
  if (button >= 0 && down) {
    HWND top = gdi::SurfaceWindow(target);
    if (top && GetForegroundWindow() != top) SetForegroundWindow(top);
  }

  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  std::shared_ptr<const KeyBytes> keys;
  {
    std::lock_guard lock(s.lock);
    // Only button events carry a key snapshot; a move is posted with null keys.
    if (button >= 0) keys = SnapshotKeys(s);
    s.lastTarget = target;
    const bool client = hit == HTCLIENT;
    // For each button the up message is the down message plus 1 and the double click is plus 2:
    // 0x201, 0x202 and 0x203 for the left one.
    UINT base = button < 0 ? WM_MOUSEMOVE : kClientDown[button] + (down ? 0 : 1);
    if (button >= 0 && down) {
      // A second press of the same button on the same window, soon and near, is a double click when the
      // class asks for them.
      const DWORD now = GetTickCount();
      const bool wants = (GetClassLongA(target, GCL_STYLE) & CS_DBLCLKS) != 0;
      // The unsigned subtraction stays right when the tick count wraps around. The system metrics
      // give the full width and height of the double-click area, so half is allowed on either side
      // of the first press.
      const bool again = s.lastWindow == target && s.lastButton == button && now - s.lastTime <= GetDoubleClickTime() &&
                         std::abs(screen.x - s.lastPoint.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                         std::abs(screen.y - s.lastPoint.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
      if (wants && again) {
        base += 2;
        s.lastWindow = nullptr;  // a third press starts over
      } else {
        s.lastWindow = target;
        s.lastButton = button;
        s.lastTime = now;
        s.lastPoint = screen;
      }
    }
    if (client) {
      POINT local = screen;
      ScreenToClient(target, &local);
      msg = base;
      wParam = KeyStateBits(s);
      lParam = PointParam(local);
    } else {
      // The frame's messages lie 0x160 below the client's, and carry the hit code and screen point.
      msg = base - (WM_MOUSEMOVE - WM_NCMOUSEMOVE);
      wParam = static_cast<WPARAM>(hit);
      lParam = PointParam(screen);
    }
  }
  // The window under the pointer sets the cursor first (not while a window holds the capture).
  if (!captured) SendNotifyMessageA(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELONG(hit, msg));
  // The captured flag travels with the message, since RetargetInput treats input sent to a capture
  // window differently from input placed by a hit test.
  PostInputMessage(target, msg, wParam, lParam, screen, std::move(keys), captured);
}

}  // namespace

// Replaces the calling thread's snapshot; passing null makes GetKeyState read the live keys again.
void TakeThreadKeyState(std::shared_ptr<const KeyBytes> keys) { t_keys = std::move(keys); }
bool HoldsThreadKeyState() { return t_keys != nullptr; }

// The tests run from the inside out and the first match wins: client area, scroll bars, menu bar,
// sizing frame, caption buttons, caption. Points outside the window or its region give HTNOWHERE.
LRESULT DefHitTest(HWND hwnd, POINT screen) {
  RECT w{};
  if (!GetWindowRect(hwnd, &w) || !Contains(w, screen)) return HTNOWHERE;
  if (!gdi::InWindowRegion(hwnd, {screen.x - w.left, screen.y - w.top})) return HTNOWHERE;
  RECT client{};
  GetClientRect(hwnd, &client);
  POINT local = screen;
  ScreenToClient(hwnd, &local);
  if (Contains(client, local)) return HTCLIENT;
  if (const LRESULT bar = WindowScrollBarHit(hwnd, screen); bar != HTNOWHERE) return bar;
  if (MenuBarHit(hwnd, screen)) return HTMENU;
  const DWORD style = StyleOf(hwnd);
  if (style & WS_THICKFRAME) {
    const int f = GetSystemMetrics(SM_CXFRAME);
    // Corners reach further along an edge than the frame is thick. With a frame of 4 and a caption
    // of 19, a point 2 below the top and 10 from the left is HTTOPLEFT, although it is not on the
    // left edge. Corners must therefore be tested before plain edges.
    const int corner = GetSystemMetrics(SM_CYCAPTION);
    const bool left = screen.x < w.left + f, right = screen.x >= w.right - f;
    const bool top = screen.y < w.top + f, bottom = screen.y >= w.bottom - f;
    const bool nearLeft = screen.x < w.left + corner, nearRight = screen.x >= w.right - corner;
    const bool nearTop = screen.y < w.top + corner, nearBottom = screen.y >= w.bottom - corner;
    if ((top && nearLeft) || (left && nearTop)) return HTTOPLEFT;
    if ((top && nearRight) || (right && nearTop)) return HTTOPRIGHT;
    if ((bottom && nearLeft) || (left && nearBottom)) return HTBOTTOMLEFT;
    if ((bottom && nearRight) || (right && nearBottom)) return HTBOTTOMRIGHT;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
  }
  // WS_CAPTION is two bits, one of them WS_BORDER, so a plain nonzero test would also accept
  // windows that have only a border.
  if ((style & WS_CAPTION) == WS_CAPTION) {
    gdi::CaptionButtons buttons;
    if (gdi::CaptionButtonRects(hwnd, buttons)) {
      // The button rectangles are compared in window coordinates, not screen ones.
      const POINT p{screen.x - w.left, screen.y - w.top};
      if (PtInRect(&buttons.close, p)) return HTCLOSE;
      if ((style & WS_MAXIMIZEBOX) && PtInRect(&buttons.maximize, p)) return HTMAXBUTTON;
      if ((style & WS_MINIMIZEBOX) && PtInRect(&buttons.minimize, p)) return HTMINBUTTON;
    }
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    // The caption is located upwards from the client origin, past the client edge and the menu
    // bar. With the origin at y = 145, an edge of 2, a menu of 20 and a caption of 19, it covers
    // 104 to 122.
    const int captionBottom =
        origin.y - (GetWindowLongA(hwnd, GWL_EXSTYLE) & WS_EX_CLIENTEDGE ? 2 : 0) - MenuBarHeight(hwnd);
    if (screen.y < captionBottom && screen.y >= captionBottom - GetSystemMetrics(SM_CYCAPTION)) return HTCAPTION;
  }
  // Whatever is inside the window but matched nothing above counts as border.
  return HTBORDER;
}

// Re-aims a message at the calling thread's present focus or capture, since either may have
// changed after the input was routed. Other messages pass through untouched.
void RetargetInput(MSG& m, bool routedToCapture) {
  if (m.message == WM_KEYDOWN || m.message == WM_KEYUP || m.message == WM_SYSKEYDOWN || m.message == WM_SYSKEYUP) {
    // Without a focus window the key stays with the window it was posted to.
    if (HWND focus = GetFocus(); focus && focus != m.hwnd) m.hwnd = focus;
    return;
  }
  constexpr UINT kFrameOffset = WM_MOUSEMOVE - WM_NCMOUSEMOVE;
  const bool client = m.message >= WM_MOUSEMOVE && m.message <= WM_MBUTTONDBLCLK;
  const bool frame = m.message >= WM_NCMOUSEMOVE && m.message <= WM_NCMOUSEMOVE + (WM_MBUTTONDBLCLK - WM_MOUSEMOVE);
  if (!client && !frame) return;
  const HWND capture = GetCapture();
  HWND to = nullptr;
  LRESULT hit = HTCLIENT;
  if (capture) {
    // A frame message for the capture window does not return here: it is rewritten as a client
    // message, because a capturing window receives client messages wherever the pointer is.
    if (capture == m.hwnd && client) return;
    to = capture;
  } else {
    // With no capture now, a message placed by a hit test keeps its window. One that went to a
    // capture window since released must find the window really under the pointer.
    if (!routedToCapture) return;
    HitSearch search{m.pt, false};
    if (!search.Run()) return;
    DWORD pid = 0;
    // A window of another thread cannot be served from this one, so the message stays as it was.
    if (GetWindowThreadProcessId(search.found, &pid) != GetCurrentThreadId() || pid != GetCurrentProcessId()) return;
    to = search.found;
    hit = search.code;
  }
  // Work in client message numbers from here on: a frame message 0xA1 becomes 0x201, and is turned
  // back below if the new hit is on a frame.
  UINT base = client ? m.message : m.message + kFrameOffset;
  // A double click is one only on the window that had the first press.
  if (to != m.hwnd && (base == WM_LBUTTONDBLCLK || base == WM_RBUTTONDBLCLK || base == WM_MBUTTONDBLCLK)) base -= 2;
  m.hwnd = to;
  if (hit == HTCLIENT) {
    POINT local = m.pt;
    ScreenToClient(to, &local);
    m.message = base;
    // The thread's key state is the message's own once it is taken.
    m.wParam = MouseKeyBits([](int vk) { return GetKeyState(vk) < 0; });
    m.lParam = PointParam(local);
  } else {
    m.message = base - kFrameOffset;
    m.wParam = static_cast<WPARAM>(hit);
    m.lParam = PointParam(m.pt);
  }
}

// Posts the character message for a key press and returns true, or returns false if the key yields
// no character. Shift and Control come from GetKeyState, so they match the thread's key snapshot
// when it holds one.
bool TranslateKey(const MSG& msg) {
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return false;
  const BYTE vk = static_cast<BYTE>(msg.wParam);
  const bool shift = GetKeyState(VK_SHIFT) < 0, control = GetKeyState(VK_CONTROL) < 0;
  char c = 0;
  if (vk >= 'A' && vk <= 'Z') {
    // Letter key codes equal the upper-case ASCII codes. Control takes precedence over Shift and
    // gives 1 to 26, so Ctrl+C is 3.
    c = control ? static_cast<char>(vk - 'A' + 1) : static_cast<char>(shift ? vk : vk - 'A' + 'a');
  } else if (vk >= '0' && vk <= '9') {
    // Indexed by digit, in US layout order: Shift+2 gives '@'.
    static const char kShifted[] = ")!@#$%^&*(";
    c = shift ? kShifted[vk - '0'] : static_cast<char>(vk);
  } else {
    struct Key {
      BYTE vk;
      char plain, shifted;
    };
    static const Key kKeys[] = {
        {VK_SPACE, ' ', ' '}, {VK_RETURN, '\r', '\r'}, {VK_BACK, '\b', '\b'}, {VK_TAB, '\t', '\t'},
        {VK_ESCAPE, 27, 27},  {0xBA, ';', ':'},        {0xBB, '=', '+'},      {0xBC, ',', '<'},
        {0xBD, '-', '_'},     {0xBE, '.', '>'},        {0xBF, '/', '?'},      {0xC0, '`', '~'},
        {0xDB, '[', '{'},     {0xDC, '\\', '|'},       {0xDD, ']', '}'},      {0xDE, '\'', '"'}};
    for (const Key& k : kKeys)
      if (k.vk == vk) c = shift ? k.shifted : k.plain;
  }
  // Keys such as arrows and function keys end here without a character.
  if (c == 0) return false;
  const UINT charMsg = msg.message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
  // The key's own lParam is passed on, so the character keeps its repeat and Alt bits.
  PostInputMessage(msg.hwnd, charMsg, static_cast<WPARAM>(static_cast<BYTE>(c)), msg.lParam, msg.pt);
  return true;
}

}  // namespace qz::user

using namespace qz::user;

HWND WindowFromPoint(POINT screen) {
  HitSearch search{screen, false};
  return search.Run() ? search.found : nullptr;
}

HWND ChildWindowFromPointEx(HWND parent, POINT client, UINT flags) {
  RECT w{};
  if (!GetWindowRect(parent, &w)) return nullptr;
  POINT screen = client;
  ClientToScreen(parent, &screen);
  // A point outside the parent gives null, while one inside that no child covers gives the parent
  // itself. Only direct children are examined, topmost first.
  if (!Contains(w, screen)) return nullptr;
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    const DWORD s = StyleOf(c);
    if ((flags & CWP_SKIPINVISIBLE) && !(s & WS_VISIBLE)) continue;
    if ((flags & CWP_SKIPDISABLED) && (s & WS_DISABLED)) continue;
    if ((flags & CWP_SKIPTRANSPARENT) && (GetWindowLongA(c, GWL_EXSTYLE) & WS_EX_TRANSPARENT)) continue;
    if (Covers(c, screen)) return c;
  }
  return parent;
}

HWND ChildWindowFromPoint(HWND parent, POINT client) { return ChildWindowFromPointEx(parent, client, CWP_ALL); }

BOOL GetCursorPos(LPPOINT point) {
  if (!point) return FALSE;
  // One atomic load yields x and y from the same move, never a mix of two.
  const uint64_t word = State().cursorWord.load(std::memory_order_acquire);
  *point = {static_cast<LONG>(static_cast<uint32_t>(word)), static_cast<LONG>(static_cast<uint32_t>(word >> 32))};
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  x = std::clamp(x, 0, GetSystemMetrics(SM_CXSCREEN) - 1);
  y = std::clamp(y, 0, GetSystemMetrics(SM_CYSCREEN) - 1);
  // Goes through the same routing as pointer input, so windows get their move and cursor messages.
  qz::input::MouseMove({x, y});
  return TRUE;
}

SHORT GetKeyState(int virtualKey) {
  if (virtualKey < 0 || virtualKey > 255) return 0;
  BYTE k;
  if (t_keys) {
    k = (*t_keys)[virtualKey];
  } else {
    InputState& s = State();
    std::lock_guard lock(s.lock);
    k = s.keys[virtualKey];
  }
  // 0x8000 makes the SHORT negative, which is why callers test for a key being down with < 0.
  return static_cast<SHORT>(((k & 0x80) ? 0x8000 : 0) | (k & 0x01));
}

// Reads the live keys, never the thread's snapshot, and consumes the pressed flag: a second call
// without a new press returns the low bit clear.
SHORT GetAsyncKeyState(int virtualKey) {
  if (virtualKey < 0 || virtualKey > 255) return 0;
  InputState& s = State();
  std::lock_guard lock(s.lock);
  // The low bit: pressed since the last call.
  const bool pressed = std::exchange(s.async[virtualKey], false);
  return static_cast<SHORT>(((s.keys[virtualKey] & 0x80) ? 0x8000 : 0) | (pressed ? 1 : 0));
}

UINT GetDoubleClickTime() { return 500; }

namespace qz::input {

void MouseMove(POINT screen) { RoutePointer(-1, false, screen); }

void MouseButton(int button, bool down, POINT screen) {
  // The number indexes the three-entry button tables, and -1 would be taken for a move.
  if (button < 0 || button > 2) return;
  RoutePointer(button, down, screen);
}

void Key(BYTE vk, bool down) {
  InputState& s = State();
  bool wasDown, alt;
  std::shared_ptr<const KeyBytes> keys;
  {
    std::lock_guard lock(s.lock);
    BYTE& k = s.keys[vk];
    wasDown = k & 0x80;
    if (down) {
      // Auto-repeat sends further presses while the key is held; flipping only on the first keeps
      // the toggle from flickering.
      if (!wasDown) k ^= 0x01;
      k |= 0x80;
      s.async[vk] = true;
    } else {
      k &= static_cast<BYTE>(~0x80);
    }
    // Read after the update, so pressing Alt counts as Alt being down but releasing it does not.
    // The test for VK_MENU below keeps that release a system key.
    alt = (s.keys[VK_MENU] & 0x80) != 0;
    keys = SnapshotKeys(s);
  }
  HWND foreground = GetForegroundWindow();
  // The key state is already recorded, so later queries are right even when no window receives the
  // message.
  if (!foreground) return;
  POINT at{};
  GetCursorPos(&at);
  HWND target = FocusOfThreadOf(foreground);
  if (!target) target = foreground;
  // Alt, and keys pressed with it, are system keys.
  const bool system = alt || vk == VK_MENU;
  const UINT msg = system ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
  // The low word is a repeat count of 1; bit 29 means Alt is down, bit 30 that the key was down
  // before, bit 31 a release. Releasing a held key without Alt gives 0xC0000001.
  DWORD lParam = 1;
  if (alt) lParam |= 1u << 29;
  if (wasDown) lParam |= 1u << 30;
  if (!down) lParam |= 1u << 31;
  // The snapshot was taken after this key's change, so the receiver sees the key state as of this
  // event, however late it handles the message.
  PostInputMessage(target, msg, vk, static_cast<LPARAM>(lParam), at, std::move(keys));
}

}  // namespace qz::input
