// Cost of one message sent through a window object whose handler sits at the bottom of a three-level
// message map, each level with a typical number of entries: the lookup walks the maps without a cache.
// Its floor (over_floor) is the same send to a window of the platform alone, made beside it, so the ratio
// is the framework's share; that send's own floor is a call of its window procedure through a pointer.
#include <benchmark/benchmark.h>

#include "framework/afxwin.h"
#include "support/bench_timing.h"

namespace {

class Bottom : public CWnd {
 protected:
  afx_msg LRESULT OnTarget(WPARAM wParam, LPARAM) { return static_cast<LRESULT>(wParam) + 1; }
  afx_msg void OnTimer(UINT_PTR) {}
  afx_msg void OnPaint() {}
  afx_msg void OnSize(UINT, int, int) {}
  afx_msg void OnLButtonDown(UINT, CPoint) {}
  afx_msg void OnMouseMove(UINT, CPoint) {}
  afx_msg void OnCmd() {}
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Bottom, CWnd)
ON_WM_TIMER()
ON_WM_PAINT()
ON_WM_SIZE()
ON_WM_LBUTTONDOWN()
ON_WM_MOUSEMOVE()
ON_COMMAND(100, OnCmd)
ON_COMMAND(101, OnCmd)
ON_MESSAGE(WM_APP + 1, OnTarget)
END_MESSAGE_MAP()

class Middle : public Bottom {
 protected:
  afx_msg LRESULT OnOther(WPARAM, LPARAM) { return 0; }
  afx_msg void OnKeyDown(UINT, UINT, UINT) {}
  afx_msg void OnChar(UINT, UINT, UINT) {}
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Middle, Bottom)
ON_WM_KEYDOWN()
ON_WM_CHAR()
ON_MESSAGE(WM_APP + 2, OnOther)
ON_MESSAGE(WM_APP + 3, OnOther)
ON_MESSAGE(WM_APP + 4, OnOther)
ON_COMMAND(200, OnCmd)
ON_COMMAND(201, OnCmd)
ON_COMMAND(202, OnCmd)
END_MESSAGE_MAP()

class Top : public Middle {
 protected:
  afx_msg void OnRButtonDown(UINT, CPoint) {}
  afx_msg void OnDestroy() {}
  afx_msg void OnCmdRange(UINT) {}
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Top, Middle)
ON_WM_RBUTTONDOWN()
ON_WM_DESTROY()
ON_MESSAGE(WM_APP + 5, OnOther)
ON_MESSAGE(WM_APP + 6, OnOther)
ON_MESSAGE(WM_APP + 7, OnOther)
ON_MESSAGE(WM_APP + 8, OnOther)
ON_COMMAND_RANGE(300, 399, OnCmdRange)
END_MESSAGE_MAP()

// A window of the platform alone, answering the same message.
LRESULT PlainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_APP + 1) return static_cast<LRESULT>(wParam) + 1;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND PlainWindow() {
  static const bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = "FrameworkBenchPlain";
    return RegisterClassA(&wc) != 0;
  }();
  (void)registered;
  return CreateWindowExA(0, "FrameworkBenchPlain", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

void BM_SendThroughThreeLevelMap(benchmark::State& state) {
  Top w;
  if (!w.CreateEx(0, nullptr, "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr)) {
    state.SkipWithError("no window");
    return;
  }
  HWND plain = PlainWindow();
  WPARAM n = 0;
  qzbench::RunOverFloor(
      state, [&] { benchmark::DoNotOptimize(w.SendMessage(WM_APP + 1, n++, 0)); },
      [&] { benchmark::DoNotOptimize(SendMessageA(plain, WM_APP + 1, n++, 0)); });
  DestroyWindow(plain);
}
BENCHMARK(BM_SendThroughThreeLevelMap)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SendToPlainWindow(benchmark::State& state) {
  HWND w = PlainWindow();
  WNDPROC proc = PlainProc;
  benchmark::DoNotOptimize(proc);
  WPARAM n = 0;
  qzbench::RunOverFloor(
      state, [&] { benchmark::DoNotOptimize(SendMessageA(w, WM_APP + 1, n++, 0)); },
      [&] { benchmark::DoNotOptimize(proc(w, WM_APP + 1, n++, 0)); });
  DestroyWindow(w);
}
BENCHMARK(BM_SendToPlainWindow)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
