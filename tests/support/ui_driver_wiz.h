// Installed programs on a simulated telephone exchange of the test's own, and their two telephone-line
// wizards driven through XTest (see ui_driver.h). A wizard's pages all carry one caption, so the page
// shown is told by its bold title: the root's probe draws the title's text in the title's font and
// the screen is searched for that ink.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui_driver.h"

namespace qztest::ui {

// The modem kinds the set-up records: one that switches a voice call to video, one that starts a video
// call as a voice call on the handsets.
enum class Modem { kSwitch = 3, kTalkFirst = 2 };

// The settings that put a root's modem on `exchange` under `number`, of kind `modem`.
std::vector<Setting> OnExchange(const std::string& exchange, const std::string& number, Modem modem);

// A side of a telephone test: its modem's number, and whether its program runs without a display (the
// test service does; it shows no window to drive).
struct Phone {
  Side* side = nullptr;
  std::string number;
  Modem modem = Modem::kSwitch;
  bool headless = false;
};

// Installs, starts the screen, the probes and then each program in turn (through the set-up on the
// screen), and waits until every modem's line is on the exchange and every shown side's main dialog is
// up. No Internet side is waited for: with a video modem a start brings up only the telephone side.
bool StartPhones(Desk& desk, const std::string& exchange, const std::vector<Phone>& phones, std::string& why);

// A line of the exchange: whether it is there, how many programs' modems are on it, whether its
// telephone set is lifted.
struct LineView {
  bool present = false;
  unsigned clients = 0;
  bool setLifted = false;
};
LineView Line(const std::string& exchange, const std::string& number);
// The exchange's calls as "caller>callee:callerState/calleeState:voice|data rate" lines, then its lines,
// for a failure's message.
std::string Calls(const std::string& exchange);
// Whether a call is offered to `number` (its telephone rings).
bool Rings(const std::string& exchange, const std::string& number);
// Whether a call between the two numbers has both ends connected, in voice or in trained data mode.
bool CallConnected(const std::string& exchange, const std::string& a, const std::string& b, bool dataMode);

// The probe command that draws `text` in the font of a wizard page (its template's 8-point face), or of
// a page's title (that face in bold, a third larger).
std::string PageInkCommand(const std::string& text, bool title);
// What the probe answers it with (what follows the command's first word): "inkpage <w> <h> <bits>", as
// ParseInk reads "ink <w> <h> <bits>".
std::string DrawPageInk(const std::string& command);

// The probe's "post <window> <name>": posts the message registered under `name` to the root's window of
// that handle (in decimal, as "windows" lists it), as another program of the machine would; "post 0"
// when it went.
std::string PostRegistered(const std::string& args);

// The wizard's buttons along the bottom of its sheet.
enum class WizardButton { kBack, kNext, kFinish, kCancel };

class Wizard {
 public:
  Wizard(Desk& desk, Side& side, std::string caption) : desk_(desk), side_(side), caption_(std::move(caption)) {}
  // The sheet on the screen within the limit in seconds.
  bool Find(int seconds = 30);
  // Whether the sheet has left the screen within the limit.
  bool Gone(std::chrono::milliseconds limit = kLimit);
  const XWin& window() const { return window_; }
  // Whether the page titled `title` comes to show within the limit.
  bool Shows(const std::string& title, std::chrono::milliseconds limit = kLimit);
  // Whether `text` comes to show in the rectangle of the page's template (dialog units), as a title or
  // in the page's own font.
  bool ShowsText(const std::string& text, bool title, int x, int y, int w, int h,
                 std::chrono::milliseconds limit = kLimit);
  // A click on one of the sheet's buttons (Finish lies where Next does).
  void Press(WizardButton button);
  // A click on a radio button of the page at its template's dialog units (left, top).
  void Choose(int x, int y);
  // What the page shows in a rectangle of its template (dialog units).
  Grab Take(int x, int y, int w, int h);

 private:
  Desk& desk_;
  Side& side_;
  std::string caption_;
  XWin window_;
};

}  // namespace qztest::ui
