// Driving the call, bit-rate and speed-dial dialogs of an installed program through XTest: the menu
// frame's menus picked as a person picks them (a click on the bar, then arrows and mnemonics), the
// main dialog's Call menu button, and the dialogs found by their titles.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui_driver.h"

namespace qztest::ui {

// The menu frame glued over the top of a side's main dialog.
std::optional<XWin> MenuFrameOf(Desk& desk, Side& s);

// Opens the menu bar's `bar`-th pop-up (0 Call, 1 View, 2 Tools, 3 Settings, 4 Help) with a click on
// it. False when no pop-up came.
bool OpenBarMenu(Desk& desk, Side& s, int bar);

// Opens the Call button's drop menu (the menu button beside Call). False when no pop-up came.
bool OpenCallButtonMenu(Desk& desk, Side& s);

// The windows of a side not mapped in `before`, newest last.
std::vector<XWin> NewWindows(Screen& screen, unsigned long base, const std::vector<XWin>& before);

// The bit-rate dialog's client (232 x 110).
inline int RateW() { return DuX(232); }
inline int RateH() { return DuY(110); }
inline bool IsRateDialog(const XWin& w) { return w.name == "Bit Rate"; }

// Settings, Bit Rate... from the menu frame, tried until the dialog comes; nullopt when it never does.
std::optional<XWin> OpenBitRateFromMenu(Desk& desk, Side& s, int attempts = 4);
// The same from the remote picture's own menu (a right click on the picture, then Bit Rate...).
std::optional<XWin> OpenBitRateFromPicture(Desk& desk, Side& s, int attempts = 4);

// Desk::StartAll for programs that start on their telephone side: the main dialogs are found, with no
// wait for an Internet side.
bool StartAllOnTelephone(Desk& desk, const std::vector<Side*>& sides, std::string& why);

// ---- speed dial ----

// The manager's client (246 x 150), the simple and the full Internet entry forms' (232 x 86, 262 x 164)
// and the after-call offer's (232 x 84).
inline int ManagerW() { return DuX(246); }
inline int ManagerH() { return DuY(150); }
inline int EntrySimpleW() { return DuX(232); }
inline int EntrySimpleH() { return DuY(86); }
inline int EntryFullW() { return DuX(262); }
inline int EntryFullH() { return DuY(164); }
inline int OfferW() { return DuX(232); }
inline int OfferH() { return DuY(84); }
inline bool IsManager(const XWin& w) { return w.name == "Speed Dial" && w.w >= ManagerW(); }
inline bool IsOffer(const XWin& w) { return w.name == "Speed Dial" && w.w < ManagerW(); }
inline bool IsEntrySimple(const XWin& w) { return w.name == "Speed-Dial Entry" && w.w < EntryFullW(); }
inline bool IsEntryFull(const XWin& w) { return w.name == "Speed-Dial Entry" && w.w >= EntryFullW(); }

// Call, Speed Dial, Edit Speed Dial... from the menu frame, until the manager comes.
std::optional<XWin> OpenSpeedDialManager(Desk& desk, Side& s);
// Picks the `index`-th entry (0 first, in the menu's order) of the Speed Dial sub-menu, from the Call
// button's drop menu or from the menu frame's Call menu: the sub-menu by its mnemonic, then arrows
// down from its first item (Edit Speed Dial...) and Return.
bool ChooseSpeedDialEntry(Desk& desk, Side& s, bool fromCallButton, int index);

// An Internet entry as the full form takes it: the kind's radio and its field.
struct InternetEntry {
  std::string name;
  enum Kind { kIp, kComputer } kind = kIp;
  std::string address;
};
// Fills the open full form with `entry` (the name, the kind, the address) and presses OK until it goes.
bool FillFullEntry(Desk& desk, const XWin& full, const InternetEntry& entry);
// The manager's Add, then the simple form's More Choices..., then FillFullEntry.
bool AddInternetEntry(Desk& desk, Side& s, const XWin& manager, const InternetEntry& entry);

// The video payload bytes a side's video control has sent so far, from its recordings (the root's
// "TestRecording" setting of the video control on): every record's payload, summed over the files.
uint64_t SentVideoBytes(const Side& s);
// The rate a side sends video at, in bit/s, measured over `over` of the wall clock; -1 when the
// recordings shrank meanwhile.
double SentVideoRate(const Side& s, std::chrono::milliseconds over);

}  // namespace qztest::ui
