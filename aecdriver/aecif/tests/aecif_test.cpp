// The echo-canceller interface on its own: instance checks, the mode table, block counts, pass-through,
// the 16-bit conversion, creation and destruction with their memory, reset, information, and the two
// directions and mode changes from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "aecif/echo_canceller.h"
#include "aecif/tests/aecif_harness.h"

namespace hwframe {
namespace {

using testing::Harness;
using testing::Settings;

// The block is 60 samples: the count test below refuses 59 and 61, while the pass-through test
// runs calls of 60, 120 and 180.
constexpr int L = kAecBlockLength;
// Output buffers are filled with this value so that a write shows. It lies far above the 3000 peak
// of Tone, so a tone copied through unchanged cannot be mistaken for an untouched buffer.
constexpr int16_t kSentinel = 12345;
// The cast is needed because these literals have the top bit set and are unsigned, while HRESULT
// is a signed type.
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT kNotImpl = static_cast<HRESULT>(0x80004001u);

// A tone at about -20 dBFS, so processed output differs from any constant.
std::vector<int16_t> Tone(size_t n, size_t start = 0) {
  // `start` is a sample index, not a phase, so Tone(L, b * L) for b = 0, 1, 2 gives consecutive
  // pieces of one unbroken sine. One period is about 17 samples, so a 60-sample block holds more
  // than three.
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(3000.0 * std::sin(0.37 * static_cast<double>(start + i)));
  return v;
}

// Produced flag of one receive and one send block in the current mode.
std::pair<int, int> ProducedNow(AecInstance* aec) {
  const std::vector<int16_t> in = Tone(L);
  std::vector<int16_t> out(L);
  // Starting from -1 keeps a flag that was not written from passing as either 0 or 1. Each use
  // also feeds the instance one block in each direction, so its state moves on.
  int r = -1, s = -1;
  EXPECT_EQ(AecProcessReceive(aec, in.data(), out.data(), L, &r), 0);
  EXPECT_EQ(AecProcessSend(aec, in.data(), in.data(), out.data(), L, &s), 0);
  return {r, s};
}

TEST(AecInterfaceTest, MissingOrForgedInstanceFailsEverywhereAndTouchesNothing) {
  // Zeroed memory in place of an instance, and one that only begins like one.
  alignas(16) unsigned char zeroed[512] = {};
  alignas(16) unsigned char sizedOnly[512] = {};
  // The first four bytes hold 312 and the rest stay zero, so refusing this buffer takes more than
  // finding a non-zero leading word.
  const uint32_t size = 312;
  std::memcpy(sizedOnly, &size, sizeof size);
  for (AecInstance* bad : {static_cast<AecInstance*>(nullptr), reinterpret_cast<AecInstance*>(zeroed),
                           reinterpret_cast<AecInstance*>(sizedOnly)}) {
    std::vector<int16_t> in = Tone(L), out(L, kSentinel);
    // 7 is neither of the values the flag takes, so reading 0 afterwards proves that the call
    // cleared it even though it failed. It is set again before the send call for the same reason.
    int produced = 7;
    EXPECT_EQ(AecProcessReceive(bad, in.data(), out.data(), L, &produced), kFail);
    EXPECT_EQ(produced, 0);
    produced = 7;
    EXPECT_EQ(AecProcessSend(bad, in.data(), in.data(), out.data(), L, &produced), kFail);
    EXPECT_EQ(produced, 0);
    // One comparison covers both calls above, since they were given the same output buffer.
    EXPECT_EQ(out, std::vector<int16_t>(L, kSentinel));
    int32_t shift = 99;
    EXPECT_EQ(AecGetDelayShift(bad, 0, &shift), kFail);
    EXPECT_EQ(AecSetMode(bad, 3), kFail);
    EXPECT_EQ(AecReset(bad), kFail);
    BYTE record[kAecInformationSize] = {};
    EXPECT_EQ(AecGetInformation(bad, record), kFail);
    EXPECT_EQ(AecDestroy(bad), kFail);
  }
}

TEST(AecInterfaceTest, ModeTableAnswersAndRefusedModesKeepTheMode) {
  Harness h;
  const struct {
    DWORD mode;
    HRESULT result;
  } rows[] = {
      {2, 0},    {3, 0},    {4, 0},    {10, 0},   {12, kNotImpl}, {0, 1007},  {1, 1007},           {5, 1007},
      {6, 1007}, {7, 1007}, {8, 1007}, {9, 1007}, {11, 1007},     {13, 1007}, {0x80000000u, 1007}, {0xFFFFFFFFu, 1007}};
  // Two base modes are needed to see that a refusal changes nothing. From 3 a refused mode must
  // still produce output, and from 4 it must still produce none; either base alone would miss a
  // refusal that dropped into the other behaviour.
  for (DWORD base : {DWORD{3}, DWORD{4}}) {
    for (const auto& r : rows) {
      // The base is set again for each row, because an accepted row leaves its own mode behind.
      ASSERT_EQ(AecSetMode(h.aec(), base), 0);
      EXPECT_EQ(AecSetMode(h.aec(), r.mode), r.result) << r.mode;
      // Accepted: pass-through only in mode 4. Refused: still the base mode.
      const DWORD now = r.result == 0 ? r.mode : base;
      // Base 3 with row 12 is refused, so the mode stays 3 and 1 is expected. Base 4 with row 10
      // is accepted, so the mode is 10 and 1 is expected too. The flag only tells pass-through
      // from processing; it does not tell 2, 3 and 10 apart.
      const int expected = now == 4 ? 0 : 1;
      EXPECT_EQ(ProducedNow(h.aec()), std::make_pair(expected, expected)) << base << " then " << r.mode;
    }
  }
}

TEST(AecInterfaceTest, CountsThatAreNotWholeBlocksOrMissingBuffersAreRefused) {
  Harness h;
  ASSERT_EQ(AecSetMode(h.aec(), 3), 0);
  // Four blocks are 240 samples, more than the largest count tried, so the buffers are long enough
  // for each of the refused calls.
  const std::vector<int16_t> in = Tone(4 * L);
  // The counts sit one sample either side of one and two blocks, with 90 halfway between and 1 as
  // the smallest. Rounding down to whole blocks would accept 61, 90, 119 and 121, so the refusal
  // must come before any block is processed.
  for (ULONG count : {1u, 59u, 61u, 90u, 119u, 121u}) {
    std::vector<int16_t> out(4 * L, kSentinel);
    int produced = 7;
    EXPECT_EQ(AecProcessReceive(h.aec(), in.data(), out.data(), count, &produced), kInvalidArg) << count;
    EXPECT_EQ(produced, 0);
    produced = 7;
    EXPECT_EQ(AecProcessSend(h.aec(), in.data(), in.data(), out.data(), count, &produced), kInvalidArg) << count;
    EXPECT_EQ(produced, 0);
    EXPECT_EQ(out, std::vector<int16_t>(4 * L, kSentinel)) << count;
  }
  int produced = 7;
  std::vector<int16_t> out(L);
  EXPECT_EQ(AecProcessReceive(h.aec(), nullptr, out.data(), L, &produced), kInvalidArg);
  EXPECT_EQ(AecProcessReceive(h.aec(), in.data(), nullptr, L, &produced), kInvalidArg);
  EXPECT_EQ(AecProcessSend(h.aec(), in.data(), nullptr, out.data(), L, &produced), kInvalidArg);
  EXPECT_EQ(AecProcessSend(h.aec(), nullptr, in.data(), out.data(), L, &produced), kInvalidArg);
  EXPECT_EQ(AecProcessSend(h.aec(), in.data(), in.data(), nullptr, L, &produced), kInvalidArg);
  EXPECT_EQ(produced, 0);
  int32_t shift = 0;
  // A missing shift pointer is answered with the general failure code, unlike the missing audio
  // buffers above, which give the invalid-argument code.
  EXPECT_EQ(AecGetDelayShift(h.aec(), 0, nullptr), kFail);
  EXPECT_EQ(AecGetDelayShift(h.aec(), 0, &shift), 0);
}

TEST(AecInterfaceTest, TwoBlocksAreProcessedWholeAndNothingBeyondThem) {
  Harness h;
  ASSERT_EQ(AecSetMode(h.aec(), 3), 0);
  // Warm the receive gain control up so the output is not faded to silence.
  std::vector<int16_t> warm = Tone(40 * L), sink(40 * L);
  int produced = 0;
  ASSERT_EQ(AecProcessReceive(h.aec(), warm.data(), sink.data(), 40 * L, &produced), 0);
  ASSERT_EQ(AecProcessSend(h.aec(), warm.data(), warm.data(), sink.data(), 40 * L, &produced), 0);
  for (bool send : {false, true}) {
    // The tone goes on at sample 40 * L, where the warm-up ended, so the signal has no jump. The
    // third block is only a guard: the calls are told of two.
    const std::vector<int16_t> in = Tone(3 * L, 40 * L);
    std::vector<int16_t> out(3 * L, kSentinel);
    produced = 0;
    const HRESULT hr = send ? AecProcessSend(h.aec(), in.data(), in.data(), out.data(), 2 * L, &produced)
                            : AecProcessReceive(h.aec(), in.data(), out.data(), 2 * L, &produced);
    EXPECT_EQ(hr, 0);
    EXPECT_EQ(produced, 1);
    int written = 0;
    for (int i = 0; i < 2 * L; ++i) written += out[i] != kSentinel;
    // A processed sample may equal the sentinel by chance, so up to 3 of the 120 may look
    // unwritten. The guard block has no such allowance, because nothing may be written there.
    EXPECT_GT(written, 2 * L - 4) << "send " << send;
    for (int i = 2 * L; i < 3 * L; ++i) ASSERT_EQ(out[i], kSentinel) << "send " << send << " at " << i;
  }
}

TEST(AecInterfaceTest, PassThroughLeavesTheRampToTheCallerWhole) {
  Harness h;  // the default mode: 4
  ASSERT_EQ(ProducedNow(h.aec()), std::make_pair(0, 0));
  // A counter ramp over calls of several sizes, one buffer doing for input and output as the render
  // path uses it, and separate buffers as the capture side does. The caller passes on what it gave
  // when nothing was produced; the delay query never asks to move the reference.
  int16_t next = -32768;
  // One round is 4440 samples and 30 rounds are 133200, just over two full turns of the 16-bit
  // counter (131072). So each 16-bit value goes through, including -32768, which the float
  // conversion would turn into -32767.
  std::vector<int16_t> passed;
  int shifts = 0;
  const ULONG sizes[] = {60, 120, 2040, 180, 60, 1980};
  for (int round = 0; round < 30; ++round) {
    for (ULONG n : sizes) {
      std::vector<int16_t> ramp(n);
      for (auto& s : ramp) s = next++;
      std::vector<int16_t> inPlace = ramp, out(n, kSentinel);
      int pr = 7, ps = 7;
      ASSERT_EQ(AecProcessReceive(h.aec(), inPlace.data(), inPlace.data(), n, &pr), 0);
      // The reference is the buffer the receive call has just worked on in place. Comparing it
      // with `ramp` afterwards therefore shows that neither call changed it.
      ASSERT_EQ(AecProcessSend(h.aec(), ramp.data(), inPlace.data(), out.data(), n, &ps), 0);
      ASSERT_EQ(pr, 0);
      ASSERT_EQ(ps, 0);
      ASSERT_EQ(inPlace, ramp);
      ASSERT_EQ(out, std::vector<int16_t>(n, kSentinel));
      passed.insert(passed.end(), inPlace.begin(), inPlace.end());
      // The delay is asked for once per block rather than once per call, so a call of 2040 samples
      // is followed by 34 queries. The second argument is set for blocks 0, 7, 14, 21 and 28 of
      // those.
      for (ULONG b = 0; b < n / L; ++b) {
        int32_t shift = 0;
        ASSERT_EQ(AecGetDelayShift(h.aec(), b % 7 == 0, &shift), 0);
        shifts += shift != 0;
      }
    }
  }
  EXPECT_EQ(shifts, 0);
  int16_t expect = -32768;
  // The expected counter runs across call and round boundaries without restarting, so a sample
  // lost, repeated or moved between calls would show here.
  for (size_t i = 0; i < passed.size(); ++i, ++expect) ASSERT_EQ(passed[i], expect) << i;
}

TEST(AecInterfaceTest, FloatsBecomeSixteenBitsRoundedAndHeldInRange) {
  // Ties go to the even neighbour, so 1.5 and 2.5 both give 2. The range is symmetric: -32768
  // becomes -32767, and infinities stop at the same ends. NaN gives 0.
  const struct {
    float in;
    int16_t out;
  } rows[] = {
      {0.0f, 0},
      {1.5f, 2},
      {2.5f, 2},
      {-1.5f, -2},
      {0.49f, 0},
      {-0.51f, -1},
      {32766.4f, 32766},
      {32767.0f, 32767},
      {32767.6f, 32767},
      {40000.0f, 32767},
      {-32767.0f, -32767},
      {-32767.4f, -32767},
      {-32768.0f, -32767},
      {-1e9f, -32767},
      {1e30f, 32767},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32767},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& r : rows) {
    // The sentinel makes the rows that expect 0 prove that a value was really written.
    int16_t out = kSentinel;
    AecFloatTo16(&r.in, &out, 1);
    EXPECT_EQ(out, r.out) << r.in;
  }
}

TEST(AecInterfaceTest, RoundingIsTheSameUnderEveryFloatingPointMode) {
  // Halves both ways of even and odd, near-halves, and values next to the ends of the range.
  std::vector<float> in = {0.5f,     1.5f,     2.5f,     -0.5f,     -1.5f,     -2.5f,    0.4999f,  0.5001f,
                           -0.5001f, 32765.5f, 32766.5f, -32765.5f, -32766.5f, 1234.5f,  -1234.5f, 7.75f,
                           -7.25f,   0.0f,     -0.0f,    1e-30f,    -1e-30f,   16383.5f, 100.25f,  -100.75f};
  // These are multiples of an eighth from about -250 to 250, all exact in a float, so the ties are
  // true ties. For example, i = 1002 gives 0.5 and i = 1000 gives 0.125.
  for (int i = 0; i < 2000; ++i)
    in.push_back(static_cast<float>(i - 1000) * 0.25f + 0.125f * static_cast<float>(i % 3));
  std::vector<int16_t> nearest(in.size());
  AecFloatTo16(in.data(), nearest.data(), static_cast<int>(in.size()));
  // The reference run is itself pinned to ties-to-even, by 2.5 and -2.5 at these indexes.
  // Otherwise all the runs could agree on a wrong rounding.
  EXPECT_EQ(nearest[2], 2);
  EXPECT_EQ(nearest[5], -2);
  const int saved = std::fegetround();
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO, FE_TONEAREST}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    std::vector<int16_t> out(in.size());
    AecFloatTo16(in.data(), out.data(), static_cast<int>(in.size()));
    // The rounding mode belongs to the thread and outlives the call, so it is put back at once,
    // before the checks and their messages run and before any later test.
    std::fesetround(saved);
    size_t differ = 0;
    while (differ < in.size() && out[differ] == nearest[differ]) ++differ;
    // `differ` is the index of the first mismatch, or the size when there is none; the conditional
    // keeps the message from reading past the end in that case.
    EXPECT_EQ(differ, in.size()) << "mode " << mode << " first differs at " << (differ < in.size() ? in[differ] : 0.0f);
  }
}

// Both directions' 16-bit outputs over a few tone blocks in mode 10, with `settings` added to the
// linear filter's, and the debug text the instance printed.
struct GainRun {
  std::vector<int16_t> receive, send;
  std::string debug;
};
GainRun RunWithGains(const Settings& extra) {
  Settings settings = testing::kLinearSettings;
  settings.insert(settings.end(), extra.begin(), extra.end());
  Harness h(settings);
  EXPECT_EQ(AecSetMode(h.aec(), 10), 0);
  GainRun run;
  for (int b = 0; b < 8; ++b) {
    const std::vector<int16_t> in = Tone(L, static_cast<size_t>(b) * L);
    // With a silent reference the send output depends on the microphone path alone, so a change in
    // it can be put down to the gain under test.
    const std::vector<int16_t> silence(L, 0);
    std::vector<int16_t> out(L);
    int produced = 0;
    EXPECT_EQ(AecProcessReceive(h.aec(), in.data(), out.data(), L, &produced), 0);
    run.receive.insert(run.receive.end(), out.begin(), out.end());
    EXPECT_EQ(AecProcessSend(h.aec(), in.data(), silence.data(), out.data(), L, &produced), 0);
    run.send.insert(run.send.end(), out.begin(), out.end());
  }
  // The text has to be taken here, because the harness and its host go away when the function
  // returns.
  run.debug = h.host().DebugText();
  return run;
}

TEST(AecInterfaceTest, GainsOutsideAFactorOf64TakeTheDefaultWithADebugLine) {
  // This run sets neither gain and is the yardstick for the rest. A refused value must match it
  // exactly, and so must "1", which shows that the default gain is 1.
  const GainRun unity = RunWithGains({});
  const struct {
    const char* text;
    bool taken;
  } rows[] = {{"2", true},   {"64", true},   {"0.015625", true}, {"0.5", true},   {"1", true},     {"0", false},
              {"-2", false}, {"abc", false}, {"64.5", false},    {"0.01", false}, {"1000", false}, {"1e30", false}};
  for (const char* name : {"AEC_Rcv_Gain", "AEC_Mic_Gain"}) {
    const bool receive = std::string(name) == "AEC_Rcv_Gain";
    for (const auto& r : rows) {
      const GainRun run = RunWithGains({{name, r.text}});
      const std::vector<int16_t>& out = receive ? run.receive : run.send;
      const std::vector<int16_t>& base = receive ? unity.receive : unity.send;
      // A refusal is recognised by the setting's name in the debug text. The limits themselves, 64
      // and 1/64 = 0.015625, are taken without a line, while 64.5 and 0.01 are refused.
      const bool refused = run.debug.find(name) != std::string::npos;
      EXPECT_EQ(refused, !r.taken) << name << " " << r.text << ": " << run.debug;
      if (!r.taken || std::string(r.text) == "1") {
        EXPECT_EQ(out, base) << name << " " << r.text;
      } else {
        EXPECT_NE(out, base) << name << " " << r.text;
      }
    }
  }
}

TEST(AecInterfaceTest, LoudSendOutputNeverHoldsMinus32768) {
  Harness h(Settings{{"AEC_Mic_Gain", "64"}, {"EnableGainManagement", "0"}, {"AEC_Use_NR_Capabilities", "0"}});
  ASSERT_EQ(AecSetMode(h.aec(), 10), 0);
  // A full-scale square at the microphone, a silent far end.
  std::vector<int16_t> mic(L), ref(L, 0), out(L);
  // Three samples low and three high make a period of 6, which divides the block of 60, so
  // repeating the same block gives an unbroken square wave. Times 64 it goes far beyond 16 bits at
  // both ends.
  for (int i = 0; i < L; ++i) mic[i] = (i / 3) % 2 ? 32767 : -32768;
  int low = 0, high = 0;
  for (int b = 0; b < 100; ++b) {
    int produced = 0;
    ASSERT_EQ(AecProcessSend(h.aec(), mic.data(), ref.data(), out.data(), L, &produced), 0);
    ASSERT_EQ(produced, 1);
    for (int16_t s : out) {
      ASSERT_NE(s, -32768) << b;
      low += s == -32767;
      high += s == 32767;
    }
  }
  // The 100 blocks hold 6000 samples, about half for each polarity. Asking for more than 1000 at
  // each limit proves that the output really was clipped both ways, without which the check for
  // -32768 would mean little.
  EXPECT_GT(low, 1000);
  EXPECT_GT(high, 1000);
}

TEST(AecInterfaceTest, CreateAnswersTheOneInstanceAndDestroyReturnsEveryBlock) {
  hwdsp::testing::FakeHost host;
  host.AddKey(hwdsp::testing::kTestKeyPath);
  AecInstance* first = nullptr;
  AecInstance* again = nullptr;
  EXPECT_EQ(AecCreate(nullptr, hwdsp::testing::kTestKeyPath, &first), kFail);
  EXPECT_EQ(AecCreate(host.Services(), hwdsp::testing::kTestKeyPath, nullptr), kFail);
  // Both refused creations must leave no memory behind, so the count is taken before the first one
  // that succeeds.
  EXPECT_EQ(host.LiveAllocations(), 0u);
  ASSERT_EQ(AecCreate(host.Services(), hwdsp::testing::kTestKeyPath, &first), 0);
  const size_t live = host.LiveAllocations();
  EXPECT_GT(live, 0u);
  EXPECT_EQ(AecCreate(host.Services(), hwdsp::testing::kTestKeyPath, &again), 0);
  EXPECT_EQ(again, first);
  EXPECT_EQ(host.LiveAllocations(), live);
  // Creation answered twice but a single destroy ends the instance: callers are not counted, so
  // `again` is dead from here on as well.
  EXPECT_EQ(AecDestroy(first), 0);
  EXPECT_EQ(host.LiveAllocations(), 0u);
  EXPECT_EQ(host.BadFrees(), 0u);
  EXPECT_EQ(host.OpenKeyCount(), 0);
  EXPECT_EQ(AecDestroy(first), kFail);
  // A new one after the destroy, with its own settings read afresh.
  host.SetSetting("AEC_Default_Mode", "3");
  AecInstance* second = nullptr;
  ASSERT_EQ(AecCreate(host.Services(), hwdsp::testing::kTestKeyPath, &second), 0);
  EXPECT_EQ(ProducedNow(second), std::make_pair(1, 1));
  EXPECT_EQ(AecDestroy(second), 0);
  EXPECT_EQ(host.LiveAllocations(), 0u);
}

TEST(AecInterfaceTest, CreationFailingAtEachAllocationLeavesNothingBehind) {
  hwdsp::testing::FakeHost host;
  host.AddKey(hwdsp::testing::kTestKeyPath);
  host.SetSetting("AEC_Default_Mode", "3");
  AecInstance* aec = nullptr;
  ASSERT_EQ(AecCreate(host.Services(), hwdsp::testing::kTestKeyPath, &aec), 0);
  // A full creation is counted first, so that the loop can make each of its allocations fail in
  // turn. The count is read before the destroy and under the same settings as the loop uses.
  const size_t total = host.TotalAllocations();
  ASSERT_EQ(AecDestroy(aec), 0);
  for (size_t n = 0; n < total; ++n) {
    host.FailAllocationsAfter(static_cast<int64_t>(n));
    aec = reinterpret_cast<AecInstance*>(&host);
    const HRESULT hr = AecCreate(host.Services(), hwdsp::testing::kTestKeyPath, &aec);
    // Failing is switched off before the instance is used, so only the allocations made during
    // creation are put to the test.
    host.FailAllocationsAfter(-1);
    if (hr == 0) {
      // Only the noise reducer may be missing: the canceller works without it.
      ASSERT_NE(aec, nullptr) << n;
      EXPECT_EQ(ProducedNow(aec), std::make_pair(1, 1)) << n;
      EXPECT_EQ(AecDestroy(aec), 0) << n;
    } else {
      EXPECT_EQ(aec, nullptr) << n;
    }
    EXPECT_EQ(host.LiveAllocations(), 0u) << n;
    EXPECT_EQ(host.OpenKeyCount(), 0) << n;
  }
  // The first allocations are the canceller's own: failing them fails the creation.
  host.FailAllocationsAfter(0);
  // With no allocation allowed the answer is the out-of-memory code; with one allowed, the next
  // failure gives the general code instead.
  EXPECT_EQ(AecCreate(host.Services(), hwdsp::testing::kTestKeyPath, &aec), static_cast<HRESULT>(0x8007000Eu));
  host.FailAllocationsAfter(1);
  EXPECT_EQ(AecCreate(host.Services(), hwdsp::testing::kTestKeyPath, &aec), kFail);
  host.FailAllocationsAfter(-1);
  // After all the failures a normal creation must still work, which shows that a failed one does
  // not hold on to the place of the single instance.
  ASSERT_EQ(AecCreate(host.Services(), hwdsp::testing::kTestKeyPath, &aec), 0);
  EXPECT_EQ(AecDestroy(aec), 0);
  EXPECT_EQ(host.BadFrees(), 0u);
}

TEST(AecInterfaceTest, SettingsAreReadFromPathsOfUpTo255Characters) {
  for (size_t length : {size_t{255}, size_t{256}, size_t{300}}) {
    const std::string prefix = "\\REGISTRY\\MACHINE\\SYSTEM\\";
    // The padding brings the path to exactly `length` characters: the prefix has 25, so 255 takes
    // 230 more. The lengths 255 and 256 test both sides of the limit.
    const std::string path = prefix + std::string(length - prefix.size(), 'k');
    hwdsp::testing::FakeHost host;
    host.AddKey(path);
    host.SetText(path, "AEC_Default_Mode", "3");
    AecInstance* aec = nullptr;
    // A path that is too long is not an error: creation succeeds and only the settings are lost.
    ASSERT_EQ(AecCreate(host.Services(), path.c_str(), &aec), 0) << length;
    // A longer path is kept empty, so nothing is read and the default mode stays pass-through.
    const int expected = length < 256 ? 1 : 0;
    EXPECT_EQ(ProducedNow(aec), std::make_pair(expected, expected)) << length;
    EXPECT_EQ(AecDestroy(aec), 0);
  }
}

TEST(AecInterfaceTest, DefaultModeAtCreationAndAfterEveryReset) {
  // (setting, whether the mode it gives produces output); refused modes give 4.
  const struct {
    const char* text;
    int produced;
  } rows[] = {{nullptr, 0}, {"4", 0}, {"2", 1}, {"3", 1},  {"3.9", 1},         {"10", 1},
              {"12", 0},    {"7", 0}, {"1", 0}, {"-3", 0}, {"99999999999", 0}, {"abc", 0}};
  for (const auto& r : rows) {
    Settings settings;
    if (r.text != nullptr) settings.push_back({"AEC_Default_Mode", r.text});
    Harness h(settings);
    const std::string label = r.text != nullptr ? r.text : "(none)";
    EXPECT_EQ(ProducedNow(h.aec()), std::make_pair(r.produced, r.produced)) << label;
    // A mode set by the frame is not kept across a reset.
    for (DWORD set : {DWORD{3}, DWORD{4}, DWORD{10}}) {
      ASSERT_EQ(AecSetMode(h.aec(), set), 0);
      ASSERT_EQ(AecReset(h.aec()), 0);
      EXPECT_EQ(ProducedNow(h.aec()), std::make_pair(r.produced, r.produced)) << label << " after " << set;
    }
  }
}

TEST(AecInterfaceTest, InformationRecordHoldsItsSizeAndFiniteLevels) {
  Harness h;
  const auto check = [&](const char* when) -> std::vector<float> {
    BYTE record[kAecInformationSize];
    // Four bytes of 0xFF read as a float are a NaN, so a level that was not written fails the
    // finite check, and an unwritten size fails the comparison with 16.
    std::memset(record, 0xFF, sizeof record);
    EXPECT_EQ(AecGetInformation(h.aec(), record), 0) << when;
    uint32_t size = 0;
    std::memcpy(&size, record, sizeof size);
    // 16 is the whole record: four bytes of size and three floats of four bytes each. The fields
    // are copied out with memcpy because a byte array promises no alignment for them.
    EXPECT_EQ(size, 16u) << when;
    float levels[3];
    std::memcpy(levels, record + 4, sizeof levels);
    for (float v : levels) EXPECT_TRUE(std::isfinite(v)) << when;
    return std::vector<float>(levels, levels + 3);
  };
  check("right after creation");  // every level starts from silence
  ASSERT_EQ(AecSetMode(h.aec(), 3), 0);
  check("after a reset to cancelling");
  std::vector<int16_t> far = Tone(100 * L), out(100 * L);
  int produced = 0;
  ASSERT_EQ(AecProcessReceive(h.aec(), far.data(), out.data(), 100 * L, &produced), 0);
  ASSERT_EQ(AecProcessSend(h.aec(), far.data(), far.data(), out.data(), 100 * L, &produced), 0);
  const std::vector<float> loud = check("after a loud signal");
  // The microphone maximum of a -20 dBFS tone lies well above the silent start.
  EXPECT_GT(loud[2], 50.0f);
}

TEST(AecInterfaceTest, NoiseReducerLoggingSettingRecordsNothingToFiles) {
  Harness h(Settings{{"NR_Logging_Enabled", "1"}, {"AEC_Default_Mode", "3"}});
  std::vector<int16_t> mic = Tone(400 * L), out(400 * L);
  int produced = 0;
  ASSERT_EQ(AecProcessSend(h.aec(), mic.data(), mic.data(), out.data(), 400 * L, &produced), 0);
  ASSERT_EQ(produced, 1);
  // The instance is destroyed by hand before the checks, so that anything it might write or leave
  // behind while shutting down is counted too. The host can still be asked afterwards.
  ASSERT_EQ(h.Destroy(), 0);
  EXPECT_TRUE(h.host().Dumps().empty());
  EXPECT_EQ(h.host().LiveLogs(), 0u);
  EXPECT_EQ(h.host().LiveAllocations(), 0u);
}

TEST(AecInterfaceTest, BothDirectionsAndModeChangesFromSeveralThreads) {
  Harness h(Settings{{"AEC_Default_Mode", "3"}});
  AecInstance* aec = h.aec();
  // The threads only count failures, and the main thread checks the total once after they have all
  // been joined.
  std::atomic<int> failures{0};
  std::atomic<bool> stop{false};
  constexpr int kCalls = 600;
  // Render makes 600 calls of two blocks in place and capture makes 1200 calls of one block, so
  // both handle 1200 blocks while using different call sizes.
  std::thread render([&] {
    std::vector<int16_t> buf(2 * L);
    for (int i = 0; i < kCalls; ++i) {
      buf = Tone(2 * L, static_cast<size_t>(i) * 2 * L);
      int produced = 0;
      if (AecProcessReceive(aec, buf.data(), buf.data(), 2 * L, &produced) != 0) ++failures;
    }
  });
  std::thread capture([&] {
    std::vector<int16_t> mic(L), ref(L), out(L);
    for (int i = 0; i < 2 * kCalls; ++i) {
      mic = Tone(L, static_cast<size_t>(i) * L + 11);
      ref = Tone(L, static_cast<size_t>(i) * L);
      int produced = 0;
      int32_t shift = 0;
      if (AecProcessSend(aec, mic.data(), ref.data(), out.data(), L, &produced) != 0) ++failures;
      if (AecGetDelayShift(aec, i % 50 == 0, &shift) != 0) ++failures;
      // The buffer starts at zero and keeps its earlier contents when a call produces nothing, so
      // this check holds in pass-through as well.
      for (int16_t s : out) {
        if (s == -32768) ++failures;
      }
    }
  });
  std::thread control([&] {
    // The list mixes four accepted modes with two refused ones, 5 and 12, so both refusal codes
    // are expected results here and are not counted as failures.
    const DWORD modes[] = {2, 3, 4, 10, 5, 12};
    BYTE record[kAecInformationSize];
    for (int i = 0; !stop.load(); ++i) {
      const HRESULT hr = AecSetMode(aec, modes[i % 6]);
      if (hr != 0 && hr != 1007 && hr != kNotImpl) ++failures;
      if (AecGetInformation(aec, record) != 0) ++failures;
      if (i % 9 == 0 && AecReset(aec) != 0) ++failures;
      std::this_thread::yield();
    }
  });
  render.join();
  capture.join();
  // The flag is set only after both audio threads have ended, so mode changes and resets go on for
  // as long as they run. Joining `control` before setting it would wait forever.
  stop = true;
  control.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace hwframe
