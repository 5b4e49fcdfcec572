// Rectangles and lines drawn with brushes and pens.
#include <cstdlib>

#include "gdi/gdiobjects.h"
#include "gdi/syscolors.h"

namespace qz::gdi {
namespace {

std::shared_ptr<Brush> LookupBrush(HBRUSH h) {
  // A system colour index plus one stands for that colour's brush, as in a class background.
  const uint32_t v = TokenOf(h);
  // Values 1 to 25 are taken as colours before the handle table is asked: 1 gives index 0 and 25
  // gives index 24.
  if (v >= 1 && v <= static_cast<uint32_t>(kSysColorCount)) return SysColorBrush(static_cast<int>(v) - 1);
  return HandleTable::Instance().LookupAs<Brush>(TokenOf(h), ObjectKind::Brush);
}

// The brush gets no handle; it lives as long as the shared pointer.
std::shared_ptr<Brush> SolidBrush(COLORREF c) {
  auto b = std::make_shared<Brush>();
  b->log = {BS_SOLID, c, 0};
  return b;
}

// A null-style brush is valid but paints nothing, so callers skip the fill and still succeed.
bool Usable(const std::shared_ptr<Brush>& b) { return b && b->log.lbStyle != BS_NULL; }

// Draws four strips. The sides run between the top and bottom strips, so corners aren't painted
// twice: for {0, 0, 10, 8} and width 2, the strips cover rows 0-2 and 6-8, and the sides rows 2-6.
// The clamps keep a wide strip within r.
void Frame(const DcState& s, const RECT& r, const std::shared_ptr<Brush>& b, LONG width) {
  FillDeviceRect(s, {r.left, r.top, r.right, std::min(r.bottom, r.top + width)}, b);
  FillDeviceRect(s, {r.left, std::max(r.top, r.bottom - width), r.right, r.bottom}, b);
  FillDeviceRect(s, {r.left, r.top + width, std::min(r.right, r.left + width), r.bottom - width}, b);
  FillDeviceRect(s, {std::max(r.left, r.right - width), r.top + width, r.right, r.bottom - width}, b);
}

}  // namespace
}  // namespace qz::gdi

using namespace qz;
using namespace qz::gdi;

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  auto b = LookupBrush(brush);
  if (!dc || !b || rect == nullptr) return FALSE;
  // An empty or reversed rectangle draws nothing yet still returns TRUE; FALSE is kept for bad
  // arguments.
  if (rect->left < rect->right && rect->top < rect->bottom && Usable(b))
    FillDeviceRect(dc->state, RectToDevice(dc->state, *rect), b);
  return TRUE;
}

int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  auto b = LookupBrush(brush);
  if (!dc || !b || rect == nullptr) return FALSE;
  if (rect->left < rect->right && rect->top < rect->bottom && Usable(b))
    Frame(dc->state, RectToDevice(dc->state, *rect), b, 1);
  return TRUE;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  if (!dc) return FALSE;
  RECT r = RectToDevice(dc->state, {left, top, right, bottom});
  const LOGPEN& pen = dc->state.pen->log;
  if (pen.lopnStyle == static_cast<UINT>(PS_NULL)) {
    // Without an outline the filled area is one pixel smaller each way.
    r.right -= 1;
    r.bottom -= 1;
    if (r.left < r.right && r.top < r.bottom && Usable(dc->state.brush.object))
      FillDeviceRect(dc->state, r, dc->state.brush.object);
    return TRUE;
  }
  if (r.left >= r.right || r.top >= r.bottom) return TRUE;
  // The outline lies inside the rectangle; wide pens grow inwards.
  const LONG width = std::max<LONG>(1, pen.lopnWidth.x);
  const RECT inner{r.left + width, r.top + width, r.right - width, r.bottom - width};
  // A wide pen can leave no interior: a 10-pixel rectangle with a pen of 5 is all outline.
  if (inner.left < inner.right && inner.top < inner.bottom && Usable(dc->state.brush.object))
    FillDeviceRect(dc->state, inner, dc->state.brush.object);
  Frame(dc->state, r, SolidBrush(pen.lopnColor), width);
  return TRUE;
}

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT previous) {
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  if (!dc) return FALSE;
  // The old position is handed out before it is overwritten, in logical coordinates as stored.
  if (previous) *previous = dc->state.position;
  dc->state.position = {x, y};
  return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  if (!dc) return FALSE;
  // The start must be converted before the position is replaced. The position moves even when a
  // null pen draws nothing.
  const POINT from = ToDevice(dc->state, dc->state.position.x, dc->state.position.y);
  dc->state.position = {x, y};
  const POINT to = ToDevice(dc->state, x, y);
  x = to.x, y = to.y;
  const LOGPEN& pen = dc->state.pen->log;
  if (pen.lopnStyle == static_cast<UINT>(PS_NULL)) return TRUE;
  auto brush = SolidBrush(pen.lopnColor);
  // Bresenham from the current position up to, not including, the end point; points off the bitmap are
  // stepped over, not drawn.
  int64_t x0 = from.x, y0 = from.y;
  // 64-bit values keep the difference of two far-apart coordinates from overflowing. dy is held
  // negative, as the error term needs.
  const int64_t dx = std::llabs(int64_t{x} - x0), dy = -std::llabs(int64_t{y} - y0);
  const int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
  int64_t err = dx + dy;
  const Bitmap& bm = *dc->state.bitmap.object;
  // A line whose two ends map to the same pixel draws nothing.
  while (x0 != x || y0 != y) {
    if (x0 >= 0 && y0 >= 0 && x0 < bm.width && y0 < bm.height) {
      const LONG px = static_cast<LONG>(x0), py = static_cast<LONG>(y0);
      FillDeviceRect(dc->state, {px, py, px + 1, py + 1}, brush);
    }
    // Taken once, because the first step changes err before the second test. From (0, 0) to (3,
    // 1), dx = 3, dy = -1 and err starts at 2; the loop paints (0, 0), (1, 0) and (2, 1), then
    // stops at (3, 1).
    const int64_t e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
  return TRUE;
}
