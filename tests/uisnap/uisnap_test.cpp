// Pictures between two installed copies of the program, A and B, each in a root of its own with its own
// loopback address, both on one Xvfb, driven only through XTest and the system's tool
// (tests/support/ui_driver.h, ui_driver_snap.h): a picture taken in A's snapshot view during a video
// call, sent to B, refused and accepted there, kept in both albums across a restart; and files dropped
// on B's album as a file manager drops them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "core/convert.h"
#include "core/h263codec.h"
#include "core/stream.h"
#include "core/synthcam.h"
#include "loopback.h"
#include "ui_driver.h"
#include "ui_driver_snap.h"

#include <X11/keysym.h>

namespace {

using namespace qztest::ui;
using namespace qztest::ui::snap;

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

// Video added from `from` in a connected call: the Video button offers it, the other side's box asks
// and Yes accepts; both reach 10.
void AddVideo(Desk& desk, Side& from, Side& to) {
  Screen& screen = desk.screen();
  std::optional<XWin> offer;
  for (int i = 0; i < 4 && !offer; ++i) {
    if (from.probe->Do("state") != "state 5") break;
    desk.Press(from, kVideoButton);
    offer = desk.WaitBox(to, 6);
  }
  if (!offer) offer = desk.WaitBox(to);
  ASSERT_TRUE(offer) << to.label << " was asked to add video:\n" << screen.Describe();
  ASSERT_TRUE(desk.PressUntilGone(*offer, [&] { PressBoxButton(screen, *offer, 0, 2); })) << screen.Describe();
  desk.ExpectState(to, 10);
  desk.ExpectState(from, 10);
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

// The Call menu's Exit (a click on the menu bar's Call, then End and Return) and Yes in the box it asks;
// the program ends with 0.
void Exit(Desk& desk, Side& s) {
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

// A box of the side's (a window of the program's caption that is neither its dialog nor the menu frame
// glued over the dialog's top), looked for once.
std::optional<XWin> BoxNow(Desk& desk, Side& s) {
  desk.MainClient(s);
  for (const XWin& w : desk.screen().Windows())
    if (desk.screen().Base(w.id) == s.base && w.name == "Ombrel" && w.id != s.main.id &&
        !(w.x + w.w == s.main.x + s.main.w && w.y < s.main.y + 60))
      return w;
  return std::nullopt;
}

// Every box the side shows now, and then within `seconds`, is confirmed (its notices of a nearly full
// or full album); how many there were.
int ConfirmNotices(Desk& desk, Side& s, int seconds) {
  int n = 0;
  for (auto box = BoxNow(desk, s); box || (seconds > 0 && (box = desk.WaitBox(s, seconds))); box = BoxNow(desk, s)) {
    ++n;
    if (!desk.PressUntilGone(*box, [&] { PressBoxButton(desk.screen(), *box, 0, 1); })) break;
  }
  return n;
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
      Exit(desk, *s);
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

// Files dropped on B's album grid with the system's tool, as a file manager drops them: a picture of
// the album's size is moved in, with Ctrl copied in; a text file and a picture of another size are
// refused; at 36 pictures a drop is refused with one album-full notice. The 33 pictures B's folder
// holds before it starts bring the album near its end.
TEST(UiSnap, FilesDroppedOnTheAlbumAreMovedOrCopiedInOrRefused) {
  Desk desk;
  Side b{"B", "b", Address(102, 102), "Bertil", kBx, kBy};
  std::string why;
  ASSERT_TRUE(desk.Install(why) && desk.StartScreen(why) && desk.StartProbe(b, why)) << why;
  std::filesystem::create_directories(AlbumFolder(b));
  for (int i = 1; i <= 33; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "/%08d.bmp", i);
    ASSERT_TRUE(WriteBmp(AlbumFolder(b) + name, Pattern(320, 240, i)));
  }
  desk.StartProgram(b);
  ASSERT_TRUE(desk.PassSetUpWizard({&b}, why) && desk.FindMain(b, why)) << why;
  Screen& screen = desk.screen();
  ASSERT_TRUE(ChooseSnapshotView(desk, b)) << screen.Describe();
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

}  // namespace
