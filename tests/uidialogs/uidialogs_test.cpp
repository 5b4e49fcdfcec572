// The call dialogs between two installed copies of the program, A and B, each in a root of its own with
// its own loopback address, both on one Xvfb with their dialogs placed apart, driven only through XTest
// (tests/support/ui_driver.h): what a call arriving does to a call dialog that is open.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "loopback.h"
#include "tapi/exchange/tests/exchange_fixture.h"
#include "ui_driver.h"
#include "ui_driver_dialogs.h"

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
      {"TheBitRateItemOpensTheDialogBelowTheRemotePictureAndItsSliderSetsTheRateBSends", 104},
      {"SpeedDialEntriesMadeInTheManagerCallBFromBothMenusAndKeepTheirSlots", 105},
      {"AfterACallToANewAddressAOffersSpeedDialOnceAndAFullListSaysSo", 106},
      {"TelephoneCallsFromTheNumberDialogTheVideoFirstQuestionAndASpeedDialEntryRingB", 107},
      {"ADirectoryAddressInTheShortFormSaysTheDirectoryIsOffAndTheNextCallOpensTheShortFormAgain", 108},
      {"ACallerWhoGivesUpWhileBRingsLeavesBIdleAndTheNextCallRings", 109},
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
      a_->settings = {Number(false, kShellKey, "HighBandwidth", 1),
                      Number(false, kShellKey, "DisplayHighBandwidthDlg", 1)};
      // B's video control records what it sends, for the rate A chooses.
      b_->settings = {Number(false, kShellKey, "HighBandwidth", 1),
                      Number(true, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\zqv", "TestRecording", 1)};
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
  EXPECT_FALSE(screen.Wait(
      a.base, [](const XWin& w) { return w.name == "Call"; }, 1))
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
    desk_->Activate(*again);  // its caption: the dialog takes the keys
    screen.Key(XK_Escape);
  })) << screen.Describe();
  EXPECT_EQ(a.probe->Do("state"), "state 1") << "Escape placed no call";
}

// The bit-rate dialog's client (232 x 110) and its OK and Cancel buttons.
const int kRateW = DuX(232), kRateH = DuY(110);
bool IsRate(const XWin& w) { return w.name == "Bit Rate"; }

// Waits until the last call state `s` reported is `state`. The state's reports repeat as the caller's
// details come in, so a later call's wait never reads one left from an earlier call.
void AwaitState(Desk& desk, Side& s, int state) {
  const std::string want = "state " + std::to_string(state);
  std::string last;
  for (int i = 0; i < 6 && last != want; ++i)
    last = s.probe->Until("state", [&](const std::string& l) { return l == want; });
  EXPECT_EQ(last, want) << s.label << ":\n" << desk.screen().Describe();
}

// A video call from A to B: B answers, A adds video and B accepts it (box 61136) unless its settings
// take video at once; both reach 10. A call already up is kept.
void StartVideoCall(Desk& desk, Side& a, Side& b) {
  if (a.probe->Do("state") == "state 10" && b.probe->Do("state") == "state 10") return;
  Screen& screen = desk.screen();
  ASSERT_TRUE(desk.DialByOctets(a, b.address));
  AwaitState(desk, b, 3);
  desk.PressUntilLeft(b, kAnswerButton, 3);
  AwaitState(desk, b, 5);
  AwaitState(desk, a, 5);
  std::optional<XWin> offer;
  for (int i = 0; i < 4 && !offer; ++i) {
    if (a.probe->Do("state") != "state 5") break;
    desk.Press(a, kVideoButton);
    offer = desk.WaitBox(b, 6);
  }
  if (!offer) offer = desk.WaitBox(b, 6);
  if (offer) {
    ASSERT_TRUE(desk.PressUntilGone(*offer, [&] { PressBoxButton(screen, *offer, 0, 2); })) << screen.Describe();
  }
  EXPECT_EQ(b.probe->Until("state", [](const std::string& l) { return l == "state 10"; }), "state 10")
      << screen.Describe();
  EXPECT_EQ(a.probe->Until("state", [](const std::string& l) { return l == "state 10"; }), "state 10")
      << screen.Describe();
}

// A video call from A to B, with A's fast-call settings: once the video connects, A's bit-rate dialog
// opens by itself, on the screen; Cancel closes it, it does not come back by itself, and the call goes on.
TEST_F(UiDialogs, ACappedVideoCallOffersTheBitRateDialogOnceByItself) {
  Side& a = *a_;
  Side& b = *b_;
  Screen& screen = desk_->screen();
  StartVideoCall(*desk_, a, b);
  if (HasFailure()) return;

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

void HangUpWithOffer(Desk& desk, Side& a, Side& b, const std::function<void(const std::optional<XWin>&)>& offer);

// The after-call speed-dial offer, when it came, answered No.
void DeclineOffer(Desk& desk, const std::optional<XWin>& offer) {
  if (!offer) return;
  EXPECT_TRUE(desk.PressUntilGone(*offer, [&] { desk.PressIn(*offer, OfferW(), OfferH(), 171, 62, 54, 14); }));
}

// The main dialog's remote picture area, in client pixels (its template), which the remote picture's
// frame fills less the trim that keeps its aspect.
constexpr int kRemoteAreaTop = 16, kRemoteAreaBottom = 16 + 160;

// Presses the bit-rate dialog's OK (true) or Cancel until it goes.
bool CloseRate(Desk& desk, const XWin& w, bool ok) {
  return desk.PressUntilGone(w, [&] { desk.PressIn(w, RateW(), RateH(), ok ? 113 : 171, 88, 54, 14); });
}

// The slider taken to stop `stop` from `from` with the arrow keys, one move a key, as a person steps it;
// the slider has the dialog's first focus.
void StepSlider(Desk& desk, const XWin& w, int from, int stop) {
  Screen& screen = desk.screen();
  desk.Activate(w);  // the caption: the dialog takes the keys
  for (int i = from; i < stop; ++i) screen.Key(XK_Right);
  for (int i = from; i > stop; --i) screen.Key(XK_Left);
}

// B's video rate, once its coder has had time to follow a change.
double SettledRate(const Side& b) {
  std::this_thread::sleep_for(std::chrono::seconds(3));
  return SentVideoRate(b, std::chrono::seconds(4));
}

// During a video call A's Settings menu opens the bit-rate dialog, below its remote picture, again and
// again: after the Cancel of the dialog A offered by itself, and after its own Cancel. Its slider sets
// the rate B sends video at; Cancel sets it back to the rate at opening.
TEST_F(UiDialogs, TheBitRateItemOpensTheDialogBelowTheRemotePictureAndItsSliderSetsTheRateBSends) {
  Side& a = *a_;
  Side& b = *b_;
  Screen& screen = desk_->screen();
  StartVideoCall(*desk_, a, b);
  if (HasFailure()) return;
  // The dialog A offers by itself after a capped connect, closed as most people would.
  if (const std::optional<XWin> offered = screen.Wait(a.base, IsRateDialog, 20)) {
    ASSERT_TRUE(CloseRate(*desk_, *offered, false)) << screen.Describe();
  }

  // From the Settings menu and from the remote picture's menu, each after a Cancel in the other.
  for (int round = 0; round < 4; ++round) {
    const bool fromPicture = round == 1 || round == 2;
    SCOPED_TRACE(std::string("opening ") + std::to_string(round + 1) +
                 (fromPicture ? " from the remote picture's menu" : " from the Settings menu"));
    const std::optional<XWin> dialog = fromPicture ? OpenBitRateFromPicture(*desk_, a) : OpenBitRateFromMenu(*desk_, a);
    ASSERT_TRUE(dialog) << "Bit Rate... opened the dialog:\n" << screen.Describe();
    // Below the remote picture's frame: the frame's bottom bevel ends in the row just above the
    // dialog, as the column beside the dialog shows (the skin goes on below it), low in the picture area.
    const int clientTop = desk_->MainClient(a).top;
    EXPECT_GE(dialog->y, clientTop + kRemoteAreaTop + 100) << screen.Describe();
    EXPECT_LE(dialog->y, clientTop + kRemoteAreaBottom + 40) << screen.Describe();
    const int column = dialog->x - 10;
    const Grab edge = screen.Take(column, dialog->y - 1, 1, 7);
    EXPECT_NE(edge.At(column, dialog->y - 1), edge.At(column, dialog->y)) << screen.Describe();
    EXPECT_EQ(edge.At(column, dialog->y), edge.At(column, dialog->y + 5)) << screen.Describe();
    EXPECT_LE(dialog->y + dialog->h, 768);
    ASSERT_TRUE(CloseRate(*desk_, *dialog, false)) << screen.Describe();
  }

  // The rate at opening is the last one chosen, 28800 while none was: stop 0. To 64000 (stop 5), kept
  // with OK.
  std::optional<XWin> dialog = OpenBitRateFromMenu(*desk_, a);
  ASSERT_TRUE(dialog) << screen.Describe();
  StepSlider(*desk_, *dialog, 0, 5);
  const double at64 = SettledRate(b);
  EXPECT_NEAR(at64, 64000.0, 64000.0 * 0.2) << "B sends at the rate A chose" << screen.Describe();
  ASSERT_TRUE(CloseRate(*desk_, *dialog, true)) << screen.Describe();

  // Down to 41300 (stop 3), then Cancel: back to the 64000 the dialog opened at.
  dialog = OpenBitRateFromMenu(*desk_, a);
  ASSERT_TRUE(dialog) << screen.Describe();
  StepSlider(*desk_, *dialog, 5, 3);
  const double at41 = SettledRate(b);
  EXPECT_NEAR(at41, 41300.0, 41300.0 * 0.2) << "B follows each move" << screen.Describe();
  ASSERT_TRUE(CloseRate(*desk_, *dialog, false)) << screen.Describe();
  const double back = SettledRate(b);
  EXPECT_NEAR(back, 64000.0, 64000.0 * 0.2) << "Cancel set the rate at opening again" << screen.Describe();
  // A Cancel that set the rate back leaves the item opening the dialog as before.
  dialog = OpenBitRateFromMenu(*desk_, a);
  ASSERT_TRUE(dialog) << "opened after a Cancel that set the rate back:\n" << screen.Describe();
  ASSERT_TRUE(CloseRate(*desk_, *dialog, false)) << screen.Describe();
  EXPECT_EQ(a.probe->Do("state"), "state 10") << "the video call goes on";

  // The call ends, so the tests after this one start idle.
  HangUpWithOffer(*desk_, a, b, [&](const std::optional<XWin>& offer) { DeclineOffer(*desk_, offer); });
}

// B rings from the call `dial` places (a ring reported after it, not one left from an earlier call); B
// declines and A, told why, is idle again, as is B.
void RingsAndIsDeclined(Desk& desk, Side& a, Side& b, const std::function<void()>& dial) {
  Screen& screen = desk.screen();
  const int rings = b.probe->Count("report 3 ");
  dial();
  if (::testing::Test::HasFatalFailure()) return;
  // The probe's lines are read as it answers: each look asks it something.
  ASSERT_TRUE(WaitFor([&] {
    b.probe->Do("state");
    return b.probe->Count("report 3 ") > rings;
  })) << "B rang:\n"
      << screen.Describe();
  desk.DeclineCall(b);
  const auto box = desk.WaitBox(a);
  ASSERT_TRUE(box) << "A was told why:\n" << screen.Describe();
  EXPECT_TRUE(desk.PressUntilGone(*box, [&] { PressBoxButton(screen, *box, 0, 1); })) << screen.Describe();
  EXPECT_EQ(a.probe->Until("state", [](const std::string& l) { return l == "state 1"; }), "state 1")
      << screen.Describe();
  EXPECT_EQ(b.probe->Until("state", [](const std::string& l) { return l == "state 1"; }), "state 1")
      << screen.Describe();
}

// An entry chosen from a Speed Dial sub-menu, tried again while the menus do not come.
void Choose(Desk& desk, Side& a, bool fromCallButton, int index) {
  bool chosen = false;
  for (int i = 0; i < 3 && !chosen; ++i) chosen = ChooseSpeedDialEntry(desk, a, fromCallButton, index);
  ASSERT_TRUE(chosen) << desk.screen().Describe();
}

std::string SlotKey(int slot) { return std::string(kShellKey) + "\\SpeedDial\\" + std::to_string(slot); }

// Two entries for B made in A's manager, an IP address (Type 5) in slot 1 and a computer name (Type 4)
// in slot 2, each written as typed. Each is chosen from the Call button's menu and from the menu
// frame's Call menu, where they stand sorted by name, and B rings. Once slot 1 is deleted the item of
// slot 2 still calls its own entry.
TEST_F(UiDialogs, SpeedDialEntriesMadeInTheManagerCallBFromBothMenusAndKeepTheirSlots) {
  Side& a = *a_;
  Side& b = *b_;
  Screen& screen = desk_->screen();
  ASSERT_TRUE(desk_->Write(a, Text(true, "SOFTWARE\\Stand-in\\Network\\Hosts", "bertil", b.address)));

  std::optional<XWin> manager = OpenSpeedDialManager(*desk_, a);
  ASSERT_TRUE(manager) << "A's speed-dial manager:\n" << screen.Describe();
  ASSERT_TRUE(AddInternetEntry(*desk_, a, *manager, {"Bertil IP", InternetEntry::kIp, b.address})) << screen.Describe();
  ASSERT_TRUE(AddInternetEntry(*desk_, a, *manager, {"Bertil Host", InternetEntry::kComputer, "bertil"}))
      << screen.Describe();
  ASSERT_TRUE(desk_->PressUntilGone(*manager, [&] {
    desk_->PressIn(*manager, ManagerW(), ManagerH(), 184, 128, 55, 14);
  })) << screen.Describe();
  const struct {
    int slot;
    const char* name;
    std::string address;
    int type;
  } written[] = {{1, "Bertil IP", b.address, 5}, {2, "Bertil Host", "bertil", 4}};
  for (const auto& e : written) {
    SCOPED_TRACE("slot " + std::to_string(e.slot));
    EXPECT_EQ(desk_->Read(a, true, SlotKey(e.slot), "Name"), std::string("1 ") + e.name);
    EXPECT_EQ(desk_->Read(a, true, SlotKey(e.slot), "Address"), "1 " + e.address);
    EXPECT_EQ(desk_->Read(a, true, SlotKey(e.slot), "Type"), "4 " + std::to_string(e.type));
  }

  // Sorted by name: Bertil Host (slot 2) first, Bertil IP (slot 1) second.
  for (bool fromCallButton : {true, false}) {
    for (int index : {0, 1}) {
      SCOPED_TRACE(std::string(fromCallButton ? "the Call button's menu" : "the menu frame's Call menu") + ", item " +
                   std::to_string(index));
      RingsAndIsDeclined(*desk_, a, b, [&] { Choose(*desk_, a, fromCallButton, index); });
      if (HasFailure()) return;
    }
  }

  // Slot 1 deleted in the manager (its item is the list's second; Delete asks, Yes).
  manager = OpenSpeedDialManager(*desk_, a);
  ASSERT_TRUE(manager) << screen.Describe();
  desk_->PressIn(*manager, ManagerW(), ManagerH(), 7, 18, 170, 12);  // the first item, then the next
  screen.Key(XK_Down);
  std::optional<XWin> ask;
  for (int i = 0; i < 4 && !ask; ++i) {
    desk_->PressIn(*manager, ManagerW(), ManagerH(), 184, 54, 55, 14);
    ask = screen.Wait(
        a.base, [](const XWin& w) { return w.name == "Delete Speed-Dial Entry"; }, 4);
  }
  ASSERT_TRUE(ask) << "Delete asked:\n" << screen.Describe();
  ASSERT_TRUE(desk_->PressUntilGone(*ask, [&] { PressBoxButton(screen, *ask, 0, 2); })) << screen.Describe();
  ASSERT_TRUE(desk_->PressUntilGone(*manager, [&] {
    desk_->PressIn(*manager, ManagerW(), ManagerH(), 184, 128, 55, 14);
  })) << screen.Describe();
  EXPECT_NE(desk_->Read(a, true, SlotKey(1), "Address"), "1 " + b.address) << "slot 1 emptied";
  EXPECT_EQ(desk_->Read(a, true, SlotKey(2), "Name"), "1 Bertil Host") << "slot 2 kept";

  // The one item left is slot 2's, now first on the menu: it calls B by name.
  RingsAndIsDeclined(*desk_, a, b, [&] { Choose(*desk_, a, true, 0); });
}

// A's call to B by its octets, answered: both connected (5).
void ConnectedCall(Desk& desk, Side& a, Side& b) {
  ASSERT_TRUE(desk.DialByOctets(a, b.address));
  AwaitState(desk, b, 3);
  desk.PressUntilLeft(b, kAnswerButton, 3);
  AwaitState(desk, b, 5);
  AwaitState(desk, a, 5);
}

// A hangs up a connected call: the Stop Video question Hang Up asks is confirmed, B is told the call
// ended. Then `offer` gets A's after-call speed-dial offer, or nullopt when none came within a few
// seconds; both are idle at the end.
void HangUpWithOffer(Desk& desk, Side& a, Side& b, const std::function<void(const std::optional<XWin>&)>& offer) {
  Screen& screen = desk.screen();
  std::optional<XWin> question;
  for (int i = 0; i < 4 && !question; ++i) {
    desk.Press(a, kHangUpButton);
    question = screen.Wait(
        a.base, [](const XWin& w) { return w.name == "Stop Video"; }, 5);
  }
  ASSERT_TRUE(question) << "Hang Up asked:\n" << screen.Describe();
  ASSERT_TRUE(desk.PressUntilGone(*question, [&] { desk.PressIn(*question, DuX(232), DuY(84), 113, 62, 54, 14); }))
      << screen.Describe();
  const auto ended = desk.WaitBox(b);
  ASSERT_TRUE(ended) << "B was told the call ended:\n" << screen.Describe();
  ASSERT_TRUE(desk.PressUntilGone(*ended, [&] { PressBoxButton(screen, *ended, 0, 1); })) << screen.Describe();
  offer(screen.Wait(a.base, IsOffer, 5));
  EXPECT_EQ(a.probe->Until("state", [](const std::string& l) { return l == "state 1"; }), "state 1");
  EXPECT_EQ(b.probe->Until("state", [](const std::string& l) { return l == "state 1"; }), "state 1");
}

// The offer's Add, then the Internet editor it opens, confirmed as it comes: the full form in the IP
// mode with the octets of the address called (OK takes only a valid address).
bool AddFromOffer(Desk& desk, Side& a, const XWin& offer) {
  Screen& screen = desk.screen();
  if (!desk.PressUntilGone(offer, [&] { desk.PressIn(offer, OfferW(), OfferH(), 113, 62, 54, 14); })) return false;
  const std::optional<XWin> full = screen.Wait(a.base, IsEntryFull, 10);
  if (!full) return false;
  for (int k = 0; k < 4; ++k) {
    desk.PressIn(*full, EntryFullW(), EntryFullH(), 143, 142, 54, 14);
    if (screen.WaitUnmapped(full->id, std::chrono::seconds(4))) return true;
  }
  return false;
}

// With the offer on, a connected call to an address not in the list ends with the offer (434). Its Add
// opens the Internet editor filled with that address, whose OK adds the entry. The next call to it
// offers nothing. With all 50 slots used the entry confirmed in the editor is refused with box 61120.
TEST_F(UiDialogs, AfterACallToANewAddressAOffersSpeedDialOnceAndAFullListSaysSo) {
  Side& a = *a_;
  Side& b = *b_;
  Screen& screen = desk_->screen();
  ASSERT_TRUE(desk_->Write(a, Number(false, kShellKey, "SpeedDialAutoQuery", 1)));
  for (int slot = 1; slot <= 50; ++slot) ASSERT_TRUE(desk_->Write(a, Text(true, SlotKey(slot), "Address", "")));

  ConnectedCall(*desk_, a, b);
  HangUpWithOffer(*desk_, a, b, [&](const std::optional<XWin>& offer) {
    ASSERT_TRUE(offer) << "A offered speed dial:\n" << screen.Describe();
    EXPECT_TRUE(AddFromOffer(*desk_, a, *offer)) << screen.Describe();
  });
  EXPECT_EQ(desk_->Read(a, true, SlotKey(1), "Address"), "1 " + b.address) << "the entry the editor confirmed";
  EXPECT_EQ(desk_->Read(a, true, SlotKey(1), "Type"), "4 5") << "an IP address";

  ConnectedCall(*desk_, a, b);
  HangUpWithOffer(*desk_, a, b, [&](const std::optional<XWin>& offer) {
    EXPECT_FALSE(offer) << "B's address is in the list:\n" << screen.Describe();
  });

  // Every slot taken by someone else: the offer comes, and the editor's OK is refused as the list is full.
  for (int slot = 1; slot <= 50; ++slot) {
    const std::string n = std::to_string(slot);
    ASSERT_TRUE(desk_->Write(a, Text(true, SlotKey(slot), "Name", "Filler " + n)));
    ASSERT_TRUE(desk_->Write(a, Text(true, SlotKey(slot), "Address", "host" + n + ".example")));
    ASSERT_TRUE(desk_->Write(a, Number(true, SlotKey(slot), "Type", 4)));
  }
  ConnectedCall(*desk_, a, b);
  HangUpWithOffer(*desk_, a, b, [&](const std::optional<XWin>& offer) {
    ASSERT_TRUE(offer) << "A offered speed dial:\n" << screen.Describe();
    ASSERT_TRUE(AddFromOffer(*desk_, a, *offer)) << screen.Describe();
    const auto full = desk_->WaitBox(a, 10);
    ASSERT_TRUE(full) << "A said the list is full:\n" << screen.Describe();
    EXPECT_TRUE(desk_->PressUntilGone(*full, [&] { PressBoxButton(screen, *full, 0, 1); })) << screen.Describe();
  });
  for (int slot = 1; slot <= 50; ++slot)
    EXPECT_EQ(desk_->Read(a, true, SlotKey(slot), "Address"), "1 host" + std::to_string(slot) + ".example");
}

// With the directory off, a directory address typed into the short form's free text is not called:
// box 61144 says so, A stays idle and B never rings. The next Call opens the short form again, the
// kind last used.
TEST_F(UiDialogs, ADirectoryAddressInTheShortFormSaysTheDirectoryIsOffAndTheNextCallOpensTheShortFormAgain) {
  Side& a = *a_;
  Side& b = *b_;
  Screen& screen = desk_->screen();
  const auto isShort = [](const XWin& w) { return w.name == "Call" && w.w < CallFullW(); };
  std::optional<XWin> form = desk_->OpenCallDialog(a);
  ASSERT_TRUE(form) << screen.Describe();
  // A form left in the full kind by an earlier call goes back to the short one with Fewer Choices.
  for (int i = 0; i < 5 && !isShort(*form); ++i) {
    desk_->PressIn(*form, CallFullW(), CallFullH(), 7, 128, 70, 14);
    if (const auto shortForm = screen.Wait(a.base, isShort, 4)) form = shortForm;
  }
  ASSERT_TRUE(isShort(*form)) << screen.Describe();
  a.probe->Do("state");
  const int rings = b.probe->Count("report 3 "), calls = a.probe->Count("report 2 ");
  std::optional<XWin> box;
  for (int i = 0; i < 3 && !box; ++i) {
    if (!screen.WaitUnmapped(form->id, std::chrono::milliseconds(0))) {
      desk_->PressIn(*form, CallShortW(), CallShortH(), 7, 28, 218, 12);
      screen.Key(XK_End);
      for (int k = 0; k < 40; ++k) screen.Key(XK_BackSpace);
      screen.Type("bertil@example.com");
      desk_->PressIn(*form, CallShortW(), CallShortH(), 113, 52, 54, 14);
    }
    box = desk_->WaitBox(a, 6);
  }
  ASSERT_TRUE(box) << "A said the directory is off:\n" << screen.Describe();
  ASSERT_TRUE(desk_->PressUntilGone(*box, [&] { PressBoxButton(screen, *box, 0, 1); })) << screen.Describe();
  a.probe->Do("state");
  b.probe->Do("state");
  EXPECT_EQ(a.probe->Count("report 2 "), calls) << "A placed no call";
  EXPECT_EQ(b.probe->Count("report 3 "), rings) << "B never rang";

  const std::optional<XWin> again = desk_->OpenCallDialog(a);
  ASSERT_TRUE(again) << screen.Describe();
  EXPECT_TRUE(isShort(*again)) << "the short form, as last used:\n" << screen.Describe();
  ASSERT_TRUE(desk_->PressUntilGone(*again, [&] {
    desk_->Activate(*again);
    screen.Key(XK_Escape);
  })) << screen.Describe();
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

// ---- telephone calls ----

// The roots' modems, both switching a voice call to video, on an exchange of the test's own.
constexpr char kNumberA[] = "5550181", kNumberB[] = "5550182";
constexpr char kTelephonyKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Stand-in";
constexpr char kModemKey[] = "System\\CurrentControlSet\\Services\\Class\\Modem\\0000\\Stand-in";
constexpr char kWizardKey[] = "Software\\Velor\\A/V Configuration Wizard";
// What the set-up wizard's stand-in finds: the modem's video capability (3: switches voice to video).
constexpr char kWizardFindsKey[] = "Software\\Velor\\A/V Configuration Wizard\\Stand-in";
constexpr char kModemName[] = "Velor Twinboard Modem Device";
// The number dialog's client (206 x 70) and the video-first question's (206 x 84); both are titled alike.
inline int NumberW() { return DuX(206); }
inline int NumberH() { return DuY(70); }
inline int QuestionH() { return DuY(84); }
bool IsTelephoneCall(const XWin& w) { return w.name == "Telephone Call"; }

class UiPhoneDialogs : public ::testing::Test {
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
      const int net = NetOf(::testing::UnitTest::GetInstance()->current_test_info()->name());
      const std::string exchange = "uidialogs-" + std::to_string(getpid());
      exchange_ = new qz::exchange::Exchange(exchange);
      desk_ = new Desk;
      using qztest::LoopbackAddress;
      using qztest::LoopbackRange;
      // Roots of their own: a run of the whole program keeps the Internet pair's roots beside these.
      a_ = new Side{"A", "phone-a", LoopbackAddress(LoopbackRange::UiDialogs, net, 101), "Annika", kAx, kAy};
      b_ = new Side{"B", "phone-b", LoopbackAddress(LoopbackRange::UiDialogs, net, 102), "Bertil", kBx, kBy};
      for (auto [side, number] : {std::pair{a_, kNumberA}, std::pair{b_, kNumberB}}) {
        side->settings = {Text(true, kTelephonyKey, "Exchange", exchange), Text(true, kModemKey, "Number", number),
                          Number(true, kWizardFindsKey, "ModemCapability", 3),
                          Text(true, kWizardKey, "TapiLineName", kModemName),
                          Number(false, kShellKey, "ShowGuidedFirstCall", 0)};
      }
      // A asks whether a telephone call starts as video.
      a_->settings.push_back(Number(false, kShellKey, "AllowVideoCallFirst", 1));
      std::string why;
      ready_ = StartAllOnTelephone(*desk_, {a_, b_}, why);
      ASSERT_TRUE(ready_) << why;
    }
    ASSERT_TRUE(ready_);
  }

  static qz::exchange::Exchange* exchange_;
  static Desk* desk_;
  static Side *a_, *b_;
  static bool ready_;
};
qz::exchange::Exchange* UiPhoneDialogs::exchange_ = nullptr;
Desk* UiPhoneDialogs::desk_ = nullptr;
Side *UiPhoneDialogs::a_ = nullptr, *UiPhoneDialogs::b_ = nullptr;
bool UiPhoneDialogs::ready_ = false;

// Opens `s`'s number dialog with its Call button, pressed until it comes.
std::optional<XWin> OpenNumberDialog(Desk& desk, Side& s) {
  std::optional<XWin> dialog;
  for (int i = 0; i < 15 && !dialog; ++i) {
    desk.Press(s, kCallButton);
    dialog = desk.screen().Wait(s.base, IsTelephoneCall, 2);
  }
  return dialog;
}

// The exchange's one call, when there is exactly one.
std::optional<qz::exchange::ExchangeStatus::Call> TheCall(const std::string& exchange) {
  auto status = qz::exchange::ControlClient(exchange).Status();
  if (!status || status->calls.size() != 1) return std::nullopt;
  return status->calls.front();
}

// The exchange's calls, for a failure's message.
std::string Calls(const std::string& exchange) {
  auto status = qz::exchange::ControlClient(exchange).Status();
  if (!status) return "no status";
  std::string out;
  for (const auto& c : status->calls)
    out += " [" + c.caller + "->" + c.callee + " " + std::to_string(c.callerState) + "/" +
           std::to_string(c.calleeState) + (c.dataMode ? " data" : " voice") + " " + std::to_string(c.rate) + "]";
  return out;
}

// `dial` rings `to` (a ring reported after it); `to` answers, `whileConnected` runs once `from` is
// connected, and `from` hangs up, declining the speed-dial offer. Both are idle at the end.
void RingsThenEnds(Desk& desk, Side& from, Side& to, const std::function<void()>& dial,
                   const std::function<void()>& whileConnected = {}) {
  Screen& screen = desk.screen();
  const int rings = to.probe->Count("report 3 ");
  dial();
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(WaitFor([&] {
    to.probe->Do("state");
    return to.probe->Count("report 3 ") > rings;
  })) << to.label
      << " rang:\n"
      << screen.Describe();
  // Answer asks first how the call goes on where video-first calls are allowed: voice, as it opens.
  for (int i = 0; i < 10 && to.probe->Do("state") == "state 3"; ++i) {
    desk.Press(to, kAnswerButton);
    if (const auto question = screen.Wait(to.base, IsTelephoneCall, 2)) {
      EXPECT_TRUE(
          desk.PressUntilGone(*question, [&] { desk.PressIn(*question, NumberW(), QuestionH(), 87, 62, 54, 14); }));
    }
    to.probe->Until("state", [](const std::string& l) { return l != "state 3"; });
  }
  const auto connected = [](const std::string& l) { return l == "state 5" || l == "state 10"; };
  std::string state;
  for (int i = 0; i < 6 && !connected(state); ++i) state = from.probe->Until("state", connected);
  ASSERT_TRUE(connected(state)) << state << "\n" << screen.Describe();
  if (whileConnected) whileConnected();
  HangUpWithOffer(desk, from, to, [&](const std::optional<XWin>& offer) { DeclineOffer(desk, offer); });
}

// The number dialog filled with `number` (its text selected at opening, so typing replaces it) and its
// Call button pressed; false when the dialog did not go.
bool DialNumber(Desk& desk, Side& s, const std::string& number) {
  const std::optional<XWin> dialog = OpenNumberDialog(desk, s);
  if (!dialog) return false;
  Screen& screen = desk.screen();
  desk.PressIn(*dialog, NumberW(), NumberH(), 7, 20, 192, 12);
  screen.Key(XK_End);
  for (int k = 0; k < 20; ++k) screen.Key(XK_BackSpace);
  screen.Type(number);
  for (int k = 0; k < 3; ++k) {
    desk.PressIn(*dialog, NumberW(), NumberH(), 87, 48, 54, 14);
    if (screen.WaitUnmapped(dialog->id, std::chrono::seconds(4))) return true;
  }
  return false;
}

// A's video-first question, answered: voice (the choice it opens with) or video, then OK.
void AnswerVideoFirst(Desk& desk, Side& a, bool video) {
  Screen& screen = desk.screen();
  const auto question = screen.Wait(
      a.base, [](const XWin& w) { return IsTelephoneCall(w) && w.h > DuY(70) + 20; }, 10);
  ASSERT_TRUE(question) << "A asked how the call starts:\n" << screen.Describe();
  if (video) desk.PressIn(*question, NumberW(), QuestionH(), 15, 36, 184, 10);
  ASSERT_TRUE(desk.PressUntilGone(*question, [&] { desk.PressIn(*question, NumberW(), QuestionH(), 87, 62, 54, 14); }))
      << screen.Describe();
}

// Both programs start on their telephone side, their modems switching voice calls to video. B's number
// typed into A's number dialog rings B, after A's video-first question (voice); "video first" dials the
// call as a data call; a number with a letter leaves the dialog up; a Type 1 speed-dial entry dials
// after the same question. A call arriving while A's number dialog is open closes it, and A rings.
TEST_F(UiPhoneDialogs, TelephoneCallsFromTheNumberDialogTheVideoFirstQuestionAndASpeedDialEntryRingB) {
  Side& a = *a_;
  Side& b = *b_;
  Screen& screen = desk_->screen();
  const std::string exchange = exchange_->name();

  {
    SCOPED_TRACE("the number dialog, video first");
    RingsThenEnds(
        *desk_, a, b,
        [&] {
          ASSERT_TRUE(DialNumber(*desk_, a, kNumberB)) << screen.Describe();
          AnswerVideoFirst(*desk_, a, true);
        },
        [&] {
          std::optional<qz::exchange::ExchangeStatus::Call> call;
          EXPECT_TRUE(WaitFor([&] { return (call = TheCall(exchange)) && call->dataMode && call->rate != 0; }))
              << "the line carries the video's data:" << Calls(exchange);
          EXPECT_EQ(a.probe->Until("state", [](const std::string& l) { return l == "state 10"; }), "state 10")
              << "a video call";
        });
  }
  if (HasFatalFailure()) return;
  {
    SCOPED_TRACE("the number dialog, voice first");
    RingsThenEnds(*desk_, a, b, [&] {
      ASSERT_TRUE(DialNumber(*desk_, a, kNumberB)) << screen.Describe();
      AnswerVideoFirst(*desk_, a, false);
      std::optional<qz::exchange::ExchangeStatus::Call> call;
      ASSERT_TRUE(WaitFor([&] { return (call = TheCall(exchange)).has_value(); })) << "A dialled";
      EXPECT_FALSE(call->dataMode) << "a voice call";
    });
  }
  if (HasFatalFailure()) return;
  {
    SCOPED_TRACE("a number with a letter");
    const std::optional<XWin> dialog = OpenNumberDialog(*desk_, a);
    ASSERT_TRUE(dialog) << screen.Describe();
    desk_->PressIn(*dialog, NumberW(), NumberH(), 7, 20, 192, 12);
    screen.Key(XK_End);
    for (int k = 0; k < 20; ++k) screen.Key(XK_BackSpace);
    screen.Type("555a0182");
    desk_->PressIn(*dialog, NumberW(), NumberH(), 87, 48, 54, 14);
    EXPECT_FALSE(screen.WaitUnmapped(dialog->id, std::chrono::seconds(3))) << "Call is disabled";
    EXPECT_EQ(a.probe->Do("state"), "state 1");
    ASSERT_TRUE(desk_->PressUntilGone(*dialog, [&] { desk_->PressIn(*dialog, NumberW(), NumberH(), 145, 48, 54, 14); }))
        << screen.Describe();
  }
  {
    SCOPED_TRACE("a Type 1 speed-dial entry");
    ASSERT_TRUE(desk_->Write(a, Text(true, SlotKey(1), "Name", "Bertil Phone")));
    ASSERT_TRUE(desk_->Write(a, Text(true, SlotKey(1), "Address", kNumberB)));
    ASSERT_TRUE(desk_->Write(a, Number(true, SlotKey(1), "Type", 1)));
    RingsThenEnds(*desk_, a, b, [&] {
      Choose(*desk_, a, true, 0);
      AnswerVideoFirst(*desk_, a, false);
    });
  }
  if (HasFatalFailure()) return;
  {
    SCOPED_TRACE("a call arriving while the number dialog is open");
    const std::optional<XWin> dialog = OpenNumberDialog(*desk_, a);
    ASSERT_TRUE(dialog) << screen.Describe();
    RingsThenEnds(*desk_, b, a, [&] {
      ASSERT_TRUE(DialNumber(*desk_, b, kNumberA)) << screen.Describe();
      EXPECT_TRUE(screen.WaitUnmapped(dialog->id, std::chrono::seconds(10))) << "A's number dialog closed:\n"
                                                                             << screen.Describe();
    });
    EXPECT_FALSE(screen.Wait(a.base, IsTelephoneCall, 1)) << "no number dialog of A is left:\n" << screen.Describe();
  }
}

// A gives up while B still rings: B goes back to idle with nothing left up, and A's next call rings B
// and is answered as any other.
TEST_F(UiPhoneDialogs, ACallerWhoGivesUpWhileBRingsLeavesBIdleAndTheNextCallRings) {
  Side& a = *a_;
  Side& b = *b_;
  Screen& screen = desk_->screen();
  const auto idle = [](const std::string& l) { return l == "state 1"; };
  const int rings = b.probe->Count("report 3 ");
  ASSERT_TRUE(DialNumber(*desk_, a, kNumberB)) << screen.Describe();
  AnswerVideoFirst(*desk_, a, false);
  ASSERT_TRUE(WaitFor([&] {
    b.probe->Do("state");
    return b.probe->Count("report 3 ") > rings;
  })) << "B rang:\n"
      << screen.Describe();
  const std::string placing = a.probe->Do("state");
  ASSERT_NE(placing, "state 1");
  desk_->PressUntilLeft(a, kHangUpButton, std::stoi(placing.substr(6)));
  EXPECT_EQ(a.probe->Until("state", idle), "state 1") << screen.Describe();
  EXPECT_EQ(b.probe->Until("state", idle), "state 1") << "B stopped ringing:\n" << screen.Describe();
  EXPECT_FALSE(TheCall(exchange_->name())) << "no call is left on the exchange:" << Calls(exchange_->name());
  if (HasFailure()) return;
  RingsThenEnds(*desk_, a, b, [&] {
    ASSERT_TRUE(DialNumber(*desk_, a, kNumberB)) << screen.Describe();
    AnswerVideoFirst(*desk_, a, false);
  });
}

}  // namespace
