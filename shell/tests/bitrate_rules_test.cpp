/*
 * Checks the arithmetic behind the bit-rate dialog on plain numbers and rectangles, with no window
 * opened. Rates are turned into slider stops and limited by a maximum, tick positions and slider
 * widths follow from the control's rectangles, and the dialog's top is chosen from the frame, the
 * screen height and the taskbar. The last test covers the text of a rate. The cases share no
 * state, so a row can be added or changed alone.
 */
#include "bitrate_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(BitRate, StopsAndAcceptedRates) {
  // The index is that of the first stop not below the rate: 28801 already belongs to stop 1, and
  // 100000 to stop 7, whose rate is 116300. Outside 28000 to 384000 it is -1.
  struct StopCase {
    int rate, index;
  } stops[] = {{27999, -1}, {28000, 0},   {28800, 0},   {28801, 1}, {100000, 7},
               {116300, 7}, {384000, 10}, {384001, -1}, {0, -1},    {-5, -1}};
  for (const auto& c : stops) EXPECT_EQ(bitrate::StopIndex(c.rate), c.index) << c.rate;

  // A rate of 0 stands for the lowest stop, while a result of 0 means refused.
  struct RateCase {
    int rate, maximum, accepted;
  } rates[] = {{0, 384000, 28800},    {27999, 384000, 0},  {100000, 384000, 100000},
               {84600, 64000, 64000}, {384001, 384000, 0}, {28000, 384000, 28000}};
  for (const auto& c : rates) EXPECT_EQ(bitrate::AcceptedRate(c.rate, c.maximum), c.accepted) << c.rate;

  EXPECT_FALSE(bitrate::MaximumAccepted(27999));
  EXPECT_TRUE(bitrate::MaximumAccepted(28000));
  EXPECT_TRUE(bitrate::MaximumAccepted(384000));
  EXPECT_FALSE(bitrate::MaximumAccepted(384001));
}

TEST(BitRate, TicksSpanTheChannelAndTheSliderEndsAtItsLastStop) {
  const RECT slider{10, 20, 230, 50}, channel{18, 28, 222, 32}, thumb{0, 0, 11, 20};
  const auto ticks = bitrate::TickPoints(slider, channel, thumb);
  // half thumb 5: from 23 over (222 - 5 - 23 - 1) = 193 pixels.
  const LONG xs[] = {23, 42, 61, 80, 100, 119, 138, 158, 177, 196, 216};
  // Fractions are dropped: tick 3 is 23 + 3 * 193 / 10 = 80.9, so 80. All ticks lie one pixel
  // under the slider's bottom of 50.
  for (int i = 0; i < bitrate::kStopCount; ++i) {
    EXPECT_EQ(ticks[i].x, xs[i]) << i;
    EXPECT_EQ(ticks[i].y, 51) << i;
  }
  // Ends at stop n: tick x + half thumb + the slider's right margin past the channel, from its left.
  EXPECT_EQ(bitrate::SliderWidthForStop(10, slider, channel, thumb), 216 + 5 + 8 - 10 + 1);
  // Stop 5 gives 123, against the full 220 at stop 10.
  EXPECT_EQ(bitrate::SliderWidthForStop(5, slider, channel, thumb), 119 + 5 + 8 - 10 + 1);
}

TEST(BitRate, PlacementAgainstTheScreenAndTheTaskbar) {
  const RECT dialog{100, 0, 300, 120};  // 120 high
  const RECT bottomBar{0, 740, 1024, 768}, topBar{0, 0, 1024, 28}, sideBar{0, 0, 60, 768};
  // Touching the limit still fits: 648 + 120 = 768. Above the frame, 140 - 120 = 20 would run into
  // the top bar, which ends at 28, so the dialog goes to 768 - 120 = 648.
  struct Case {
    const char* what;
    RECT main;
    const RECT* taskbar;
    int top;
  } cases[] = {
      {"below, no taskbar", {0, 100, 400, 400}, nullptr, 400},
      {"below fits the screen exactly", {0, 300, 400, 648}, nullptr, 648},
      {"above, the taskbar at the bottom", {0, 300, 400, 640}, &bottomBar, 180},
      {"above, a side taskbar does not count", {0, 300, 400, 700}, &sideBar, 180},
      {"below, a top taskbar leaves the foot", {0, 100, 400, 600}, &topBar, 600},
      {"fall-back against the taskbar", {0, 100, 400, 700}, &bottomBar, 620},
      {"fall-back, the top taskbar blocks above", {0, 140, 400, 700}, &topBar, 648},
  };
  for (const auto& c : cases) EXPECT_EQ(bitrate::PlacedTop(dialog, c.main, 768, c.taskbar), c.top) << c.what;
}

TEST(BitRate, FormatsFillOneFloatingConversionOrStayAsTheyAre) {
  // Only a plain %f or one with a digit of precision is filled, and %% becomes a percent sign.
  // Valid printf forms such as %.f and %10.1f are left as they are too.
  struct Case {
    const char* format;
    double value;
    const char* text;
  } cases[] = {
      {"%.1f kbit/s", 100.0, "100.0 kbit/s"},
      {"Rate: %.0f Kbps", 64.0, "Rate: 64 Kbps"},
      {"%f", 28.8, "28.800000"},
      {"100%% at %.1f", 28.8, "100% at 28.8"},
      {"not known", 64.0, "not known"},
      {"%s kbit/s", 64.0, "%s kbit/s"},
      {"%.1f and %.1f", 64.0, "%.1f and %.1f"},
      {"%n%.1f", 64.0, "%n%.1f"},
      {"%.f", 64.0, "%.f"},
      {"%10.1f", 64.0, "%10.1f"},
      {"trailing %", 64.0, "trailing %"},
  };
  for (const auto& c : cases) EXPECT_EQ(bitrate::FormatRate(c.format, c.value), c.text) << c.format;
}

}  // namespace
