// Driving installed copies of the program through their user interface, as a person would: one
// installation copied into a root of its own per program (each a machine of its own with its own
// loopback address), every program on one Xvfb of the test's own, and input only through XTest. The
// windows are found on the X server (a process's windows share its X client's resource base). Each root
// also runs a probe: a window of the class the program reports its call state to, which prints every
// report as a line ("report <state> <text>"). Asked "state", it answers the last report's state; "last",
// the last report's size, the size it states, its sender's process (from wParam) and how many copies of
// another kind came; "hang" holds its window thread (answered once held) until "release"; "windows"
// lists the root's top-level windows ("<handle>:<title, blanks as _>:<left>,<top>" each; another process's
// window shows 0,0); "get <M|U>|<path>|<name>" reads a registry value ("get <type> <value>", "get none");
// "ink <id>" draws the program's string <id> in the font the main dialog's status bar writes with and
// answers the pixels it inked; "close <title>" posts WM_CLOSE to the root's top-level window of that title;
// "refuse" makes its window refuse the session's end until "agree"; "speaker" answers what the root's
// loudspeaker played last ("speaker <heard> <peak> <Hz> <ms ago> <process>"); "saver" the root's
// screen-saver, low-power and power-off activity ("saver 1 0 0"); "vanish" destroys its window, so the
// root has none of the report class, until "appear" makes it again; "entered <state>" when the reports
// last came to that state from another, in steady-clock nanoseconds (0: never).
//
// Xlib is kept out of this header: its macros (None, Status, Bool) would rewrite the platform's names.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_machine.h"
#include "child_side.h"
#include "test_env.h"

namespace x11test {
class Xvfb;
}

namespace qztest::ui {

// Generous failure limit for anything the programs do on their own time.
constexpr auto kLimit = std::chrono::seconds(30);
// Every limit of the driver's waits is scaled by the tests' wait factor (see qztest::Scaled).

// The installed program's folder below a root, and its settings key.
constexpr char kProgram[] = "/drive_c/Program Files/Velor/Ombrel/qz30";
constexpr char kShellKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell";
// The class of the probe window, which the roots name as the automation report's receiver.
constexpr char kProbeClass[] = "UiCallsProbe";
constexpr int kSignallingPort = 1720;

// ---- the X server ----

struct XWin {
  unsigned long id = 0;
  int x = 0, y = 0, w = 0, h = 0;
  std::string name;
};

// A picture of a part of the screen, 0x00RRGGBB a pixel, row by row.
struct Grab {
  int x = 0, y = 0, w = 0, h = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int px, int py) const { return pixels[static_cast<size_t>(py - y) * static_cast<size_t>(w) + (px - x)]; }
};

// The pixels a text inks when drawn alone, black on white in a window's font: `w` x `h`, row by row.
struct Ink {
  int w = 0, h = 0;
  std::vector<bool> on;
  bool empty() const { return w == 0 || h == 0; }
};
// The probe's answer to "ink <id>" read back; an empty ink when it drew nothing.
Ink ParseInk(const std::string& answer);
// Where `ink` shows in `grab` as the program draws it, in one colour over its background: every inked
// pixel in `colour` and no other pixel of that colour around it (two pixels above, below and before it,
// eight after it, so a longer text that begins with it does not count). The point of its top left
// corner, or nothing.
std::optional<std::pair<int, int>> FindInk(const Grab& grab, const Ink& ink, uint32_t colour = 0);

class Screen {
 public:
  explicit Screen(const std::string& display);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  bool ok() const { return d_ != nullptr; }

  // The mapped top-level windows, bottom first.
  std::vector<XWin> Windows();
  // The first mapped window of the X client `base` (0: any) that `match` takes, within the limit.
  std::optional<XWin> Wait(unsigned long base, const std::function<bool(const XWin&)>& match, int seconds = 30);
  // Whether no mapped window of the client takes `match` any more, within the limit.
  bool WaitGone(unsigned long base, const std::function<bool(const XWin&)>& match);
  // Whether the window `id` is no longer mapped, within the limit.
  bool WaitUnmapped(unsigned long id, std::chrono::milliseconds limit = kLimit);
  // What the screen shows, for a failure's message (and a picture of it in the test's root).
  std::string Describe();
  // The process that serves this connection.
  int ServerPid();
  // What the screen shows in the rectangle (clipped to the screen).
  Grab Take(int x, int y, int w, int h);
  // The top-level window the X server gives a point to.
  unsigned long At(int x, int y);
  // The X client's resource base of a window: the same for every window of one process.
  unsigned long Base(unsigned long id) const { return id & ~0x1FFFFFul; }
  // The window that has the X input focus (0: none, or the pointer's).
  unsigned long Focused();

  // A click at a screen point inside window `w`, which is raised first so the click lands on it.
  void Click(const XWin& w, int x, int y, bool raise = true);
  // The same with the right button.
  void RightClick(const XWin& w, int x, int y, bool raise = true);
  // Keys for the characters of `text` (digits, letters, '.', ' ', '-', and with Shift '@', ':' and
  // capitals, '#' and '*'), each pressed and released.
  void Type(const std::string& text);
  // One key by its X key symbol (XK_Return, XK_Escape...), pressed and released.
  void Key(unsigned long keysym);

 private:
  void* d_;  // Display*
};

// Dialog units to pixels: the dialogs' font has 6 x 13 pixel base units.
inline int DuX(int du) { return du * 6 / 4; }
inline int DuY(int du) { return du * 13 / 8; }

// A window's client origin on the screen, from its X geometry and its client size: the frame is as
// wide on the left, right and bottom, and the caption adds to the top.
struct Client {
  int left, top;
};
Client ClientOf(const XWin& w, int clientW, int clientH);

// The frame of a dialog with a caption: as wide on the left, right and bottom.
constexpr int kDialogFrame = 3;

// Button `index` of `count` in a message box's row: centred at the bottom of its client.
void PressBoxButton(Screen& screen, const XWin& box, int index, int count);

// ---- the roots ----

// Whether something listens for TCP on address:port, and every listener, for a failure's message.
bool ListensOn(const std::string& address, int port);
std::string Listeners();
// Raises the window on the X server, so a grab of it shows it whole and a click reaches it.
void Raise(const XWin& w);
// Polls `done` until it holds, within `limit` (scaled).
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kLimit);

// A registry value a root is given before its program starts.
struct Setting {
  bool machine = true;  // HKEY_LOCAL_MACHINE, else HKEY_CURRENT_USER
  std::string path, name;
  bool text = false;  // REG_SZ, else REG_DWORD
  std::string value;  // the text, or the number in decimal
};
Setting Number(bool machine, const std::string& path, const std::string& name, unsigned long value);
Setting Text(bool machine, const std::string& path, const std::string& name, const std::string& value);

// One installed program: its root's probe, the program and its main dialog on the screen.
struct Side {
  std::string label, root, address, name;  // name: the user's, which the other side shows as the caller's
  int x = 0, y = 0;                        // where its main dialog is placed
  std::vector<Setting> settings;           // beyond what every root gets (see Desk::StartProbe)
  std::string called;                      // the address it last called, for the test's own use
  std::unique_ptr<ChildMachine> probe;
  std::unique_ptr<ChildProcess> program;
  XWin main;
  unsigned long base = 0;
  std::string rootPath() const;
};

// The call dialog's client sizes from its template: the short form 232 x 74, the full form 262 x 150.
inline int CallShortW() { return DuX(232); }
inline int CallShortH() { return DuY(74); }
inline int CallFullW() { return DuX(262); }
inline int CallFullH() { return DuY(150); }

// The main dialog's template: client pixels (its template is read in pixels).
constexpr int kMainW = 412;
struct Button {
  int left, top, width, height;
};
// The answer button's menu button beside it (where the face lays it out) opens the answer menu (Answer,
// Decline).
constexpr Button kAnswerMenuButton{113, 104, 16, 26};
constexpr Button kCallButton{52, 40, 88, 26}, kHangUpButton{52, 72, 88, 26}, kAnswerButton{52, 104, 88, 26},
    kVideoButton{52, 146, 88, 26};

// What a side's loudspeaker plays now, as its probe hears it.
struct Speaker {
  bool playing = false;  // a block played within the last 300 ms
  int peak = 0, frequency = 0;
};
Speaker Hear(Side& s);

// The X server, the installation and the programs of one test program.
class Desk {
 public:
  Desk();
  ~Desk();
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  // Installs the program once into <root>/install and registers it as a set-up does.
  bool Install(std::string& why);
  // Installs the data-conferencing program's stand-in and its chat and whiteboard tools as well (before
  // Install).
  void WithConferencing() { conferencing_ = true; }
  // Installs the update agent as well, trusting the public key in `keyFile` (before Install).
  void WithUpdates(const std::string& keyFile) { updateKey_ = keyFile; }
  // Starts the X server and points this process's children at it.
  bool StartScreen(std::string& why);
  Screen& screen() { return *screen_; }

  // Copies the installation into the side's root (once), writes its settings and starts its probe: the
  // root's own address, an Internet-only start with no directory, the dialog's place, the report
  // window's class, the user's name, then `side.settings`.
  bool StartProbe(Side& side, std::string& why);
  // Starts the side's program with `args`.
  void StartProgram(Side& side, const std::vector<std::string>& args = {"/nologo"});
  // Runs the program once more in the side's root (a second start) and waits for it: its wait status,
  // -1 when it did not end within the limit.
  int RunSecondStart(Side& side, const std::vector<std::string>& args);
  // Runs the system's tool (qzsys) with `args` in the side's root and waits for it: its wait status.
  int RunSystemTool(Side& side, const std::vector<std::string>& args);
  // Writes a registry value in the side's root (through its probe).
  bool Write(Side& side, const Setting& setting);
  // Reads one there: "<type> <value>" (numbers in decimal), or "none".
  std::string Read(Side& side, bool machine, const std::string& path, const std::string& name);
  // Confirms the box the set-up wizard shows on a root's first start, for each side, until every
  // side's main dialog is up.
  bool PassSetUpWizard(const std::vector<Side*>& sides, std::string& why);
  // Finds the side's main dialog at its place and waits for its Internet side to listen.
  bool FindMain(Side& side, std::string& why);
  // All of it for the sides given: install, screen, probes, then each program through its set-up in
  // turn, then the main dialogs.
  bool StartAll(const std::vector<Side*>& sides, std::string& why);

  // Time for the activation the X focus change brings to reach the program before the next click.
  // Prefer WaitActive, which waits for the activation itself.
  static void Settle();
  // Whether window `w` comes to hold the X input focus and, when its program's root is known, to be its
  // session's foreground window (by title), within the limit: keys typed then reach it.
  bool WaitActive(const XWin& w, std::chrono::milliseconds limit = kLimit);
  // Clicks `w`'s caption until it is active (WaitActive), a few times at most: the keys meant for it
  // may follow then. False when it never became active.
  bool Activate(const XWin& w);
  // Runs `open` (a click on a menu's title or button) and waits for a new window of `s`'s program to
  // be mapped (the menu), within the limit: its keys may follow then.
  bool Opens(Side& s, const std::function<void()>& open, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Whether the edit at `edit` (dialog units) of dialog `w` (client `cw` x `ch` pixels) shows exactly
  // `text` in the dialogs' font, a caret aside, within the limit. A text wider than the edit, which
  // scrolls, is not looked at: true.
  bool ShowsText(const XWin& w, int cw, int ch, const Button& edit, const std::string& text,
                 std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Clicks into that edit, empties it (Home, then `chars` Deletes, until it shows empty) and types
  // `text`, again until the edit shows exactly that text; false when it never does.
  bool TypeInto(const XWin& w, int cw, int ch, const Button& edit, const std::string& text, int chars = 40);
  // The main dialog's client: the menu frame is glued over its top, as wide as the dialog is. Read
  // afresh each time: the dialog sizes itself after it is first shown.
  Client MainClient(Side& s);
  // A button of the main dialog.
  void Press(Side& s, const Button& b);
  // A button of a dialog whose client is `cw` x `ch` pixels, at its template's dialog units; a click on
  // its caption first makes the dialog the active window.
  void PressIn(const XWin& w, int cw, int ch, int x, int y, int width, int height);
  // A dialog busy with a change swallows clicks: the button is pressed until the state moves on.
  void PressUntilLeft(Side& s, const Button& b, int state);
  // A box or dialog that is not yet taking input swallows a click too, as does one that another window
  // came over: `press` is done again, a few seconds apart and `w` raised first, until window `w` goes;
  // false when it stays.
  bool PressUntilGone(const XWin& w, const std::function<void()>& press);
  // The next call state reported from `s`'s root that is `state`: its report's text (the caller's name,
  // number and the rest, as "%s, %s, %s"); a test failure and "" when none comes.
  std::string ExpectState(Side& s, int state);
  // A message box of `s` (a small window of the program's caption beside its main dialog), within the
  // limit in seconds.
  std::optional<XWin> WaitBox(Side& s, int seconds = 30);
  // A box of the side's shown now: a window of the program's caption that is neither its dialog nor the
  // menu frame glued over the dialog's top.
  std::optional<XWin> BoxNow(Side& s);
  // Whether `s`'s main dialog comes to show the program's string `id` as its status bar draws it (black
  // in the bar's font, see FindInk) within the limit; a test failure with what the screen shows when not.
  bool ExpectStatus(Side& s, unsigned id, std::chrono::milliseconds limit = kLimit);
  // The same without a failure.
  bool ShowsStatus(Side& s, unsigned id, std::chrono::milliseconds limit);
  // ---- the call dialogs ----
  // Opens `s`'s call dialog with its Call button, pressed until the dialog comes (until the start-up
  // stage has ended the main dialog is busy and swallows clicks); nullopt when it never came.
  std::optional<XWin> OpenCallDialog(Side& s);
  // Calls `address` from `from`'s call dialog in its IP mode, typed octet by octet into the octet
  // fields, and OK; false (with a test failure) when the dialog did not close.
  // `okPressed`, when given, takes the moment the OK that closed it was pressed.
  bool DialByOctets(Side& from, const std::string& address, std::chrono::steady_clock::time_point* okPressed = nullptr);
  // Declines `s`'s ringing call from the answer button's menu (Decline by its mnemonic).
  void DeclineCall(Side& s);

 private:
  // The side whose program made windows of X client `base`, or none.
  Side* SideOf(unsigned long base);

  std::unique_ptr<x11test::Xvfb> xvfb_;
  std::unique_ptr<Screen> screen_;
  std::vector<Side*> sides_;  // every side a probe was started for
  std::string install_;
  bool conferencing_ = false;
  std::string updateKey_;
};

}  // namespace qztest::ui
