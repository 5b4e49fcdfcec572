// PlaySound of WAVE resources on the simulated card: what it plays is heard at the loudspeaker (level,
// tone), a looping sound repeats until stopped, and the images and calls it refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "../../modules/tests/module_files.h"
#include "base/winerror.h"
#include "kernel/clock.h"
#include "mm/mmsystem.h"
#include "mm/playsound.h"
#include "modules/modules.h"
#include "resources/container.h"
#include "test_env.h"

namespace {

using qz::res::ResourceId;

// Low byte first, as RIFF stores its numbers; bits above the sixteenth are dropped. 8000 (0x1F40)
// becomes 40 1F.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// The defaults give an image DecodeWave takes: PCM (tag 1) already in the card's format, 8000
// frames or 16000 data bytes. Tests change just the fields they are about.
struct WaveSpec {
  uint16_t tag = 1;
  uint16_t channels = 1;
  uint32_t rate = 8000;
  uint16_t bits = 16;
  double seconds = 1.0;
  double frequency = 440;
  int peak = 10000;
};

// A RIFF WAVE image of a sine tone.
std::vector<uint8_t> Wave(const WaveSpec& s) {
  // A rate of 0 gives no frames, so the loop below does not run and its division by the rate is
  // not reached.
  const uint32_t frames = static_cast<uint32_t>(s.rate * s.seconds);
  const uint16_t align = static_cast<uint16_t>(s.channels * s.bits / 8);
  std::vector<uint8_t> data;
  for (uint32_t i = 0; i < frames; ++i) {
    const double v = s.peak * std::sin(2 * M_PI * s.frequency * i / s.rate);
    // The channels of a frame carry the same value, so mixing them down to mono keeps the tone.
    for (int c = 0; c < s.channels; ++c) {
      // 8-bit WAVE samples are unsigned with silence at 128: a peak of 10000 becomes 39, so the
      // bytes run from 89 to 167.
      if (s.bits == 8) {
        data.push_back(static_cast<uint8_t>(128 + std::lround(v / 256)));
      } else {
        Put16(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v))));
      }
    }
  }
  std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
  // Counts what follows this field: "WAVE", the format chunk's header and 16-byte body, the data
  // chunk's header and the samples. For the defaults that is 36 + 16000 = 16036.
  Put32(b, static_cast<uint32_t>(4 + 8 + 16 + 8 + data.size()));
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  // With a 16-byte format body the offsets are fixed, and the tests below patch by them: form type
  // at 8, format body from 20, block align at 32, data chunk id at 36, samples from 44.
  Put32(b, 16);
  Put16(b, s.tag);
  Put16(b, s.channels);
  Put32(b, s.rate);
  Put32(b, s.rate * align);
  Put16(b, align);
  Put16(b, s.bits);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  Put32(b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

constexpr WORD kRing = 392;
constexpr WORD kShort = 393;
constexpr WORD kBad = 394;

class PlaySoundTest : public testing::Test {
 protected:
  // Builds a resource file of two good sounds and one bad one, then loads it as a module. The path
  // under drive_c on the host is the one the program side knows as C:\.
  void SetUp() override {
    qz::res::ResourceContainerBuilder b;
    const ResourceId wave = ResourceId::Name("WAVE");
    ASSERT_TRUE(b.Add(wave, ResourceId::Id(kRing), 0x0409, Wave({})));
    WaveSpec shortSound;
    shortSound.seconds = 0.1;
    shortSound.frequency = 1000;
    ASSERT_TRUE(b.Add(wave, ResourceId::Id(kShort), 0x0409, Wave(shortSound)));
    std::vector<uint8_t> bad = Wave({});
    // Replaces the form type after the RIFF size, leaving a well-formed RIFF image that is not a
    // WAVE.
    std::memcpy(bad.data() + 8, "AVI ", 4);
    ASSERT_TRUE(b.Add(wave, ResourceId::Id(kBad), 0x0409, bad));
    modtest::WriteHostFile(qztest::Root() + "/drive_c/sounds.lrc", b.Build());
    module_ = LoadLibraryA("C:\\sounds.lrc");
    ASSERT_NE(module_, nullptr);
    // The tests compare total sample counts, so what an earlier test played must not be in them.
    qz::mm::ResetPlaybackMeasurement();
  }
  void TearDown() override {
    // Runs after a failed assertion too, so a loop left playing neither outlasts its module nor
    // keeps the card from the next test.
    PlaySoundA(nullptr, nullptr, 0);
    FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

// Polls until `done` holds, for at most five seconds of real time. It uses the steady clock
// because the simulated one may be in manual mode, where it stands still while this waits.
template <typename Done>
bool Eventually(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The ring as the program plays it: asynchronous and looping, heard at the loudspeaker with its level
// and tone, past the sound's own length, until PlaySound(NULL); the card is free again afterwards.
TEST_F(PlaySoundTest, ALoopingRingIsHeardUntilStopped) {
  // Simulated time now moves by Advance alone, which makes the sample counts below exact.
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  ASSERT_TRUE(PlaySoundA(MAKEINTRESOURCEA(kRing), module_, SND_RESOURCE | SND_ASYNC | SND_LOOP | SND_NODEFAULT));
  EXPECT_TRUE(qz::mm::SoundPlaying());
  // The counter runs from the start of the process, so repeats are measured against this value.
  const uint64_t repeats = qz::mm::SoundRepeats();
  // The sound lasts a second; three seconds of it are played, each step waiting for the queue to refill.
  for (int step = 1; step <= 6; ++step) {
    // Half a second at 8000 Hz is 4000 samples, so step 6 ends at 24000. A gap between repeats
    // would leave the count short.
    qz::clock::Advance(500);
    ASSERT_TRUE(Eventually([&] { return qz::mm::MeasurePlayback().samples == 4000u * step; })) << step;
    // Each second step completes one more second, the sound's length: at least one repeat by step
    // 2 and three by step 6.
    if (step % 2 == 0) {
      ASSERT_TRUE(Eventually([&] { return qz::mm::SoundRepeats() >= repeats + step / 2; })) << step;
    }
  }
  const qz::mm::PlaybackMeasurement m = qz::mm::MeasurePlayback();
  EXPECT_NEAR(m.frequency, 440, 440 * 0.02);
  EXPECT_NEAR(m.peak, 10000, 200);

  EXPECT_TRUE(PlaySoundA(nullptr, nullptr, 0));
  EXPECT_FALSE(qz::mm::SoundPlaying());
  // Time goes on with nothing queued, so the count must stay at 24000.
  qz::clock::Advance(500);
  EXPECT_EQ(qz::mm::MeasurePlayback().samples, 24000u) << "nothing more is played";
  const WAVEFORMATEX format = qz::mm::CardFormat();
  HWAVEOUT out = nullptr;
  EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &format, 0, 0, 0), MMSYSERR_NOERROR) << "the card is free again";
  if (out) waveOutClose(out);
}

// Without SND_ASYNC the call returns once the sound has played, and holds the card no longer.
TEST_F(PlaySoundTest, ASynchronousSoundReturnsWhenPlayed) {
  // No manual clock here: this thread is held inside the call and could not advance it.
  ASSERT_TRUE(PlaySoundA(MAKEINTRESOURCEA(kShort), module_, SND_RESOURCE | SND_NODEFAULT));
  EXPECT_FALSE(qz::mm::SoundPlaying());
  const qz::mm::PlaybackMeasurement m = qz::mm::MeasurePlayback();
  // 0.1 seconds at 8000 Hz.
  EXPECT_EQ(m.samples, 800u);
  EXPECT_NEAR(m.frequency, 1000, 1000 * 0.02);
}

TEST_F(PlaySoundTest, RefusedCallsAndABusyCard) {
  const DWORD ring = SND_RESOURCE | SND_ASYNC | SND_LOOP | SND_NODEFAULT;
  EXPECT_FALSE(PlaySoundA(MAKEINTRESOURCEA(400), module_, ring)) << "no such resource, no default sound";
  EXPECT_FALSE(PlaySoundA(MAKEINTRESOURCEA(kBad), module_, ring)) << "not a WAVE image";
  // A loop without SND_ASYNC would have no end to wait for.
  EXPECT_FALSE(PlaySoundA(MAKEINTRESOURCEA(kRing), module_, SND_RESOURCE | SND_LOOP)) << "a loop must be async";
  EXPECT_FALSE(PlaySoundA("C:\\ring.wav", nullptr, SND_FILENAME | SND_ASYNC));
  // Read straight after the refused call, before another call can change the last error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));

  // With time standing still the ring cannot run on or end between the checks below.
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  ASSERT_TRUE(PlaySoundA(MAKEINTRESOURCEA(kRing), module_, ring));
  EXPECT_FALSE(PlaySoundA(MAKEINTRESOURCEA(kShort), module_, SND_RESOURCE | SND_ASYNC | SND_NOSTOP))
      << "the ring goes on";
  EXPECT_TRUE(qz::mm::SoundPlaying());
  // The card must be given up here, or the waveOutOpen below would find it held.
  EXPECT_TRUE(PlaySoundA(nullptr, nullptr, 0));

  const WAVEFORMATEX format = qz::mm::CardFormat();
  HWAVEOUT out = nullptr;
  ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &format, 0, 0, 0), MMSYSERR_NOERROR);
  EXPECT_FALSE(PlaySoundA(MAKEINTRESOURCEA(kRing), module_, ring)) << "another opener holds the card";
  EXPECT_FALSE(qz::mm::SoundPlaying());
  waveOutClose(out);
}

// What DecodeWave takes, as the card's format, and what it refuses.
TEST(DecodeWave, TakesPcmImagesAndRefusesTheRest) {
  std::vector<int16_t> samples;
  // Differs from the card's format in rate, sample width and channels, so one image exercises all
  // three conversions.
  WaveSpec s;
  s.rate = 22050;
  s.bits = 8;
  s.channels = 2;
  s.frequency = 600;
  // The image is built twice, once for its bytes and once for its size; both temporaries live
  // until the call has returned.
  ASSERT_TRUE(qz::mm::DecodeWave(Wave(s).data(), Wave(s).size(), samples));
  EXPECT_EQ(samples.size(), 8000u) << "one second at the card's rate";
  int crossings = 0;
  // A tone changes sign twice per period, so one second at 600 Hz gives about 1200 changes.
  for (size_t i = 1; i < samples.size(); ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
  EXPECT_NEAR(crossings, 1200, 12) << "the tone keeps its frequency";

  struct Case {
    const char* what;
    WaveSpec spec;
    size_t cut;  // bytes left off the end
  };
  // Each of these departs from an accepted image in one field.
  WaveSpec floatTag, three, bits24, zeroRate;
  floatTag.tag = 3;
  three.channels = 3;
  bits24.bits = 24;
  zeroRate.rate = 0;
  const Case refused[] = {
      {"a float image", floatTag, 0}, {"three channels", three, 0}, {"24 bits", bits24, 0},
      {"rate 0", zeroRate, 0},        {"cut in its format", {}, 0},
  };
  for (const Case& c : refused) {
    std::vector<uint8_t> image = Wave(c.spec);
    // The format body runs from byte 20 to 36, so 30 bytes hold just ten of its sixteen.
    if (std::strcmp(c.what, "cut in its format") == 0) image.resize(30);
    EXPECT_FALSE(qz::mm::DecodeWave(image.data(), image.size(), samples)) << c.what;
  }
  std::vector<uint8_t> image = Wave({});
  // One channel of 16 bits makes a block of 2 bytes, so 3 contradicts the other fields.
  image[32] = 3;  // block align not channels x bytes
  EXPECT_FALSE(qz::mm::DecodeWave(image.data(), image.size(), samples));
  image = Wave({});
  std::memcpy(image.data() + 36, "junk", 4);  // no data chunk
  EXPECT_FALSE(qz::mm::DecodeWave(image.data(), image.size(), samples));
  // One byte short of the twelve that hold "RIFF", the size and the form type.
  EXPECT_FALSE(qz::mm::DecodeWave(image.data(), 11, samples));

  // A data chunk claiming more than the image holds plays what is there, nothing past it.
  image = Wave({});
  // Drops half of the 16000 data bytes but leaves the chunk's size field as it was; the 8000 bytes
  // left are 4000 samples.
  image.resize(image.size() - 8000);
  ASSERT_TRUE(qz::mm::DecodeWave(image.data(), image.size(), samples));
  EXPECT_EQ(samples.size(), 4000u);
}

}  // namespace
