// The stand-in capture and render pins on the sample clock, driven by a client's requests straight to
// their handles: when requests complete, what they carry, lateness within its bound and the same for
// the same seed, the FIFO losing its oldest samples, STOP, PAUSE and cancellation.
#include <gtest/gtest.h>

#include <numeric>

#include "client_stream.h"
#include "kernel/clock.h"
#include "kshost.h"

namespace kshost {
namespace {

std::vector<int16_t> Ramp(uint64_t from, size_t count) {
  std::vector<int16_t> v(count);
  for (size_t i = 0; i < count; ++i) v[i] = RampSample(from + i);
  return v;
}

class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(capture_.Create(u"\\Driver\\TestCapture"), STATUS_SUCCESS);
    ASSERT_EQ(render_.Create(u"\\Driver\\TestRender"), STATUS_SUCCESS);
  }
  // Asks through the handle as a client would, then reads the pin directly to see that the request
  // took effect. A failed assertion returns from this helper only, not from the calling test.
  void SetState(StandInPin& pin, KSSTATE state) {
    ASSERT_EQ(host_.SetState(pin.handle(), state).status, STATUS_SUCCESS);
    EXPECT_EQ(pin.state(), state);
  }

  // Declared first, so virtual time is in force before the clock and pins are built and until they
  // are gone. The clock and the ramp likewise come before the pins that are given pointers to
  // them.
  qz::Clock::Scope virtualTime_{qz::ClockMode::Virtual};
  SampleClock clock_;
  Host host_;  // not loaded: only its requests to the stand-ins' handles
  GeneratorSource ramp_{RampSample};
  StandInPin capture_{PinRole::kCapture};
  StandInPin render_{PinRole::kRender};
};

TEST_F(StandIn, CaptureFillsEachReadOnceItsSamplesAreIn) {
  capture_.Stream(&clock_, {}, &ramp_);
  SetState(capture_, KSSTATE_RUN);
  ClientStream reads(capture_.handle(), ClientStream::Kind::kRead);
  // The reads queue up behind one another and fall due at samples 240, 480 and 720, so 239 samples
  // finish none and one more finishes the first.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reads.Read(240), STATUS_PENDING);
  clock_.Advance(239);
  EXPECT_TRUE(reads.Reap().empty());
  clock_.Advance(1);
  auto done = reads.Reap();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].status, STATUS_SUCCESS);
  EXPECT_EQ(done[0].samples, Ramp(0, 240));
  clock_.Advance(480);
  done = reads.Reap();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].samples, Ramp(240, 240));
  EXPECT_EQ(done[1].samples, Ramp(480, 240));
  const PinCounters c = capture_.counters();
  EXPECT_EQ(c.completed, 3u);
  EXPECT_EQ(c.samples, 720u);
  EXPECT_EQ(c.overrunSamples, 0u);
}

// Completion times of ten 240-sample reads, four in flight, seen with the clock moved one sample at a
// time.
std::vector<uint64_t> CompletionTimes(const Jitter& jitter) {
  Host host;
  SampleClock clock;
  GeneratorSource ramp(RampSample);
  StandInPin pin(PinRole::kCapture);
  EXPECT_EQ(pin.Create(u"\\Driver\\TestJitter"), STATUS_SUCCESS);
  pin.Stream(&clock, jitter, &ramp);
  EXPECT_EQ(host.SetState(pin.handle(), KSSTATE_RUN).status, STATUS_SUCCESS);
  std::vector<uint64_t> times;
  {
    ClientStream reads(pin.handle(), ClientStream::Kind::kRead);
    int sent = 0;
    for (; sent < 4; ++sent) reads.Read(240);
    uint64_t next = 0;
    // The limit ends the loop if reads stop completing; ten reads are due by sample 2400 plus
    // their lateness.
    while (times.size() < 10 && clock.now() < 10000) {
      clock.Advance(1);
      for (const auto& d : reads.Reap()) {
        EXPECT_EQ(d.samples, Ramp(next, 240));
        next += 240;
        times.push_back(clock.now());
        // sent is 4 when the first read finishes, so the first six completions each send one more,
        // up to ten; after that the stream drains.
        if (sent++ < 10) reads.Read(240);
      }
    }
  }
  pin.Destroy();
  return times;
}

TEST_F(StandIn, LatenessStaysInItsBoundAndFollowsTheSeed) {
  struct Case {
    Jitter jitter;
  } const cases[] = {{{1, 0}}, {{1, 50}}, {{2, 50}}, {{3, 500}}};
  std::vector<std::vector<uint64_t>> seen;
  for (const Case& c : cases) {
    const std::vector<uint64_t> times = CompletionTimes(c.jitter);
    ASSERT_EQ(times.size(), 10u) << c.jitter.seed;
    bool late = false;
    for (size_t k = 0; k < times.size(); ++k) {
      // The third read, k = 2, is due at 720 and with a bound of 50 must finish by 770. A bound of
      // 500 is longer than the 240 between reads, so there the order check matters: a read's own
      // lateness could otherwise carry it past the next one.
      const uint64_t nominal = 240 * (k + 1);
      EXPECT_GE(times[k], nominal) << k;
      EXPECT_LE(times[k], nominal + c.jitter.maxLateSamples) << k;
      if (k) {
        EXPECT_GE(times[k], times[k - 1]) << k;
      }
      late = late || times[k] > nominal;
    }
    EXPECT_EQ(late, c.jitter.maxLateSamples > 0) << c.jitter.seed;
    seen.push_back(times);
  }
  EXPECT_EQ(CompletionTimes({2, 50}), seen[2]) << "the same seed, the same times";
  EXPECT_NE(seen[1], seen[2]) << "another seed, other times";
}

TEST_F(StandIn, CaptureLosesTheOldestSamplesWhenNobodyReadsAndStopEmptiesIt) {
  capture_.Stream(&clock_, {}, &ramp_);
  SetState(capture_, KSSTATE_RUN);
  ClientStream reads(capture_.handle(), ClientStream::Kind::kRead);
  clock_.Advance(12000);  // one and a half FIFOs with nobody reading
  // The FIFO holds 8000 samples, so of 12000 the first 4000 are lost and reading starts at sample
  // 4000.
  EXPECT_EQ(capture_.counters().overrunSamples, 4000u);
  reads.Read(100);
  // Gives the pin a turn to serve the read from what it holds, without recording more.
  clock_.Advance(0);
  auto done = reads.Reap();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].samples, Ramp(4000, 100)) << "the newest second is kept";

  // Paused: nothing is filled, even from what the FIFO holds.
  SetState(capture_, KSSTATE_PAUSE);
  reads.Read(100);
  clock_.Advance(1000);
  EXPECT_TRUE(reads.Reap().empty());
  EXPECT_EQ(capture_.held(), 1u);
  // STOP cancels the read held and drops what was recorded.
  SetState(capture_, KSSTATE_STOP);
  done = reads.Reap();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].status, STATUS_CANCELLED);
  EXPECT_EQ(capture_.held(), 0u);
  SetState(capture_, KSSTATE_RUN);
  reads.Read(100);
  clock_.Advance(100);
  done = reads.Reap();
  ASSERT_EQ(done.size(), 1u);
  // The ramp goes on from 12000: the samples dropped by STOP were already taken from it, and the
  // 1000 spent in PAUSE took none.
  EXPECT_EQ(done[0].samples, Ramp(12000, 100)) << "the microphone went on while nobody listened";
}

TEST_F(StandIn, HeldRequestsCanBeCancelled) {
  capture_.Stream(&clock_, {}, &ramp_);
  render_.Stream(&clock_, {});
  SetState(capture_, KSSTATE_RUN);
  ClientStream reads(capture_.handle(), ClientStream::Kind::kRead);
  ClientStream writes(render_.handle(), ClientStream::Kind::kWrite);
  reads.Read(240);
  reads.Read(240);
  const std::vector<int16_t> samples = Ramp(0, 240);
  writes.Write(samples.data(), samples.size());  // the render pin is stopped: it holds the write
  clock_.Advance(240);
  // The first read counts as finished although it has not been reaped yet. CancelAll then affects
  // only the second, and the first keeps its success.
  EXPECT_EQ(reads.outstanding(), 1u);
  EXPECT_EQ(writes.outstanding(), 1u);
  reads.CancelAll();
  writes.CancelAll();
  auto r = reads.Reap();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].status, STATUS_SUCCESS);
  EXPECT_EQ(r[1].status, STATUS_CANCELLED);
  auto w = writes.Reap();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].status, STATUS_CANCELLED);
  EXPECT_EQ(capture_.held() + render_.held(), 0u);
  EXPECT_TRUE(render_.played().empty());
}

TEST_F(StandIn, RenderPlaysWritesAtTheClocksRateAndCountsSilence) {
  render_.Stream(&clock_, {});
  SetState(render_, KSSTATE_RUN);
  ClientStream writes(render_.handle(), ClientStream::Kind::kWrite);
  const std::vector<int16_t> all = Ramp(0, 720);
  EXPECT_EQ(writes.Write(all.data(), 240), STATUS_PENDING);
  EXPECT_EQ(writes.Write(all.data() + 240, 240), STATUS_PENDING);
  clock_.Advance(239);
  EXPECT_TRUE(writes.Reap().empty());
  clock_.Advance(1);
  EXPECT_EQ(writes.Reap().size(), 1u);
  clock_.Advance(240);
  EXPECT_EQ(writes.Reap().size(), 1u);
  EXPECT_EQ(render_.counters().silentSamples, 0u);
  // The client comes 100 samples late: that much silence, then the write plays from its arrival.
  clock_.Advance(100);
  // Arrives at sample 580, so it is due at 820, 240 after its arrival and not after the last
  // write's end.
  writes.Write(all.data() + 480, 240);
  clock_.Advance(239);
  EXPECT_TRUE(writes.Reap().empty());
  clock_.Advance(1);
  EXPECT_EQ(writes.Reap().size(), 1u);
  // The played samples are only the written ones: the 100 of silence appear in the counter, not
  // between the second and third write.
  EXPECT_EQ(render_.played(), all);
  EXPECT_EQ(render_.counters().silentSamples, 100u);
  EXPECT_EQ(render_.counters().samples, 720u);
}

TEST_F(StandIn, StereoPinsCarryTwoChannels) {
  capture_.SetFormat(WaveFormat(2));
  render_.SetFormat(WaveFormat(2));
  capture_.Stream(&clock_, {}, &ramp_);
  render_.Stream(&clock_, {});
  SetState(capture_, KSSTATE_RUN);
  SetState(render_, KSSTATE_RUN);
  ClientStream reads(capture_.handle(), ClientStream::Kind::kRead, 2);
  ClientStream writes(render_.handle(), ClientStream::Kind::kWrite, 2);
  // Counts are in frames here: 50 frames come back as 100 samples.
  reads.Read(50);
  std::vector<int16_t> pairs(100);
  // The values from -50 to 49 are all different, so swapped channels or frames would show.
  std::iota(pairs.begin(), pairs.end(), int16_t{-50});
  writes.Write(pairs.data(), 50);
  clock_.Advance(50);
  const auto r = reads.Reap();
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].samples.size(), 100u);
  for (size_t i = 0; i < 50; ++i) {
    EXPECT_EQ(r[0].samples[2 * i], RampSample(i)) << i;
    EXPECT_EQ(r[0].samples[2 * i + 1], RampSample(i)) << i;
  }
  EXPECT_EQ(writes.Reap().size(), 1u);
  EXPECT_EQ(render_.played(), pairs);
}

TEST_F(StandIn, RequestsThatCannotBeStreamedAreRefused) {
  capture_.Stream(&clock_, {}, &ramp_);
  render_.Stream(&clock_, {});
  ClientStream toCapture(capture_.handle(), ClientStream::Kind::kWrite);
  ClientStream toRender(render_.handle(), ClientStream::Kind::kRead);
  ClientStream writes(render_.handle(), ClientStream::Kind::kWrite);
  const int16_t some[4] = {};
  struct Case {
    const char* label;
    ClientStream* stream;
    ULONG extent, used, headerSize;
    NTSTATUS status;
  } const cases[] = {
      {"a write to the capture pin", &toCapture, 8, 8, sizeof(KSSTREAM_HEADER), STATUS_INVALID_DEVICE_REQUEST},
      {"a read from the render pin", &toRender, 8, 0, sizeof(KSSTREAM_HEADER), STATUS_INVALID_DEVICE_REQUEST},
      {"more used than the frame holds", &writes, 8, 10, sizeof(KSSTREAM_HEADER), STATUS_INVALID_BUFFER_SIZE},
      {"a header cut short", &writes, 8, 8, 40, STATUS_INVALID_BUFFER_SIZE},
  };
  for (const Case& c : cases) {
    // A refusal is both returned by Send and reaped as one finished request, so nothing is left
    // over for the next case.
    EXPECT_EQ(c.stream->Send(c.extent, c.used, c.headerSize), c.status) << c.label;
    const auto done = c.stream->Reap();
    ASSERT_EQ(done.size(), 1u) << c.label;
    EXPECT_EQ(done[0].status, c.status) << c.label;
  }
  // The render pin still takes a good write after the refusals, and holds it because it is
  // stopped. It is the only request held, so no refused one stayed behind.
  EXPECT_EQ(writes.Write(some, 2), STATUS_PENDING);
  EXPECT_EQ(capture_.held() + render_.held(), 1u);
}

}  // namespace
}  // namespace kshost
