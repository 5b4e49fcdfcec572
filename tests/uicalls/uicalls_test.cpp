// Calls from the user interface between two installed copies of the program, A and B, each in a root
// of its own with its own loopback address, both on one Xvfb with their dialogs placed apart, driven
// only through XTest (tests/support/ui_driver.h). A probe in each root prints the call-state reports.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "loopback.h"
#include "ui_driver.h"
#include "ui_driver_calls.h"
#include "ui_driver_snap.h"

#include <X11/keysym.h>

namespace {

using namespace qztest::ui;
using qztest::ui::snap::ChooseSnapshotView;

// The status bar's texts: idle with the Internet side up, calling, connected, then the call's kind.
constexpr unsigned kReadyText = 61801, kCallingText = 61808, kConnectedText = 61811, kInternetCallText = 61806;

// The roots' microphone tones, and the ring's two tones (440 and 480 Hz in turn, heard as one between).
constexpr char kSoundCardKey[] = "SOFTWARE\\Stand-in\\Sound Card";
constexpr unsigned kAToneHz = 700, kBToneHz = 1300;
bool Ringing(const Speaker& s) { return s.playing && s.peak > 1000 && s.frequency >= 420 && s.frequency <= 500; }
bool Playing(const Speaker& s, unsigned hz) {
  return s.playing && s.peak > 500 && std::abs(s.frequency - static_cast<int>(hz)) <= static_cast<int>(hz) / 20;
}

// Where each dialog is placed: apart on the 1024 x 768 screen, and below the call controls' panels,
// which come and go at the screen's top left corner (240 x 80) and would take clicks meant for A's menu.
constexpr int kAx = 20, kAy = 110, kBx = 540, kBy = 110;

// ctest runs each test in a process of its own, side by side: each takes a net of the suite's range of
// its own, so two never bind the same address. A run of the whole program starts the pair once, on the
// net of its first test, and every test uses it.
int NetOf(const std::string& test) {
  static const std::pair<const char*, int> nets[] = {
      {"ACallFromTheCallDialogRingsBAnsweredBothConnectAndAHangsUp", 101},
      {"CallsThatDoNotGoThroughSayWhyAndLeaveTheCallerIdle", 102},
      {"ClosingAsksFirstAndDuringACallHangsUpBeforeItEnds", 103},
      {"AForwardedCallIsPlacedAndTheSessionsEndHangsUpAskingNothing", 104},
      {"WithNoWindowOfTheReportClassNothingIsSentAndCallsGoOn", 105},
  };
  for (const auto& [name, net] : nets)
    if (test == name) return net;
  ADD_FAILURE() << test << " has no net of its own";
  return 200;
}

// A part of a side's main dialog as the screen shows it, at client pixels: the dialog's frame is as wide
// on the left as everywhere, its client's top is below the menu frame.
Grab Area(Desk& desk, Side& s, int x, int y, int w, int h) {
  const Client c = desk.MainClient(s);
  return desk.screen().Take(s.main.x + kDialogFrame + x, c.top + y, w, h);
}
// How often the Answer button's picture changes over `ms` milliseconds, a look every 50 ms.
// Looks every 50 ms for `ms` of the real clock, and stops early once `enough` changes were seen: a loaded
// machine slows the looks and the program's own flashing, not what they show.
int AnswerChanges(Desk& desk, Side& s, int ms, int enough = 1 << 30) {
  int changes = 0;
  std::vector<uint32_t> last;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (bool first = true; changes < enough && std::chrono::steady_clock::now() < until; first = false) {
    const Grab g = Area(desk, s, kAnswerButton.left, kAnswerButton.top, kAnswerButton.width, kAnswerButton.height);
    if (!first && g.pixels != last) ++changes;
    last = g.pixels;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return changes;
}

// The Internet side's button (the template's place; the side buttons are not moved).
constexpr Button kInternetSideButton{52, 272, 106, 26};

class UiCalls : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    for (Side* s : {a_, b_}) delete s;
    a_ = b_ = nullptr;
    delete desk_;
    desk_ = nullptr;
  }
  void SetUp() override {
    if (!desk_) {
      net_ = NetOf(::testing::UnitTest::GetInstance()->current_test_info()->name());
      desk_ = new Desk;
      a_ = new Side{"A", "a", qztest::LoopbackAddress(qztest::LoopbackRange::UiCalls, net_, 101), "Annika", kAx, kAy};
      b_ = new Side{"B", "b", qztest::LoopbackAddress(qztest::LoopbackRange::UiCalls, net_, 102), "Bertil", kBx, kBy};
      // Each root's microphone plays a tone of its own, so each loudspeaker tells whose sound it plays.
      a_->settings.push_back(Number(true, kSoundCardKey, "MicToneFrequency", kAToneHz));
      b_->settings.push_back(Number(true, kSoundCardKey, "MicToneFrequency", kBToneHz));
      std::string why;
      ready_ = desk_->StartAll({a_, b_}, why);
      ASSERT_TRUE(ready_) << why;
      for (Side* s : {a_, b_}) {
        ChooseSmallPicture(*desk_, *s, kReadyText);
        ASSERT_FALSE(HasFatalFailure());
      }
    }
    ASSERT_TRUE(ready_);
  }
  // An address of the pair's net where nothing listens.
  static std::string Nobody() { return qztest::LoopbackAddress(qztest::LoopbackRange::UiCalls, net_, 250); }

  static Desk* desk_;
  static Side *a_, *b_;
  static bool ready_;
  static int net_;
};
Desk* UiCalls::desk_ = nullptr;
Side *UiCalls::a_ = nullptr, *UiCalls::b_ = nullptr;
bool UiCalls::ready_ = false;
int UiCalls::net_ = 0;

// The call dialogs' client sizes from their templates (the short form 232 x 74, the full form 262 x 150).
const int kShortW = DuX(232), kShortH = DuY(74), kFullW = DuX(262), kFullH = DuY(150);
// The after-call speed-dial offer (232 x 84).
const int kOfferW = DuX(232), kOfferH = DuY(84);

// The Call button opens the short form, its switch button the full form (the directory is off). After
// a call placed from it the full form opens at once, in the mode and with the address last called.
std::optional<XWin> OpenFullForm(Desk& desk, Side& from) {
  Screen& screen = desk.screen();
  // Until the start-up stage has ended the dialog is busy and swallows clicks; a click once the call
  // dialog is up lands on a disabled owner. So the button is pressed until the dialog comes.
  const auto isCall = [](const XWin& w) { return w.name == "Call"; };
  std::optional<XWin> form;
  for (int i = 0; i < 15 && !form; ++i) {
    desk.Press(from, kCallButton);
    form = screen.Wait(from.base, isCall, 2);
  }
  EXPECT_TRUE(form) << from.label << ": the call dialog opened:\n" << screen.Describe();
  if (!form) return std::nullopt;
  const bool again = form->w >= DuX(262);
  EXPECT_EQ(again, !from.called.empty()) << from.label << ": the form the call dialog opened in";
  std::optional<XWin> fullForm;
  if (again) fullForm = form;
  for (int i = 0; i < 5 && !fullForm; ++i) {
    desk.PressIn(*form, kShortW, kShortH, 7, 52, 70, 14);
    fullForm = screen.Wait(
        from.base, [](const XWin& w) { return w.name == "Call" && w.w >= DuX(262); }, 4);
  }
  EXPECT_TRUE(fullForm) << from.label << ": the full form opened:\n" << screen.Describe();
  return fullForm;
}

// Types into the full form with `type` and presses OK until the form goes. Keys that reached another
// control under load leave an entry OK refuses: then it is typed again.
bool TypeAndConfirm(Desk& desk, const XWin& fullForm, const std::function<void()>& type) {
  Screen& screen = desk.screen();
  bool closed = false;
  for (int i = 0; i < 3 && !closed; ++i) {
    // An OK that took late leaves nothing to type into.
    if (i > 0 && (closed = screen.WaitUnmapped(fullForm.id, std::chrono::milliseconds(0)))) break;
    type();
    for (int k = 0; k < 2 && !closed; ++k) {
      desk.PressIn(fullForm, kFullW, kFullH, 143, 128, 54, 14);
      closed = screen.WaitUnmapped(fullForm.id, std::chrono::seconds(5));
    }
  }
  return closed;
}

// A call to an IP address: the full form's IP mode, the address typed into the octets (each clicked
// and emptied of what it holds, then typed until it shows its octet); OK places the call.
void Dial(Desk& desk, Side& from, const std::string& address) {
  Screen& screen = desk.screen();
  const auto fullForm = OpenFullForm(desk, from);
  ASSERT_TRUE(fullForm);
  const bool closed = TypeAndConfirm(desk, *fullForm, [&] {
    desk.PressIn(*fullForm, kFullW, kFullH, 94, 7, 64, 10);
    // Each octet in its own field, until the field shows it.
    std::istringstream octets(address);
    std::string octet;
    for (int k = 0; k < 4 && std::getline(octets, octet, '.'); ++k)
      if (!desk.TypeInto(*fullForm, kFullW, kFullH, Button{15 + 32 * k, 46, 24, 12}, octet, 3)) return;
  });
  ASSERT_TRUE(closed) << from.label << ": the call dialog closed:\n" << screen.Describe();
  from.called = address;
}

// A call to a computer's name: the full form's name mode, the name typed into its field (emptied of the
// name last called); OK looks it up and places the call.
void DialName(Desk& desk, Side& from, const std::string& name) {
  Screen& screen = desk.screen();
  const auto fullForm = OpenFullForm(desk, from);
  ASSERT_TRUE(fullForm);
  const bool closed = TypeAndConfirm(desk, *fullForm, [&] {
    desk.PressIn(*fullForm, kFullW, kFullH, 161, 7, 88, 10);
    desk.TypeInto(*fullForm, kFullW, kFullH, Button{15, 45, 232, 12}, name, 24);
  });
  ASSERT_TRUE(closed) << from.label << ": the call dialog closed:\n" << screen.Describe();
  from.called = name;
}

void Decline(Desk& desk, Side& s);

// `from`'s next Call opens the IP mode with the address last called: its OK alone rings `to` again,
// which declines; `from` is told why and is idle again.
void RedialDeclined(Desk& desk, Side& from, Side& to) {
  const auto form = OpenFullForm(desk, from);
  ASSERT_TRUE(form);
  ASSERT_TRUE(TypeAndConfirm(desk, *form, [] {})) << desk.screen().Describe();
  desk.ExpectState(to, 3);
  Decline(desk, to);
  const auto box = desk.WaitBox(from);
  ASSERT_TRUE(box) << from.label << " said why:\n" << desk.screen().Describe();
  ASSERT_TRUE(desk.PressUntilGone(*box, [&] { PressBoxButton(desk.screen(), *box, 0, 1); }));
  EXPECT_EQ(from.probe->Until("state", [](const std::string& l) { return l == "state 1"; }), "state 1");
}

// The call row: A calls B from the call dialog; B rings with A's name as the caller's, answers, and both
// connect, each side's meters lit by the two microphones' tones; video is added from A and dropped
// again; A hangs up and both are idle, their meters dark. Then B calls A the same way and hangs up
// itself, and A's next Call, opened as A last called, rings B with its OK alone.
TEST_F(UiCalls, ACallFromTheCallDialogRingsBAnsweredBothConnectAndAHangsUp) {
  Side& a = *a_;
  Side& b = *b_;
  // The screen saver's settings as each root had them before the call.
  const std::string saver[] = {a.probe->Do("saver"), b.probe->Do("saver")};
  EXPECT_EQ(saver[0], "saver 1 0 0") << "a fresh root's screen saver is on";
  for (Side* s : {&a, &b}) EXPECT_EQ(LitMeterPixels(*desk_, *s), 0) << s->label << ": a meter lit before the call";
  Dial(*desk_, a, b.address);
  if (HasFatalFailure()) return;
  // B rings, its Answer button flashing; the caller's identification follows in a report of its own,
  // with A's name. A's status bar says it is calling until B answers.
  desk_->ExpectState(b, 3);
  // It flashes four times a second: more changes than its coming up alone would give.
  EXPECT_GE(AnswerChanges(*desk_, b, 6000, 3), 3) << "B's Answer button flashes while it rings";
  EXPECT_TRUE(WaitFor([&] { return Ringing(Hear(b)); })) << "the ring plays on B's loudspeaker";
  EXPECT_TRUE(desk_->ExpectStatus(a, kCallingText));
  EXPECT_NE(b.probe->Expect("report 3 " + a.name), "") << "A's name in B's report";
  // Each report is one copy of 520 bytes that says so, from B's dialog, and no copy of another kind.
  EXPECT_EQ(b.probe->Do("last"), "last 520 520 " + std::to_string(b.program->pid()) + " 0");
  desk_->PressUntilLeft(b, kAnswerButton, 3);
  desk_->ExpectState(b, 5);
  desk_->ExpectState(a, 5);
  // During the call no screen saver or power saving comes on at either end.
  EXPECT_EQ(a.probe->Do("saver"), "saver 0 0 0");
  EXPECT_EQ(b.probe->Do("saver"), "saver 0 0 0");
  // Both status bars say the voice call is connected.
  for (Side* s : {&a, &b}) EXPECT_TRUE(desk_->ExpectStatus(*s, kConnectedText));
  // The ring has stopped: each loudspeaker plays the other side's microphone.
  EXPECT_TRUE(WaitFor([&] { return Playing(Hear(b), kAToneHz); })) << "A's microphone on B's loudspeaker";
  EXPECT_TRUE(WaitFor([&] { return Playing(Hear(a), kBToneHz); })) << "B's microphone on A's loudspeaker";
  EXPECT_FALSE(WaitFor([&] { return Ringing(Hear(b)); }, std::chrono::milliseconds(2500))) << "B still rings";
  // Each loudspeaker's meter lights with the far microphone's tone.
  for (Side* s : {&a, &b})
    EXPECT_TRUE(WaitFor([&] { return LitMeterPixels(*desk_, *s) > 0; })) << s->label << "'s meter lit in the call";
  // Three seconds on, they say what kind of call it is.
  for (Side* s : {&a, &b}) EXPECT_TRUE(desk_->ExpectStatus(*s, kInternetCallText));
  EXPECT_FALSE(desk_->ShowsStatus(a, kConnectedText, std::chrono::milliseconds(0))) << "the text was replaced";
  // Each side's own microphone meter lies under its own picture in this view; the snapshot view shows
  // both meters whole: the loudspeaker's with the far tone, the microphone's with the side's own.
  for (Side* s : {&a, &b}) {
    ASSERT_TRUE(ChooseSnapshotView(*desk_, *s, true)) << s->label << "'s meters in the snapshot view:\n"
                                                      << desk_->screen().Describe();
    MeterSegments m;
    EXPECT_TRUE(WaitFor([&] { return m = ReadMeters(*desk_, *s), m.speaker > 0 && m.mic > 0; }))
        << s->label << "'s meters in the call: loudspeaker " << m.speaker << ", microphone " << m.mic;
    ASSERT_TRUE(ChooseSnapshotView(*desk_, *s, false)) << s->label << " back in the normal view";
  }
  AddVideo(*desk_, a, b);
  if (HasFatalFailure()) return;
  DropVideo(*desk_, a, b);
  if (HasFatalFailure()) return;
  HangUpCall(*desk_, a, b, a);
  if (HasFatalFailure()) return;
  // The ended call takes the levels with it: the meters go dark again.
  for (Side* s : {&a, &b})
    EXPECT_TRUE(WaitFor([&] { return LitMeterPixels(*desk_, *s) == 0; })) << s->label << "'s meter dark after the call";
  // The ended call's last repaints may land late on a loaded machine: once the place has held still for
  // a moment it stays so, which a flashing button (a change every 250 or 500 ms) never does.
  EXPECT_TRUE(WaitFor([&] { return AnswerChanges(*desk_, b, 600) == 0; }))
      << "B's Answer button's place is still after the call";
  // Flashing changes the button at least every 500 ms, five times or more in these 3 s; under load a
  // last repaint can still come and go over it (two changes), which is not flashing.
  EXPECT_LT(AnswerChanges(*desk_, b, static_cast<int>(qztest::Scaled(std::chrono::milliseconds(3000)).count())), 3)
      << "B's Answer button flashes after the call";
  EXPECT_EQ(a.probe->Do("saver"), saver[0]) << "A's screen saver as before the call";
  EXPECT_EQ(b.probe->Do("saver"), saver[1]) << "B's screen saver as before the call";
  for (Side* s : {&a, &b}) {
    ASSERT_TRUE(ChooseSnapshotView(*desk_, *s, true)) << desk_->screen().Describe();
    MeterSegments m;
    EXPECT_TRUE(WaitFor([&] { return m = ReadMeters(*desk_, *s), m.speaker == 0 && m.mic == 0; }))
        << s->label << "'s meters after the call: loudspeaker " << m.speaker << ", microphone " << m.mic;
    ASSERT_TRUE(ChooseSnapshotView(*desk_, *s, false));
  }

  Dial(*desk_, b, a.address);
  if (HasFatalFailure()) return;
  desk_->ExpectState(a, 3);
  EXPECT_NE(a.probe->Expect("report 3 " + b.name), "") << "B's name in A's report";
  desk_->PressUntilLeft(a, kAnswerButton, 3);
  desk_->ExpectState(a, 5);
  desk_->ExpectState(b, 5);
  HangUpCall(*desk_, b, a, b);
  if (HasFatalFailure()) return;

  if (HasFatalFailure()) return;
  RedialDeclined(*desk_, a, b);
}

// A ringing side declines from the answer button's menu: the menu button beside Answer opens it, and
// Decline is picked by its mnemonic. A press the busy dialog swallows is made again.
void Decline(Desk& desk, Side& s) {
  for (int i = 0; i < 6; ++i) {
    desk.Opens(s, [&] { desk.Press(s, kAnswerMenuButton); });
    desk.screen().Key(XK_d);
    if (s.probe->Until("state", [](const std::string& l) { return l != "state 3"; }) != "state 3") return;
    desk.screen().Key(XK_Escape);  // a menu still open takes the next press
  }
  ADD_FAILURE() << s.label << " could not decline:\n" << desk.screen().Describe();
}

// What the boxes of a call to one's own address and of a name for 127.0.0.1 say (62204, 61178).
constexpr char kOwnAddressText[] = "You cannot call your own computer.";
constexpr char kNoSuchNameText[] =
    "No computer of that name was found on the Internet. Please check the address and try again.";

// Calls that do not go through: each tells why in a box of A's own, and A is idle again. B, called by a
// name A's root gives two addresses (the last is called), declines (no speed-dial offer, and B is idle
// too); an address where no program listens (a loopback address of no root); A's own address; a name
// for 127.0.0.1. A call hung up while its name is looked up.
TEST_F(UiCalls, CallsThatDoNotGoThroughSayWhyAndLeaveTheCallerIdle) {
  Side& a = *a_;
  Side& b = *b_;
  Screen& screen = desk_->screen();
  // A's root knows B by a name, whose first address is where nobody listens: the last one is called.
  constexpr char kHosts[] = "SOFTWARE\\Stand-in\\Network\\Hosts";
  ASSERT_TRUE(desk_->Write(a, Text(true, kHosts, "bertil", Nobody() + " " + b.address)));
  ASSERT_TRUE(desk_->Write(a, Text(true, kHosts, "loopback", "127.0.0.1")));
  {
    SCOPED_TRACE("declined");
    DialName(*desk_, a, "bertil");
    if (HasFatalFailure()) return;
    desk_->ExpectState(b, 3);
    Decline(*desk_, b);
    const auto box = desk_->WaitBox(a);
    ASSERT_TRUE(box) << "A said why:\n" << screen.Describe();
    ASSERT_TRUE(desk_->PressUntilGone(*box, [&] { PressBoxButton(screen, *box, 0, 1); })) << screen.Describe();
    EXPECT_EQ(a.probe->Until("state", [](const std::string& l) { return l == "state 1"; }), "state 1");
    EXPECT_EQ(b.probe->Until("state", [](const std::string& l) { return l == "state 1"; }), "state 1");
    EXPECT_FALSE(desk_->WaitBox(b, 1)) << "B declined: nothing to tell it\n" << screen.Describe();
    EXPECT_FALSE(screen.Wait(
        a.base, [](const XWin& w) { return w.name == "Speed Dial"; }, 1))
        << "no speed-dial offer after a declined call";
  }
  // The first of them is made while the window A reports to has stopped answering: A goes on all the
  // same (its process refuses A's reports at once once it counts as hung, as A asks).
  for (const std::string& address : {Nobody(), a.address}) {
    SCOPED_TRACE(address);
    const bool hung = address == Nobody();
    if (hung) {
      ASSERT_EQ(a.probe->Do("hang"), "hang 0");
    }
    Dial(*desk_, a, address);
    if (HasFatalFailure()) return;
    const auto box = desk_->WaitBox(a);
    ASSERT_TRUE(box) << "A said why:\n" << screen.Describe();
    if (!hung) {
      EXPECT_TRUE(BoxSays(*desk_, a, *box, kOwnAddressText)) << screen.Describe();
    }
    ASSERT_TRUE(desk_->PressUntilGone(*box, [&] { PressBoxButton(screen, *box, 0, 1); })) << screen.Describe();
    if (hung) {
      ASSERT_EQ(a.probe->Do("release"), "release 0");
    }
    EXPECT_EQ(a.probe->Until("state", [](const std::string& l) { return l == "state 1"; }), "state 1");
    EXPECT_FALSE(screen.Wait(
        a.base, [](const XWin& w) { return w.name == "Speed Dial"; }, 1))
        << "no speed-dial offer after a call that never connected";
  }
  {
    SCOPED_TRACE("a name for the machine's own loopback");
    DialName(*desk_, a, "loopback");
    if (HasFatalFailure()) return;
    const auto box = desk_->WaitBox(a);
    ASSERT_TRUE(box) << "A said the name was not found:\n" << screen.Describe();
    EXPECT_TRUE(BoxSays(*desk_, a, *box, kNoSuchNameText)) << screen.Describe();
    ASSERT_TRUE(desk_->PressUntilGone(*box, [&] { PressBoxButton(screen, *box, 0, 1); })) << screen.Describe();
    EXPECT_EQ(a.probe->Until("state", [](const std::string& l) { return l == "state 1"; }), "state 1");
  }
  {
    // A slow lookup shows as state 12; Hang Up ends it at once, without waiting for the answer, and the
    // answer that comes later calls nobody.
    SCOPED_TRACE("hung up during the lookup");
    // Long enough on a loaded machine too for the hang-up to come before the answer.
    const unsigned kDelayMs = static_cast<unsigned>(6000 * qztest::WaitFactor());
    ASSERT_TRUE(desk_->Write(a, Number(true, "SOFTWARE\\Stand-in\\Network", "LookupDelay", kDelayMs)));
    const int rings = b.probe->Count("report 3 ");
    DialName(*desk_, a, "bertil");
    if (HasFatalFailure()) return;
    const auto dialled = std::chrono::steady_clock::now();
    desk_->ExpectState(a, 12);
    desk_->PressUntilLeft(a, kHangUpButton, 12);
    // Asked, not read from the reports: the earlier cases' idle reports are still unread there.
    EXPECT_EQ(a.probe->Until("state", [](const std::string& l) { return l == "state 1"; }), "state 1");
    EXPECT_LT(std::chrono::steady_clock::now() - dialled, std::chrono::milliseconds(kDelayMs))
        << "idle again before the lookup's answer could come";
    ASSERT_TRUE(desk_->Write(a, Number(true, "SOFTWARE\\Stand-in\\Network", "LookupDelay", 0)));
    std::this_thread::sleep_until(dialled + std::chrono::milliseconds(kDelayMs + 1500));
    EXPECT_EQ(b.probe->Count("report 3 "), rings) << "the abandoned lookup's answer called B";
    EXPECT_EQ(a.probe->Do("state"), "state 1");
    EXPECT_FALSE(desk_->WaitBox(a, 1)) << "nothing to tell after a hang-up:\n" << screen.Describe();
  }
}

// With no window of the report class in A's root A reports to nobody: B's probe, a window of that class
// in another root, gets nothing, and A's call goes its way as before. With the window back, the next
// change is reported again.
TEST_F(UiCalls, WithNoWindowOfTheReportClassNothingIsSentAndCallsGoOn) {
  Side& a = *a_;
  Side& b = *b_;
  Screen& screen = desk_->screen();
  const auto failedCall = [&] {
    Dial(*desk_, a, Nobody());
    if (HasFatalFailure()) return;
    const auto box = desk_->WaitBox(a);
    ASSERT_TRUE(box) << "A said why:\n" << screen.Describe();
    ASSERT_TRUE(desk_->PressUntilGone(*box, [&] { PressBoxButton(screen, *box, 0, 1); })) << screen.Describe();
  };
  // Every report each probe has had so far read, so the counts below see only what comes after.
  const auto reports = [](Side& s, const std::string& prefix) {
    s.probe->Do("state");
    return s.probe->Count(prefix);
  };
  ASSERT_EQ(a.probe->Do("vanish"), "vanish 0");
  const int atB = reports(b, "report ");
  const int calling = reports(a, "report 2 ");
  failedCall();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(desk_->ExpectStatus(a, kReadyText)) << "A is idle again";
  EXPECT_EQ(reports(b, "report "), atB) << "a window of the class in B's root had A's report";

  ASSERT_EQ(a.probe->Do("appear"), "appear 0");
  failedCall();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(WaitFor([&] { return reports(a, "report 2 ") > calling; }, std::chrono::seconds(10)))
      << "the call reported once the window was back";
}

// The Call menu's Exit, as a person picks it: a click on the menu bar's Call, then End and Return.
void ChooseExit(Desk& desk, Side& s) {
  Screen& screen = desk.screen();
  const auto frame = MenuFrame(desk, s);
  ASSERT_TRUE(frame) << s.label << ": the menu frame:\n" << screen.Describe();
  const auto before = screen.Windows().size();
  for (int i = 0; i < 4; ++i) {
    screen.Click(*frame, frame->x + 21, frame->y + 31);
    if (WaitFor([&] { return screen.Windows().size() > before; }, std::chrono::seconds(3))) break;
  }
  screen.Key(XK_End);
  screen.Key(XK_Return);
}

// What closing asks while idle (61167) and during a call (61115).
constexpr char kCloseIdleText[] = "Do you want to close Ombrel?";
constexpr char kCloseInCallText[] = "You are in a call. Do you want to hang up and close Ombrel?";

// Answers the box that closing asks (Yes or No), which says `says`; false when none came.
bool AnswerExitBox(Desk& desk, Side& s, bool yes, const char* says) {
  std::optional<XWin> box;
  for (int i = 0; i < 3 && !box; ++i) {
    ChooseExit(desk, s);
    box = desk.WaitBox(s, 8);
  }
  if (!box) return false;
  EXPECT_TRUE(BoxSays(desk, s, *box, says)) << s.label << ": the box says \"" << says << "\"";
  return desk.PressUntilGone(*box, [&] { PressBoxButton(desk.screen(), *box, yes ? 0 : 1, 2); });
}

// Closing asks first: while idle (61167), No keeps the program; during a call (61115), No keeps the
// call, Yes hangs up (B sees the disconnection) and the program ends with 0. A new start in A's root
// starts cleanly, takes calls, and calls B from the form its saved store opens.
TEST_F(UiCalls, ClosingAsksFirstAndDuringACallHangsUpBeforeItEnds) {
  Side& a = *a_;
  Side& b = *b_;
  Screen& screen = desk_->screen();
  // Start-up's end first: until then the dialog swallows clicks, and the menu with them.
  Dial(*desk_, a, Nobody());
  if (HasFatalFailure()) return;
  const auto failed = desk_->WaitBox(a);
  ASSERT_TRUE(failed) << screen.Describe();
  ASSERT_TRUE(desk_->PressUntilGone(*failed, [&] { PressBoxButton(screen, *failed, 0, 1); }));
  EXPECT_EQ(a.probe->Until("state", [](const std::string& l) { return l == "state 1"; }), "state 1");

  ASSERT_TRUE(AnswerExitBox(*desk_, a, false, kCloseIdleText)) << "A asked before it closed (idle):\n"
                                                               << screen.Describe();
  Dial(*desk_, a, b.address);
  if (HasFatalFailure()) return;
  desk_->ExpectState(b, 3);
  desk_->PressUntilLeft(b, kAnswerButton, 3);
  desk_->ExpectState(b, 5);
  desk_->ExpectState(a, 5);

  ASSERT_TRUE(AnswerExitBox(*desk_, a, false, kCloseInCallText)) << "A asked before it closed (in a call):\n"
                                                                 << screen.Describe();
  EXPECT_EQ(a.probe->Do("state"), "state 5") << "No keeps the call";
  EXPECT_EQ(b.probe->Do("state"), "state 5");

  // Yes: A hangs up, offers the number for its speed-dial list as after any call (No), and ends.
  ASSERT_TRUE(AnswerExitBox(*desk_, a, true, kCloseInCallText)) << screen.Describe();
  const auto offer = screen.Wait(a.base, [](const XWin& w) { return w.name == "Speed Dial"; });
  ASSERT_TRUE(offer) << "A was offered speed dial:\n" << screen.Describe();
  ASSERT_TRUE(desk_->PressUntilGone(*offer, [&] { desk_->PressIn(*offer, kOfferW, kOfferH, 171, 62, 54, 14); }));
  const auto ended = desk_->WaitBox(b);
  ASSERT_TRUE(ended) << "B was told the call ended:\n" << screen.Describe();
  ASSERT_TRUE(desk_->PressUntilGone(*ended, [&] { PressBoxButton(screen, *ended, 0, 1); })) << screen.Describe();
  desk_->ExpectState(b, 1);
  const int status = a.program->Finish(60000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "A's end: " << status;

  desk_->StartProgram(a);
  std::string why;
  ASSERT_TRUE(desk_->FindMain(a, why)) << why;
  Dial(*desk_, b, a.address);
  if (HasFatalFailure()) return;
  desk_->ExpectState(a, 3);
  desk_->PressUntilLeft(a, kAnswerButton, 3);
  desk_->ExpectState(a, 5);
  desk_->ExpectState(b, 5);
  HangUpCall(*desk_, b, a, b);
  if (HasFatalFailure()) return;
  // The store A saved as it ended: the new start's Call opens the form A last called B from.
  RedialDeclined(*desk_, a, b);
}

// A second start in A's root with "/call" (an IP address, type 2) hands its call to the running A,
// which places it; while A has a call up a forwarded call is dropped. A session end that another window
// of the root refuses ends the call and leaves A running. Then the session of A's root ends (qzsys
// logoff) during a call: A asks nothing, hangs up (B is told) and its processes end.
TEST_F(UiCalls, AForwardedCallIsPlacedAndTheSessionsEndHangsUpAskingNothing) {
  Side& a = *a_;
  Side& b = *b_;
  Screen& screen = desk_->screen();
  ASSERT_TRUE(desk_->Write(a, Text(false, kShellKey, "CallTo", b.address)));
  ASSERT_TRUE(desk_->Write(a, Number(false, kShellKey, "CallToType", 2)));
  const int forwarded = desk_->RunSecondStart(a, {"/call", "/nologo"});
  EXPECT_TRUE(WIFEXITED(forwarded) && WEXITSTATUS(forwarded) == 0) << forwarded;
  desk_->ExpectState(b, 3);
  desk_->PressUntilLeft(b, kAnswerButton, 3);
  desk_->ExpectState(b, 5);
  desk_->ExpectState(a, 5);

  ASSERT_TRUE(desk_->Write(a, Text(false, kShellKey, "CallTo", Nobody())));
  const int dropped = desk_->RunSecondStart(a, {"/call", "/nologo"});
  EXPECT_TRUE(WIFEXITED(dropped) && WEXITSTATUS(dropped) == 0) << dropped;
  EXPECT_EQ(a.probe->Do("state"), "state 5") << "the forwarded call was dropped";
  EXPECT_EQ(b.probe->Do("state"), "state 5");

  {
    SCOPED_TRACE("a session end another window refuses");
    // A is asked before the probe (whose window lies below A's) and hangs up at once, asking nothing, since
    // the call must end before the session may; then the probe refuses, and A runs on with both sides
    // off until they are started again.
    ASSERT_EQ(a.probe->Do("refuse"), "refuse 0");
    const int refused = desk_->RunSystemTool(a, {"logoff"});
    EXPECT_TRUE(WIFEXITED(refused) && WEXITSTATUS(refused) == 1) << "the session went on: " << refused;
    ASSERT_EQ(a.probe->Do("agree"), "agree 0");
    const auto told = desk_->WaitBox(b);
    ASSERT_TRUE(told) << "B was told the call ended:\n" << screen.Describe();
    ASSERT_TRUE(desk_->PressUntilGone(*told, [&] { PressBoxButton(screen, *told, 0, 1); })) << screen.Describe();
    desk_->ExpectState(b, 1);
    desk_->ExpectState(a, 1);
    EXPECT_FALSE(screen.WaitUnmapped(a.main.id, std::chrono::seconds(2))) << "A runs on:\n" << screen.Describe();
    EXPECT_FALSE(desk_->WaitBox(a, 1)) << "A asked nothing:\n" << screen.Describe();
    EXPECT_FALSE(ListensOn(a.address, kSignallingPort)) << "A's Internet side is off";
    // The Internet side's button starts it again, and A takes calls as before.
    for (int i = 0; i < 5 && !ListensOn(a.address, kSignallingPort); ++i) {
      desk_->Press(a, kInternetSideButton);
      WaitFor([&] { return ListensOn(a.address, kSignallingPort); }, std::chrono::seconds(4));
    }
    ASSERT_TRUE(ListensOn(a.address, kSignallingPort)) << "A's Internet side started again:\n" << screen.Describe();
  }
  ASSERT_TRUE(desk_->Write(a, Text(false, kShellKey, "CallTo", b.address)));
  const int again = desk_->RunSecondStart(a, {"/call", "/nologo"});
  EXPECT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0) << again;
  desk_->ExpectState(b, 3);
  desk_->PressUntilLeft(b, kAnswerButton, 3);
  desk_->ExpectState(b, 5);
  desk_->ExpectState(a, 5);

  const int logoff = desk_->RunSystemTool(a, {"logoff"});
  EXPECT_TRUE(WIFEXITED(logoff) && WEXITSTATUS(logoff) == 0) << "the session ended: " << logoff;
  const auto ended = desk_->WaitBox(b);
  ASSERT_TRUE(ended) << "B was told the call ended:\n" << screen.Describe();
  ASSERT_TRUE(desk_->PressUntilGone(*ended, [&] { PressBoxButton(screen, *ended, 0, 1); })) << screen.Describe();
  desk_->ExpectState(b, 1);
  EXPECT_NE(a.program->Finish(30000), -1) << "A's program ended with its session";
  // The probe was one of the root's processes, ended with it.
  a.probe->Signal(SIGKILL);
}

}  // namespace
