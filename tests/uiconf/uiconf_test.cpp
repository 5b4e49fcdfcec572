// A data conference beside an Internet video call between two installed copies of the program, A and
// B, each in a root of its own with its own loopback address and the data-conferencing program's
// stand-in installed, both on one Xvfb, driven only through XTest (tests/support/ui_driver.h).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "loopback.h"
#include "test_env.h"
#include "t120_wire.h"
#include "tapi/exchange/tests/exchange_fixture.h"
#include "ui_driver.h"
#include "ui_driver_calls.h"
#include "ui_driver_conf.h"

#include <X11/keysym.h>

namespace {

using namespace qztest::ui;

constexpr int kAx = 20, kAy = 40, kBx = 540, kBy = 40;
constexpr int kConferencePort = 1503;
// Three digits in each octet: the address control moves on to the next octet after three.
constexpr int kNet = 101;

const int kShortW = DuX(232), kShortH = DuY(74), kFullW = DuX(262), kFullH = DuY(150);
const int kStopVideoW = DuX(232), kStopVideoH = DuY(84);
const int kOfferW = DuX(232), kOfferH = DuY(84);

// The Call button opens the short form; its switch button the full form in its IP mode (the directory
// is off), the focus in the first octet, where the address is typed; OK places the call.
void Dial(Desk& desk, Side& from, const std::string& address) {
  Screen& screen = desk.screen();
  // Until the start-up stage has ended the dialog is busy and swallows clicks; a click once the call
  // dialog is up lands on a disabled owner. So the button is pressed until the dialog comes.
  const auto isCall = [](const XWin& w) { return w.name == "Call"; };
  std::optional<XWin> form;
  for (int i = 0; i < 15 && !form; ++i) {
    desk.Press(from, kCallButton);
    form = screen.Wait(from.base, isCall, 2);
  }
  ASSERT_TRUE(form) << from.label << ": the call dialog opened:\n" << screen.Describe();
  // After an IP call the full form opens at once, in its IP mode with the address last called.
  const bool again = form->w >= DuX(262);
  EXPECT_EQ(again, !from.called.empty()) << from.label << ": the form the call dialog opened in";
  std::optional<XWin> fullForm;
  if (again) fullForm = form;
  for (int i = 0; i < 5 && !fullForm; ++i) {
    desk.PressIn(*form, kShortW, kShortH, 7, 52, 70, 14);
    fullForm = screen.Wait(
        from.base, [](const XWin& w) { return w.name == "Call" && w.w >= DuX(262); }, 4);
  }
  ASSERT_TRUE(fullForm) << from.label << ": the full form opened:\n" << screen.Describe();
  // A click in the first octet (emptied of what it holds), then the address typed: three digits move
  // on to the next octet, whose text they replace. Keys that reached another control under load leave
  // an address OK refuses: then it is typed again.
  bool closed = false;
  for (int i = 0; i < 3 && !closed; ++i) {
    // An OK that took late leaves nothing to type into.
    if (i > 0 && (closed = screen.WaitUnmapped(fullForm->id, std::chrono::milliseconds(0)))) break;
    desk.PressIn(*fullForm, kFullW, kFullH, 15, 46, 24, 12);
    screen.Key(XK_End);
    for (int k = 0; k < 3; ++k) screen.Key(XK_BackSpace);
    std::istringstream octets(address);
    for (std::string octet; std::getline(octets, octet, '.');) {
      screen.Type(octet);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    for (int k = 0; k < 2 && !closed; ++k) {
      desk.PressIn(*fullForm, kFullW, kFullH, 143, 128, 54, 14);
      closed = screen.WaitUnmapped(fullForm->id, std::chrono::seconds(5));
    }
  }
  ASSERT_TRUE(closed) << from.label << ": the call dialog closed:\n" << screen.Describe();
  from.called = address;
}

// Hang Up in a connected call first asks with the "Stop Video" question; its Stop Video button ends the
// call: `who` goes to 6, and the other side's listener sees the disconnection. Each side stays in 6 until
// its person has read what the end of the call asks: the other side is told the call has ended (61148),
// the caller is offered the number for its speed-dial list (No). Both reach idle.
void HangUp(Desk& desk, Side& who, Side& other, Side& caller) {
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
  desk.ExpectState(who, 6);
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

// A caller that is not the call's peer: a connection from an address of its own to `to`'s conference
// port, and the first record that comes back (or the connection's end, as "closed").
std::string StrangerCalls(const std::string& from, const std::string& to) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in own{}, peer{};
  own.sin_family = peer.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &own.sin_addr);
  inet_pton(AF_INET, to.c_str(), &peer.sin_addr);
  peer.sin_port = htons(kConferencePort);
  if (bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    close(fd);
    return "no connection";
  }
  qzt120::Record call{qzt120::RecordType::Call, {}};
  call.AddText(qzt120::FieldTag::Name, "Mallory");
  const std::string bytes = qzt120::Encode(call);
  [[maybe_unused]] const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  qzt120::RecordReader reader;
  std::string answer = "nothing";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      answer = "closed";
      break;
    }
    if (!reader.Feed(std::string_view(buffer, static_cast<size_t>(n)))) break;
    const auto records = reader.Take();
    if (!records.empty()) {
      answer = "record " + std::to_string(static_cast<int>(records.front().type));
      break;
    }
  }
  close(fd);
  return answer;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
std::string Pattern(size_t n, int seed) {
  std::string b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(i * (seed * 2 + 1) + i / 253);
  return b;
}

// The remote video area of the main dialog's client (its template, in pixels): the video window's
// middle.
constexpr int kRemoteVideoX = 196 + 88, kRemoteVideoY = 16 + 66;

// Drops `files` on `s`'s remote video window as a file manager does (qzsys drop in its root, aimed at
// the main dialog, whose process finds the window under the point). The program's windows titled as it
// is are tried in turn: only the main dialog has a drop target there. A dialog still closing may leave
// it refusing for a moment, so the drop is tried again, up to `attempts` times.
bool DropOnRemoteVideo(Desk& desk, Side& s, const std::vector<std::string>& files, int attempts = 5) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
    std::istringstream windows(s.probe->Do("windows"));
    std::string word;
    windows >> word;
    while (windows >> word) {
      if (word.find(":Ombrel:") == std::string::npos) continue;
      std::vector<std::string> args{"drop", "--at", std::to_string(kRemoteVideoX) + "," + std::to_string(kRemoteVideoY),
                                    "--window", word.substr(0, word.find(':'))};
      args.insert(args.end(), files.begin(), files.end());
      const int status = desk.RunSystemTool(s, args);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    }
  }
  return false;
}

// The send dialog (307) offers each file in turn; its Send button sends it.
void SendOffered(Desk& desk, Side& s, int count) {
  for (int i = 0; i < count; ++i) {
    const auto offer = desk.screen().Wait(s.base, [](const XWin& w) { return w.name == "Send File"; });
    ASSERT_TRUE(offer) << s.label << " offered file " << i << ":\n" << desk.screen().Describe();
    ASSERT_TRUE(desk.PressUntilGone(*offer, [&] { desk.PressIn(*offer, DuX(232), DuY(84), 55, 62, 54, 14); }))
        << desk.screen().Describe();
  }
}

// A Tools menu command as a person picks it: a click on the menu bar's Tools (the third item, after
// Call and View), then one on the item, `row` rows below the separator (Send Files... 0, Whiteboard 1,
// Chat 2). The pop-up's rows are of one height: its height less its two 3-pixel edges and the
// separator's 8, over its five items.
void ChooseTool(Desk& desk, Side& s, int row) {
  Screen& screen = desk.screen();
  std::optional<XWin> frame;
  for (const XWin& w : screen.Windows())
    if (screen.Base(w.id) == s.base && w.id != s.main.id && w.x + w.w == s.main.x + s.main.w && w.y < s.main.y + 60)
      frame = w;
  ASSERT_TRUE(frame) << s.label << ": the menu frame:\n" << screen.Describe();
  std::vector<unsigned long> before;
  for (const XWin& w : screen.Windows()) before.push_back(w.id);
  std::optional<XWin> popup;
  for (int i = 0; i < 4 && !popup; ++i) {
    screen.Click(*frame, frame->x + 101, frame->y + 31);
    popup = screen.Wait(
        s.base, [&](const XWin& w) { return std::find(before.begin(), before.end(), w.id) == before.end(); }, 3);
  }
  ASSERT_TRUE(popup) << s.label << ": the Tools menu:\n" << screen.Describe();
  const int rowHeight = (popup->h - 2 * 3 - 8) / 5;
  screen.Click(*popup, popup->x + popup->w / 2, popup->y + 3 + rowHeight + 8 + row * rowHeight + rowHeight / 2, false);
}

// The conferencing tools' log in a root: one line per start.
std::string ToolLog(Side& s) { return ReadAll(s.rootPath() + "/conftools.log"); }

size_t FilesIn(const std::string& folder) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       ++it)
    ++n;
  return n;
}

// Beside a video call both programs start their data-conferencing program listening at their own
// address; a third party calling B's conference port is turned away and writes nothing; files dropped on
// A's remote video window reach B; chat and whiteboard start on A; the end of the call stops both.
TEST(UiConf, BesideAVideoCallBothListenAStrangerIsTurnedAwayFilesAndToolsWorkAndTheCallsEndStopsBoth) {
  Desk desk;
  desk.WithConferencing();
  const auto address = [](int host) { return qztest::LoopbackAddress(qztest::LoopbackRange::UiConf, kNet, host); };
  Side a{"A", "a", address(101), "Annika", kAx, kAy};
  Side b{"B", "b", address(102), "Bertil", kBx, kBy};
  for (Side* s : {&a, &b}) s->settings = {Number(false, kShellKey, "DataConfEnabled", 1)};
  std::string why;
  ASSERT_TRUE(StartAllAtFreeAddresses(desk, {&a, &b}, why)) << why;
  Screen& screen = desk.screen();
  EXPECT_FALSE(ListensOn(a.address, kConferencePort)) << "nothing listens before a call";
  // What the data-conferencing settings are before the call, to compare with after it.
  const char kRunOnce[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
  const char kTcpip[] = "SOFTWARE\\Microsoft\\Conferencing\\Transports\\TCPIP";
  const char kUserConf[] = "SOFTWARE\\Microsoft\\Conferencing";
  std::vector<std::string> settingsBefore[2];
  const auto settingsOf = [&](Side& s) {
    return std::vector<std::string>{desk.Read(s, true, kTcpip, "Disabled"),
                                    desk.Read(s, false, kUserConf, "AutoAnswer"),
                                    desk.Read(s, true, kRunOnce, "tarnhold.exe")};
  };
  settingsBefore[0] = settingsOf(a);
  settingsBefore[1] = settingsOf(b);
  EXPECT_EQ(settingsBefore[0][2], "none") << "no restore pending";

  Dial(desk, a, b.address);
  if (HasFatalFailure()) return;
  desk.ExpectState(b, 3);
  desk.PressUntilLeft(b, kAnswerButton, 3);
  desk.ExpectState(b, 5);
  desk.ExpectState(a, 5);
  AddVideo(desk, a, b);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitFor([&] { return ListensOn(a.address, kConferencePort) && ListensOn(b.address, kConferencePort); }))
      << "both listen beside the video:\n"
      << Listeners();
  // While the settings are imposed a restore waits at the next start, its path quoted.
  for (Side* s : {&a, &b}) EXPECT_EQ(desk.Read(*s, true, kRunOnce, "tarnhold.exe").rfind("1 \"", 0), 0u) << s->label;

  // Only the peer's call is taken: a stranger's is turned away (rejected), and B receives nothing.
  const std::string desktop = b.rootPath() + "/drive_c/WINDOWS/Desktop";
  const size_t before = FilesIn(desktop);
  EXPECT_EQ(StrangerCalls(address(250), b.address),
            "record " + std::to_string(static_cast<int>(qzt120::RecordType::Reject)));
  EXPECT_EQ(FilesIn(desktop), before);
  EXPECT_EQ(b.probe->Do("state"), "state 10") << "B's call goes on";

  // Files dropped on A's remote video window: A's data conference calls B's, which takes the call from
  // its peer; A offers each file and sends it, and each arrives whole in B's receive folder under its
  // name; a name taken already gets a numbered one.
  const std::string one = Pattern(30000, 1), two = Pattern(70000, 2);
  { std::ofstream(a.rootPath() + "/drive_c/one.bin", std::ios::binary) << one; }
  { std::ofstream(a.rootPath() + "/drive_c/two.bin", std::ios::binary) << two; }
  ASSERT_TRUE(DropOnRemoteVideo(desk, a, {"C:\\one.bin", "C:\\two.bin"})) << a.probe->Do("windows");
  SendOffered(desk, a, 2);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitFor([&] { return ReadAll(desktop + "/one.bin") == one && ReadAll(desktop + "/two.bin") == two; }))
      << FilesIn(desktop) << " files in B's folder";
  // With the conference active the file is offered at once, inside the drop, which waits for the
  // person's answer as a file manager's drag does; the answer is given meanwhile.
  std::thread dropping([&] { DropOnRemoteVideo(desk, a, {"C:\\one.bin"}, 1); });
  SendOffered(desk, a, 1);
  dropping.join();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(WaitFor([&] { return ReadAll(desktop + "/one (2).bin") == one; })) << FilesIn(desktop) << " files";

  // Tools > Chat and Tools > Whiteboard start their programs on A, each once.
  for (const auto& [tool, row] : {std::pair{"Chat", 2}, std::pair{"Whiteboard", 1}}) {
    SCOPED_TRACE(tool);
    ChooseTool(desk, a, row);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitFor([&] { return ToolLog(a).find(std::string(tool) + "\t") != std::string::npos; }))
        << ToolLog(a) << screen.Describe();
    ASSERT_TRUE(screen.Wait(0, [&](const XWin& w) { return w.name == tool; })) << screen.Describe();
    EXPECT_EQ(a.probe->Do(std::string("close ") + tool), "close 0");
    EXPECT_TRUE(screen.WaitGone(0, [&](const XWin& w) { return w.name == tool; }));
  }
  EXPECT_EQ(ToolLog(a), "Chat\t-\nWhiteboard\t-\n");

  // Tools > Share an Application on A lists A's windows, its own left out. Chat, marked with a click and
  // shared, is listed as shared at B; the next listing shows it marked, and a click takes it back.
  ChooseTool(desk, a, 2);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(screen.Wait(0, [](const XWin& w) { return w.name == "Chat"; })) << screen.Describe();
  const Ink chat = DialogInk(a, "Chat"), own = DialogInk(a, "Ombrel");
  ASSERT_FALSE(chat.empty() || own.empty());
  const std::string shareLog = b.rootPath() + "/t120share.log";
  for (const int share : {1, 0}) {
    SCOPED_TRACE(share);
    ChooseTool(desk, a, 3);
    if (HasFatalFailure()) return;
    const auto dialog = screen.Wait(a.base, [](const XWin& w) { return w.name == "Share an Application"; });
    ASSERT_TRUE(dialog) << "A's sharing dialog:\n" << screen.Describe();
    std::optional<std::pair<int, int>> at;
    ASSERT_TRUE(WaitFor([&] {
      return (at = FindInk(screen.Take(dialog->x, dialog->y, dialog->w, dialog->h), chat)).has_value();
    })) << "Chat is listed:\n"
        << screen.Describe();
    EXPECT_FALSE(FindInk(screen.Take(dialog->x, dialog->y, dialog->w, dialog->h), own))
        << "the program's own windows are left out";
    screen.Click(*dialog, at->first + chat.w / 2, at->second + chat.h / 2);
    ASSERT_TRUE(desk.PressUntilGone(*dialog, [&] { desk.PressIn(*dialog, DuX(232), DuY(150), 55, 128, 54, 14); }))
        << screen.Describe();
    const std::string want = "Chat\t" + std::to_string(share) + "\n";
    EXPECT_TRUE(WaitFor([&] {
      const std::string log = ReadAll(shareLog);
      return log.size() >= want.size() && log.compare(log.size() - want.size(), want.size(), want) == 0;
    })) << ReadAll(shareLog);
  }
  EXPECT_EQ(ReadAll(shareLog), "Chat\t1\nChat\t0\n");
  EXPECT_EQ(a.probe->Do("close Chat"), "close 0");
  EXPECT_TRUE(screen.WaitGone(0, [](const XWin& w) { return w.name == "Chat"; }));

  HangUp(desk, a, b, a);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(WaitFor([&] { return !ListensOn(a.address, kConferencePort) && !ListensOn(b.address, kConferencePort); }))
      << "both stopped with the call:\n"
      << Listeners();
  // The settings are as before the call, and no restore waits.
  EXPECT_EQ(settingsOf(a), settingsBefore[0]);
  EXPECT_EQ(settingsOf(b), settingsBefore[1]);
}

// The file dialog Send Files opens: its client from its template (240 x 150), the name edit and Open.
constexpr int kFileDialogW = 240, kFileDialogH = 150;

// Names typed into `s`'s file dialog (open already) and Open pressed until it goes; a name that does
// not exist keeps it open.
bool ChooseInFileDialog(Desk& desk, Side& s, const XWin& dialog, const std::string& names) {
  const int cw = DuX(kFileDialogW), ch = DuY(kFileDialogH);
  for (int i = 0; i < 3; ++i) {
    desk.PressIn(dialog, cw, ch, 60, 96, 173, 12);
    desk.screen().Key(XK_End);
    for (int k = 0; k < 40; ++k) desk.screen().Key(XK_BackSpace);
    desk.screen().Type(names);
    desk.PressIn(dialog, cw, ch, 125, 130, 50, 14);
    if (desk.screen().WaitUnmapped(dialog.id, std::chrono::seconds(5))) return true;
  }
  ADD_FAILURE() << s.label << ": the file dialog stayed open with " << names << ":\n" << desk.screen().Describe();
  return false;
}

// The send dialog offered for a file shows its name and its size in the dialog's font; Send sends it.
void SendOfferedShowing(Desk& desk, Side& s, const std::string& name, const std::string& size) {
  Screen& screen = desk.screen();
  const auto offer = screen.Wait(s.base, [](const XWin& w) { return w.name == "Send File"; });
  ASSERT_TRUE(offer) << s.label << " offered " << name << ":\n" << screen.Describe();
  for (const std::string& text : {name, size}) {
    const Ink ink = DialogInk(s, text);
    ASSERT_FALSE(ink.empty()) << text;
    EXPECT_TRUE(WaitFor([&] { return FindInk(screen.Take(offer->x, offer->y, offer->w, offer->h), ink).has_value(); },
                        std::chrono::seconds(10)))
        << "the send dialog shows " << text << ":\n"
        << screen.Describe();
  }
  ASSERT_TRUE(desk.PressUntilGone(*offer, [&] { desk.PressIn(*offer, DuX(232), DuY(84), 55, 62, 54, 14); }))
      << screen.Describe();
}

// The diagnosis tool's report in a root, each call as the tool saw it: "start <args>", "stop",
// "calltype <value>", "access <0|1>", "show <panel> <help file's name>", "remove <panel>" (the
// panel the handle was given for); the statistic's opening left out.
std::vector<std::string> DiagnosisReport(Side& s) {
  std::vector<std::string> out;
  std::map<std::string, std::string> panels;
  std::istringstream in(ReadAll(s.rootPath() + "/lkw2.log"));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    if (f.size() != 4) continue;
    std::vector<std::string> args;
    std::istringstream words(f[2]);
    for (std::string w; words >> w;) args.push_back(w);
    const std::string& fn = f[1];
    if (fn == "LKW_Start") out.push_back("start " + f[2]);
    if (fn == "LKW_Stop") out.push_back("stop");
    if (fn == "LKW_SetStatistic" && args.size() >= 2) out.push_back("calltype " + args[1]);
    if (fn == "LKW_SetInternetAccess" && !args.empty()) out.push_back("access " + args[0]);
    if (fn == "LKW_DisplayPanel" && args.size() >= 3) {
      panels[args.back()] = args[0];
      const std::string help = f[2].substr(0, f[2].rfind(' '));
      out.push_back("show " + args[0] + " " + help.substr(help.find_last_of('\\') + 1));
    }
    if (fn == "LKW_RemovePanel" && !args.empty()) out.push_back("remove " + panels[args[0]]);
  }
  return out;
}

// Whether `want` appears in `have` in its order, other entries between.
bool InOrder(const std::vector<std::string>& have, const std::vector<std::string>& want) {
  size_t at = 0;
  for (const std::string& h : have)
    if (at < want.size() && h == want[at]) ++at;
  return at == want.size();
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += "  " + l + "\n";
  return out;
}

// Tools > Send Files on A during a video call: the conference is set up while the progress dialog shows,
// B's bridge takes its peer's call, and in the file dialog two files are chosen; each is offered with its
// name and size and arrives whole in B's receive folder under its name. Send Files once more with the
// conference active goes at once, and a name taken already in B's folder gets a numbered one. A's
// diagnosis report follows the call.
TEST(UiConf, SendFilesChoosesTwoFilesThatArriveWholeAndTheDiagnosisReportFollowsTheCall) {
  Desk desk;
  desk.WithConferencing();
  const auto address = [](int host) { return qztest::LoopbackAddress(qztest::LoopbackRange::UiConf, kNet + 1, host); };
  Side a{"A", "a", address(101), "Annika", kAx, kAy};
  Side b{"B", "b", address(102), "Bertil", kBx, kBy};
  for (Side* s : {&a, &b}) s->settings = {Number(false, kShellKey, "DataConfEnabled", 1)};
  // The programs start in a folder of the test's own, their current folder, which the file dialog shows.
  const std::string folder = qztest::Root() + "/files";
  std::filesystem::create_directories(folder);
  const std::filesystem::path started = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  std::string why;
  const bool up = StartAllAtFreeAddresses(desk, {&a, &b}, why);
  std::filesystem::current_path(started);
  ASSERT_TRUE(up) << why;
  Screen& screen = desk.screen();
  MapWatch mapped(std::getenv("DISPLAY"));

  Dial(desk, a, b.address);
  if (HasFatalFailure()) return;
  desk.ExpectState(b, 3);
  desk.PressUntilLeft(b, kAnswerButton, 3);
  desk.ExpectState(b, 5);
  desk.ExpectState(a, 5);
  AddVideo(desk, a, b);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitFor([&] { return ListensOn(a.address, kConferencePort) && ListensOn(b.address, kConferencePort); }))
      << "both listen beside the video:\n"
      << Listeners();

  const std::string one = Pattern(30 * 1024, 3), two = Pattern(70000, 4), three = Pattern(5, 5);
  { std::ofstream(folder + "/one.bin", std::ios::binary) << one; }
  { std::ofstream(folder + "/two.bin", std::ios::binary) << two; }
  { std::ofstream(folder + "/three.bin", std::ios::binary) << three; }
  const std::string desktop = b.rootPath() + "/drive_c/WINDOWS/Desktop";
  { std::ofstream(desktop + "/three.bin", std::ios::binary) << "taken"; }

  const auto isFileDialog = [](const XWin& w) { return w.name == "Send Files"; };
  ChooseTool(desk, a, 0);
  if (HasFatalFailure()) return;
  auto files = screen.Wait(a.base, isFileDialog);
  ASSERT_TRUE(files) << "A's file dialog:\n" << screen.Describe();
  EXPECT_TRUE(mapped.Saw("Data Conference", std::chrono::milliseconds(0)))
      << "the progress dialog showed while the conference was set up";
  ASSERT_TRUE(ChooseInFileDialog(desk, a, *files, "\"one.bin\" \"two.bin\""));
  SendOfferedShowing(desk, a, "one.bin", "30 KB");
  if (HasFatalFailure()) return;
  SendOfferedShowing(desk, a, "two.bin", "68.4 KB");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(WaitFor([&] { return ReadAll(desktop + "/one.bin") == one && ReadAll(desktop + "/two.bin") == two; }))
      << FilesIn(desktop) << " files in B's folder";

  ChooseTool(desk, a, 0);
  if (HasFatalFailure()) return;
  files = screen.Wait(a.base, isFileDialog);
  ASSERT_TRUE(files) << "A's file dialog again:\n" << screen.Describe();
  ASSERT_TRUE(ChooseInFileDialog(desk, a, *files, "three.bin"));
  SendOfferedShowing(desk, a, "three.bin", "5 bytes");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(WaitFor([&] { return ReadAll(desktop + "/three (2).bin") == three; })) << FilesIn(desktop) << " files";
  EXPECT_EQ(ReadAll(desktop + "/three.bin"), "taken");

  HangUp(desk, a, b, a);
  if (HasFatalFailure()) return;
  // At start the general panels, then the H.323 stack's panel with Internet access; the call's panel at
  // connect, removed while the call ends; Internet access off and on again at idle.
  // The tool hears the idle state through the program's connection store, which may come after the
  // report of it.
  const std::vector<std::string> want = {"start Ombrel dunmar.dll",
                                         "calltype 1",
                                         "show LKW_PANEL_ADVICE lkwh323.hlp",
                                         "show LKW_PANEL_COMPUTER lkwh323.hlp",
                                         "calltype 0",
                                         "show LKW_PANEL_H323_CONNECTION lkwh323.hlp",
                                         "access 1",
                                         "show LKW_PANEL_H323_AV lkwh323.hlp",
                                         "remove LKW_PANEL_H323_AV",
                                         "access 0",
                                         "access 1"};
  std::vector<std::string> report;
  EXPECT_TRUE(WaitFor([&] { return InOrder(report = DiagnosisReport(a), want); }, std::chrono::seconds(10)))
      << Joined(report);
  EXPECT_EQ(std::count(report.begin(), report.end(), "remove LKW_PANEL_H323_CONNECTION"), 0) << Joined(report);
  EXPECT_EQ(std::count(report.begin(), report.end(), "stop"), 0) << Joined(report);
}

// A's sent video as its test recording keeps it: each payload's 90 kHz timestamp and size, from the
// largest "-sent.bin" in its root (the camera's stream), a record cut short at the end left out.
struct SentVideo {
  std::vector<std::pair<uint32_t, size_t>> payloads;
  std::string file;
};
SentVideo ReadSentVideo(Side& s) {
  SentVideo out;
  std::error_code ec;
  uintmax_t largest = 0;
  for (const auto& e : std::filesystem::directory_iterator(s.rootPath() + "/drive_c/zqv-record", ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 9 && name.compare(name.size() - 9, 9, "-sent.bin") == 0 && e.file_size(ec) >= largest) {
      largest = e.file_size(ec);
      out.file = e.path().string();
    }
  }
  const std::string bytes = ReadAll(out.file);
  const auto byte = [&](size_t at) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])); };
  for (size_t at = 0; at + 7 <= bytes.size();) {
    const uint32_t timestamp = byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24;
    const size_t size = byte(at + 5) | byte(at + 6) << 8;
    if (at + 7 + size > bytes.size()) break;
    out.payloads.emplace_back(timestamp, size);
    at += 7 + size;
  }
  return out;
}

// The send rate in bit/s over the payloads sent during the next `seconds`, by their own timestamps.
double MeasureSendRate(Side& s, int seconds) {
  const size_t from = ReadSentVideo(s).payloads.size();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const SentVideo sent = ReadSentVideo(s);
  if (sent.payloads.size() < from + 2) return 0;
  double bits = 0;
  for (size_t i = from; i + 1 < sent.payloads.size(); ++i) bits += 8.0 * sent.payloads[i].second;
  const uint32_t ticks = sent.payloads.back().first - sent.payloads[from].first;
  return ticks == 0 ? 0 : bits / (ticks / 90000.0);
}

// While A sets up the data conference its sent video drops to a fifth of its rate unit, and once B has
// joined it goes back. B is held stopped meanwhile, so its bridge takes the call only when it goes on,
// and the throttled period lasts long enough to measure from A's recording.
TEST(UiConf, TheSentVideoIsHeldToAFifthWhileTheConferenceIsSetUpAndRestoredOnceThePeerHasJoined) {
  Desk desk;
  desk.WithConferencing();
  const auto address = [](int host) { return qztest::LoopbackAddress(qztest::LoopbackRange::UiConf, kNet + 2, host); };
  Side a{"A", "a", address(101), "Annika", kAx, kAy};
  Side b{"B", "b", address(102), "Bertil", kBx, kBy};
  // The rate unit A's camera sends at: (unit + 188) x 100 bit/s.
  constexpr unsigned kUnit = 1812;
  const auto bitRate = [](unsigned unit) { return (unit + 188) * 100.0; };
  // The call outlasts B's stop: its session manager waits a minute for B's keep-alives.
  for (Side* s : {&a, &b})
    s->settings = {Number(false, kShellKey, "DataConfEnabled", 1),
                   Number(true, "SOFTWARE\\Velor\\Halvor\\Stand-in", "KeepAliveMisses", 30)};
  a.settings.push_back(Number(true, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\zqv", "TestRecording", 1));
  a.settings.push_back(Number(true, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Video", "BitRate", kUnit));
  std::string why;
  ASSERT_TRUE(StartAllAtFreeAddresses(desk, {&a, &b}, why)) << why;
  Screen& screen = desk.screen();

  Dial(desk, a, b.address);
  if (HasFatalFailure()) return;
  desk.ExpectState(b, 3);
  desk.PressUntilLeft(b, kAnswerButton, 3);
  desk.ExpectState(b, 5);
  desk.ExpectState(a, 5);
  AddVideo(desk, a, b);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitFor([&] { return ListensOn(a.address, kConferencePort) && ListensOn(b.address, kConferencePort); }))
      << "both listen beside the video:\n"
      << Listeners();
  ASSERT_TRUE(WaitFor([&] { return ReadSentVideo(a).payloads.size() > 20; })) << "A's recording";
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double before = MeasureSendRate(a, 4);
  EXPECT_NEAR(before, bitRate(kUnit), bitRate(kUnit) * 0.2) << ReadSentVideo(a).file;

  // B stopped: A's call rings there unanswered while A's progress dialog shows.
  b.program->Signal(SIGSTOP);
  ChooseTool(desk, a, 0);
  const auto progress = screen.Wait(
      a.base, [](const XWin& w) { return w.name == "Data Conference"; }, 10);
  double held = 0;
  if (progress) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    held = MeasureSendRate(a, 4);
  }
  b.program->Signal(SIGCONT);
  ASSERT_TRUE(progress) << "A's progress dialog:\n" << screen.Describe();
  EXPECT_NEAR(held, bitRate(kUnit / 5), bitRate(kUnit / 5) * 0.2) << "before " << before;

  // B goes on and takes its peer's call: once it has joined, A's file dialog comes and its rate is back.
  const auto files = screen.Wait(a.base, [](const XWin& w) { return w.name == "Send Files"; });
  ASSERT_TRUE(files) << "A's file dialog:\n" << screen.Describe();
  EXPECT_TRUE(desk.PressUntilGone(*files, [&] {
    screen.Click(*files, files->x + files->w / 2, files->y + 8);
    screen.Key(XK_Escape);
  })) << screen.Describe();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double after = MeasureSendRate(a, 4);
  EXPECT_NEAR(after, bitRate(kUnit), bitRate(kUnit) * 0.2) << "before " << before << ", held " << held;

  HangUp(desk, a, b, a);
}

// Beside a video call over the telephone line, on switch-to-video modems on an exchange of the test's
// own: a file dropped on A's remote video window starts A's data conference on the line's data channel,
// which B's takes as its peer's; the file arrives whole in B's receive folder, though neither side
// listens on its Internet conference port. The end of the call stops both.
TEST(UiConfPhone, AFileDroppedDuringATelephoneVideoCallGoesOverTheLinesDataChannel) {
  constexpr char kANumber[] = "5550131", kBNumber[] = "5550132";
  // It outlives the installation's minutes without a client.
  qz::exchange::Exchange exchange(qz::exchange::UniqueName(), "600000");
  Desk desk;
  desk.WithConferencing();
  const auto address = [](int host) { return qztest::LoopbackAddress(qztest::LoopbackRange::UiConf, kNet + 3, host); };
  // Below the diagnosis tool's panels at the screen's top left corner.
  Side a{"A", "a", address(101), "Annika", kAx, 110};
  Side b{"B", "b", address(102), "Bertil", kBx, 110};
  for (auto [s, number] : {std::pair{&a, kANumber}, std::pair{&b, kBNumber}}) {
    s->settings = TelephoneSettings(exchange.name(), number);
    s->settings.push_back(Number(false, kShellKey, "DataConfEnabled", 1));
  }
  std::string why;
  ASSERT_TRUE(StartTelephoneSides(desk, {&a, &b}, {kANumber, kBNumber}, exchange.name(), why)) << why;
  Screen& screen = desk.screen();

  // A's diagnosis report from here on: the voice call shows nothing, the video call the H.324 panels,
  // and Internet access is never turned on.
  const size_t idle = DiagnosisReport(a).size();
  const auto since = [&](size_t from) {
    std::vector<std::string> report = DiagnosisReport(a);
    report.erase(report.begin(), report.begin() + static_cast<std::ptrdiff_t>(std::min(from, report.size())));
    return report;
  };
  const auto shows = [](const std::vector<std::string>& report, const std::string& panel) {
    return std::any_of(report.begin(), report.end(),
                       [&](const std::string& l) { return l.rfind("show " + panel + " ", 0) == 0; });
  };
  qztest::ui::DialNumber(desk, a, kBNumber);
  if (HasFatalFailure()) return;
  desk.ExpectState(b, 3);
  desk.PressUntilLeft(b, kAnswerButton, 3);
  desk.ExpectState(b, 5);
  desk.ExpectState(a, 5);
  // Nothing to wait for: a moment for a wrong line to come.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(since(idle), std::vector<std::string>{}) << "a telephone voice call shows nothing";
  AddVideo(desk, a, b);
  if (HasFatalFailure()) return;
  std::vector<std::string> report;
  EXPECT_TRUE(WaitFor([&] {
    report = since(idle);
    return shows(report, "LKW_PANEL_H324_AV") && shows(report, "LKW_PANEL_H324_CONNECTION");
  })) << Joined(report);

  // Each side's data conference waits for the line's data channel once the far picture plays; a drop
  // before that is held until the next action. So the drop waits for A's remote video to show B's
  // camera, whose colour bars are the only saturated colours there.
  const auto farPicture = [&] {
    const Client c = desk.MainClient(a);
    const Grab g = screen.Take(c.left + kRemoteVideoX - 40, a.main.y + kRemoteVideoY - 30, 80, 60);
    int saturated = 0;
    for (const uint32_t p : g.pixels) {
      const int r = p >> 16 & 0xFF, gr = p >> 8 & 0xFF, bl = p & 0xFF;
      saturated += std::max({r, gr, bl}) > 190 && std::min({r, gr, bl}) < 60;
    }
    return saturated > 800;
  };
  ASSERT_TRUE(WaitFor(farPicture)) << "A shows B's camera:\n" << screen.Describe();
  const std::string one = Pattern(50000, 6);
  { std::ofstream(a.rootPath() + "/drive_c/one.bin", std::ios::binary) << one; }
  const std::string desktop = b.rootPath() + "/drive_c/WINDOWS/Desktop";
  ASSERT_TRUE(DropOnRemoteVideo(desk, a, {"C:\\one.bin"})) << a.probe->Do("windows");
  SendOffered(desk, a, 1);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(WaitFor([&] { return ReadAll(desktop + "/one.bin") == one; })) << FilesIn(desktop) << " files";
  for (Side* s : {&a, &b})
    EXPECT_FALSE(ListensOn(s->address, kConferencePort)) << s->label << " listens on the Internet side";

  qztest::ui::HangUpCall(desk, b, a, a, 11);
  if (HasFatalFailure()) return;
  report = since(idle);
  EXPECT_EQ(std::count_if(report.begin(), report.end(), [](const std::string& l) { return l == "access 1"; }), 0)
      << Joined(report);
}

}  // namespace
