// The shared tooltip and its relay: one control however many helpers, tips for disabled controls, texts
// kept or asked of the parent, registered windows leaving as they are destroyed, and the GUI font.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "framework/afxctl.h"
#include "kernel/clock.h"
#include "shellbase/tooltip_helper.h"

namespace {

class CMainWindow : public CWnd {
 public:
  int asked = 0;

 protected:
  void OnNeedText(NMHDR* header, LRESULT*) {
    ++asked;
    auto* info = reinterpret_cast<NMTTDISPINFO*>(header);
    strcpy(info->szText, "Volume");
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CMainWindow, CWnd)
ON_NOTIFY(TTN_NEEDTEXT, 0, OnNeedText)
END_MESSAGE_MAP()

class TooltipHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(main_.CreateEx(0, nullptr, "main", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr, nullptr));
    ::SetActiveWindow(main_);
  }
  void TearDown() override {
    if (main_.GetSafeHwnd()) main_.DestroyWindow();
  }
  std::unique_ptr<CWnd> Button(int id, CRect r, bool enabled = true) {
    auto b = std::make_unique<CWnd>();
    EXPECT_TRUE(b->CreateEx(0, "BUTTON", "b", WS_CHILD | WS_VISIBLE | (enabled ? 0 : WS_DISABLED), r, &main_,
                            static_cast<UINT>(id)));
    return b;
  }
  // The main window's loop shows the helper a pointer move over its own client point.
  static void MoveOver(CToolTipHelper& helper, CWnd& over, int x, int y) {
    MSG m{over.GetSafeHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y), 0, {0, 0}};
    helper.RelayEvent(&m);
  }
  static void Rest() {
    qz::clock::Advance(1000);
    MSG m;
    while (::PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&m);
  }
  static bool TipShown() {
    CToolTipCtrl* tip = CToolTipHelper::SharedControl();
    return tip && tip->IsWindowVisible();
  }
  static std::string TipText(CWnd& tool) {
    CString text;
    CToolTipHelper::SharedControl()->GetText(text, &tool);
    return std::string(text);
  }

  qz::Clock::Scope manual_{qz::ClockMode::Manual};
  CMainWindow main_;
};

TEST_F(TooltipHelper, TheTipOfADisabledButtonShowsWhenThePointerRestsOnIt) {
  CToolTipHelper helper(&main_);
  auto disabled = Button(1, CRect(10, 10, 110, 40), false);
  auto text = std::make_unique<char[]>(16);
  strcpy(text.get(), "Hang up");
  ASSERT_TRUE(helper.AddTool(disabled.get(), text.get()));
  text.reset();  // the caller's copy of the text is gone

  // The disabled button gets no pointer messages: its parent's are relayed.
  MoveOver(helper, main_, 50, 20);
  Rest();
  ASSERT_TRUE(TipShown());
  EXPECT_EQ(TipText(*disabled), "Hang up");

  // Away from it, and over an enabled registered button: that one is found by the plain lookup.
  auto enabled = Button(2, CRect(10, 60, 110, 90));
  ASSERT_TRUE(helper.AddTool(enabled.get(), LPSTR_TEXTCALLBACK));
  MoveOver(helper, main_, 300, 200);
  EXPECT_FALSE(TipShown());
  MoveOver(helper, *enabled, 5, 5);
  Rest();
  EXPECT_TRUE(TipShown());
  EXPECT_GE(main_.asked, 1) << "a callback tool's parent is asked for the text";

  // A hidden disabled button is not found: nothing under the point has a tip.
  disabled->ShowWindow(SW_HIDE);
  MoveOver(helper, main_, 300, 200);
  MoveOver(helper, main_, 50, 20);
  Rest();
  EXPECT_FALSE(TipShown());
}

TEST_F(TooltipHelper, EveryHelperSharesOneControlAndDestroyingAHelperLeavesIt) {
  CMainWindow other;
  ASSERT_TRUE(other.CreateEx(0, nullptr, "other", WS_POPUP | WS_VISIBLE, 600, 100, 100, 100, nullptr, nullptr));
  auto first = std::make_unique<CToolTipHelper>(&main_);
  CToolTipCtrl* shared = CToolTipHelper::SharedControl();
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->GetStyle() & TTS_ALWAYSTIP, TTS_ALWAYSTIP);
  auto button = Button(1, CRect(10, 10, 110, 40));
  ASSERT_TRUE(first->AddTool(button.get(), "Call"));
  CToolTipHelper second(&other);
  EXPECT_EQ(CToolTipHelper::SharedControl(), shared);
  int tooltips = 0;
  ::EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND h, LPARAM lp) -> BOOL {
        char name[32] = {};
        ::GetClassNameA(h, name, sizeof name);
        if (strcmp(name, TOOLTIPS_CLASSA) == 0) ++*reinterpret_cast<int*>(lp);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&tooltips));
  EXPECT_EQ(tooltips, 1);
  first.reset();
  EXPECT_EQ(shared->GetToolCount(), 1) << "a helper owns nothing";
  other.DestroyWindow();
}

TEST_F(TooltipHelper, ADestroyedWindowLeavesTheListAndTheControl) {
  CToolTipHelper helper(&main_);
  auto gone = Button(1, CRect(10, 10, 110, 40), false);
  auto stays = Button(2, CRect(10, 60, 110, 90), false);
  ASSERT_TRUE(helper.AddTool(gone.get(), "Gone"));
  ASSERT_TRUE(helper.AddTool(stays.get(), "Stays"));
  const int before = CToolTipHelper::SharedControl()->GetToolCount();
  gone->DestroyWindow();
  gone.reset();  // its object too
  EXPECT_EQ(CToolTipHelper::SharedControl()->GetToolCount(), before - 1);
  // A new window where the old one was is not mistaken for it.
  auto fresh = Button(3, CRect(10, 10, 110, 40), false);
  MoveOver(helper, main_, 50, 20);
  Rest();
  EXPECT_FALSE(TipShown()) << "the new disabled window registered nothing";
  MoveOver(helper, main_, 50, 70);
  Rest();
  EXPECT_TRUE(TipShown());
  EXPECT_EQ(TipText(*stays), "Stays");
}

TEST_F(TooltipHelper, TheSharedControlIsMadeAgainWhenItsOwnerHasGone) {
  {
    CMainWindow first;
    ASSERT_TRUE(first.CreateEx(0, nullptr, "first", WS_POPUP | WS_VISIBLE, 600, 100, 100, 100, nullptr, nullptr));
    CToolTipHelper helper(&first);
    ASSERT_TRUE(CToolTipHelper::SharedControl());
    first.DestroyWindow();  // takes the control it owns along
  }
  EXPECT_EQ(CToolTipHelper::SharedControl(), nullptr);
  CToolTipHelper helper(&main_);
  ASSERT_TRUE(CToolTipHelper::SharedControl());
  auto button = Button(1, CRect(10, 10, 110, 40), false);
  ASSERT_TRUE(helper.AddTool(button.get(), "Again"));
  MoveOver(helper, main_, 50, 20);
  Rest();
  EXPECT_TRUE(TipShown());
}

TEST(GuiFont, IsTheDefaultGuiFontAtTheGivenHeightInProofQuality) {
  LOGFONTA gui{};
  ASSERT_TRUE(::GetObjectA(::GetStockObject(DEFAULT_GUI_FONT), sizeof gui, &gui));
  for (int height : {-11, 14, 0}) {
    std::unique_ptr<CFont> font(CreateGuiFont(height));
    ASSERT_TRUE(font);
    LOGFONTA lf{};
    ASSERT_TRUE(font->GetLogFont(&lf));
    EXPECT_EQ(lf.lfHeight, height);
    EXPECT_EQ(lf.lfWidth, 0);
    EXPECT_EQ(lf.lfQuality, PROOF_QUALITY);
    EXPECT_EQ(lf.lfWeight, gui.lfWeight);
    EXPECT_STREQ(lf.lfFaceName, gui.lfFaceName);
    EXPECT_NE(static_cast<HFONT>(*font), static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT))) << "a new font";
  }
}

}  // namespace
