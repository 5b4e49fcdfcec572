// The framework's point, size and rectangle: the Win32 structures with the arithmetic the framework's
// users write every day. Each converts to the structure's pointer, so it goes wherever the API wants one.
#pragma once

#include "base/rect.h"

// Adds no data and no virtual functions, so it keeps the layout of SIZE; the implicit constructor
// from SIZE lets API results be used directly.
class CSize : public SIZE {
 public:
  CSize() : SIZE{0, 0} {}
  CSize(int cx_, int cy_) : SIZE{cx_, cy_} {}
  CSize(SIZE s) : SIZE(s) {}

  bool operator==(const SIZE& o) const { return cx == o.cx && cy == o.cy; }
  CSize operator+(SIZE o) const { return CSize(cx + o.cx, cy + o.cy); }
  CSize operator-(SIZE o) const { return CSize(cx - o.cx, cy - o.cy); }
};

class CPoint : public POINT {
 public:
  CPoint() : POINT{0, 0} {}
  CPoint(int x_, int y_) : POINT{x_, y_} {}
  CPoint(POINT p) : POINT(p) {}

  void Offset(int dx, int dy) {
    x += dx;
    y += dy;
  }
  bool operator==(const POINT& o) const { return x == o.x && y == o.y; }
  CPoint operator+(SIZE s) const { return CPoint(x + s.cx, y + s.cy); }
  CPoint operator-(SIZE s) const { return CPoint(x - s.cx, y - s.cy); }
  // The difference of two points is a size, while a point plus or minus a size stays a point.
  CSize operator-(POINT o) const { return CSize(x - o.x, y - o.y); }
  operator LPPOINT() { return this; }
};

// Right and bottom are exclusive, so Width is right - left with no 1 added, and it is negative
// when the sides are swapped.
class CRect : public RECT {
 public:
  CRect() : RECT{0, 0, 0, 0} {}
  CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  CRect(const RECT& r) : RECT(r) {}
  // Point (10, 20) with size 30 x 40 becomes left 10, top 20, right 40, bottom 60.
  CRect(POINT topLeft, SIZE size) : RECT{topLeft.x, topLeft.y, topLeft.x + size.cx, topLeft.y + size.cy} {}

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  CSize Size() const { return CSize(Width(), Height()); }
  CPoint TopLeft() const { return CPoint(left, top); }
  CPoint BottomRight() const { return CPoint(right, bottom); }
  CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }

  // Empty means no area, null means four zeros: {5, 5, 5, 9} is empty but not null.
  BOOL IsRectEmpty() const { return ::IsRectEmpty(this); }
  BOOL IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
  // The left and top edges count as inside, the right and bottom ones do not: {0, 0, 10, 10} holds
  // (9, 9) but not (10, 10).
  BOOL PtInRect(POINT pt) const { return ::PtInRect(this, pt); }
  void SetRect(int l, int t, int r, int b) { ::SetRect(this, l, t, r, b); }
  void SetRectEmpty() { ::SetRectEmpty(this); }
  void OffsetRect(int dx, int dy) { ::OffsetRect(this, dx, dy); }
  void OffsetRect(POINT delta) { ::OffsetRect(this, delta.x, delta.y); }
  // Each side moves, so the width changes by twice dx: {10, 10, 20, 20} inflated by 2, 2 is {8, 8,
  // 22, 22}.
  void InflateRect(int dx, int dy) { ::InflateRect(this, dx, dy); }
  void DeflateRect(int dx, int dy) { ::InflateRect(this, -dx, -dy); }
  // Overwrites this rectangle with the overlap of a and b; when they have none it becomes empty
  // and the result is FALSE.
  BOOL IntersectRect(LPCRECT a, LPCRECT b) { return ::IntersectRect(this, a, b); }
  BOOL UnionRect(LPCRECT a, LPCRECT b) { return ::UnionRect(this, a, b); }

  bool operator==(const RECT& o) const { return ::EqualRect(this, &o) != FALSE; }
  operator LPRECT() { return this; }
  operator LPCRECT() const { return this; }
};
