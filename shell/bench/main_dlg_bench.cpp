// The main dialog over the program's own resource module: a full repaint in the normal view (every
// child, the pictures and the background brush, then the copy to the surface), and one level-meter frame
// change. Each prints its ratio (over_floor) to the floor of copying the dialog's whole surface once, as
// 32-bit pixels, in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "dib_indicator.h"
#include "display/surfaces.h"
#include "framework/afxwin.h"
#include "main_dlg.h"
#include "resource_ids.h"
#include "../tests/main_dlg_test_support.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_catalogue.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "support/bench_timing.h"
#include "win32.h"

namespace {

struct Face {
  maindlgtest::CRecordingApp app;
  HMODULE module = nullptr;
  CPropertyStore store{kShellStoreRoot};
  CMainDlg dlg;
  std::vector<uint32_t> from, to;

  Face() {
    module = LoadLibraryExA(maindlgtest::ProgramModulePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return;
    AfxSetResourceHandle(module);
    maindlgtest::CreateFaceProperties(store);
    SetShellStore(&store);
    store.SetInt(nullptr, shellid::kDocked, 1);
    if (!dlg.Create(IDD_MAIN, nullptr)) return;
    ::KillTimer(dlg.m_hWnd, kStartupTimer);
    dlg.ShowMainWindow(0, 1);
    maindlgtest::Pump();
    CRect window;
    dlg.GetWindowRect(&window);
    from.assign(static_cast<size_t>(window.Width()) * window.Height(), 7);
    to.resize(from.size());
  }
  ~Face() {
    if (dlg.m_hWnd) dlg.DestroyWindow();
    maindlgtest::Pump();
    SetShellStore(nullptr);
    AfxSetResourceHandle(nullptr);
    if (module) FreeLibrary(module);
  }
  bool Ready() const { return dlg.m_hWnd && !from.empty(); }
  void CopySurface() {
    std::memcpy(to.data(), from.data(), to.size() * 4);
    benchmark::ClobberMemory();
  }
};

void BM_MainDialogFullRepaint(benchmark::State& state) {
  Face face;
  if (!face.Ready()) {
    state.SkipWithError("no main dialog");
    return;
  }
  qzbench::RunOverFloor(
      state,
      [&] {
        for (HWND c = ::GetWindow(face.dlg.m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
          ::InvalidateRect(c, nullptr, TRUE);
        ::InvalidateRect(face.dlg.m_hWnd, nullptr, TRUE);
        ::UpdateWindow(face.dlg.m_hWnd);
      },
      [&] { face.CopySurface(); });
  state.counters["surface_pixels"] = static_cast<double>(face.from.size());
}
BENCHMARK(BM_MainDialogFullRepaint)->Unit(benchmark::kMicrosecond);

void BM_MeterFrameChange(benchmark::State& state) {
  Face face;
  if (!face.Ready() || !face.dlg.GetIndicator(0)) {
    state.SkipWithError("no main dialog");
    return;
  }
  int flip = 0;
  qzbench::RunOverFloor(
      state,
      [&] {
        // 1 and 17 are the meter's frames 1 and 2.
        face.store.SetInt(nullptr, shellid::kVolumeEnergy, (flip ^= 1) ? 17 : 1);
        ::UpdateWindow(face.dlg.GetIndicator(0)->m_hWnd);
      },
      [&] { face.CopySurface(); });
}
BENCHMARK(BM_MeterFrameChange)->Unit(benchmark::kMicrosecond);

}  // namespace
