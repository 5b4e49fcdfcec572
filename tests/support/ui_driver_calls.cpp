#include "ui_driver_calls.h"

#include <sys/wait.h>

#include <algorithm>
#include <thread>

#include "tapi/exchange/control.h"
#include "test_check.h"
#include "ui_driver_conf.h"
#include "ui_driver_dialogs.h"

// Xlib's key symbols only: its other headers' macros would rewrite the platform's names.
#include <X11/keysym.h>

namespace qztest::ui {
namespace {

// The question Hang Up asks in a connected call and the after-call speed-dial offer (232 x 84 each).
const int kStopVideoW = DuX(232), kStopVideoH = DuY(84);
const int kOfferW = DuX(232), kOfferH = DuY(84);
// The number dialog (206 x 70): its edit has the focus when it opens; Call below it.
const int kNumberW = DuX(206), kNumberH = DuY(70);

constexpr char kModemStandIn[] = "System\\CurrentControlSet\\Services\\Class\\Modem\\0000\\Stand-in";
constexpr char kTelephony[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Stand-in";
constexpr char kWizardKey[] = "Software\\Velor\\A/V Configuration Wizard";
constexpr char kWizardStandIn[] = "Software\\Velor\\A/V Configuration Wizard\\Stand-in";

std::optional<qz::exchange::ExchangeStatus::Line> LineOf(const std::string& exchange, const std::string& number) {
  qz::exchange::ControlClient control(exchange);
  const auto status = control.Status();
  if (!status) return std::nullopt;
  for (const auto& line : status->lines)
    if (line.number == number) return line;
  return std::nullopt;
}

}  // namespace

std::optional<XWin> MenuFrame(Desk& desk, Side& s) {
  std::optional<XWin> frame;
  WaitFor([&] {
    desk.MainClient(s);  // the dialog as it is now
    for (const XWin& w : desk.screen().Windows())
      if (desk.screen().Base(w.id) == s.base && w.id != s.main.id && w.x + w.w == s.main.x + s.main.w &&
          w.y < s.main.y + 60)
        frame = w;
    return frame.has_value();
  });
  return frame;
}

void ChooseSmallPicture(Desk& desk, Side& s, unsigned idleText) {
  Screen& screen = desk.screen();
  const auto frame = MenuFrame(desk, s);
  ASSERT_TRUE(frame) << s.label << ": the menu frame:\n" << screen.Describe();
  // The side's own windows by id: the call controls' panels of other processes come and go meanwhile,
  // and the side's own are told apart by their names.
  const auto ids = [&] {
    std::vector<unsigned long> out;
    for (const XWin& w : screen.Windows())
      if (screen.Base(w.id) == s.base && w.name.rfind("LKW_PANEL", 0) != 0) out.push_back(w.id);
    return out;
  };
  const auto opened = [&](const std::vector<unsigned long>& before) {
    return WaitFor(
        [&] {
          for (unsigned long id : ids())
            if (std::find(before.begin(), before.end(), id) == before.end()) return true;
          return false;
        },
        std::chrono::seconds(3));
  };
  // The start-up stage can outlast many tries on a loaded machine: tried for a generous minute. A menu
  // the dialog swallowed while busy with it is opened again.
  const auto until = std::chrono::steady_clock::now() + 2 * kLimit;
  while (std::chrono::steady_clock::now() < until) {
    const auto before = ids();
    screen.Click(*frame, frame->x + 58, frame->y + 31);
    if (!opened(before)) continue;
    const auto withMenu = ids();
    screen.Key(XK_m);
    if (!opened(withMenu)) {
      screen.Key(XK_Escape);
      continue;
    }
    screen.Key(XK_s);
    if (desk.ShowsStatus(s, idleText, std::chrono::seconds(5))) return;
  }
  ADD_FAILURE() << s.label << " never showed its idle status at the small picture size:\n" << screen.Describe();
}

int LitMeterPixels(Desk& desk, Side& s) {
  // The meters' row in client pixels: from the status bar's left to past the template's pair.
  constexpr int kLeft = 184, kTop = 378, kWidth = 160, kHeight = 12;
  constexpr uint32_t kLit = 0x66CC66;
  const Client c = desk.MainClient(s);
  const Grab g = desk.screen().Take(s.main.x + kDialogFrame + kLeft, c.top + kTop, kWidth, kHeight);
  return static_cast<int>(std::count(g.pixels.begin(), g.pixels.end(), kLit));
}

MeterSegments ReadMeters(Desk& desk, Side& s) {
  // The meters' row in client pixels (their template's top, one row that crosses all six segments),
  // from the status bar's left to the dialog's right edge: the layout moves the pair along it.
  constexpr int kLeft = 184, kRow = 378 + 7;
  // Each meter's six segments, 4 pixels wide every 5, after its glyph; the first four green, then
  // yellow and red, each dark while unlit (the palette's shades of the strip's colours).
  constexpr uint32_t kLitGreen = 0x66CC66;
  constexpr uint32_t kDark[6] = {0x003333, 0x003333, 0x003333, 0x003333, 0x333300, 0x330000};
  const Client c = desk.MainClient(s);
  const int width = s.main.w - 2 * kDialogFrame - kLeft;
  if (width < 100) return {};
  const Grab g = desk.screen().Take(s.main.x + kDialogFrame + kLeft, c.top + kRow, width, 1);
  const auto at = [&](int x) { return x < g.w ? g.pixels[static_cast<size_t>(x)] : 0xFFFFFFFFu; };
  const auto green = [&](int x) { return at(x) == kLitGreen || at(x) == kDark[0]; };
  std::vector<int> lit;
  for (int x = 0; x + 30 <= g.w; ++x) {
    // A meter's first segment: four green pixels, and the next three segments green too.
    bool first = true;
    for (int k = 0; k < 4 && first; ++k)
      for (int px = 0; px < 4 && first; ++px) first = green(x + 5 * k + px);
    if (!first || green(x - 1)) continue;
    int segments = 0;
    for (int k = 0; k < 6; ++k) segments += at(x + 5 * k + 1) != kDark[k] ? 1 : 0;
    lit.push_back(segments);
    x += 40;
  }
  // The template's order, which the layout keeps: the loudspeaker's meter, then the microphone's.
  if (lit.size() != 2) return {};
  return {lit[0], lit[1]};
}

bool BoxSays(Desk& desk, Side& s, const XWin& box, const std::string& text) {
  const Ink ink = DialogInk(s, text);
  if (ink.empty()) return false;
  return WaitFor([&] { return FindInk(desk.screen().Take(box.x, box.y, box.w, box.h), ink).has_value(); },
                 std::chrono::seconds(5));
}

void AddVideo(Desk& desk, Side& from, Side& to) {
  Screen& screen = desk.screen();
  std::optional<XWin> offer;
  for (int i = 0; i < 4 && !offer; ++i) {
    if (from.probe->Do("state") != "state 5") break;  // a press that took went on without the box yet
    desk.Press(from, kVideoButton);
    offer = desk.WaitBox(to, 6);
  }
  if (!offer) offer = desk.WaitBox(to);
  ASSERT_TRUE(offer) << to.label << " was asked to add video (61136):\n" << screen.Describe();
  ASSERT_TRUE(desk.PressUntilGone(*offer, [&] { PressBoxButton(screen, *offer, 0, 2); })) << screen.Describe();
  desk.ExpectState(to, 10);
  desk.ExpectState(from, 10);
}

void DropVideo(Desk& desk, Side& from, Side& to) {
  Screen& screen = desk.screen();
  std::optional<XWin> stop;
  for (int i = 0; i < 4 && !stop; ++i) {
    desk.Press(from, kVideoButton);
    stop = desk.WaitBox(from, 6);
  }
  ASSERT_TRUE(stop) << from.label << " asked to stop the video (61137):\n" << screen.Describe();
  ASSERT_TRUE(desk.PressUntilGone(*stop, [&] { PressBoxButton(screen, *stop, 0, 2); })) << screen.Describe();
  desk.ExpectState(from, 5);
  desk.ExpectState(to, 5);
}

void HangUpCall(Desk& desk, Side& who, Side& other, Side& caller, int endingState) {
  Screen& screen = desk.screen();
  std::optional<XWin> question;
  for (int i = 0; i < 4 && !question; ++i) {
    desk.Press(who, kHangUpButton);
    question = screen.Wait(
        who.base, [](const XWin& w) { return w.name == "Stop Video"; }, 5);
  }
  ASSERT_TRUE(question) << who.label << ": Hang Up asked:\n" << screen.Describe();
  ASSERT_TRUE(desk.PressUntilGone(*question, [&] {
    desk.PressIn(*question, kStopVideoW, kStopVideoH, 113, 62, 54, 14);
  })) << screen.Describe();
  desk.ExpectState(who, endingState);
  const auto ended = desk.WaitBox(other);
  ASSERT_TRUE(ended) << other.label << " was told the call ended:\n" << screen.Describe();
  ASSERT_TRUE(desk.PressUntilGone(*ended, [&] { PressBoxButton(screen, *ended, 0, 1); })) << screen.Describe();
  const auto offer = screen.Wait(caller.base, [](const XWin& w) { return w.name == "Speed Dial"; });
  ASSERT_TRUE(offer) << caller.label << " was offered speed dial:\n" << screen.Describe();
  ASSERT_TRUE(desk.PressUntilGone(*offer, [&] { desk.PressIn(*offer, kOfferW, kOfferH, 171, 62, 54, 14); }))
      << screen.Describe();
  desk.ExpectState(who, 1);
  desk.ExpectState(other, 1);
}

// ---- the telephone side ----

std::vector<Setting> TelephoneSettings(const std::string& exchange, const std::string& number) {
  return {
      Text(true, kModemStandIn, "Number", number),
      Text(true, kTelephony, "Exchange", exchange),
      // What the set-up wizard finds: the modem switches voice calls to video.
      Number(true, kWizardStandIn, "ModemCapability", 3),
      Text(true, kWizardKey, "TapiLineName", kModemName),
      // The guided first call, offered at the first start on such a modem, is a row of its own.
      Number(false, kShellKey, "ShowGuidedFirstCall", 0),
  };
}

bool FindTelephoneMain(Desk& desk, Side& s, const std::string& exchange, const std::string& number, std::string& why) {
  Screen& screen = desk.screen();
  const auto main = screen.Wait(0, [&s](const XWin& w) { return w.x == s.x && w.y == s.y && w.name == "Ombrel"; });
  if (!main) return why = s.label + ": no main dialog on the screen:\n" + screen.Describe(), false;
  s.main = *main;
  s.base = screen.Base(main->id);
  // The telephone side is up once the program holds its line open on the exchange.
  if (!WaitFor([&] {
        const auto line = LineOf(exchange, number);
        return line && line->clients > 0;
      }))
    return why = s.label + ": the telephone side did not open its line " + number + ":\n" + screen.Describe(), false;
  return true;
}

bool StartTelephoneSides(Desk& desk, const std::vector<Side*>& sides, const std::vector<std::string>& numbers,
                         const std::string& exchange, std::string& why) {
  if (!desk.Install(why) || !desk.StartScreen(why)) return false;
  for (Side* s : sides)
    if (!desk.StartProbe(*s, why)) return false;
  // One program at a time through the set-up wizard's box, as Desk::StartAll has it.
  for (Side* s : sides) {
    desk.StartProgram(*s);
    if (!desk.PassSetUpWizard({s}, why)) return false;
  }
  for (size_t i = 0; i < sides.size(); ++i)
    if (!FindTelephoneMain(desk, *sides[i], exchange, numbers.at(i), why)) return false;
  return true;
}

void DialNumber(Desk& desk, Side& from, const std::string& number) {
  Screen& screen = desk.screen();
  std::optional<XWin> dialog;
  for (int i = 0; i < 15 && !dialog; ++i) {
    desk.Press(from, kCallButton);
    dialog = screen.Wait(
        from.base, [](const XWin& w) { return w.name == "Telephone Call"; }, 2);
  }
  ASSERT_TRUE(dialog) << from.label << ": the number dialog opened:\n" << screen.Describe();
  // The edit holds the number last called: emptied, then the number typed until the edit shows it.
  bool closed = false;
  for (int i = 0; i < 3 && !closed; ++i) {
    if (i > 0 && (closed = screen.WaitUnmapped(dialog->id, std::chrono::milliseconds(0)))) break;
    if (!desk.TypeInto(*dialog, kNumberW, kNumberH, Button{7, 20, 192, 12}, number, 32)) continue;
    for (int k = 0; k < 2 && !closed; ++k) {
      desk.PressIn(*dialog, kNumberW, kNumberH, 87, 48, 54, 14);
      closed = screen.WaitUnmapped(dialog->id, std::chrono::seconds(5));
    }
  }
  ASSERT_TRUE(closed) << from.label << ": the number dialog closed:\n" << screen.Describe();
  from.called = number;
}

void TypeOnMain(Desk& desk, Side& s, const std::string& keys) {
  // Below the side buttons in the left column nothing takes a click.
  desk.Press(s, Button{20, 350, 20, 20});
  desk.WaitActive(s.main);
  desk.screen().Type(keys);
}

std::string DigitsHeard(const std::string& exchange, const std::string& number) {
  const auto line = LineOf(exchange, number);
  if (!line) return "";
  return line->loudspeaker.digits.empty() ? line->earpiece.digits : line->loudspeaker.digits;
}

// The Call menu's Exit (a click on the menu bar's Call, then End and Return) and Yes in the box it asks;
// the program ends with 0.
void ExitFromCallMenu(Desk& desk, Side& s) {
  Screen& screen = desk.screen();
  std::optional<XWin> box;
  for (int i = 0; i < 4 && !box; ++i) {
    std::optional<XWin> frame;
    desk.MainClient(s);
    for (const XWin& w : screen.Windows())
      if (screen.Base(w.id) == s.base && w.id != s.main.id && w.x + w.w == s.main.x + s.main.w && w.y < s.main.y + 60)
        frame = w;
    ASSERT_TRUE(frame) << s.label << ": the menu frame:\n" << screen.Describe();
    const size_t before = screen.Windows().size();
    screen.Click(*frame, frame->x + 21, frame->y + 31);
    WaitFor([&] { return screen.Windows().size() > before; }, std::chrono::seconds(3));
    screen.Key(XK_End);
    screen.Key(XK_Return);
    box = desk.WaitBox(s, 8);
  }
  ASSERT_TRUE(box) << s.label << " asked before it closed:\n" << screen.Describe();
  ASSERT_TRUE(desk.PressUntilGone(*box, [&] { PressBoxButton(screen, *box, 0, 2); })) << screen.Describe();
  const int status = s.program->Finish(60000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << s.label << "'s end: " << status;
}

}  // namespace qztest::ui
