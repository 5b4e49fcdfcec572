/*
 * Converts between a value in 0 to maximum and a pixel offset along a track; both directions
 * truncate, so a value sent through an offset and back can come out lower: 3050 of 10000 on a
 * track of 100 gives 30, then 3000.
 */
#include "slider_track.h"

#include <algorithm>
#include <cstdint>

namespace slidertrack {

int TrackLength(int frameLength, int upCapLength, int downCapLength, int gripLength) {
  return std::max(1, frameLength - upCapLength - downCapLength - gripLength);
}

int GripOffset(int value, int maximum, int track) {
  if (maximum <= 0 || track <= 0) return 0;
  const int64_t v = std::clamp(value, 0, maximum);
  return static_cast<int>(track * v / maximum);
}

int ValueAt(int grip, int maximum, int track) {
  if (maximum <= 0 || track <= 0) return 0;
  const int64_t g = std::clamp(grip, 0, track);
  return static_cast<int>(maximum * g / track);
}

// Half the grip is taken off so that it centres on the pointer; vertically p.y is subtracted
// because offsets grow upwards.
int GripFromPoint(const Geometry& g, POINT p) {
  const int offset = g.vertical ? g.upCapHeight + g.track - p.y + g.grip.cy / 2 : p.x - g.downCapWidth - g.grip.cx / 2;
  return std::clamp(offset, 0, std::max(g.track, 0));
}

int LineStep(int track) { return std::max(1, track / 25); }
int PageStep(int track) { return std::max(1, track / 5); }

}  // namespace slidertrack
