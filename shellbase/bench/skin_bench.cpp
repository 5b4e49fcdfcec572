// A full repaint of a skinned 640 x 480 window: a background picture and a nine-piece frame drawn with the
// application palette into an off-screen DC, then one copy to the window's surface (through its window
// region when it has one). And the remap of a 640 x 480 picture to the palette, what a 256-colour display
// adds once per picture. Each prints its ratio (over_floor) to a plain copy of the picture's bytes: 640 x 480
// 32-bit words for the repaint; a table lookup of the 640 x 480 indices for the remap.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "shellbase/c8dib.h"
#include "shellbase/c8pal.h"
#include "framework/afxwin.h"
#include "shellbase/memorydc.h"
#include "modules/modules.h"
#include "resources/container.h"
#include "shellbase/skin_frame.h"
#include "shellbase/tests/dib8_resources.h"
#include "support/bench_timing.h"
#include "user/userinput.h"

namespace {

constexpr int kW = 640, kH = 480;

// An 8-bit resource picture with a colourful table and a pattern of indices.
std::vector<uint8_t> Picture(int w, int h, int seed) {
  return dib8test::Resource(
      w, h, [](int i) { return RGB(i * 3, 255 - i, i * 7); },
      [&](int x, int y) { return static_cast<uint8_t>((x / 8 + (h - 1 - y) / 8 + seed) & 0xFF); });
}

LRESULT Plain(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

struct Skin {
  HMODULE module = nullptr;
  HWND window = nullptr;
  C8DIB background;
  C8Pal palette;
  std::unique_ptr<CSkinFrame> frame;

  Skin() {
    qz::res::ResourceContainerBuilder builder;
    const struct {
      const char* name;
      int w, h;
    } pieces[] = {{"B_TLC", 24, 24}, {"B_TRC", 24, 24}, {"B_BLC", 24, 24}, {"B_BRC", 24, 24}, {"B_BRCX", 24, 24},
                  {"B_TB", kW, 8},   {"B_BB", kW, 8},   {"B_LB", 8, kH},   {"B_RB", 8, kH}};
    int seed = 0;
    for (auto p : pieces)
      builder.Add(qz::res::ResourceId::Id(2), qz::res::ResourceId::Name(p.name), 0, Picture(p.w, p.h, ++seed));
    builder.Add(qz::res::ResourceId::Id(2), qz::res::ResourceId::Name("B_BACK"), 0, Picture(kW, kH, 0));
    const std::string linux = std::string(std::getenv("QZ_ROOT")) + "/skin_bench.lrc";
    const auto bytes = builder.Build();
    std::ofstream(linux, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::string path = "Z:" + linux;
    for (char& c : path)
      if (c == '/') c = '\\';
    module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    AfxSetResourceHandle(module);
    background.LoadFromResource(module, "B_BACK");
    palette.CreateFromDIB(&background);
    frame = std::make_unique<CSkinFrame>("B_", &palette);
    WNDCLASSA wc{};
    wc.lpfnWndProc = Plain;
    wc.lpszClassName = "skinBench";
    RegisterClassA(&wc);
    window =
        CreateWindowExA(0, "skinBench", "", WS_POPUP | WS_VISIBLE, 0, 0, kW, kH, nullptr, nullptr, nullptr, nullptr);
  }
  ~Skin() {
    DestroyWindow(window);
    frame.reset();
    FreeLibrary(module);
  }
};

void BM_SkinnedRepaint640x480(benchmark::State& state) {
  Skin skin;
  if (!skin.window || !skin.background.IsLoaded()) {
    state.SkipWithError("no skin");
    return;
  }
  if (state.range(0)) {
    // Rounded-off corners, as a skinned window's region has them.
    HRGN shape = CreateRectRgn(0, 0, kW, kH);
    for (auto [x, y] : {std::pair{0, 0}, {kW - 6, 0}, {0, kH - 6}, {kW - 6, kH - 6}}) {
      HRGN corner = CreateRectRgn(x, y, x + 6, y + 6);
      CombineRgn(shape, shape, corner, RGN_DIFF);
      DeleteObject(corner);
    }
    SetWindowRgn(skin.window, shape, FALSE);
  }
  const CRect all(0, 0, kW, kH);
  std::vector<uint32_t> from(static_cast<size_t>(kW) * kH, 7), to(from.size());
  qzbench::RunOverFloor(
      state,
      [&] {
        CDC dc;
        dc.Attach(GetDC(skin.window));
        {
          CMemoryDC mem(&dc, &skin.palette);
          skin.background.Draw(&mem, &skin.palette, 0, 0);
          skin.frame->Draw(&mem, all, FALSE);
        }
        ReleaseDC(skin.window, dc.Detach());
      },
      [&] {
        std::memcpy(to.data(), from.data(), to.size() * 4);
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_SkinnedRepaint640x480)->Arg(0)->Arg(1)->ArgName("region")->Unit(benchmark::kMicrosecond);

// The repaint in parts, for profiles: the off-screen picture and its copy out alone (parts 0), with the
// background (1), with the frame (2), with both (3).
void BM_SkinnedRepaintParts640x480(benchmark::State& state) {
  Skin skin;
  if (!skin.window || !skin.background.IsLoaded()) {
    state.SkipWithError("no skin");
    return;
  }
  const CRect all(0, 0, kW, kH);
  const int64_t parts = state.range(0);
  std::vector<uint32_t> from(static_cast<size_t>(kW) * kH, 7), to(from.size());
  qzbench::RunOverFloor(
      state,
      [&] {
        CDC dc;
        dc.Attach(GetDC(skin.window));
        {
          CMemoryDC mem(&dc, &skin.palette);
          if (parts & 1) skin.background.Draw(&mem, &skin.palette, 0, 0);
          if (parts & 2) skin.frame->Draw(&mem, all, FALSE);
        }
        ReleaseDC(skin.window, dc.Detach());
      },
      [&] {
        std::memcpy(to.data(), from.data(), to.size() * 4);
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_SkinnedRepaintParts640x480)->DenseRange(0, 3)->ArgName("parts")->Unit(benchmark::kMicrosecond);

void BM_RemapPicture640x480(benchmark::State& state) {
  Skin skin;
  std::vector<uint8_t> from(static_cast<size_t>(kW) * kH), to(from.size());
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(255 - i);
  for (size_t i = 0; i < from.size(); ++i) from[i] = static_cast<uint8_t>(i * 7);
  qzbench::RunOverFloor(
      state, [&] { benchmark::DoNotOptimize(skin.background.RemapTo(&skin.palette)); },
      [&] {
        for (size_t i = 0; i < from.size(); ++i) to[i] = table[from[i]];
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_RemapPicture640x480)->Unit(benchmark::kMicrosecond);

}  // namespace
