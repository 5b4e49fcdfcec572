// Calls from the user interface between two installed copies of the program, A and B, each in a root
// of its own with its own loopback address, both on one Xvfb with their dialogs placed apart, driven
// only through XTest (tests/support/ui_driver.h). A probe in each root prints the call-state reports.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "loopback.h"
#include "ui_driver.h"

namespace {

using namespace qztest::ui;

// Where each dialog is placed: apart on the 1024 x 768 screen.
constexpr int kAx = 20, kAy = 40, kBx = 540, kBy = 40;

class UiCalls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desk_ = new Desk;
    a_ = new Side{"A", "a", qztest::LoopbackAddress(qztest::LoopbackRange::UiCalls, 101, 101), "Annika", kAx, kAy};
    b_ = new Side{"B", "b", qztest::LoopbackAddress(qztest::LoopbackRange::UiCalls, 101, 102), "Bertil", kBx, kBy};
    std::string why;
    if (!desk_->StartAll({a_, b_}, why)) return ADD_FAILURE() << why;
    ready_ = true;
  }
  static void TearDownTestSuite() {
    for (Side* s : {a_, b_}) delete s;
    a_ = b_ = nullptr;
    delete desk_;
    desk_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(ready_); }

  static Desk* desk_;
  static Side *a_, *b_;
  static bool ready_;
};
Desk* UiCalls::desk_ = nullptr;
Side *UiCalls::a_ = nullptr, *UiCalls::b_ = nullptr;
bool UiCalls::ready_ = false;

// The call dialogs' client sizes from their templates (the short form 232 x 74, the full form 262 x 150).
const int kShortW = DuX(232), kShortH = DuY(74), kFullW = DuX(262), kFullH = DuY(150);
// The question Hang Up asks in a connected call (232 x 84).
const int kStopVideoW = DuX(232), kStopVideoH = DuY(84);
// The after-call speed-dial offer (232 x 84).
const int kOfferW = DuX(232), kOfferH = DuY(84);

// Disabled until it has passed five runs in a row under ctest: four in a row passed since a run ended
// in Xlib's own error handler when a window went between the listing and the look at it (now ignored).
// Run it with --gtest_also_run_disabled_tests.
TEST_F(UiCalls, DISABLED_ACallFromTheCallDialogRingsBAnsweredBothConnectAndAHangsUp) {
  Side& a = *a_;
  Side& b = *b_;
  // The Call button opens the short form; its switch button the full form in its IP mode (the directory
  // is off), the focus in the first octet.
  // Until the start-up stage has ended the dialog is busy and swallows clicks; a click once the call
  // dialog is up lands on a disabled owner. So the button is pressed until the dialog comes.
  std::optional<XWin> shortForm;
  for (int i = 0; i < 15 && !shortForm; ++i) {
    desk_->Press(a, kCallButton);
    shortForm = desk_->screen().Wait(a.base, [](const XWin& w) { return w.name == "Call" && w.w < DuX(262); }, 2);
  }
  ASSERT_TRUE(shortForm) << "the call dialog opened:\n" << desk_->screen().Describe();
  desk_->PressIn(*shortForm, kShortW, kShortH, 7, 52, 70, 14);
  auto fullForm = desk_->screen().Wait(a.base, [](const XWin& w) { return w.name == "Call" && w.w >= DuX(262); });
  ASSERT_TRUE(fullForm) << "the full form opened";
  // A click in the first octet, then B's address typed: three digits move on to the next octet.
  desk_->PressIn(*fullForm, kFullW, kFullH, 15, 46, 24, 12);
  std::istringstream octets(b.address);
  for (std::string octet; std::getline(octets, octet, '.');) {
    desk_->screen().Type(octet);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  desk_->PressIn(*fullForm, kFullW, kFullH, 143, 128, 54, 14);
  ASSERT_TRUE(desk_->screen().WaitGone(a.base, [](const XWin& w) { return w.name == "Call"; })) << "the dialog closed:\n" << desk_->screen().Describe();

  // B rings; Answer there connects both.
  desk_->ExpectState(b, 3);
  desk_->PressUntilLeft(b, kAnswerButton, 3);
  desk_->ExpectState(b, 5);
  desk_->ExpectState(a, 5);

  // A hangs up. In a connected call Hang Up first asks with the "Stop Video" question; its Stop Video
  // button ends the call: A goes through 6 to idle, and B's listener sees the disconnection.
  std::optional<XWin> question;
  for (int i = 0; i < 4 && !question; ++i) {
    desk_->Press(a, kHangUpButton);
    question = desk_->screen().Wait(a.base, [](const XWin& w) { return w.name == "Stop Video"; }, 5);
  }
  ASSERT_TRUE(question) << "Hang Up asked:\n" << desk_->screen().Describe();
  desk_->PressIn(*question, kStopVideoW, kStopVideoH, 113, 62, 54, 14);
  desk_->ExpectState(a, 6);
  // Each side stays in 6 until its person has read what the end of the call asks: B is told the call
  // has ended (61148), A is offered the number for its speed-dial list (No).
  const auto ended =
      desk_->screen().Wait(b.base, [&b](const XWin& w) { return w.name == "Ombrel" && w.id != b.main.id && w.w < 300; });
  ASSERT_TRUE(ended) << "B was told the call ended:\n" << desk_->screen().Describe();
  PressBoxButton(desk_->screen(), *ended, 0, 1);
  const auto offer = desk_->screen().Wait(a.base, [](const XWin& w) { return w.name == "Speed Dial"; });
  ASSERT_TRUE(offer) << "A was offered speed dial:\n" << desk_->screen().Describe();
  desk_->PressIn(*offer, kOfferW, kOfferH, 171, 62, 54, 14);
  desk_->ExpectState(a, 1);
  desk_->ExpectState(b, 1);
}

}  // namespace
