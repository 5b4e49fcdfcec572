/*
 * Draws pictures in memory and writes them out as bitmap, icon, cursor and video files, with wave
 * files beside them. Drawing works in full RGB: each smooth shape hands Shape a signed distance,
 * Shape turns it into edge coverage, and Blend sets the pixel. One key colour stands for
 * transparent along the way, in blending, pasting, palette search and icon masks. Indexed then
 * maps the pixels to a fixed 256-colour palette, and the writers put headers, palette and
 * bottom-up rows around the result. Text needs font faces, which are looked for at first use;
 * without them nothing is drawn.
 */
#include "canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unordered_map>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace qz::paint {
namespace {

void Put16(std::vector<uint8_t>& o, uint32_t v) {
  o.push_back(static_cast<uint8_t>(v));
  o.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& o, uint32_t v) {
  Put16(o, v & 0xFFFF);
  Put16(o, v >> 16);
}

// The order of the parts fixes the indexes: 0 to 9 the low static colours, 10 to 225 the 6x6x6
// cube, 226 to 245 greys, 246 to 255 the high static colours. Cube step r, g, b sits at 10 + 36r +
// 6g + b.
std::vector<Rgb> MakePalette() {
  // The static colours: the first ten and the last ten entries.
  const Rgb low[10] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
                       {128, 0, 128}, {0, 128, 128}, {192, 192, 192}, {192, 220, 192}, {166, 202, 240}};
  const Rgb high[10] = {{255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},   {0, 255, 0},
                        {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255}, {255, 255, 255}};
  std::vector<Rgb> p(low, low + 10);
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) {
        Rgb c{static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 51), static_cast<uint8_t>(b * 51)};
        // The key colour appears once, among the static colours.
        if (c == kKey) c = {238, 238, 238};
        p.push_back(c);
      }
  // Twenty greys, 12, 24, 36 and on to 242, lie between the cube's own greys at multiples of 51.
  // The loop ends on the size, so the last ten colours start at 246.
  for (int i = 1; p.size() < 246; ++i) {
    auto v = static_cast<uint8_t>(i * 255 / 21);
    if (v % 51 == 0) continue;
    p.push_back({v, v, v});
  }
  p.insert(p.end(), high, high + 10);
  return p;
}

int Distance2(Rgb a, Rgb b) {
  int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  // Weighted towards green, as the eye is.
  return 3 * dr * dr + 4 * dg * dg + 2 * db * db;
}

uint8_t Clamp8(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

// The DejaVu faces, found where the system keeps them.
struct Fonts {
  FT_Library lib = nullptr;
  FT_Face regular = nullptr, bold = nullptr;
  // Each face is looked for on its own, and the first directory where it loads wins, with
  // QZ_FONT_DIR ahead of the system ones. When FreeType does not start, both faces stay null and
  // text is left out.
  Fonts() {
    if (FT_Init_FreeType(&lib)) return;
    std::vector<std::string> dirs;
    if (const char* d = std::getenv("QZ_FONT_DIR")) dirs.emplace_back(d);
    for (const char* d : {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/dejavu", "/usr/share/fonts/TTF",
                          "/usr/share/fonts/truetype", "/usr/local/share/fonts"})
      dirs.emplace_back(d);
    for (const std::string& d : dirs) {
      std::error_code ec;
      if (!regular && std::filesystem::exists(d + "/DejaVuSans.ttf", ec))
        FT_New_Face(lib, (d + "/DejaVuSans.ttf").c_str(), 0, &regular);
      if (!bold && std::filesystem::exists(d + "/DejaVuSans-Bold.ttf", ec))
        FT_New_Face(lib, (d + "/DejaVuSans-Bold.ttf").c_str(), 0, &bold);
    }
    if (!bold) bold = regular;
    if (!regular) std::fprintf(stderr, "qzpaint: the DejaVu faces were not found; pictures are drawn without text\n");
  }
  FT_Face Face(bool b) const { return b ? bold : regular; }
};

Fonts& TheFonts() {
  static Fonts fonts;
  return fonts;
}

}  // namespace

Rgb Mix(Rgb a, Rgb b, double t) {
  return {Clamp8(a.r + (b.r - a.r) * t), Clamp8(a.g + (b.g - a.g) * t), Clamp8(a.b + (b.b - a.b) * t)};
}
// Below 1 the factor darkens towards black; above 1 it lightens and reaches white at 2. A channel
// of 100 becomes 50 at 0.5 and 178 at 1.5.
Rgb Shade(Rgb c, double f) { return f <= 1 ? Mix({0, 0, 0}, c, f) : Mix(c, {255, 255, 255}, f - 1); }

const std::vector<Rgb>& Palette() {
  static const std::vector<Rgb> p = MakePalette();
  return p;
}

// Searches the whole palette once for a colour and keeps the answer, so a repeated colour costs
// one look-up. The cache is shared and has no lock, so calls must not run in parallel.
uint8_t Nearest(Rgb c) {
  static std::unordered_map<uint32_t, uint8_t> cache;
  uint32_t key = static_cast<uint32_t>(c.r) << 16 | c.g << 8 | c.b;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  const auto& p = Palette();
  // Equal distances keep the lower index: pure white is both entry 225 and 255, and comes out as
  // 225.
  size_t best = 0;
  for (size_t i = 1; i < p.size(); ++i)
    if (Distance2(c, p[i]) < Distance2(c, p[best])) best = i;
  // Only the key colour itself may become the key entry.
  if (p[best] == kKey && !(c == kKey)) {
    best = 5;  // dark magenta, the nearest colour that is not transparent
  }
  cache.emplace(key, static_cast<uint8_t>(best));
  return static_cast<uint8_t>(best);
}

Canvas::Canvas(int width, int height, Rgb fill)
    : w_(width), h_(height), px_(static_cast<size_t>(width * height), fill) {}

Rgb Canvas::Get(int x, int y) const {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return kKey;
  return px_[static_cast<size_t>(y * w_ + x)];
}
// Points outside are dropped, so fills, gradients and Paste may run over the edges without checks
// of their own.
void Canvas::Set(int x, int y, Rgb c) {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
  px_[static_cast<size_t>(y * w_ + x)] = c;
}
void Canvas::Blend(int x, int y, Rgb c, double a) {
  if (x < 0 || y < 0 || x >= w_ || y >= h_ || a <= 0) return;
  Rgb& p = px_[static_cast<size_t>(y * w_ + x)];
  // Over the key colour a shape's soft edge would leave magenta fringes: edges there are cut at half
  // coverage instead.
  if (p == kKey) {
    if (a >= 0.5) p = c;
    return;
  }
  p = a >= 1 ? c : Mix(p, c, a);
}

void Canvas::Fill(int x, int y, int w, int h, Rgb c) {
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) Set(i, j, c);
}
void Canvas::VGradient(int x, int y, int w, int h, Rgb top, Rgb bottom) {
  for (int j = 0; j < h; ++j) {
    // Dividing by h - 1 makes the first row exactly top and the last exactly bottom: five rows get
    // 0, 0.25, 0.5, 0.75 and 1. A single row takes top, which avoids a division by zero.
    Rgb c = Mix(top, bottom, h > 1 ? static_cast<double>(j) / (h - 1) : 0);
    for (int i = 0; i < w; ++i) Set(x + i, y + j, c);
  }
}
void Canvas::HGradient(int x, int y, int w, int h, Rgb left, Rgb right) {
  for (int i = 0; i < w; ++i) {
    Rgb c = Mix(left, right, w > 1 ? static_cast<double>(i) / (w - 1) : 0);
    for (int j = 0; j < h; ++j) Set(x + i, y + j, c);
  }
}

// d gives the distance from a point to the outline in pixels, negative inside. colour picks the
// colour of a pixel with the help of ctx, which need only live during the call, so callers pass
// the address of a local.
template <typename Distance>
void Canvas::Shape(double x0, double y0, double x1, double y1, Distance d, Rgb (*colour)(const void*, int, int),
                   const void* ctx) {
  // The soft edge reaches half a pixel past the outline, so the box grows by one pixel on each
  // side before it is cut to the canvas.
  int ix0 = std::max(0, static_cast<int>(std::floor(x0)) - 1), iy0 = std::max(0, static_cast<int>(std::floor(y0)) - 1);
  int ix1 = std::min(w_, static_cast<int>(std::ceil(x1)) + 1), iy1 = std::min(h_, static_cast<int>(std::ceil(y1)) + 1);
  for (int y = iy0; y < iy1; ++y)
    for (int x = ix0; x < ix1; ++x) {
      // Sampled at the pixel's centre: half a pixel inside or deeper is full coverage, on the
      // outline one half, half a pixel outside none. A distance of 0.25 gives coverage 0.25.
      double a = std::clamp(0.5 - d(x + 0.5, y + 0.5), 0.0, 1.0);
      if (a > 0) Blend(x, y, colour(ctx, x, y), a);
    }
}

namespace {
// Folds the point into one quarter by symmetry and measures from an inner box shrunk by r. For a
// 10 by 10 box at the origin with r = 2, the centre gives -3 - 2 = -5, and (11, 5) gives 3 - 2 =
// 1, one pixel outside.
double RoundBox(double px, double py, double x, double y, double w, double h, double r) {
  double cx = x + w / 2, cy = y + h / 2;
  double qx = std::abs(px - cx) - (w / 2 - r), qy = std::abs(py - cy) - (h / 2 - r);
  double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - r;
}
struct Grad {
  double y, h;
  Rgb top, bottom;
};
Rgb GradAt(const void* ctx, int, int y) {
  const auto* g = static_cast<const Grad*>(ctx);
  return Mix(g->top, g->bottom, g->h > 1 ? std::clamp((y + 0.5 - g->y) / g->h, 0.0, 1.0) : 0);
}
Rgb Solid(const void* ctx, int, int) { return *static_cast<const Rgb*>(ctx); }
}  // namespace

void Canvas::RoundRect(double x, double y, double w, double h, double radius, Rgb top, Rgb bottom) {
  Grad g{y, h, top, bottom};
  Shape(
      x, y, x + w, y + h, [&](double px, double py) { return RoundBox(px, py, x, y, w, h, radius); }, GradAt, &g);
}
void Canvas::RoundRectOutline(double x, double y, double w, double h, double radius, double t, Rgb c) {
  Shape(
      x, y, x + w, y + h,
      [&](double px, double py) {
        double d = RoundBox(px, py, x, y, w, h, radius);
        // Keeps the band that reaches t inward from the edge. With t = 2, a point 1 inside gives
        // max(-1, -1) = -1 and is drawn; one 3 inside gives max(-3, 1) = 1 and is not.
        return std::max(d, -d - t);
      },
      Solid, &c);
}
void Canvas::Ellipse(double cx, double cy, double rx, double ry, Rgb c) {
  Shape(
      cx - rx, cy - ry, cx + rx, cy + ry,
      [&](double px, double py) {
        double dx = (px - cx) / rx, dy = (py - cy) / ry;
        // Exact for a circle and an estimate for other ellipses, brought back to pixels by the
        // smaller radius. Both radii must be above zero, as they divide.
        return (std::sqrt(dx * dx + dy * dy) - 1) * std::min(rx, ry);
      },
      Solid, &c);
}
void Canvas::Ring(double cx, double cy, double r, double t, Rgb c) {
  Shape(
      cx - r, cy - r, cx + r, cy + r,
      [&](double px, double py) {
        double d = std::hypot(px - cx, py - cy) - r;
        return std::max(d, -d - t);
      },
      Solid, &c);
}
void Canvas::Line(double x0, double y0, double x1, double y1, double width, Rgb c) {
  double r = width / 2;
  Shape(
      std::min(x0, x1) - r, std::min(y0, y1) - r, std::max(x0, x1) + r, std::max(y0, y1) + r,
      [&](double px, double py) {
        double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
        // Finds the nearest place on the segment, held between its ends, which gives the line
        // round caps. When both ends meet, t is 0 and a dot remains.
        double t = len2 > 0 ? std::clamp(((px - x0) * dx + (py - y0) * dy) / len2, 0.0, 1.0) : 0;
        return std::hypot(px - (x0 + t * dx), py - (y0 + t * dy)) - r;
      },
      Solid, &c);
}
void Canvas::Polygon(const std::vector<std::pair<double, double>>& pts, Rgb c) {
  if (pts.size() < 3) return;
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (auto [x, y] : pts) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  Shape(
      x0, y0, x1, y1,
      [&](double px, double py) {
        double d = 1e9;
        bool inside = false;
        for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
          auto [xi, yi] = pts[i];
          auto [xj, yj] = pts[j];
          double ex = xj - xi, ey = yj - yi, l2 = ex * ex + ey * ey;
          double t = l2 > 0 ? std::clamp(((px - xi) * ex + (py - yi) * ey) / l2, 0.0, 1.0) : 0;
          d = std::min(d, std::hypot(px - (xi + t * ex), py - (yi + t * ey)));
          // Even-odd rule: each edge crossed to the right of the point flips the flag. The same >
          // test on both ends counts a shared vertex once and skips level edges, for which the
          // division would be by zero.
          if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) inside = !inside;
        }
        return inside ? -d : d;
      },
      Solid, &c);
}

// y is the baseline, and the result is the advance in whole pixels, 0 without a font. Each byte is
// taken as one character code, so UTF-8 sequences are not joined.
int Canvas::Text(const std::string& text, double x, double y, int pixels, bool bold, Rgb c) {
  FT_Face face = TheFonts().Face(bold);
  if (!face) return 0;
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels));
  double pen = x;
  for (unsigned char ch : text) {
    // A character that fails to load is skipped without moving the pen; TextWidth leaves it out as
    // well, so centring still agrees.
    if (FT_Load_Char(face, ch, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL)) continue;
    const FT_GlyphSlot g = face->glyph;
    const int left = static_cast<int>(std::lround(pen)) + g->bitmap_left;
    const int top = static_cast<int>(std::lround(y)) - g->bitmap_top;
    for (unsigned row = 0; row < g->bitmap.rows; ++row)
      for (unsigned col = 0; col < g->bitmap.width; ++col) {
        double a = g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col] / 255.0;
        Blend(left + static_cast<int>(col), top + static_cast<int>(row), c, a);
      }
    // FreeType counts advances in 64ths of a pixel: 544 is 8.5. The pen keeps the fraction, and
    // rounding happens per glyph, so errors do not add up.
    pen += g->advance.x / 64.0;
  }
  return static_cast<int>(std::lround(pen - x));
}
int Canvas::TextWidth(const std::string& text, int pixels, bool bold) {
  FT_Face face = TheFonts().Face(bold);
  if (!face) return 0;
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels));
  double w = 0;
  for (unsigned char ch : text)
    if (!FT_Load_Char(face, ch, FT_LOAD_DEFAULT)) w += face->glyph->advance.x / 64.0;
  return static_cast<int>(std::lround(w));
}
void Canvas::TextCentred(const std::string& text, double cx, double y, int pixels, bool bold, Rgb c) {
  Text(text, cx - TextWidth(text, pixels, bold) / 2.0, y, pixels, bold, c);
}

void Canvas::Paste(const Canvas& from, int x, int y) {
  for (int j = 0; j < from.h_; ++j)
    for (int i = 0; i < from.w_; ++i) {
      Rgb c = from.Get(i, j);
      if (!(c == kKey)) Set(x + i, y + j, c);
    }
}

std::vector<uint8_t> Canvas::Indexed(bool dither) const {
  std::vector<uint8_t> out(px_.size());
  const auto& pal = Palette();
  // Two rows of errors, three channels each, with a spare column at either side so that x - 1 and
  // x + 1 need no checks at the borders.
  std::vector<double> err(static_cast<size_t>((w_ + 2) * 2 * 3), 0.0);
  auto E = [&](int row, int x, int ch) -> double& {
    return err[static_cast<size_t>(((row & 1) * (w_ + 2) + x + 1) * 3 + ch)];
  };
  for (int y = 0; y < h_; ++y) {
    // The row below shares its storage with the row above, which is done with, so it must be
    // cleared before this row adds to it.
    for (int x = -1; x <= w_; ++x)
      for (int ch = 0; ch < 3; ++ch) E(y + 1, x, ch) = 0;
    for (int x = 0; x < w_; ++x) {
      Rgb c = px_[static_cast<size_t>(y * w_ + x)];
      // Key pixels keep their exact index and neither take nor pass on error, so dithering leaves
      // the transparent parts whole.
      if (c == kKey || !dither) {
        out[static_cast<size_t>(y * w_ + x)] = Nearest(c);
        continue;
      }
      double v[3] = {c.r + E(y, x, 0), c.g + E(y, x, 1), c.b + E(y, x, 2)};
      Rgb want{Clamp8(v[0]), Clamp8(v[1]), Clamp8(v[2])};
      uint8_t idx = Nearest(want);
      out[static_cast<size_t>(y * w_ + x)] = idx;
      const Rgb got = pal[idx];
      // The error is measured from the unclamped value, so what the clamp cut off is passed on
      // too. The shares 7, 3, 5 and 1 sixteenths add up to the whole.
      const double e[3] = {v[0] - got.r, v[1] - got.g, v[2] - got.b};
      for (int ch = 0; ch < 3; ++ch) {
        E(y, x + 1, ch) += e[ch] * 7 / 16;
        E(y + 1, x - 1, ch) += e[ch] * 3 / 16;
        E(y + 1, x, ch) += e[ch] * 5 / 16;
        E(y + 1, x + 1, ch) += e[ch] * 1 / 16;
      }
    }
  }
  return out;
}

namespace {
// A 40-byte header and 256 colours of 4 bytes, blue first, make 1064 bytes. The picture is one
// plane of 8 bits without compression, and a positive height means that rows come bottom-up.
void PutInfo(std::vector<uint8_t>& o, int w, int h, uint32_t imageBytes) {
  Put32(o, 40);
  Put32(o, static_cast<uint32_t>(w));
  Put32(o, static_cast<uint32_t>(h));
  Put16(o, 1);
  Put16(o, 8);
  Put32(o, 0);
  Put32(o, imageBytes);
  Put32(o, 2835);
  Put32(o, 2835);
  Put32(o, 256);
  Put32(o, 0);
  for (Rgb c : Palette()) {
    o.push_back(c.b);
    o.push_back(c.g);
    o.push_back(c.r);
    o.push_back(0);
  }
}
// Rows are padded to whole 32-bit units: 5 pixels at 8 bits take 8 bytes, and so do 33 pixels at 1
// bit.
size_t Stride(int w, int bits) { return (static_cast<size_t>(w) * static_cast<size_t>(bits) + 31) / 32 * 4; }

// An icon or cursor image: the 8-bit colour rows then the 1-bit mask, both bottom-up.
std::vector<uint8_t> IconImage(const Canvas& c) {
  std::vector<uint8_t> o;
  const size_t xorStride = Stride(c.Width(), 8), andStride = Stride(c.Width(), 1);
  // The height is doubled because the header counts the colour rows and the mask rows together.
  PutInfo(o, c.Width(), c.Height() * 2,
          static_cast<uint32_t>((xorStride + andStride) * static_cast<size_t>(c.Height())));
  const std::vector<uint8_t> idx = c.Indexed(false);
  for (int y = c.Height() - 1; y >= 0; --y) {
    size_t start = o.size();
    // Transparent pixels get index 0, black, because the colour rows are combined by XOR with the
    // background that the mask lets through.
    for (int x = 0; x < c.Width(); ++x)
      o.push_back(c.Get(x, y) == kKey ? 0 : idx[static_cast<size_t>(y * c.Width() + x)]);
    o.resize(start + xorStride, 0);
  }
  for (int y = c.Height() - 1; y >= 0; --y) {
    std::vector<uint8_t> row(andStride, 0);
    // A set bit means transparent, with the leftmost pixel in the highest bit: x = 10 is byte 1,
    // bit 0x20.
    for (int x = 0; x < c.Width(); ++x)
      if (c.Get(x, y) == kKey) row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    o.insert(o.end(), row.begin(), row.end());
  }
  return o;
}

std::vector<uint8_t> Directory(uint16_t type, const std::vector<const Canvas*>& images, int hotX, int hotY) {
  std::vector<std::vector<uint8_t>> bodies;
  for (const Canvas* c : images) bodies.push_back(IconImage(*c));
  std::vector<uint8_t> o;
  Put16(o, 0);
  Put16(o, type);
  Put16(o, static_cast<uint32_t>(images.size()));
  // Image bodies start after the 6-byte header and the 16-byte entries: with two images, at 38.
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    // One byte holds the size, so 256 is written as 0, which is how the format spells it.
    o.push_back(static_cast<uint8_t>(images[i]->Width() & 0xFF));
    o.push_back(static_cast<uint8_t>(images[i]->Height() & 0xFF));
    o.push_back(0);
    o.push_back(0);
    // Cursors keep the hot spot in the two fields where icons keep planes and bit count.
    Put16(o, type == 2 ? static_cast<uint32_t>(hotX) : 1);
    Put16(o, type == 2 ? static_cast<uint32_t>(hotY) : 8);
    Put32(o, static_cast<uint32_t>(bodies[i].size()));
    Put32(o, offset);
    offset += static_cast<uint32_t>(bodies[i].size());
  }
  for (const auto& b : bodies) o.insert(o.end(), b.begin(), b.end());
  return o;
}
}  // namespace

std::vector<uint8_t> BmpFile(const Canvas& c, bool dither) {
  const size_t stride = Stride(c.Width(), 8);
  const uint32_t image = static_cast<uint32_t>(stride * static_cast<size_t>(c.Height()));
  std::vector<uint8_t> o = {'B', 'M'};
  Put32(o, 14 + 40 + 1024 + image);
  Put32(o, 0);
  Put32(o, 14 + 40 + 1024);
  PutInfo(o, c.Width(), c.Height(), image);
  const std::vector<uint8_t> idx = c.Indexed(dither);
  for (int y = c.Height() - 1; y >= 0; --y) {
    size_t start = o.size();
    o.insert(o.end(), idx.begin() + y * c.Width(), idx.begin() + (y + 1) * c.Width());
    o.resize(start + stride, 0);
  }
  return o;
}

std::vector<uint8_t> IconFile(const std::vector<const Canvas*>& images) { return Directory(1, images, 0, 0); }
std::vector<uint8_t> CursorFile(const Canvas& c, int hotX, int hotY) { return Directory(2, {&c}, hotX, hotY); }

std::vector<uint8_t> WaveFile(const std::vector<int16_t>& samples, int rate) {
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  std::vector<uint8_t> o = {'R', 'I', 'F', 'F'};
  // The RIFF size leaves out its own first 8 bytes, so a file of 44 + data bytes says 36 + data.
  Put32(o, 36 + data);
  for (char ch : std::string("WAVEfmt ")) o.push_back(static_cast<uint8_t>(ch));
  Put32(o, 16);
  Put16(o, 1);  // PCM
  Put16(o, 1);  // mono
  Put32(o, static_cast<uint32_t>(rate));
  Put32(o, static_cast<uint32_t>(rate * 2));
  Put16(o, 2);
  Put16(o, 16);
  for (char ch : std::string("data")) o.push_back(static_cast<uint8_t>(ch));
  Put32(o, data);
  for (int16_t s : samples) Put16(o, static_cast<uint16_t>(s));
  return o;
}

namespace {
void PutId(std::vector<uint8_t>& o, const char* id) { o.insert(o.end(), id, id + 4); }
// A RIFF chunk (or, with a type, a list) around `body`, padded to an even size.
std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& body, const char* type = nullptr) {
  std::vector<uint8_t> o;
  PutId(o, id);
  // A list's type counts as part of its size; the padding byte added below does not.
  Put32(o, static_cast<uint32_t>(body.size() + (type ? 4 : 0)));
  if (type) PutId(o, type);
  o.insert(o.end(), body.begin(), body.end());
  if (o.size() & 1) o.push_back(0);
  return o;
}
}  // namespace

// The first frame sets the picture size for the clip. The result is empty when there are no frames
// or the rate is not positive, which also guards the division below.
std::vector<uint8_t> ClipFile(const std::vector<Canvas>& frames, int framesPerSecond, const std::vector<int16_t>& sound,
                              int soundRate) {
  if (frames.empty() || framesPerSecond <= 0) return {};
  const int w = frames[0].Width(), h = frames[0].Height();
  const size_t stride = Stride(w, 8);
  const auto count = static_cast<uint32_t>(frames.size());
  std::vector<uint8_t> avih;
  Put32(avih, 1000000u / static_cast<uint32_t>(framesPerSecond));
  for (int i = 0; i < 3; ++i) Put32(avih, 0);
  Put32(avih, count);
  Put32(avih, 0);
  Put32(avih, sound.empty() ? 1 : 2);  // streams
  Put32(avih, 0);
  Put32(avih, static_cast<uint32_t>(w));
  Put32(avih, static_cast<uint32_t>(h));
  for (int i = 0; i < 4; ++i) Put32(avih, 0);
  std::vector<uint8_t> strh;
  PutId(strh, "vids");
  for (int i = 0; i < 2; ++i) Put32(strh, 0);  // handler, flags
  Put32(strh, 0);                              // priority, language
  Put32(strh, 0);                              // initial frames
  // The rate that follows is divided by this scale, so 1 makes it plain frames per second, and the
  // length further down counts frames.
  Put32(strh, 1);                              // scale
  Put32(strh, static_cast<uint32_t>(framesPerSecond));
  Put32(strh, 0);
  Put32(strh, count);
  for (int i = 0; i < 3; ++i) Put32(strh, 0);
  for (int i = 0; i < 4; ++i) Put16(strh, 0);
  std::vector<uint8_t> strf;
  PutInfo(strf, w, h, static_cast<uint32_t>(stride * static_cast<size_t>(h)));
  std::vector<uint8_t> strl = Chunk("strh", strh);
  const std::vector<uint8_t> format = Chunk("strf", strf);
  strl.insert(strl.end(), format.begin(), format.end());
  std::vector<uint8_t> hdrl = Chunk("avih", avih);
  const std::vector<uint8_t> stream = Chunk("LIST", strl, "strl");
  hdrl.insert(hdrl.end(), stream.begin(), stream.end());
  if (!sound.empty()) {
    // 16-bit mono PCM as the second stream.
    std::vector<uint8_t> ash;
    PutId(ash, "auds");
    for (int i = 0; i < 4; ++i) Put32(ash, 0);  // handler, flags, priority and language, initial frames
    // The same fields count samples here: the rate is samples per second and the length their
    // number, each of 2 bytes.
    Put32(ash, 1);                              // scale
    Put32(ash, static_cast<uint32_t>(soundRate));
    Put32(ash, 0);
    Put32(ash, static_cast<uint32_t>(sound.size()));
    Put32(ash, 0);
    Put32(ash, 0);
    Put32(ash, 2);  // sample size
    for (int i = 0; i < 4; ++i) Put16(ash, 0);
    std::vector<uint8_t> wave;
    Put16(wave, 1);
    Put16(wave, 1);
    Put32(wave, static_cast<uint32_t>(soundRate));
    Put32(wave, static_cast<uint32_t>(soundRate) * 2);
    Put16(wave, 2);
    Put16(wave, 16);
    std::vector<uint8_t> astrl = Chunk("strh", ash);
    const std::vector<uint8_t> aformat = Chunk("strf", wave);
    astrl.insert(astrl.end(), aformat.begin(), aformat.end());
    const std::vector<uint8_t> astream = Chunk("LIST", astrl, "strl");
    hdrl.insert(hdrl.end(), astream.begin(), astream.end());
  }
  // Chunk names begin with the stream number, 00 for pictures and 01 for sound, in the order of
  // the stream lists in the header.
  std::vector<uint8_t> movi;
  for (const Canvas& f : frames) {
    const std::vector<uint8_t> idx = f.Indexed(false);
    std::vector<uint8_t> rows;
    // Rows follow the first frame's size: a smaller frame is filled up with index 0, black, and a
    // larger one loses its right and bottom parts.
    for (int y = h - 1; y >= 0; --y) {
      const size_t start = rows.size();
      if (y < f.Height()) {
        const int n = std::min(w, f.Width());
        rows.insert(rows.end(), idx.begin() + y * f.Width(), idx.begin() + y * f.Width() + n);
      }
      rows.resize(start + stride, 0);
    }
    const std::vector<uint8_t> chunk = Chunk("00db", rows);
    movi.insert(movi.end(), chunk.begin(), chunk.end());
  }
  // The whole sound goes into one chunk behind the last frame, not interleaved with the pictures.
  if (!sound.empty()) {
    std::vector<uint8_t> bytes;
    for (int16_t v : sound) Put16(bytes, static_cast<uint16_t>(v));
    const std::vector<uint8_t> chunk = Chunk("01wb", bytes);
    movi.insert(movi.end(), chunk.begin(), chunk.end());
  }
  std::vector<uint8_t> body = Chunk("LIST", hdrl, "hdrl");
  const std::vector<uint8_t> media = Chunk("LIST", movi, "movi");
  body.insert(body.end(), media.begin(), media.end());
  return Chunk("RIFF", body, "AVI ");
}

// The regular face alone decides: bold falls back to it, so once it is loaded both kinds of text
// can be drawn.
bool HaveFonts() { return TheFonts().regular != nullptr; }

}  // namespace qz::paint
