// The echo-reference ring: latency by priming, under- and overflow, shifts by the delay tracker.
#include "frame/stream/echo_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace hwstream {
namespace {

// Consecutive values make a lost, repeated or reordered sample show up in a plain vector compare.
// The tests here keep their ramps below 32767, so the cast never wraps.
std::vector<SHORT> Ramp(int from, int n) {
  std::vector<SHORT> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<SHORT>(from + i);
  return v;
}

std::vector<SHORT> ReadN(EchoRing& ring, ULONG n, NTSTATUS* status = nullptr) {
  // The filler 0x5555 is neither silence nor a value these tests write, so a slot that Read leaves
  // alone cannot pass for a zero it stored.
  std::vector<SHORT> v(n, 0x5555);
  NTSTATUS s = ring.Read(v.data(), n);
  if (status) *status = s;
  return v;
}

class RingTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a ring whose
  // storage is not ready.
  void SetUp() override { ASSERT_EQ(ring.SetUp(), STATUS_SUCCESS); }
  EchoRing ring;
};

TEST_F(RingTest, PrimedLatencyComesFirstAndReadsBeforeAnyWriteConsumeNothing) {
  ASSERT_EQ(ring.Prime(180), STATUS_SUCCESS);
  // Capture running ahead of render hears silence and leaves the latency whole.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ReadN(ring, 60), std::vector<SHORT>(60, 0));
  // The five reads asked for 300 samples, more than the 180 primed, yet nothing was consumed or
  // counted, because nothing had been written since priming.
  EXPECT_EQ(ring.Counters().held, 180u);
  EXPECT_EQ(ring.Counters().readCalls, 0u);

  auto played = Ramp(1, 300);
  ASSERT_EQ(ring.Write(played.data(), 300), STATUS_SUCCESS);
  std::vector<SHORT> heard;
  // Eight reads of 60 take 480 samples, exactly the 180 primed zeros plus the 300 played, so the
  // last read ends on the last sample and the underflow count stays 0.
  for (int i = 0; i < 8; ++i) {
    auto b = ReadN(ring, 60);
    heard.insert(heard.end(), b.begin(), b.end());
  }
  std::vector<SHORT> expected(180, 0);
  expected.insert(expected.end(), played.begin(), played.end());
  EXPECT_EQ(heard, expected);
  RingCounters c = ring.Counters();
  EXPECT_EQ(c.held, 0u);
  EXPECT_EQ(c.readCalls, 8u);
  EXPECT_EQ(c.writeCalls, 1u);
  EXPECT_EQ(c.underflowSamples, 0u);
}

TEST_F(RingTest, UnderflowGivesHeldSamplesThenZerosAndCountsTheShortfall) {
  ASSERT_EQ(ring.Prime(0), STATUS_SUCCESS);
  auto played = Ramp(100, 20);
  ASSERT_EQ(ring.Write(played.data(), 20), STATUS_SUCCESS);
  NTSTATUS s;
  auto b = ReadN(ring, 60, &s);
  // A short read fails but still fills the whole buffer: 20 played samples, then 40 zeros.
  EXPECT_EQ(s, STATUS_UNSUCCESSFUL);
  std::vector<SHORT> expected = played;
  expected.resize(60, 0);
  EXPECT_EQ(b, expected);
  EXPECT_EQ(ring.Counters().held, 0u);
  EXPECT_EQ(ring.Counters().underflowSamples, 40u);
  // With nothing held the whole block is missing, so the count grows from 40 to 100; it adds up
  // over reads and does not start again with each one.
  ReadN(ring, 60, &s);
  EXPECT_EQ(s, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(ring.Counters().underflowSamples, 100u);
}

TEST_F(RingTest, FillingEverySlotReportsOverflowAndKeepsWhatFits) {
  ASSERT_EQ(ring.Prime(0), STATUS_SUCCESS);
  auto a = Ramp(0, 8000);
  // Samples written while more than 800 are held count, but 7199 is far from the report.
  EXPECT_EQ(ring.Write(a.data(), 8000), STATUS_SUCCESS);
  // Sample k of this write meets k - 1 held samples. Samples 1 to 801 meet at most 800 and do not
  // count; samples 802 to 8000 do, which gives 7199.
  EXPECT_EQ(ring.Counters().overflowCount, 8000u - 801u);
  auto more = Ramp(9000, 10);
  // No slot is free, so none of the ten samples is stored, but each one still counts: 7199 + 10 =
  // 7209.
  EXPECT_EQ(ring.Write(more.data(), 10), STATUS_BUFFER_OVERFLOW);
  RingCounters c = ring.Counters();
  EXPECT_EQ(c.held, 8000u);
  EXPECT_EQ(c.overflowCount, 8000u - 801u + 10u);
  // The ring kept the first 8000, in order, from its start (the write position wrapped to 0).
  EXPECT_EQ(ring.WritePosition(), 0u);
  EXPECT_EQ(ReadN(ring, 8000), a);
}

TEST_F(RingTest, HeldAboveTheLevelReportsOverflowAfter32001WrittenSamples) {
  ASSERT_EQ(ring.Prime(0), STATUS_SUCCESS);
  auto a = Ramp(0, 801);
  ASSERT_EQ(ring.Write(a.data(), 801), STATUS_SUCCESS);
  EXPECT_EQ(ring.Counters().overflowCount, 0u);  // the 801st met exactly 800 held
  SHORT one = 7, out;
  // Each round writes with 801 held and then reads back down to 801, so the count gains one and
  // the level of 800 is never met. After 32000 rounds the write still succeeds; the next counted
  // sample, the 32001st, changes the status.
  for (int i = 1; i <= 32000; ++i) {
    ASSERT_EQ(ring.Write(&one, 1), STATUS_SUCCESS) << i;
    ASSERT_EQ(ring.Read(&out, 1), STATUS_SUCCESS);
  }
  EXPECT_EQ(ring.Counters().overflowCount, 32000u);
  EXPECT_EQ(ring.Write(&one, 1), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(ring.Counters().held, 802u);  // the sample was still stored
}

TEST_F(RingTest, DroppingToTheLevelClearsTheOverflowCount) {
  ASSERT_EQ(ring.Prime(0), STATUS_SUCCESS);
  auto a = Ramp(0, 900);
  ASSERT_EQ(ring.Write(a.data(), 900), STATUS_SUCCESS);
  // Samples 802 to 900 each met more than 800 held, hence 99.
  EXPECT_EQ(ring.Counters().overflowCount, 99u);
  ReadN(ring, 100);  // 800 held: the next sample is at the level
  SHORT one = 1;
  ASSERT_EQ(ring.Write(&one, 1), STATUS_SUCCESS);
  // The count goes from 99 straight to 0, not to 98: getting back to the level wipes it whole.
  EXPECT_EQ(ring.Counters().overflowCount, 0u);
}

TEST_F(RingTest, PrimingRestartsTheRingAndRefusesMoreThanItHolds) {
  auto a = Ramp(1, 500);
  ASSERT_EQ(ring.Write(a.data(), 500), STATUS_SUCCESS);
  ReadN(ring, 100);
  // The first read left 400 held, so asking for 1000 falls 600 short. That leaves a count which
  // the refused priming must keep and the accepted one must clear.
  ReadN(ring, 1000);
  EXPECT_EQ(ring.Prime(8001), STATUS_INVALID_PARAMETER);
  RingCounters c = ring.Counters();
  EXPECT_EQ(c.held, 0u) << "a refused priming changes only the written flag";
  EXPECT_EQ(c.underflowSamples, 600u);
  EXPECT_FALSE(ring.WrittenSincePriming());

  ASSERT_EQ(ring.Prime(180), STATUS_SUCCESS);
  c = ring.Counters();
  EXPECT_EQ(c.held, 180u);
  EXPECT_EQ(c.underflowSamples, 0u);
  EXPECT_EQ(c.readCalls, 0u);
  EXPECT_EQ(c.writeCalls, 0u);
  EXPECT_EQ(ring.ReadPosition(), 0u);
  // The 180 zeros fill slots 0 to 179, so the next write starts at slot 180. Priming all 8000
  // wraps the write position to 0, the same as the read position, so only the held count tells a
  // full ring from an empty one.
  EXPECT_EQ(ring.WritePosition(), 180u);
  ASSERT_EQ(ring.Prime(8000), STATUS_SUCCESS);
  EXPECT_EQ(ring.Counters().held, 8000u);
  EXPECT_EQ(ring.WritePosition(), 0u);
}

TEST_F(RingTest, ResetClearsCountsButKeepsTheWrittenFlag) {
  ASSERT_EQ(ring.Prime(100), STATUS_SUCCESS);
  auto a = Ramp(1, 60);
  ASSERT_EQ(ring.Write(a.data(), 60), STATUS_SUCCESS);
  ring.Reset();
  RingCounters c = ring.Counters();
  EXPECT_EQ(c.held, 0u);
  EXPECT_EQ(c.writeCalls, 0u);
  EXPECT_TRUE(ring.WrittenSincePriming());
  NTSTATUS s;
  EXPECT_EQ(ReadN(ring, 60, &s), std::vector<SHORT>(60, 0));
  EXPECT_EQ(s, STATUS_UNSUCCESSFUL) << "after a reset the ring is empty, not primed";
}

TEST_F(RingTest, PositiveShiftMovesTheReadPositionBackOverZeros) {
  // Read position 4 samples after the start, with old data all round the ring.
  ASSERT_EQ(ring.Prime(0), STATUS_SUCCESS);
  // Writing and draining 8000 samples leaves an old non-zero value in every slot and brings both
  // positions back to 0. A shift that moved the read position without clearing the slots would
  // play those values.
  auto a = Ramp(1, 8000);
  ASSERT_EQ(ring.Write(a.data(), 8000), STATUS_SUCCESS);
  ReadN(ring, 8000);
  auto b = Ramp(20000, 10);
  ASSERT_EQ(ring.Write(b.data(), 10), STATUS_SUCCESS);
  ReadN(ring, 4);
  ASSERT_EQ(ring.ReadPosition(), 4u);
  ASSERT_EQ(ring.Counters().held, 6u);

  ASSERT_EQ(ring.Shift(10), STATUS_SUCCESS);
  // Position 4 moved back by 10 is -6, which wraps to slot 7994, and the 6 held samples become 16.
  EXPECT_EQ(ring.ReadPosition(), 8000u - 6u);
  EXPECT_EQ(ring.Counters().held, 16u);
  std::vector<SHORT> expected(10, 0);  // slots 7994..7999 and 0..3
  expected.insert(expected.end(), b.begin() + 4, b.end());
  EXPECT_EQ(ReadN(ring, 16), expected);
}

TEST_F(RingTest, NegativeShiftSkipsSamplesAcrossTheEnd) {
  ASSERT_EQ(ring.Prime(0), STATUS_SUCCESS);
  auto a = Ramp(1, 7990);
  ASSERT_EQ(ring.Write(a.data(), 7990), STATUS_SUCCESS);
  // Draining puts both positions at 7990, so the next 30 samples run over the end of the storage.
  ReadN(ring, 7990);
  auto b = Ramp(100, 30);  // slots 7990..7999, then 0..19
  ASSERT_EQ(ring.Write(b.data(), 30), STATUS_SUCCESS);
  ASSERT_EQ(ring.Shift(-15), STATUS_SUCCESS);
  // 7990 + 15 = 8005 wraps to slot 5, and 30 - 15 leaves the last 15 samples of b.
  EXPECT_EQ(ring.ReadPosition(), 5u);
  EXPECT_EQ(ring.Counters().held, 15u);
  EXPECT_EQ(ReadN(ring, 15), std::vector<SHORT>(b.begin() + 15, b.end()));
}

TEST_F(RingTest, ShiftBeyondRoomOrHeldIsRefusedAndChangesNothing) {
  ASSERT_EQ(ring.Prime(180), STATUS_SUCCESS);
  struct Case {
    LONG delta;
    NTSTATUS status;
    ULONG held;
  };
  // The rows run in order on one ring, so each row starts from the held count of the row above:
  // 180 until -179 leaves 1, then 7999 more fills all 8000 and one further is refused.
  // LONG(0x80000000u) is the lowest LONG, whose negation does not fit in a LONG.
  const Case cases[] = {
      {0, STATUS_SUCCESS, 180},
      {8000 - 180 + 1, STATUS_INVALID_PARAMETER, 180},
      {-180, STATUS_INVALID_PARAMETER, 180},  // must keep at least one sample
      {LONG(0x80000000u), STATUS_INVALID_PARAMETER, 180},
      {-179, STATUS_SUCCESS, 1},
      {8000 - 1, STATUS_SUCCESS, 8000},
      {1, STATUS_INVALID_PARAMETER, 8000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ring.Shift(c.delta), c.status) << c.delta;
    EXPECT_EQ(ring.Counters().held, c.held) << c.delta;
  }
}

TEST(RingWithoutStorage, RefusesEveryOperation) {
  EchoRing ring;
  SHORT s[4] = {1, 2, 3, 4};
  EXPECT_EQ(ring.Write(s, 4), STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(ring.Prime(10), STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(ring.Shift(3), STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(ring.Read(s, 4), STATUS_SUCCESS);  // never written: silence
  EXPECT_EQ(s[0], 0);
}

// Checks that acquire and release strictly alternate, so an operation that took the lock twice,
// which would hang on a real spin lock, fails the test instead.
class CountingLock final : public StreamLock {
 public:
  void Acquire() override {
    EXPECT_FALSE(held);
    held = true;
    ++acquired;
  }
  void Release() override {
    EXPECT_TRUE(held);
    held = false;
  }
  bool held = false;
  int acquired = 0;
};

TEST(RingLocking, EveryOperationHoldsTheInjectedLockExceptSilentReads) {
  CountingLock lock;
  EchoRing ring(&lock);
  ASSERT_EQ(ring.SetUp(), STATUS_SUCCESS);
  ASSERT_EQ(ring.Prime(180), STATUS_SUCCESS);
  // Set-up and priming may take the lock too, so the count is compared from this point.
  const int before = lock.acquired;
  SHORT b[60] = {};
  ring.Read(b, 60);
  EXPECT_EQ(lock.acquired, before) << "a read before any write takes no lock";
  ring.Write(b, 60);
  ring.Read(b, 60);
  ring.Shift(5);
  ring.Reset();
  // Write, Read, Shift and Reset take the lock once each. This Read counts because the write
  // before it ended the silent phase.
  EXPECT_EQ(lock.acquired, before + 4);
  EXPECT_FALSE(lock.held);
}

TEST(RingLocking, RenderAndCaptureThreadsPassARampWhole) {
  EchoRing ring;
  ASSERT_EQ(ring.SetUp(kRingCapacity, kRingCapacity), STATUS_SUCCESS);
  ASSERT_EQ(ring.Prime(0), STATUS_SUCCESS);
  // 240000 samples go far past the range of SHORT, so writer and reader cast their counters the
  // same way and compare wrapped values.
  const int total = 60 * 4000;
  std::thread render([&] {
    int next = 0;
    // 37 shares no factor with 60, so blocks keep straddling writes at changing offsets.
    SHORT buf[37];
    while (next < total) {
      const int n = std::min(37, total - next);
      // The reader may lower the count between this check and the write, which only makes more
      // room, so a stale value is too high at worst.
      if (ring.Counters().held + n > kRingCapacity) {  // only this thread raises it
        std::this_thread::yield();
        continue;
      }
      for (int i = 0; i < n; ++i) buf[i] = static_cast<SHORT>(next + i);
      ASSERT_EQ(ring.Write(buf, n), STATUS_SUCCESS);
      next += n;
    }
  });
  int expected = 0;
  bool whole = true;
  SHORT block[60];
  while (expected < total) {
    // Until the first write the count is 0 and this loop waits, so no silent block gets mixed into
    // the ramp.
    if (ring.Counters().held < 60) {  // only this thread lowers it
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(ring.Read(block, 60), STATUS_SUCCESS);
    for (SHORT s : block) whole = whole && s == static_cast<SHORT>(expected++);
  }
  render.join();
  EXPECT_TRUE(whole);
  EXPECT_EQ(ring.Counters().underflowSamples, 0u);
}

}  // namespace
}  // namespace hwstream
