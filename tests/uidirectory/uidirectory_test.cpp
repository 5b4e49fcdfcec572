// The directory between two installed copies of the program, A and B, each in a root of its own with
// its own loopback address, on one Xvfb, driven only through XTest (tests/support/ui_driver.h), both
// logged on to one slapd this test starts (and stops, kills, pauses). A is unlisted, B listed. Each
// root also runs a look-out, a process of its own there: it tells whether the program shows a box and
// whether its main dialog answers, reads the directory's status lines and sends the close a window
// manager sends. Another process sees only a window's class and title, not its text: a box is found
// on the X server and told by its size, against the same box the look-out shows and measures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "kernel/threads.h"
#include "modules/modules.h"
#include "registry/registry.h"
#include "resources/resourceapi.h"
#include "scripted_server.h"
#include "slapd_server.h"
#include "test_env.h"
#include "ui_driver.h"
#include "user/dialogs.h"
#include "user/user.h"

// Xlib last: its macros (None, Status, Bool) would rewrite the platform's own names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace qztest::ui;
using Clock = std::chrono::steady_clock;

constexpr int kAx = 20, kAy = 40, kBx = 540, kBy = 40;
// The component's settings: registrations live 3 s (refreshed every second); a request waits 3 s.
constexpr int kTtlSeconds = 3, kRequestSeconds = 3, kPurgeSeconds = 1;
constexpr char kComponentKey[] = "SOFTWARE\\Velor\\Ombrel\\Directory";
constexpr char kWizardKey[] = "Software\\Velor\\A/V Configuration Wizard\\Stand-in";
constexpr char kServersKey[] = "SOFTWARE\\Velor\\Ombrel\\qzv20\\323Servers";
constexpr char kResources[] = "C:\\Program Files\\Velor\\Ombrel\\qzresen.lrc";
// The boxes the rows expect, by their string and box type as the program shows them.
struct BoxKind {
  unsigned id, type;
};
constexpr BoxKind kNotFoundBox{61145, MB_OK | MB_ICONINFORMATION};
constexpr BoxKind kUnreachableBox{62205, MB_YESNO | MB_ICONEXCLAMATION};
constexpr BoxKind kExitBox{61167, MB_YESNO | MB_ICONQUESTION};
constexpr BoxKind kBadAnswerBox{62207, MB_YESNO | MB_ICONEXCLAMATION};
constexpr BoxKind kInternetUnreachableBox{61194, MB_OK | MB_ICONEXCLAMATION};
constexpr char kProbeUrl[] = "DirectoryProbeUrl";
constexpr WPARAM kOptionsCommand = 32851;
// The speed-dial menu's items: this plus the entry's slot.
constexpr unsigned kSpeedDialCommand = 33000;

// ---- the look-out in a root ----

HWND MainDialog() {
  HWND found = nullptr;
  EnumWindows(
      [](HWND hwnd, LPARAM out) -> BOOL {
        if (!GetPropA(hwnd, "VelorOmbrelApplication")) return TRUE;
        *reinterpret_cast<HWND*>(out) = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Commands: "boxes" (a line "box <title>" for each dialog the program shows but its main one),
// "answers" (whether the main dialog's thread takes a message within a second), "lines" (the
// directory's status lines, "n=text" between ';'), "clear" (removes them), "options" (the menu's
// Options command), "command <id>" (another of its commands), "close" (the close a window manager
// sends the main dialog).
QZTEST_CHILD_ROLE(uidirectory_look) {
  qztest::PrintLine("ready");
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "quit") break;
    HWND main = MainDialog();
    if (line == "boxes") {
      struct Find {
        HWND main;
        int count;
      } find{main, 0};
      if (main)
        EnumWindows(
            [](HWND hwnd, LPARAM f) -> BOOL {
              auto* look = reinterpret_cast<Find*>(f);
              char cls[16] = {};
              GetClassNameA(hwnd, cls, sizeof cls);
              DWORD mainProcess = 0, process = 0;
              GetWindowThreadProcessId(look->main, &mainProcess);
              GetWindowThreadProcessId(hwnd, &process);
              if (hwnd != look->main && process == mainProcess && IsWindowVisible(hwnd) && std::string(cls) == "#32770")
                ++look->count;
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&find));
      qztest::PrintLine("boxes " + std::to_string(find.count));
    } else if (line == "answers") {
      DWORD_PTR result = 0;
      const bool answered =
          main && SendMessageTimeoutA(main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result) != 0;
      qztest::PrintLine(std::string("answers ") + (answered ? "1" : "0"));
    } else if (line == "lines" || line == "clear") {
      std::string out;
      HKEY key = nullptr;
      if (RegOpenKeyExA(HKEY_CURRENT_USER, kServersKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        for (int n = 1; n <= 10; ++n) {
          const std::string name = "Actual" + std::to_string(n);
          char text[512] = {};
          DWORD type = 0, size = sizeof text - 1;
          if (line == "clear") RegDeleteValueA(key, name.c_str());
          else if (RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS)
            out += std::to_string(n) + "=" + text + ";";
        }
        RegCloseKey(key);
      }
      qztest::PrintLine(line + " " + out);
    } else if (line.rfind("twin ", 0) == 0) {
      // The size of a box the program would show with its string `id` and box type: this process shows
      // the same box, measures it and closes it. The size follows the text, so it tells the boxes apart.
      unsigned id = 0, type = 0;
      std::sscanf(line.c_str(), "twin %u %u", &id, &type);
      char text[1024] = {};
      if (HMODULE texts = LoadLibraryExA(kResources, nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
        LoadStringA(texts, id, text, sizeof text);
        FreeLibrary(texts);
      }
      std::atomic<DWORD> thread{0};
      std::thread shower([&] {
        thread = GetCurrentThreadId();
        MessageBoxA(nullptr, text, "Ombrel", type);
      });
      RECT r{};
      HWND box = nullptr;
      // Within the limit a loaded machine may need; on a quiet one it comes in a few tens of milliseconds.
      for (int i = 0; i < 3000 && !box; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (thread)
          EnumThreadWindows(
              thread,
              [](HWND hwnd, LPARAM out) -> BOOL {
                *reinterpret_cast<HWND*>(out) = hwnd;
                return FALSE;
              },
              reinterpret_cast<LPARAM>(&box));
      }
      if (box) {
        GetWindowRect(box, &r);
        PostMessageA(box, WM_COMMAND, MAKEWPARAM((type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK, BN_CLICKED), 0);
      }
      shower.join();
      qztest::PrintLine("twin " + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) + " " +
                        (text[0] ? "text" : "none"));
    } else if (line == "options") {
      // The Options command of the main dialog's menu.
      if (main) PostMessageA(main, WM_COMMAND, kOptionsCommand, 0);
      qztest::PrintLine(std::string("options ") + (main ? "1" : "0"));
    } else if (line.rfind("command ", 0) == 0) {
      // Another command of its menus, as choosing the item gives it.
      if (main) PostMessageA(main, WM_COMMAND, static_cast<WPARAM>(std::stoul(line.substr(8))), 0);
      qztest::PrintLine(std::string("command ") + (main ? "1" : "0"));
    } else if (line == "close") {
      if (main) PostMessageA(main, WM_CLOSE, 0, 0);
      qztest::PrintLine(std::string("close ") + (main ? "1" : "0"));
    }
  }
  return 0;
}

// Empties the focused field: End, then 40 BackSpaces sent at once (no modifier, so nothing depends on
// when the program reads the key state), where the driver's Key waits after each.
void EraseField() {
  Display* d = XOpenDisplay(std::getenv("DISPLAY"));
  if (!d) return ADD_FAILURE() << "no display to type on";
  for (KeySym sym : {static_cast<KeySym>(XK_End), static_cast<KeySym>(XK_BackSpace)}) {
    const KeyCode code = XKeysymToKeycode(d, sym);
    for (int i = 0; i < (sym == XK_End ? 1 : 40); ++i) {
      XTestFakeKeyEvent(d, code, True, CurrentTime);
      XTestFakeKeyEvent(d, code, False, CurrentTime);
    }
  }
  XSync(d, False);
  XCloseDisplay(d);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// ---- the test's side ----

struct Person {
  std::string first, last, email, city, country, comment;
  int unlisted;  // "ILSUnlisted": 1 unlisted, 2 listed
};

// The call dialogs' client sizes from their templates (the short form 232 x 74, the full form 262 x 150),
// the Stop Video question and the after-call speed-dial offer (232 x 84 each).
const int kShortW = DuX(232), kShortH = DuY(74), kFullW = DuX(262), kFullH = DuY(150);
const int kQuestionW = DuX(232), kQuestionH = DuY(84);

class UiDirectory : public ::testing::Test {
 protected:
  // A and B on the test's own net (tests of this program may run side by side), logged on.
  // With `bElsewhere` B logs on to a second server of its own (second_) and A to the first.
  static void Begin(int net, bool bElsewhere = false) {
    const auto began = Clock::now();
    desk_ = new Desk;
    slapd_ = new qztest::SlapdServer("slapd", kPurgeSeconds);
    if (!slapd_->Start()) return ADD_FAILURE() << "slapd did not start";
    if (bElsewhere) {
      second_ = new qztest::SlapdServer("slapd2", kPurgeSeconds);
      if (!second_->Start()) return ADD_FAILURE() << "the second slapd did not start";
    }
    a_ = new Side{"A", "a", qztest::LoopbackAddress(qztest::LoopbackRange::UiDirectory, net, 1), "Annika", kAx, kAy};
    b_ = new Side{"B", "b", qztest::LoopbackAddress(qztest::LoopbackRange::UiDirectory, net, 2), "Bertil", kBx, kBy};
    Configure(*a_, kAnnika, slapd_->Address());
    Configure(*b_, kBertil, bElsewhere ? second_->Address() : slapd_->Address());
    // One program at a time through its first start: the set-up box of one, centred on the screen, is
    // never under the other's main dialog when it is confirmed.
    std::string why;
    if (!desk_->Install(why) || !desk_->StartScreen(why)) return ADD_FAILURE() << why;
    for (Side* s : {a_, b_}) {
      if (!desk_->StartProbe(*s, why)) return ADD_FAILURE() << why;
      desk_->StartProgram(*s);
      if (!desk_->PassSetUpWizard({s}, why) || !desk_->FindMain(*s, why)) return ADD_FAILURE() << why;
    }
    // The look-outs' own boxes (their measures of a box) stay off the screen.
    setenv("QZ_DISPLAY", "headless", 1);
    for (Side* s : {a_, b_}) {
      looks_.push_back(std::make_unique<qztest::ChildMachine>(
          s->label + "-look", qztest::ChildMachine::Options{"uidirectory_look", s->root, {}, nullptr}));
      if (looks_.back()->Expect("ready") != "ready") return ADD_FAILURE() << s->label << ": no look-out";
    }
    setenv("QZ_DISPLAY", "x11", 1);
    // Logged on before any row stops or pauses a server: a log-on still waiting would fail with a box.
    for (Side* s : {a_, b_}) {
      if (!LoggedOn(*s, s == b_ && bElsewhere ? second_->Address() : ""))
        return ADD_FAILURE() << s->label << " did not log on: " << Look(*s).Do("lines");
    }
    loggedOn_ = Clock::now();
    std::printf("[ start ] %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(loggedOn_ - began).count()));
  }
  void TearDown() override {
    looks_.clear();
    for (Side* s : {a_, b_}) delete s;
    a_ = b_ = nullptr;
    delete desk_;
    desk_ = nullptr;
    delete slapd_;
    slapd_ = nullptr;
    delete second_;
    second_ = nullptr;
    delete responder_;
    responder_ = nullptr;
    delete web_;
    web_ = nullptr;
  }
  static void Configure(Side& s, const Person& p, const std::string& server) {
    s.settings = {
        Number(true, kShellKey, "EnableILS", 1),
        Text(true, kShellKey, "PrimaryServerName", server),
        Text(true, kWizardKey, "UserLastName", p.last),
        Text(true, kWizardKey, "EmailAddress", p.email),
        Text(false, kShellKey, "CityName", p.city),
        Text(false, kShellKey, "CountryName", p.country),
        Text(false, kShellKey, "Comment", p.comment),
        Number(false, kShellKey, "ILSUnlisted", static_cast<unsigned long>(p.unlisted)),
        Number(true, kComponentKey, "TimeToLive", kTtlSeconds),
        Number(true, kComponentKey, "RequestTimeout", kRequestSeconds),
        Number(true, kComponentKey, "ConnectTimeout", 2),
    };
  }

  // A's program again in its own root, the one before ended: its main dialog found again.
  static void StartAAgain() {
    Look(*a_).Do("clear");
    desk_->StartProgram(*a_);
    const auto main = screen().Wait(0, [](const XWin& w) { return w.x == kAx && w.y == kAy && w.name == "Ombrel"; });
    ASSERT_TRUE(main) << screen().Describe();
    a_->main = *main;
    a_->base = screen().Base(main->id);
  }
  static void KillA() {
    a_->program->Signal(SIGKILL);
    a_->program->Finish(10000);
  }
  // The HTTP server a probe URL names, on the test's net.
  static void StartWeb(int net) {
    if (!web_) web_ = new qztest::ScriptedHttpServer(qztest::LoopbackAddress(qztest::LoopbackRange::UiDirectory, net, 9));
  }
  static size_t ProbesSeen() {
    size_t n = 0;
    for (const auto& r : web_->Requests()) {
      EXPECT_EQ(r.requestLine, "GET /probe HTTP/1.1");
      EXPECT_TRUE(r.Has("Accept: text/*")) << r.requestLine;
      ++n;
    }
    return n;
  }

  static qztest::ChildMachine& Look(Side& s) { return *looks_[&s == a_ ? 0 : 1]; }
  static qztest::ui::Screen& screen() { return desk_->screen(); }

  // Polls the look-out's answer to `command` until `done` holds, within `limit`; the last answer.
  static std::string Watch(Side& s, const std::string& command, const std::function<bool(const std::string&)>& done,
                           std::chrono::milliseconds limit = kLimit) {
    std::string answer;
    WaitFor(
        [&] {
          answer = Look(s).Do(command);
          return done(answer);
        },
        limit);
    return answer;
  }
  static bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  // The box `s` shows, within `limit`: the look-out sees it, and the X server has it as a window of the
  // program titled as its boxes are, apart from the main dialog and the menu frame glued over it.
  static std::optional<XWin> WaitBox(Side& s, const BoxKind& kind, std::chrono::milliseconds limit = kLimit) {
    std::optional<XWin> box;
    WaitFor(
        [&] {
          if (Look(s).Do("boxes") == "boxes 0") return false;
          const Client main = desk_->MainClient(s);
          for (const XWin& w : screen().Windows())
            if (screen().Base(w.id) == s.base && w.name == "Ombrel" && w.id != s.main.id && w.w > 100 && w.h > 60 &&
                w.y + w.h > main.top)
              box = w;
          return box.has_value();
        },
        limit);
    if (!box) {
      ADD_FAILURE() << s.label << ": no box; " << Look(s).Do("boxes") << "\n" << screen().Describe();
      return box;
    }
    const std::string twin = Look(s).Do("twin " + std::to_string(kind.id) + " " + std::to_string(kind.type));
    EXPECT_EQ(twin, "twin " + std::to_string(box->w) + "x" + std::to_string(box->h) + " text")
        << s.label << ": the box is not " << kind.id << "\n" << screen().Describe();
    return box;
  }
  // When `s` shows a box (any), within `limit`; false when it does not.
  static bool WaitAnyBox(Side& s, std::chrono::milliseconds limit = kLimit) {
    return WaitFor([&] { return Look(s).Do("boxes") != "boxes 0"; }, limit);
  }
  // Presses button `index` of `count` along the box's bottom until the box goes: a box not yet taking
  // input swallows a click.
  static void Confirm(const XWin& box, int index, int count) {
    EXPECT_TRUE(desk_->PressUntilGone(box, [&] { PressBoxButton(screen(), box, index, count); }))
        << "the box stayed:\n" << screen().Describe();
  }
  static void PressUntilGone(const XWin& w, int cw, int ch, int x, int y, int width, int height) {
    EXPECT_TRUE(desk_->PressUntilGone(w, [&] { desk_->PressIn(w, cw, ch, x, y, width, height); }))
        << "\"" << w.name << "\" stayed:\n" << screen().Describe();
  }
  static bool NoBoxes(Side& s) {
    return WaitFor([&] { return Look(s).Do("boxes") == "boxes 0"; });
  }

  // Whether a primary status line reads the server's name alone: logged on.
  static bool LoggedOn(Side& s, const std::string& server = "") {
    const std::string want = "=" + (server.empty() ? slapd_->Address() : server) + ";";
    return Contains(Watch(s, "lines", [&](const std::string& l) { return Contains(l, want); }), want);
  }

  static std::vector<qztest::LdapEntry> EntryOf(const Person& p) { return slapd_->Search("(qzUserId=" + p.email + ")"); }

  // The call dialog's directory mode: the Call button's short form, its More Choices, the address typed
  // into the directory field, then Call. `s`'s call state then goes to 12 while the layer looks it up.
  static void CallFromDirectory(Side& s, const std::string& address, const std::string& secondServer = "") {
    // Until the start-up stage has ended the dialog is busy and swallows clicks: the button is pressed
    // until the dialog comes. Never again once the program shows it (or any box), though it is not on
    // the screen yet: on a loaded machine a second click would land on the dialog itself.
    std::optional<XWin> form;
    for (int i = 0; i < 15 && !form; ++i) {
      if (i == 0 || Look(s).Do("boxes") == "boxes 0") desk_->Press(s, kCallButton);
      form = screen().Wait(s.base, [](const XWin& w) { return w.name == "Call"; }, 2);
    }
    ASSERT_TRUE(form) << s.label << ": the call dialog opened:\n" << screen().Describe();
    // The first time the short form, its More Choices the full form; later the full form at once, in
    // the mode last used, with the text last called.
    if (form->w < DuX(262)) {
      desk_->PressIn(*form, kShortW, kShortH, 7, 52, 70, 14);
      form = screen().Wait(s.base, [](const XWin& w) { return w.name == "Call" && w.w >= DuX(262); });
      ASSERT_TRUE(form) << "the full form opened";
    }
    const XWin fullForm = *form;
    const auto isCall = [](const XWin& w) { return w.name == "Call"; };
    const auto stillThere = [&] {
      for (const XWin& w : screen().Windows())
        if (w.id == fullForm.id) return true;
      return false;
    };
    // With the directory on it opens in its directory mode: a click in the address field, the text
    // there erased, then the new one; the same in the field of a second server to look on as well;
    // then Call. A loaded machine may lose a click or keys to a dialog not yet taking input (Call then
    // stays disabled, or the dialog stays): all of it again while the dialog is there.
    for (int attempt = 0; attempt < 3 && stillThere(); ++attempt) {
      desk_->PressIn(fullForm, kFullW, kFullH, 15, 45, 232, 12);
      EraseField();
      screen().Type(address);
      desk_->PressIn(fullForm, kFullW, kFullH, 15, 90, 232, 12);
      EraseField();
      screen().Type(secondServer);
      desk_->PressIn(fullForm, kFullW, kFullH, 143, 128, 54, 14);
      if (WaitFor([&] { return !stillThere(); }, std::chrono::seconds(8))) break;
    }
    ASSERT_TRUE(screen().WaitGone(s.base, isCall)) << "the dialog closed:\n" << screen().Describe();
  }

  // A lookup that finds nobody: state 12, box 61145 (confirmed), back to 1; nothing rings at `other`.
  static void ExpectNotFound(Side& s, Side& other) {
    ASSERT_FALSE(HasFatalFailure());
    // The callee reports its ringing state more than once a call: any report of it from now on rang.
    const int rang = other.probe->Count("report 3 ");
    desk_->ExpectState(s, 12);
    const auto box = WaitBox(s, kNotFoundBox);
    ASSERT_TRUE(box);
    Confirm(*box, 0, 1);
    desk_->ExpectState(s, 1);
    EXPECT_TRUE(NoBoxes(s)) << screen().Describe();
    EXPECT_EQ(other.probe->Count("report 3 "), rang) << other.label << " rang";
  }

  // The lookup found `callee`: it rings; it answers, both connect, the caller hangs up and both are idle.
  // The caller is offered to keep the address in speed dial unless it is there already.
  static void ExpectCallConnectsAndEnds(Side& caller, Side& callee, bool offered = true) {
    ASSERT_FALSE(HasFatalFailure());
    desk_->ExpectState(caller, 12);
    desk_->ExpectState(callee, 3);
    ASSERT_FALSE(HasFailure()) << callee.label << " did not ring";
    desk_->PressUntilLeft(callee, kAnswerButton, 3);
    desk_->ExpectState(callee, 5);
    desk_->ExpectState(caller, 5);
    std::optional<XWin> question;
    for (int i = 0; i < 4 && !question; ++i) {
      desk_->Press(caller, kHangUpButton);
      question = screen().Wait(caller.base, [](const XWin& w) { return w.name == "Stop Video"; }, 5);
    }
    ASSERT_TRUE(question) << "Hang Up asked:\n" << screen().Describe();
    PressUntilGone(*question, kQuestionW, kQuestionH, 113, 62, 54, 14);
    desk_->ExpectState(caller, 6);
    const auto ended = screen().Wait(
        callee.base, [&callee](const XWin& w) { return w.name == "Ombrel" && w.id != callee.main.id && w.w < 300; });
    ASSERT_TRUE(ended) << callee.label << " was told the call ended:\n" << screen().Describe();
    Confirm(*ended, 0, 1);
    if (offered) {
      const auto offer = screen().Wait(caller.base, [](const XWin& w) { return w.name == "Speed Dial"; });
      ASSERT_TRUE(offer) << caller.label << " was offered speed dial:\n" << screen().Describe();
      PressUntilGone(*offer, kQuestionW, kQuestionH, 171, 62, 54, 14);
    }
    desk_->ExpectState(caller, 1);
    desk_->ExpectState(callee, 1);
  }

  static const Person kAnnika, kBertil;
  static Desk* desk_;
  static qztest::SlapdServer *slapd_, *second_;
  static qztest::ScriptedHttpServer* web_;
  static qztest::ScriptedLdapResponder* responder_;
  static Side *a_, *b_;
  static std::vector<std::unique_ptr<qztest::ChildMachine>> looks_;
  static Clock::time_point loggedOn_;
};
const Person UiDirectory::kAnnika{"Annika", "Lind", "annika@a.example", "Lund", "Sweden", "(mornings) *", 1};
const Person UiDirectory::kBertil{"Bertil", "Berg", "bertil@b.example", "Bergen", "Norway", "calls welcome", 2};
Desk* UiDirectory::desk_ = nullptr;
qztest::SlapdServer *UiDirectory::slapd_ = nullptr, *UiDirectory::second_ = nullptr;
qztest::ScriptedHttpServer* UiDirectory::web_ = nullptr;
qztest::ScriptedLdapResponder* UiDirectory::responder_ = nullptr;
Side *UiDirectory::a_ = nullptr, *UiDirectory::b_ = nullptr;
std::vector<std::unique_ptr<qztest::ChildMachine>> UiDirectory::looks_;
Clock::time_point UiDirectory::loggedOn_;

std::string One(const qztest::LdapEntry& e, const std::string& name) {
  const auto it = e.find(name);
  return it == e.end() || it->second.size() != 1 ? "<" + std::to_string(it == e.end() ? 0 : it->second.size()) + " values>"
                                                   : it->second[0];
}

// Runs one row and says how long it took: where a test's time goes.
void RunRow(void (*row)()) {
  const auto start = Clock::now();
  row();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  std::printf("[ row ] %lld ms\n", static_cast<long long>(ms));
}

// The rows, in the order the tests run them; each goes on from where the one before left the sides.
class Rows : public UiDirectory {
 public:
  static void BothLogOnAndTheirEntriesHoldWhatTheyPublish() {
    for (Side* s : {a_, b_}) {
      EXPECT_TRUE(LoggedOn(*s)) << s->label << ": " << Look(*s).Do("lines");
    }
    struct Row {
      const Side* side;
      const Person* who;
      const char* listed;
    };
    for (const Row& row : {Row{a_, &kAnnika, "FALSE"}, Row{b_, &kBertil, "TRUE"}}) {
      const auto entries = EntryOf(*row.who);
      ASSERT_EQ(entries.size(), 1u) << row.side->label;
      const qztest::LdapEntry& e = entries[0];
      EXPECT_EQ(One(e, "qzFirstName"), row.who->first);
      EXPECT_EQ(One(e, "qzLastName"), row.who->last);
      EXPECT_EQ(One(e, "qzFullName"), row.who->first + " " + row.who->last);
      EXPECT_EQ(One(e, "qzCity"), row.who->city);
      EXPECT_EQ(One(e, "qzCountry"), row.who->country);
      EXPECT_EQ(One(e, "qzComment"), row.who->comment);
      EXPECT_EQ(One(e, "qzIpAddress"), row.side->address);
      EXPECT_EQ(One(e, "qzListed"), row.listed);
      EXPECT_EQ(One(e, "qzAppMime"), "application/x-netrel");
      EXPECT_EQ(One(e, "qzProtocolName"), "h323");
      EXPECT_EQ(One(e, "qzProtocolMime"), "text/h323");
      EXPECT_EQ(One(e, "qzProtocolPort"), "1720");
      EXPECT_EQ(One(e, "qzAppId"), "x-netrel");
    }
  }

  static void ACallsBByAddressAndByName() {
    CallFromDirectory(*a_, kBertil.email);
    ExpectCallConnectsAndEnds(*a_, *b_);
    // Names compare without regard to case.
    CallFromDirectory(*a_, "bertil berg");
    ExpectCallConnectsAndEnds(*a_, *b_);
  }

  static void AnUnlistedUserIsFoundByAddressOnly() {
    CallFromDirectory(*b_, kAnnika.first + " " + kAnnika.last);
    ExpectNotFound(*b_, *a_);
    CallFromDirectory(*b_, kAnnika.email);
    ExpectCallConnectsAndEnds(*b_, *a_);
  }

  static void EntriesWithBadAddressesAreNeverDialled() {
    const std::pair<std::string, std::string> bad[] = {
        {"big@bad.example", std::string(64 * 1024, '1')},
        {"range@bad.example", "999.1.2.3"},
        {"tail@bad.example", "127.0.0.1 x"},
    };
    for (const auto& [id, ip] : bad) {
      const qztest::LdapEntry entry{{"objectClass", {"qzUser", "dynamicObject"}},
                                    {"qzUserId", {id}},
                                    {"qzFirstName", {"Bad"}},
                                    {"qzLastName", {"Record"}},
                                    {"qzFullName", {"Bad Record"}},
                                    {"qzIpAddress", {ip}},
                                    {"qzListed", {"TRUE"}},
                                    {"qzAppId", {"x-netrel"}},
                                    {"qzAppMime", {"application/x-netrel"}},
                                    {"qzProtocolName", {"h323"}},
                                    {"qzProtocolMime", {"text/h323"}},
                                    {"qzProtocolPort", {"1720"}},
                                    {"qzRegistrationKey", {"0123456789abcdef"}}};
      ASSERT_EQ(slapd_->Add("qzUserId=" + id, entry), 0) << id;
    }
    for (const auto& [id, ip] : bad) {
      SCOPED_TRACE(id);
      const int dialled = a_->probe->Count("report 4 ");
      CallFromDirectory(*a_, id);
      ExpectNotFound(*a_, *b_);
      // Nothing was dialled: A went from the lookup straight back to idle.
      EXPECT_EQ(a_->probe->Count("report 4 "), dialled);
    }
  }

  static void RefreshesKeepBothEntriesManyLifetimesLong() {
    const auto until = loggedOn_ + std::chrono::seconds(6 * kTtlSeconds);
    std::this_thread::sleep_until(until);
    EXPECT_EQ(EntryOf(kAnnika).size(), 1u);
    EXPECT_EQ(EntryOf(kBertil).size(), 1u);
  }

  static void ASlowServerFailsALookupWithinTheRequestTimeOutWhileTheDialogAnswers() {
    slapd_->Pause();
    CallFromDirectory(*a_, kBertil.email);
    const auto start = Clock::now();  // the Call pressed: the lookup has begun
    desk_->ExpectState(*a_, 12);
    // The main dialog answers while the lookup waits: an answer within a second, asked again while no
    // box says the lookup has ended. A loaded machine may miss one second, never every one.
    bool answered = false;
    WaitFor([&] {
      if (Look(*a_).Do("answers") == "answers 1") return answered = Look(*a_).Do("boxes") == "boxes 0", true;
      return Look(*a_).Do("boxes") != "boxes 0";
    });
    EXPECT_TRUE(answered) << "the main dialog did not answer while the lookup waited";
    ASSERT_TRUE(WaitAnyBox(*a_));
    // The server never answers: only the request's time-out ends the lookup, after a refresh the
    // component may have begun on the sleeping server first (it waits its own time-out).
    const auto took = Clock::now() - start;
    const auto box = WaitBox(*a_, kNotFoundBox);
    ASSERT_TRUE(box);
    Confirm(*box, 0, 1);
    desk_->ExpectState(*a_, 1);
    EXPECT_LT(took, qztest::Scaled(std::chrono::seconds(2 * kRequestSeconds + 6)));
    slapd_->Resume();
    // B's entry may have lived out its time while the server slept; B's next refresh adds it again.
    ASSERT_TRUE(WaitFor([] { return EntryOf(kBertil).size() == 1; }));
    CallFromDirectory(*a_, kBertil.email);
    ExpectCallConnectsAndEnds(*a_, *b_);
  }

  static void LookupsFailWhileTheServerIsDownAndWorkWhenItIsBack() {
    slapd_->Stop();
    CallFromDirectory(*a_, kBertil.email);
    ExpectNotFound(*a_, *b_);
    ASSERT_TRUE(slapd_->Start());
    // Its database kept them; an entry that expired meanwhile is added again by its next refresh.
    EXPECT_TRUE(WaitFor([] { return EntryOf(kAnnika).size() == 1 && EntryOf(kBertil).size() == 1; }));
    CallFromDirectory(*a_, kBertil.email);
    ExpectCallConnectsAndEnds(*a_, *b_);
  }

  static void AKilledProgramsEntryExpiresAndIsNoLongerFound() {
    ASSERT_EQ(EntryOf(kAnnika).size(), 1u);
    KillA();
    const auto killed = Clock::now();
    ASSERT_TRUE(WaitFor([] { return EntryOf(kAnnika).empty(); }));
    EXPECT_LT(Clock::now() - killed, std::chrono::seconds(kTtlSeconds + kPurgeSeconds + 5));
    CallFromDirectory(*b_, kAnnika.email);
    ExpectNotFound(*b_, *a_);
  }

  // A's program again, in its own root, after the one killed above.
  static void AStartedWhileTheServerIsDownAsksAndYesLogsOnOnceItIsBack() {
    slapd_->Stop();
    // A probe URL answered 200: the Internet is there, so the failure shows its own box.
    StartWeb(2);
    web_->SetScript({.status = 200});
    ASSERT_TRUE(desk_->Write(*a_, Text(false, kShellKey, kProbeUrl, web_->Url("/probe"))));
    StartAAgain();
    ASSERT_FALSE(HasFatalFailure());
    const auto box = WaitBox(*a_, kUnreachableBox);
    ASSERT_TRUE(box);
    EXPECT_EQ(ProbesSeen(), 1u);
    // The primary line names the server with its failure, and no line says it is logged on.
    const std::string lines = Look(*a_).Do("lines");
    EXPECT_TRUE(Contains(lines, "=" + slapd_->Address()) && !Contains(lines, "=" + slapd_->Address() + ";")) << lines;
    ASSERT_TRUE(slapd_->Start());
    Confirm(*box, 0, 2);  // Yes
    EXPECT_TRUE(NoBoxes(*a_));
    EXPECT_TRUE(LoggedOn(*a_)) << Look(*a_).Do("lines");
    EXPECT_TRUE(WaitFor([] { return EntryOf(kAnnika).size() == 1; }));
  }

  static void ClosingARemovesItsEntryBeforeItEnds() {
    ASSERT_EQ(EntryOf(kAnnika).size(), 1u);
    // B's entry may have expired while the server was down; B's next refresh adds it again.
    ASSERT_TRUE(WaitFor([] { return EntryOf(kBertil).size() == 1; }));
    ASSERT_EQ(Look(*a_).Do("close"), "close 1");
    const auto question = WaitBox(*a_, kExitBox);
    ASSERT_TRUE(question);
    Confirm(*question, 0, 2);  // Yes
    const int status = a_->program->Finish(60000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Gone at once: a registration left to expire would still live up to one time-to-live.
    EXPECT_TRUE(EntryOf(kAnnika).empty());
    EXPECT_EQ(EntryOf(kBertil).size(), 1u);
  }

  static void AStartedWhileTheServerIsStoppedAsksWithinTheRequestTimeOut() {
    // Without a probe URL nothing is probed.
    ASSERT_TRUE(desk_->Write(*a_, Text(false, kShellKey, kProbeUrl, "")));
    const size_t probes = web_->Requests().size();
    slapd_->Pause();
    StartAAgain();
    ASSERT_FALSE(HasFatalFailure());
    // From the main dialog up: the rest of the start-up, then the log-on's connect and its request, each
    // within its time-out (a log-on that waited on the sleeping server for ever would show no box).
    const auto start = Clock::now();
    ASSERT_TRUE(WaitAnyBox(*a_));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2 + kRequestSeconds + 10)) << "the log-on's time-outs";
    const auto box = WaitBox(*a_, kUnreachableBox);
    ASSERT_TRUE(box);
    EXPECT_EQ(web_->Requests().size(), probes) << "a probe ran without a URL";
    slapd_->Resume();
    Confirm(*box, 0, 2);  // Yes
    EXPECT_TRUE(NoBoxes(*a_));
    EXPECT_TRUE(LoggedOn(*a_)) << Look(*a_).Do("lines");
    EXPECT_TRUE(WaitFor([] { return EntryOf(kAnnika).size() == 1; }));
  }

  // A's first name changed on the options sheet's first page: OK logs A off and on again, and the
  // entry shows the new name. Return in the field presses the sheet's OK, as a user's Enter does.
  static void ANewNameOnTheOptionsSheetLogsOnAgainUnderIt() {
    ASSERT_EQ(Look(*a_).Do("options"), "options 1");
    const auto sheet = screen().Wait(a_->base, [](const XWin& w) { return w.name == "Ombrel Options"; });
    ASSERT_TRUE(sheet) << screen().Describe();
    // The first page's first name field: the page lies 20 x 59 pixels into the sheet, the field at
    // 72,28 (173 x 12) on it. Its text is replaced, then Return.
    Desk::Settle();
    screen().Click(*sheet, sheet->x + 20 + DuX(72 + 86), sheet->y + 59 + DuY(34));
    EraseField();
    screen().Type("Anneli");
    screen().Key(XK_Return);
    ASSERT_TRUE(screen().WaitGone(a_->base, [](const XWin& w) { return w.name == "Ombrel Options"; }))
        << screen().Describe();
    EXPECT_TRUE(WaitFor([] {
      const auto entries = EntryOf(kAnnika);
      return entries.size() == 1 && One(entries[0], "qzFirstName") == "Anneli";
    })) << (EntryOf(kAnnika).empty() ? "no entry" : One(EntryOf(kAnnika)[0], "qzFirstName"));
    EXPECT_EQ(One(EntryOf(kAnnika).at(0), "qzFullName"), "Anneli " + kAnnika.last);
    EXPECT_TRUE(LoggedOn(*a_)) << Look(*a_).Do("lines");
  }

  // A's primary server is a responder that answers every write with what no directory sends: each is
  // a bad answer (62207), and Yes tries again with the next.
  static void ALogOnAnsweredWithGarbageAsksAboutABadAnswer() {
    namespace ber = qztest::ber;
    using Reply = qztest::ScriptedLdapResponder::Reply;
    responder_ = new qztest::ScriptedLdapResponder(qztest::LoopbackAddress(qztest::LoopbackRange::UiDirectory, 3, 10));
    StartWeb(3);
    // Static: the responder's threads may still read them after the row.
    static const std::vector<std::pair<const char*, std::function<std::string(int)>>> garbage = {
        {"random bytes", [](int) {
           std::string bytes(512, '\0');
           unsigned x = 2463534242u;
           for (char& c : bytes) c = static_cast<char>((x ^= x << 13, x ^= x >> 17, x ^= x << 5));
           return bytes;
         }},
        {"a length of 2^31", [](int) { return std::string("\x30\x84\x80\x00\x00\x00", 6); }},
        {"a 1 MiB message", [](int id) {
           return ber::Message(id, ber::Tlv(0x69, ber::Enumerated(0) + ber::Octets("") + ber::Octets(std::string(1 << 20, 'x'))));
         }},
    };
    static std::atomic<size_t> next{0};
    next = 0;
    responder_->SetScript([](int id, unsigned char op) -> Reply {
      if (op != 0x68) return {ber::Result(id, 0x65, 0)};
      return {garbage[std::min(next.load(), garbage.size() - 1)].second(id)};
    });
    KillA();
    ASSERT_TRUE(desk_->Write(*a_, Text(true, kShellKey, "PrimaryServerName", responder_->Address())));
    ASSERT_TRUE(desk_->Write(*a_, Text(false, kShellKey, kProbeUrl, "")));
    StartAAgain();
    ASSERT_FALSE(HasFatalFailure());
    for (size_t i = 0; i < garbage.size(); ++i) {
      SCOPED_TRACE(garbage[i].first);
      const auto box = WaitBox(*a_, kBadAnswerBox);
      ASSERT_TRUE(box);
      next = i + 1;
      Confirm(*box, i + 1 < garbage.size() ? 0 : 1, 2);  // Yes, the last No
      ASSERT_TRUE(WaitFor([&] { return Look(*a_).Do("boxes") == "boxes 0"; }));
    }
    EXPECT_EQ(Look(*a_).Do("answers"), "answers 1");
    KillA();
    responder_->SetScript(nullptr);
  }

  // The same failure with a probe URL that answers 503: the Internet is out of reach (61194).
  static void AFailedLogOnWithAProbeAnswering503IsShownAsTheInternetUnreachable() {
    web_->SetScript({.status = 503, .reason = "Service Unavailable"});
    const size_t probes = ProbesSeen();
    ASSERT_TRUE(desk_->Write(*a_, Text(false, kShellKey, kProbeUrl, web_->Url("/probe"))));
    StartAAgain();
    ASSERT_FALSE(HasFatalFailure());
    const auto box = WaitBox(*a_, kInternetUnreachableBox);
    ASSERT_TRUE(box);
    EXPECT_EQ(ProbesSeen(), probes + 1);
    Confirm(*box, 0, 1);
    EXPECT_TRUE(NoBoxes(*a_));
  }
};

// Log-on, lookups by address and by name, calls through the directory, records refused, refreshes.
TEST_F(UiDirectory, LogOnPublishesAndLookupsFindAndCallTheListedAndTheUnlisted) {
  Begin(1);
  ASSERT_FALSE(HasFailure()) << "the programs did not start";
  for (void (*row)() : {Rows::BothLogOnAndTheirEntriesHoldWhatTheyPublish, Rows::ACallsBByAddressAndByName,
                        Rows::AnUnlistedUserIsFoundByAddressOnly, Rows::EntriesWithBadAddressesAreNeverDialled,
                        Rows::RefreshesKeepBothEntriesManyLifetimesLong, Rows::ANewNameOnTheOptionsSheetLogsOnAgainUnderIt}) {
    RunRow(row);
    ASSERT_FALSE(HasFatalFailure());
  }
}

// The server slow, down and back; A killed, started while the server is down or asleep, and closed.
TEST_F(UiDirectory, TheServerSlowOrDownFailsLookupsAndLogOnsUntilItIsBackAndEntriesFollowTheProgram) {
  Begin(2);
  ASSERT_FALSE(HasFailure()) << "the programs did not start";
  for (void (*row)() : {Rows::ASlowServerFailsALookupWithinTheRequestTimeOutWhileTheDialogAnswers,
                        Rows::LookupsFailWhileTheServerIsDownAndWorkWhenItIsBack,
                        Rows::AKilledProgramsEntryExpiresAndIsNoLongerFound,
                        Rows::AStartedWhileTheServerIsDownAsksAndYesLogsOnOnceItIsBack,
                        Rows::ClosingARemovesItsEntryBeforeItEnds,
                        Rows::AStartedWhileTheServerIsStoppedAsksWithinTheRequestTimeOut}) {
    RunRow(row);
    ASSERT_FALSE(HasFatalFailure());
  }
}

// B is listed on a second server only: A finds B there once the call dialog or a speed-dial entry
// names it.
TEST_F(UiDirectory, ASecondServerNamedInTheCallDialogFindsAUserListedOnlyThere) {
  Begin(3, true);
  ASSERT_FALSE(HasFailure()) << "the programs did not start";
  ASSERT_EQ(slapd_->Search("(qzUserId=" + kBertil.email + ")").size(), 0u);
  ASSERT_TRUE(WaitFor([] { return second_->Search("(qzUserId=" + kBertil.email + ")").size() == 1; }));
  CallFromDirectory(*a_, kBertil.email);
  ExpectNotFound(*a_, *b_);
  CallFromDirectory(*a_, kBertil.email, second_->Address());
  ExpectCallConnectsAndEnds(*a_, *b_);
  ASSERT_FALSE(HasFatalFailure());
  // Speed-dial entries for B: one on the primary server only (not found), and one on the second
  // server, which finds B there.
  struct Entry {
    int slot, type;
    std::string server;
    bool found;
  };
  for (const Entry& e : {Entry{1, 2, "", false}, Entry{2, 3, second_->Address(), true}}) {
    SCOPED_TRACE("speed-dial type " + std::to_string(e.type));
    const std::string key = std::string(kShellKey) + "\\SpeedDial\\" + std::to_string(e.slot);
    for (const Setting& s : {Text(true, key, "Name", "Bertil " + std::to_string(e.type)), Text(true, key, "Address", kBertil.email),
                             Number(true, key, "Type", static_cast<unsigned long>(e.type)), Text(true, key, "SecondaryDS", e.server)})
      ASSERT_TRUE(desk_->Write(*a_, s));
    ASSERT_EQ(Look(*a_).Do("command " + std::to_string(kSpeedDialCommand + e.slot)), "command 1");
    if (e.found) ExpectCallConnectsAndEnds(*a_, *b_, false);
    else ExpectNotFound(*a_, *b_);
    ASSERT_FALSE(HasFatalFailure());
  }
  for (void (*row)() : {Rows::ALogOnAnsweredWithGarbageAsksAboutABadAnswer,
                        Rows::AFailedLogOnWithAProbeAnswering503IsShownAsTheInternetUnreachable}) {
    RunRow(row);
    ASSERT_FALSE(HasFatalFailure());
  }
}

}  // namespace
