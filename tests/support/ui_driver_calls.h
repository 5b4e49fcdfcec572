// What the call suites do with a main dialog beyond the driver's basics: the status bar made visible,
// video added and dropped, a call hung up with what its end asks on both sides, and the telephone side:
// a root on a switch-to-video modem whose line is on an exchange the test names, a number dialled from
// the number dialog, and what the far line heard.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui_driver.h"

namespace qztest::ui {

// The menu frame glued over the top of a side's main dialog: it comes up just after the dialog, and
// follows the dialog's right edge as the dialog sizes itself.
std::optional<XWin> MenuFrame(Desk& desk, Side& s);
// The status bar lies under one's own picture at its large size (the size every start begins with), so
// the status line shows only at the small size: View, My Picture, Small, as a person picks them, until
// the status bar shows `idleText` (a test failure when it never does).
void ChooseSmallPicture(Desk& desk, Side& s, unsigned idleText);

// Video added from `from` in a connected call: the Video button offers it, the other side's box 61136
// asks and Yes accepts; both reach 10.
void AddVideo(Desk& desk, Side& from, Side& to);
// Video dropped again from `from`: Video asks with box 61137 there, Yes ends it; both are back at 5.
void DropVideo(Desk& desk, Side& from, Side& to);
// Hang Up in a connected call first asks with the "Stop Video" question; its Stop Video button ends the
// call: `who` goes to 6 (11 from a video call), and the other side's listener sees the disconnection.
// Each side stays there until its person has read what the end of the call asks: the other side is
// told the call has ended (61148), the caller is offered the number for its speed-dial list (No). Both
// reach idle.
void HangUpCall(Desk& desk, Side& who, Side& other, Side& caller, int endingState = 6);

// How many pixels of the level meters' row show a lit first segment (the strip's green as the palette
// draws it). The layout moves the meter pair right and one's own picture lies over most of it, the
// microphone meter whole: what shows is the loudspeaker meter's first segment, beside a live camera
// picture whose colours never take that green.
int LitMeterPixels(Desk& desk, Side& s);

// The lit segments (0 to 6) of each level meter as the screen shows them, or -1 for both when the
// meters' row does not show both. Only the snapshot view shows the pair whole: the normal view's own
// picture lies over the microphone meter, and the views without a docked picture end above the row.
struct MeterSegments {
  int speaker = -1, mic = -1;
};
MeterSegments ReadMeters(Desk& desk, Side& s);

// Whether side `s`'s message box `box` says `text`, a text the box draws on one line, as the screen
// shows it (the ink the side's probe draws for it in the dialogs' font).
bool BoxSays(Desk& desk, Side& s, const XWin& box, const std::string& text);

// ---- the telephone side ----

// The modem every installation has.
constexpr char kModemName[] = "Velor Twinboard Modem Device";
// A root's settings for a switch-to-video modem whose line has `number` on the exchange `exchange`, the
// telephone side the one the program starts.
std::vector<Setting> TelephoneSettings(const std::string& exchange, const std::string& number);
// Finds the side's main dialog at its place and waits until its line is open on the exchange.
bool FindTelephoneMain(Desk& desk, Side& s, const std::string& exchange, const std::string& number, std::string& why);
// Install, screen, probes, each program through its set-up in turn, then the main dialogs with their
// lines open; `numbers` gives each side's number.
bool StartTelephoneSides(Desk& desk, const std::vector<Side*>& sides, const std::vector<std::string>& numbers,
                         const std::string& exchange, std::string& why);
// Calls `number` from `from`'s number dialog ("Telephone Call", opened by the Call button): the number
// typed over the one last called, then Call; a test failure when the dialog does not close.
void DialNumber(Desk& desk, Side& from, const std::string& number);
// Keys typed on `s`'s main dialog, made the active window by a click on an empty part of it.
void TypeOnMain(Desk& desk, Side& s, const std::string& keys);
// The touch tones the line `number` heard last, as the exchange reports them ("" with none, or when
// the exchange does not answer).
std::string DigitsHeard(const std::string& exchange, const std::string& number);

// The Call menu's Exit (a click on the menu bar's Call, then End and Return) and Yes in the box it asks;
// the program ends with 0.
void ExitFromCallMenu(Desk& desk, Side& s);

}  // namespace qztest::ui
