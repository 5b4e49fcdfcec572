// Costs of text on a repaint: a dialog-sized label laid out and drawn with word breaks into a 32-bit
// and an 8-bit off-screen bitmap, and the measuring pass alone. The drawing prints its ratio to a floor
// (over_floor): the same glyphs rendered once by FreeType as 1-bit bitmaps, then each call every set bit
// of every glyph stored into a picture of the same size.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gdi/gdi.h"
#include "support/bench_timing.h"

namespace {

constexpr const char* kLabel =
    "The call could not be completed because the other party did not answer. Check the number and try "
    "again, or choose &Redial to call the same number.";
constexpr int kW = 320, kH = 80;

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
    } info{{40, kW, kH, 1, static_cast<WORD>(bits), BI_RGB, 0, 0, 0, 0, 0}, {}};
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

// The floor's glyph cache: each character's 1-bit bitmap and placement, rendered once.
struct GlyphCache {
  struct Glyph {
    int left = 0, top = 0, width = 0, rows = 0, pitch = 0, advance = 0;
    std::vector<uint8_t> bits;
  };
  Glyph glyphs[256];
  bool ok = false;

  GlyphCache() {
    std::string file;
    std::vector<std::string> dirs;
    if (const char* d = std::getenv("QZ_FONT_DIR"); d && *d) dirs.emplace_back(d);
    for (const char* d : {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/dejavu", "/usr/share/fonts/TTF"})
      dirs.emplace_back(d);
    for (const auto& d : dirs) {
      struct stat st {};
      if (::stat((d + "/DejaVuSans.ttf").c_str(), &st) == 0) {
        file = d + "/DejaVuSans.ttf";
        break;
      }
    }
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    if (file.empty() || FT_Init_FreeType(&lib) != 0) return;
    if (FT_New_Face(lib, file.c_str(), 0, &face) == 0 && FT_Set_Pixel_Sizes(face, 0, 11) == 0) {
      for (int c = 0x20; c < 0x7F; ++c) {
        if (FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) continue;
        const FT_GlyphSlot g = face->glyph;
        Glyph& out = glyphs[c];
        out.left = g->bitmap_left;
        out.top = g->bitmap_top;
        out.width = static_cast<int>(g->bitmap.width);
        out.rows = static_cast<int>(g->bitmap.rows);
        out.pitch = g->bitmap.pitch;
        out.advance = static_cast<int>(g->advance.x >> 6);
        out.bits.assign(g->bitmap.buffer, g->bitmap.buffer + static_cast<size_t>(out.rows) * std::abs(out.pitch));
      }
      ok = true;
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
  }

  // The label in three lines of about equal length, each set bit stored as one pixel.
  template <class Pixel>
  void Draw(std::vector<Pixel>& picture, Pixel ink) const {
    const size_t n = std::strlen(kLabel);
    int x = 8, baseline = 18;
    for (size_t i = 0; i < n; ++i) {
      if (i == n / 3 || i == 2 * n / 3) x = 8, baseline += 13;
      const Glyph& g = glyphs[static_cast<unsigned char>(kLabel[i])];
      for (int row = 0; row < g.rows; ++row) {
        const int y = baseline - g.top + row;
        if (y < 0 || y >= kH) continue;
        const uint8_t* bits = g.bits.data() + static_cast<size_t>(row) * g.pitch;
        Pixel* out = picture.data() + static_cast<size_t>(y) * kW;
        for (int col = 0; col < g.width; ++col) {
          const int px = x + g.left + col;
          if (px >= 0 && px < kW && ((bits[col >> 3] >> (7 - (col & 7))) & 1)) out[px] = ink;
        }
      }
      x += g.advance;
    }
  }
};

const GlyphCache& Cache() {
  static const GlyphCache cache;
  return cache;
}

void BM_DrawTextLabel(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  Label l(bits);
  const GlyphCache& cache = Cache();
  if (!cache.ok) {
    state.SkipWithError("no DejaVuSans.ttf for the floor");
    return;
  }
  std::vector<uint32_t> words(static_cast<size_t>(kW) * kH);
  std::vector<uint8_t> bytes(words.size());
  qzbench::RunOverFloor(
      state,
      [&] {
        RECT r{8, 8, 312, 72};
        benchmark::DoNotOptimize(DrawTextA(l.dc, kLabel, -1, &r, DT_WORDBREAK | DT_CENTER));
      },
      [&] {
        if (bits == 32)
          cache.Draw<uint32_t>(words, 0x00123456u);
        else
          cache.Draw<uint8_t>(bytes, 7);
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_DrawTextLabel)->Arg(32)->Arg(8);

// The floor of the measuring pass: the label's advances summed from the glyph cache's table.
void BM_DrawTextMeasure(benchmark::State& state) {
  Label l(32);
  const GlyphCache& cache = Cache();
  qzbench::RunOverFloor(
      state,
      [&] {
        RECT r{8, 8, 312, 72};
        benchmark::DoNotOptimize(DrawTextA(l.dc, kLabel, -1, &r, DT_WORDBREAK | DT_CALCRECT));
      },
      [&] {
        int width = 0;
        for (const char* c = kLabel; *c; ++c) width += cache.glyphs[static_cast<unsigned char>(*c)].advance;
        benchmark::DoNotOptimize(width);
      });
}
BENCHMARK(BM_DrawTextMeasure);

}  // namespace
