// Regions as canonical lists of rectangles: the plane is cut into horizontal bands at every edge, each
// band holds its disjoint x-intervals from the left, and touching bands with equal intervals merge. Two
// regions covering the same pixels therefore have equal lists, which EqualRgn relies on.
#include <algorithm>

#include "base/winerror.h"
#include "gdi/gdiobjects.h"

namespace qz::gdi {
namespace {

using Intervals = std::vector<std::pair<LONG, LONG>>;

// Walks a canonical list band by band as y only grows, so combining two regions is linear in their size.
class BandCursor {
 public:
  // Keeps a reference to the list, so the vector must outlive the cursor. CombineRects builds its
  // two cursors over its own arguments, which last for the whole walk.
  explicit BandCursor(const std::vector<RECT>& rects) : rects_(rects) {}
  // The x-intervals covering row y (already sorted and disjoint in a canonical list).
  Intervals At(LONG y) {
    while (next_ < rects_.size() && rects_[next_].bottom <= y) ++next_;
    Intervals out;
    // The rectangles of one band share a top, so the loop stops at the first one with another top.
    // If y falls in a gap above the next band, the top test fails at once and the row comes back
    // empty.
    for (size_t i = next_; i < rects_.size() && rects_[i].top <= y && rects_[i].top == rects_[next_].top; ++i)
      out.emplace_back(rects_[i].left, rects_[i].right);
    return out;
  }

 private:
  const std::vector<RECT>& rects_;
  // Index of the first rectangle not yet wholly above the queried row. It never moves back, so
  // rows must be asked for in rising order: after At(5), a band ending at 5 can no longer be
  // found.
  size_t next_ = 0;
};

// Intervals are half-open: with [0, 5), x = 0 is inside and x = 5 is not, so touching intervals
// never both claim a pixel.
bool Inside(const Intervals& iv, LONG x) {
  return std::any_of(iv.begin(), iv.end(), [&](auto p) { return p.first <= x && x < p.second; });
}

// Merges one row of each region. The edges of both cut the row into spans, each span is kept or
// dropped by the mode, and kept neighbours are joined again. With a = [0, 10), b = [5, 15) and
// RGN_XOR, the edges are 0, 5, 10, 15 and the result is [0, 5) and [10, 15).
Intervals Combine(const Intervals& a, const Intervals& b, int mode) {
  if (b.empty() && (mode == RGN_OR || mode == RGN_XOR || mode == RGN_DIFF)) return a;
  std::vector<LONG> xs;
  for (auto [l, r] : a) xs.push_back(l), xs.push_back(r);
  for (auto [l, r] : b) xs.push_back(l), xs.push_back(r);
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  Intervals out;
  for (size_t i = 0; i + 1 < xs.size(); ++i) {
    // No edge lies within a span, so testing its left end decides it all.
    const bool inA = Inside(a, xs[i]), inB = Inside(b, xs[i]);
    bool in = false;
    switch (mode) {
      case RGN_AND:
        in = inA && inB;
        break;
      case RGN_OR:
        in = inA || inB;
        break;
      case RGN_XOR:
        in = inA != inB;
        break;
      case RGN_DIFF:
        in = inA && !inB;
        break;
      default:
        in = inA;
        break;
    }
    if (!in) continue;
    // Joining touching spans keeps the row canonical: RGN_OR of [0, 10) and [5, 15) must give [0,
    // 15), not three pieces, or equal regions would have different lists.
    if (!out.empty() && out.back().second == xs[i]) {
      out.back().second = xs[i + 1];
    } else {
      out.emplace_back(xs[i], xs[i + 1]);
    }
  }
  return out;
}

// The count is enough because the list is canonical: a plain rectangle is stored as one entry,
// never as several pieces.
int KindOf(const std::vector<RECT>& rects) {
  return rects.empty() ? NULLREGION : rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

RECT BoxOf(const std::vector<RECT>& rects) {
  if (rects.empty()) return {0, 0, 0, 0};
  // Starts from a real rectangle, since starting from zeros would stretch the box to the origin.
  RECT box = rects.front();
  for (const RECT& r : rects) {
    box.left = std::min(box.left, r.left);
    box.top = std::min(box.top, r.top);
    box.right = std::max(box.right, r.right);
    box.bottom = std::max(box.bottom, r.bottom);
  }
  return box;
}

// Puts swapped corners in order, so (10, 0, 2, 5) becomes {2, 0, 10, 5}. A rectangle without area
// gives an empty list, because an empty entry would make KindOf report SIMPLEREGION.
std::vector<RECT> RectList(LONG left, LONG top, LONG right, LONG bottom) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  if (left == right || top == bottom) return {};
  return {RECT{left, top, right, bottom}};
}

std::shared_ptr<Region> LookupRegion(HRGN h) {
  return HandleTable::Instance().LookupAs<Region>(TokenOf(h), ObjectKind::Region);
}

// Moves a canonical list into a new region and enters it in the handle table, where token 0 means
// the insertion failed.
HRGN Publish(std::vector<RECT> rects) {
  auto r = std::make_shared<Region>();
  r->rects = std::move(rects);
  const uint32_t token = HandleTable::Instance().Insert(r);
  if (token == 0) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return HandleOf<HRGN>(token);
}

// Without a clip region the context draws over its whole bitmap.
std::vector<RECT> ClipOf(const DcState& s) {
  // The flag, not the length of the list, says whether there is a clip: an empty list with hasClip
  // set means nothing may be drawn.
  if (s.hasClip) return s.clip;
  return RectList(0, 0, s.bitmap->width, s.bitmap->height);
}

}  // namespace

// Sweeps down the sorted top and bottom edges of both lists. Between two neighbouring edges
// neither region changes, so one Combine per band settles all its rows. {0, 0, 10, 10} minus {2,
// 2, 4, 4} has edges 0, 2, 4, 10 and gives {0, 0, 10, 2}, {0, 2, 2, 4}, {4, 2, 10, 4} and {0, 4,
// 10, 10}. Both inputs must be canonical.
std::vector<RECT> CombineRects(const std::vector<RECT>& a, const std::vector<RECT>& b, int mode) {
  std::vector<LONG> ys;
  for (const RECT& r : a) ys.push_back(r.top), ys.push_back(r.bottom);
  if (mode != RGN_COPY)
    for (const RECT& r : b) ys.push_back(r.top), ys.push_back(r.bottom);
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  std::vector<RECT> out;
  Intervals previous;
  size_t previousStart = 0;
  LONG previousBottom = 0;
  BandCursor inA(a), inB(b);
  for (size_t i = 0; i + 1 < ys.size(); ++i) {
    // A copy is run as RGN_OR with an empty second row, which makes Combine hand back the first
    // row unchanged.
    const Intervals band =
        Combine(inA.At(ys[i]), mode == RGN_COPY ? Intervals{} : inB.At(ys[i]), mode == RGN_COPY ? RGN_OR : mode);
    if (band.empty()) {
      // A gap ends the run, so equal bands above and below it stay separate rectangles.
      previous.clear();
      continue;
    }
    if (band == previous && previousBottom == ys[i]) {
      // Extend the band above instead of starting a new one.
      for (size_t k = previousStart; k < out.size(); ++k) out[k].bottom = ys[i + 1];
    } else {
      // Remembers where this band begins in the output, so that an equal band below can stretch
      // all its rectangles.
      previousStart = out.size();
      for (auto [l, r] : band) out.push_back({l, ys[i], r, ys[i + 1]});
      previous = band;
    }
    previousBottom = ys[i + 1];
  }
  return out;
}

int KindOfRects(const std::vector<RECT>& rects) { return KindOf(rects); }

// The caller must hold the GDI lock. The clip is kept in device coordinates as a copy, so later
// changes to the region don't reach the context.
int SelectClipLocked(DeviceContext& dc, const Region* region) {
  DcState& s = dc.state;
  if (region == nullptr) {
    // Dropping the clip falls back to the limit if there is one, otherwise to no clip at all.
    s.hasClip = s.hasLimit;
    s.clip = s.limit;
    return SIMPLEREGION;
  }
  s.hasClip = true;
  s.clip = region->rects;
  if (s.origin.x != 0 || s.origin.y != 0) {
    for (RECT& r : s.clip) OffsetRect(&r, s.origin.x, s.origin.y);
  }
  // The limit is applied after the shift by the origin, so a selected region can narrow the
  // drawable area but not widen it past the limit.
  if (s.hasLimit) s.clip = CombineRects(s.clip, s.limit, RGN_AND);
  return KindOf(s.clip);
}

}  // namespace qz::gdi

using namespace qz;
using namespace qz::gdi;

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  std::lock_guard lock(GdiLock());
  return Publish(RectList(left, top, right, bottom));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
  if (rect == nullptr) return nullptr;
  // Takes no lock here, since CreateRectRgn does so itself.
  return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom) {
  std::lock_guard lock(GdiLock());
  auto r = LookupRegion(region);
  if (!r) return FALSE;
  r->rects = RectList(left, top, right, bottom);
  return TRUE;
}

int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode) {
  std::lock_guard lock(GdiLock());
  auto d = LookupRegion(dest);
  auto ra = LookupRegion(a);
  // RGN_COPY ignores b, so reusing a's region lets callers pass a null b.
  auto rb = mode == RGN_COPY ? ra : LookupRegion(b);
  if (!d || !ra || !rb || mode < RGN_AND || mode > RGN_COPY) return ERROR;
  // The result is built as a new list before it is assigned, so dest may be the same region as a
  // or b.
  d->rects = CombineRects(ra->rects, rb->rects, mode);
  return KindOf(d->rects);
}

int OffsetRgn(HRGN region, int dx, int dy) {
  std::lock_guard lock(GdiLock());
  auto r = LookupRegion(region);
  if (!r) return ERROR;
  // Moving all rectangles by the same amount keeps their order and gaps, so the list needs no
  // rebuilding.
  for (RECT& x : r->rects) {
    x.left += dx, x.right += dx;
    x.top += dy, x.bottom += dy;
  }
  return KindOf(r->rects);
}

BOOL PtInRegion(HRGN region, int x, int y) {
  std::lock_guard lock(GdiLock());
  auto r = LookupRegion(region);
  if (!r) return FALSE;
  return std::any_of(r->rects.begin(), r->rects.end(),
                     [&](const RECT& c) { return x >= c.left && x < c.right && y >= c.top && y < c.bottom; });
}

BOOL RectInRegion(HRGN region, const RECT* rect) {
  std::lock_guard lock(GdiLock());
  auto r = LookupRegion(region);
  if (!r || rect == nullptr) return FALSE;
  const auto probe = RectList(rect->left, rect->top, rect->right, rect->bottom);
  // Touching is not overlapping: {0, 0, 5, 5} and {5, 0, 8, 5} share no pixel and give FALSE.
  return !CombineRects(r->rects, probe, RGN_AND).empty();
}

int GetRgnBox(HRGN region, LPRECT rect) {
  std::lock_guard lock(GdiLock());
  auto r = LookupRegion(region);
  if (!r || rect == nullptr) return ERROR;
  *rect = BoxOf(r->rects);
  return KindOf(r->rects);
}

BOOL EqualRgn(HRGN a, HRGN b) {
  std::lock_guard lock(GdiLock());
  auto ra = LookupRegion(a);
  auto rb = LookupRegion(b);
  if (!ra || !rb) return ERROR;
  // Passing both end iterators makes lists of different length unequal.
  return std::equal(ra->rects.begin(), ra->rects.end(), rb->rects.begin(), rb->rects.end(),
                    [](const RECT& x, const RECT& y) {
                      return x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom;
                    });
}

int SelectClipRgn(HDC hdc, HRGN region) {
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  if (!dc) return ERROR;
  // A null handle removes the clip, while a handle that isn't a region is an error and leaves the
  // clip alone.
  if (region == nullptr) return SelectClipLocked(*dc, nullptr);
  auto r = LookupRegion(region);
  if (!r) return ERROR;
  return SelectClipLocked(*dc, r.get());
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  if (!dc) return ERROR;
  const RECT r = RectToDevice(dc->state, {left, top, right, bottom});
  dc->state.clip = CombineRects(ClipOf(dc->state), RectList(r.left, r.top, r.right, r.bottom), RGN_DIFF);
  // Set after ClipOf has read the flag; set earlier, a context without a clip would start from its
  // stored list instead of the whole bitmap.
  dc->state.hasClip = true;
  return KindOf(dc->state.clip);
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  if (!dc) return ERROR;
  const RECT r = RectToDevice(dc->state, {left, top, right, bottom});
  // Intersecting can only shrink the current clip, so a limit already in it still holds.
  dc->state.clip = CombineRects(ClipOf(dc->state), RectList(r.left, r.top, r.right, r.bottom), RGN_AND);
  dc->state.hasClip = true;
  return KindOf(dc->state.clip);
}

int GetClipBox(HDC hdc, LPRECT rect) {
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  if (!dc || rect == nullptr) return ERROR;
  // What can be drawn: the clip within the bitmap.
  const auto visible =
      CombineRects(ClipOf(dc->state), RectList(0, 0, dc->state.bitmap->width, dc->state.bitmap->height), RGN_AND);
  // Answered in logical coordinates.
  const RECT box = BoxOf(visible);
  // The mapping may flip an axis, so the corners are put in order again below.
  const POINT a = ToLogical(dc->state, box.left, box.top), b = ToLogical(dc->state, box.right, box.bottom);
  *rect = {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
  return KindOf(visible);
}
