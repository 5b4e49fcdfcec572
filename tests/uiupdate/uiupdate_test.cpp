// Installed copies of the program with the update agent and a key pair made for this run, each in a
// root of its own on one Xvfb, driven only through XTest (tests/support/ui_driver.h); the update server
// is the scripted HTTP server on loopback. When the period has passed since "LastUpdated", an idle
// program in front reminds its person, and each answer keeps its date; Check now installs what the
// server signed, and a fresh start runs with the replaced resource module.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "scripted_server.h"
#include "test_env.h"
#include "ui_driver.h"
#include "ui_driver_conf.h"
#include "update_crypto.h"
#include "update_pack.h"
#include "win32.h"

#include <X11/keysym.h>

namespace {

using namespace qztest::ui;
namespace fs = std::filesystem;

constexpr char kShellKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell";
constexpr char kAgentKey[] = "SOFTWARE\\Velor\\AutoUpdate";
constexpr char kInstalled[] = "/drive_c/Program Files/Velor/Ombrel";
constexpr int kPeriod = 7;
// The reminder's client from its template (232 x 104); its radios and OK.
const int kReminderW = DuX(232), kReminderH = DuY(104);
constexpr Button kTomorrow{15, 44, 210, 10}, kLater{15, 58, 210, 10}, kReminderOk{113, 82, 54, 14};

// A test that dials another side's address takes a net of three digits: the call dialog's address
// control moves on to the next octet after three.
std::string Address(int host, int net = 1) {
  return qztest::LoopbackAddress(qztest::LoopbackRange::UiUpdate, net, host);
}

// The local day `back` days before today as the program writes "LastUpdated", on the platform's clock.
std::string Day(int back) {
  constexpr ULONGLONG kDay = 86400ull * 10000000ull;
  FILETIME utc{}, local{};
  GetSystemTimeAsFileTime(&utc);
  FileTimeToLocalFileTime(&utc, &local);
  ULONGLONG t = static_cast<ULONGLONG>(local.dwHighDateTime) << 32 | local.dwLowDateTime;
  t = t - t % kDay - static_cast<ULONGLONG>(back) * kDay;
  const FILETIME day{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
  SYSTEMTIME s{};
  FileTimeToSystemTime(&day, &s);
  char text[32];
  std::snprintf(text, sizeof text, "%02u/%02u/%04u", s.wMonth, s.wDay, s.wYear);
  return text;
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A module's "FileVersion" from its version record, read through the platform's Z: drive.
std::string FileVersion(const std::string& hostPath) {
  std::string path = "Z:" + hostPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (size == 0) return "";
  std::vector<uint8_t> info(size);
  LPVOID value = nullptr;
  UINT chars = 0;
  if (!GetFileVersionInfoA(path.c_str(), 0, size, info.data()) ||
      !VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", &value, &chars) || chars < 4)
    return "";
  const auto* pair = static_cast<const uint8_t*>(value);
  char query[64];
  std::snprintf(query, sizeof query, "\\StringFileInfo\\%04X%04X\\FileVersion", pair[0] | pair[1] << 8,
                pair[2] | pair[3] << 8);
  if (!VerQueryValueA(info.data(), query, &value, &chars)) return "";
  return static_cast<const char*>(value);
}

// The product code the program registers with the agent: its file version's first three digits and
// the root's OEM code.
std::string ProductCode(Desk& desk, Side& s) {
  std::string digits;
  for (char c : FileVersion(s.rootPath() + kInstalled + "/qz30"))
    if (c >= '0' && c <= '9' && digits.size() < 3) digits += c;
  const std::string oem = desk.Read(s, true, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\OEMInfo", "OEMCode");
  return "VELOR_QZ_SR_" + digits + "_" + oem.substr(oem.find(' ') + 1);
}

std::string LastUpdated(Desk& desk, Side& s) { return desk.Read(s, true, kShellKey, "LastUpdated"); }

// The menu frame glued over the main dialog's top, whose frame may have grown since it was found.
std::optional<XWin> MenuFrame(Desk& desk, Side& s) {
  std::optional<XWin> frame;
  WaitFor(
      [&] {
        const std::vector<XWin> windows = desk.screen().Windows();
        for (const XWin& w : windows)
          if (w.id == s.main.id) s.main = w;
        for (const XWin& w : windows)
          if (desk.screen().Base(w.id) == s.base && w.id != s.main.id && w.x + w.w == s.main.x + s.main.w &&
              w.y < s.main.y + 60)
            frame = w;
        return frame.has_value();
      },
      std::chrono::seconds(10));
  return frame;
}

// The menu bar's first pop-up (Call) opened with a click, or the last one (Help) through it with Left,
// which wraps; then that pop-up's last item chosen: Call > Exit, or Help > About.
void ChooseLastItem(Desk& desk, Side& s, bool help) {
  Screen& screen = desk.screen();
  const auto frame = MenuFrame(desk, s);
  ASSERT_TRUE(frame) << s.label << ": the menu frame:\n" << screen.Describe();
  const auto ids = [&] {
    std::vector<unsigned long> out;
    for (const XWin& w : screen.Windows()) out.push_back(w.id);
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
  for (int i = 0; i < 4; ++i) {
    const auto before = ids();
    screen.Click(*frame, frame->x + 21, frame->y + 31);
    if (opened(before)) break;
  }
  if (help) {
    Desk::Settle();
    const auto before = ids();
    screen.Key(XK_Left);
    ASSERT_TRUE(opened(before)) << "the Help menu:\n" << screen.Describe();
  }
  Desk::Settle();
  screen.Key(XK_End);
  screen.Key(XK_Return);
}

// Call > Exit and Yes in the box it asks; the program ends with 0.
void Exit(Desk& desk, Side& s) {
  std::optional<XWin> box;
  for (int i = 0; i < 3 && !box; ++i) {
    ChooseLastItem(desk, s, false);
    if (testing::Test::HasFatalFailure()) return;
    box = desk.WaitBox(s, 8);
  }
  ASSERT_TRUE(box) << s.label << " asked before it closed:\n" << desk.screen().Describe();
  ASSERT_TRUE(desk.PressUntilGone(*box, [&] { PressBoxButton(desk.screen(), *box, 0, 2); }));
  const int status = s.program->Finish(60000);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << s.label << "'s end: " << status;
}

const auto kIsReminder = [](const XWin& w) { return w.name == "Ombrel Update" && w.w >= DuX(232); };

// A call from `s` to an address where nothing answers, and the box saying it failed answered: the phone
// is idle again. With `then`, that is done at once after each press of the box's button.
void FailedCall(Desk& desk, Side& s, const std::function<void()>& then = {}) {
  ASSERT_TRUE(desk.DialByOctets(s, Address(250)));
  const auto failed = desk.WaitBox(s);
  ASSERT_TRUE(failed) << s.label << " was told the call failed:\n" << desk.screen().Describe();
  ASSERT_TRUE(desk.PressUntilGone(*failed, [&] {
    PressBoxButton(desk.screen(), *failed, 0, 1);
    if (then) then();
  }));
  EXPECT_EQ(s.probe->Until("state", [](const std::string& l) { return l == "state 1"; }), "state 1");
}

// "LastUpdated" set `back` days before today, then a failed call: the reminder the program opens once
// idle with its main dialog in front, within 10 s (nullopt when none came).
std::optional<XWin> DueAfterACall(Desk& desk, Side& s, int back) {
  EXPECT_TRUE(desk.Write(s, Text(true, kShellKey, "LastUpdated", Day(back))));
  FailedCall(desk, s);
  if (testing::Test::HasFatalFailure()) return std::nullopt;
  return desk.screen().Wait(s.base, kIsReminder, 10);
}

// A reminder answered with `choice` (none: Check now, checked already) and OK.
void Answer(Desk& desk, const XWin& reminder, const Button* choice) {
  if (choice) desk.PressIn(reminder, kReminderW, kReminderH, choice->left, choice->top, 12, choice->height);
  ASSERT_TRUE(desk.PressUntilGone(reminder, [&] {
    desk.PressIn(reminder, kReminderW, kReminderH, kReminderOk.left, kReminderOk.top, kReminderOk.width,
                 kReminderOk.height);
  })) << desk.screen().Describe();
}

// Two programs whose "LastUpdated" lies a period back are reminded within 10 s of a call's end, while
// idle with the main dialog in front; with another window in front for the five ticks, not at all. A's
// Check now shows the agent's window and installs the signed package (a resource module whose about box
// reads otherwise): the installed file is the package's, "AutoUpdateVersion" the new version and
// "LastUpdated" today, and a fresh start's about box shows the new text. "Later" keeps today, B's
// "tomorrow" the day before the period ends. Only Check now asks the server.
TEST(UiUpdate, ADueUpdateIsRemindedInstalledOrPutOffAndAFreshStartRunsTheNewFiles) {
  std::string privateKey, publicKey;
  ASSERT_TRUE(qzupdate::GenerateKeyPair(privateKey, publicKey));
  const std::string keyFile = qztest::Root() + "/update-key.pem";
  std::ofstream(keyFile) << publicKey;
  qztest::ScriptedHttpServer server(Address(1));

  Desk desk;
  desk.WithUpdates(keyFile);
  Side a{"A", "a", Address(101), "Annika", 20, 40};
  Side b{"B", "b", Address(102), "Bertil", 540, 40};
  for (Side* s : {&a, &b})
    s->settings = {Number(true, kShellKey, "AutoUpdatePeriod", kPeriod), Number(false, kShellKey, "UpdateNotify", 1),
                   Text(true, kAgentKey, "UpdateUrl", server.Url("/manifest.ini"))};
  std::string why;
  ASSERT_TRUE(desk.StartAll({&a, &b}, why)) << why;
  Screen& screen = desk.screen();

  // The package: the installed resource module with its about box's caption changed, same length.
  const std::string installedModule = a.rootPath() + kInstalled + "/qzresen.lrc";
  std::string module = ReadHostFile(installedModule);
  const auto utf16 = [](const std::string& text) {
    std::string out;
    for (char ch : text) out += {ch, '\0'};
    return out;
  };
  const std::string before = utf16("About Ombrel"), after = utf16("About 3.3.1!");
  int replaced = 0;
  for (size_t at = module.find(before); at != std::string::npos; at = module.find(before, at + after.size())) {
    module.replace(at, before.size(), after);
    ++replaced;
  }
  ASSERT_GT(replaced, 0);
  const std::string archive = qzupdate::BuildArchive({{"qzresen.lrc", module}});
  const std::string manifest =
      qzupdate::BuildManifest(ProductCode(desk, a), "3.3.1.0", server.Url("/package.tar"), archive);
  server.SetFile("/manifest.ini", {.body = manifest});
  server.SetFile("/manifest.ini.sig", {.body = qzupdate::Sign(privateKey, manifest)});
  server.SetFile("/package.tar", {.body = archive});

  {
    SCOPED_TRACE("another window in front");
    // Idle with one of the diagnosis tool's panels clicked to the front at once: nothing within the five
    // ticks, nor once the main dialog is in front again.
    ASSERT_TRUE(desk.Write(a, Text(true, kShellKey, "LastUpdated", Day(kPeriod))));
    std::optional<XWin> panel;
    for (const XWin& w : screen.Windows())
      if (screen.Base(w.id) == a.base && w.name == "LKW_PANEL_ADVICE") panel = w;
    ASSERT_TRUE(panel) << screen.Describe();
    const auto toFront = [&] {
      for (int i = 0; i < 5 && a.probe->Do("foreground").find("LKW_PANEL_ADVICE") == std::string::npos; ++i)
        screen.Click(*panel, panel->x + 120, panel->y + 50);
    };
    FailedCall(desk, a, toFront);
    if (testing::Test::HasFatalFailure()) return;
    toFront();
    EXPECT_NE(a.probe->Do("foreground").find("LKW_PANEL_ADVICE"), std::string::npos);
    EXPECT_FALSE(screen.Wait(a.base, kIsReminder, 12)) << screen.Describe();
    screen.Click(a.main, a.main.x + 200, a.main.y + 300);
    EXPECT_FALSE(screen.Wait(a.base, kIsReminder, 3)) << screen.Describe();
  }
  {
    SCOPED_TRACE("Check now");
    const auto reminder = DueAfterACall(desk, a, kPeriod);
    ASSERT_TRUE(reminder) << "A reminded:\n"
                          << a.probe->Do("foreground") << " " << a.probe->Do("windows") << "\n"
                          << LastUpdated(desk, a) << " " << desk.Read(a, false, kShellKey, "UpdateNotify") << "\n"
                          << screen.Describe();
    MapWatch mapped(std::getenv("DISPLAY"));
    Answer(desk, *reminder, nullptr);
    if (testing::Test::HasFatalFailure()) return;
    EXPECT_TRUE(WaitFor([&] { return desk.Read(a, true, kShellKey, "AutoUpdateVersion") == "1 3.3.1.0"; }))
        << desk.Read(a, true, kShellKey, "AutoUpdateVersion");
    EXPECT_TRUE(mapped.Saw("Ombrel Update", std::chrono::milliseconds(0))) << "the agent's window showed";
    EXPECT_TRUE(ReadHostFile(installedModule) == module) << "the installed module is the package's";
    EXPECT_TRUE(WaitFor([&] { return LastUpdated(desk, a) == "1 " + Day(0); })) << LastUpdated(desk, a);
    EXPECT_EQ(server.Requests().size(), 3u) << "the manifest, its signature and the package";

    // A fresh start shows the replaced module's text in its about box.
    Exit(desk, a);
    if (testing::Test::HasFatalFailure()) return;
    desk.StartProgram(a);
    ASSERT_TRUE(desk.FindMain(a, why)) << why;
    std::optional<XWin> about;
    for (int i = 0; i < 5 && !about; ++i) {
      ChooseLastItem(desk, a, true);
      if (testing::Test::HasFatalFailure()) return;
      about = screen.Wait(
          a.base, [](const XWin& w) { return w.name.rfind("About", 0) == 0; }, 5);
    }
    ASSERT_TRUE(about) << "A's about box:\n" << screen.Describe();
    EXPECT_EQ(about->name, "About 3.3.1!");
    // Closed, so that it lies over no other program.
    EXPECT_TRUE(desk.PressUntilGone(*about, [&] {
      screen.Click(*about, about->x + about->w / 2, about->y + 8);
      screen.Key(XK_Escape);
    })) << screen.Describe();
  }
  const size_t asked = server.Requests().size();

  {
    SCOPED_TRACE("tomorrow");
    const auto reminder = DueAfterACall(desk, b, kPeriod);
    ASSERT_TRUE(reminder) << "B reminded:\n" << screen.Describe();
    Answer(desk, *reminder, &kTomorrow);
    if (testing::Test::HasFatalFailure()) return;
    EXPECT_TRUE(WaitFor([&] { return LastUpdated(desk, b) == "1 " + Day(kPeriod - 1); })) << LastUpdated(desk, b);
  }
  {
    SCOPED_TRACE("later");
    // Ten days back: the period or more.
    const auto reminder = DueAfterACall(desk, a, 10);
    ASSERT_TRUE(reminder) << "A reminded:\n" << screen.Describe();
    Answer(desk, *reminder, &kLater);
    if (testing::Test::HasFatalFailure()) return;
    EXPECT_TRUE(WaitFor([&] { return LastUpdated(desk, a) == "1 " + Day(0); })) << LastUpdated(desk, a);
  }
  EXPECT_EQ(server.Requests().size(), asked) << "no answer but Check now asks the server";
  EXPECT_EQ(desk.Read(b, true, kShellKey, "AutoUpdateVersion"), "1 3.3.0.1");
}

// A call arriving while B's reminder is up dismisses it as a cancel (today recorded) and B rings with
// the caller's name. While B rings and while it is connected, in front and with the period passed
// again, no reminder comes; once B has hung up and is idle, it does.
TEST(UiUpdate, ACallArrivingDismissesTheReminderAndNoneComesUntilTheCallHasEnded) {
  std::string privateKey, publicKey;
  ASSERT_TRUE(qzupdate::GenerateKeyPair(privateKey, publicKey));
  const std::string keyFile = qztest::Root() + "/update-key.pem";
  std::ofstream(keyFile) << publicKey;
  constexpr int kNet = 102;
  qztest::ScriptedHttpServer server(Address(1, kNet));

  Desk desk;
  desk.WithUpdates(keyFile);
  Side a{"A", "a", Address(101, kNet), "Annika", 20, 40};
  Side b{"B", "b", Address(102, kNet), "Bertil", 540, 40};
  for (Side* s : {&a, &b})
    s->settings = {Number(true, kShellKey, "AutoUpdatePeriod", kPeriod), Number(false, kShellKey, "UpdateNotify", 1),
                   Text(true, kAgentKey, "UpdateUrl", server.Url("/manifest.ini"))};
  std::string why;
  ASSERT_TRUE(desk.StartAll({&a, &b}, why)) << why;
  Screen& screen = desk.screen();

  const auto reminder = DueAfterACall(desk, b, kPeriod);
  ASSERT_TRUE(reminder) << "B reminded:\n" << screen.Describe();
  ASSERT_TRUE(desk.DialByOctets(a, b.address));
  EXPECT_NE(b.probe->Expect("report 3 " + a.name), "") << "B rings with A's name:\n" << screen.Describe();
  EXPECT_TRUE(screen.WaitUnmapped(reminder->id)) << "the reminder went:\n" << screen.Describe();
  EXPECT_TRUE(WaitFor([&] { return LastUpdated(desk, b) == "1 " + Day(0); })) << LastUpdated(desk, b);

  // Due again from now on: ringing, then connected, B's main dialog in front for longer than the
  // reminder's five ticks.
  ASSERT_TRUE(desk.Write(b, Text(true, kShellKey, "LastUpdated", Day(kPeriod))));
  EXPECT_NE(b.probe->Do("foreground").find("Ombrel"), std::string::npos) << b.probe->Do("foreground");
  EXPECT_FALSE(screen.Wait(b.base, kIsReminder, 6)) << "none while B rings:\n" << screen.Describe();
  desk.PressUntilLeft(b, kAnswerButton, 3);
  desk.ExpectState(b, 5);
  desk.ExpectState(a, 5);
  // The diagnosis tool's call panel comes up at connect: B's person clicks the main dialog again.
  for (int i = 0; i < 5 && b.probe->Do("foreground").find("Ombrel") == std::string::npos; ++i)
    screen.Click(b.main, b.main.x + 200, b.main.y + 300);
  EXPECT_NE(b.probe->Do("foreground").find("Ombrel"), std::string::npos) << b.probe->Do("foreground");
  EXPECT_FALSE(screen.Wait(b.base, kIsReminder, 12)) << "none while B is connected:\n" << screen.Describe();

  // B hangs up: its Stop Video question, A's box saying the call ended and A's speed-dial offer.
  std::optional<XWin> question;
  for (int i = 0; i < 4 && !question; ++i) {
    desk.Press(b, kHangUpButton);
    question = screen.Wait(
        b.base, [](const XWin& w) { return w.name == "Stop Video"; }, 5);
  }
  ASSERT_TRUE(question) << "B's Hang Up asked:\n" << screen.Describe();
  ASSERT_TRUE(desk.PressUntilGone(*question, [&] { desk.PressIn(*question, DuX(232), DuY(84), 113, 62, 54, 14); }));
  desk.ExpectState(b, 1);
  const auto after = screen.Wait(b.base, kIsReminder, 10);
  EXPECT_TRUE(after) << "B reminded once idle:\n" << screen.Describe();
  if (after) {
    Answer(desk, *after, &kLater);
    EXPECT_TRUE(WaitFor([&] { return LastUpdated(desk, b) == "1 " + Day(0); })) << LastUpdated(desk, b);
  }
  const auto ended = desk.WaitBox(a);
  ASSERT_TRUE(ended) << "A was told the call ended:\n" << screen.Describe();
  ASSERT_TRUE(desk.PressUntilGone(*ended, [&] { PressBoxButton(screen, *ended, 0, 1); })) << screen.Describe();
  EXPECT_TRUE(server.Requests().empty()) << "no answer asked the server";
}

}  // namespace
