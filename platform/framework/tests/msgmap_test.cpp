// Message maps: every handler entry cracks wParam and lParam as its users expect, derived maps chain to
// their bases with the most derived entry winning, and the framework's hooks (WindowProc, OnWndMsg,
// OnCommand) see messages before the maps do.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/afxwin.h"

namespace {

// Made before main, as the program's own registered messages are.
const UINT g_registered = RegisterWindowMessageA("qz.framework.test.Registered");

// A device-context class of the tests' own: the DC handlers accept any class with FromHandle(HDC).
struct ProbeDC {
  HDC hdc = nullptr;
  static ProbeDC* FromHandle(HDC h) {
    // One object serves every call, so the pointer returned holds a handle only until the next
    // call replaces it. The handlers read it at once.
    static ProbeDC dc;
    dc.hdc = h;
    return &dc;
  }
};

// Turns a window argument into its title, so a log line shows which window a handler was given, or
// "null" for none.
std::string Name(CWnd* w) {
  if (!w) return "null";
  CString s;
  w->GetWindowText(s);
  return std::string(s.View());
}

// The attribute lets the compiler check the arguments against the format. A result longer than 159
// characters is cut to fit the buffer, zero included.
__attribute__((format(printf, 1, 2))) std::string Fmt(const char* f, ...) {
  char buf[160];
  va_list args;
  va_start(args, f);
  std::vsnprintf(buf, sizeof buf, f, args);
  va_end(args);
  return buf;
}

// The notification code shared by the ON_CONTROL entry and the rows that send it.
constexpr UINT kEnChange = 0x0300;

// Each handler writes its name and its decoded arguments as one line in log, so one text
// comparison proves both which handler ran and how wParam and lParam were split. Handlers with a
// result return a value that the rows then expect back from SendMessage.
class Cracker : public CWnd {
 public:
  std::vector<std::string> log;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT cs) {
    log.push_back(Fmt("OnCreate %s", cs->lpszName));
    // -1 is the answer to WM_CREATE that refuses the window. The title "crack" gives 0 and lets
    // the real creation go on.
    return std::string(cs->lpszName) == "refuse" ? -1 : 0;
  }
  afx_msg void OnDestroy() { log.push_back("OnDestroy"); }
  afx_msg void OnClose() { log.push_back("OnClose"); }
  afx_msg void OnSize(UINT type, int cx, int cy) { log.push_back(Fmt("OnSize %u %d %d", type, cx, cy)); }
  afx_msg void OnMove(int x, int y) { log.push_back(Fmt("OnMove %d %d", x, y)); }
  afx_msg void OnPaint() { log.push_back("OnPaint"); }
  afx_msg BOOL OnEraseBkgnd(ProbeDC* dc) {
    log.push_back(Fmt("OnEraseBkgnd %llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(dc->hdc))));
    return TRUE;
  }
  afx_msg void OnTimer(UINT_PTR id) { log.push_back(Fmt("OnTimer %llu", static_cast<unsigned long long>(id))); }
  afx_msg void OnSetFocus(CWnd* old) { log.push_back("OnSetFocus " + Name(old)); }
  afx_msg void OnKillFocus(CWnd* next) { log.push_back("OnKillFocus " + Name(next)); }
  afx_msg void OnActivate(UINT state, CWnd* other, BOOL minimized) {
    log.push_back(Fmt("OnActivate %u %s %d", state, Name(other).c_str(), minimized));
  }
  afx_msg void OnShowWindow(BOOL show, UINT status) { log.push_back(Fmt("OnShowWindow %d %u", show, status)); }
  afx_msg void OnLButtonDown(UINT f, CPoint p) { log.push_back(Fmt("OnLButtonDown %u %d %d", f, p.x, p.y)); }
  afx_msg void OnLButtonUp(UINT f, CPoint p) { log.push_back(Fmt("OnLButtonUp %u %d %d", f, p.x, p.y)); }
  afx_msg void OnLButtonDblClk(UINT f, CPoint p) { log.push_back(Fmt("OnLButtonDblClk %u %d %d", f, p.x, p.y)); }
  afx_msg void OnRButtonDown(UINT f, CPoint p) { log.push_back(Fmt("OnRButtonDown %u %d %d", f, p.x, p.y)); }
  afx_msg void OnRButtonUp(UINT f, CPoint p) { log.push_back(Fmt("OnRButtonUp %u %d %d", f, p.x, p.y)); }
  afx_msg void OnMouseMove(UINT f, CPoint p) { log.push_back(Fmt("OnMouseMove %u %d %d", f, p.x, p.y)); }
  afx_msg void OnKeyDown(UINT c, UINT n, UINT f) { log.push_back(Fmt("OnKeyDown %u %u %x", c, n, f)); }
  afx_msg void OnKeyUp(UINT c, UINT n, UINT f) { log.push_back(Fmt("OnKeyUp %u %u %x", c, n, f)); }
  afx_msg void OnChar(UINT c, UINT n, UINT f) { log.push_back(Fmt("OnChar %u %u %x", c, n, f)); }
  afx_msg BOOL OnSetCursor(CWnd* w, UINT hit, UINT msg) {
    log.push_back(Fmt("OnSetCursor %s %u %x", Name(w).c_str(), hit, msg));
    return TRUE;
  }
  afx_msg LRESULT OnNcHitTest(CPoint p) {
    log.push_back(Fmt("OnNcHitTest %d %d", p.x, p.y));
    return 2;  // the caption
  }
  afx_msg BOOL OnQueryNewPalette() {
    log.push_back("OnQueryNewPalette");
    return TRUE;
  }
  afx_msg void OnPaletteChanged(CWnd* focus) { log.push_back("OnPaletteChanged " + Name(focus)); }
  afx_msg BOOL OnCopyData(CWnd* from, COPYDATASTRUCT* cds) {
    log.push_back(
        Fmt("OnCopyData %s %llu %u", Name(from).c_str(), static_cast<unsigned long long>(cds->dwData), cds->cbData));
    return TRUE;
  }
  afx_msg HBRUSH OnCtlColor(ProbeDC* dc, CWnd* w, UINT kind) {
    log.push_back(Fmt("OnCtlColor %llx %s %u", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(dc->hdc)),
                      Name(w).c_str(), kind));
    // Not a real brush: the value only has to come back unchanged as the result of the message.
    return reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(0x777));
  }
  afx_msg void OnDrawItem(int id, LPDRAWITEMSTRUCT dis) {
    // Only the address is logged. The row passes 0x5000, which points at no structure, so dis must
    // not be read.
    log.push_back(Fmt("OnDrawItem %d %llx", id, static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(dis))));
  }
  afx_msg void OnSysCommand(UINT id, LPARAM lParam) {
    log.push_back(Fmt("OnSysCommand %x %llx", id, static_cast<unsigned long long>(lParam)));
  }
  afx_msg void OnEndSession(BOOL ending) { log.push_back(Fmt("OnEndSession %d", ending)); }
  afx_msg BOOL OnQueryEndSession() {
    log.push_back("OnQueryEndSession");
    return FALSE;
  }
  afx_msg LRESULT OnApp(WPARAM w, LPARAM l) {
    log.push_back(Fmt("OnApp %llu %lld", static_cast<unsigned long long>(w), static_cast<long long>(l)));
    // Uses both arguments, so the result depends on each: 5 and -6 give -1.
    return static_cast<LRESULT>(w) + l;
  }
  afx_msg LRESULT OnRegistered(WPARAM w, LPARAM l) {
    log.push_back(Fmt("OnRegistered %llu %lld", static_cast<unsigned long long>(w), static_cast<long long>(l)));
    return 7;
  }
  afx_msg void OnCmd100() { log.push_back("OnCmd100"); }
  afx_msg void OnRange(UINT id) { log.push_back(Fmt("OnRange %u", id)); }
  afx_msg void OnEditChange() { log.push_back("OnEditChange"); }

  DECLARE_MESSAGE_MAP()
};

// The ON_WM_ entries name no handler: each one binds to the method with its fixed name, so
// renaming such a method breaks its entry. Messages without an entry here go on to CWnd.
BEGIN_MESSAGE_MAP(Cracker, CWnd)
ON_WM_CREATE()
ON_WM_DESTROY()
ON_WM_CLOSE()
ON_WM_SIZE()
ON_WM_MOVE()
ON_WM_PAINT()
ON_WM_ERASEBKGND()
ON_WM_TIMER()
ON_WM_SETFOCUS()
ON_WM_KILLFOCUS()
ON_WM_ACTIVATE()
ON_WM_SHOWWINDOW()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_LBUTTONDBLCLK()
ON_WM_RBUTTONDOWN()
ON_WM_RBUTTONUP()
ON_WM_MOUSEMOVE()
ON_WM_KEYDOWN()
ON_WM_KEYUP()
ON_WM_CHAR()
ON_WM_SETCURSOR()
ON_WM_NCHITTEST()
ON_WM_QUERYNEWPALETTE()
ON_WM_PALETTECHANGED()
ON_WM_COPYDATA()
ON_WM_CTLCOLOR()
ON_WM_DRAWITEM()
ON_WM_SYSCOMMAND()
ON_WM_ENDSESSION()
ON_WM_QUERYENDSESSION()
ON_MESSAGE(WM_APP + 3, OnApp)
ON_REGISTERED_MESSAGE(g_registered, OnRegistered)
ON_COMMAND(100, OnCmd100)
ON_COMMAND_RANGE(200, 209, OnRange)
ON_CONTROL(kEnChange, 300, OnEditChange)
END_MESSAGE_MAP()

LPARAM Pack(int lo, int hi) { return MAKELONG(lo, hi); }
// Goes through DWORD so that a high word of 0x8000 or more is not sign-extended into the upper
// half of a 64-bit WPARAM.
WPARAM PackW(int lo, int hi) { return static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(lo, hi))); }
template <class T>
LPARAM AsL(T v) {
  return reinterpret_cast<LPARAM>(v);
}
template <class T>
WPARAM AsW(T v) {
  return reinterpret_cast<WPARAM>(v);
}

// Supplies a second window titled "other", which the rows pass wherever a message carries a window
// handle.
class MessageMaps : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(other.CreateEx(0, nullptr, "other", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr)); }
  CWnd other;
};

TEST_F(MessageMaps, EveryHandlerEntryCracksItsArgumentsAndResult) {
  Cracker w;
  ASSERT_TRUE(w.CreateEx(0, nullptr, "crack", WS_POPUP, 0, 0, 100, 50, nullptr, nullptr));
  // Creation may send further messages after WM_CREATE, so only the first line is checked and the
  // log is then emptied.
  EXPECT_EQ(w.log.front(), "OnCreate crack");
  w.log.clear();
  const HWND o = other.m_hWnd;
  // Never used for drawing; the handlers only log its value.
  const HDC dc = reinterpret_cast<HDC>(static_cast<uintptr_t>(0x4321));
  // The handler reads just the two numbers, so the data pointer can stay null.
  COPYDATASTRUCT cds{224, 260, nullptr};
  // Sent by hand to the window that already exists, to see the refusal come back as a result. The
  // title is the one field OnCreate reads.
  CREATESTRUCTA again{};
  again.lpszName = "refuse";
  struct Row {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    const char* seen;  // null: no handler runs
    // For a handler returning void this is the answer the dispatch itself gives: 1 for a handled
    // WM_COMMAND, TRUE for the draw-item row and 0 for the others.
    LRESULT result;
  };
  // The WM_DESTROY and WM_CLOSE rows only run handlers that log, so the window is still there for
  // the rows after them. The packed words show signedness: 40000 read as signed would be -25536,
  // while -20 travels as 0xFFEC and must be widened with its sign. The colour messages pass their
  // distance from 0x0132 as the kind, so 0x0135 gives 3 and 0x0138 gives 6. Ids 200 and 209 are
  // both ends of the command range; 210 is just outside it.
  const Row rows[] = {
      {WM_CREATE, 0, AsL(&again), "OnCreate refuse", -1},
      {WM_DESTROY, 0, 0, "OnDestroy", 0},
      {WM_CLOSE, 0, 0, "OnClose", 0},
      {WM_SIZE, 2, Pack(640, 480), "OnSize 2 640 480", 0},
      {WM_SIZE, 0, Pack(40000, 1), "OnSize 0 40000 1", 0},  // sizes are unsigned
      {WM_MOVE, 0, Pack(-20, 30), "OnMove -20 30", 0},      // positions are signed
      {WM_PAINT, 0, 0, "OnPaint", 0},
      {WM_ERASEBKGND, AsW(dc), 0, "OnEraseBkgnd 4321", 1},
      {WM_TIMER, 42, 0, "OnTimer 42", 0},
      {WM_SETFOCUS, AsW(o), 0, "OnSetFocus other", 0},
      {WM_KILLFOCUS, 0, 0, "OnKillFocus null", 0},
      {WM_ACTIVATE, PackW(WA_CLICKACTIVE, 1), AsL(o), "OnActivate 2 other 1", 0},
      {WM_ACTIVATE, PackW(WA_INACTIVE, 0), 0, "OnActivate 0 null 0", 0},
      {WM_SHOWWINDOW, TRUE, 3, "OnShowWindow 1 3", 0},
      {WM_LBUTTONDOWN, 0x0001, Pack(-5, 7), "OnLButtonDown 1 -5 7", 0},
      {WM_LBUTTONUP, 0, Pack(5, 6), "OnLButtonUp 0 5 6", 0},
      {WM_LBUTTONDBLCLK, 0x0001, Pack(1, 2), "OnLButtonDblClk 1 1 2", 0},
      {WM_RBUTTONDOWN, 0x0002, Pack(3, -4), "OnRButtonDown 2 3 -4", 0},
      {WM_RBUTTONUP, 0x0004, Pack(32767, -32768), "OnRButtonUp 4 32767 -32768", 0},
      {WM_MOUSEMOVE, 0x0008, Pack(300, -1), "OnMouseMove 8 300 -1", 0},
      {WM_KEYDOWN, 0x41, Pack(3, 0x001E), "OnKeyDown 65 3 1e", 0},
      {WM_KEYUP, 0x41, Pack(1, 0xC01E), "OnKeyUp 65 1 c01e", 0},
      {WM_CHAR, 'a', Pack(1, 0x001E), "OnChar 97 1 1e", 0},
      {WM_SETCURSOR, AsW(o), Pack(1, WM_MOUSEMOVE), "OnSetCursor other 1 200", 1},
      {0x0084, 0, Pack(-3, 900), "OnNcHitTest -3 900", 2},
      {0x030F, 0, 0, "OnQueryNewPalette", 1},
      {0x0311, AsW(o), 0, "OnPaletteChanged other", 0},
      {WM_COPYDATA, AsW(o), AsL(&cds), "OnCopyData other 224 260", 1},
      {0x0132, AsW(dc), AsL(o), "OnCtlColor 4321 other 0", 0x777},  // message box
      {0x0135, AsW(dc), AsL(o), "OnCtlColor 4321 other 3", 0x777},  // button
      {0x0138, AsW(dc), 0, "OnCtlColor 4321 null 6", 0x777},        // static
      {0x0019, AsW(dc), AsL(o), nullptr, 0},                        // the old form is not sent on Win32
      {0x002B, 17, 0x5000, "OnDrawItem 17 5000", TRUE},
      {WM_SYSCOMMAND, 0xF060, Pack(10, 20), "OnSysCommand f060 14000a", 0},
      {WM_ENDSESSION, TRUE, 0, "OnEndSession 1", 0},
      {WM_QUERYENDSESSION, 0, 0, "OnQueryEndSession", FALSE},
      {WM_APP + 3, 5, -6, "OnApp 5 -6", -1},
      {g_registered, 3, 4, "OnRegistered 3 4", 7},
      {WM_USER + 9, 1, 2, nullptr, 0},
      // Commands: menu items and accelerators reach ON_COMMAND alike; a control's code 0 (a button's
      // click) does too; other codes need their ON_CONTROL entry.
      {WM_COMMAND, PackW(100, 0), 0, "OnCmd100", 1},
      {WM_COMMAND, PackW(100, 1), 0, "OnCmd100", 1},
      {WM_COMMAND, PackW(100, 0), AsL(o), "OnCmd100", 1},
      {WM_COMMAND, PackW(300, kEnChange), AsL(o), "OnEditChange", 1},
      {WM_COMMAND, PackW(300, 0), 0, nullptr, 0},
      {WM_COMMAND, PackW(200, 0), 0, "OnRange 200", 1},
      {WM_COMMAND, PackW(209, 0), 0, "OnRange 209", 1},
      {WM_COMMAND, PackW(210, 0), 0, nullptr, 0},
      {WM_COMMAND, PackW(205, 5), AsL(o), nullptr, 0},
  };
  for (const Row& r : rows) {
    // Adds the message and its wParam to a failure, since the rows carry no name.
    SCOPED_TRACE(Fmt("message 0x%x wParam 0x%llx", r.msg, static_cast<unsigned long long>(r.wParam)));
    w.log.clear();
    const LRESULT got = ::SendMessageA(w.m_hWnd, r.msg, r.wParam, r.lParam);
    if (r.seen) {
      // Compares the whole log, so a second handler running for the same message fails too.
      EXPECT_EQ(w.log, std::vector<std::string>{r.seen});
    } else {
      // The streamed part is evaluated only when the check fails, so front() is not called on an
      // empty log.
      EXPECT_TRUE(w.log.empty()) << w.log.front();
    }
    EXPECT_EQ(got, r.result);
  }
}

TEST_F(MessageMaps, RegisteredMessagesMadeBeforeMainHaveTheirIds) {
  // Registered messages get their ids from 0xC000 up, above WM_USER and WM_APP numbers. A smaller
  // value would mean the call made before main had failed.
  EXPECT_GE(g_registered, 0xC000u);
  // Registered names are compared without regard to case, so this spelling yields the same id.
  EXPECT_EQ(RegisterWindowMessageA("QZ.FRAMEWORK.TEST.REGISTERED"), g_registered);
  // Another registered message is not caught by this entry.
  Cracker w;
  ASSERT_TRUE(w.CreateEx(0, nullptr, "reg", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
  w.log.clear();
  const UINT unrelated = RegisterWindowMessageA("qz.framework.test.Unrelated");
  // Without two different ids the checks below would prove nothing.
  ASSERT_NE(unrelated, g_registered);
  EXPECT_EQ(::SendMessageA(w.m_hWnd, unrelated, 1, 1), 0);
  EXPECT_TRUE(w.log.empty());
}

// Shared by the three Level classes: handlers and hooks add their names in the order they run, and
// the test empties it before each row.
std::vector<std::string> g_trail;

// The base of the chain. Its handlers for the timer and command 100 are replaced further down,
// while those for WM_APP + 1 and command 101 have no rival entry in the derived maps.
class Level1 : public CWnd {
 protected:
  afx_msg void OnTimer(UINT_PTR) { g_trail.push_back("L1 OnTimer"); }
  afx_msg LRESULT OnOne(WPARAM, LPARAM) {
    g_trail.push_back("L1 One");
    return 1;
  }
  afx_msg void OnCmd100() { g_trail.push_back("L1 Cmd100"); }
  afx_msg void OnCmd101() { g_trail.push_back("L1 Cmd101"); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Level1, CWnd)
ON_WM_TIMER()
ON_MESSAGE(WM_APP + 1, OnOne)
ON_COMMAND(100, OnCmd100)
ON_COMMAND(101, OnCmd101)
END_MESSAGE_MAP()

class Level2 : public Level1 {
 protected:
  // Not virtual, so it only hides the method in Level1. It is chosen because the search reaches
  // the map of Level2 before that of Level1.
  afx_msg void OnTimer(UINT_PTR) { g_trail.push_back("L2 OnTimer"); }
  afx_msg LRESULT OnTwo(WPARAM, LPARAM) {
    g_trail.push_back("L2 Two");
    return 2;
  }
  afx_msg void OnCmd100() { g_trail.push_back("L2 Cmd100"); }
  DECLARE_MESSAGE_MAP()
};
// Naming Level1 as the base is what links the maps: WM_APP + 1 has no entry here and is found in
// the map of Level1.
BEGIN_MESSAGE_MAP(Level2, Level1)
ON_WM_TIMER()
ON_MESSAGE(WM_APP + 2, OnTwo)
ON_COMMAND(100, OnCmd100)
END_MESSAGE_MAP()

// Overrides the hooks, with a map of its own that adds nothing.
class Level3 : public Level2 {
 protected:
  // Answers WM_APP + 4 itself without calling the base, so neither OnWndMsg nor a map sees that
  // message. Everything else must be passed on, or the window would lose its normal handling.
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_APP + 4) {
      g_trail.push_back("L3 WindowProc");
      return 44;
    }
    return Level2::WindowProc(msg, wParam, lParam);
  }
  BOOL OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    // Logs and then lets the base go on, so the trail shows this hook ahead of the mapped handler
    // "L2 Two".
    if (msg == WM_APP + 2) g_trail.push_back("L3 OnWndMsg");
    return Level2::OnWndMsg(msg, wParam, lParam, result);
  }
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    // The low word of wParam is the command id. Returning TRUE marks command 101 as handled, so
    // the entry Level1 has for it does not run and the sender gets 1.
    if (LOWORD(wParam) == 101) {
      g_trail.push_back("L3 OnCommand 101");
      return TRUE;
    }
    return Level2::OnCommand(wParam, lParam);
  }
  DECLARE_MESSAGE_MAP()
};
// Even an empty map has to name its base, as the handlers of Level2 and Level1 are reached through
// it.
BEGIN_MESSAGE_MAP(Level3, Level2)
END_MESSAGE_MAP()

TEST(MessageMapInheritance, TheMostDerivedEntryWinsAndTheHooksComeFirst) {
  Level1 one;
  Level3 three;
  ASSERT_TRUE(one.CreateEx(0, nullptr, "one", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
  ASSERT_TRUE(three.CreateEx(0, nullptr, "three", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
  struct Row {
    CWnd* wnd;
    UINT msg;
    WPARAM wParam;
    std::vector<std::string> trail;
    LRESULT result;
  };
  // The same messages go to the bottom and the top of the chain. WM_APP + 2 finds nothing in a
  // Level1 window, since its entry belongs to Level2, but in a Level3 window it passes the hook
  // and then the handler. A bare 100 or 101 as wParam has a high word of 0, which is the code
  // ON_COMMAND accepts.
  const Row rows[] = {
      {&one, WM_TIMER, 1, {"L1 OnTimer"}, 0},
      {&one, WM_COMMAND, 100, {"L1 Cmd100"}, 1},
      {&one, WM_APP + 2, 0, {}, 0},
      {&three, WM_TIMER, 1, {"L2 OnTimer"}, 0},
      {&three, WM_APP + 1, 0, {"L1 One"}, 1},
      {&three, WM_APP + 2, 0, {"L3 OnWndMsg", "L2 Two"}, 2},
      {&three, WM_COMMAND, 100, {"L2 Cmd100"}, 1},
      {&three, WM_COMMAND, 101, {"L3 OnCommand 101"}, 1},
      {&three, WM_APP + 4, 0, {"L3 WindowProc"}, 44},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Fmt("%s message 0x%x", Name(r.wnd).c_str(), r.msg));
    g_trail.clear();
    EXPECT_EQ(r.wnd->SendMessage(r.msg, r.wParam, 0), r.result);
    // Compares order as well as content, so a handler running ahead of its hook would fail.
    EXPECT_EQ(g_trail, r.trail);
  }
}

// The application object has a message map too: commands the windows leave reach it there.
class MappedApp : public CWinApp {
 public:
  // The ids of the commands handled, in order.
  std::vector<UINT> seen;

 protected:
  // An ON_COMMAND handler is not told the id, so it is written out here; the range handler below
  // receives it as an argument.
  afx_msg void OnHelpCommand() { seen.push_back(57670); }
  afx_msg void OnTools(UINT id) { seen.push_back(id); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(MappedApp, CWinApp)
ON_COMMAND(57670, OnHelpCommand)
ON_COMMAND_RANGE(32800, 32809, OnTools)
END_MESSAGE_MAP()

TEST(MessageMapTargets, AnApplicationObjectRoutesCommandsThroughItsMap) {
  // No window is involved: OnCmdMsg is called directly and returns whether an entry took the
  // command.
  MappedApp app;
  EXPECT_TRUE(app.OnCmdMsg(57670, CN_COMMAND));
  EXPECT_TRUE(app.OnCmdMsg(32805, CN_COMMAND));
  // One past the end of the range 32800 to 32809.
  EXPECT_FALSE(app.OnCmdMsg(32810, CN_COMMAND));
  // The id has an entry, but for CN_COMMAND only, so another notification code must not reach it.
  EXPECT_FALSE(app.OnCmdMsg(57670, 0x0300));
  // The two refused calls left nothing behind.
  EXPECT_EQ(app.seen, (std::vector<UINT>{57670, 32805}));
}

}  // namespace
