// The clip reader and the animation control: what clips are taken and what is refused, run-length frames
// over their key frame, and playing on the platform clock with the parent told of start and stop.
#include <filesystem>
#include <fstream>

#include "commctl_avi_support.h"
#include "commctl_support.h"
#include "kernel/clock.h"
#include "modules/modules.h"
#include "resources/restypes.h"
#include "test_env.h"
#include "user/commctl_avi.h"

namespace {

namespace avi = qz::user::avi;
using avitest::Bytes;
using avitest::Spec;

// Frames filled with palette entries 1, 2 and 3 whose top-left pixel is entry 0, so a test can
// tell which frame shows and which way up it is.
Spec ThreeFrames() {
  Spec s;
  for (uint8_t i = 1; i <= 3; ++i) s.frames.push_back(avitest::SolidFrame(s, i, 0));
  return s;
}

avi::Result ReadBytes(const Bytes& b, avi::Clip& clip) { return avi::Read(b.data(), b.size(), clip); }

TEST(AviClip, ReadsEightBitFramesWithTheirPaletteSizeAndRate) {
  Spec s = ThreeFrames();
  s.audioFirst = true;  // the video stream is found whichever number it has
  s.scale = 1;
  // Rate over scale is 8 frames a second, so a frame lasts 1000 / 8 = 125 ms.
  s.rate = 8;
  avi::Clip clip;
  ASSERT_EQ(ReadBytes(avitest::Build(s), clip), avi::Result::Ok);
  EXPECT_EQ(clip.width, 8);
  EXPECT_EQ(clip.height, 6);
  EXPECT_EQ(clip.stride, 8);
  EXPECT_EQ(clip.frameMs, 125u);
  EXPECT_EQ(clip.colours, 4);
  // Palette entries take four bytes each: entry 1 starts at byte 4, and its red is the third byte.
  EXPECT_EQ(clip.palette[4 + 2], 0xFF) << "entry 1 is red (blue, green, red order)";
  ASSERT_EQ(clip.frames.size(), 3u);
  EXPECT_EQ(clip.frames[2][0], 3);
  // Rows are stored bottom up, so the top one of six is row 5 and starts at byte 5 * 8 = 40.
  EXPECT_EQ(clip.frames[2][5 * 8], 0) << "the top row's first pixel";

  // Odd widths keep DIB rows padded to four bytes; rows written without padding are taken too.
  Spec odd;
  odd.width = 5;
  odd.height = 2;
  // Five pixels pad to a stride of 8. The first chunk has 2 * 8 = 16 bytes, the second only 2 * 5
  // = 10 and so no padding, and the third none at all.
  odd.frames = {Bytes{1, 1, 1, 1, 1, 0, 0, 0, 2, 2, 2, 2, 2, 0, 0, 0}, Bytes{3, 3, 3, 3, 3, 4, 4, 4, 4, 4}, Bytes{}};
  ASSERT_EQ(ReadBytes(avitest::Build(odd), clip), avi::Result::Ok);
  EXPECT_EQ(clip.stride, 8);
  // The unpadded rows are spread out to the stride, with zeros in the padding.
  EXPECT_EQ(clip.frames[1], (Bytes{3, 3, 3, 3, 3, 0, 0, 0, 4, 4, 4, 4, 4, 0, 0, 0}));
  EXPECT_EQ(clip.frames[2], clip.frames[1]) << "an empty chunk repeats the frame before";
}

// The first PCM sound stream is kept whole for a player that has a loudspeaker; another format is not.
TEST(AviClip, KeepsAPcmSoundStreamAndLeavesOtherSoundOut) {
  avitest::Spec s;
  s.frames = {avitest::SolidFrame(s, 1, 2)};
  s.sound = {100, -100, 200};
  qz::user::avi::Clip clip;
  // Both temporaries live until the end of the statement, so the pointer stays good throughout the
  // read.
  ASSERT_EQ(qz::user::avi::Read(avitest::Build(s).data(), avitest::Build(s).size(), clip), qz::user::avi::Result::Ok);
  EXPECT_EQ(clip.soundChannels, 1);
  EXPECT_EQ(clip.soundRate, 8000);
  EXPECT_EQ(clip.soundBits, 16);
  // Samples are 16-bit little-endian: -100 is 0xFF9C and is stored as 9C FF.
  EXPECT_EQ(clip.sound, (std::vector<uint8_t>{100, 0, 0x9C, 0xFF, 200, 0}));
  avitest::Spec other;
  other.frames = {avitest::SolidFrame(other, 1, 2)};
  other.audioFirst = true;  // a sound stream whose format is not PCM
  const avitest::Bytes bytes = avitest::Build(other);
  // The clip still holds the sound read above, so the empty result also shows that a read drops
  // what was there before.
  ASSERT_EQ(qz::user::avi::Read(bytes.data(), bytes.size(), clip), qz::user::avi::Result::Ok);
  EXPECT_EQ(clip.soundChannels, 0);
  EXPECT_TRUE(clip.sound.empty());
}

TEST(AviClip, RunLengthFramesDrawOverTheFrameBefore) {
  Spec s;
  s.width = 6;
  s.height = 3;
  s.compression = 1;
  s.frames = {
      // Key frame: bottom row five 1s, end of line; a literal 7 8 9 (padded), end of line; six 2s; end.
      Bytes{5, 1, 0, 0, 0, 3, 7, 8, 9, 0, 0, 0, 6, 2, 0, 1},
      // Delta: move 2 right and 1 up, write two 4s, end of picture.
      Bytes{0, 2, 2, 1, 2, 4, 0, 1},
  };
  avi::Clip clip;
  ASSERT_EQ(ReadBytes(avitest::Build(s), clip), avi::Result::Ok);
  ASSERT_EQ(clip.frames.size(), 2u);
  // Six pixels pad to a stride of 8, so each row ends in two zeros. The bottom row's sixth pixel,
  // which the five-pixel run never reached, is 0 as well.
  const Bytes key{1, 1, 1, 1, 1, 0, 0, 0, 7, 8, 9, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 0, 0};
  EXPECT_EQ(clip.frames[0], key);
  Bytes delta = key;
  // The move goes from column 0 of row 0 to column 2 of row 1, byte 1 * 8 + 2 = 10; the run of two
  // then fills bytes 10 and 11 and the rest of the key frame stays.
  delta[8 + 2] = 4;
  delta[8 + 3] = 4;
  EXPECT_EQ(clip.frames[1], delta);
}

// A run of seven in a four-pixel row draws four and does not wrap. A move five rows up leaves the
// two-row picture, so the run after it draws nothing. A literal of five draws four, yet all five
// bytes and the pad byte are consumed, or the end code after them would be misread.
TEST(AviClip, DecodesRunLengthCodeInsideItsFrame) {
  struct Case {
    const char* what;
    Bytes code;
    bool ok;
    Bytes pixels;  // 4 x 2, stride 4, starting from all 9s
  } cases[] = {
      {"a run longer than the row is cut at its end", {7, 1, 0, 1}, true, {1, 1, 1, 1, 9, 9, 9, 9}},
      {"end of line, then the next row", {1, 2, 0, 0, 2, 3, 0, 1}, true, {2, 9, 9, 9, 3, 3, 9, 9}},
      {"a delta past the picture ends it", {0, 2, 0, 5, 1, 1}, true, {9, 9, 9, 9, 9, 9, 9, 9}},
      {"a literal cut short", {0, 4, 1, 2}, false, {}},
      {"a delta without its offsets", {0, 2, 1}, false, {}},
      {"a literal wider than the row", {0, 5, 1, 2, 3, 4, 5, 0, 0, 1}, true, {1, 2, 3, 4, 9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    // No case writes a 9, so each 9 left over marks a pixel the decoder did not touch.
    Bytes pixels(8, 9);
    EXPECT_EQ(avi::DecodeRle8(c.code.data(), c.code.size(), 4, 2, 4, pixels.data()), c.ok) << c.what;
    // The pixels of refused code are not compared: it may have drawn some before it failed.
    if (c.ok) {
      EXPECT_EQ(pixels, c.pixels) << c.what;
    }
  }
}

TEST(AviClip, RefusesWhatItCannotPlayWithAReason) {
  struct Case {
    const char* what;
    Bytes file;
    avi::Result expected;
  };
  std::vector<Case> cases;
  Bytes wave = avitest::Build(ThreeFrames());
  // The form type follows the four letters of RIFF and the 32-bit size, hence offset 8.
  memcpy(wave.data() + 8, "WAVE", 4);
  cases.push_back({"another RIFF form", wave, avi::Result::NotAvi});
  cases.push_back({"too short", Bytes{'R', 'I', 'F', 'F'}, avi::Result::NotAvi});
  Spec s = ThreeFrames();
  s.depth = 24;
  cases.push_back({"24-bit frames", avitest::Build(s), avi::Result::Unsupported});
  s = ThreeFrames();
  s.compression = 0x43565343;  // a video codec's four-character code
  cases.push_back({"a codec", avitest::Build(s), avi::Result::Unsupported});
  s = ThreeFrames();
  // In a DIB header a negative height means the rows run from the top down.
  s.height = -6;
  cases.push_back({"top-down frames", avitest::Build(s), avi::Result::Unsupported});
  s = ThreeFrames();
  s.extraMovi = {avitest::Chunk("00pc", Bytes{0, 1, 0, 0, 1, 2, 3, 0})};
  cases.push_back({"a palette change", avitest::Build(s), avi::Result::Unsupported});
  s = ThreeFrames();
  s.width = 4096;
  // Without frames an ordinary clip gives NoVideo, as a case below shows; TooLarge here proves the
  // size is judged first.
  s.frames.clear();
  cases.push_back({"too wide", avitest::Build(s), avi::Result::TooLarge});
  s = ThreeFrames();
  s.videoStream = false;
  s.audioFirst = true;
  cases.push_back({"sound only", avitest::Build(s), avi::Result::NoVideo});
  s = ThreeFrames();
  s.frames.clear();
  cases.push_back({"no frames", avitest::Build(s), avi::Result::NoVideo});
  s = ThreeFrames();
  // A full frame needs 8 * 6 = 48 bytes. Only an empty chunk may stand for the frame before, so 20
  // bytes are an error.
  s.frames[1].resize(20);
  cases.push_back({"a short frame", avitest::Build(s), avi::Result::Malformed});
  for (const Case& c : cases) {
    avi::Clip clip;
    EXPECT_EQ(ReadBytes(c.file, clip), c.expected) << c.what;
    // A refusal must leave no frames behind, even when, as with the short second frame, a good one
    // came first.
    EXPECT_TRUE(clip.frames.empty()) << c.what;
    EXPECT_STRNE(avi::Describe(c.expected), "unknown");
  }
  // Every cut of a good clip is refused, none read past its end.
  const Bytes good = avitest::Build(ThreeFrames());
  for (size_t n = 0; n < good.size(); ++n) {
    // Each cut is a vector of exactly n bytes, so a read past its end leaves the buffer, where a
    // memory checker can catch it.
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    avi::Clip clip;
    EXPECT_NE(ReadBytes(cut, clip), avi::Result::Ok) << n;
  }
}

// ---- the control ----

class Animation : public cctest::Fixture {
 protected:
  void SetUp() override {
    cctest::Fixture::SetUp();
    std::filesystem::create_directories(qztest::Root() + "/drive_c");
    Write("clip.avi", avitest::Build(ThreeFrames()));
  }
  static void Write(const char* name, const Bytes& bytes) {
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before a control opens it.
    std::ofstream(qztest::Root() + "/drive_c/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // The control is 100 by 80 pixels until a clip changes its size.
  HWND MakeAnim(DWORD style = 0) { return Make(ANIMATE_CLASSA, style, kId, RECT{20, 20, 120, 100}); }
  static BOOL Open(HWND anim, const char* path) {
    return static_cast<BOOL>(SendMessageA(anim, ACM_OPENA, 0, reinterpret_cast<LPARAM>(path)));
  }
  std::vector<WORD> Codes() const {
    std::vector<WORD> out;
    for (const auto& c : log_.commands) {
      if (c.id == kId) out.push_back(c.code);
    }
    return out;
  }
  // The colour at a pixel of the frame inside the control.
  COLORREF Pixel(HWND anim, int x, int y) {
    // Coordinates count from the control's corner, not the clip's: a centred clip needs its offset
    // added.
    const qz::display::Picture pic = Picture();
    const RECT r = InPicture(anim, parent_);
    return pic.At(r.left + x, r.top + y);
  }
  void Tick(int ms) {
    // Advancing only makes the timer due; the frame changes when the messages are pumped.
    qz::clock::Advance(static_cast<uint64_t>(ms));
    cctest::Pump();
  }

  static constexpr int kId = 1439;
  // Indexed by palette entry, so the frame filled with entry 2 is expected in kFrameColour[2].
  static constexpr COLORREF kFrameColour[4] = {RGB(255, 0, 255), RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)};
  // As a member it holds the clock still from before SetUp until the fixture is destroyed, so
  // frames change only through Tick.
  qz::Clock::Scope manual_{qz::ClockMode::Manual};
};

TEST_F(Animation, PlaysFramesOnTheClockAsManyTimesAsAskedAndSaysWhenItStartsAndStops) {
  HWND anim = MakeAnim();
  ASSERT_TRUE(Open(anim, "C:\\clip.avi"));
  RECT r;
  GetClientRect(anim, &r);
  EXPECT_EQ(r.right, 8) << "without ACS_CENTER the control takes the clip's size";
  EXPECT_EQ(r.bottom, 6);
  EXPECT_EQ(Pixel(anim, 4, 3), kFrameColour[1]) << "the first frame shows once opened";
  EXPECT_EQ(Pixel(anim, 0, 0), kFrameColour[0]);

  // Plays twice, from frame 0 to 0xFFFF, which stands for the last frame.
  ASSERT_TRUE(SendMessageA(anim, ACM_PLAY, 2, MAKELPARAM(0, 0xFFFF)));
  EXPECT_TRUE(SendMessageA(anim, ACM_ISPLAYING, 0, 0));
  EXPECT_EQ(Codes(), (std::vector<WORD>{ACN_START}));
  // 100 ms a frame: 1 2 3 1 2 3, then it stops on the last.
  const int expected[] = {2, 3, 1, 2, 3};
  for (int frame : expected) {
    // Split so that messages are pumped just before the frame is due: that must not start its 100
    // ms again.
    Tick(99);
    Tick(1);
    EXPECT_EQ(Pixel(anim, 4, 3), kFrameColour[frame]);
  }
  // 500 ms have passed and the sixth frame has only just appeared. It gets its full time too, so
  // the stop comes at 2 * 3 * 100 = 600 ms.
  EXPECT_TRUE(SendMessageA(anim, ACM_ISPLAYING, 0, 0));
  Tick(100);
  EXPECT_FALSE(SendMessageA(anim, ACM_ISPLAYING, 0, 0));
  EXPECT_EQ(Codes(), (std::vector<WORD>{ACN_START, ACN_STOP}));
  Tick(1000);
  EXPECT_EQ(Pixel(anim, 4, 3), kFrameColour[3]) << "the last frame stays";

  // For ever, until stopped; one stop notice.
  log_.commands.clear();
  // A count of -1 repeats without end; the 30 ticks below run through the two-frame range 15
  // times.
  ASSERT_TRUE(SendMessageA(anim, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(1, 2)));
  for (int i = 0; i < 30; ++i) Tick(100);
  EXPECT_TRUE(SendMessageA(anim, ACM_ISPLAYING, 0, 0));
  SendMessageA(anim, ACM_STOP, 0, 0);
  // Nothing plays any more, so this second stop must not send another ACN_STOP.
  SendMessageA(anim, ACM_STOP, 0, 0);
  EXPECT_FALSE(SendMessageA(anim, ACM_ISPLAYING, 0, 0));
  EXPECT_EQ(Codes(), (std::vector<WORD>{ACN_START, ACN_STOP}));
}

TEST_F(Animation, RefusesBadRangesShowsAStillAndClosesOnAnOpenWithoutAName) {
  HWND anim = MakeAnim();
  EXPECT_FALSE(SendMessageA(anim, ACM_PLAY, 1, MAKELPARAM(0, 0xFFFF))) << "nothing open";
  ASSERT_TRUE(Open(anim, "C:\\clip.avi"));
  // The clip has frames 0 to 2: the first range starts past the end, the second runs backwards,
  // and the third ends on a frame 3 that does not exist.
  for (LPARAM range : {MAKELPARAM(3, 0xFFFF), MAKELPARAM(2, 1), MAKELPARAM(0, 3)}) {
    EXPECT_FALSE(SendMessageA(anim, ACM_PLAY, 1, range));
  }
  EXPECT_TRUE(SendMessageA(anim, ACM_PLAY, 1, MAKELPARAM(2, 2))) << "one frame is a still";
  EXPECT_FALSE(SendMessageA(anim, ACM_ISPLAYING, 0, 0));
  // Frame numbers start at 0, so frame 2 is the one filled with palette entry 3.
  EXPECT_EQ(Pixel(anim, 4, 3), kFrameColour[3]);
  // Neither the refused ranges nor the still may tell the parent of a start or stop.
  EXPECT_TRUE(log_.commands.empty());
  ASSERT_TRUE(SendMessageA(anim, ACM_PLAY, 1, MAKELPARAM(0, 0xFFFF)));
  EXPECT_TRUE(Open(anim, nullptr));
  EXPECT_EQ(Codes(), (std::vector<WORD>{ACN_START, ACN_STOP})) << "closing stops it";
  EXPECT_FALSE(SendMessageA(anim, ACM_PLAY, 1, MAKELPARAM(0, 0xFFFF)));
}

TEST_F(Animation, AFileThatIsMissingOrNoClipFailsToOpen) {
  HWND anim = MakeAnim();
  // Cleared first, so the code read below must come from the failed open.
  SetLastError(0);
  EXPECT_FALSE(Open(anim, "C:\\missing.avi"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  Write("text.avi", Bytes{'h', 'e', 'l', 'l', 'o'});
  // The name differs from the written one in letter case only. ERROR_INVALID_DATA rather than
  // ERROR_FILE_NOT_FOUND shows that the file was found and its content refused.
  EXPECT_FALSE(Open(anim, "C:\\TEXT.AVI"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_FALSE(SendMessageA(anim, ACM_PLAY, 1, MAKELPARAM(0, 0xFFFF)));
}

TEST_F(Animation, OpensAClipOfAResourceModuleByNumberAndByName) {
  std::string path = COMMCTL_TEST_RES;
  // The path comes with forward slashes and is loaded as a path on drive Z:, which needs
  // backslashes.
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  HMODULE module = LoadLibraryA(("Z:" + path).c_str());
  ASSERT_TRUE(module) << path;
  HWND anim = MakeAnim();
  // With a module in wParam the name is looked up among its resources; the other tests pass 0
  // there and name a file.
  const auto open = [&](LPCSTR name) {
    return SendMessageA(anim, ACM_OPENA, reinterpret_cast<WPARAM>(module), reinterpret_cast<LPARAM>(name));
  };
  ASSERT_TRUE(open(MAKEINTRESOURCEA(101)));
  EXPECT_EQ(Pixel(anim, 4, 3), RGB(255, 0, 0));
  ASSERT_TRUE(open("startclip")) << "names compare without letter case";
  RECT r;
  GetClientRect(anim, &r);
  EXPECT_EQ(r.right, 6) << "the run-length clip's size";
  EXPECT_FALSE(open(MAKEINTRESOURCEA(102)));
  FreeLibrary(module);
}

TEST_F(Animation, CentresTheClipAutoPlaysAndLetsTheParentShowThroughItsBackground) {
  HWND centred = MakeAnim(ACS_CENTER | ACS_AUTOPLAY | ACS_TRANSPARENT);
  ASSERT_TRUE(Open(centred, "C:\\clip.avi"));
  RECT r;
  GetClientRect(centred, &r);
  EXPECT_EQ(r.right, 100) << "ACS_CENTER keeps the control's size";
  EXPECT_TRUE(SendMessageA(centred, ACM_ISPLAYING, 0, 0)) << "ACS_AUTOPLAY";
  // The margins of a centred clip: (100 - 8) / 2 = 46 across and (80 - 6) / 2 = 37 down.
  const int x0 = (100 - 8) / 2, y0 = (80 - 6) / 2;
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  EXPECT_EQ(Pixel(centred, x0 + 4, y0 + 3), kFrameColour[1]);
  // This pixel is palette entry 0, which shows as magenta in the control without ACS_TRANSPARENT.
  EXPECT_EQ(Pixel(centred, x0, y0), face) << "the clip's background colour is the parent's";
  EXPECT_EQ(Pixel(centred, 2, 2), face) << "around the clip";
}

}  // namespace
