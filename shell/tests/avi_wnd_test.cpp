// The clip player over the painter's clips beside a copy of the program's resource module, on the
// manual clock: playing, the end reported once with the video detached, the sound left out on request,
// and the failures that leave it unopened.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "avi_wnd.h"
#include "com/com.h"
#include "framework/winapp.h"
#include "kernel/clock.h"
#include "shellbase/tests/root_files.h"
#include "win32.h"

namespace {

// Binary mode keeps the bytes untranslated. A path that cannot be opened gives an empty vector and
// no failure here.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

// Pumps until `done` holds (10 s at most); the playing thread answers the clock on its own time.
bool PumpUntil(const std::function<bool()>& done) {
  // The condition is asked before each pass, so one that already holds costs no sleep. The wait
  // runs on real time, which goes on while the manual clock stands still.
  for (int i = 0; i < 10000 && !done(); ++i) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Asked once more, so that a condition met during the last pass still counts. `done` is
  // therefore called repeatedly and must not change what it tests.
  return done();
}

class CountingNotify final : public IAviNotify {
 public:
  void OnClipEnded() override { ++ended; }
  int ended = 0;
};

class AviWnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(qztest::Root() + "/clips");
    for (const char* clip : {"qzconn.tmc", "qzstart.tmc"}) {
      dib8test::WritePath(std::string("clips/") + clip, FileBytes(std::string(QZ_PICTURES_DIR) + "/" + clip));
    }
    // Loaded as data, the module gives its resources without its code being run. It goes into the
    // same directory as the clips, which the tests name without a path.
    module_ = LoadLibraryExA(dib8test::WritePath("clips/qzresen.lrc", FileBytes(QZRESEN_FILE)).c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(module_);
    AfxSetResourceHandle(module_);
    CoInitialize(nullptr);
    ASSERT_TRUE(parent_.CreateEx(0, nullptr, "parent", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr));
  }
  // The players are locals of the test bodies, so they are already destroyed here, while their
  // parent window and COM still exist.
  void TearDown() override {
    parent_.DestroyWindow();
    CoUninitialize();
    AfxSetResourceHandle(nullptr);
  }
  HMODULE module_ = nullptr;
  CWnd parent_;
};

TEST_F(AviWnd, AClipPlaysToItsEndOnceThenItsVideoIsDetached) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  CountingNotify notify;
  // The clock scope and `notify` are declared before the player, so both outlive it.
  CAviWnd avi(&parent_, module_, nullptr, &notify, nullptr);
  ASSERT_TRUE(avi.m_hWnd);
  EXPECT_FALSE(avi.IsWindowVisible());
  EXPECT_FALSE(avi.Play()) << "nothing is open";
  EXPECT_FALSE(avi.IsWindowVisible());
  ASSERT_TRUE(avi.Open("qzconn.tmc", TRUE));
  EXPECT_TRUE(avi.IsOpen());
  ASSERT_TRUE(avi.Play());
  EXPECT_TRUE(avi.IsWindowVisible());
  const auto state = [&] { return qz::com::StateOf(avi.GetGraph()); };
  // Frame 0 comes without any advance of the clock, but on the playing thread, so it has to be
  // waited for.
  ASSERT_TRUE(PumpUntil([&] { return state().frame == 0; }));
  EXPECT_TRUE(state().soundPlaying) << "the chime plays on the loudspeaker";
  const HWND video = state().videoWindow;
  ASSERT_TRUE(video);
  EXPECT_EQ(::GetParent(video), avi.m_hWnd);
  RECT inner{};
  ::GetClientRect(video, &inner);
  EXPECT_EQ(inner.right, 176);
  EXPECT_EQ(inner.bottom, 132);
  // Resized while playing, the video still fills the window.
  avi.SetWindowPos(nullptr, 0, 0, 200, 150, SWP_NOMOVE | SWP_NOZORDER);
  ::GetClientRect(video, &inner);
  EXPECT_EQ(inner.right, 200);
  EXPECT_EQ(inner.bottom, 150);
  const int frames = state().frames;
  ASSERT_GT(frames, 2);
  // Each advance of 100 brings one frame, and the frame is awaited before the next advance. With 3
  // frames the loop sees frames 1 and 2, and the third advance, after the loop, reaches the end of
  // the clip.
  for (int f = 1; f < frames; ++f) {
    qz::Clock::Advance(100);
    ASSERT_TRUE(PumpUntil([&] { return state().frame == f; })) << f;
  }
  // Showing the last frame is not yet the end; that frame has its own 100 to run.
  EXPECT_EQ(notify.ended, 0);
  qz::Clock::Advance(100);
  ASSERT_TRUE(PumpUntil([&] { return notify.ended == 1; }));
  EXPECT_FALSE(::IsWindow(video)) << "the video is detached from the window";
  EXPECT_TRUE(avi.IsWindowVisible()) << "the owner decides whether to close";
  EXPECT_TRUE(avi.IsPlaying());
  avi.Close();
  EXPECT_FALSE(avi.IsOpen());
  EXPECT_TRUE(avi.IsPlaying()) << "nothing but the destruction clears it";
  EXPECT_FALSE(avi.Play());
  // Delivers whatever is still queued after the close, so that a second report of the end would be
  // counted.
  Pump();
  EXPECT_EQ(notify.ended, 1);
}

TEST_F(AviWnd, StoppedItStaysPlayingAndWithoutSoundOnlyAClipWithSoundOpens) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  CAviWnd avi(&parent_, module_, nullptr, nullptr, nullptr);
  EXPECT_FALSE(avi.Stop()) << "never played";
  ASSERT_TRUE(avi.Open("qzconn.tmc", FALSE));
  ASSERT_TRUE(avi.Play());
  ASSERT_TRUE(PumpUntil([&] { return qz::com::StateOf(avi.GetGraph()).frame == 0; }));
  EXPECT_FALSE(qz::com::StateOf(avi.GetGraph()).soundPlaying) << "the sound renderer was removed";
  EXPECT_TRUE(avi.Stop());
  EXPECT_TRUE(avi.IsPlaying());
  // The player still holds qzconn.tmc here. A failed open does not fall back to it: the earlier
  // clip is given up and nothing is open afterwards.
  EXPECT_FALSE(avi.Open("qzstart.tmc", FALSE)) << "a silent clip has no sound to leave out";
  EXPECT_FALSE(avi.IsOpen());
  EXPECT_TRUE(avi.Open("qzstart.tmc", TRUE));
  EXPECT_FALSE(avi.Open("missing.tmc", TRUE));
  // This file does exist in the directory, so the open fails on its content, unlike the missing
  // clip before it.
  EXPECT_FALSE(avi.Open("qzresen.lrc", TRUE)) << "not a clip";
  EXPECT_FALSE(avi.IsOpen());
}

// Whichever step of an open fails (no file, no clip, no sound to leave out), nothing of the graph stays
// held, with the window still up.
TEST_F(AviWnd, AFailedOpenHoldsNoPartOfAGraph) {
  CAviWnd avi(&parent_, module_, nullptr, nullptr, nullptr);
  // Counted after the window is made, so the baseline already includes whatever the player itself
  // holds.
  const int64_t before = qz::com::LiveObjectCount();
  const struct {
    const char* clip;
    BOOL withSound;
  } failing[] = {{"missing.tmc", TRUE}, {"qzresen.lrc", TRUE}, {"qzstart.tmc", FALSE}};
  for (const auto& f : failing) {
    SCOPED_TRACE(f.clip);
    EXPECT_FALSE(avi.Open(f.clip, f.withSound));
    EXPECT_EQ(qz::com::LiveObjectCount(), before);
  }
  ASSERT_TRUE(avi.Open("qzconn.tmc", TRUE));
  // Shows that the count does notice an open graph; without this the equal counts above would
  // prove nothing.
  EXPECT_GT(qz::com::LiveObjectCount(), before);
  avi.Close();
  EXPECT_EQ(qz::com::LiveObjectCount(), before);
}

TEST_F(AviWnd, GivenAClipItOpensItWithSoundAtOnce) {
  CAviWnd avi(&parent_, module_, nullptr, nullptr, "qzconn.tmc");
  EXPECT_TRUE(avi.IsOpen());
  EXPECT_FALSE(avi.IsPlaying());
  EXPECT_FALSE(avi.IsWindowVisible());
}

}  // namespace
