// The common-control classes: each makes its control bound to the object, speaks its messages, and its
// notifications reach the parent's message map.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/afxcmn.h"
#include "framework/afxctl.h"
#include "framework/afxgdi.h"
#include "framework/afxwin.h"
#include "kernel/clock.h"
#include "test_env.h"
#include "user/userinput.h"
#include "user/tests/commctl_avi_support.h"

namespace {

constexpr UINT kTabs = 1447, kSlider = 1446, kAnim = 1439;

// Parent window whose message map turns notifications into strings in seen, so a test can compare
// both which ones arrived and in what order.
class CHost : public CWnd {
 public:
  std::vector<std::string> seen;

 protected:
  void OnTabChanging(NMHDR*, LRESULT* result) {
    // Logged before the answer is chosen, so a refused change still leaves "changing" behind; TRUE
    // in *result is the refusal.
    seen.push_back("changing");
    *result = refuse ? TRUE : FALSE;
  }
  void OnTabChange(NMHDR*, LRESULT*) { seen.push_back("change"); }
  // The control is a slider, not a scroll bar: the handler takes it as the window it is.
  void OnHScroll(UINT code, UINT pos, CWnd* bar) {
    // The " slider" suffix appears when bar is non-null and has the slider's id, so comparing the
    // string also checks the window passed in.
    seen.push_back("scroll " + std::to_string(code) + " " + std::to_string(pos) +
                   (bar && bar->GetDlgCtrlID() == static_cast<int>(kSlider) ? " slider" : ""));
  }
  void OnClipStopped() { seen.push_back("clip stopped"); }
  void OnNeedText(NMHDR* header, LRESULT*) {
    auto* info = reinterpret_cast<NMTTDISPINFO*>(header);
    // The text is copied into the structure's own fixed array, so it has to fit there with its
    // terminator.
    strcpy(info->szText, "Volume");
  }
  DECLARE_MESSAGE_MAP()

 public:
  bool refuse = false;
};
BEGIN_MESSAGE_MAP(CHost, CWnd)
ON_NOTIFY(TCN_SELCHANGING, kTabs, OnTabChanging)
ON_NOTIFY(TCN_SELCHANGE, kTabs, OnTabChange)
ON_WM_HSCROLL()
ON_CONTROL(ACN_STOP, kAnim, OnClipStopped)
ON_NOTIFY(TTN_NEEDTEXT, 0, OnNeedText)
END_MESSAGE_MAP()

class CommonControlClasses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.CreateEx(0, nullptr, "host", WS_POPUP | WS_VISIBLE, 10, 10, 400, 300, nullptr, nullptr));
    ::SetActiveWindow(host_);
  }
  void TearDown() override {
    // TearDown runs even when SetUp failed, so there may be no window to destroy.
    if (host_.GetSafeHwnd()) host_.DestroyWindow();
  }
  static void Pump() {
    // Dispatches what is queued and returns without waiting, so tests on a manual clock advance it
    // first and then pump.
    MSG m;
    while (::PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&m);
  }
  CHost host_;
};

TEST_F(CommonControlClasses, TabsChangeThroughTheParentsMapWhichMayRefuse) {
  CTabCtrl tabs;
  ASSERT_TRUE(tabs.Create(WS_VISIBLE, CRect(10, 10, 300, 200), &host_, kTabs));
  EXPECT_EQ(CWnd::FromHandlePermanent(tabs), &tabs);
  EXPECT_EQ(tabs.InsertItem(0, "Licence"), 0);
  EXPECT_EQ(tabs.InsertItem(1, "Warranty", 42), 1);
  EXPECT_EQ(tabs.GetItemCount(), 2);
  TCITEM item{};
  item.mask = TCIF_PARAM;
  ASSERT_TRUE(tabs.GetItem(1, &item));
  EXPECT_EQ(item.lParam, 42);
  // SetCurSel returns the previous selection and notifies nobody, so seen stays empty; SetCurFocus
  // below does ask the parent.
  EXPECT_EQ(tabs.SetCurSel(1), 0);
  EXPECT_TRUE(host_.seen.empty());
  tabs.SetCurFocus(0);
  EXPECT_EQ(tabs.GetCurSel(), 0);
  EXPECT_EQ(host_.seen, (std::vector<std::string>{"changing", "change"}));
  host_.refuse = true;
  tabs.SetCurFocus(1);
  EXPECT_EQ(tabs.GetCurSel(), 0);
  CRect display(0, 0, 290, 190), back;
  // FALSE turns a window rectangle into its display area and TRUE does the reverse, so the round
  // trip must restore the start.
  tabs.AdjustRect(FALSE, &display);
  back = display;
  tabs.AdjustRect(TRUE, &back);
  EXPECT_EQ(back, CRect(0, 0, 290, 190));
}

TEST_F(CommonControlClasses, ASliderTakesWholeBoundsAndItsMovesReachOnHScroll) {
  CSliderCtrl slider;
  ASSERT_TRUE(slider.Create(WS_VISIBLE, CRect(10, 10, 230, 40), &host_, kSlider));
  // Both ends must survive whole: 384000 cut to 16 bits would come back as 56320.
  slider.SetRange(28800, 384000);
  int lo = 0, hi = 0;
  slider.GetRange(lo, hi);
  EXPECT_EQ(lo, 28800);
  EXPECT_EQ(hi, 384000) << "past 16 bits";
  slider.SetRange(0, 10);
  slider.SetPageSize(1);
  slider.SetPos(4);
  EXPECT_EQ(slider.GetPos(), 4);
  // A page of 1 takes the position from 4 to 5. The handler gets code 3, TB_PAGEDOWN, with
  // position 0, since that code carries no position; SetPos above added nothing to seen.
  slider.SendMessage(WM_KEYDOWN, VK_NEXT);
  EXPECT_EQ(slider.GetPos(), 5);
  EXPECT_EQ(host_.seen, (std::vector<std::string>{"scroll 3 0 slider"}));
  CRect channel, thumb;
  slider.GetChannelRect(&channel);
  slider.GetThumbRect(&thumb);
  EXPECT_TRUE(channel.Width() > thumb.Width() && thumb.Height() > channel.Height());
  EXPECT_TRUE(slider.SetTic(3));
  // The tick set at 3 is counted together with the two at the ends of the range.
  EXPECT_EQ(slider.GetNumTics(), 3u);
}

TEST_F(CommonControlClasses, AToolTipShowsAWindowsTipAskingTheParentsMapForItsText) {
  // Time stands still until Advance is called, so the tip's delay passes exactly when the test
  // says.
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  CWnd button;
  ASSERT_TRUE(button.CreateEx(0, "BUTTON", "b", WS_CHILD | WS_VISIBLE, CRect(10, 10, 60, 30), &host_, 5));
  CToolTipCtrl tip;
  ASSERT_TRUE(tip.Create(&host_, TTS_ALWAYSTIP));
  ASSERT_TRUE(tip.AddTool(&button));
  EXPECT_EQ(tip.GetToolCount(), 1);
  CString text;
  tip.GetText(text, &button);
  EXPECT_EQ(text, CString("Volume")) << "asked through the parent's map";
  MSG m{button, WM_MOUSEMOVE, 0, MAKELPARAM(3, 3), 0, {0, 0}};
  tip.RelayEvent(&m);
  qz::clock::Advance(static_cast<uint64_t>(tip.GetDelayTime(TTDT_INITIAL)));
  Pump();
  EXPECT_TRUE(tip.IsWindowVisible());
  // A stored text replaces the callback, so the next GetText no longer yields the parent's
  // "Volume".
  tip.UpdateTipText("Quieter", &button);
  tip.GetText(text, &button);
  EXPECT_EQ(text, CString("Quieter"));
  tip.DelTool(&button);
  EXPECT_EQ(tip.GetToolCount(), 0);
  EXPECT_FALSE(tip.IsWindowVisible());
}

TEST_F(CommonControlClasses, AnAnimationPlaysAFileAndItsStopReachesTheParentsMap) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  avitest::Spec spec;
  for (uint8_t i = 1; i <= 2; ++i) spec.frames.push_back(avitest::SolidFrame(spec, i, 0));
  const avitest::Bytes clip = avitest::Build(spec);
  std::filesystem::create_directories(qztest::Root() + "/drive_c");
  // The temporary stream closes at the end of this statement, so the clip is fully written before
  // Open reads it as C:\start.tmc.
  std::ofstream(qztest::Root() + "/drive_c/start.tmc", std::ios::binary)
      .write(reinterpret_cast<const char*>(clip.data()), static_cast<std::streamsize>(clip.size()));
  CAnimateCtrl anim;
  ASSERT_TRUE(anim.Create(WS_VISIBLE, CRect(10, 10, 100, 100), &host_, kAnim));
  EXPECT_FALSE(anim.Open(7)) << "no clip 7 in the resource module";
  ASSERT_TRUE(anim.Open("C:\\start.tmc"));
  // Plays from frame 0 to the last, which -1 stands for, once.
  ASSERT_TRUE(anim.Play(0, static_cast<UINT>(-1), 1));
  EXPECT_TRUE(anim.IsPlaying());
  for (int i = 0; i < 3; ++i) {
    // Pumping after each step lets the control act on the elapsed time before the clock moves
    // again.
    qz::clock::Advance(100);
    Pump();
  }
  EXPECT_FALSE(anim.IsPlaying());
  EXPECT_EQ(host_.seen, (std::vector<std::string>{"clip stopped"}));
  ASSERT_TRUE(anim.Seek(0));
  EXPECT_TRUE(anim.Close());
  // Close has dropped the clip, so there is nothing left to play.
  EXPECT_FALSE(anim.Play(0, 1, 1));
}

}  // namespace
