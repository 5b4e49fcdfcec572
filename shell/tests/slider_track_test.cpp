// The slider's value, grip and pointer arithmetic at its edges.
#include <gtest/gtest.h>

#include "slider_track.h"

namespace {

using namespace slidertrack;

TEST(SliderTrack, LengthIsTheFrameLessCapsAndGripButNeverBelowOne) {
  EXPECT_EQ(TrackLength(200, 10, 12, 8), 170);
  EXPECT_EQ(TrackLength(30, 10, 12, 8), 1) << "exactly used up";
  EXPECT_EQ(TrackLength(20, 10, 12, 8), 1) << "caps longer than the frame";
}

TEST(SliderTrack, ValuesMapToGripOffsetsAndBack) {
  struct Case {
    int value, maximum, track, grip;
  } cases[] = {
      {128, 255, 170, 85},                          // 170 x 128 / 255, truncated
      {255, 255, 170, 170},                         // the up end
      {0, 255, 170, 0},     {1000, 255, 170, 170},  // above the range: the up end
      {-5, 255, 170, 0},    // below the range: the down end, not the up end of an unsigned compare
      {5000, 10000, 1, 0},  // a one-pixel track
      {7, 0, 170, 0},       // a maximum of 0 shows at 0
  };
  for (const Case& c : cases) EXPECT_EQ(GripOffset(c.value, c.maximum, c.track), c.grip) << c.value << "/" << c.maximum;
  EXPECT_EQ(ValueAt(85, 255, 170), 127);
  EXPECT_EQ(ValueAt(170, 255, 170), 255);
  EXPECT_EQ(ValueAt(200, 10000, 170), 10000) << "a grip past the end is the maximum";
  EXPECT_EQ(ValueAt(10, 0, 170), 0);
}

TEST(SliderTrack, APointGivesTheGripOffsetHeldToTheTrack) {
  Geometry h;
  h.downCapWidth = 10;
  h.grip = SIZE{9, 20};
  h.track = 170;
  // x - 10 - 9 / 2.
  EXPECT_EQ(GripFromPoint(h, POINT{50, 5}), 36);
  EXPECT_EQ(GripFromPoint(h, POINT{0, 5}), 0);
  EXPECT_EQ(GripFromPoint(h, POINT{500, 5}), 170);
  Geometry v;
  v.vertical = true;
  v.upCapHeight = 12;
  v.grip = SIZE{20, 9};
  v.track = 100;
  // 12 + 100 - y + 9 / 2: the top end is the maximum.
  EXPECT_EQ(GripFromPoint(v, POINT{5, 60}), 56);
  EXPECT_EQ(GripFromPoint(v, POINT{5, 0}), 100);
  EXPECT_EQ(GripFromPoint(v, POINT{5, 300}), 0);
}

TEST(SliderTrack, KeyStepsAreATwentyFifthAndAFifthOfTheTrack) {
  EXPECT_EQ(LineStep(170), 6);
  EXPECT_EQ(PageStep(170), 34);
  EXPECT_EQ(LineStep(10), 1) << "a short track still moves";
  EXPECT_EQ(PageStep(3), 1);
}

}  // namespace
