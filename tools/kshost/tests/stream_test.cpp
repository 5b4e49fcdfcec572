// The driver streaming end to end through kshost: a client writing into pin 3 and reading pin 0 with
// several requests in flight, the stand-in capture and render pins on one sample clock with seeded
// lateness. Samples come through whole and in order across STOP and RUN; nothing is left hanging at a
// STOP or a close; long requests come back whole; and what comes out of pin 0 and goes to the render
// pin is, bit for bit, the core's own processing of the blocks the driver handed to the interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

#include "aecif/block_observer.h"
#include "host/testing/fake_host.h"
#include "kernel/clock.h"
#include "session.h"
#include "testing/direct_path.h"
#include "testing/room.h"

namespace kshost {
namespace {

using hwdsp::room::kBlock;

SessionOptions Options() {
  SessionOptions o;
  o.driverFile = HUSHWELL_OBSERVED;
  return o;
}

// Where the ramp's value v sits after `from`, the value before it (one step on, or more).
uint64_t StepsAfter(int16_t from, int16_t v) { return static_cast<uint64_t>((v - from + 32767) % 32767); }

struct RampCheck {
  uint64_t samples = 0;     // ramp samples seen
  uint64_t lostAtCuts = 0;  // ramp samples skipped between runs
  uint64_t zeros = 0;       // the driver's priming silence
};

// A stream cut into runs at `cuts`: in each run the ramp has no sample missing, repeated or out of
// place (silence may stand between its samples); the next run goes on from a later sample.
void CheckRuns(const std::vector<int16_t>& stream, std::vector<size_t> cuts, const char* what, RampCheck* c) {
  cuts.push_back(stream.size());
  size_t at = 0;
  bool have = false;
  int16_t last = 0;
  for (size_t run = 0; run < cuts.size(); ++run) {
    bool first = true;
    for (const size_t end = std::min(cuts[run], stream.size()); at < end; ++at) {
      const int16_t v = stream[at];
      if (v == 0) {
        ++c->zeros;
        continue;
      }
      if (have) {
        const uint64_t steps = StepsAfter(last, v);
        if (first) {
          ASSERT_GE(steps, 1u) << what << ": run " << run << " starts over at " << v;
          ASSERT_LT(steps, 16000u) << what << ": run " << run;
          c->lostAtCuts += steps - 1;
        } else {
          ASSERT_EQ(steps, 1u) << what << ": at " << at << " (run " << run << ") " << last << " then " << v;
        }
      }
      first = false;
      last = v;
      have = true;
      ++c->samples;
    }
  }
}

TEST(Stream, RampComesThroughWholeOver60sOfJitterWithStopsAndRuns) {
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  GeneratorSource mic(RampSample), far(RampSample);
  SessionOptions o = Options();
  o.mode = 4;  // pass-through, after every start
  o.captureJitter = {11, 200};
  o.renderJitter = {12, 200};
  Session s(o);
  ASSERT_EQ(s.Open(&mic, &far), STATUS_SUCCESS);
  std::vector<size_t> outCuts, playedCuts;
  for (int run = 0; run < 4; ++run) {
    ASSERT_EQ(s.Start(), STATUS_SUCCESS) << run;
    s.Pump(15 * kSampleRate);
    ASSERT_EQ(s.Stop(), STATUS_SUCCESS) << run;
    EXPECT_EQ(s.unfinished(), 0u) << "a request left hanging at STOP " << run;
    outCuts.push_back(s.out().size());
    playedCuts.push_back(s.host().render().played().size());
    s.Pump(kSampleRate / 4);  // stopped a while: the microphone goes on, nobody reads
  }
  const std::vector<int16_t> played = s.host().render().played();
  const std::vector<int16_t> out = s.out();
  ASSERT_EQ(s.Close(), STATUS_SUCCESS);
  for (const auto& [tag, n] : s.leaks()) ADD_FAILURE() << qz::kernelmode::TagText(tag) << " holds " << n;
  EXPECT_EQ(s.outOfOrder(), 0u);

  RampCheck captured, rendered;
  CheckRuns(out, outCuts, "pin 0", &captured);
  CheckRuns(played, playedCuts, "render pin", &rendered);
  // Little is lost at each STOP (what the driver and the stand-ins held), nothing in between.
  EXPECT_GT(captured.samples, 59u * kSampleRate - 4 * 4000);
  EXPECT_GT(rendered.samples, 59u * kSampleRate - 4 * 4000);
  EXPECT_LE(captured.zeros, 4u * 80);
  EXPECT_LE(rendered.zeros, 4u * 80);
  std::printf("ramp: %llu samples out of pin 0 (%llu skipped at stops), %llu played (%llu skipped)\n",
              static_cast<unsigned long long>(captured.samples), static_cast<unsigned long long>(captured.lostAtCuts),
              static_cast<unsigned long long>(rendered.samples), static_cast<unsigned long long>(rendered.lostAtCuts));
}

TEST(Stream, RequestsHeldAtACloseAreFinished) {
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  GeneratorSource mic(RampSample), far(RampSample);
  SessionOptions o = Options();
  o.inFlight = 5;
  o.captureJitter = {3, 300};
  Session s(o);
  ASSERT_EQ(s.Open(&mic, &far), STATUS_SUCCESS);
  ASSERT_EQ(s.Start(), STATUS_SUCCESS);
  s.Pump(kSampleRate / 2 + 7);
  ASSERT_GT(s.unfinished(), 0u) << "requests are out when the pins close";
  // The pins close while running: every request the driver held comes back, and nothing leaks.
  ASSERT_EQ(s.Close(), STATUS_SUCCESS);
  EXPECT_EQ(s.unfinished(), 0u);
  EXPECT_GT(s.finishedWith(STATUS_SUCCESS), 0u);
  for (const auto& [tag, n] : s.leaks()) ADD_FAILURE() << qz::kernelmode::TagText(tag) << " holds " << n;
}

TEST(Stream, RequestsOver2048SamplesComeBackWhole) {
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  GeneratorSource mic(RampSample), far(RampSample);
  SessionOptions o = Options();
  o.mode = 4;
  o.requestSamples = 3000;
  o.inFlight = 2;
  Session s(o);
  ASSERT_EQ(s.Open(&mic, &far), STATUS_SUCCESS);
  ASSERT_EQ(s.Start(), STATUS_SUCCESS);
  s.Pump(3 * kSampleRate);
  ASSERT_EQ(s.Stop(), STATUS_SUCCESS);
  const std::vector<int16_t> played = s.host().render().played();
  ASSERT_EQ(s.Close(), STATUS_SUCCESS);
  // Every read filled to its end and every write played whole, the ramp unbroken in both.
  EXPECT_GE(s.out().size(), 6000u);
  EXPECT_EQ(s.out().size() % 3000, 0u);
  EXPECT_GE(played.size(), 6000u);
  EXPECT_EQ(played.size() % 3000, 0u);
  RampCheck captured, rendered;
  CheckRuns(s.out(), {}, "pin 0", &captured);
  CheckRuns(played, {}, "render pin", &rendered);
  EXPECT_EQ(captured.samples + captured.zeros, s.out().size());
  EXPECT_EQ(rendered.samples + rendered.zeros, played.size());
  EXPECT_LE(captured.zeros + rendered.zeros, 160u);
}

TEST(Stream, MalformedStreamRequestsGetTheirStatusAndTheStreamGoesOn) {
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  GeneratorSource mic(RampSample), far(RampSample);
  SessionOptions o = Options();
  o.mode = 4;
  Session s(o);
  ASSERT_EQ(s.Open(&mic, &far), STATUS_SUCCESS);
  ASSERT_EQ(s.Start(), STATUS_SUCCESS);
  s.Pump(kSampleRate / 2);
  ClientStream writes(s.pin(3), ClientStream::Kind::kWrite);
  ClientStream reads(s.pin(0), ClientStream::Kind::kRead);
  struct Case {
    const char* label;
    ClientStream* stream;
    ULONG extent, used, headerSize;
    NTSTATUS status;  // STATUS_PENDING: any failure will do
  } const cases[] = {
      {"write using more than its frame", &writes, 480, 482, sizeof(KSSTREAM_HEADER), STATUS_INVALID_BUFFER_SIZE},
      {"write with a header cut short", &writes, 480, 480, 40, STATUS_INVALID_BUFFER_SIZE},
      {"read with a header cut short", &reads, 480, 0, 40, STATUS_INVALID_BUFFER_SIZE},
      {"read with a header not a multiple of 8", &reads, 480, 0, sizeof(KSSTREAM_HEADER) + 4,
       STATUS_INVALID_BUFFER_SIZE},
      {"write larger than the driver takes in", &writes, 2 * 6 * 2048 + 2, 2 * 6 * 2048 + 2, sizeof(KSSTREAM_HEADER),
       STATUS_PENDING},
  };
  for (const Case& c : cases) {
    c.stream->Send(c.extent, c.used, c.headerSize);
    s.Pump(480);
    const auto done = c.stream->Reap();
    ASSERT_EQ(done.size(), 1u) << c.label << ": left hanging";
    if (c.status == STATUS_PENDING) {
      EXPECT_FALSE(NT_SUCCESS(done[0].status)) << c.label;
    } else {
      EXPECT_EQ(done[0].status, c.status) << c.label;
    }
  }
  // The well-formed stream went on around them.
  const size_t before = s.out().size();
  s.Pump(kSampleRate / 2);
  EXPECT_GE(s.out().size(), before + kSampleRate / 2 - 480);
  ASSERT_EQ(s.Stop(), STATUS_SUCCESS);
  EXPECT_EQ(s.unfinished(), 0u);
  RampCheck captured;
  CheckRuns(s.out(), {}, "pin 0", &captured);
}

// ---- The driver's processing is the core's ---------------------------------------------------------

// Every call the interface served, with its blocks.
struct Call {
  enum Kind { kReceive, kSend, kShift, kMode, kReset } kind;
  std::vector<int16_t> a, b;  // receive: input; send: microphone and reference
  int32_t value = 0;          // shift: the shift; mode: the mode
  int32_t flag = 0;           // shift: the reset request; mode: the result
};

class Recorder : public hwframe::AecBlockObserver {
 public:
  void Receive(const int16_t* in, ULONG count) override { Add({Call::kReceive, {in, in + count}, {}, 0, 0}); }
  void Send(const int16_t* mic, const int16_t* ref, ULONG count) override {
    Add({Call::kSend, {mic, mic + count}, {ref, ref + count}, 0, 0});
  }
  void DelayShift(int resetRequest, int32_t shift) override { Add({Call::kShift, {}, {}, shift, resetRequest}); }
  void ModeSet(DWORD mode, HRESULT result) override {
    Add({Call::kMode, {}, {}, static_cast<int32_t>(mode), static_cast<int32_t>(result)});
  }
  void Reset() override { Add({Call::kReset, {}, {}, 0, 0}); }
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void Add(Call c) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(c));
  }
  std::mutex mutex_;
  std::vector<Call> calls_;
};

// The linear canceller alone: no gain management, no receive gain control, no noise reducer.
const std::vector<std::pair<std::string, std::string>> kLinear = {
    {"EnableGainManagement", "0"}, {"EnableAgc", "0"}, {"AEC_Use_NR_Capabilities", "0"}};

// The room's far end, block by block, as the client writes it.
class RoomFar : public SampleSource {
 public:
  explicit RoomFar(hwdsp::room::Room& room) : room_(room) {}
  void Read(int16_t* out, size_t count) override {
    for (size_t i = 0; i < count; ++i) {
      if (at_ == kBlock) {
        room_.NextFarEnd(block_);
        at_ = 0;
      }
      out[i] = block_[at_++];
    }
  }

 private:
  hwdsp::room::Room& room_;
  int16_t block_[kBlock] = {};
  int at_ = kBlock;
};

// The microphone in the room: what the render pin played comes back as echo `delay` samples later
// (plus the room's own path), with sensor noise.
class RoomMic : public SampleSource {
 public:
  RoomMic(hwdsp::room::Room& room, const StandInPin& render, size_t delay)
      : room_(room), render_(render), delayBlocks_(delay / kBlock) {}
  void Read(int16_t* out, size_t count) override {
    for (size_t i = 0; i < count; ++i) {
      if (at_ == kBlock) Next();
      out[i] = mic_[at_++];
    }
  }
  uint64_t misses() const { return misses_; }

 private:
  void Next() {
    int16_t played[kBlock] = {}, reference[kBlock];
    if (made_++ >= delayBlocks_) {
      const std::vector<int16_t> p = render_.played(used_, kBlock);
      if (p.size() == kBlock) {
        std::memcpy(played, p.data(), sizeof played);
        used_ += kBlock;
      } else {
        ++misses_;  // not played yet: the loudspeaker is silent for this block
      }
    }
    room_.Play(played, mic_, reference);
    at_ = 0;
  }
  hwdsp::room::Room& room_;
  const StandInPin& render_;
  size_t delayBlocks_;
  size_t made_ = 0, used_ = 0;
  uint64_t misses_ = 0;
  int16_t mic_[kBlock] = {};
  int at_ = kBlock;
};

TEST(Stream, DriverOutputIsTheCoresProcessingBitForBit) {
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  constexpr int kDeviceDelay = 180;  // the driver's default latency
  hwdsp::room::RoomConfig config;
  config.path.bulkDelay = 64;  // inside the window the delay tracker follows
  config.path.tailTaps = hwdsp::room::kPathTaps - 64;
  hwdsp::room::Room room(config);
  Recorder recorder;
  SessionOptions o = Options();
  o.captureJitter = {5, 40};
  o.renderJitter = {6, 40};
  o.config = kLinear;
  // The client writes two requests ahead of what plays: the ring's latency covers them and the
  // loudspeaker-to-microphone delay of the device.
  o.config.emplace_back("LATENCY", std::to_string(2 * o.requestSamples + kDeviceDelay));
  o.onLoad = [&](Host& host) {
    auto set = reinterpret_cast<void (*)(hwframe::AecBlockObserver*)>(dlsym(host.image().module, "HwSetBlockObserver"));
    ASSERT_NE(set, nullptr);
    set(&recorder);
  };
  Session s(o);
  RoomFar far(room);
  RoomMic mic(room, s.host().render(), kDeviceDelay);
  ASSERT_EQ(s.Open(&mic, &far), STATUS_SUCCESS);
  ASSERT_EQ(s.Start(), STATUS_SUCCESS);
  s.Pump(10 * kSampleRate);
  const std::vector<int16_t> played = s.host().render().played();
  const std::vector<int16_t> out = s.out();
  ASSERT_EQ(s.Stop(), STATUS_SUCCESS);
  ASSERT_EQ(s.Close(), STATUS_SUCCESS);
  EXPECT_LE(mic.misses(), 4u) << "the echo is the render pin's own output";

  // Replay every call, in the order the core saw them.
  hwdsp::testing::DirectPath core(kLinear);
  EXPECT_TRUE(core.ok());
  std::vector<int16_t> received, sent, micIn;
  int modes = 0, shifts = 0, resets = 0;
  for (const Call& c : recorder.calls()) {
    switch (c.kind) {
      case Call::kReceive:
        for (size_t at = 0; at + kBlock <= c.a.size(); at += kBlock) {
          int16_t block[kBlock];
          core.Receive(c.a.data() + at, block);
          received.insert(received.end(), block, block + kBlock);
        }
        break;
      case Call::kSend:
        for (size_t at = 0; at + kBlock <= c.a.size(); at += kBlock) {
          int16_t block[kBlock];
          core.Send(c.a.data() + at, c.b.data() + at, block);
          sent.insert(sent.end(), block, block + kBlock);
          micIn.insert(micIn.end(), c.a.begin() + static_cast<ptrdiff_t>(at),
                       c.a.begin() + static_cast<ptrdiff_t>(at + kBlock));
        }
        break;
      case Call::kShift:
        ASSERT_EQ(core.TrackDelay(c.flag), c.value) << "shift " << shifts;
        shifts += c.value != 0;
        break;
      case Call::kMode:
        if (c.flag == 0) core.SetMode(c.value);
        ++modes;
        break;
      case Call::kReset:
        ASSERT_TRUE(core.Reset());
        ++resets;
        break;
    }
  }
  EXPECT_GE(modes, 1) << "the frame's SETMODE";
  EXPECT_GE(resets, 1) << "the STOP";
  // What went to the render pin and what came out of pin 0 are the replay's, up to what the client
  // had read by the end.
  ASSERT_GE(received.size(), played.size());
  ASSERT_GE(sent.size(), out.size());
  EXPECT_GT(out.size(), 9u * kSampleRate);
  EXPECT_GT(played.size(), 9u * kSampleRate);
  for (size_t i = 0; i < played.size(); ++i) ASSERT_EQ(played[i], received[i]) << "render sample " << i;
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], sent[i]) << "pin 0 sample " << i;

  // How much echo the whole path takes out, over the last five seconds.
  double m2 = 0, o2 = 0;
  for (size_t i = out.size() - 5 * kSampleRate; i < out.size(); ++i) {
    m2 += static_cast<double>(micIn[i]) * micIn[i];
    o2 += static_cast<double>(out[i]) * out[i];
  }
  const double erle = hwdsp::room::PowerRatioDb(m2, o2);
  std::printf("end-to-end ERLE at pin 0 over the last 5 s: %.1f dB (%d delay shifts)\n", erle, shifts);
  EXPECT_GT(erle, 25.0);
  EXPECT_EQ(shifts, 0) << "the echo lies inside the window from the start";
}

// ---- Delay shifts the ring refuses --------------------------------------------------------------------

// The room's far end made ahead, so a microphone can hear it `lead` samples before the client writes it.
class AheadFar : public SampleSource {
 public:
  AheadFar(hwdsp::room::Room& room, size_t samples) : far_(samples) {
    for (size_t at = 0; at + kBlock <= samples; at += kBlock) room.NextFarEnd(far_.data() + at);
  }
  void Read(int16_t* out, size_t count) override { Copy(at_, out, count); }
  // Appends what the far end holds from `from`, zeros past its end.
  void Copy(size_t& from, int16_t* out, size_t count) const {
    for (size_t i = 0; i < count; ++i, ++from) out[i] = from < far_.size() ? far_[from] : 0;
  }

 private:
  std::vector<int16_t> far_;
  size_t at_ = 0;
};

// The room's microphone, hearing the far end `lead` samples ahead of the client's writes.
class AheadMic : public SampleSource {
 public:
  AheadMic(hwdsp::room::Room& room, const AheadFar& far, size_t lead) : room_(room), far_(far), at_(lead) {}
  void Read(int16_t* out, size_t count) override {
    for (size_t i = 0; i < count; ++i) {
      if (used_ == kBlock) {
        int16_t played[kBlock], reference[kBlock];
        far_.Copy(at_, played, kBlock);
        room_.Play(played, mic_, reference);
        used_ = 0;
      }
      out[i] = mic_[used_++];
    }
  }

 private:
  hwdsp::room::Room& room_;
  const AheadFar& far_;
  size_t at_;
  int16_t mic_[kBlock] = {};
  int used_ = kBlock;
};

TEST(Stream, ARefusedShiftIsNotShownAsTheLastShift) {
  // The echo comes a little early for the filter, so the tracker asks the ring to drop 44 held
  // samples: once with the 100 samples of the latency held, once with a latency of 20 too small for it.
  const struct {
    int latency;
    size_t lead;
    bool refused;
  } rows[] = {{100, 300, false}, {20, 380, true}};
  for (const auto& r : rows) {
    qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
    hwdsp::room::RoomConfig config;
    config.path.bulkDelay = 0;
    hwdsp::room::Room room(config);
    Recorder recorder;
    SessionOptions o = Options();
    o.config = kLinear;
    o.config.emplace_back("LATENCY", std::to_string(r.latency));
    o.onLoad = [&](Host& host) {
      auto set =
          reinterpret_cast<void (*)(hwframe::AecBlockObserver*)>(dlsym(host.image().module, "HwSetBlockObserver"));
      ASSERT_NE(set, nullptr);
      set(&recorder);
    };
    Session s(o);
    AheadFar far(room, 8 * kSampleRate);
    AheadMic mic(room, far, r.lead);
    ASSERT_EQ(s.Open(&mic, &far), STATUS_SUCCESS);
    ASSERT_EQ(s.Start(), STATUS_SUCCESS);
    s.Pump(6 * kSampleRate);
    const std::array<ULONG, 6> words = s.RingStatistics();
    ASSERT_EQ(s.Stop(), STATUS_SUCCESS);
    ASSERT_EQ(s.Close(), STATUS_SUCCESS);
    std::vector<int32_t> shifts;
    for (const Call& c : recorder.calls()) {
      if (c.kind == Call::kShift && c.value != 0) shifts.push_back(c.value);
    }
    EXPECT_EQ(shifts, std::vector<int32_t>{-44}) << "latency " << r.latency;
    ASSERT_TRUE(s.ring().traced);
    EXPECT_EQ(s.ring().refusedShifts, r.refused ? 1u : 0u) << "latency " << r.latency;
    EXPECT_EQ(static_cast<LONG>(words[5]), r.refused ? 0 : -44) << "latency " << r.latency;
  }
}

}  // namespace
}  // namespace kshost
