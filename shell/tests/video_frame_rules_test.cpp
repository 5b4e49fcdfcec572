// The video frames' size rules, typed from hand-computed tables: the size tables with their rows and
// variants, the size class, the tracking limits, 4:3, the docking zone, the floating frame's fit and the
// full-screen picture-in-picture.
#include <gtest/gtest.h>

#include <iterator>

#include "video_frame_rules.h"

namespace {

using namespace videoframe;

bool Same(SIZE a, SIZE b) { return a.cx == b.cx && a.cy == b.cy; }
bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(VideoFrameRules, TheSizeTablesByClassRowAndVariant) {
  struct Case {
    int cls, row, variant;
    SIZE preferred, minimum;
  } cases[] = {
      {0, 1, 1, {0, 0}, {0, 0}},           {1, 0, 0, {128, 96}, {128, 96}},     {1, 1, 1, {128, 96}, {128, 96}},
      {2, 1, 1, {240, 180}, {240, 180}},   {2, 1, 0, {240, 180}, {176, 132}},   {2, 0, 1, {240, 180}, {176, 132}},
      {3, 1, 1, {320, 240}, {320, 240}},   {3, 0, 0, {352, 264}, {352, 264}},   {7, 1, 1, {240, 180}, {240, 180}},
      {-1, 0, 1, {240, 180}, {176, 132}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.cls << " row " << c.row << " variant " << c.variant);
    EXPECT_TRUE(Same(PreferredTableSize(c.cls, c.variant), c.preferred));
    EXPECT_TRUE(Same(MinimumTableSize(c.cls, c.row, c.variant), c.minimum));
  }
}

TEST(VideoFrameRules, RowsAndVariantsFollowTheCallAndBothProcessors) {
  struct Case {
    CallFacts f;
    int row, preferred, minimum;
  } cases[] = {
      {{1, 1, 1, 0, 0}, 1, 1, 1},    // idle
      {{10, 1, 1, 0, 0}, 0, 0, 0},   // Internet video, a peer without the extension
      {{10, 1, 1, 1, 4}, 0, 1, 1},   // a capable peer
      {{10, 1, 1, 1, 3}, 0, 0, 0},   // extension, but an older version
      {{10, 1, 1, 0, 5}, 0, 0, 0},   // version, but no extension
      {{10, 0, 1, 1, 4}, 1, 1, 1},   // a video call over the telephone line
      {{1, 1, 0, 0, 0}, 1, 1, 0},    // without the local extension the minimum's variant is 0
      {{10, 1, 0, 1, 4}, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.f.callState << " type " << c.f.callType << " lxq " << c.f.lxq
                                    << " peer " << c.f.remoteLxq << "/" << c.f.remoteVersion);
    EXPECT_EQ(TableRow(c.f), c.row);
    EXPECT_EQ(PreferredVariant(c.f), c.preferred);
    EXPECT_EQ(MinimumVariant(c.f), c.minimum);
  }
}

TEST(VideoFrameRules, PreferredAndMinimumSizesOfTheEdgeCases) {
  // Local medium, LXQ, no call: 240 x 180 both.
  const CallFacts idle{1, 0, 1, 0, 0};
  EXPECT_TRUE(Same(PreferredSize(2, idle), SIZE{240, 180}));
  EXPECT_TRUE(Same(MinimumSize(2, idle), SIZE{240, 180}));
  // Large without LXQ: the minimum's size, 352 x 264.
  const CallFacts noLxq{1, 0, 0, 0, 0};
  EXPECT_TRUE(Same(PreferredSize(3, noLxq), SIZE{352, 264}));
  EXPECT_TRUE(Same(PreferredSize(2, noLxq), SIZE{176, 132})) << "the medium minimum of variant 0";
  // A connected Internet video call to a capable peer, medium: 240 x 180, at least 176 x 132.
  const CallFacts call{10, 1, 1, 1, 4};
  EXPECT_TRUE(Same(PreferredSize(2, call), SIZE{240, 180}));
  EXPECT_TRUE(Same(MinimumSize(2, call), SIZE{176, 132}));
  // Large to a peer that is not capable: variant 0.
  EXPECT_TRUE(Same(PreferredSize(3, CallFacts{10, 1, 1, 0, 0}), SIZE{352, 264}));
}

TEST(VideoFrameRules, SizeClassOfEachWindow) {
  struct Case {
    ClassFacts c;
    bool follows;
    int cls;
  } cases[] = {
      {{false, true, false, 1, 2}, true, 2},   // no video window
      {{true, true, true, 0, 0}, true, 0},     // local in picture-in-picture
      {{true, true, false, 0, 0}, false, 1},   // local small (remote-follows does not matter)
      {{true, true, false, 1, 0}, true, 2},    // local, any other value
      {{true, true, false, 5, 0}, true, 2},
      {{true, false, true, 0, 2}, false, 1},   // remote that does not follow its setting
      {{true, false, false, 0, 0}, true, 1},
      {{true, false, false, 0, 1}, true, 2},
      {{true, false, false, 0, 2}, true, 3},
      {{true, false, false, 0, 9}, true, 2},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(SizeClass(cases[i].c, cases[i].follows), cases[i].cls);
  }
}

TEST(VideoFrameRules, TrackingLimits) {
  const SIZE extra{10, 12};
  const CallFacts idle{1, 0, 1, 0, 0};
  struct Case {
    ClassFacts c;
    bool follows;
    SIZE min, max;
  } cases[] = {
      // Local medium, LXQ, no call: the border plus 240 x 180 up to the border plus 480 x 360.
      {{true, true, false, 1, 0}, false, {250, 192}, {490, 372}},
      // Local in picture-in-picture: class 0, its preferred size 20 x 16.
      {{true, true, true, 1, 0}, false, {10, 12}, {50, 44}},
      // Remote large, following its setting.
      {{true, false, false, 0, 2}, true, {330, 252}, {650, 492}},
      // Remote not following (NoConstrainGuest set): small both ways.
      {{true, false, false, 0, 2}, false, {138, 108}, {266, 204}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const TrackLimits t = TrackingLimits(cases[i].c, cases[i].follows, extra, idle);
    EXPECT_TRUE(Same(t.min, cases[i].min)) << t.min.cx << " x " << t.min.cy;
    EXPECT_TRUE(Same(t.max, cases[i].max)) << t.max.cx << " x " << t.max.cy;
  }
}

TEST(VideoFrameRules, KeepAspectGrowsOrShrinks) {
  struct Case {
    RECT in;
    SIZE extra;
    bool shrink;
    RECT out;
  } cases[] = {
      {{0, 0, 250, 150}, {10, 12}, false, {0, 0, 250, 192}},    // video 240 x 180
      {{5, 7, 55, 307}, {10, 12}, false, {5, 7, 399, 307}},     // too tall: grows wider, 384 x 288
      {{0, 0, 250, 192}, {10, 12}, false, {0, 0, 250, 192}},    // already 4:3
      {{0, 0, 250, 150}, {2, 2}, true, {0, 0, 200, 150}},       // too wide: the right edge moves 50 left
      {{0, 0, 102, 200}, {2, 2}, true, {0, 0, 102, 77}},        // too tall: 100 x 75
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const RECT r = KeepAspect(cases[i].in, cases[i].extra, cases[i].shrink);
    EXPECT_TRUE(Same(r, cases[i].out)) << r.left << "," << r.top << " " << r.right << "," << r.bottom;
  }
}

TEST(VideoFrameRules, DockingZone) {
  const RECT ref{100, 50, 500, 80};  // 400 wide; its bottom-left corner is (100, 80)
  const RECT narrow{0, 0, 240, 220}, wide{0, 0, 450, 220};
  const RECT zone = DockingZone(narrow, ref, 18);
  EXPECT_TRUE(Same(zone, RECT{80, 44, 280, 100}));
  EXPECT_TRUE(Same(DockingZone(wide, ref, 18), RECT{80, 44, 140, 100})) << "a reference narrower than the frame";
  auto at = [](int x, int y) { return RECT{x, y, x + 240, y + 220}; };
  EXPECT_TRUE(DocksAt(at(100, 90), ref, 18)) << "10 pixels below the corner";
  EXPECT_TRUE(DocksAt(at(80, 44), ref, 18));
  EXPECT_FALSE(DocksAt(at(79, 90), ref, 18));
  EXPECT_FALSE(DocksAt(at(280, 90), ref, 18));
  EXPECT_FALSE(DocksAt(at(100, 100), ref, 18));
  EXPECT_FALSE(DocksAt(at(100, 43), ref, 18));
}

TEST(VideoFrameRules, FloatingSizeAndFullScreenPip) {
  const SIZE child{180, 144};
  EXPECT_TRUE(Same(FloatingSize(&child, 18, 3), SIZE{200, 185}));
  EXPECT_TRUE(Same(FloatingSize(nullptr, 18, 3), SIZE{320, 341})) << "a missing child counts as 300 x 300";
  EXPECT_TRUE(Same(PipRect(SIZE{1024, 768}), RECT{5, 5, 204, 153}));
}

}  // namespace
