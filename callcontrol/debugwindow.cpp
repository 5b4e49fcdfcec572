/*
 * Shows the process's heap use, loaded modules and threads in a diagnostic window. A timer drives
 * Refresh, which compares toolhelp snapshots with the kept records and, on a change, has Draw
 * write the text into an off-screen bitmap. Painting only copies from that bitmap, starting at the
 * row given by the scroll position. OnCreate has to bind the toolhelp functions and make the
 * bitmap before the first refresh, which Create runs once the scroll bar exists. The scrolling
 * arithmetic sits in free functions that need no window.
 */
#include "debugwindow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework/afxmenu.h"
#include "gdi/gdi.h"
#include "kernel/process.h"
#include "kernel/sync.h"
#include "modules/modules.h"
#include "user/menus.h"
#include "user/movesize.h"
#include "user/user.h"
#include "user/userinput.h"

namespace {

constexpr UINT kWmMouseWheel = 0x020A;
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kScrollBarId = 1;
constexpr DWORD kWindowStyle = 0x00CE0000;     // caption, system menu, sizing border, minimise box
constexpr DWORD kWindowExStyle = 0x00000300;   // client edge, window edge
constexpr DWORD kScrollBarStyle = 0x10000005;  // visible, vertical, right-aligned
constexpr int kWindowHeight = 400;
constexpr int kRuleRight = 322;

CDebugWindow* gDebugWindow = nullptr;

}  // namespace

namespace cfx {

int DebugContentHeight(size_t threads, size_t modules) {
  // Seven of the 9 extra lines are the headings, totals and blank lines that Draw lays out, and
  // two are spare at the bottom. With 10 threads and 40 modules this gives 59 lines, or 767
  // pixels; from 124 lines on, the cap of 1600 applies.
  const size_t lines = threads + modules + 9;
  return static_cast<int>(std::min<size_t>(lines * kDebugLine, kDebugBitmapRows));
}

int DebugScrollMaximum(int contentHeight, int clientHeight) {
  // A content height of 767 and a client height of 370 give 28 whole lines, or 364 pixels, and a
  // maximum of 767 - 364 - 13 = 390. The line taken off at the end is one of the spare ones, so
  // the last thread can still be reached.
  return contentHeight - (clientHeight / kDebugLine) * kDebugLine - kDebugLine;
}

LRESULT DebugHitTest(LRESULT hit) {
  switch (hit) {
    case HTLEFT:
    case HTRIGHT:
      // HTBORDER stands for a border that cannot be dragged, so the side edges do nothing. The
      // corners below turn into the top or bottom edge and change the height alone.
      return HTBORDER;
    case HTTOPLEFT:
    case HTTOPRIGHT:
      return HTTOP;
    case HTBOTTOMLEFT:
    case HTBOTTOMRIGHT:
      return HTBOTTOM;
    default:
      return hit;
  }
}

int DebugScrollTo(int code, int thumb, int position, int clientHeight, int maximum) {
  int next = position;
  switch (code) {
    case SB_LINEUP:
      next = position - kDebugLine;
      break;
    case SB_LINEDOWN:
      next = position + kDebugLine;
      break;
    case SB_PAGEUP:
      // A page is the client height in pixels, so the new position need not fall on a line
      // boundary.
      next = position - clientHeight;
      break;
    case SB_PAGEDOWN:
      next = position + clientHeight;
      break;
    case SB_TOP:
      next = 0;
      break;
    case SB_BOTTOM:
      next = maximum;
      break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
      next = thumb;
      break;
    default:
      break;
  }
  // The inner max keeps the upper bound from dropping below 0, because std::clamp requires its
  // bounds in order.
  return std::clamp(next, 0, std::max(maximum, 0));
}

int DebugWheel(int position, int delta, int maximum) {
  // The division comes first and drops fractions: a standard notch of 120 gives 5 lines, or 65
  // pixels, and a delta smaller than 24 moves nothing. A positive delta scrolls up, so position
  // 100 becomes 35.
  return std::clamp(position - delta / 24 * kDebugLine, 0, std::max(maximum, 0));
}

}  // namespace cfx

BEGIN_MESSAGE_MAP(CDebugWindow, CWnd)
ON_WM_CREATE()
ON_WM_TIMER()
ON_WM_PAINT()
ON_WM_SIZE()
ON_WM_NCHITTEST()
ON_MESSAGE(WM_GETMINMAXINFO, OnGetMinMaxInfo)
ON_MESSAGE(WM_VSCROLL, OnVScrollMessage)
ON_MESSAGE(kWmMouseWheel, OnMouseWheelMessage)
END_MESSAGE_MAP()

CDebugWindow::~CDebugWindow() {
  // The handle is cleared before the window is destroyed, so a Refresh arriving meanwhile stops at
  // its first test and does not call into the released module.
  if (m_hToolhelp != nullptr) {
    FreeLibrary(m_hToolhelp);
    m_hToolhelp = nullptr;
  }
  if (GetSafeHwnd() != nullptr) {
    DestroyWindow();
  }
  m_modules.clear();
  m_threads.clear();
  if (m_hMemDC != nullptr) {
    // GDI does not delete a bitmap that is still selected into a device context, so the original
    // one goes back in before the context and then the bitmap are deleted.
    SelectObject(m_hMemDC, m_hOldBitmap);
    DeleteDC(m_hMemDC);
  }
  if (m_hBitmap != nullptr) {
    DeleteObject(m_hBitmap);
  }
}

BOOL CDebugWindow::Create(LPCSTR title, UINT intervalMs) {
  char text[300];
  if (title != nullptr && *title != '\0') {
    std::snprintf(text, sizeof text, "%s Debug Window", title);
  } else {
    std::snprintf(text, sizeof text, "Debug Window");
  }
  // Must be set before CreateEx, because OnCreate runs inside that call and starts the timer with
  // this interval.
  m_nInterval = intervalMs;
  LPCSTR cls = AfxRegisterWndClass(CS_HREDRAW | CS_VREDRAW);
  if (!CreateEx(kWindowExStyle, cls, text, kWindowStyle, 0, 0, cfx::kDebugWidth, kWindowHeight, nullptr, nullptr)) {
    return FALSE;
  }
  if (CMenu* menu = GetSystemMenu(FALSE)) {
    // With Close greyed out, the window's life is left to DestroyDebugWindow.
    menu->EnableMenuItem(SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  }
  RECT client{};
  GetClientRect(&client);
  // The client rectangle is only a starting size; UpdateScrollBar later moves the bar to the right
  // edge or hides it.
  m_scrollBar.Create(kScrollBarStyle, client, this, kScrollBarId);
  Refresh();
  m_scrollBar.SetScrollPos(0);
  return TRUE;
}

// Binds all the functions or none: the table is copied to m_toolhelp only when each lookup
// succeeded, otherwise the library is released and the table emptied.
bool CDebugWindow::BindToolhelp() {
  m_hToolhelp = LoadLibraryA(qz::kToolhelpModule);
  Toolhelp t;
  if (m_hToolhelp != nullptr) {
    auto bind = [&](auto& slot, const char* name) {
      // decltype(slot) is a reference type, so the reference is removed to get the function
      // pointer type for the cast.
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(GetProcAddress(m_hToolhelp, name));
      return slot != nullptr;
    };
    const bool all = bind(t.snapshot, "CreateToolhelp32Snapshot") & bind(t.heapFirst, "Heap32First") &
                     bind(t.heapNext, "Heap32Next") & bind(t.moduleFirst, "Module32First") &
                     bind(t.moduleNext, "Module32Next") & bind(t.heapListFirst, "Heap32ListFirst") &
                     bind(t.heapListNext, "Heap32ListNext") & bind(t.threadFirst, "Thread32First") &
                     bind(t.threadNext, "Thread32Next");
    if (all) {
      m_toolhelp = t;
      return true;
    }
    FreeLibrary(m_hToolhelp);
    m_hToolhelp = nullptr;
  }
  m_toolhelp = Toolhelp{};
  return false;
}

int CDebugWindow::OnCreate(LPCREATESTRUCT create) {
  // Returning -1 makes CreateEx fail, and through it Create.
  if (CWnd::OnCreate(create) == -1 || !BindToolhelp()) {
    return -1;
  }
  m_hMemDC = CreateCompatibleDC(nullptr);
  m_hBitmap = CreateBitmap(cfx::kDebugWidth, cfx::kDebugBitmapRows, 1, 1, nullptr);
  m_hOldBitmap = SelectObject(m_hMemDC, m_hBitmap);
  // The size is in tenths of a point, so this is 9 point. The fixed pitch keeps the hexadecimal
  // columns even.
  m_font.CreatePointFont(90, "Courier New");
  SetTimer(kRefreshTimer, m_nInterval);
  return 0;
}

// Marks and sweeps: each record starts as unseen, the snapshot marks or adds records, and those
// still unseen are erased as unloaded. When the snapshot fails, the old records stay and no change
// is reported.
bool CDebugWindow::RefreshModules() {
  HANDLE snapshot = m_toolhelp.snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
  if (snapshot == INVALID_HANDLE_VALUE) {
    return false;
  }
  bool changed = false;
  for (ModuleRecord& r : m_modules) r.seen = false;
  DWORD code = 0;
  MODULEENTRY32 e{};
  e.dwSize = sizeof e;
  for (BOOL ok = m_toolhelp.moduleFirst(snapshot, &e); ok; ok = m_toolhelp.moduleNext(snapshot, &e)) {
    // Names are read within their fields, up to the terminator.
    e.szModule[sizeof e.szModule - 1] = '\0';
    e.szExePath[sizeof e.szExePath - 1] = '\0';
    // Adds whole image sizes, so the figure shown as code memory includes the modules' data
    // sections.
    code += e.modBaseSize;
    auto it = std::find_if(m_modules.begin(), m_modules.end(), [&](const ModuleRecord& r) {
      // Records already seen are skipped, so two loaded modules with the same name each get a
      // record of their own.
      return !r.seen && std::strcmp(r.entry.szModule, e.szModule) == 0;
    });
    if (it != m_modules.end()) {
      it->seen = true;
      if (std::memcmp(&it->entry, &e, sizeof e) != 0) {
        std::memcpy(&it->entry, &e, sizeof e);
        changed = true;
      }
    } else {
      ModuleRecord r{true, {}};
      std::memcpy(&r.entry, &e, sizeof e);
      m_modules.push_back(r);
      changed = true;
    }
    // The toolhelp functions read dwSize to learn which structure they are given, so it is set
    // again before the next call.
    e.dwSize = sizeof e;
  }
  const size_t before = m_modules.size();
  std::erase_if(m_modules, [](const ModuleRecord& r) { return !r.seen; });
  changed = changed || m_modules.size() != before;
  if (changed) {
    std::sort(m_modules.begin(), m_modules.end(), [](const ModuleRecord& a, const ModuleRecord& b) {
      // Compared as integers, because the built-in < on pointers into unrelated objects has no
      // guaranteed order.
      return reinterpret_cast<uintptr_t>(a.entry.modBaseAddr) < reinterpret_cast<uintptr_t>(b.entry.modBaseAddr);
    });
  }
  if (code != m_dwCodeMemory) {
    m_dwCodeMemory = code;
    changed = true;
  }
  CloseHandle(snapshot);
  return changed;
}

bool CDebugWindow::RefreshThreads() {
  HANDLE snapshot = m_toolhelp.snapshot(TH32CS_SNAPTHREAD, GetCurrentProcessId());
  if (snapshot == INVALID_HANDLE_VALUE) {
    return false;
  }
  bool changed = false;
  for (ThreadRecord& r : m_threads) r.seen = false;
  const DWORD self = GetCurrentProcessId();
  THREADENTRY32 e{};
  e.dwSize = sizeof e;
  for (BOOL ok = m_toolhelp.threadFirst(snapshot, &e); ok; ok = m_toolhelp.threadNext(snapshot, &e)) {
    // A thread snapshot covers the whole system whatever process ID is passed, so other processes'
    // threads are dropped here.
    if (e.th32OwnerProcessID == self) {
      auto it = std::find_if(m_threads.begin(), m_threads.end(),
                             [&](const ThreadRecord& r) { return r.entry.th32ThreadID == e.th32ThreadID; });
      if (it != m_threads.end()) {
        it->seen = true;
        if (std::memcmp(&it->entry, &e, sizeof e) != 0) {
          it->entry = e;
          changed = true;
        }
      } else {
        m_threads.push_back({true, e});
        changed = true;
      }
    }
    e.dwSize = sizeof e;
  }
  const size_t before = m_threads.size();
  std::erase_if(m_threads, [](const ThreadRecord& r) { return !r.seen; });
  changed = changed || m_threads.size() != before;
  CloseHandle(snapshot);
  return changed;
}

// Adds up the blocks in use in each heap of the process, leaving out the free ones. The sum is
// held in 32 bits and wraps beyond that.
bool CDebugWindow::RefreshDataMemory() {
  HANDLE snapshot = m_toolhelp.snapshot(TH32CS_SNAPHEAPLIST, GetCurrentProcessId());
  if (snapshot == INVALID_HANDLE_VALUE) {
    return false;
  }
  DWORD total = 0;
  HEAPLIST32 list{};
  list.dwSize = sizeof list;
  for (BOOL ok = m_toolhelp.heapListFirst(snapshot, &list); ok; ok = m_toolhelp.heapListNext(snapshot, &list)) {
    HEAPENTRY32 block{};
    block.dwSize = sizeof block;
    for (BOOL b = m_toolhelp.heapFirst(&block, list.th32ProcessID, list.th32HeapID); b;
         b = m_toolhelp.heapNext(&block)) {
      if ((block.dwFlags & LF32_FREE) == 0) {
        total += static_cast<DWORD>(block.dwBlockSize);
      }
    }
    list.dwSize = sizeof list;
  }
  CloseHandle(snapshot);
  if (total == m_dwDataMemory) {
    return false;
  }
  m_dwDataMemory = total;
  return true;
}

BOOL CDebugWindow::Refresh() {
  if (m_hToolhelp == nullptr) {
    return FALSE;
  }
  // The tests stop at the first change. New module data is drawn at once and leaves the threads
  // and heaps to a later refresh, so the heap walk runs only when neither modules nor threads
  // changed.
  if (!RefreshModules() && !RefreshThreads() && !RefreshDataMemory()) {
    return FALSE;
  }
  Draw();
  return TRUE;
}

void CDebugWindow::Draw() {
  if (m_hMemDC == nullptr) {
    return;
  }
  const int height = ContentHeight();
  HGDIOBJ oldFont = SelectObject(m_hMemDC, m_font.GetSafeHandle());
  PatBlt(m_hMemDC, 0, 0, cfx::kDebugWidth, height, WHITENESS);
  char text[64];
  auto put = [&](int x, int y, const char* s) {
    // Rows past the bitmap are skipped, in step with the cap in DebugContentHeight.
    if (y < cfx::kDebugBitmapRows) TextOutA(m_hMemDC, x, y, s, static_cast<int>(std::strlen(s)));
  };
  auto rule = [&](int y) {
    if (y < cfx::kDebugBitmapRows) {
      MoveToEx(m_hMemDC, 10, y, nullptr);
      LineTo(m_hMemDC, kRuleRight, y);
    }
  };
  put(10, 0, "Heap Status");
  // A rule takes the last pixel row of its heading's 13-pixel line: heading at 0, rule at 12, next
  // text at 13.
  rule(12);
  put(15, 13, "Data Memory");
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(m_dwDataMemory));
  put(160, 13, text);
  put(15, 26, "Code Memory");
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(m_dwCodeMemory));
  put(160, 26, text);
  put(10, 52, "Loaded Modules");
  rule(64);
  int y = 65;
  for (const ModuleRecord& r : m_modules) {
    if (y >= cfx::kDebugBitmapRows) break;
    // At most 62 characters, a space and the terminator fill the 64-byte buffer exactly.
    std::snprintf(text, sizeof text, "%.62s ", r.entry.szModule);
    put(15, y, text);
    std::snprintf(text, sizeof text, "%d", static_cast<int>(r.entry.GlblcntUsage));
    put(120, y, text);
    std::snprintf(text, sizeof text, "%d", static_cast<int>(r.entry.ProccntUsage));
    put(140, y, text);
    // The column keeps its place and width, so it shows the low 32 bits of the base.
    std::snprintf(text, sizeof text, "0x%08lX",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(r.entry.modBaseAddr) & 0xFFFFFFFFu));
    put(160, y, text);
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(r.entry.modBaseSize));
    put(240, y, text);
    y += cfx::kDebugLine;
  }
  // Leaves one blank line. With two modules y is 91 here, the heading goes to 104 and the first
  // thread to 117.
  y += cfx::kDebugLine;
  put(10, y, "Executing Threads");
  rule(y + 12);
  y += cfx::kDebugLine;
  for (const ThreadRecord& r : m_threads) {
    if (y >= cfx::kDebugBitmapRows) break;
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(r.entry.th32ThreadID));
    put(15, y, text);
    std::snprintf(text, sizeof text, "%d", static_cast<int>(r.entry.tpBasePri));
    put(270, y, text);
    std::snprintf(text, sizeof text, "%d", static_cast<int>(r.entry.tpDeltaPri));
    put(300, y, text);
    y += cfx::kDebugLine;
  }
  SelectObject(m_hMemDC, oldFont);
  // The number of lines may have changed, so the scroll range has to follow.
  UpdateScrollBar();
}

int CDebugWindow::ScrollMaximum() const {
  RECT client{};
  ::GetClientRect(GetSafeHwnd(), &client);
  return cfx::DebugScrollMaximum(ContentHeight(), client.bottom - client.top);
}

// Must agree with the width used in UpdateScrollBar, since OnPaint leaves this strip free for the
// bar.
int CDebugWindow::ScrollBarWidth() const { return ScrollMaximum() < 0 ? 0 : GetSystemMetrics(SM_CXVSCROLL) + 1; }

void CDebugWindow::UpdateScrollBar() {
  // A WM_SIZE that arrives before Create has made the scroll bar ends here.
  if (m_scrollBar.GetSafeHwnd() == nullptr) {
    return;
  }
  const int maximum = ScrollMaximum();
  m_scrollBar.SetScrollRange(0, std::max(maximum, 0));
  if (maximum < 0) {
    m_scrollBar.ShowWindow(SW_HIDE);
    return;
  }
  RECT client{};
  GetClientRect(&client);
  const int width = GetSystemMetrics(SM_CXVSCROLL) + 1;
  ::MoveWindow(m_scrollBar.GetSafeHwnd(), client.right - width, 0, width, client.bottom, TRUE);
  m_scrollBar.ShowWindow(SW_SHOW);
}

void CDebugWindow::OnTimer(UINT_PTR id) {
  if (id == kRefreshTimer && Refresh()) {
    // The background is not erased first, so the text is replaced without a flash.
    Invalidate(FALSE);
    UpdateWindow();
  }
}

void CDebugWindow::OnPaint() {
  PAINTSTRUCT ps{};
  // BeginPaint also validates the update region; without it Windows would keep sending WM_PAINT.
  HDC dc = ::BeginPaint(GetSafeHwnd(), &ps);
  RECT client{};
  GetClientRect(&client);
  const int maximum = ScrollMaximum();
  // The scroll position is the bitmap row shown at the top. When the bar is hidden its old
  // position is ignored and drawing starts at row 0.
  const int source = maximum >= 0 ? m_scrollBar.GetScrollPos() : 0;
  if (dc != nullptr && m_hMemDC != nullptr) {
    BitBlt(dc, 0, 0, client.right - ScrollBarWidth(), ContentHeight(), m_hMemDC, 0, source, SRCCOPY);
  }
  ::EndPaint(GetSafeHwnd(), &ps);
}

void CDebugWindow::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  UpdateScrollBar();
}

LRESULT CDebugWindow::OnNcHitTest(CPoint point) { return cfx::DebugHitTest(CWnd::OnNcHitTest(point)); }

LRESULT CDebugWindow::OnGetMinMaxInfo(WPARAM, LPARAM lParam) {
  if (auto* info = reinterpret_cast<MINMAXINFO*>(lParam)) {
    info->ptMaxSize.x = cfx::kDebugWidth;
    // Equal minimum and maximum widths fix the outer width at that of the bitmap, while the
    // heights keep the values Windows supplied.
    info->ptMinTrackSize.x = cfx::kDebugWidth;
    info->ptMaxTrackSize.x = cfx::kDebugWidth;
  }
  return 0;
}

void CDebugWindow::ScrollToPosition(int position) {
  m_scrollBar.SetScrollPos(position);
  Invalidate(FALSE);
  UpdateWindow();
}

LRESULT CDebugWindow::OnVScrollMessage(WPARAM wParam, LPARAM) {
  const int maximum = ScrollMaximum();
  if (maximum >= 0) {
    RECT client{};
    GetClientRect(&client);
    // The message carries only 16 bits of thumb position, which is enough for a bitmap of 1600
    // rows.
    ScrollToPosition(cfx::DebugScrollTo(LOWORD(wParam), static_cast<short>(HIWORD(wParam)), m_scrollBar.GetScrollPos(),
                                        client.bottom, maximum));
  }
  return 0;
}

LRESULT CDebugWindow::OnMouseWheelMessage(WPARAM wParam, LPARAM lParam) {
  const int maximum = ScrollMaximum();
  if (maximum < 0) {
    return ::DefWindowProcA(GetSafeHwnd(), kWmMouseWheel, wParam, lParam);
  }
  // The high word has to be read as signed: a notch towards the user arrives as 0xFF88, which is
  // -120 and scrolls down 65 pixels.
  ScrollToPosition(cfx::DebugWheel(m_scrollBar.GetScrollPos(), static_cast<short>(HIWORD(wParam)), maximum));
  return 0;
}

void CreateDebugWindow(LPCSTR title, UINT intervalMs) {
  // Once a window exists, further calls do nothing and their title and interval are ignored.
  if (gDebugWindow != nullptr) {
    return;
  }
  auto* window = new CDebugWindow;
  if (!window->Create(title, intervalMs)) {
    delete window;
    return;
  }
  window->ShowWindow(SW_SHOWMINIMIZED);
  // Stored only after creation succeeded, so TheDebugWindow does not return a window that failed
  // to open.
  gDebugWindow = window;
}

void DestroyDebugWindow() {
  delete gDebugWindow;
  // Clearing the pointer lets CreateDebugWindow make a new window later and makes a second call
  // here harmless.
  gDebugWindow = nullptr;
}

CDebugWindow* TheDebugWindow() { return gDebugWindow; }
