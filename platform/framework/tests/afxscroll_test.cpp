// The scrolling view: sizes in the text mapping mode, a position clamped to the canvas, the window's
// own bars kept in step, and the scroll-bar messages moving the view.
#include <gtest/gtest.h>

#include "framework/afxscroll.h"
#include "framework/afxwin.h"

namespace {

class ScrollView : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(view_.CreateEx(0, nullptr, "view", WS_POPUP | WS_VSCROLL, 0, 0, 320, 240, nullptr, nullptr));
  }
  void TearDown() override {
    if (view_.GetSafeHwnd()) view_.DestroyWindow();
  }
  CScrollView view_;
};

TEST_F(ScrollView, OnlyTheTextModeIsTakenAndAPositionStaysOnTheCanvas) {
  EXPECT_FALSE(view_.SetScrollSizes(2, CSize(0, 720)));
  ASSERT_TRUE(view_.SetScrollSizes(MM_TEXT, CSize(0, 720), CSize(0, 240), CSize(0, 15)));
  EXPECT_TRUE(view_.HasVerticalBar());
  struct Row {
    int asked, got;
  } rows[] = {{240, 240}, {480, 480}, {600, 480}, {-5, 0}};
  for (const Row& r : rows) {
    view_.ScrollToPosition(POINT{0, r.asked});
    EXPECT_EQ(view_.GetScrollPosition().y, r.got) << r.asked;
    EXPECT_EQ(::GetScrollPos(view_, SB_VERT), r.got) << r.asked;
  }
  // A canvas that fits removes the bar and scrolls back to the top.
  view_.ScrollToPosition(POINT{0, 240});
  ASSERT_TRUE(view_.SetScrollSizes(MM_TEXT, CSize(0, 0)));
  EXPECT_FALSE(view_.HasVerticalBar());
  EXPECT_EQ(view_.GetScrollPosition().y, 0);
}

TEST_F(ScrollView, TheBarsMessagesMoveByLineAndPageWithinTheCanvas) {
  ASSERT_TRUE(view_.SetScrollSizes(MM_TEXT, CSize(0, 720), CSize(0, 240), CSize(0, 15)));
  struct Row {
    WORD code;
    int expected;
  } rows[] = {{SB_LINEDOWN, 15}, {SB_PAGEDOWN, 255}, {SB_PAGEDOWN, 480}, {SB_LINEDOWN, 480},
              {SB_LINEUP, 465},  {SB_TOP, 0},        {SB_LINEUP, 0},     {SB_BOTTOM, 480}};
  for (const Row& r : rows) {
    ::SendMessageA(view_, WM_VSCROLL, MAKEWPARAM(r.code, 0), 0);
    EXPECT_EQ(view_.GetScrollPosition().y, r.expected) << r.code;
  }
}

}  // namespace
