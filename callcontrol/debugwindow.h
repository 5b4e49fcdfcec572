// CDebugWindow: a diagnostic top-level window showing the program's memory use, its loaded modules and
// its threads, refreshed by a timer through the toolhelp functions of "kernel32.dll". The text is drawn
// once per change into a 358 x 1600 monochrome bitmap and copied on paint.
//
// Threading: the UI thread only.
#pragma once

#include <vector>

#include "base/wintypes.h"
#include "framework/afxctl.h"
#include "framework/afxgdi.h"
#include "framework/wnd.h"
#include "kernel/toolhelp.h"

namespace cfx {

inline constexpr int kDebugWidth = 358;
inline constexpr int kDebugLine = 13;
inline constexpr int kDebugBitmapRows = 1600;

// The content height of the lines, capped at the bitmap's rows: lines beyond it are not drawn.
int DebugContentHeight(size_t threads, size_t modules);
// Content height less the client height rounded down to whole lines, less a line; negative: nothing
// to scroll.
int DebugScrollMaximum(int contentHeight, int clientHeight);
// WM_NCHITTEST's answer: only the height can be changed.
LRESULT DebugHitTest(LRESULT defaultHit);
// The position after a WM_VSCROLL code, within 0 and the maximum.
int DebugScrollTo(int code, int thumb, int position, int clientHeight, int maximum);
// The position after a wheel turn of `delta` (the signed high word of wParam), within 0 and the maximum.
int DebugWheel(int position, int delta, int maximum);

}  // namespace cfx

class CDebugWindow : public CWnd {
 public:
  CDebugWindow() = default;
  ~CDebugWindow() override;

  // "<title> Debug Window" (or "Debug Window"), refreshed every `intervalMs`; FALSE with no window
  // when the toolhelp functions are not all there.
  BOOL Create(LPCSTR title, UINT intervalMs);
  // One refresh; TRUE when something changed (and the bitmap was drawn again).
  BOOL Refresh();

  struct ModuleRecord {
    bool seen;
    MODULEENTRY32 entry;
  };
  struct ThreadRecord {
    bool seen;
    THREADENTRY32 entry;
  };
  const std::vector<ModuleRecord>& Modules() const { return m_modules; }
  const std::vector<ThreadRecord>& Threads() const { return m_threads; }
  DWORD DataMemory() const { return m_dwDataMemory; }
  DWORD CodeMemory() const { return m_dwCodeMemory; }
  int ContentHeight() const { return cfx::DebugContentHeight(m_threads.size(), m_modules.size()); }
  int ScrollMaximum() const;
  CScrollBar& ScrollBar() { return m_scrollBar; }
  HDC MemoryDC() const { return m_hMemDC; }

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT create);
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnPaint();
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg LRESULT OnNcHitTest(CPoint point);
  afx_msg LRESULT OnGetMinMaxInfo(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnVScrollMessage(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnMouseWheelMessage(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

 private:
  struct Toolhelp {
    decltype(&CreateToolhelp32Snapshot) snapshot = nullptr;
    decltype(&Heap32First) heapFirst = nullptr;
    decltype(&Heap32Next) heapNext = nullptr;
    decltype(&Module32First) moduleFirst = nullptr;
    decltype(&Module32Next) moduleNext = nullptr;
    decltype(&Heap32ListFirst) heapListFirst = nullptr;
    decltype(&Heap32ListNext) heapListNext = nullptr;
    decltype(&Thread32First) threadFirst = nullptr;
    decltype(&Thread32Next) threadNext = nullptr;
  };
  bool BindToolhelp();
  bool RefreshModules();
  bool RefreshThreads();
  bool RefreshDataMemory();
  void Draw();
  void UpdateScrollBar();
  int ScrollBarWidth() const;
  void ScrollToPosition(int position);

  std::vector<ThreadRecord> m_threads;
  std::vector<ModuleRecord> m_modules;
  DWORD m_dwDataMemory = 0;
  DWORD m_dwCodeMemory = 0;
  CFont m_font;
  CScrollBar m_scrollBar;
  UINT m_nInterval = 0;
  HBITMAP m_hBitmap = nullptr;
  HGDIOBJ m_hOldBitmap = nullptr;
  HDC m_hMemDC = nullptr;
  Toolhelp m_toolhelp;
  HMODULE m_hToolhelp = nullptr;
};

// The connection store's hooks: the one debug window of the program, shown minimised.
void CreateDebugWindow(LPCSTR title, UINT intervalMs);
void DestroyDebugWindow();
// The window the hooks made, or null.
CDebugWindow* TheDebugWindow();
