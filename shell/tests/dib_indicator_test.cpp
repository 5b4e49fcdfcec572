// The level meter: the frame its property's value picks, drawn at its window; unknown values, values
// outside the range, a missing strip and a meter that goes before the store.
#include <gtest/gtest.h>

#include <vector>

#include "dib_indicator.h"
#include "display/surfaces.h"
#include "framework/afxwin.h"
#include "resources/container.h"
#include "shellbase/property_store.h"
#include "shellbase/tests/dib8_resources.h"
#include "shellbase/tests/root_files.h"
#include "win32.h"

namespace {

constexpr UINT kMeter = 393;
constexpr WORD kEnergy = 1050;
constexpr int kFrameWidth = 10;

// Frame f of the seven-frame strip is filled with index 10 + f.
COLORREF FrameColour(int f) { return RGB(30 + 30 * f, 220 - 25 * f, 40 + 10 * f); }

// The module is built once per process by the static's initialiser and handed to each test. It
// holds a single bitmap, 70 by 8 pixels, in which column x gets index 10 + x / 10, so a sample of
// one pixel tells which frame was drawn.
HMODULE Module() {
  static HMODULE m = [] {
    qz::res::ResourceContainerBuilder b;
    b.Add(qz::res::ResourceId::Id(2), qz::res::ResourceId::Id(kMeter), 0,
          dib8test::Resource(
              7 * kFrameWidth, 8, [](int i) { return i >= 10 && i < 17 ? FrameColour(i - 10) : RGB(1, 2, 3); },
              [](int x, int) { return static_cast<uint8_t>(10 + std::min(x / kFrameWidth, 6)); }));
    return LoadLibraryExA(dib8test::WritePath("meters.lrc", b.Build()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }();
  return m;
}

// The store is a fixture member and a meter is a local of the test body, so the meter's destructor
// runs while the store it is registered with still exists.
class Meters : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Module(), nullptr);
    ASSERT_TRUE(parent_.CreateEx(0, nullptr, "parent", WS_POPUP | WS_VISIBLE, 100, 100, 200, 100, nullptr, nullptr));
    store_.CreateInt(kEnergy, 0, kScopeVolatile, nullptr, nullptr);
  }
  void TearDown() override { parent_.DestroyWindow(); }
  // Reads the parent's surface, not the meter's, so it proves that the drawing reached the window.
  // The sample at (5, 4) is the middle of a 10 by 8 frame at the parent's top left corner; a meter
  // placed elsewhere would miss it.
  COLORREF Shown(CDIBIndicator& meter) {
    meter.Invalidate(FALSE);
    meter.UpdateWindow();
    qz::display::Picture all;
    EXPECT_TRUE(qz::display::CopySurface(parent_.m_hWnd, all));
    return all.At(kFrameWidth / 2, 4);
  }

  CWnd parent_;
  CPropertyStore store_{"SOFTWARE\\Qz\\MeterTest"};
};

TEST_F(Meters, TheValuePicksTheFrameAndTheWindowShowsIt) {
  CDIBIndicator meter;
  ASSERT_TRUE(meter.Create(&parent_, "speaker", nullptr, Module(), kMeter, &store_, kEnergy, 0, 100, 7, 0));
  CRect r;
  meter.GetClientRect(&r);
  EXPECT_EQ(r.Width(), kFrameWidth);
  EXPECT_EQ(r.Height(), 8);
  // The expected frame is value x 6 / 100 rounded up: 16 gives 0.96 and so frame 1, 17 gives 1.02
  // and so frame 2. Rounding up makes the smallest level above the minimum visible.
  const std::pair<int, int> cases[] = {{1, 1}, {16, 1},   {17, 2}, {100, 6},
                                       {0, 0}, {1000, 6}, {-5, 0}};  // outside the range: the nearest end
  for (auto [value, frame] : cases) {
    SCOPED_TRACE(value);
    EXPECT_TRUE(store_.SetInt(nullptr, kEnergy, value));
    EXPECT_EQ(meter.GetFrame(), frame);
    EXPECT_EQ(Shown(meter), FrameColour(frame));
  }
}

TEST_F(Meters, MinusOneChangesNothingAndIsNeverRefused) {
  CDIBIndicator meter;
  ASSERT_TRUE(meter.Create(&parent_, "mic", nullptr, Module(), kMeter, &store_, kEnergy, 0, 100, 7, 0));
  store_.SetInt(nullptr, kEnergy, 50);
  EXPECT_EQ(meter.GetFrame(), 3);
  EXPECT_TRUE(store_.SetInt(nullptr, kEnergy, -1)) << "the meter does not veto";
  EXPECT_EQ(store_.GetInt(kEnergy), -1);
  EXPECT_EQ(meter.GetFrame(), 3);
}

TEST_F(Meters, AMissingStripFailsAndAGoneMeterIsNoLongerCalled) {
  {
    CDIBIndicator missing;
    // No bitmap has this id, so Create must fail before it leaves a window behind.
    EXPECT_FALSE(missing.Create(&parent_, "speaker", nullptr, Module(), kMeter + 1, &store_, kEnergy, 0, 100, 7, 0));
    EXPECT_EQ(missing.m_hWnd, nullptr);
  }
  {
    CDIBIndicator meter;
    ASSERT_TRUE(meter.Create(&parent_, "speaker", nullptr, Module(), kMeter, &store_, kEnergy, 0, 100, 7, 0));
  }
  // Under the address sanitizer a callback left in the store would read the freed meter here.
  EXPECT_TRUE(store_.SetInt(nullptr, kEnergy, 40));
}

TEST(IndicatorFrames, DegenerateRangesShowTheFirstFrame) {
  EXPECT_EQ(IndicatorFrame(5, 10, 0, 7), 0) << "maximum below minimum";
  EXPECT_EQ(IndicatorFrame(50, 0, 100, 1), 0) << "one frame";
  // Maximum minus minimum is 0xFFFFFFFE here, which does not fit a 32-bit int, so the arithmetic
  // has to be done in a wider type.
  EXPECT_EQ(IndicatorFrame(0x7FFFFFFF, -0x7FFFFFFF, 0x7FFFFFFF, 7), 6) << "no overflow";
}

}  // namespace
