// Costs of the pixel paths a skinned window repaints through: an 8-bit picture drawn into a 32-bit
// off-screen bitmap, that bitmap copied out, and solid fills, each over 640x480. Each prints its ratio to
// the same bytes moved by a plain loop beside it (over_floor).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gdi/gdi.h"
#include "support/bench_timing.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

struct Surface {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bm;
  HGDIOBJ old;
  explicit Surface(int bits = 32) {
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD colors[256];
    } info{{40, kWidth, kHeight, 1, static_cast<WORD>(bits), BI_RGB, 0, 0, 0, 0, 0}, {}};
    for (int i = 0; i < 256; ++i)
      info.colors[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    void* p = nullptr;
    bm = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &p, nullptr, 0);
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
  // Floor: the same palette lookup written as a plain loop.
  uint32_t lut[256];
  for (int i = 0; i < 256; ++i)
    lut[i] = info.colors[i].rgbBlue | (info.colors[i].rgbGreen << 8) | (info.colors[i].rgbRed << 16);
  std::vector<uint32_t> out(pixels.size());
  qzbench::RunOverFloor(
      state,
      [&] {
        StretchDIBits(s.dc, 0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, pixels.data(),
                      reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY);
        benchmark::ClobberMemory();
      },
      [&] {
        for (size_t i = 0; i < pixels.size(); ++i) out[i] = lut[pixels[i]];
        benchmark::ClobberMemory();
      });
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_StretchDibits8To32);

void BM_BitBlt32(benchmark::State& state) {
  Surface a, b;
  std::vector<uint32_t> from(static_cast<size_t>(kWidth) * kHeight, 1), to(from.size());
  qzbench::RunOverFloor(
      state,
      [&] {
        BitBlt(b.dc, 0, 0, kWidth, kHeight, a.dc, 0, 0, SRCCOPY);
        benchmark::ClobberMemory();
      },
      [&] {
        std::memcpy(to.data(), from.data(), to.size() * 4);
        benchmark::ClobberMemory();
      });
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_BitBlt32);

// A solid fill of a whole 8-, 24- or 32-bit picture; the floor fills the same bytes with a plain loop.
void BM_FillRect(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  Surface s(bits);
  HBRUSH brush = CreateSolidBrush(RGB(10, 20, 30));
  const RECT r{0, 0, kWidth, kHeight};
  const size_t stride = ((static_cast<size_t>(kWidth) * bits + 31) / 32) * 4;
  std::vector<uint32_t> words(static_cast<size_t>(kWidth) * kHeight);
  std::vector<uint8_t> bytes(stride * kHeight);
  qzbench::RunOverFloor(
      state,
      [&] {
        FillRect(s.dc, &r, brush);
        benchmark::ClobberMemory();
      },
      [&] {
        if (bits == 32) {
          for (uint32_t& w : words) w = 0x000A141E;
        } else {
          std::memset(bytes.data(), 10, bytes.size());
        }
        benchmark::ClobberMemory();
      });
  DeleteObject(brush);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_FillRect)->Arg(32)->Arg(24)->Arg(8)->ArgName("bits");

}  // namespace
