// Telephone calls from the user interface between two installed copies of the program, A and B, each in
// a root of its own on a switch-to-video modem whose line is on an exchange the test starts, both on one
// Xvfb with their dialogs placed apart, driven only through XTest (tests/support/ui_driver.h). A probe
// in each root prints the call-state reports; the exchange says what each line heard.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "loopback.h"
#include "tapi/exchange/tests/exchange_fixture.h"
#include "ui_driver.h"
#include "ui_driver_calls.h"

namespace {

using namespace qztest::ui;

// The status bar idle with the telephone side up and its line free.
constexpr unsigned kLineFreeText = 61830;
constexpr char kANumber[] = "5550101", kBNumber[] = "5550102";
// Apart on the screen, below the call controls' panels at its top left corner.
constexpr int kAx = 20, kAy = 110, kBx = 540, kBy = 110;

class UiPhoneCalls : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    for (Side* s : {a_, b_}) delete s;
    a_ = b_ = nullptr;
    delete desk_;
    desk_ = nullptr;
    delete exchange_;
    exchange_ = nullptr;
  }
  void SetUp() override {
    if (!desk_) {
      // It outlives the installation's minutes without a client.
      exchange_ = new qz::exchange::Exchange(qz::exchange::UniqueName(), "600000");
      desk_ = new Desk;
      // The roots' addresses are never called here; they lie in the suite's range all the same.
      a_ = new Side{"A", "a", qztest::LoopbackAddress(qztest::LoopbackRange::UiCalls, 110, 101), "Annika", kAx, kAy};
      b_ = new Side{"B", "b", qztest::LoopbackAddress(qztest::LoopbackRange::UiCalls, 110, 102), "Bertil", kBx, kBy};
      a_->settings = TelephoneSettings(exchange_->name(), kANumber);
      b_->settings = TelephoneSettings(exchange_->name(), kBNumber);
      std::string why;
      ready_ = StartTelephoneSides(*desk_, {a_, b_}, {kANumber, kBNumber}, exchange_->name(), why);
      ASSERT_TRUE(ready_) << why;
      for (Side* s : {a_, b_}) {
        ChooseSmallPicture(*desk_, *s, kLineFreeText);
        ASSERT_FALSE(HasFatalFailure());
      }
    }
    ASSERT_TRUE(ready_);
  }

  static qz::exchange::Exchange* exchange_;
  static Desk* desk_;
  static Side *a_, *b_;
  static bool ready_;
};
qz::exchange::Exchange* UiPhoneCalls::exchange_ = nullptr;
Desk* UiPhoneCalls::desk_ = nullptr;
Side *UiPhoneCalls::a_ = nullptr, *UiPhoneCalls::b_ = nullptr;
bool UiPhoneCalls::ready_ = false;

// A dials B's number from the number dialog; B rings with A's number as the caller's and answers; keys
// typed on A go out as touch tones that B's line hears; video added from A; B hangs up, and both lines
// are free again.
TEST_F(UiPhoneCalls, ANumberDialledRingsBAnsweredWithTouchTonesAndVideoThenBHangsUp) {
  Side& a = *a_;
  Side& b = *b_;
  const std::string& exchange = exchange_->name();
  DialNumber(*desk_, a, kBNumber);
  if (HasFatalFailure()) return;
  desk_->ExpectState(b, 3);
  // The caller's identification may follow in a report of its own.
  const auto identified = [&] {
    b.probe->Do("state");
    for (const std::string& line : b.probe->Lines())
      if (line.rfind("report 3 ", 0) == 0 && line.find(kANumber) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(WaitFor(identified, std::chrono::seconds(10))) << "A's number in B's report";
  desk_->PressUntilLeft(b, kAnswerButton, 3);
  desk_->ExpectState(b, 5);
  desk_->ExpectState(a, 5);

  TypeOnMain(*desk_, a, "42#");
  EXPECT_TRUE(WaitFor([&] { return DigitsHeard(exchange, kBNumber) == "42#"; }, std::chrono::seconds(10)))
      << "B's line heard \"" << DigitsHeard(exchange, kBNumber) << "\"";

  AddVideo(*desk_, a, b);
  if (HasFatalFailure()) return;
  HangUpCall(*desk_, b, a, a, 11);
  if (HasFatalFailure()) return;
  for (Side* s : {&a, &b}) EXPECT_TRUE(desk_->ExpectStatus(*s, kLineFreeText)) << s->label << "'s line is free";
}

// A number nobody has: the exchange finds no line for it and the connection waits out its connect time-out
// (shortened in A's root), then A says why from the reason table, with the reason kept as the call
// control's error, and A's line is free again. A alone is started.
TEST(UiPhoneCallsAlone, ANumberNobodyHasEndsAtTheConnectTimeOutWithTheReasonsBox) {
  constexpr char kConnectionKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\QZC";
  constexpr int kConnectTimeOut = 5;
  qz::exchange::Exchange exchange(qz::exchange::UniqueName(), "600000");
  Desk desk;
  Side a{"A", "a", qztest::LoopbackAddress(qztest::LoopbackRange::UiCalls, 111, 101), "Annika", kAx, kAy};
  a.settings = TelephoneSettings(exchange.name(), kANumber);
  a.settings.push_back(Number(true, kConnectionKey, "324ConnectTimeOut", kConnectTimeOut));
  std::string why;
  ASSERT_TRUE(StartTelephoneSides(desk, {&a}, {kANumber}, exchange.name(), why)) << why;
  ChooseSmallPicture(desk, a, kLineFreeText);
  ASSERT_FALSE(HasFatalFailure());
  Screen& screen = desk.screen();

  DialNumber(desk, a, "5550199");
  if (HasFatalFailure()) return;
  desk.ExpectState(a, 2);
  const auto dialled = std::chrono::steady_clock::now();
  const auto box = desk.WaitBox(a, 4 * kConnectTimeOut);
  ASSERT_TRUE(box) << "A said why:\n" << screen.Describe();
  EXPECT_GE(std::chrono::steady_clock::now() - dialled, std::chrono::seconds(kConnectTimeOut - 1))
      << "the box came before the time-out";
  // Reason 20: a call that ended otherwise than by this side.
  EXPECT_EQ(desk.Read(a, false, kShellKey, "CallControlError"), "1 00000014");
  ASSERT_TRUE(desk.PressUntilGone(*box, [&] { PressBoxButton(screen, *box, 0, 1); })) << screen.Describe();
  EXPECT_EQ(a.probe->Until("state", [](const std::string& l) { return l == "state 1"; }), "state 1");
  EXPECT_FALSE(screen.Wait(
      a.base, [](const XWin& w) { return w.name == "Speed Dial"; }, 1))
      << "no speed-dial offer after a call that never connected";
  EXPECT_TRUE(desk.ExpectStatus(a, kLineFreeText)) << "A's line is free";
}

}  // namespace
