// The objects behind GDI handles and the one lock that guards them. Internal to platform/gdi.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "base/handles.h"
#include "gdi/gdi.h"

namespace qz::gdi {

// Every GDI call holds this lock; the helpers below assume it is held.
std::mutex& GdiLock();

// Base of the selectable objects: counts the device contexts it is selected into, so DeleteObject can
// refuse while it is in use. Stock objects ignore deletion and may sit in any number of contexts.
class GdiObject : public HandleObject {
 public:
  bool stock = false;
  int selectedCount = 0;
};

// A rectangle of pixels, rows addressed from the top whatever the storage order.
struct PixelView {
  const uint8_t* bits = nullptr;
  int width = 0;
  int height = 0;
  int bitCount = 0;
  size_t stride = 0;
  bool bottomUp = false;
  // Rows present, in storage order (SetDIBitsToDevice hands over only some of a picture's rows).
  int firstStored = 0;
  int storedCount = 0;
  const RGBQUAD* colors = nullptr;
  int colorCount = 0;
  bool monochromeDevice = false;  // a 1-bit device bitmap: 0 is the text colour, 1 the background
  bool fourthBytesZero = false;   // 32-bit pixels known to hold 0 in their fourth byte

  const uint8_t* Row(int y) const {
    int s = bottomUp ? height - 1 - y : y;
    if (s < firstStored || s >= firstStored + storedCount) return nullptr;
    return bits + static_cast<size_t>(s - firstStored) * stride;
  }
};

// A 32-bit device bitmap (not a DIB section) keeps 0 in every pixel's fourth byte: nothing but this
// library writes its bytes, and every write here clears it.
class Bitmap : public GdiObject {
 public:
  ObjectKind Kind() const override { return ObjectKind::Bitmap; }
  int width = 1;
  int height = 1;
  int bitCount = 1;
  size_t stride = 2;
  bool dibSection = false;
  bool bottomUp = false;  // DIB sections stored bottom-up; device bitmaps top-down
  std::vector<uint8_t> pixels;
  std::vector<RGBQUAD> colors;  // for 1 to 8 bits per pixel
  BITMAPINFOHEADER header{};    // what a DIB section was created with
  // Every pixel is black but not yet written: a memory context's clear of the whole bitmap is deferred,
  // and a draw that writes every pixel makes it moot. Only 32-bit device bitmaps, whose bytes nobody
  // outside this library reaches, are ever pending. Settle() before reading or partly writing pixels.
  bool pendingClear = false;

  void Settle() {
    if (!pendingClear) return;
    std::memset(pixels.data(), 0, pixels.size());
    pendingClear = false;
  }
  PixelView View() const;
  uint8_t* MutableRow(int y) { return pixels.data() + static_cast<size_t>(bottomUp ? height - 1 - y : y) * stride; }
};

class Brush : public GdiObject {
 public:
  ObjectKind Kind() const override { return ObjectKind::Brush; }
  LOGBRUSH log{};
  // A pattern brush's own copy of its bitmap, tiled from the device origin.
  std::shared_ptr<const Bitmap> pattern;
};

class Pen : public GdiObject {
 public:
  ObjectKind Kind() const override { return ObjectKind::Pen; }
  LOGPEN log{};
};

class Palette : public GdiObject {
 public:
  ObjectKind Kind() const override { return ObjectKind::Palette; }
  std::vector<PALETTEENTRY> entries;
};

// An object selected into a context, with the token SelectObject hands back.
template <class T>
struct Selected {
  uint32_t token = 0;
  std::shared_ptr<T> object;
  T* operator->() const { return object.get(); }
  explicit operator bool() const { return object != nullptr; }
};

// What a font maps to for drawing; the text code's own, made on first use under the GDI lock.
struct FontFace;

class Font : public GdiObject {
 public:
  ObjectKind Kind() const override { return ObjectKind::Font; }
  LOGFONTA log{};
  std::shared_ptr<FontFace> face;
};

class Region : public GdiObject {
 public:
  ObjectKind Kind() const override { return ObjectKind::Region; }
  std::vector<RECT> rects;  // disjoint, in bands from the top, each band's rectangles from the left
};

// Logical to device: (l - windowOrg) * viewportExt / windowExt + viewportOrg; extents are 1 in MM_TEXT.
struct Mapping {
  int mode = MM_TEXT;
  POINT windowOrg{0, 0};
  POINT viewportOrg{0, 0};
  SIZE windowExt{1, 1};
  SIZE viewportExt{1, 1};
};

struct DcState {
  Selected<Bitmap> bitmap;
  Selected<Brush> brush;
  Selected<Pen> pen;
  Selected<Palette> palette;
  Selected<Font> font;
  COLORREF bkColor = RGB(255, 255, 255);
  COLORREF textColor = RGB(0, 0, 0);
  int bkMode = OPAQUE;
  UINT textAlign = 0;    // SetTextAlign's TA_ flags
  POINT position{0, 0};  // logical
  Mapping mapping;
  bool hasClip = false;
  std::vector<RECT> clip;  // bitmap coordinates, disjoint, when hasClip
  // A window DC's place on its surface: device (0,0) is the bitmap's `origin`, and nothing outside
  // `limit` (bitmap coordinates) is drawn whatever the application clips to. A window DC always has a
  // clip, kept inside the limit. Memory DCs have neither.
  POINT origin{0, 0};
  bool hasLimit = false;
  std::vector<RECT> limit;
};

struct PrinterState;  // gdi/printer.cpp

class DeviceContext : public HandleObject {
 public:
  ObjectKind Kind() const override { return ObjectKind::DeviceContext; }
  ~DeviceContext() override;
  DcState state;
  std::vector<DcState> saved;
  HWND window = nullptr;  // a window DC's window, drawing into the surface of `top`
  HWND top = nullptr;
  bool windowDc = false;                  // any DC of a window or of the screen, as opposed to a memory DC
  std::shared_ptr<PrinterState> printer;  // a printer DC's document and page
};

std::shared_ptr<DeviceContext> LookupDc(HDC hdc);
std::shared_ptr<Palette> DefaultPalette();
// The brush of a system colour (COLOR_*); null out of range. Safe under the GDI lock.
std::shared_ptr<Brush> SysColorBrush(int index);
// A window DC drawing into `surface` (0 when the table is full).
uint32_t InsertWindowDcLocked(HWND window, HWND top, std::shared_ptr<Bitmap> surface, POINT origin,
                              std::vector<RECT> limit);
// Reads a pixel's raw value and its colour.
uint32_t ReadRaw(const PixelView& view, const uint8_t* row, int x);
COLORREF ColorOfRaw(const PixelView& view, uint32_t raw);
// Logical to bitmap coordinates and back (the mapping, then a window DC's origin).
POINT ToDevice(const DcState& s, int64_t x, int64_t y);
POINT ToLogical(const DcState& s, int64_t x, int64_t y);
// A logical rectangle in device coordinates, corners put in order.
RECT RectToDevice(const DcState& s, const RECT& r);
// Fills r (device coordinates) with the brush through the context's clip.
void FillDeviceRect(const DcState& state, const RECT& r, const std::shared_ptr<Brush>& brush);

// One colour resolved once for the context's bitmap, then filled into device rectangles through the
// context's clip: what text runs and solid brushes draw with, copying no context state and allocating
// nothing per rectangle. The context must outlive the painter and stay unchanged while it is used.
class SolidPainter {
 public:
  SolidPainter(const DcState& state, COLORREF color);
  void Fill(const RECT& r) const;
  // The colour in the bitmap's format.
  uint32_t raw() const { return raw_; }

 private:
  const DcState& state_;
  Bitmap& bitmap_;
  uint32_t raw_;
};
// Many small rectangles (glyph runs) in one colour, within a limit (device coordinates) as well as the
// context's clip. Where the clip is one rectangle at most and the bitmap has 8, 24 or 32 bits a pixel,
// limit, clip and bitmap bounds are met once and each rectangle is stored straight into the rows; other
// contexts fill through SolidPainter. The same rules as SolidPainter's hold for the context.
class RunPainter {
 public:
  RunPainter(const DcState& state, COLORREF color, const RECT& limit);
  void Fill(int64_t left, int64_t top, int64_t right, int64_t bottom) const {
    if (!direct_) return FillThroughClip(left, top, right, bottom);
    const int64_t l = std::max<int64_t>(left, bound_.left), r = std::min<int64_t>(right, bound_.right);
    const int64_t t = std::max<int64_t>(top, bound_.top), b = std::min<int64_t>(bottom, bound_.bottom);
    if (l >= r || t >= b) return;
    const auto n = static_cast<size_t>(r - l);
    uint8_t* row = base_ + t * pitch_ + l * pixelBytes_;
    for (int64_t y = t; y < b; ++y, row += pitch_) {
      switch (pixelBytes_) {
        case 1:
          std::memset(row, pixel_[0], n);
          break;
        case 4:
          for (size_t i = 0; i < n; ++i) std::memcpy(row + 4 * i, pixel_, 4);
          break;
        default:
          for (size_t i = 0; i < n; ++i) std::memcpy(row + 3 * i, pixel_, 3);
          break;
      }
    }
  }

 private:
  void FillThroughClip(int64_t left, int64_t top, int64_t right, int64_t bottom) const;

  SolidPainter painter_;
  RECT limit_;
  bool direct_ = false;
  RECT bound_{};             // limit, clip and bitmap met, when direct_
  uint8_t* base_ = nullptr;  // row 0 (bitmap coordinates)
  ptrdiff_t pitch_ = 0;      // from a row to the next below it
  int pixelBytes_ = 0;
  uint8_t pixel_[4] = {};  // the pixel's bytes, a fourth one zero
};
// Sets the clip to a copy of the region (device coordinates; none for null) within the DC's limit; answers
// the clip's kind.
int SelectClipLocked(DeviceContext& dc, const Region* region);
// Region arithmetic on canonical rectangle lists.
std::vector<RECT> CombineRects(const std::vector<RECT>& a, const std::vector<RECT>& b, int mode);
// NULLREGION, SIMPLEREGION or COMPLEXREGION.
int KindOfRects(const std::vector<RECT>& rects);

}  // namespace qz::gdi
