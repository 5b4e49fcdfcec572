// The call dialogs between two installed copies of the program, A and B, each in a root of its own with
// its own loopback address, both on one Xvfb with their dialogs placed apart, driven only through XTest
// (tests/support/ui_driver.h): what a call arriving does to a call dialog that is open.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <optional>
#include <string>

#include "loopback.h"
#include "ui_driver.h"

#include <X11/keysym.h>

namespace {

using namespace qztest::ui;

constexpr int kAx = 20, kAy = 40, kBx = 540, kBy = 40;

// Each test takes a net of the suite's range of its own, so two run side by side never bind the same
// address; a run of the whole program starts the pair once, on the net of its first test.
int NetOf(const std::string& test) {
  static const std::pair<const char*, int> nets[] = {
      {"AnArrivingCallClosesTheOpenCallDialogAndTheNextCallOpensItAgain", 101},
      {"ACappedVideoCallOffersTheBitRateDialogOnceByItself", 102},
      {"TheMenuFramesCloseBoxAsksFirstAndYesEndsTheProgramWithZero", 103},
  };
  for (const auto& [name, net] : nets)
    if (test == name) return net;
  ADD_FAILURE() << test << " has no net of its own";
  return 200;
}

class UiDialogs : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    for (Side* s : {a_, b_}) delete s;
    a_ = b_ = nullptr;
    delete desk_;
    desk_ = nullptr;
  }
  void SetUp() override {
    if (!desk_) {
      const int net = NetOf(::testing::UnitTest::GetInstance()->current_test_info()->name());
      desk_ = new Desk;
      using qztest::LoopbackAddress;
      using qztest::LoopbackRange;
      a_ = new Side{"A", "a", LoopbackAddress(LoopbackRange::UiDialogs, net, 101), "Annika", kAx, kAy};
      b_ = new Side{"B", "b", LoopbackAddress(LoopbackRange::UiDialogs, net, 102), "Bertil", kBx, kBy};
      // Both make fast calls; A caps a fast video call's rate at its start and offers the bit-rate dialog.
      a_->settings = {Number(false, kShellKey, "HighBandwidth", 1), Number(false, kShellKey, "DisplayHighBandwidthDlg", 1)};
      b_->settings = {Number(false, kShellKey, "HighBandwidth", 1)};
      std::string why;
      ready_ = desk_->StartAll({a_, b_}, why);
      ASSERT_TRUE(ready_) << why;
    }
    ASSERT_TRUE(ready_);
  }

  static Desk* desk_;
  static Side *a_, *b_;
  static bool ready_;
};
Desk* UiDialogs::desk_ = nullptr;
Side *UiDialogs::a_ = nullptr, *UiDialogs::b_ = nullptr;
bool UiDialogs::ready_ = false;

// A has its call dialog open when B's call arrives: the dialog goes by itself and A rings, so the call
// can be answered or declined at once. The dialog's own run ended as cancelled: A placed nothing, and
// its next Call opens the dialog as before.
TEST_F(UiDialogs, AnArrivingCallClosesTheOpenCallDialogAndTheNextCallOpensItAgain) {
  Side& a = *a_;
  Side& b = *b_;
  Screen& screen = desk_->screen();
  const std::optional<XWin> open = desk_->OpenCallDialog(a);
  ASSERT_TRUE(open) << "A's call dialog opened:\n" << screen.Describe();
  EXPECT_LT(open->w, CallFullW()) << "a program that never called opens the short form";

  ASSERT_TRUE(desk_->DialByOctets(b, a.address));
  desk_->ExpectState(a, 3);
  EXPECT_TRUE(screen.WaitUnmapped(open->id, std::chrono::seconds(10))) << "A's call dialog closed:\n"
                                                                      << screen.Describe();
  EXPECT_FALSE(screen.Wait(a.base, [](const XWin& w) { return w.name == "Call"; }, 1))
      << "no call dialog of A is left:\n"
      << screen.Describe();

  desk_->DeclineCall(a);
  const auto box = desk_->WaitBox(b);
  ASSERT_TRUE(box) << "B was told why:\n" << screen.Describe();
  ASSERT_TRUE(desk_->PressUntilGone(*box, [&] { PressBoxButton(screen, *box, 0, 1); })) << screen.Describe();
  EXPECT_EQ(a.probe->Until("state", [](const std::string& l) { return l == "state 1"; }), "state 1");
  EXPECT_EQ(b.probe->Until("state", [](const std::string& l) { return l == "state 1"; }), "state 1");

  // A's dialog run ended: its next Call opens the dialog again, and Escape closes it with nothing placed.
  const std::optional<XWin> again = desk_->OpenCallDialog(a);
  ASSERT_TRUE(again) << "A's call dialog opened again:\n" << screen.Describe();
  ASSERT_TRUE(desk_->PressUntilGone(*again, [&] {
    screen.Click(*again, again->x + again->w / 2, again->y + 8);  // its caption: the dialog takes the keys
    Desk::Settle();
    screen.Key(XK_Escape);
  })) << screen.Describe();
  EXPECT_EQ(a.probe->Do("state"), "state 1") << "Escape placed no call";
}

// The bit-rate dialog's client (232 x 110) and its OK and Cancel buttons.
const int kRateW = DuX(232), kRateH = DuY(110);
bool IsRate(const XWin& w) { return w.name == "Bit Rate"; }

// A video call from A to B, with A's fast-call settings: once the video connects, A's bit-rate dialog
// opens by itself, on the screen; Cancel closes it, it does not come back by itself, and the call goes on.
TEST_F(UiDialogs, ACappedVideoCallOffersTheBitRateDialogOnceByItself) {
  Side& a = *a_;
  Side& b = *b_;
  Screen& screen = desk_->screen();
  ASSERT_TRUE(desk_->DialByOctets(a, b.address));
  desk_->ExpectState(b, 3);
  desk_->PressUntilLeft(b, kAnswerButton, 3);
  desk_->ExpectState(b, 5);
  desk_->ExpectState(a, 5);
  // Video from A: B is asked (box 61136) unless its settings take video at once; Yes accepts.
  std::optional<XWin> offer;
  for (int i = 0; i < 4 && !offer; ++i) {
    if (a.probe->Do("state") != "state 5") break;
    desk_->Press(a, kVideoButton);
    offer = desk_->WaitBox(b, 6);
  }
  if (!offer) offer = desk_->WaitBox(b, 6);
  if (offer) {
    ASSERT_TRUE(desk_->PressUntilGone(*offer, [&] { PressBoxButton(screen, *offer, 0, 2); })) << screen.Describe();
  }
  EXPECT_EQ(b.probe->Until("state", [](const std::string& l) { return l == "state 10"; }), "state 10")
      << screen.Describe();
  EXPECT_EQ(a.probe->Until("state", [](const std::string& l) { return l == "state 10"; }), "state 10")
      << screen.Describe();

  const std::optional<XWin> first = screen.Wait(a.base, IsRate, 20);
  ASSERT_TRUE(first) << "A offered the bit-rate dialog:\n" << screen.Describe();
  EXPECT_GE(first->x, 0);
  EXPECT_GE(first->y, 0);
  EXPECT_LE(first->x + first->w, 1024);
  EXPECT_LE(first->y + first->h, 768);
  ASSERT_TRUE(desk_->PressUntilGone(*first, [&] { desk_->PressIn(*first, kRateW, kRateH, 171, 88, 54, 14); }))
      << screen.Describe();
  EXPECT_FALSE(screen.Wait(a.base, IsRate, 2)) << "offered once:\n" << screen.Describe();

  EXPECT_EQ(a.probe->Do("state"), "state 10") << "the video call goes on";
  EXPECT_EQ(b.probe->Do("state"), "state 10");
}

// The menu frame carries the program's title and its caption's close box: a click there asks first
// (while idle, box 61167); No keeps the program, Yes ends it with 0.
TEST_F(UiDialogs, TheMenuFramesCloseBoxAsksFirstAndYesEndsTheProgramWithZero) {
  Side& a = *a_;
  Screen& screen = desk_->screen();
  std::optional<XWin> frame;
  for (const XWin& w : screen.Windows())
    if (screen.Base(w.id) == a.base && w.id != a.main.id && w.x + w.w == a.main.x + a.main.w && w.y < a.main.y + 60)
      frame = w;
  ASSERT_TRUE(frame) << "A's menu frame:\n" << screen.Describe();
  EXPECT_EQ(frame->name, "Ombrel") << "the program's title on the menu frame";
  // The close box: 16 x 13 pixels, 2 inside the sizing frame's 4 at the caption's top right.
  const int x = frame->x + frame->w - 4 - 2 - 8, y = frame->y + 4 + 2 + 6;
  // Until the start-up stage has ended the dialog swallows what reaches it: the box is clicked until
  // the question comes.
  const auto ask = [&] {
    std::optional<XWin> box;
    for (int i = 0; i < 10 && !box; ++i) {
      screen.Click(*frame, x, y);
      box = desk_->WaitBox(a, 3);
    }
    return box;
  };
  std::optional<XWin> box = ask();
  ASSERT_TRUE(box) << "A asked before it closed:\n" << screen.Describe();
  ASSERT_TRUE(desk_->PressUntilGone(*box, [&] { PressBoxButton(screen, *box, 1, 2); })) << screen.Describe();
  EXPECT_FALSE(screen.WaitUnmapped(a.main.id, std::chrono::seconds(1))) << "No keeps the program";
  box = ask();
  ASSERT_TRUE(box) << "A asked again:\n" << screen.Describe();
  ASSERT_TRUE(desk_->PressUntilGone(*box, [&] { PressBoxButton(screen, *box, 0, 2); })) << screen.Describe();
  const int status = a.program->Finish(60000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "A's end: " << status;
}

}  // namespace
