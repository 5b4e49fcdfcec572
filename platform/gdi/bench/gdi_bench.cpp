// Costs of the pixel paths a skinned window repaints through: an 8-bit picture drawn into a 32-bit
// off-screen bitmap, that bitmap copied out, and a solid fill, each over 640x480.
#include <benchmark/benchmark.h>

#include <vector>

#include "gdi/gdi.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

struct Surface {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bm;
  HGDIOBJ old;
  Surface() {
    BITMAPINFO info{};
    info.bmiHeader = {40, kWidth, kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    bm = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    old = SelectObject(dc, bm);
  }
  ~Surface() {
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
  }
};

void BM_StretchDibits8To32(benchmark::State& state) {
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colors[256];
  } info{{40, kWidth, kHeight, 1, 8, BI_RGB, 0, 0, 0, 256, 0}, {}};
  for (int i = 0; i < 256; ++i) info.colors[i] = {static_cast<BYTE>(i), static_cast<BYTE>(255 - i), 7, 0};
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
  Surface s;
  for (auto _ : state) {
    StretchDIBits(s.dc, 0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, pixels.data(),
                  reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_StretchDibits8To32);

void BM_BitBlt32(benchmark::State& state) {
  Surface a, b;
  for (auto _ : state) {
    BitBlt(b.dc, 0, 0, kWidth, kHeight, a.dc, 0, 0, SRCCOPY);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_BitBlt32);

void BM_FillRect32(benchmark::State& state) {
  Surface s;
  HBRUSH brush = CreateSolidBrush(RGB(10, 20, 30));
  const RECT r{0, 0, kWidth, kHeight};
  for (auto _ : state) {
    FillRect(s.dc, &r, brush);
    benchmark::ClobberMemory();
  }
  DeleteObject(brush);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_FillRect32);

}  // namespace
