// The skinned slider's arithmetic between property values, grip offsets and pointer positions, apart
// from its window so every edge (an empty track, a maximum of 0, values outside the range) is checked
// by tables. The "down" end is the minimum: left for a horizontal slider, bottom for a vertical one.
#pragma once

#include "base/rect.h"

namespace slidertrack {

// The largest grip offset: the frame's length less both caps and the grip, at least 1 so the
// arithmetic below never divides by zero however small the frame is made.
int TrackLength(int frameLength, int upCapLength, int downCapLength, int gripLength);

// Where the grip sits for `value`: the value held to 0 .. maximum first, so a value outside the range
// shows at the nearest end (the property itself is left alone); a maximum of 0 or less shows at 0.
int GripOffset(int value, int maximum, int track);

// The property value a grip offset stands for.
int ValueAt(int grip, int maximum, int track);

struct Geometry {
  bool vertical = false;
  int downCapWidth = 0;  // horizontal: the left cap
  int upCapHeight = 0;   // vertical: the top cap
  SIZE grip{};
  int track = 1;
};
// The grip offset under a point in slider coordinates, held to 0 .. track.
int GripFromPoint(const Geometry& g, POINT p);

// The arrow keys' and the page keys' steps along the track (at least one pixel).
int LineStep(int track);
int PageStep(int track);

}  // namespace slidertrack
