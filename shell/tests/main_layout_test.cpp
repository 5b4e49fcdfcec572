// The main dialog's layout rules against hand-computed tables.
#include <gtest/gtest.h>

#include "main_layout.h"

namespace {

using namespace mainlayout;

RECT R4(int l, int t, int r, int b) { return RECT{l, t, r, b}; }

void ExpectRect(const RECT& got, const RECT& want, const char* what) {
  EXPECT_EQ(got.left, want.left) << what;
  EXPECT_EQ(got.top, want.top) << what;
  EXPECT_EQ(got.right, want.right) << what;
  EXPECT_EQ(got.bottom, want.bottom) << what;
}

// A 352 x 288 area at (10, 20) holding 176 x 144 frames; sliders 100 x 20 and 100 x 24 with a gap of 10
// (h 24); F 20; margins 3, 40, 3, 3; a 500 x 600 client area.
NormalViewInput Normal() {
  NormalViewInput in;
  in.area = R4(10, 20, 362, 308);
  in.remote = R4(0, 0, 176, 144);
  in.local = R4(0, 0, 176, 144);
  in.column = R4(2, 30, 9, 400);
  in.volume = R4(0, 0, 100, 20);
  in.quality = R4(110, 0, 210, 24);
  in.phoneButton = R4(20, 320, 60, 350);
  in.logoHeight = 40;
  in.frameHeight = 20;
  in.client = SIZE{500, 600};
  in.margins = Margins{3, 40, 3, 3};
  in.cyDlgFrame = 3;
  return in;
}

TEST(NormalView, RemoteFrameAndSlidersAreCentredWhateverTheMode) {
  for (auto [pip, docked] : {std::pair{false, true}, {true, true}, {false, false}}) {
    NormalViewInput in = Normal();
    in.pictureInPicture = pip;
    in.docked = docked;
    const NormalViewLayout out = LayoutNormalView(in);
    // x = 10 + (352 - 176) / 2; sliders at R.bottom 164 + 24 / 2; 98 + (176 - 10) / 2 - 100; 98 + 186 / 2.
    EXPECT_EQ(out.remote.x, 98);
    EXPECT_EQ(out.remote.y, 20);
    EXPECT_EQ(out.volume.x, 81);
    EXPECT_EQ(out.volume.y, 176);
    EXPECT_EQ(out.quality.x, 191);
    EXPECT_EQ(out.quality.y, 176);
  }
}

// Docked: t0 = 20 + 144 + 50 + 72 + 72 = 358; width 352 + 10 + 26; height max(358 + 144, 400) + 10 + 40;
// y0 = 164 + 194 / 2 + 12 + 5 = 278; the local frame at x 10 + 88 + 4, centred between y0 and the bottom.
TEST(NormalView, DockedPutsTheLocalFrameUnderTheRemoteAndSizesTheDialog) {
  struct Case {
    const char* name;
    bool hidden;
    RECT local;
    std::optional<POINT> moved;
    std::optional<SIZE> window;
    int clientWidth, clientHeight;
  } cases[] = {
      // Client 382 x 509 after the resize: y 278 + (509 - 278 - 144) / 2.
      {"resized", false, R4(0, 0, 176, 144), POINT{102, 321}, SIZE{388, 552}, 382, 509},
      {"already in place", false, R4(102, 321, 278, 465), std::nullopt, SIZE{388, 552}, 382, 509},
      // VideoHidden keeps the size: y 278 + (600 - 278 - 144) / 2.
      {"video hidden", true, R4(0, 0, 176, 144), POINT{102, 367}, std::nullopt, 500, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NormalViewInput in = Normal();
    in.docked = true;
    in.videoHidden = c.hidden;
    in.local = c.local;
    const NormalViewLayout out = LayoutNormalView(in);
    EXPECT_FALSE(out.thinBorder);
    EXPECT_FALSE(out.localSize.has_value());
    EXPECT_FALSE(out.localOnTop);
    ASSERT_EQ(out.local.has_value(), c.moved.has_value());
    if (c.moved) {
      EXPECT_EQ(out.local->x, c.moved->x);
      EXPECT_EQ(out.local->y, c.moved->y);
    }
    ASSERT_EQ(out.window.has_value(), c.window.has_value());
    if (c.window) {
      EXPECT_EQ(out.window->cx, c.window->cx);
      EXPECT_EQ(out.window->cy, c.window->cy);
    }
    ExpectRect(out.frames.top, R4(9, 0, c.clientWidth, 278), "top frame");
    ExpectRect(out.frames.left, R4(2, 30, 9, c.clientHeight), "left frame");
    ExpectRect(out.frames.right, R4(9, 268, c.clientWidth, c.clientHeight), "right frame");
    EXPECT_TRUE(out.frames.rightShown);
  }
}

// Picture-in-picture and undocked: width 388, height max(164 + 48, 350 + 40) + 10 + 3 + 40 = 443 (client
// 382 x 400); the top frame over the whole client height, no right frame.
TEST(NormalView, PictureInPictureAndUndockedShareTheSizeAndFrames) {
  for (bool pip : {true, false}) {
    SCOPED_TRACE(pip ? "picture in picture" : "undocked");
    NormalViewInput in = Normal();
    in.pictureInPicture = pip;
    const NormalViewLayout out = LayoutNormalView(in);
    ASSERT_TRUE(out.window.has_value());
    EXPECT_EQ(out.window->cx, 388);
    EXPECT_EQ(out.window->cy, 443);
    ExpectRect(out.frames.top, R4(9, 0, 382, 400), "top frame");
    ExpectRect(out.frames.left, R4(2, 30, 9, 400), "left frame");
    EXPECT_FALSE(out.frames.rightShown);
    EXPECT_EQ(out.thinBorder, pip);
    EXPECT_EQ(out.localOnTop, pip);
    EXPECT_EQ(out.local.has_value(), pip) << "undocked leaves the local frame where it is";
    if (pip) {
      // A quarter of the remote frame, at R's corner + 16.
      EXPECT_EQ(out.localSize->cx, 44);
      EXPECT_EQ(out.localSize->cy, 36);
      EXPECT_EQ(out.local->x, 114);
      EXPECT_EQ(out.local->y, 36);
    }
  }
  // Odd sizes keep what the quarters drop: 175 - 3 x 43, 143 - 3 x 35.
  NormalViewInput in = Normal();
  in.pictureInPicture = true;
  in.remote = R4(0, 0, 175, 143);
  const NormalViewLayout out = LayoutNormalView(in);
  EXPECT_EQ(out.localSize->cx, 46);
  EXPECT_EQ(out.localSize->cy, 38);
  // VideoHidden keeps the size; the frames follow the client area as it is.
  in.videoHidden = true;
  const NormalViewLayout hidden = LayoutNormalView(in);
  EXPECT_FALSE(hidden.window.has_value());
  ExpectRect(hidden.frames.top, R4(9, 0, 500, 600), "top frame, hidden");
}

TEST(SnapshotView, SizesToTheSnapshotAreaAndFramesTheColumn) {
  SnapshotViewInput in;
  in.snapshot = R4(20, 30, 620, 480);
  in.column = R4(2, 30, 9, 400);
  in.frameHeight = 20;
  in.client = SIZE{500, 600};
  in.margins = Margins{3, 40, 4, 3};
  // 620 + 4 + 23 by 480 + 40 + 23; client 640 x 500.
  SnapshotViewLayout out = LayoutSnapshotView(in);
  ASSERT_TRUE(out.window.has_value());
  EXPECT_EQ(out.window->cx, 647);
  EXPECT_EQ(out.window->cy, 543);
  ExpectRect(out.frames.top, R4(9, 0, 640, 500), "top frame");
  ExpectRect(out.frames.left, R4(2, 30, 630, 500), "left frame");
  EXPECT_FALSE(out.frames.rightShown);
  in.videoHidden = true;
  out = LayoutSnapshotView(in);
  EXPECT_FALSE(out.window.has_value());
  ExpectRect(out.frames.left, R4(2, 30, 490, 600), "left frame, hidden");
}

TEST(MoveRule, PutsTheRightEdgeBackOnlyWhenItEndsLeftOfTheLimit) {
  struct Case {
    RECT before;
    int width, limit;
    std::optional<int> left;
  } cases[] = {
      {R4(-100, 50, 300, 450), 200, 0, std::nullopt},  // right edge at 100
      {R4(-300, 50, 100, 450), 250, 0, -150},          // right at -50: back to 100
      {R4(-300, 50, 100, 450), 300, 0, std::nullopt},  // right exactly at the limit
      {R4(-200, 50, 10, 450), 205, 8, -195},           // the snapshot view's limit, margin 3 + 5
      {R4(-200, 50, 10, 450), 208, 8, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto left = MoveRuleLeft(c.before, SIZE{c.width, 300}, c.limit);
    EXPECT_EQ(left, c.left) << c.before.left << " width " << c.width;
  }
}

TEST(MenuFrame, SitsOverTheDialogsTopFromTheInsetToTheRightEdge) {
  // 2 + 38 in from x -17; its caption and menu bar 38 high plus one pixel, ending at the client top.
  ExpectRect(MenuFramePlace(R4(-17, 100, 500, 700), 140, 2, 38), R4(23, 101, 500, 140), "menu frame");
}

TEST(WindowRegion, FixedPartsFollowTheFrameMetrics) {
  const RegionParts parts = WindowRegionParts(3, 19, 3, 19);  // h = 41
  EXPECT_EQ(parts.backgroundOffset.x, 3);
  EXPECT_EQ(parts.backgroundOffset.y, 41);
  ExpectRect(parts.upper, R4(41, 0, 1015, 41), "upper");
  ExpectRect(parts.lower, R4(41, 41, 1015, 1279), "lower");
}

// A status bar from x 20, the dialog's right edge at 400 (the bar ends at 377); a 40-wide logo place
// moves to 337. The pair's room is 337 - 20 = 317 with the logo, 357 without.
TEST(StatusRow, CentresTheMetersOnlyWhenTheRoomIsWider) {
  struct Case {
    bool logo;
    int micRight;  // the pair is 30 .. micRight
    std::optional<int> pairLeft;
  } cases[] = {
      {true, 100, 20 + 123},      // (317 - 70) / 2
      {false, 100, 20 + 143},     // (357 - 70) / 2
      {true, 344, 20 + 1},        // (317 - 314) / 2
      {true, 346, std::nullopt},  // 1 / 2 rounds to 0
      {true, 347, std::nullopt},  // no room left
      {true, 348, std::nullopt},  // -1 / 2 rounds toward zero
      {true, 400, std::nullopt},  // negative room
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.micRight);
    StatusRowInput in;
    in.statusBar = R4(20, 500, 200, 520);
    in.windowRight = 400;
    if (c.logo) in.logo = R4(300, 495, 340, 525);
    in.speaker = R4(30, 502, 60, 518);
    in.mic = R4(c.micRight - 30, 502, c.micRight, 518);
    const StatusRowLayout out = LayoutStatusRow(in);
    EXPECT_EQ(out.statusRight, 377);
    EXPECT_EQ(out.logo.has_value(), c.logo);
    if (c.logo) {
      EXPECT_EQ(out.logo->x, 337);
      EXPECT_EQ(out.logo->y, 495);
    }
    EXPECT_EQ(out.pairLeft, c.pairLeft);
  }
}

TEST(TickMarks, OneFrom46PixelsAndOneMoreEvery15) {
  const std::pair<int, int> cases[] = {{-100, 0}, {0, 0}, {45, 0}, {46, 1}, {60, 1}, {74, 1}, {75, 2}, {105, 4}};
  for (auto [distance, ticks] : cases) EXPECT_EQ(TickCount(distance), ticks) << distance;
}

}  // namespace
