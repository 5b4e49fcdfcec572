// The video windows of two installed copies of the program, A and B, each in a root of its own with its
// own loopback address, both on one Xvfb, driven only through XTest (tests/support/ui_driver.h). What the
// screen shows is checked pixel for pixel against pictures rebuilt in the test: the synthetic camera's
// frames, the decodes of what the other side sent, and the call-state pictures the program draws.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <X11/keysym.h>

#include "core/convert.h"
#include "core/synthcam.h"
#include "loopback.h"
#include "recording.h"
#include "ui_driver.h"
#include "ui_driver_calls.h"
#include "ui_driver_video.h"

namespace {

using namespace qztest::ui;

// Where each dialog is placed: apart on the screen and below the call controls' panels (see uicalls).
constexpr int kAx = 20, kAy = 110, kBx = 540, kBy = 110;
// The camera's frame period when nothing asks for another, in microseconds.
constexpr uint32_t kPeriodUs = 66667;
// The privacy button: the picture paused (and the microphone muted), pressed again both back.
constexpr Button kPrivacyButton{52, 178, 88, 26};
// The call-state picture that stands in for a paused camera.
constexpr int kPausedPicture = 11;
// The luma floor of a received camera picture against the camera's own frame at the call's size.
constexpr double kReceivedFloorDb = 28.0;
// The floor of a received still of a call-state picture against the picture itself.
constexpr double kStillFloorDb = 24.0;
// The video control's settings in each root.
constexpr char kZqvKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\zqv";

// Each test's net: three digits, as the call dialog's octet fields move on after three.
int NetOf(const std::string& test) {
  static const std::pair<const char*, int> nets[] = {
      {"TheDockedLocalFrameShowsTheCameraMirroredAsSetAndThePausePictureWhilePaused", 101},
      {"EachSidesRemoteWindowShowsTheOthersCameraAndAPauseArrivesAsAStill", 102},
      {"AsLiveCameraInTheSnapshotViewShowsOnBAsThePictureOfALiveCamera", 104},
      {"AsLargeSizeShowsTheSizePictureUntilBsCameraComesAtTheNewSize", 105},
      {"WithoutItsCameraASendsTheNoCameraPictureAndClosesItsVideoAfterTheCall", 106},
  };
  for (const auto& [name, net] : nets)
    if (test == name) return net;
  ADD_FAILURE() << test << " has no net of its own";
  return 200;
}

// The two video areas of a side's main dialog on the screen, right of its buttons (whose flashing would
// count as movement): the remote picture in the upper part, the docked local one below it.
constexpr int kVideoColumn = 200;
Rect RemoteArea(const Side& s) { return {s.main.x + kVideoColumn, s.main.y + 40, s.main.w - kVideoColumn, 250}; }
Rect LocalArea(const Side& s) {
  return {s.main.x + kVideoColumn, s.main.y + 290, s.main.w - kVideoColumn, s.main.h - 290};
}
std::string Describe(const Rect& r) {
  return std::to_string(r.w) + "x" + std::to_string(r.h) + " at " + std::to_string(r.x) + "," + std::to_string(r.y);
}

// The dialog's status bar comes up over the bottom of the local picture at its large size when its text
// changes (as the pause changes it): the rows of a local picture nothing else draws over.
constexpr int kStatusBarTop = 128;
// In a call the sound meter and the processor's badge come up from this row.
constexpr int kMeterTop = 100;
Rect Clear(const Rect& r) { return {r.x, r.y, r.w, std::min(r.h, kStatusBarTop)}; }
Picture Top(const Picture& p, int rows) {
  Picture out{p.w, std::min(p.h, rows), {}};
  out.pixels.assign(p.pixels.begin(), p.pixels.begin() + static_cast<ptrdiff_t>(out.w) * out.h);
  return out;
}

// Where the side's camera plays within `area`: the rectangle that keeps changing, the same twice running
// (the dialog lays itself out again after it is first shown).
Rect FindVideo(Desk& desk, const Side& s, const Rect& area) {
  Rect r, last;
  WaitFor([&] {
    last = r;
    r = MovingRect(desk.screen(), area);
    return r.w > 0 && r.x == last.x && r.y == last.y && r.w == last.w && r.h == last.h;
  });
  EXPECT_GT(r.w, 0) << s.label << ": nothing moves in its video area:\n" << desk.screen().Describe();
  return r;
}

// The local picture as the screen shows it is the camera frame of the number it shows, captured and
// drawn at the window's size, turned left to right exactly when `mirrored` (above the status bar): its
// number, or -1 (a failure).
int64_t ExpectCamera(Desk& desk, const Side& s, const Rect& r, bool mirrored) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const Grab g = desk.screen().Take(r.x, r.y, r.w, r.h);
    const int64_t n = zqv::ReadFrameNumber(RgbOf(g, r, mirrored));
    if (n < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    const Picture want =
        Top(CameraAsDrawn(static_cast<uint32_t>(n), r.w, r.h, kPeriodUs, mirrored, r.w, r.h), Clear(r).h);
    const size_t bad = Mismatches(g, r.x, r.y, want);
    if (bad != 0) {
      ADD_FAILURE() << s.label << ": frame " << n << " differs in " << bad << " pixels";
      return -1;
    }
    const Picture turned =
        Top(CameraAsDrawn(static_cast<uint32_t>(n), r.w, r.h, kPeriodUs, !mirrored, r.w, r.h), Clear(r).h);
    EXPECT_GT(Mismatches(g, r.x, r.y, turned), 0u) << s.label << ": the picture is not turned the other way";
    return n;
  }
  ADD_FAILURE() << s.label << ": no camera frame's number reads in its local picture " << Describe(r) << ":\n"
                << desk.screen().Describe();
  return -1;
}

// Whether the screen comes to show `want` exactly at `r`, above the status bar (or above row `rows`).
bool ShowsPicture(Desk& desk, const Rect& r, const Picture& want, int rows = kStatusBarTop) {
  const Picture above = Top(want, std::min(Clear(r).h, rows));
  return WaitFor([&] { return Mismatches(desk.screen().Take(r.x, r.y, r.w, r.h), r.x, r.y, above) == 0; });
}

// ctest runs each test in a process of its own, side by side: each takes a net of its own. A run of the
// whole program starts the pair once, on the net of its first test, and every test uses it.
class UiVideo : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    for (Side* s : {a_, b_}) delete s;
    a_ = b_ = nullptr;
    delete desk_;
    desk_ = nullptr;
  }
  void SetUp() override {
    if (!desk_) {
      const int net = NetOf(::testing::UnitTest::GetInstance()->current_test_info()->name());
      desk_ = new Desk;
      a_ = new Side{"A", "a", qztest::LoopbackAddress(qztest::LoopbackRange::UiVideo, net, 101), "Annika", kAx, kAy};
      b_ = new Side{"B", "b", qztest::LoopbackAddress(qztest::LoopbackRange::UiVideo, net, 102), "Bertil", kBx, kBy};
      // A's own picture mirrored, B's not; both keep what they send and decode.
      a_->settings.push_back(Number(false, kShellKey, "MirrorLocalVideo", 1));
      b_->settings.push_back(Number(false, kShellKey, "MirrorLocalVideo", 0));
      for (Side* s : {a_, b_}) s->settings.push_back(Number(true, kZqvKey, "TestRecording", 1));
      std::string why;
      ready_ = desk_->StartAll({a_, b_}, why);
      ASSERT_TRUE(ready_) << why;
    }
    ASSERT_TRUE(ready_);
  }

  static Desk* desk_;
  static Side *a_, *b_;
  static bool ready_;
};
Desk* UiVideo::desk_ = nullptr;
Side *UiVideo::a_ = nullptr, *UiVideo::b_ = nullptr;
bool UiVideo::ready_ = false;

// At start each side's camera is on and its docked local frame shows it: A's turned left to right
// (MirrorLocalVideo 1), B's as it comes (0). A's privacy button pauses the picture, which shows the
// pause picture as the program draws it at the window's size; pressed again, the live camera is back (started afresh).
TEST_F(UiVideo, TheDockedLocalFrameShowsTheCameraMirroredAsSetAndThePausePictureWhilePaused) {
  const Rect ra = FindVideo(*desk_, *a_, LocalArea(*a_)), rb = FindVideo(*desk_, *b_, LocalArea(*b_));
  ASSERT_GT(ra.w, 0);
  ASSERT_GT(rb.w, 0);
  EXPECT_EQ(ra.w * 3, ra.h * 4) << "the local picture is 4:3";
  const int64_t first = ExpectCamera(*desk_, *a_, ra, true);
  ExpectCamera(*desk_, *b_, rb, false);
  // A later frame within a few seconds: a loaded machine may show the same one twice in a row.
  int64_t later = first;
  for (int i = 0; i < 30 && later <= first; ++i) {
    later = ExpectCamera(*desk_, *a_, ra, true);
    if (later <= first) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GT(later, first) << "the picture moves on";

  const Picture paused = StatePicture(QZRESEN_FILE, kPausedPicture, ra.w, ra.h);
  ASSERT_FALSE(paused.empty());
  desk_->Press(*a_, kPrivacyButton);
  EXPECT_TRUE(ShowsPicture(*desk_, ra, paused)) << "A shows the pause picture:\n" << desk_->screen().Describe();
  EXPECT_EQ(MovingRect(desk_->screen(), Clear(ra)).w, 0) << "nothing moves in the picture while paused";
  ExpectCamera(*desk_, *b_, rb, false);

  desk_->Press(*a_, kPrivacyButton);
  // The camera starts again: its frames count from 0 once more.
  EXPECT_GE(ExpectCamera(*desk_, *a_, ra, true), 0) << "the live picture again";
}

// The newest file of `folder` whose name ends in `suffix` (the instances name their recordings).
std::string Recording(const std::string& folder, const std::string& suffix) {
  std::string found;
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = e.path().filename().string();
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      found = e.path().string();
  }
  return found;
}
std::string RecordFolder(const Side& s) { return s.rootPath() + "/drive_c/zqv-record"; }

// `shower`'s remote picture at `r` shows `sender`'s camera: its pixels equal one of the pictures a decode
// of what the sender sent gives, drawn at the window's size, which is a picture the shower decoded too,
// and that picture meets the floor against the sender's camera frame of the number it shows. The frame's
// number, or -1 (a failure). Only pictures at least `minWidth` wide count.
int64_t ExpectRemoteCamera(Desk& desk, const Side& shower, const Side& sender, const Rect& r, int minWidth = 0) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const Grab g = desk.screen().Take(r.x, r.y, r.w, r.h);
    // What was drawn was recorded before it: a moment for the recordings to reach their files.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<zqv::I420Frame> sent = DecodeSentPictures(Recording(RecordFolder(sender), "-sent.bin"));
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
      if (it->width < minWidth || Mismatches(g, r.x, r.y, DecodedAsDrawn(*it, r.w, r.h)) != 0) continue;
      const std::vector<zqv::DecodedPicture> shown =
          zqv::ReadDecodedLog(Recording(RecordFolder(shower), "-decoded.bin"));
      const zqv::DecodedPicture picture{it->width, it->height, zqv::PictureDigest(*it)};
      EXPECT_NE(std::find(shown.begin(), shown.end(), picture), shown.end())
          << shower.label << " shows a picture it did not decode";
      zqv::RgbImage rgb;
      zqv::ToRgb(zqv::Layout::I420, it->data.data(), it->width, it->height, false, nullptr, rgb);
      const int64_t n = zqv::ReadFrameNumber(rgb);
      EXPECT_GE(n, 0) << "the picture shown reads as none of " << sender.label << "'s camera frames";
      if (n < 0) return -1;
      const double psnr =
          LumaPsnr(rgb, zqv::SyntheticFrameRgb(static_cast<uint32_t>(n), it->width, it->height, kPeriodUs));
      EXPECT_GE(psnr, kReceivedFloorDb) << sender.label << "'s frame " << n << " at " << it->width << "x" << it->height
                                        << " as " << shower.label << " shows it";
      return n;
    }
  }
  ADD_FAILURE() << shower.label << "'s remote picture " << Describe(r) << " is none of the pictures " << sender.label
                << " sent:\n"
                << desk.screen().Describe();
  return -1;
}

// The call-state picture `state` a sender sends as a still in place of its camera, as the other side
// shows it at `r`: within the still floor of the picture drawn at the sender's capture size and
// stretched to the window, and no camera frame.
bool ShowsStill(Desk& desk, const Rect& r, int state, int captureW, int captureH,
                std::chrono::milliseconds limit = kLimit) {
  const Picture still = StatePicture(QZRESEN_FILE, state, captureW, captureH);
  zqv::I420Frame frame{captureW, captureH,
                       std::vector<uint8_t>(zqv::LayoutBytes(zqv::Layout::I420, captureW, captureH))};
  zqv::FromRgb(zqv::Layout::I420, RgbOf(still), frame.data.data());
  const zqv::RgbImage want = RgbOf(DecodedAsDrawn(frame, r.w, r.h));
  return WaitFor(
      [&] {
        const zqv::RgbImage got = RgbOf(desk.screen().Take(r.x, r.y, r.w, r.h), {r.x, r.y, r.w, r.h});
        return zqv::ReadFrameNumber(got) < 0 && LumaPsnr(got, want) >= kStillFloorDb;
      },
      limit);
}

// Hang Up in a connected call asks with the "Stop Video" question, whose Stop Video button ends the call;
// the other side is told it ended, the caller offered the number for speed dial (No). Both reach idle.
void HangUp(Desk& desk, Side& who, Side& other, Side& caller) {
  Screen& screen = desk.screen();
  const int w = DuX(232), h = DuY(84);
  std::optional<XWin> question;
  for (int i = 0; i < 4 && !question; ++i) {
    desk.Press(who, kHangUpButton);
    question = screen.Wait(
        who.base, [](const XWin& x) { return x.name == "Stop Video"; }, 5);
  }
  ASSERT_TRUE(question) << who.label << ": Hang Up asked:\n" << screen.Describe();
  ASSERT_TRUE(desk.PressUntilGone(*question, [&] { desk.PressIn(*question, w, h, 113, 62, 54, 14); }));
  const auto ended = desk.WaitBox(other);
  ASSERT_TRUE(ended) << other.label << " was told the call ended:\n" << screen.Describe();
  ASSERT_TRUE(desk.PressUntilGone(*ended, [&] { PressBoxButton(screen, *ended, 0, 1); }))
      << other.label << "'s box stayed:\n" << screen.Describe();
  const auto offer = screen.Wait(caller.base, [](const XWin& x) { return x.name == "Speed Dial"; });
  ASSERT_TRUE(offer) << caller.label << " was offered speed dial:\n" << screen.Describe();
  ASSERT_TRUE(desk.PressUntilGone(*offer, [&] { desk.PressIn(*offer, w, h, 171, 62, 54, 14); }));
  desk.ExpectState(who, 1);
  desk.ExpectState(other, 1);
}

// A calls B, B answers, and A adds video, which B accepts: both in video (10).
void StartVideoCall(Desk& desk, Side& a, Side& b) {
  Screen& screen = desk.screen();
  ASSERT_TRUE(desk.DialByOctets(a, b.address));
  desk.ExpectState(b, 3);
  desk.PressUntilLeft(b, kAnswerButton, 3);
  desk.ExpectState(b, 5);
  desk.ExpectState(a, 5);
  std::optional<XWin> offer;
  for (int i = 0; i < 4 && !offer; ++i) {
    if (a.probe->Do("state") != "state 5") break;  // a press that took went on without the box yet
    desk.Press(a, kVideoButton);
    offer = desk.WaitBox(b, 6);
  }
  if (!offer) offer = desk.WaitBox(b);
  ASSERT_TRUE(offer) << "B was asked to add video:\n" << screen.Describe();
  ASSERT_TRUE(desk.PressUntilGone(*offer, [&] { PressBoxButton(screen, *offer, 0, 2); }));
  desk.ExpectState(b, 10);
  desk.ExpectState(a, 10);
}

// The connecting clip the installer laid out beside the program.
std::string ClipPath(const Side& s) {
  return (std::filesystem::path(s.rootPath() + kProgram).parent_path() / "qzconn.tmc").string();
}

// A calls B, B answers, and A adds video, which B accepts: both in video (10). B's remote window first
// plays the connecting clip, frame after frame, and then shows A's camera; each side's remote window
// shows the other's camera, checked against a decode of what the other sent and against the
// camera's own frame. A's pause reaches B as the pause picture sent as a still; A's resume brings A's
// live camera back to B. Then A hangs up.
TEST_F(UiVideo, EachSidesRemoteWindowShowsTheOthersCameraAndAPauseArrivesAsAStill) {
  Screen& screen = desk_->screen();
  // The clip is read before the call: reading it while it plays would lose the first looks at it.
  uint32_t frameMs = 0;
  const size_t clipFrames = ClipAsDrawn(ClipPath(*b_), 1, 1, &frameMs).size();
  ASSERT_GT(frameMs, 0u) << "no clip at " << ClipPath(*b_);
  const Rect area = RemoteArea(*b_);
  StartVideoCall(*desk_, *a_, *b_);
  if (HasFatalFailure()) return;

  // What B's remote area shows while the connecting clip plays, until a while after its end.
  std::vector<Grab> seen;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(clipFrames * frameMs + 4000);
  while (std::chrono::steady_clock::now() < until) {
    seen.push_back(screen.Take(area.x, area.y, area.w, area.h));
    std::this_thread::sleep_for(std::chrono::milliseconds(frameMs / 2));
  }

  Rect onB, onA;
  int64_t first = -1;
  // The picture becomes A's camera once the clip has ended.
  ASSERT_TRUE(WaitFor(
      [&] {
        onB = FindVideo(*desk_, *b_, RemoteArea(*b_));
        const Grab g = screen.Take(onB.x, onB.y, onB.w, onB.h);
        return zqv::ReadFrameNumber(zqv::ScaleRgb(RgbOf(g, onB), 176, 144)) >= 0;
      },
      2 * kLimit))
      << "B never showed a camera frame:\n"
      << screen.Describe();
  // The clip played first in the same window (shown only while LogoPlaying is 1): frames of it, drawn at
  // the window's size, one after the other, and no camera frame before them.
  {
    const std::vector<Picture> clip = ClipAsDrawn(ClipPath(*b_), onB.w, onB.h);
    std::vector<int> shown;   // the clip frame each look showed, -1 none
    std::vector<int> frames;  // the clip frames shown, one after the other
    int firstCamera = -1;
    for (size_t i = 0; i < seen.size(); ++i) {
      // Frames alike in the clip: the first from the last one matched on.
      int which = -1;
      const size_t from = frames.empty() ? 0 : static_cast<size_t>(frames.back());
      for (size_t k = 0; k < clip.size() && which < 0; ++k) {
        const size_t f = (from + k) % clip.size();
        if (Mismatches(seen[i], onB.x, onB.y, clip[f]) == 0) which = static_cast<int>(f);
      }
      if (which >= 0 && (frames.empty() || frames.back() != which)) frames.push_back(which);
      shown.push_back(which);
      if (firstCamera < 0 && zqv::ReadFrameNumber(zqv::ScaleRgb(RgbOf(seen[i], onB), 176, 144)) >= 0)
        firstCamera = static_cast<int>(i);
    }
    EXPECT_GE(frames.size(), 3u) << "B's remote window showed " << frames.size() << " of the clip's " << clip.size()
                                 << " frames at " << Describe(onB);
    EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end())) << "the clip's frames in their order";
    const auto lastClip = std::find_if(shown.rbegin(), shown.rend(), [](int f) { return f >= 0; });
    if (firstCamera >= 0 && lastClip != shown.rend()) {
      EXPECT_GT(firstCamera, static_cast<int>(shown.rend() - lastClip - 1)) << "A's camera only after the clip";
    }
  }
  first = ExpectRemoteCamera(*desk_, *b_, *a_, onB);
  ASSERT_GE(first, 0);
  onA = FindVideo(*desk_, *a_, RemoteArea(*a_));
  ASSERT_TRUE(WaitFor(
      [&] {
        const Grab g = screen.Take(onA.x, onA.y, onA.w, onA.h);
        return zqv::ReadFrameNumber(zqv::ScaleRgb(RgbOf(g, onA), 176, 144)) >= 0;
      },
      2 * kLimit))
      << "A never showed a camera frame:\n"
      << screen.Describe();
  EXPECT_GE(ExpectRemoteCamera(*desk_, *a_, *b_, onA), 0);

  desk_->Press(*a_, kPrivacyButton);
  EXPECT_TRUE(ShowsStill(*desk_, onB, kPausedPicture, 176, 144)) << "B shows A's pause picture:\n" << screen.Describe();
  // And keeps it: A's camera stays private while paused.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_TRUE(ShowsStill(*desk_, onB, kPausedPicture, 176, 144, std::chrono::milliseconds(500)))
      << "B still shows A's pause picture:\n"
      << screen.Describe();
  desk_->Press(*a_, kPrivacyButton);
  EXPECT_TRUE(WaitFor([&] {
    const Grab g = screen.Take(onB.x, onB.y, onB.w, onB.h);
    return zqv::ReadFrameNumber(zqv::ScaleRgb(RgbOf(g, onB), 176, 144)) >= 0;
  })) << "A's live camera again on B:\n"
      << screen.Describe();
  EXPECT_GE(ExpectRemoteCamera(*desk_, *b_, *a_, onB), 0);
  HangUp(*desk_, *a_, *b_, *a_);
}

// The video button's menu button.
constexpr Button kVideoMenuButton{113, 146, 16, 26};

// Where B's remote window comes to show A's camera after the clip: its rectangle (w 0 when never).
Rect RemoteCameraOn(Desk& desk, Side& b) {
  Rect r;
  const bool found = WaitFor(
      [&] {
        r = FindVideo(desk, b, RemoteArea(b));
        const Grab g = desk.screen().Take(r.x, r.y, r.w, r.h);
        return r.w > 0 && zqv::ReadFrameNumber(zqv::ScaleRgb(RgbOf(g, r), 176, 144)) >= 0;
      },
      2 * kLimit);
  return found ? r : Rect{};
}

// A opens its snapshot view during the video call, which turns its camera into the live picture there
// and tells B so: B's remote window shows the picture of the other side's live camera in its place.
TEST_F(UiVideo, AsLiveCameraInTheSnapshotViewShowsOnBAsThePictureOfALiveCamera) {
  Screen& screen = desk_->screen();
  StartVideoCall(*desk_, *a_, *b_);
  if (HasFatalFailure()) return;
  const Rect onB = RemoteCameraOn(*desk_, *b_);
  ASSERT_GT(onB.w, 0) << "B never showed A's camera:\n" << screen.Describe();
  ASSERT_GE(ExpectRemoteCamera(*desk_, *b_, *a_, onB), 0);

  const Picture live = StatePicture(QZRESEN_FILE, 16, onB.w, onB.h);
  ASSERT_FALSE(live.empty());
  bool shown = false;
  for (int attempt = 0; attempt < 4 && !shown; ++attempt) {
    desk_->Press(*a_, kVideoMenuButton);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    screen.Key(XK_s);
    shown = WaitFor([&] { return Mismatches(screen.Take(onB.x, onB.y, onB.w, onB.h), onB.x, onB.y, live) == 0; },
                    std::chrono::seconds(8));
  }
  EXPECT_TRUE(shown) << "B shows the live-camera picture:\n" << screen.Describe();
  // B ends the call (A's dialog shows the snapshot view), so the tests after this one start idle.
  HangUp(*desk_, *b_, *a_, *a_);
}

// The call-state pictures of a picture size being changed, of no camera, and of the camera off.
constexpr int kSizeChangingPicture = 17, kNoCameraPicture = 18, kCameraOffPicture = 1, kIdlePicture = 3;
// The remote window's large and medium sizes: which of each depends on the two sides.
constexpr std::pair<int, int> kLargeSizes[] = {{320, 240}, {352, 264}};
constexpr std::pair<int, int> kMediumSizes[] = {{240, 180}, {176, 132}};
// The size the sender codes for the large remote window.
constexpr std::pair<int, int> kLargeCoded{320, 240};

// Call-state picture `state` at each size.
template <size_t N>
std::vector<Picture> StatePictures(int state, const std::pair<int, int> (&sizes)[N]) {
  std::vector<Picture> out;
  for (auto [w, h] : sizes) out.push_back(StatePicture(QZRESEN_FILE, state, w, h));
  return out;
}
// Where one of `pictures` shows exactly in `grab`: its rectangle (w 0 when none does).
Rect Find(const Grab& grab, const std::vector<Picture>& pictures) {
  for (const Picture& p : pictures)
    if (auto at = FindPicture(grab, p)) return {at->first, at->second, p.w, p.h};
  return {};
}

// A side's choice of a remote size from its remote window's menu (its key), the side's dialog raised.
void ChooseRemoteSize(Desk& desk, Side& s, const Rect& remote, unsigned long key) {
  desk.screen().RightClick(s.main, remote.x + remote.w / 2, remote.y + remote.h / 2, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  desk.screen().Key(key);
}

// A asks for the large remote picture during the video call, its request a few seconds on the way as
// over a slow link, and B accepts it: until B's camera comes at the new size, A's remote window, grown
// to the large size, shows the picture of a size being changed; then B's camera as B now codes it, at
// 320 x 240. (A asks, as only A's grown dialog fits on the screen.)
TEST_F(UiVideo, AsLargeSizeShowsTheSizePictureUntilBsCameraComesAtTheNewSize) {
  Screen& screen = desk_->screen();
  Side &asker = *a_, &answerer = *b_;
  StartVideoCall(*desk_, *a_, *b_);
  if (HasFatalFailure()) return;
  const Rect before = RemoteCameraOn(*desk_, asker);
  ASSERT_GT(before.w, 0) << "A never showed B's camera:\n" << screen.Describe();
  ASSERT_GE(ExpectRemoteCamera(*desk_, asker, answerer, before), 0);

  constexpr auto kHeld = std::chrono::milliseconds(6000);
  ASSERT_TRUE(desk_->Write(asker, Number(true, kZqvKey, "TestSizeRequestDelay", kHeld.count())));
  const std::vector<Picture> changing = StatePictures(kSizeChangingPicture, kLargeSizes);
  // A's dialog and what the larger window may reach beyond it.
  const auto dialog = [&] { return screen.Take(asker.main.x, asker.main.y, asker.main.w + 200, asker.main.h + 200); };
  Rect large;
  std::chrono::steady_clock::time_point asked;
  for (int attempt = 0; attempt < 3 && large.w == 0; ++attempt) {
    ChooseRemoteSize(*desk_, asker, before, XK_l);
    asked = std::chrono::steady_clock::now();
    WaitFor(
        [&] {
          large = Find(dialog(), changing);
          return large.w > 0;
        },
        std::chrono::seconds(3));
  }
  EXPECT_TRUE(desk_->Write(asker, Number(true, kZqvKey, "TestSizeRequestDelay", 0)));
  ASSERT_GT(large.w, 0) << "A shows the size-change picture at a large size:\n" << screen.Describe();
  const Picture shown = StatePicture(QZRESEN_FILE, kSizeChangingPicture, large.w, large.h);
  std::this_thread::sleep_for(kHeld / 3);
  if (std::chrono::steady_clock::now() < asked + kHeld - std::chrono::seconds(1)) {
    EXPECT_EQ(Mismatches(screen.Take(large.x, large.y, large.w, large.h), large.x, large.y, shown), 0u)
        << "the size-change picture stays while the request is on the way:\n"
        << screen.Describe();
  }

  ASSERT_TRUE(WaitFor(
      [&] {
        // The frame's digits are read at the size it was coded.
        const Grab g = screen.Take(large.x, large.y, large.w, large.h);
        return zqv::ReadFrameNumber(zqv::ScaleRgb(RgbOf(g, large), kLargeCoded.first, kLargeCoded.second)) >= 0;
      },
      2 * kLimit))
      << "A never showed B's camera at the large size:\n"
      << screen.Describe();
  EXPECT_GE(std::chrono::steady_clock::now() - asked, kHeld) << "B's camera at the new size came before B was asked";
  EXPECT_GE(ExpectRemoteCamera(*desk_, asker, answerer, large, kLargeCoded.first), 0)
      << "B's camera as coded at the large size";
  // B hangs up: the driver finds buttons in a dialog of the normal size.
  HangUp(*desk_, *b_, *a_, *a_);
  if (HasFatalFailure()) return;
  // Back to the medium size for the calls after this one.
  const std::vector<Picture> idle = StatePictures(kIdlePicture, kMediumSizes);
  bool medium = false;
  for (int attempt = 0; attempt < 3 && !medium; ++attempt) {
    ChooseRemoteSize(*desk_, asker, large, XK_m);
    medium = WaitFor([&] { return Find(dialog(), idle).w > 0; }, std::chrono::seconds(5));
  }
  EXPECT_TRUE(medium) << "A's remote window back at the medium size:\n" << screen.Describe();
}

// The side's program ended and started again with the capture device the set-up found replaced by
// `camera`, as when the camera named there is taken away; its dialog comes back where it was left.
void RestartWithCamera(Desk& desk, Side& s, const std::string& camera) {
  ExitFromCallMenu(desk, s);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(desk.Write(s, Text(true, "Software\\Velor\\A/V Configuration Wizard", "CaptureDriverName", camera)));
  const auto at = [&](const char* name) { return std::stoi(desk.Read(s, false, kShellKey, name).substr(2)); };
  s.x = at("AppXPosition");
  s.y = at("AppYPosition");
  desk.StartProgram(s);
  std::string why;
  ASSERT_TRUE(desk.FindMain(s, why)) << why;
}

// A's capture device names a camera this machine lacks, so A's camera cannot start: its local picture
// is the no-camera picture. A video call then opens A's video without a camera for the call, which
// sends that picture as a still: B's remote window shows it. When the call ends A's video closes again,
// and A shows the camera-off picture.
TEST_F(UiVideo, WithoutItsCameraASendsTheNoCameraPictureAndClosesItsVideoAfterTheCall) {
  Screen& screen = desk_->screen();
  const Rect local = FindVideo(*desk_, *a_, LocalArea(*a_));
  ASSERT_GT(local.w, 0);
  const std::vector<Picture> idle = StatePictures(kIdlePicture, kMediumSizes);
  Rect remote;
  WaitFor([&] {
    const Rect area = RemoteArea(*b_);
    remote = Find(screen.Take(area.x, area.y, area.w, area.h), idle);
    return remote.w > 0;
  });
  ASSERT_GT(remote.w, 0) << "B's remote window shows the idle picture:\n" << screen.Describe();

  RestartWithCamera(*desk_, *a_, "Studio Camera");
  if (HasFatalFailure()) return;
  const Picture noCamera = StatePicture(QZRESEN_FILE, kNoCameraPicture, local.w, local.h);
  EXPECT_TRUE(ShowsPicture(*desk_, local, noCamera)) << "A shows the no-camera picture:\n" << screen.Describe();

  StartVideoCall(*desk_, *a_, *b_);
  if (HasFatalFailure()) return;
  // The picture drawn at A's capture size, 176 x 144, coded as a still and drawn at B's window.
  const Picture sent = StillAsDrawn(StatePicture(QZRESEN_FILE, kNoCameraPicture, 176, 144), remote.w, remote.h);
  ASSERT_FALSE(sent.empty());
  const auto showsSent = [&] {
    return Mismatches(screen.Take(remote.x, remote.y, remote.w, remote.h), remote.x, remote.y, sent) == 0;
  };
  EXPECT_TRUE(WaitFor(showsSent)) << "B shows A's no-camera picture:\n" << screen.Describe();
  // And keeps showing it: nothing of A's video source comes after the still.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_TRUE(showsSent()) << "B still shows A's no-camera picture:\n" << screen.Describe();
  EXPECT_TRUE(ShowsPicture(*desk_, local, noCamera, kMeterTop)) << "A, in the call, shows the no-camera picture:\n"
                                                                << screen.Describe();
  HangUp(*desk_, *a_, *b_, *a_);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(ShowsPicture(*desk_, local, StatePicture(QZRESEN_FILE, kCameraOffPicture, local.w, local.h)))
      << "A's video closed after the call:\n"
      << screen.Describe();

  RestartWithCamera(*desk_, *a_, "Synthetic Camera");
  if (HasFatalFailure()) return;
  EXPECT_GE(ExpectCamera(*desk_, *a_, local, true), 0) << "A's camera again";
}

}  // namespace
