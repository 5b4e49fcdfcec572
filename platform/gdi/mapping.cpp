// Mapping modes: the window (logical) and viewport (device) origins and extents of a context.
#include <algorithm>
#include <cmath>

#include "gdi/gdiobjects.h"

namespace qz::gdi {
namespace {

// Rounds to the nearest whole number with halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
// The limits are applied while the value is still a long long; narrowing first would wrap a large
// coordinate round to the other side.
LONG Clamp(double v) {
  return static_cast<LONG>(
      std::clamp(std::llround(v), static_cast<long long>(INT32_MIN), static_cast<long long>(INT32_MAX)));
}

}  // namespace

// With window origin 10, window extent 1, viewport extent 2, viewport origin 5 and surface origin
// 100, x = 30 gives (30 - 10) * 2 + 5 + 100 = 125. Window extents must not be zero, which
// SetExtent ensures.
POINT ToDevice(const DcState& s, int64_t x, int64_t y) {
  const Mapping& m = s.mapping;
  const double fx = static_cast<double>(m.viewportExt.cx) / m.windowExt.cx;
  const double fy = static_cast<double>(m.viewportExt.cy) / m.windowExt.cy;
  return {Clamp(static_cast<double>(x - m.windowOrg.x) * fx + m.viewportOrg.x + s.origin.x),
          Clamp(static_cast<double>(y - m.windowOrg.y) * fy + m.viewportOrg.y + s.origin.y)};
}

// Undoes ToDevice in reverse order, dividing by the viewport extents. Rounding makes the trip
// inexact when scaling down: at half size 3 maps to 2, which maps back to 4.
POINT ToLogical(const DcState& s, int64_t x, int64_t y) {
  const Mapping& m = s.mapping;
  const double fx = static_cast<double>(m.windowExt.cx) / m.viewportExt.cx;
  const double fy = static_cast<double>(m.windowExt.cy) / m.viewportExt.cy;
  return {Clamp(static_cast<double>(x - s.origin.x - m.viewportOrg.x) * fx + m.windowOrg.x),
          Clamp(static_cast<double>(y - s.origin.y - m.viewportOrg.y) * fy + m.windowOrg.y)};
}

// A negative extent mirrors an axis: with a y scale of -1, top 10 and bottom 20 become -10 and
// -20, and are put in order as -20 and -10.
RECT RectToDevice(const DcState& s, const RECT& r) {
  const POINT a = ToDevice(s, r.left, r.top), b = ToDevice(s, r.right, r.bottom);
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

}  // namespace qz::gdi

using namespace qz;
using namespace qz::gdi;

namespace {
template <class F>
BOOL WithMapping(HDC hdc, F f) {
  // Held while f runs. The mutex is not recursive, so f must not call a public GDI function that
  // takes it again.
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  return dc ? f(dc->state) : FALSE;
}
}  // namespace

int SetMapMode(HDC hdc, int mode) {
  if (mode != MM_TEXT && mode != MM_ISOTROPIC && mode != MM_ANISOTROPIC) return 0;
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  if (!dc) return 0;
  Mapping& m = dc->state.mapping;
  const int previous = m.mode;
  m.mode = mode;
  // MM_TEXT is one to one, so the extents go back to 1 but the origins stay. Entering a scalable
  // mode keeps the current extents.
  if (mode == MM_TEXT) m.windowExt = m.viewportExt = {1, 1};
  return previous;
}

int GetMapMode(HDC hdc) {
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  return dc ? dc->state.mapping.mode : 0;
}

BOOL SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT previous) {
  return WithMapping(hdc, [&](DcState& s) {
    if (previous) *previous = s.mapping.windowOrg;
    s.mapping.windowOrg = {x, y};
    return TRUE;
  });
}

BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT previous) {
  return WithMapping(hdc, [&](DcState& s) {
    if (previous) *previous = s.mapping.viewportOrg;
    s.mapping.viewportOrg = {x, y};
    return TRUE;
  });
}

namespace {
// The member pointer picks the window or viewport extent. The old value is handed out before the
// checks, so it is filled in even when nothing changes.
BOOL SetExtent(HDC hdc, int x, int y, SIZE* previous, SIZE Mapping::*which) {
  return WithMapping(hdc, [&](DcState& s) {
    if (previous) *previous = s.mapping.*which;
    // Extents mean something only in the scalable modes; a zero extent would divide by zero.
    if (s.mapping.mode == MM_TEXT) return TRUE;
    if (x == 0 || y == 0) return FALSE;
    s.mapping.*which = {x, y};
    return TRUE;
  });
}
}  // namespace

BOOL SetWindowExtEx(HDC hdc, int x, int y, SIZE* previous) {
  return SetExtent(hdc, x, y, previous, &Mapping::windowExt);
}

BOOL SetViewportExtEx(HDC hdc, int x, int y, SIZE* previous) {
  return SetExtent(hdc, x, y, previous, &Mapping::viewportExt);
}

BOOL LPtoDP(HDC hdc, LPPOINT points, int count) {
  return WithMapping(hdc, [&](DcState& s) {
    if (points == nullptr || count < 0) return FALSE;
    // Device coordinates are the DC's own, not the surface's.
    for (int i = 0; i < count; ++i) {
      const POINT p = ToDevice(s, points[i].x, points[i].y);
      // ToDevice includes the window DC's place on its surface; it is taken off again here, and
      // DPtoLP adds it before converting back.
      points[i] = {p.x - s.origin.x, p.y - s.origin.y};
    }
    return TRUE;
  });
}

BOOL DPtoLP(HDC hdc, LPPOINT points, int count) {
  return WithMapping(hdc, [&](DcState& s) {
    if (points == nullptr || count < 0) return FALSE;
    for (int i = 0; i < count; ++i)
      points[i] = ToLogical(s, int64_t{points[i].x} + s.origin.x, int64_t{points[i].y} + s.origin.y);
    return TRUE;
  });
}
