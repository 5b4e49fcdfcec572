// Pictures between two installed copies of the program, A and B, each in a root of its own with its own
// loopback address, both on one Xvfb, driven only through XTest and the system's tool
// (tests/support/ui_driver.h, ui_driver_snap.h): a picture taken in A's snapshot view during a video
// call, sent to B, refused and accepted there, kept in both albums across a restart; and files dropped
// on B's album as a file manager drops them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <functional>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "callcontrol/cfxcodes.h"
#include "com/oledrag.h"
#include "child_machine.h"
#include "core/convert.h"
#include "core/h263codec.h"
#include "core/stream.h"
#include "core/synthcam.h"
#include "kernel/drivemap.h"
#include "kernel/files.h"
#include "loopback.h"
#include "test_env.h"
#include "ui_driver.h"
#include "ui_driver_calls.h"
#include "ui_driver_snap.h"
#include "video_machine.h"

#include <X11/keysym.h>

namespace {

using namespace qztest::ui;
using namespace qztest::ui::snap;
using qztest::Nth;

// The dialogs at the screen's two sides, below the call controls' panels at its top left corner. The
// snapshot view widens each dialog, so they overlap: each is raised before it is looked at.
constexpr int kAx = 0, kAy = 110, kBx = 440, kBy = 110;
std::string Address(int net, int host) { return qztest::LoopbackAddress(qztest::LoopbackRange::UiSnap, net, host); }

constexpr uint32_t kFace = 0xC0C0C0;               // the album grid's background (button face)
constexpr uint32_t kBanner = 0x000060;             // the receiving banner's dark blue
constexpr Button kRemoteVideo{196, 16, 192, 160};  // the normal view's remote video area

zqv::RgbImage ToRgb(const Picture& p) {
  zqv::RgbImage out;
  out.width = p.width;
  out.height = p.height;
  for (uint32_t v : p.pixels) {
    out.rgb.push_back(static_cast<uint8_t>(v >> 16));
    out.rgb.push_back(static_cast<uint8_t>(v >> 8));
    out.rgb.push_back(static_cast<uint8_t>(v));
  }
  return out;
}
Picture FromRgb(const zqv::RgbImage& in) {
  Picture p{in.width, in.height, 24, {}};
  for (size_t i = 0; i + 2 < in.rgb.size(); i += 3)
    p.pixels.push_back(static_cast<uint32_t>(in.rgb[i]) << 16 | in.rgb[i + 1] << 8 | in.rgb[i + 2]);
  return p;
}

// The camera frame a picture shows, by the number it carries, and how close the picture is to it. The
// root's camera runs at one of the capture rates a program asks for; the best of them is its own.
struct CameraMatch {
  int64_t frame = -1;
  double psnr = 0;
};
CameraMatch MatchCamera(const Picture& p) {
  CameraMatch m;
  m.frame = zqv::ReadFrameNumber(ToRgb(p));
  if (m.frame < 0) return m;
  for (uint32_t period : {66667u, 33333u, 50000u, 100000u, 133333u, 200000u})
    m.psnr = std::max(
        m.psnr,
        LumaPsnr(p, FromRgb(zqv::SyntheticFrameRgb(static_cast<uint32_t>(m.frame), p.width, p.height, period))));
  return m;
}

// What the still coder itself reaches on a picture: coded as a still is, decoded, compared.
double CoderOwn(const Picture& p) {
  zqv::I420Frame frame;
  frame.width = p.width;
  frame.height = p.height;
  frame.data.resize(zqv::LayoutBytes(zqv::Layout::I420, p.width, p.height));
  zqv::FromRgb(zqv::Layout::I420, ToRgb(p), frame.data.data());
  std::vector<uint8_t> coded;
  zqv::I420Frame decoded;
  zqv::H263Decoder decoder;
  if (!zqv::CodeStill(frame, coded) || !decoder.Decode(coded.data(), coded.size(), decoded)) return 0;
  zqv::RgbImage back;
  zqv::ToRgb(zqv::Layout::I420, decoded.data.data(), decoded.width, decoded.height, false, nullptr, back);
  return LumaPsnr(FromRgb(back), p);
}

// The still floor: 36 dB, or the coder's own figure less 0.5 dB where it cannot reach that.
double StillFloor(const Picture& sent) { return std::min(36.0, CoderOwn(sent) - 0.5); }

int Count(const Grab& g, int x, int y, int w, int h, const std::function<bool(uint32_t)>& take) {
  int n = 0;
  for (int py = y; py < y + h; ++py)
    for (int px = x; px < x + w; ++px)
      if (px >= 0 && py >= 0 && px < g.w && py < g.h && take(g.pixels[static_cast<size_t>(py) * g.w + px])) ++n;
  return n;
}
// Pixels of the thumbnail place of grid cell `index` (column width `column`) that are not the face.
int ThumbInk(const Grab& panel, int index, int column = kCell) {
  const int x = index % 4 * column + kThumbX, y = index / 4 * kCell + kThumbY;
  return Count(panel, x, y, kThumbW, kThumbH, [](uint32_t v) { return v != kFace; });
}
Picture Thumb(const Grab& panel, int index, int column = kCell) {
  return FromGrab(panel, panel.x + index % 4 * column + kThumbX, panel.y + index / 4 * kCell + kThumbY, kThumbW,
                  kThumbH);
}

// Whether an area of a side's dialog changes within 700 ms.
bool Moving(Desk& desk, Side& s, const Button& area) {
  const Client c = SnapClient(desk, s);
  Raise(s.main);
  const Grab first = desk.screen().Take(c.left + area.left, c.top + area.top, area.width, area.height);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const Grab second = desk.screen().Take(c.left + area.left, c.top + area.top, area.width, area.height);
  return first.pixels != second.pixels;
}

// Hang Up in the video call asks with "Stop Video", whose button ends the call; the other side is told,
// the caller is offered speed dial (No). Both reach idle.
void HangUp(Desk& desk, Side& who, Side& other) {
  Screen& screen = desk.screen();
  std::optional<XWin> question;
  for (int i = 0; i < 4 && !question; ++i) {
    desk.Press(who, kHangUpButton);
    question = screen.Wait(
        who.base, [](const XWin& w) { return w.name == "Stop Video"; }, 5);
  }
  ASSERT_TRUE(question) << who.label << ": Hang Up asked:\n" << screen.Describe();
  ASSERT_TRUE(desk.PressUntilGone(*question, [&] { desk.PressIn(*question, DuX(232), DuY(84), 113, 62, 54, 14); }))
      << screen.Describe();
  const auto ended = desk.WaitBox(other);
  ASSERT_TRUE(ended) << other.label << " was told the call ended:\n" << screen.Describe();
  // The caller's speed-dial offer, centred over its own dialog, stays above the other side's box: it is
  // answered first.
  const auto offer = screen.Wait(who.base, [](const XWin& w) { return w.name == "Speed Dial"; });
  ASSERT_TRUE(offer) << who.label << " was offered speed dial:\n" << screen.Describe();
  ASSERT_TRUE(desk.PressUntilGone(*offer, [&] { desk.PressIn(*offer, DuX(232), DuY(84), 171, 62, 54, 14); }))
      << screen.Describe();
  ASSERT_TRUE(desk.PressUntilGone(*ended, [&] {
    Raise(*ended);
    PressBoxButton(screen, *ended, 0, 1);
  })) << screen.Describe();
  desk.ExpectState(who, 1);
  desk.ExpectState(other, 1);
}

// Every box the side shows now, and then within `seconds`, is confirmed (its notices of a nearly full
// or full album); how many there were.
int ConfirmNotices(Desk& desk, Side& s, int seconds) {
  int n = 0;
  for (auto box = desk.BoxNow(s); box || (seconds > 0 && (box = desk.WaitBox(s, seconds))); box = desk.BoxNow(s)) {
    ++n;
    if (!desk.PressUntilGone(*box, [&] { PressBoxButton(desk.screen(), *box, 0, 1); })) break;
  }
  return n;
}

// The test's own peer: the call and video layers alone, in a root of their own, speaking the still
// exchange a command at a time, so it can send what the program never would: a picture query with no
// session, a picture after a No, a picture after its own end of the session. It draws in memory only.
class StillPeer : public qztest::ChildMachine {
 public:
  explicit StillPeer(const std::string& address) : qztest::ChildMachine("peer", Hidden(address)) {
    if (!display_.empty()) setenv("QZ_DISPLAY", display_.c_str(), 1);
    EXPECT_EQ(Expect("ready"), "ready 0 local=0/0 remote=0 stills=0");
  }
  // The wire code of the first response B sent after line `mark` of the peer's ("" when none came).
  // Both of the peer's still objects tell one window, so a response may show twice.
  std::string ResponseAfter(size_t mark) {
    const std::string prefix = Event(ZQV_CB_RX_TO_TX_STILL_QUERY_RESP);
    for (int i = 0; i < 100; ++i) {
      for (size_t k = mark; k < Lines().size(); ++k)
        if (Lines()[k].rfind(prefix, 0) == 0) return Nth(Lines()[k], 3);
      Do("state");  // reads what came meanwhile
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return "";
  }
  // The peer's still lines so far, for a failure's message.
  std::string Stills() const {
    std::string out;
    for (const std::string& l : Lines())
      if (l.rfind("video still", 0) == 0 || l.rfind("still", 0) == 0) out += "  " + l + "\n";
    return out;
  }
  static std::string Event(int code) { return "video still " + std::to_string(code) + " "; }

 private:
  // The peer starts without the X display the programs share; it is given back once the peer runs.
  static Options Hidden(const std::string& address) {
    const char* display = std::getenv("QZ_DISPLAY");
    display_ = display != nullptr ? display : "";
    unsetenv("QZ_DISPLAY");
    return {"video_machine", "peer-" + address, {address}, IsEvent};
  }
  static inline std::string display_;
  static bool IsEvent(const std::string& line) {
    for (const char* prefix : {"event ", "video ", "sending ", "receiving ", "accept ", "answer", "hungup "})
      if (line.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

// The peer offers the video of a fast connection; B takes the same, or their video cannot meet.
const Setting kPeerBandwidth = Number(false, kShellKey, "HighBandwidth", 1);

// The peer calls B, B answers, and B's Video button adds video, which the peer takes at once: both
// send their cameras.
void PeerCalls(Desk& desk, StillPeer& peer, Side& b) {
  EXPECT_EQ(peer.Do("call " + b.address + " audio"), "call 0");
  desk.ExpectState(b, 3);
  desk.PressUntilLeft(b, kAnswerButton, 3);
  desk.ExpectState(b, 5);
  for (int i = 0; i < 4 && b.probe->Do("state") == "state 5"; ++i) {
    desk.Press(b, kVideoButton);
    WaitFor([&] { return b.probe->Do("state") != "state 5"; }, std::chrono::seconds(6));
  }
  desk.ExpectState(b, 10);
  EXPECT_EQ(peer.Expect("sending "), "sending 0");
  EXPECT_EQ(peer.Do("stillstart"), "stillstart 0");
}

// The peer hangs up (its preview stopped first, unless a picture is held mid-way); B is told and
// confirms; B is idle.
void PeerHangsUp(Desk& desk, StillPeer& peer, Side& b, bool stopPreview = true) {
  if (stopPreview) {
    EXPECT_EQ(peer.Do("stillstop"), "stillstop 0");
  }
  EXPECT_EQ(peer.Do("hangup"), "hangup 0");
  // The video goes first; the call's audio goes with a second hang-up.
  if (WaitFor([&] {
        const std::string st = b.probe->Do("state");
        return st == "state 5" || st == "state 1";
      }) &&
      b.probe->Do("state") == "state 5") {
    EXPECT_EQ(peer.Do("hangup"), "hangup 0");
  }
  // B may tell its person the call ended.
  if (const auto ended = desk.WaitBox(b, 10)) {
    ASSERT_TRUE(desk.PressUntilGone(*ended, [&] {
      Raise(*ended);
      PressBoxButton(desk.screen(), *ended, 0, 1);
    })) << desk.screen().Describe();
  }
  desk.ExpectState(b, 1);
}

// A video call from A to B; A takes a picture in its snapshot view and sends it. B refuses it first,
// then accepts it; a second one finds B's album (of one picture) full. Both albums keep their picture
// across a restart.
TEST(UiSnap, APictureTakenInACallIsRefusedThenAcceptedAndBothAlbumsKeepIt) {
  Desk desk;
  Side a{"A", "a", Address(101, 101), "Annika", kAx, kAy};
  Side b{"B", "b", Address(101, 102), "Bertil", kBx, kBy};
  b.settings = {Number(true, kConnectionKey, "SnapshotAlbumMaxLimit", 1)};
  std::string why;
  ASSERT_TRUE(desk.StartAll({&a, &b}, why)) << why;
  Screen& screen = desk.screen();
  ASSERT_TRUE(desk.DialByOctets(a, b.address));
  desk.ExpectState(b, 3);
  desk.PressUntilLeft(b, kAnswerButton, 3);
  desk.ExpectState(b, 5);
  desk.ExpectState(a, 5);
  AddVideo(desk, a, b);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(WaitFor([&] { return Moving(desk, b, kRemoteVideo); })) << "B shows A's moving camera";

  {
    SCOPED_TRACE("taking a picture");
    ASSERT_TRUE(ChooseSnapshotView(desk, a)) << screen.Describe();
    // The preview shows A's camera, moving; B's remote picture holds still while A's camera is
    // taken for a picture.
    EXPECT_TRUE(WaitFor([&] {
      const Grab g = PanelGrab(desk, a);
      return Count(g, 0, 0, g.w, g.h, [](uint32_t v) { return v != 0; }) > g.w * g.h / 2 && Moving(desk, a, kPanel);
    })) << "A's preview:\n"
        << screen.Describe();
    EXPECT_TRUE(WaitFor([&] { return !Moving(desk, b, kRemoteVideo); })) << "B's remote picture stands still";
    PressSnap(desk, a, kTake);
    ASSERT_TRUE(WaitFor([&] {
      const Grab g = PanelGrab(desk, a);
      return ThumbInk(g, 0) > kThumbW * kThumbH / 2 && ThumbInk(g, 1) == 0;
    })) << "A's album grid shows one picture:\n"
        << screen.Describe();
  }

  {
    SCOPED_TRACE("refused");
    PressSnap(desk, a, kSend);
    const auto offer = desk.WaitBox(b);
    ASSERT_TRUE(offer) << "B was asked (61126):\n" << screen.Describe();
    ASSERT_TRUE(desk.PressUntilGone(*offer, [&] { PressBoxButton(screen, *offer, 1, 2); })) << screen.Describe();
    const auto told = desk.WaitBox(a);
    ASSERT_TRUE(told) << "A was told B refused (61418):\n" << screen.Describe();
    ASSERT_TRUE(desk.PressUntilGone(*told, [&] { PressBoxButton(screen, *told, 0, 1); })) << screen.Describe();
    EXPECT_FALSE(InSnapshotView(desk, b)) << "B stays where it was";
    EXPECT_TRUE(AlbumFiles(b).empty());
    // A is back on its album grid, once it has drawn it again.
    EXPECT_TRUE(WaitFor([&] {
      const Grab g = PanelGrab(desk, a);
      return ThumbInk(g, 0) > kThumbW * kThumbH / 2 && ThumbInk(g, 1) == 0;
    })) << "A's album grid shows one picture:\n"
        << screen.Describe();
  }

  Grab shownAtB;
  {
    SCOPED_TRACE("accepted");
    PressSnap(desk, a, kSend);
    const auto offer = desk.WaitBox(b);
    ASSERT_TRUE(offer) << "B was asked (61126):\n" << screen.Describe();
    ASSERT_TRUE(desk.PressUntilGone(*offer, [&] { PressBoxButton(screen, *offer, 0, 2); })) << screen.Describe();
    // B's panel shows the banner while the picture comes, then the picture itself, which carries A's
    // camera frame number. B's album of one is nearly full as the picture begins: the notice is
    // confirmed as it comes.
    bool banner = false, shown = false;
    const auto until = std::chrono::steady_clock::now() + kLimit;
    // Looked at as often as it can be: the banner shows only while the picture travels.
    WaitFor([&] { return InSnapshotView(desk, b); });
    Raise(b.main);
    const Client at = SnapClient(desk, b);
    while (!shown && std::chrono::steady_clock::now() < until) {
      if (ConfirmNotices(desk, b, 0) > 0) Raise(b.main);
      const Grab g = screen.Take(at.left + kPanel.left, at.top + kPanel.top, kPanel.width, kPanel.height);
      banner = banner || Count(g, 0, 0, g.w, g.h, [](uint32_t v) { return v == kBanner; }) > g.w * g.h / 2;
      // A's camera, shown before the banner and under it as the banner goes, carries numbers too: the
      // kept picture is the one after the banner that stands still.
      if (banner && MatchCamera(FromGrab(g, g.x, g.y, g.w, g.h)).frame >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        shown = screen.Take(g.x, g.y, g.w, g.h).pixels == g.pixels;
      }
      if (shown) shownAtB = g;
    }
    ASSERT_TRUE(shown) << "B shows the picture:\n" << screen.Describe();
    EXPECT_TRUE(banner) << "B's banner showed while the picture came";
    ConfirmNotices(desk, b, 2);
    // A is back on its album grid.
    EXPECT_TRUE(WaitFor([&] {
      const Grab g = PanelGrab(desk, a);
      return ThumbInk(g, 0) > kThumbW * kThumbH / 2 && ThumbInk(g, 1) == 0;
    })) << screen.Describe();
  }

  {
    SCOPED_TRACE("B's album is full");
    PressSnap(desk, a, kSend);
    // Within the session B accepted the picture is offered to B's album at once, unasked.
    const auto told = desk.WaitBox(a);
    ASSERT_TRUE(told) << "A was told B's album is full (61407):\n" << screen.Describe();
    ASSERT_TRUE(desk.PressUntilGone(*told, [&] { PressBoxButton(screen, *told, 0, 1); })) << screen.Describe();
    EXPECT_LE(ConfirmNotices(desk, b, 3), 1) << "B's album-full notice";
  }

  // Leaving the snapshot view commits each album: A's picture and B's copy of it.
  PressSnap(desk, a, kBackToVideo);
  PressSnap(desk, b, kBackToVideo);
  ASSERT_TRUE(WaitFor([&] { return AlbumFiles(a).size() == 1 && AlbumFiles(b).size() == 1; }))
      << AlbumFiles(a).size() << " and " << AlbumFiles(b).size() << " files";
  EXPECT_EQ(AlbumFiles(a).front(), "00000001.bmp");
  EXPECT_EQ(AlbumFiles(b).front(), "00000001.bmp");
  const auto taken = ReadBmp(AlbumFolder(a) + "/00000001.bmp");
  const auto received = ReadBmp(AlbumFolder(b) + "/00000001.bmp");
  ASSERT_TRUE(taken && received);
  EXPECT_EQ(taken->width, 320);
  EXPECT_EQ(taken->height, 240);
  EXPECT_EQ(taken->bits, 24);
  const CameraMatch camera = MatchCamera(*taken);
  EXPECT_GE(camera.frame, 0) << "A's picture carries its camera frame's number";
  EXPECT_GE(camera.psnr, 36.0) << "A's picture is its camera's frame";
  EXPECT_EQ(received->width, 320);
  EXPECT_EQ(received->height, 240);
  EXPECT_EQ(received->bits, 24);
  const double floor = StillFloor(*taken);
  EXPECT_GE(LumaPsnr(*received, *taken), floor) << "B's picture is A's, within the still floor";
  EXPECT_GE(LumaPsnr(FromGrab(shownAtB, shownAtB.x, shownAtB.y, shownAtB.w, shownAtB.h), *received), 40.0)
      << "B showed the picture it kept";
  HangUp(desk, a, b);
  if (HasFatalFailure()) return;

  {
    SCOPED_TRACE("read back");
    for (Side* s : {&a, &b}) {
      ExitFromCallMenu(desk, *s);
      if (HasFatalFailure()) return;
      // The dialog comes back where it was left.
      const auto at = [&](const char* name) { return std::stoi(desk.Read(*s, false, kShellKey, name).substr(2)); };
      s->x = at("AppXPosition");
      s->y = at("AppYPosition");
      desk.StartProgram(*s);
      ASSERT_TRUE(desk.FindMain(*s, why)) << why;
    }
    for (auto [s, picture] : {std::pair{&a, &*taken}, std::pair{&b, &*received}}) {
      SCOPED_TRACE(s->label);
      ASSERT_TRUE(ChooseSnapshotView(desk, *s)) << screen.Describe();
      // A restarted program shows its album one a page, a still picture in place of the moving
      // preview (a press as the view opens may find its button not shown yet); Thumbnails, where One
      // a Page would stand on the grid, goes to the grid.
      bool album = false;
      for (int i = 0; i < 4 && !album; ++i) {
        PressSnap(desk, *s, kAlbumMode);
        album = WaitFor([&] { return !Moving(desk, *s, kPanel); }, std::chrono::seconds(5));
      }
      ASSERT_TRUE(album) << "the album shown:\n" << screen.Describe();
      PressSnap(desk, *s, kOtherAlbumView);
      ASSERT_TRUE(WaitFor([&] {
        const Grab g = PanelGrab(desk, *s);
        return ThumbInk(g, 0) > kThumbW * kThumbH / 2 && ThumbInk(g, 1) == 0;
      })) << "the album grid shows one picture:\n"
          << screen.Describe();
      // The thumbnail is the picture made small.
      EXPECT_GE(LumaPsnr(Thumb(PanelGrab(desk, *s), 0), Scale(*picture, kThumbW, kThumbH)), 40.0);
      PressSnap(desk, *s, kBackToVideo);
    }
  }
}

// B started in the snapshot view over an album folder that already holds `pictures` pattern pictures,
// named as the program names its own.
testing::AssertionResult StartWithAlbum(Desk& desk, Side& b, int pictures) {
  std::string why;
  if (!(desk.Install(why) && desk.StartScreen(why) && desk.StartProbe(b, why)))
    return testing::AssertionFailure() << why;
  std::filesystem::create_directories(AlbumFolder(b));
  for (int i = 1; i <= pictures; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "/%08d.bmp", i);
    if (!WriteBmp(AlbumFolder(b) + name, Pattern(320, 240, i)))
      return testing::AssertionFailure() << "cannot write " << AlbumFolder(b) << name;
  }
  desk.StartProgram(b);
  if (!(desk.PassSetUpWizard({&b}, why) && desk.FindMain(b, why))) return testing::AssertionFailure() << why;
  if (!ChooseSnapshotView(desk, b)) return testing::AssertionFailure() << desk.screen().Describe();
  return testing::AssertionSuccess();
}

// Files dropped on B's album grid with the system's tool, as a file manager drops them: a picture of
// the album's size is moved in, with Ctrl copied in; a text file and a picture of another size are
// refused; at 36 pictures a drop is refused with one album-full notice. The 33 pictures B's folder
// holds before it starts bring the album near its end.
TEST(UiSnap, FilesDroppedOnTheAlbumAreMovedOrCopiedInOrRefused) {
  Desk desk;
  Side b{"B", "b", Address(102, 102), "Bertil", kBx, kBy};
  ASSERT_TRUE(StartWithAlbum(desk, b, 33));
  Screen& screen = desk.screen();
  PressSnap(desk, b, kAlbumMode);
  // 33 pictures: nine rows, so the grid has its scroll bar and narrower columns.
  const int column = (320 - 16) / 4;
  ASSERT_TRUE(WaitFor([&] { return ThumbInk(PanelGrab(desk, b), 0, column) > kThumbW * kThumbH / 2; }))
      << screen.Describe();

  const std::string drive = b.rootPath() + "/drive_c";
  const int x = kPanel.left + kPanel.width / 2, y = kPanel.top + kPanel.height / 2;
  // The drop waits for B's answer, which comes once its person has read a notice: the notices are
  // confirmed meanwhile, and counted.
  const auto drop = [&](const std::string& file, bool ctrl, int* notices) {
    auto effect = std::async(std::launch::async, [&] { return DropOn(desk, b, x, y, {file}, ctrl); });
    int n = 0;
    while (effect.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
      n += ConfirmNotices(desk, b, 0);
    n += ConfirmNotices(desk, b, 1);
    if (notices) *notices = n;
    return effect.get();
  };
  {
    SCOPED_TRACE("refused files");
    { std::ofstream(drive + "/notes.txt") << "not a picture"; }
    ASSERT_TRUE(WriteBmp(drive + "/large.bmp", Pattern(640, 480, 7)));
    EXPECT_EQ(drop("C:\\notes.txt", false, nullptr), "none");
    EXPECT_EQ(drop("C:\\large.bmp", false, nullptr), "none");
    EXPECT_TRUE(std::filesystem::exists(drive + "/notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(drive + "/large.bmp"));
    EXPECT_EQ(AlbumFiles(b).size(), 33u);
  }
  const Picture moved = Pattern(320, 240, 40), copied = Pattern(320, 240, 41);
  {
    SCOPED_TRACE("moved in");
    ASSERT_TRUE(WriteBmp(drive + "/moved.bmp", moved));
    int notices = 0;
    EXPECT_EQ(drop("C:\\moved.bmp", false, &notices), "move");
    EXPECT_EQ(notices, 1) << "the album is nearly full";
    // The tool deleted its file after the answer; the album's own file was there before it.
    EXPECT_FALSE(std::filesystem::exists(drive + "/moved.bmp"));
    const auto kept = ReadBmp(AlbumFolder(b) + "/00000034.bmp");
    ASSERT_TRUE(kept) << AlbumFiles(b).size() << " files";
    EXPECT_EQ(LumaPsnr(*kept, moved), 99);
  }
  {
    SCOPED_TRACE("copied in");
    ASSERT_TRUE(WriteBmp(drive + "/copied.bmp", copied));
    int notices = 0;
    EXPECT_EQ(drop("C:\\copied.bmp", true, &notices), "copy");
    EXPECT_EQ(notices, 1) << "the album is nearly full";
    EXPECT_TRUE(std::filesystem::exists(drive + "/copied.bmp")) << "the source keeps its file";
    const auto kept = ReadBmp(AlbumFolder(b) + "/00000035.bmp");
    ASSERT_TRUE(kept) << AlbumFiles(b).size() << " files";
    EXPECT_EQ(LumaPsnr(*kept, copied), 99);
  }
  {
    SCOPED_TRACE("a full album");
    ASSERT_TRUE(WriteBmp(drive + "/third.bmp", Pattern(320, 240, 42)));
    ASSERT_EQ(drop("C:\\third.bmp", false, nullptr), "move");  // the 36th
    int notices = 0;
    EXPECT_EQ(drop("C:\\copied.bmp", false, &notices), "none");
    EXPECT_EQ(notices, 1) << "the album-full notice, once";
    EXPECT_TRUE(std::filesystem::exists(drive + "/copied.bmp"));
    EXPECT_EQ(AlbumFiles(b).size(), 36u);
  }
}

// Whether B shows its receiving banner over the panel now.
bool ShowsBanner(Desk& desk, Side& b) {
  if (!InSnapshotView(desk, b)) return false;
  const Grab g = PanelGrab(desk, b);
  return Count(g, 0, 0, g.w, g.h, [](uint32_t v) { return v == kBanner; }) > g.w * g.h / 2;
}

// A peer that skips the session, ignores B's No, or goes on after ending the session itself: each
// picture query is answered 2, each picture is dropped, and B shows nothing of it. The end of the call
// commits B's album, which is empty still.
TEST(UiSnap, APeerWithoutConsentGetsNoPictureIn) {
  Desk desk;
  Side b{"B", "b", Address(103, 102), "Bertil", kBx, kBy};
  b.settings = {kPeerBandwidth};
  std::string why;
  ASSERT_TRUE(desk.StartAll({&b}, why)) << why;
  Screen& screen = desk.screen();
  StillPeer peer(Address(103, 101));
  PeerCalls(desk, peer, b);
  if (HasFatalFailure()) return;
  const auto pictureDropped = [&](const char* when) {
    EXPECT_EQ(peer.Do("stillsend"), "stillsend 0 0") << when;
    peer.Expect(StillPeer::Event(ZQV_CB_TX_TO_TX_STILL_DONE_SENDING));
    EXPECT_FALSE(desk.WaitBox(b, 3)) << when << ": B asked nothing:\n" << screen.Describe();
    EXPECT_FALSE(ShowsBanner(desk, b)) << when;
  };
  {
    SCOPED_TRACE("no session");
    const size_t mark = peer.Lines().size();
    EXPECT_EQ(peer.Do("stillquery 1"), "stillquery 0");
    EXPECT_EQ(peer.ResponseAfter(mark), "2");
    EXPECT_FALSE(desk.WaitBox(b, 3)) << "B asked nothing:\n" << screen.Describe();
    pictureDropped("no session");
  }
  {
    SCOPED_TRACE("after B's No");
    size_t mark = peer.Lines().size();
    EXPECT_EQ(peer.Do("stillask"), "stillask 0");
    const auto offer = desk.WaitBox(b);
    ASSERT_TRUE(offer) << "B was asked (61126):\n" << screen.Describe();
    ASSERT_TRUE(desk.PressUntilGone(*offer, [&] { PressBoxButton(screen, *offer, 1, 2); })) << screen.Describe();
    EXPECT_EQ(peer.ResponseAfter(mark), "0");
    mark = peer.Lines().size();
    EXPECT_EQ(peer.Do("stillquery 1"), "stillquery 0");
    EXPECT_EQ(peer.ResponseAfter(mark), "2");
    pictureDropped("after the No");
  }
  {
    SCOPED_TRACE("after the session ended");
    size_t mark = peer.Lines().size();
    EXPECT_EQ(peer.Do("stillask"), "stillask 0");
    const auto offer = desk.WaitBox(b);
    ASSERT_TRUE(offer) << "B was asked (61126):\n" << screen.Describe();
    ASSERT_TRUE(desk.PressUntilGone(*offer, [&] { PressBoxButton(screen, *offer, 0, 2); })) << screen.Describe();
    EXPECT_EQ(peer.ResponseAfter(mark), "1");
    EXPECT_EQ(peer.Do("stillshutdown"), "stillshutdown 0");
    EXPECT_TRUE(WaitFor([&] { return !ShowsBanner(desk, b); })) << "B's banner goes with the session";
    mark = peer.Lines().size();
    EXPECT_EQ(peer.Do("stillquery 1"), "stillquery 0");
    EXPECT_EQ(peer.ResponseAfter(mark), "2") << peer.Stills();
    pictureDropped("after the session");
  }
  PeerHangsUp(desk, peer, b);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(AlbumFiles(b).empty());
}

// The call ends while B receives a picture it accepted, a quarter of it come: B ends its session, its
// banner goes, nothing half-received lands in its album folder, and the program ends cleanly after.
TEST(UiSnap, TheCallEndingDuringAReceiveLeavesNothingHalfWritten) {
  Desk desk;
  Side b{"B", "b", Address(104, 102), "Bertil", kBx, kBy};
  b.settings = {kPeerBandwidth};
  std::string why;
  ASSERT_TRUE(desk.StartAll({&b}, why)) << why;
  Screen& screen = desk.screen();
  StillPeer peer(Address(104, 101));
  PeerCalls(desk, peer, b);
  if (HasFatalFailure()) return;
  size_t mark = peer.Lines().size();
  EXPECT_EQ(peer.Do("stillask"), "stillask 0");
  const auto offer = desk.WaitBox(b);
  ASSERT_TRUE(offer) << "B was asked (61126):\n" << screen.Describe();
  ASSERT_TRUE(desk.PressUntilGone(*offer, [&] { PressBoxButton(screen, *offer, 0, 2); })) << screen.Describe();
  EXPECT_EQ(peer.ResponseAfter(mark), "1");
  mark = peer.Lines().size();
  EXPECT_EQ(peer.Do("stillquery 1"), "stillquery 0");
  EXPECT_EQ(peer.ResponseAfter(mark), "4");
  EXPECT_EQ(peer.Do("stillsendhold"), "stillsendhold 0 held=1");
  EXPECT_TRUE(WaitFor([&] { return ShowsBanner(desk, b); })) << "B shows the picture coming:\n" << screen.Describe();
  PeerHangsUp(desk, peer, b, false);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(WaitFor([&] { return !ShowsBanner(desk, b); })) << "B's banner goes with the call";
  EXPECT_TRUE(AlbumFiles(b).empty());
  ExitFromCallMenu(desk, b);
  EXPECT_TRUE(AlbumFiles(b).empty());
}

// A picture dragged with the pointer from B's album grid onto a window of another program of B's root
// that takes files, as a file manager's folder does: the target gets the name of a file that holds the
// picture; the album keeps it, and no drag file is left behind.
TEST(UiSnap, APictureDraggedOutOfTheAlbumReachesAnotherProgramAsAFile) {
  Desk desk;
  Side b{"B", "b", Address(105, 102), "Bertil", kBx, kBy};
  ASSERT_TRUE(StartWithAlbum(desk, b, 2));
  Screen& screen = desk.screen();
  // The grid: two thumbnails and nothing in the third cell (the moving preview and the single picture
  // fill the panel). A press as the view opens may find its button not shown yet.
  const auto grid = [&] {
    const Grab g = PanelGrab(desk, b);
    return ThumbInk(g, 1) > kThumbW * kThumbH / 2 && ThumbInk(g, 2) == 0;
  };
  for (int i = 0; i < 4 && !grid(); ++i) {
    PressSnap(desk, b, kAlbumMode);
    if (WaitFor([&] { return !Moving(desk, b, kPanel); }, std::chrono::seconds(5)) && !grid())
      PressSnap(desk, b, kOtherAlbumView);
    WaitFor(grid, std::chrono::seconds(3));
  }
  ASSERT_TRUE(grid()) << "the album grid:\n" << screen.Describe();

  // The folder's window, left of B's dialog where no other window is.
  constexpr int kTx = 20, kTy = 300, kTw = 300, kTh = 200;
  qztest::ChildProcess folder(qztest::SelfPath(),
                              {"--qztest-role=folder_target", std::to_string(kTx), std::to_string(kTy),
                               std::to_string(kTw), std::to_string(kTh)},
                              b.rootPath());
  std::string line;
  ASSERT_TRUE(folder.ReadLine(line, 30000) && line == "ready") << line;

  // The second picture: clicked first (selected, and the dialog active), then dragged.
  const Client c = SnapClient(desk, b);
  const int x = c.left + kPanel.left + kCell + kCell / 2, y = c.top + kPanel.top + kCell / 2;
  Raise(b.main);
  screen.Click(b.main, x, y, false);
  // Past the double-click time, or the drag's press would open the picture instead.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  bool entered = false;
  DragWithPointer(x, y, kTx + kTw / 2, kTy + kTh / 2,
                  [&] { return entered = entered || (folder.ReadLine(line, 100) && line == "enter"); });
  EXPECT_TRUE(entered) << "the drag reached the folder's window:\n" << screen.Describe();
  ASSERT_TRUE(folder.ReadLine(line, 30000)) << "the folder was given a file";
  EXPECT_EQ(Nth(line, 0), "dropped") << line;
  EXPECT_EQ(Nth(line, 1), "1") << "the folder copied it: " << line;
  const auto dragged = ReadBmp(b.rootPath() + "/drive_c/dragged.bmp");
  ASSERT_TRUE(dragged) << line;
  EXPECT_EQ(LumaPsnr(*dragged, Pattern(320, 240, 2)), 99) << "the file holds the second picture";
  folder.Finish(10000);

  // The album keeps both pictures (copy is all a drag out offers); the drag file is gone.
  EXPECT_GT(ThumbInk(PanelGrab(desk, b), 1), kThumbW * kThumbH / 2);
  const std::string name = line.size() > 10 ? line.substr(10) : "";
  EXPECT_EQ(name.rfind(b.rootPath() + "/", 0), 0u) << name;
  EXPECT_FALSE(std::filesystem::exists(name)) << name;
  PressSnap(desk, b, kBackToVideo);
  EXPECT_EQ(AlbumFiles(b), (std::vector<std::string>{"00000001.bmp", "00000002.bmp"}));
}

}  // namespace

QZTEST_CHILD_ROLE(video_machine) { return ipvideo::RunVideoMachine(args); }

// A folder's window of its own, at the place the arguments give: each file dropped on it is copied to
// C:\dragged.bmp at once, as the source deletes its file when the drag ends. It prints "ready", "enter"
// when a drag first comes over it, and "dropped <1 copied, 0 not> <the file's host path>".
namespace {
class FolderTarget : public qz::com::Object<IDropTarget> {
 public:
  HRESULT DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
    qztest::PrintLine("enter");
    *effect &= DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT DragOver(DWORD, POINTL, DWORD* effect) override {
    *effect &= DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT DragLeave() override { return S_OK; }
  HRESULT Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    std::vector<uint8_t> block;
    std::string name;
    if (qz::com::DataBytes(data, CF_HDROP, block)) {
      HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, block.size());
      std::memcpy(GlobalLock(h), block.data(), block.size());
      GlobalUnlock(h);
      char path[MAX_PATH] = {};
      if (DragQueryFileA(h, 0xFFFFFFFFu, nullptr, 0) == 1) DragQueryFileA(h, 0, path, sizeof path);
      GlobalFree(h);
      name = path;
    }
    const bool copied = !name.empty() && CopyFileA(name.c_str(), "C:\\dragged.bmp", FALSE);
    qztest::PrintLine(std::string("dropped ") + (copied ? "1 " : "0 ") + (name.empty() ? "-" : qz::ToHostPath(name)));
    *effect &= DROPEFFECT_COPY;
    return S_OK;
  }
};
constexpr UINT kFolderQuit = WM_APP + 7;
LRESULT FolderProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kFolderQuit) PostQuitMessage(0);
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}
}  // namespace

QZTEST_CHILD_ROLE(folder_target) {
  if (args.size() != 4 || OleInitialize(nullptr) != S_OK) return 10;
  WNDCLASSA wc{};
  wc.lpfnWndProc = FolderProc;
  wc.lpszClassName = "UiSnapFolder";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "UiSnapFolder", "folder", WS_POPUP | WS_VISIBLE, std::stoi(args[0]), std::stoi(args[1]),
                           std::stoi(args[2]), std::stoi(args[3]), nullptr, nullptr, nullptr, nullptr);
  auto* target = new FolderTarget;
  if (w == nullptr || RegisterDragDrop(w, target) != S_OK) return 11;
  qztest::PrintLine("ready");
  // Its input closed, it leaves.
  std::thread input([w] {
    for (std::string line; std::getline(std::cin, line);) {
    }
    PostMessageA(w, kFolderQuit, 0, 0);
  });
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  input.join();
  RevokeDragDrop(w);
  target->Release();
  DestroyWindow(w);
  OleUninitialize();
  return 0;
}
