// The telephone-line wizards of installed copies of the program, each in a root of its own with a modem
// on one simulated exchange that the test starts, all on one Xvfb and driven only through XTest
// (tests/support/ui_driver_wiz.h). The person's telephone set is the exchange's: the test lifts it, dials
// on it and puts it down as a person at the telephone would.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/synthcam.h"
#include "loopback.h"
#include "tapi/exchange/tests/exchange_fixture.h"
#include "ui_driver_wiz.h"

#include <X11/keysym.h>

namespace {

using namespace qztest::ui;

// The number the program offers its guided first call to.
constexpr char kTestService[] = "5550100";
constexpr char kGuided[] = "Guided Video Call";
constexpr char kConnectionKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\QZC";

constexpr int kAx = 20, kAy = 110, kBx = 540, kBy = 110;

std::string Address(int net, int host) { return qztest::LoopbackAddress(qztest::LoopbackRange::UiWizards, net, host); }

// The test service: the program itself without a display, on a switch-to-video modem under the guided
// call's number, answering every call and every video offer by itself.
Side TestService(int net) {
  Side s{"service", "service", Address(net, 100), "Service", 600, 400};
  s.settings = {Number(true, kShellKey, "AutoAnswer", 2), Number(false, kShellKey, "ShowGuidedFirstCall", 0)};
  return s;
}

// The exchange's set of a line, as the person at it uses it.
bool Set(const std::string& exchange, const std::string& number, const std::string& action) {
  return qz::exchange::ControlClient(exchange).Set(number, action);
}

// The remote picture of a side's main dialog as the screen shows it, and the frame number the other
// side's camera wrote into it, or -1. The picture lies inside its frame's innermost line, found from a
// point well inside the picture.
int64_t RemoteFrameNumber(Desk& desk, Side& s) {
  constexpr uint32_t kFrameLine = 0x000033;
  const Client c = desk.MainClient(s);
  const Grab g = desk.screen().Take(s.main.x, c.top, s.main.w, s.main.y + s.main.h - c.top);
  const int seedX = s.main.x + kDialogFrame + 322, seedY = c.top + 112;
  const auto inside = [&](int x, int y) { return x >= g.x && y >= g.y && x < g.x + g.w && y < g.y + g.h; };
  int left = seedX, right = seedX, top = seedY, bottom = seedY;
  while (inside(left - 1, seedY) && g.At(left - 1, seedY) != kFrameLine) --left;
  while (inside(right + 1, seedY) && g.At(right + 1, seedY) != kFrameLine) ++right;
  while (inside(seedX, top - 1) && g.At(seedX, top - 1) != kFrameLine) --top;
  while (inside(seedX, bottom + 1) && g.At(seedX, bottom + 1) != kFrameLine) ++bottom;
  const int w = right - left + 1, h = bottom - top + 1;
  if (w < 80 || h < 60) return -1;
  zqv::RgbImage image{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t v = g.At(left + x, top + y);
      uint8_t* rgb = &image.rgb[(static_cast<size_t>(y) * w + x) * 3];
      rgb[0] = static_cast<uint8_t>(v >> 16), rgb[1] = static_cast<uint8_t>(v >> 8), rgb[2] = static_cast<uint8_t>(v);
    }
  return zqv::ReadFrameNumber(image);
}

// Whether the middle of a progress page (its animation's strip) changes within the limit: the frames
// follow each other every 300 ms while the set-up waits.
bool Animates(Wizard& wizard) {
  const Grab first = wizard.Take(7, 22, 262, 52);
  return WaitFor([&] { return wizard.Take(7, 22, 262, 52).pixels != first.pixels; }, std::chrono::seconds(5));
}

// Next, onto a progress page titled `title`, which lasts only until the video connects: `own`'s line
// holds its carrier back while the page is looked at.
void NextToProgressPage(Desk& desk, Wizard& wizard, const std::string& exchange, const std::string& own,
                        const std::string& title) {
  ASSERT_TRUE(qz::exchange::ControlClient(exchange).NoCarrier(own, true));
  wizard.Press(WizardButton::kNext);
  ASSERT_TRUE(wizard.Shows(title)) << desk.screen().Describe();
  ASSERT_TRUE(qz::exchange::ControlClient(exchange).NoCarrier(own, false));
}

// A side goes through the guided call's pages to the progress page, on a call from its handset to `peer`
// that the test places: 451, talking (420), this side starts (428), the take-over (422), the handset
// put down (424), then Next starts the video.
void GuideToStartingVideo(Desk& desk, Wizard& wizard, const std::string& exchange, const std::string& own,
                          const std::string& peer) {
  Screen& screen = desk.screen();
  ASSERT_TRUE(wizard.Shows("Welcome to your first video call")) << screen.Describe();
  ASSERT_TRUE(Set(exchange, own, "lift"));
  ASSERT_TRUE(Set(exchange, own, "dial " + peer));
  ASSERT_TRUE(WaitFor([&] { return CallConnected(exchange, own, peer, false); })) << Calls(exchange);
  wizard.Press(WizardButton::kNext);
  ASSERT_TRUE(wizard.Shows("Are you talking on the telephone?")) << screen.Describe();
  wizard.Choose(15, 34);
  wizard.Press(WizardButton::kNext);
  ASSERT_TRUE(wizard.Shows("Who starts the video?")) << screen.Describe();
  wizard.Choose(15, 44);
  wizard.Press(WizardButton::kNext);
  ASSERT_TRUE(wizard.Shows("Get ready to start the video")) << screen.Describe();
  wizard.Press(WizardButton::kNext);
  ASSERT_TRUE(wizard.Shows("Hang up your handset")) << screen.Describe();
  // The telephone connection has the call now: it stays up when the handset goes down.
  ASSERT_TRUE(Set(exchange, own, "down"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(CallConnected(exchange, own, peer, false)) << "the call outlived the handset:\n" << Calls(exchange);
  NextToProgressPage(desk, wizard, exchange, own, "Starting the video");
}

// The call states a side's program reported, for a failure's message.
std::string Reports(Side& s) {
  std::string out = s.label + " reported:";
  for (const std::string& l : s.probe->Lines())
    if (l.rfind("report ", 0) == 0) out += " " + l.substr(7, l.find(' ', 7) - 7);
  return out + "\n";
}

// The menu frame glued over the top of a side's main dialog.
std::optional<XWin> MenuFrame(Desk& desk, Side& s) {
  std::optional<XWin> frame;
  WaitFor([&] {
    desk.MainClient(s);
    for (const XWin& w : desk.screen().Windows())
      if (desk.screen().Base(w.id) == s.base && w.id != s.main.id && w.x + w.w == s.main.x + s.main.w &&
          w.y < s.main.y + 60)
        frame = w;
    return frame.has_value();
  });
  return frame;
}

// Call > Switch to Video from the menu frame, as a person picks it (the menu bar's first item, then the
// item's mnemonic), until `wizard` comes.
bool ChooseSwitchToVideo(Desk& desk, Side& s, Wizard& wizard) {
  Screen& screen = desk.screen();
  const auto frame = MenuFrame(desk, s);
  if (!frame) return false;
  for (int i = 0; i < 6; ++i) {
    desk.Opens(s, [&] { screen.Click(*frame, frame->x + 20, frame->y + 31); });
    screen.Key(XK_v);
    if (wizard.Find(5)) return true;
    screen.Key(XK_Escape);
  }
  return false;
}

// The Video button, pressed until `wizard` comes (a dialog busy with its start-up stage swallows
// clicks).
bool PressVideoForWizard(Desk& desk, Side& s, Wizard& wizard) {
  for (int i = 0; i < 8; ++i) {
    desk.Press(s, kVideoButton);
    if (wizard.Find(4)) return true;
  }
  return false;
}

// Posts the other program's video-disconnect message to each of the side's windows titled as the
// program is; only the main dialog takes it.
bool PostVideoDisconnect(Side& s) {
  std::istringstream windows(s.probe->Do("windows"));
  std::string word;
  windows >> word;
  bool posted = false;
  while (windows >> word) {
    if (word.find(":Ombrel:") == std::string::npos) continue;
    posted = s.probe->Do("post " + word.substr(0, word.find(':')) +
                         " Velor.Palisant.Ombrel.3.0.TVCF.VideoDisconnect") == "post 0" ||
             posted;
  }
  return posted;
}

TEST(UiWizards, TheGuidedFirstCallReachesTheTestServiceAndEndsInAVideoCall) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  Desk desk;
  Side a{"A", "a", Address(101, 1), "Annika", kAx, kAy};
  a.settings = {Number(false, kShellKey, "ShowGuidedFirstCall", 1)};
  Side service = TestService(101);
  const std::string kA = "5550111";
  std::string why;
  ASSERT_TRUE(StartPhones(desk, exchange.name(),
                          {{&service, kTestService, Modem::kSwitch, true}, {&a, kA, Modem::kTalkFirst, false}}, why))
      << why;
  Screen& screen = desk.screen();
  Wizard wizard(desk, a, kGuided);
  ASSERT_TRUE(wizard.Find()) << "the guided call opened at start-up:\n" << screen.Describe();
  GuideToStartingVideo(desk, wizard, exchange.name(), kA, kTestService);
  if (HasFatalFailure()) return;
  // The service accepts by itself; once the video connects the wizard finishes on its own.
  ASSERT_TRUE(wizard.Gone(2 * kLimit)) << screen.Describe() << Calls(exchange.name());
  desk.ExpectState(a, 10);
  EXPECT_TRUE(CallConnected(exchange.name(), kA, kTestService, true)) << Calls(exchange.name());
  // A's remote picture is the service's camera: its frame numbers read and go on.
  int64_t first = -1;
  EXPECT_TRUE(WaitFor([&] { return (first = RemoteFrameNumber(desk, a)) >= 0; })) << screen.Describe();
  EXPECT_TRUE(WaitFor([&] { return RemoteFrameNumber(desk, a) > first; })) << screen.Describe();
  EXPECT_EQ(desk.Read(a, false, kShellKey, "ShowGuidedFirstCall"), "4 0") << "offered once";

  // Another program of A's machine says the video has gone: the wizard comes in mode 2, titled so, and
  // its Cancel ends the call.
  ASSERT_TRUE(PostVideoDisconnect(a)) << a.probe->Do("windows");
  Wizard ended(desk, a, kGuided);
  ASSERT_TRUE(ended.Find()) << screen.Describe();
  ASSERT_TRUE(ended.Shows("The video has ended")) << screen.Describe();
  ended.Press(WizardButton::kCancel);
  ASSERT_TRUE(ended.Gone()) << screen.Describe();
  EXPECT_TRUE(WaitFor([&] { return !CallConnected(exchange.name(), kA, kTestService, true); }))
      << "the call ended:\n"
      << Calls(exchange.name());
  desk.ExpectState(a, 1);

  // The next start offers nothing: once its line is up (the offer would have come before it), no
  // wizard follows.
  a.program.reset();
  ASSERT_TRUE(screen.WaitUnmapped(a.main.id)) << screen.Describe();
  ASSERT_TRUE(WaitFor([&] { return Line(exchange.name(), kA).clients == 0; })) << Calls(exchange.name());
  desk.StartProgram(a);
  const auto main = screen.Wait(0, [&](const XWin& w) { return w.x == a.x && w.y == a.y && w.name == "Ombrel"; });
  ASSERT_TRUE(main) << screen.Describe();
  a.main = *main;
  a.base = screen.Base(main->id);
  ASSERT_TRUE(WaitFor([&] { return Line(exchange.name(), kA).clients > 0; }, 2 * kLimit)) << Calls(exchange.name());
  Wizard again(desk, a, kGuided);
  EXPECT_FALSE(again.Find(5)) << screen.Describe();
}

// Cancel while the progress page waits for a video that cannot come (the line never trains): the call
// goes back to voice, the page stops on its failure picture with Finish alone, and Finish ends the call.
TEST(UiWizards, CancelWhileTheGuidedCallWaitsGoesBackToVoiceAndFinishEndsTheCall) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  Desk desk;
  Side a{"A", "a", Address(104, 1), "Annika", kAx, kAy};
  a.settings = {Number(false, kShellKey, "ShowGuidedFirstCall", 1)};
  Side service = TestService(104);
  const std::string kA = "5550141";
  std::string why;
  ASSERT_TRUE(StartPhones(desk, exchange.name(),
                          {{&service, kTestService, Modem::kSwitch, true}, {&a, kA, Modem::kTalkFirst, false}}, why))
      << why;
  Screen& screen = desk.screen();
  const std::string& x = exchange.name();
  Wizard wizard(desk, a, kGuided);
  ASSERT_TRUE(wizard.Find()) << screen.Describe();
  ASSERT_TRUE(qz::exchange::ControlClient(x).NoCarrier(kTestService, true));
  GuideToStartingVideo(desk, wizard, x, kA, kTestService);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(Animates(wizard)) << "the progress page animates while it waits:\n" << screen.Describe();

  wizard.Press(WizardButton::kCancel);
  EXPECT_TRUE(wizard.ShowsText("The video call could not be set up.", false, 7, 80, 262, 10)) << screen.Describe();
  // Back to voice on A's side (a line that never trained cannot carry the way back, so the exchange
  // still counts it in data mode).
  desk.ExpectState(a, 5);
  // Stopped: the failure picture stays, and the radios are gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_FALSE(Animates(wizard)) << screen.Describe();
  EXPECT_FALSE(wizard.ShowsText("Go back to a voice call", false, 15, 100, 130, 30, std::chrono::seconds(1)))
      << screen.Describe();
  EXPECT_TRUE(screen.Wait(
      a.base, [&](const XWin& w) { return w.id == wizard.window().id; }, 1))
      << "the page stays";

  wizard.Press(WizardButton::kFinish);
  ASSERT_TRUE(wizard.Gone()) << screen.Describe();
  EXPECT_TRUE(WaitFor([&] {
    return !CallConnected(x, kA, kTestService, false) && !CallConnected(x, kA, kTestService, true);
  })) << "the call ended:\n"
      << Calls(x);
  EXPECT_EQ(a.probe->Until("state", [](const std::string& l) { return l == "state 1"; }), "state 1");
}

// Two talk-first programs after a handset call between them: A waits for the other side's video, B
// starts it; both wizards end in the video call by themselves, and each shows the other's camera. Then
// A's Video button leads the call back to the handsets (mode 1): 430, 431 and Finish.
TEST(UiWizards, OnTalkFirstModemsTheOtherSideStartsTheVideoAndTheWizardLeadsItBackToTheHandsets) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  Desk desk;
  Side a{"A", "a", Address(102, 1), "Annika", kAx, kAy};
  Side b{"B", "b", Address(102, 2), "Bertil", kBx, kBy};
  // Video that the people may take out again, back to their handsets.
  for (Side* s : {&a, &b})
    s->settings = {Number(false, kShellKey, "ShowGuidedFirstCall", 0),
                   Number(true, kConnectionKey, "EnableRemoveVideo", 1)};
  const std::string kA = "5550121", kB = "5550122";
  std::string why;
  ASSERT_TRUE(StartPhones(desk, exchange.name(), {{&a, kA, Modem::kTalkFirst}, {&b, kB, Modem::kTalkFirst}}, why))
      << why;
  Screen& screen = desk.screen();
  const std::string& x = exchange.name();
  ASSERT_TRUE(Set(x, kA, "lift"));
  ASSERT_TRUE(Set(x, kA, "dial " + kB));
  ASSERT_TRUE(WaitFor([&] { return Rings(x, kB); })) << Calls(x);
  // Lifted at once, before B's program has taken the first ring.
  ASSERT_TRUE(Set(x, kB, "lift"));
  ASSERT_TRUE(WaitFor([&] { return CallConnected(x, kA, kB, false); })) << Calls(x);

  // Idle on a talk-first modem, Video runs the wizard on its "are you talking" page.
  Wizard wa(desk, a, kGuided), wb(desk, b, kGuided);
  ASSERT_TRUE(PressVideoForWizard(desk, a, wa)) << Reports(a) << screen.Describe() << Calls(x);
  ASSERT_TRUE(wa.Shows("Are you talking on the telephone?")) << screen.Describe();
  wa.Choose(15, 34);
  wa.Press(WizardButton::kNext);
  ASSERT_TRUE(wa.Shows("Who starts the video?")) << screen.Describe();
  wa.Choose(15, 60);
  wa.Press(WizardButton::kNext);
  ASSERT_TRUE(wa.Shows("Get ready for the video")) << screen.Describe();
  wa.Press(WizardButton::kNext);
  ASSERT_TRUE(wa.Shows("Waiting for the video")) << screen.Describe();

  ASSERT_TRUE(PressVideoForWizard(desk, b, wb)) << Reports(b) << screen.Describe() << Calls(x);
  ASSERT_TRUE(wb.Shows("Are you talking on the telephone?")) << screen.Describe();
  wb.Choose(15, 34);
  wb.Press(WizardButton::kNext);
  ASSERT_TRUE(wb.Shows("Who starts the video?")) << screen.Describe();
  wb.Choose(15, 44);
  wb.Press(WizardButton::kNext);
  ASSERT_TRUE(wb.Shows("Get ready to start the video")) << screen.Describe();
  wb.Press(WizardButton::kNext);
  ASSERT_TRUE(wb.Shows("Hang up your handset")) << screen.Describe();
  ASSERT_TRUE(Set(x, kB, "down"));
  wb.Press(WizardButton::kNext);
  ASSERT_TRUE(wb.Shows("Starting the video")) << screen.Describe();

  // B's offer moves A's waiting page on by itself; A answers once its handset is down.
  ASSERT_TRUE(wa.Shows("Hang up your handset")) << screen.Describe();
  ASSERT_TRUE(Set(x, kA, "down"));
  NextToProgressPage(desk, wa, x, kA, "Receiving the video");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wa.Gone()) << screen.Describe() << Calls(x);
  ASSERT_TRUE(wb.Gone()) << screen.Describe() << Calls(x);
  desk.ExpectState(a, 10);
  desk.ExpectState(b, 10);
  EXPECT_TRUE(CallConnected(x, kA, kB, true)) << Calls(x);
  for (Side* s : {&a, &b}) {
    int64_t first = -1;
    EXPECT_TRUE(WaitFor([&] { return (first = RemoteFrameNumber(desk, *s)) >= 0; })) << s->label << screen.Describe();
    EXPECT_TRUE(WaitFor([&] { return RemoteFrameNumber(desk, *s) > first; })) << s->label << screen.Describe();
  }

  // Back to voice: the video ends, the people pick up their handsets, and Finish leaves the call to them.
  Wizard back(desk, a, kGuided);
  ASSERT_TRUE(PressVideoForWizard(desk, a, back)) << screen.Describe();
  ASSERT_TRUE(back.Shows("End the video")) << screen.Describe();
  back.Press(WizardButton::kNext);
  ASSERT_TRUE(back.Shows("Pick up your handset")) << screen.Describe();
  ASSERT_TRUE(WaitFor([&] { return CallConnected(x, kA, kB, false); })) << "back in voice:\n" << Calls(x);
  ASSERT_TRUE(Set(x, kA, "lift"));
  ASSERT_TRUE(Set(x, kB, "lift"));
  back.Press(WizardButton::kFinish);
  ASSERT_TRUE(back.Gone()) << screen.Describe();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(CallConnected(x, kA, kB, false)) << "the handsets keep the call:\n" << Calls(x);
}

// The switch wizard on switch-to-video modems: a handset call from A's set answered at B, A's switch
// command takes it over and hands it to the line, and A's Video then starts the video, which B accepts.
TEST(UiWizards, TheSwitchWizardTakesAHandsetCallOverAndTheVideoFollows) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  Desk desk;
  Side a{"A", "a", Address(103, 1), "Annika", kAx, kAy};
  Side b{"B", "b", Address(103, 2), "Bertil", kBx, kBy};
  for (Side* s : {&a, &b}) s->settings = {Number(false, kShellKey, "ShowGuidedFirstCall", 0)};
  const std::string kA = "5550131", kB = "5550132";
  std::string why;
  ASSERT_TRUE(StartPhones(desk, exchange.name(), {{&a, kA, Modem::kSwitch}, {&b, kB, Modem::kSwitch}}, why)) << why;
  Screen& screen = desk.screen();
  const std::string& x = exchange.name();
  ASSERT_TRUE(Set(x, kA, "lift"));
  ASSERT_TRUE(Set(x, kA, "dial " + kB));
  desk.ExpectState(b, 3);
  desk.PressUntilLeft(b, kAnswerButton, 3);
  desk.ExpectState(b, 5);
  ASSERT_TRUE(WaitFor([&] { return CallConnected(x, kA, kB, false); })) << Calls(x);

  Wizard wizard(desk, a, "Switch to Video");
  ASSERT_TRUE(ChooseSwitchToVideo(desk, a, wizard)) << screen.Describe();
  ASSERT_TRUE(wizard.Shows("Are you talking on the telephone?")) << screen.Describe();
  wizard.Choose(15, 34);
  wizard.Press(WizardButton::kNext);
  ASSERT_TRUE(wizard.Shows("Hang up your handset")) << screen.Describe();
  desk.ExpectState(a, 5);
  ASSERT_TRUE(Set(x, kA, "down"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(CallConnected(x, kA, kB, false)) << "A's line keeps the call:\n" << Calls(x);
  wizard.Press(WizardButton::kFinish);
  ASSERT_TRUE(wizard.Gone()) << screen.Describe();

  std::optional<XWin> offer;
  for (int i = 0; i < 4 && !offer; ++i) {
    desk.Press(a, kVideoButton);
    offer = desk.WaitBox(b, 6);
  }
  ASSERT_TRUE(offer) << "B was asked to add video:\n" << screen.Describe();
  ASSERT_TRUE(desk.PressUntilGone(*offer, [&] { PressBoxButton(screen, *offer, 0, 2); })) << screen.Describe();
  desk.ExpectState(b, 10);
  desk.ExpectState(a, 10);
  EXPECT_TRUE(CallConnected(x, kA, kB, true)) << Calls(x);
  for (Side* s : {&a, &b}) {
    int64_t first = -1;
    EXPECT_TRUE(WaitFor([&] { return (first = RemoteFrameNumber(desk, *s)) >= 0; })) << s->label << screen.Describe();
    EXPECT_TRUE(WaitFor([&] { return RemoteFrameNumber(desk, *s) > first; })) << s->label << screen.Describe();
  }
}

}  // namespace
