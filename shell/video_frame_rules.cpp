/*
 * Works out video window sizes, resize limits, docking and the inset picture by arithmetic alone,
 * keeping nothing between calls. Window facts give a size class and call facts give a table row
 * and variant; together they pick a size from fixed tables. TrackingLimits joins the two and adds
 * `extra` around the picture.
 */
#include "video_frame_rules.h"

namespace videoframe {
namespace {

// A class out of range counts as medium.
int Bounded(int sizeClass) { return sizeClass >= kClassNone && sizeClass <= kClassLarge ? sizeClass : kClassMedium; }

SIZE Twice(SIZE s) { return SIZE{2 * s.cx, 2 * s.cy}; }
SIZE Plus(SIZE a, SIZE b) { return SIZE{a.cx + b.cx, a.cy + b.cy}; }

}  // namespace

int TableRow(const CallFacts& f) { return f.callState == 10 && f.callType == 1 ? 0 : 1; }

int PreferredVariant(const CallFacts& f) {
  const bool capablePeer = f.remoteLxq != 0 && f.remoteVersion >= 4;
  return f.callState == 10 && !capablePeer ? 0 : 1;
}

int MinimumVariant(const CallFacts& f) { return f.lxq == 0 ? 0 : PreferredVariant(f); }

SIZE PreferredTableSize(int sizeClass, int variant) {
  switch (Bounded(sizeClass)) {
    case kClassNone:
      return SIZE{0, 0};
    case kClassSmall:
      return SIZE{128, 96};
    case kClassMedium:
      return SIZE{240, 180};
    default:
      return variant == 1 ? SIZE{320, 240} : SIZE{352, 264};
  }
}

SIZE MinimumTableSize(int sizeClass, int row, int variant) {
  switch (Bounded(sizeClass)) {
    case kClassNone:
      return SIZE{0, 0};
    case kClassSmall:
      return SIZE{128, 96};
    case kClassMedium:
      return row == 1 && variant == 1 ? SIZE{240, 180} : SIZE{176, 132};
    default:
      return variant == 1 ? SIZE{320, 240} : SIZE{352, 264};
  }
}

SIZE MinimumSize(int sizeClass, const CallFacts& f) {
  return MinimumTableSize(sizeClass, TableRow(f), MinimumVariant(f));
}

SIZE PreferredSize(int sizeClass, const CallFacts& f) {
  // With lxq 0 the preferred size is the minimum one at variant 0: medium gives 176x132, large
  // 352x264.
  if (f.lxq == 0) {
    CallFacts asThree = f;
    asThree.remoteVersion = 3;
    return MinimumSize(sizeClass, asThree);
  }
  return PreferredTableSize(sizeClass, PreferredVariant(f));
}

int SizeClass(const ClassFacts& c, bool remoteFollows) {
  if (!c.hasVideo) return kClassMedium;
  if (c.local) return c.pictureInPicture ? kClassNone : c.localSize == 0 ? kClassSmall : kClassMedium;
  if (!remoteFollows) return kClassSmall;
  switch (c.remoteSize) {
    case 0:
      return kClassSmall;
    case 1:
      return kClassMedium;
    case 2:
      return kClassLarge;
    default:
      return kClassMedium;
  }
}

TrackLimits TrackingLimits(const ClassFacts& c, bool remoteFollows, SIZE extra, const CallFacts& f) {
  // A local window always follows its class; `remoteFollows` matters only for a remote one.
  const bool follows = c.local || remoteFollows;
  const bool pip = c.local && c.hasVideo && c.pictureInPicture;
  const int cls = pip ? kClassNone : SizeClass(c, follows);
  // Picture-in-picture may shrink to `extra` alone and grow to `extra` plus 40x32.
  const SIZE preferred = pip ? SIZE{20, 16} : PreferredSize(cls, f);
  TrackLimits t;
  t.max = Plus(extra, Twice(preferred));
  t.min = Plus(extra, MinimumSize(follows ? cls : kClassSmall, f));
  return t;
}

// Holds the picture inside `extra` at 4:3 by comparing three widths with four heights; left and
// top stay put. A 400x240 picture gives 1200 against 960, so shrinking cuts the width by 80 to
// 320x240, and growing sets the height to 300.
RECT KeepAspect(const RECT& r, SIZE extra, bool shrink) {
  RECT out = r;
  const int a = (r.right - r.left - extra.cx) * 3;
  const int b = (r.bottom - r.top - extra.cy) * 4;
  if (a == b) return out;
  if (shrink) {
    if (a > b)
      out.right -= (a - b) / 3;
    else
      out.bottom -= (b - a) / 4;
  } else if (a > b) {
    out.bottom = r.top + extra.cy + a / 4;
  } else {
    out.right = r.left + extra.cx + b / 3;
  }
  return out;
}

RECT DockingZone(const RECT& frame, const RECT& ref, int cyCaption) {
  const int frameWidth = frame.right - frame.left;
  const int refWidth = ref.right - ref.left;
  RECT zone;
  zone.left = ref.left - 20;
  zone.top = ref.bottom - 2 * cyCaption;
  // The zone bounds the frame's top-left corner. For a reference from 100 to 500 and a frame 200
  // wide it runs from 80 to 320; a reference narrower than the frame leaves 20 either side of its
  // left edge.
  zone.right = 20 + (refWidth < frameWidth ? ref.left + 20 : ref.right - frameWidth);
  zone.bottom = ref.bottom + 20;
  return zone;
}

bool DocksAt(const RECT& frame, const RECT& ref, int cyCaption) {
  const RECT zone = DockingZone(frame, ref, cyCaption);
  return frame.left >= zone.left && frame.left < zone.right && frame.top >= zone.top && frame.top < zone.bottom;
}

SIZE FloatingSize(const SIZE* child, int cyCaption, int cyDlgFrame) {
  const SIZE c = child ? *child : SIZE{300, 300};
  return SIZE{c.cx + 20, c.cy + 20 + cyCaption + cyDlgFrame};
}

// The last two values are edges, not sizes: a 320x240 client gives 5,5 to 64,48.
RECT PipRect(SIZE client) { return RECT{5, 5, client.cx / 5, client.cy / 5}; }

}  // namespace videoframe
