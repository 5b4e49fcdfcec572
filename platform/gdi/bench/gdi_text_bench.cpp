// Costs of text on a repaint: a dialog-sized label laid out and drawn with word breaks into a 32-bit
// and an 8-bit off-screen bitmap, and the measuring pass alone.
#include <benchmark/benchmark.h>

#include "gdi/gdi.h"

namespace {

constexpr const char* kLabel =
    "The call could not be completed because the other party did not answer. Check the number and try "
    "again, or choose &Redial to call the same number.";

struct Label {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bm;
  HGDIOBJ oldBitmap;
  HFONT font;
  HGDIOBJ oldFont;
  explicit Label(int bits) {
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD colors[256];
    } info{{40, 320, 80, 1, static_cast<WORD>(bits), BI_RGB, 0, 0, 0, 0, 0}, {}};
    for (int i = 0; i < 256; ++i)
      info.colors[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    void* p = nullptr;
    bm = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &p, nullptr, 0);
    oldBitmap = SelectObject(dc, bm);
    font = CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
    oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
  }
  ~Label() {
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(font);
    DeleteObject(bm);
    DeleteDC(dc);
  }
};

void BM_DrawTextLabel(benchmark::State& state) {
  Label l(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    RECT r{8, 8, 312, 72};
    benchmark::DoNotOptimize(DrawTextA(l.dc, kLabel, -1, &r, DT_WORDBREAK | DT_CENTER));
  }
}
BENCHMARK(BM_DrawTextLabel)->Arg(32)->Arg(8);

void BM_DrawTextMeasure(benchmark::State& state) {
  Label l(32);
  for (auto _ : state) {
    RECT r{8, 8, 312, 72};
    benchmark::DoNotOptimize(DrawTextA(l.dc, kLabel, -1, &r, DT_WORDBREAK | DT_CALCRECT));
  }
}
BENCHMARK(BM_DrawTextMeasure);

}  // namespace
