// The debug window: its layout rules as tables, its refresh against a scripted toolhelp and against the
// platform's own, and the window the connection store's hooks make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debugwindow.h"
#include "display/png.h"
#include "display/surfaces.h"
#include "gdi/gdi.h"
#include "kernel/drivemap.h"
#include "kernel/heap.h"
#include "kernel/process.h"
#include "kernel/sync.h"
#include "kernel/threads.h"
#include "kernel/toolhelp.h"
#include "modules/modules.h"
#include "user/menus.h"
#include "user/movesize.h"
#include "user/user.h"
#include "user/userinput.h"
#include "test_env.h"

namespace {

// Height is one 13-pixel line for each thread and module plus nine fixed lines: 2 + 3 + 9 = 14
// lines, or 182 pixels. The maximum subtracts the client height, rounded down to whole lines, and
// one line more, so a 400-pixel client counts as 30 lines, or 390, and only at 403 does a 31st
// line count.
TEST(DebugWindowLayout, ContentHeightAndScrollMaximum) {
  struct Row {
    size_t threads, modules;
    int client;
    int content, maximum;
  };
  const Row rows[] = {
      {2, 3, 400, 14 * 13, 14 * 13 - 390 - 13},  // nothing to scroll: the bar is hidden
      {10, 20, 400, 39 * 13, 39 * 13 - 390 - 13},
      {10, 20, 402, 39 * 13, 39 * 13 - 390 - 13},  // the client height counts in whole lines
      {10, 20, 403, 39 * 13, 39 * 13 - 403 - 13},
      {0, 0, 0, 9 * 13, 9 * 13 - 13},
      {100, 100, 400, 1600, 1600 - 390 - 13},  // capped at the bitmap's rows
  };
  for (const Row& r : rows) {
    const int content = cfx::DebugContentHeight(r.threads, r.modules);
    EXPECT_EQ(content, r.content) << r.threads << "+" << r.modules;
    EXPECT_EQ(cfx::DebugScrollMaximum(content, r.client), r.maximum) << r.client;
  }
  // The maximum is not clamped at zero: 182 - 390 - 13 gives -221, and the window tests read a
  // negative value as "everything fits".
  EXPECT_LT(cfx::DebugScrollMaximum(cfx::DebugContentHeight(2, 3), 400), 0);
}

// The side edges turn into HTBORDER, on which the system starts no sizing. The corners turn into
// the top or bottom edge next to them, so dragging a corner still changes the height. Other codes
// in the table pass through unchanged.
TEST(DebugWindowLayout, OnlyTheHeightCanBeChanged) {
  const std::pair<LRESULT, LRESULT> rows[] = {
      {HTLEFT, HTBORDER},       {HTRIGHT, HTBORDER},       {HTTOPLEFT, HTTOP}, {HTTOPRIGHT, HTTOP},
      {HTBOTTOMLEFT, HTBOTTOM}, {HTBOTTOMRIGHT, HTBOTTOM}, {HTTOP, HTTOP},     {HTBOTTOM, HTBOTTOM},
      {HTCAPTION, HTCAPTION},   {HTCLIENT, HTCLIENT},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(cfx::DebugHitTest(in), out) << in;
}

TEST(DebugWindowLayout, ScrollingAndTheWheelStayWithinZeroAndTheMaximum) {
  struct Row {
    int code, thumb, position, expected;
  };
  // The client height here is already 30 whole lines, and it is longer than the whole scroll
  // range, so a single page step from any valid position ends at one of the limits.
  const int client = 390, maximum = 200;
  // A line step is 13 pixels and a page step is large enough to hit the clamp: 50 goes to 37 or
  // 63, 5 - 13 stops at 0, and 195 + 13 stops at 200. Thumb positions are clamped in the same way.
  // Code 8, SB_ENDSCROLL, leaves the position alone.
  const Row rows[] = {
      {SB_LINEUP, 0, 50, 37},       {SB_LINEUP, 0, 5, 0},
      {SB_LINEDOWN, 0, 50, 63},     {SB_LINEDOWN, 0, 195, 200},
      {SB_PAGEUP, 0, 100, 0},       {SB_PAGEDOWN, 0, 10, 200},
      {SB_TOP, 0, 80, 0},           {SB_BOTTOM, 0, 80, 200},
      {SB_THUMBTRACK, 120, 0, 120}, {SB_THUMBPOSITION, 500, 0, 200},
      {SB_THUMBTRACK, -4, 0, 0},    {8, 0, 70, 70},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(cfx::DebugScrollTo(r.code, r.thumb, r.position, client, maximum), r.expected) << r.code;
  }
  // One notch of 120 moves five lines, 5 * 13 = 65 pixels, so 100 becomes 165 or 35. Each line
  // therefore takes a delta of 24, which is why 23 moves nothing, and two notches from 10 or 190
  // run into the limits.
  EXPECT_EQ(cfx::DebugWheel(100, -120, maximum), 165) << "towards the user moves the view down";
  EXPECT_EQ(cfx::DebugWheel(100, 120, maximum), 35);
  EXPECT_EQ(cfx::DebugWheel(10, 240, maximum), 0);
  EXPECT_EQ(cfx::DebugWheel(190, -240, maximum), 200);
  EXPECT_EQ(cfx::DebugWheel(100, 23, maximum), 100) << "less than a notch's share";
}

// --- A scripted toolhelp in place of the built-in module --------------------------------------------

std::vector<MODULEENTRY32> gModules;
std::vector<THREADENTRY32> gThreads;
// Sizes of the blocks in the single scripted heap; their sum is the data memory expected from the
// window.
std::vector<SIZE_T> gBlocks;
// Read positions shared by every scripted walk. Only a new snapshot rewinds them, so two walks
// cannot be interleaved.
size_t gNextModule = 0, gNextThread = 0;
bool gHeapListGiven = false;

// Both usage counts start at 1, and the zeroed entry keeps the name terminated even when strncpy
// fills all the bytes it is given.
MODULEENTRY32 Module(const char* name, uintptr_t base, DWORD size) {
  MODULEENTRY32 e{};
  e.dwSize = sizeof e;
  e.GlblcntUsage = e.ProccntUsage = 1;
  e.modBaseAddr = reinterpret_cast<BYTE*>(base);
  e.modBaseSize = size;
  std::strncpy(e.szModule, name, sizeof e.szModule - 1);
  return e;
}
// The owner defaults to this process; pass another id to make a thread that the window has to
// leave out.
THREADENTRY32 Thread(DWORD id, DWORD owner = GetCurrentProcessId()) {
  THREADENTRY32 e{};
  e.dwSize = sizeof e;
  e.th32ThreadID = id;
  e.th32OwnerProcessID = owner;
  e.tpBasePri = 8;
  return e;
}

// Starts a new pass over the scripted lists. Nothing is copied, so a test's edits to the lists
// show at the next refresh. The result is a real event handle, which can be passed to CloseHandle
// like that of a true snapshot.
HANDLE FakeSnapshot(DWORD, DWORD) {
  gNextModule = gNextThread = 0;
  gHeapListGiven = false;
  return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}
// Registered as both Module32First and Module32Next. That works because the snapshot has already
// set the position to 0, so the first call gives entry 0 and later calls move on until the list
// runs out.
BOOL FakeModuleNext(HANDLE, MODULEENTRY32* e) {
  if (gNextModule >= gModules.size()) return FALSE;
  *e = gModules[gNextModule++];
  return TRUE;
}
BOOL FakeThreadNext(HANDLE, THREADENTRY32* e) {
  if (gNextThread >= gThreads.size()) return FALSE;
  *e = gThreads[gNextThread++];
  return TRUE;
}
// Also stands for both First and Next: it reports one heap per snapshot, then FALSE.
BOOL FakeHeapList(HANDLE, HEAPLIST32* l) {
  if (gHeapListGiven) return FALSE;
  gHeapListGiven = true;
  l->th32HeapID = 1;
  return TRUE;
}
// The block's index is kept in the caller's entry, in dwResvd, since this call gets no snapshot
// handle to tie a position to.
BOOL FakeHeapFirst(HEAPENTRY32* e, DWORD, ULONG_PTR) {
  e->dwResvd = 0;
  if (gBlocks.empty()) return FALSE;
  e->dwBlockSize = gBlocks[0];
  e->dwFlags = LF32_FIXED;
  return TRUE;
}
// Moves on from the index left in dwResvd. The flags are not written again, so the entry still
// says LF32_FIXED from the first call. With blocks of 40 and 60 the second call gives 60 and the
// third returns FALSE.
BOOL FakeHeapNext(HEAPENTRY32* e) {
  const size_t i = e->dwResvd + 1;
  if (i >= gBlocks.size()) return FALSE;
  e->dwResvd = static_cast<DWORD>(i);
  e->dwBlockSize = gBlocks[i];
  return TRUE;
}

// The template takes a function of any signature, since the export table holds untyped addresses.
template <class F>
qz::BuiltinExport Export(const char* name, F* f) {
  return qz::BuiltinExport{name, reinterpret_cast<void*>(f), 0};
}

// Builds the whole scripted export table, or the table without one function when a name is given,
// to imitate a toolhelp that lacks it.
std::vector<qz::BuiltinExport> FakeExports(const char* omitted = nullptr) {
  std::vector<qz::BuiltinExport> all{Export("CreateToolhelp32Snapshot", &FakeSnapshot),
                                     Export("Module32First", &FakeModuleNext),
                                     Export("Module32Next", &FakeModuleNext),
                                     Export("Thread32First", &FakeThreadNext),
                                     Export("Thread32Next", &FakeThreadNext),
                                     Export("Heap32ListFirst", &FakeHeapList),
                                     Export("Heap32ListNext", &FakeHeapList),
                                     Export("Heap32First", &FakeHeapFirst),
                                     Export("Heap32Next", &FakeHeapNext)};
  std::erase_if(all, [&](const qz::BuiltinExport& e) { return omitted != nullptr && e.name == omitted; });
  return all;
}

// The platform's own functions under the same nine names, used to put the built-in module back
// after a scripted test.
std::vector<qz::BuiltinExport> RealExports() {
  return {Export("CreateToolhelp32Snapshot", &CreateToolhelp32Snapshot),
          Export("Module32First", &Module32First),
          Export("Module32Next", &Module32Next),
          Export("Thread32First", &Thread32First),
          Export("Thread32Next", &Thread32Next),
          Export("Heap32ListFirst", &Heap32ListFirst),
          Export("Heap32ListNext", &Heap32ListNext),
          Export("Heap32First", &Heap32First),
          Export("Heap32Next", &Heap32Next)};
}

// Swaps the built-in toolhelp module for the scripted one around each test. The registration
// outlives a test, so TearDown has to restore the real exports, or the tests against this process
// would read the scripted lists.
class ScriptedToolhelp : public testing::Test {
 protected:
  void SetUp() override {
    // Deliberately out of address order, so a list that comes back as a, b shows that the window
    // sorts by base address.
    gModules = {Module("b.dll", 0x20000, 0x100), Module("a.dll", 0x10000, 0x200)};
    // The third thread belongs to a different process id and must never be listed.
    gThreads = {Thread(11), Thread(12), Thread(99, GetCurrentProcessId() + 1)};
    gBlocks = {40, 60};
    ASSERT_TRUE(qz::RegisterBuiltinModule(qz::kToolhelpModule, FakeExports()));
  }
  void TearDown() override { ASSERT_TRUE(qz::RegisterBuiltinModule(qz::kToolhelpModule, RealExports())); }
  static std::vector<std::string> Names(const CDebugWindow& w) {
    std::vector<std::string> out;
    for (const auto& m : w.Modules()) out.push_back(m.entry.szModule);
    return out;
  }
};

// A refresh looks at modules, then threads, then heap blocks, and stops after the first group that
// changed. Its result says whether anything changed, so a full update can take three calls, and a
// FALSE means the window has caught up.
TEST_F(ScriptedToolhelp, ModulesComeFirstAndThreadsAndDataWaitForLaterTicks) {
  CDebugWindow w;
  ASSERT_TRUE(w.Create("Ombrel", 250));
  // The first refresh found the modules changed, so it stopped there.
  EXPECT_EQ(Names(w), (std::vector<std::string>{"a.dll", "b.dll"}));
  // The sum of the module sizes, 0x100 + 0x200.
  EXPECT_EQ(w.CodeMemory(), 0x300u);
  EXPECT_TRUE(w.Threads().empty());
  EXPECT_EQ(w.DataMemory(), 0u);
  EXPECT_TRUE(w.Refresh());
  ASSERT_EQ(w.Threads().size(), 2u) << "another process's thread is left out";
  EXPECT_EQ(w.DataMemory(), 0u);
  EXPECT_TRUE(w.Refresh());
  // The two scripted blocks, 40 + 60.
  EXPECT_EQ(w.DataMemory(), 100u);
  EXPECT_FALSE(w.Refresh()) << "nothing changed";

  // A new module takes its base-address place with the new code total; the rest waits again.
  gModules.push_back(Module("c.dll", 0x18000, 0x1000));
  gThreads.push_back(Thread(13));
  gBlocks.push_back(1000);
  // All three lists have changed, but this call takes only the modules: code memory grows by
  // 0x1000 to 0x1300 while the thread count stays at 2. The next two calls bring the third thread
  // and then the extra 1000 bytes.
  EXPECT_TRUE(w.Refresh());
  EXPECT_EQ(Names(w), (std::vector<std::string>{"a.dll", "c.dll", "b.dll"}));
  EXPECT_EQ(w.CodeMemory(), 0x1300u);
  EXPECT_EQ(w.Threads().size(), 2u);
  EXPECT_TRUE(w.Refresh());
  EXPECT_EQ(w.Threads().size(), 3u);
  EXPECT_EQ(w.DataMemory(), 100u);
  EXPECT_TRUE(w.Refresh());
  EXPECT_EQ(w.DataMemory(), 1100u);

  // Gone modules and threads leave their lists; a changed entry is taken again.
  gModules.erase(gModules.begin());
  // The scripted order is b, a, c, so erasing the first entry removed b.dll and index 0 is now
  // a.dll. In the window a.dll is first as well, because it has the lowest base.
  gModules[0].GlblcntUsage = 3;
  EXPECT_TRUE(w.Refresh());
  EXPECT_EQ(Names(w), (std::vector<std::string>{"a.dll", "c.dll"}));
  EXPECT_EQ(w.Modules()[0].entry.GlblcntUsage, 3u);
  gThreads = {Thread(12)};
  // The modules are unchanged since the last call, so this one gets as far as the threads.
  EXPECT_TRUE(w.Refresh());
  ASSERT_EQ(w.Threads().size(), 1u);
  EXPECT_EQ(w.Threads()[0].entry.th32ThreadID, 12u);
}

TEST_F(ScriptedToolhelp, AMissingFunctionMakesCreateFailWithNoWindow) {
  for (const char* missing : {"CreateToolhelp32Snapshot", "Heap32Next", "Thread32Next"}) {
    ASSERT_TRUE(qz::RegisterBuiltinModule(qz::kToolhelpModule, FakeExports(missing)));
    {
      // The window lives in an inner scope so that it is destroyed before the load count is read
      // below.
      CDebugWindow w;
      EXPECT_FALSE(w.Create("Ombrel", 250)) << missing;
      EXPECT_EQ(w.GetSafeHwnd(), nullptr) << missing;
      EXPECT_EQ(FindWindowA(nullptr, "Ombrel Debug Window"), nullptr) << missing;
    }
    EXPECT_EQ(qz::BuiltinModuleLoadCounters(qz::kToolhelpModule).live(), 0) << missing << ": the library is freed";
  }
}

TEST_F(ScriptedToolhelp, TheWindowKeepsItsWidthAndCannotBeClosed) {
  CDebugWindow w;
  // With no program name the title is just "Debug Window", without the prefix and space seen in
  // the other tests.
  ASSERT_TRUE(w.Create(nullptr, 250));
  char title[64] = {};
  GetWindowTextA(w.GetSafeHwnd(), title, sizeof title);
  EXPECT_STREQ(title, "Debug Window");
  HMENU system = ::GetSystemMenu(w.GetSafeHwnd(), FALSE);
  ASSERT_NE(system, nullptr);
  EXPECT_NE(GetMenuState(system, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED, 0u);
  MINMAXINFO info{};
  // Asks the window directly for its limits. The minimum and maximum tracking widths are equal,
  // which pins the width at 358 whatever the user drags.
  SendMessageA(w.GetSafeHwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.ptMaxSize.x, 358);
  EXPECT_EQ(info.ptMinTrackSize.x, 358);
  EXPECT_EQ(info.ptMaxTrackSize.x, 358);
  RECT r{};
  GetWindowRect(w.GetSafeHwnd(), &r);
  EXPECT_EQ(r.right - r.left, 358);
  // Few lines: nothing to scroll, the bar hidden.
  EXPECT_LT(w.ScrollMaximum(), 0);
  EXPECT_FALSE(IsWindowVisible(w.ScrollBar().GetSafeHwnd()));
}

TEST_F(ScriptedToolhelp, ManyLinesAreCappedAtTheBitmapAndScrolled) {
  gModules.clear();
  // Each module gets its own base address. 200 modules and nine fixed lines would need 209 * 13 =
  // 2717 pixels, well over the 1600 rows of the bitmap.
  for (int i = 0; i < 200; ++i) gModules.push_back(Module(("m" + std::to_string(i) + ".dll").c_str(), 0x1000 * i, 1));
  CDebugWindow w;
  ASSERT_TRUE(w.Create("Ombrel", 250));
  // IsWindowVisible also depends on the parent, so the window must be shown before the scroll bar
  // can count as visible.
  ShowWindow(w.GetSafeHwnd(), SW_SHOW);
  EXPECT_EQ(w.ContentHeight(), 1600);
  const int maximum = w.ScrollMaximum();
  ASSERT_GT(maximum, 0);
  EXPECT_TRUE(IsWindowVisible(w.ScrollBar().GetSafeHwnd()));
  int lo = -1, hi = -1;
  w.ScrollBar().GetScrollRange(&lo, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, maximum);
  SendMessageA(w.GetSafeHwnd(), WM_VSCROLL, SB_BOTTOM, 0);
  EXPECT_EQ(w.ScrollBar().GetScrollPos(), maximum);
  SendMessageA(w.GetSafeHwnd(), WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(w.ScrollBar().GetScrollPos(), maximum);
  // 0x020A is WM_MOUSEWHEEL, with the delta in the high word of wParam. One notch away from the
  // user moves up five lines, 65 pixels.
  SendMessageA(w.GetSafeHwnd(), 0x020A, static_cast<WPARAM>(static_cast<WORD>(120)) << 16, 0);
  EXPECT_EQ(w.ScrollBar().GetScrollPos(), maximum - 5 * 13);
  SendMessageA(w.GetSafeHwnd(), WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(w.ScrollBar().GetScrollPos(), 0);
}

// The lines as the window should show them, drawn here from the records into a bitmap of their own.
std::vector<std::pair<POINT, std::string>> ExpectedLines(const CDebugWindow& w, std::vector<int>* rules) {
  std::vector<std::pair<POINT, std::string>> lines;
  char text[64];
  // Returns a string of its own because the text buffer is overwritten by the next call.
  auto hex = [&](unsigned long v) {
    std::snprintf(text, sizeof text, "0x%08lX", v);
    return std::string(text);
  };
  lines.push_back({{10, 0}, "Heap Status"});
  lines.push_back({{15, 13}, "Data Memory"});
  lines.push_back({{160, 13}, hex(w.DataMemory())});
  lines.push_back({{15, 26}, "Code Memory"});
  lines.push_back({{160, 26}, hex(w.CodeMemory())});
  lines.push_back({{10, 52}, "Loaded Modules"});
  *rules = {12, 64};
  int y = 65;
  for (const auto& m : w.Modules()) {
    lines.push_back({{15, y}, std::string(m.entry.szModule) + " "});
    lines.push_back({{120, y}, std::to_string(m.entry.GlblcntUsage)});
    lines.push_back({{140, y}, std::to_string(m.entry.ProccntUsage)});
    // Only the low 32 bits of the base are shown, so 0x1234567890ABCDEF appears as 0x90ABCDEF.
    lines.push_back({{160, y}, hex(reinterpret_cast<uintptr_t>(m.entry.modBaseAddr) & 0xFFFFFFFFu)});
    lines.push_back({{240, y}, hex(m.entry.modBaseSize)});
    y += 13;
  }
  // Leaves one blank line before the thread heading. With three modules the rows end at 104, the
  // heading is at 117, its rule at 129 and the first thread at 130.
  y += 13;
  lines.push_back({{10, y}, "Executing Threads"});
  rules->push_back(y + 12);
  y += 13;
  for (const auto& t : w.Threads()) {
    lines.push_back({{15, y}, hex(t.entry.th32ThreadID)});
    lines.push_back({{270, y}, std::to_string(t.entry.tpBasePri)});
    lines.push_back({{300, y}, std::to_string(t.entry.tpDeltaPri)});
    y += 13;
  }
  return lines;
}

TEST_F(ScriptedToolhelp, ThePictureIsTheLinesAtTheirPlacesInTheFont) {
  // A base wider than 32 bits, to check how the address column cuts it.
  gModules.push_back(Module("video.dll", 0x1234567890ABCDEF, 0x4000));
  CDebugWindow w;
  ASSERT_TRUE(w.Create("Ombrel", 250));
  // Refreshes until nothing changes, so that the threads and the data total are in the picture
  // too.
  while (w.Refresh()) {
  }
  ShowWindow(w.GetSafeHwnd(), SW_SHOWNORMAL);
  w.Invalidate(FALSE);
  // Paints at once, so the surface copied next already holds the current lines.
  UpdateWindow(w.GetSafeHwnd());
  qz::display::Picture surface;
  ASSERT_TRUE(qz::display::CopySurface(w.GetSafeHwnd(), surface));
  RECT window{}, client{};
  GetWindowRect(w.GetSafeHwnd(), &window);
  GetClientRect(w.GetSafeHwnd(), &client);
  POINT origin{0, 0};
  ClientToScreen(w.GetSafeHwnd(), &origin);
  // The copied surface starts at the window's corner, the expected drawing at the client area's;
  // these offsets bring the two together.
  const int dx = origin.x - window.left, dy = origin.y - window.top;

  // The independent drawing: the same font, the expected texts and rules, on white.
  HDC dc = CreateCompatibleDC(nullptr);
  // One bit per pixel, so the expected text has no grey edges and each pixel can be compared as
  // dark or not.
  HBITMAP bitmap = CreateBitmap(cfx::kDebugWidth, cfx::kDebugBitmapRows, 1, 1, nullptr);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  CFont font;
  ASSERT_TRUE(font.CreatePointFont(90, "Courier New"));
  HGDIOBJ oldFont = SelectObject(dc, font.GetSafeHandle());
  // A bitmap created without initial bits has undefined contents, so it must be cleared before
  // drawing.
  PatBlt(dc, 0, 0, cfx::kDebugWidth, cfx::kDebugBitmapRows, WHITENESS);
  std::vector<int> rules;
  for (const auto& [at, text] : ExpectedLines(w, &rules)) {
    TextOutA(dc, at.x, at.y, text.c_str(), static_cast<int>(text.size()));
  }
  for (int y : rules) {
    MoveToEx(dc, 10, y, nullptr);
    // LineTo leaves out its end point, so the rule covers x from 10 to 321.
    LineTo(dc, 322, y);
  }
  const int width = client.right;
  const int height = std::min<int>(w.ContentHeight(), client.bottom);
  ASSERT_LT(w.ScrollMaximum(), 0) << "the whole content fits, so the picture is the full width";
  int differing = 0, dark = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool expectedDark = GetPixel(dc, x, y) == RGB(0, 0, 0);
      const bool shownDark = surface.At(dx + x, dy + y) == RGB(0, 0, 0);
      dark += shownDark ? 1 : 0;
      differing += expectedDark != shownDark ? 1 : 0;
    }
  }
  EXPECT_EQ(differing, 0);
  // Two blank pictures would also agree, so this makes sure that something was drawn.
  EXPECT_GT(dark, 500) << "text was drawn";
  // The old objects go back first, because a bitmap must not be deleted while it is selected into
  // a device context.
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
  // Kept where the snapshots of a run go, when asked for.
  const char* dir = std::getenv("QZ_SNAPSHOT_DIR");
  // An unset or empty variable falls back to the test root; the picture is written in either case.
  const std::string path = (dir != nullptr && *dir != '\0' ? std::string(dir) : qztest::Root()) + "/debug_window.png";
  std::string error;
  EXPECT_TRUE(qz::display::WritePng(path, surface, &error)) << error;
}

// --- The platform's own toolhelp ----------------------------------------------------------------------

DWORD WaitForGo(LPVOID event) {
  WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
  return 0;
}

// Compares names exactly, including case; the base is stored only if the caller asks for it.
bool Listed(const CDebugWindow& w, const char* name, uintptr_t* base = nullptr) {
  for (const auto& m : w.Modules()) {
    if (std::strcmp(m.entry.szModule, name) == 0) {
      if (base) *base = reinterpret_cast<uintptr_t>(m.entry.modBaseAddr);
      return true;
    }
  }
  return false;
}

TEST(DebugWindowOfThisProcess, ModulesThreadsAndHeapBlocksShowOnLaterTicks) {
  CDebugWindow w;
  ASSERT_TRUE(w.Create("Ombrel", 250));
  // Brings the window up to date first, so that later changes can be measured against a settled
  // state.
  while (w.Refresh()) {
  }
  const DWORD code = w.CodeMemory();
  HMODULE module = LoadLibraryA(qz::ToWindowsPath(QZ_DEBUG_SAMPLE_MODULE).c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(w.Refresh());
  uintptr_t base = 0;
  ASSERT_TRUE(Listed(w, "morvek.dll", &base));
  EXPECT_GT(w.CodeMemory(), code);
  // In base-address order.
  EXPECT_TRUE(std::is_sorted(w.Modules().begin(), w.Modules().end(), [](const auto& a, const auto& b) {
    return reinterpret_cast<uintptr_t>(a.entry.modBaseAddr) < reinterpret_cast<uintptr_t>(b.entry.modBaseAddr);
  }));
  while (w.Refresh()) {
  }

  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD tid = 0;
  HANDLE thread = CreateThread(nullptr, 0, &WaitForGo, go, 0, &tid);
  bool seen = false;
  // A refresh may stop at another change before it reaches the threads, so this tries up to 5000
  // times, sleeping a millisecond between tries.
  for (int i = 0; i < 5000 && !seen; ++i) {
    w.Refresh();
    for (const auto& t : w.Threads()) seen = seen || t.entry.th32ThreadID == tid;
    if (!seen) Sleep(1);
  }
  EXPECT_TRUE(seen);
  // Anything still pending has to be taken in before the baseline below, since the heap total is
  // then compared to the exact byte.
  while (w.Refresh()) {
  }

  const DWORD data = w.DataMemory();
  void* block = HeapAlloc(GetProcessHeap(), 0, 4096);
  EXPECT_TRUE(w.Refresh());
  EXPECT_EQ(w.DataMemory(), data + 4096);
  HeapFree(GetProcessHeap(), 0, block);
  EXPECT_TRUE(w.Refresh());
  EXPECT_EQ(w.DataMemory(), data);

  SetEvent(go);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(go);
  FreeLibrary(module);
  // The thread has ended too, but one call is enough here: modules are examined first, so the
  // unloaded one is dropped straight away.
  EXPECT_TRUE(w.Refresh());
  EXPECT_FALSE(Listed(w, "morvek.dll"));
}

// Covers the free functions that own the single global window: creation leaves it minimised under
// the prefixed title, and destruction both clears the pointer and destroys the window itself.
TEST(DebugWindowHooks, TheStoresWindowIsMinimisedAndGoesAtTheEnd) {
  CreateDebugWindow("Ombrel", 250);
  ASSERT_NE(TheDebugWindow(), nullptr);
  HWND window = FindWindowA(nullptr, "Ombrel Debug Window");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window, TheDebugWindow()->GetSafeHwnd());
  EXPECT_TRUE(IsIconic(window));
  DestroyDebugWindow();
  EXPECT_EQ(TheDebugWindow(), nullptr);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(FindWindowA(nullptr, "Ombrel Debug Window"), nullptr);
}

}  // namespace
