// The main window's loop hands every message it gets to the tooltip relay: what that costs for a pointer
// move over the window with the main dialog's thirty registered controls, one of them disabled under the
// pointer, and for a message that is no pointer message.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "framework/afxwin.h"
#include "shellbase/tooltip_helper.h"

namespace {

struct MainWindow {
  CWnd main;
  std::vector<std::unique_ptr<CWnd>> controls;
  std::unique_ptr<CToolTipHelper> helper;
  MainWindow() {
    main.CreateEx(0, nullptr, "main", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr);
    helper = std::make_unique<CToolTipHelper>(&main);
    for (int i = 0; i < 30; ++i) {
      auto c = std::make_unique<CWnd>();
      const int x = 10 + (i % 10) * 60, y = 10 + (i / 10) * 40;
      c->CreateEx(0, "BUTTON", "b", WS_CHILD | WS_VISIBLE | (i == 29 ? WS_DISABLED : 0), CRect(x, y, x + 50, y + 30),
                  &main, static_cast<UINT>(100 + i));
      helper->AddTool(c.get(), LPSTR_TEXTCALLBACK);
      controls.push_back(std::move(c));
    }
  }
};

void Relay(benchmark::State& state, UINT message, int x, int y) {
  MainWindow w;
  MSG m{w.main.GetSafeHwnd(), message, 0, MAKELPARAM(x, y), 0, {0, 0}};
  for (auto _ : state) benchmark::DoNotOptimize(w.helper->RelayEvent(&m));
}

// The last control, disabled: the search passes all thirty.
void BM_RelayMoveOverDisabledControl(benchmark::State& state) { Relay(state, WM_MOUSEMOVE, 565, 95); }
void BM_RelayMoveOverNothing(benchmark::State& state) { Relay(state, WM_MOUSEMOVE, 600, 400); }
void BM_RelayOtherMessage(benchmark::State& state) { Relay(state, WM_TIMER, 0, 0); }

BENCHMARK(BM_RelayMoveOverDisabledControl);
BENCHMARK(BM_RelayMoveOverNothing);
BENCHMARK(BM_RelayOtherMessage);

}  // namespace
