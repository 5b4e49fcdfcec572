// The driver's diagnostics called directly over a device state of their own, on the user-mode kernel
// and the real kernel-services object: the trace and correlation logs and their files, the test
// signals, the test block's commands, the shared blocks and their announcement to \Device\KSINTF.
#include "frame/diagnostics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/stream/echo_ring.h"
#include "kernelmode/ksintf.h"

namespace hwframe {
namespace {

using qz::kernelmode::KsIntfBlocks;
using qz::kernelmode::KsIntfRequests;

// Bits and values typed from the description of the diagnostics.
constexpr ULONG kLogMade = 0x10000000;
// This bit lies in the top four, so its records are written even with a mask of 0.
constexpr ULONG kRingEvent = 0x20000000;
const GUID kTestBlock = {0xB9234D60, 0x620C, 0x11D1, {0x8D, 0x9C, 0x00, 0xAA, 0x00, 0x0C, 0x2A, 0x63}};
const GUID kRingBlock = {0x9A9E74A2, 0xF9F3, 0x11D1, {0x8F, 0xC1, 0x00, 0xA0, 0xC9, 0x72, 0x2B, 0x13}};
const GUID kOtherBlock = {0x7B7B7A40, 0xC13D, 0x11D0, {0x92, 0x22, 0x00, 0xAA, 0x00, 0xB1, 0x39, 0x36}};

// Three ULONGs without padding, 12 bytes, laid out as a record in uni.log, so that TraceFile can
// copy a record straight over it.
struct TraceRecord {
  ULONG tag;
  ULONG time;
  ULONG value;
};

// A file of the drive map, or null when there is none.
std::unique_ptr<std::string> ReadDriveFile(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  // One MiB is the most that is read. The string is then cut to the bytes that came, so an empty
  // file gives an empty string and not null, and a test can tell it from a file that was not made.
  auto out = std::make_unique<std::string>(1 << 20, '\0');
  DWORD read = 0;
  ReadFile(h, out->data(), static_cast<DWORD>(out->size()), &read, nullptr);
  CloseHandle(h);
  out->resize(read);
  return out;
}

// Reads uni.log as 12-byte records in file order. A missing file gives an empty list, so a test
// that expects records fails on its count.
std::vector<TraceRecord> TraceFile() {
  std::vector<TraceRecord> records;
  auto text = ReadDriveFile("C:\\uni.log");
  if (!text) return records;
  EXPECT_EQ(text->size() % 12, 0u);
  // The bound lets in whole records alone: 30 bytes would give two records and leave the last 6,
  // after the check above had reported the odd size.
  for (size_t at = 0; at + 12 <= text->size(); at += 12) {
    TraceRecord r;
    std::memcpy(&r, text->data() + at, 12);
    records.push_back(r);
  }
  return records;
}

// Times differ from run to run, so tests compare the tags alone when they check which records were
// written.
std::vector<ULONG> Tags(const std::vector<TraceRecord>& records) {
  std::vector<ULONG> tags;
  for (const TraceRecord& r : records) tags.push_back(r.tag);
  return tags;
}

// A device state as the frame has it at filter open, with the settings a test gives.
class Diagnostics : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts without the driver's files.
    DeleteFileA("C:\\uni.log");
    DeleteFileA("C:\\corr.log");
    // A new device state for each test. The log sizes, the timer and the burst count are not set
    // here; a test sets those it needs before Open.
    device_ = std::make_unique<AecDeviceExtension>();
    FrameSettings& s = device_->settings;
    s.callCore = 1;
    s.setMode = 3;
    s.latency = 180;
    // All bits set, so no event is filtered unless a test narrows the mask.
    s.uniLogMask = 0xFFFFFFFF;
    s.sysSpeed = 1;
    s.overflowLevel = 800;
  }
  void TearDown() override {
    if (open_) Close();
    if (ksintf_) qz::kernelmode::RemoveKsIntf();
    qz::kernelmode::FailAllocation(0);
    // device_ is still alive here, so the counts prove that closing gave the memory back and not
    // the destruction of the device state.
    EXPECT_EQ(qz::kernelmode::ContiguousLiveCount(), 0u);
    EXPECT_EQ(qz::kernelmode::PoolLiveCount(qz::kernelmode::Tag("Ddk ")), 0u);
  }

  // The calls the engine makes at filter open, in its order.
  NTSTATUS Open() {
    // Set before the calls, so that TearDown also closes an opening whose registration failed.
    open_ = true;
    DiagSetUpLogs(device_.get());
    // The blocks must exist before the next call, which announces the ones it finds at that
    // moment, also those that others have added.
    DiagAllocateBlocks(device_.get());
    return DiagRegisterBlocks(device_.get());
  }
  // And at the last close.
  void Close() {
    // Cleared first, so that a test which closes by itself is not closed again in TearDown.
    open_ = false;
    DiagUnregisterBlocks(device_.get());
    DiagTearDown(device_.get());
    DiagReleaseOutsideDevice(device_.get());
  }
  void InstallKsIntf() {
    ASSERT_EQ(qz::kernelmode::InstallKsIntf(), STATUS_SUCCESS);
    // Reached only if the installation succeeded, since a failed ASSERT returns from this helper;
    // TearDown then has nothing to remove.
    ksintf_ = true;
  }
  // Pin 1 closes: the dumps are queued; the test waits for them.
  void CaptureInClosed() {
    DiagCaptureInClosed(device_.get());
    // The files are written by work items. Without this wait a test could read a file before it is
    // there.
    qz::kernelmode::DrainWorkItems();
  }
  // Runs one tick by hand at DISPATCH_LEVEL, the level at which Windows calls a device's timer
  // routine, so code that may not run there shows itself here too.
  void Timer() {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    DiagTimer(device_.get());
    KeLowerIrql(old);
  }
  // A block as the outside device reaches it.
  ULONG* BlockOf(const GUID& id) {
    // Searches the announced blocks only, so null means not announced. The pointer leads to the
    // driver's own memory: what a test writes through it, the next Timer call sees.
    for (const auto& b : KsIntfBlocks())
      if (b.identifier == id) return reinterpret_cast<ULONG*>(b.address);
    return nullptr;
  }

  // Outlives Close, so a test can change settings and open the same state a second time.
  std::unique_ptr<AecDeviceExtension> device_;
  bool open_ = false;
  bool ksintf_ = false;
};

TEST_F(Diagnostics, TraceRecordsGoToUniLogInOrderWithTheirTagsAndValues) {
  device_->settings.uniLogSize = 4096;
  device_->settings.sysSpeed = 0;  // taken as 1
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  DiagTrace(device_.get(), kTraceRenderRun, 0);
  DiagTrace(device_.get(), kTraceRingWrite, 240);
  DiagTrace(device_.get(), kTraceRingLevel, 420);
  DiagTrace(device_.get(), kTraceRingEvent, 2);
  CaptureInClosed();

  const auto records = TraceFile();
  // Four events and, in front of them, the record that the log writes about itself when it is
  // made.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(Tags(records), (std::vector<ULONG>{kLogMade, 0x200, 0x10000, 0x40000, kRingEvent}));
  EXPECT_EQ(records[0].value, 1u) << "the log-made record carries SYSSPEED";
  EXPECT_EQ(records[0].time, 0u) << "times count from the first record";
  EXPECT_EQ(records[2].value, 240u);
  EXPECT_EQ(records[3].value, 420u);
  EXPECT_EQ(records[4].value, 2u);
  // Equal times are allowed, as two records can fall into the same clock step.
  for (size_t i = 1; i < records.size(); ++i) EXPECT_GE(records[i].time, records[i - 1].time);
}

TEST_F(Diagnostics, TheMaskFiltersEventsButNeverTheTopFourBits) {
  device_->settings.uniLogSize = 4096;
  device_->settings.uniLogMask = 0;
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  // Four bits below the top four, each dropped by the empty mask. The marker and the ring event
  // below lie within 0xF0000000 and get through.
  for (ULONG bit : {0x1u, 0x80u, 0x1000u, 0x40000u}) DiagTrace(device_.get(), bit, 7);
  DiagTrace(device_.get(), kRingEvent, 1);
  CaptureInClosed();
  EXPECT_EQ(Tags(TraceFile()), (std::vector<ULONG>{kLogMade, kRingEvent}));
}

TEST_F(Diagnostics, RequestAddressesAreWrittenAsValuesThatTellRequestsApart) {
  device_->settings.uniLogSize = 4096;
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  // Two locals stand in for two requests: only their addresses matter, and these are sure to
  // differ.
  int a = 0, b = 0;
  const auto pa = reinterpret_cast<ULONG_PTR>(&a);
  const auto pb = reinterpret_cast<ULONG_PTR>(&b);
  for (ULONG bit : {kTraceRenderQueued, kTraceRenderPassed, kTraceRenderCompleted}) DiagTrace(device_.get(), bit, pa);
  DiagTrace(device_.get(), kTraceCapturePassed, pb);
  DiagTrace(device_.get(), kTraceCaptureCompleted, pb);
  CaptureInClosed();
  const auto r = TraceFile();
  ASSERT_EQ(r.size(), 6u);
  // Record 0 is the marker, 1 to 3 belong to the first request and 4 and 5 to the second. One
  // request keeps one value through its records, and that value is not the low 32 bits of its
  // address.
  EXPECT_EQ(r[1].value, r[2].value);
  EXPECT_EQ(r[2].value, r[3].value);
  EXPECT_EQ(r[4].value, r[5].value);
  EXPECT_NE(r[1].value, r[4].value);
  EXPECT_NE(r[1].value, static_cast<ULONG>(pa));
  EXPECT_NE(r[4].value, static_cast<ULONG>(pb));
}

TEST_F(Diagnostics, WithoutTheirSizesNoLogAndNoFile) {
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  DiagTrace(device_.get(), kTraceCaptureRun, 0);
  const SHORT block[60] = {};
  DiagCorrelation(device_.get(), block, block, 60);
  CaptureInClosed();
  // Null is asked for, not an empty string: without a size the file must not even be made.
  EXPECT_EQ(ReadDriveFile("C:\\uni.log"), nullptr);
  EXPECT_EQ(ReadDriveFile("C:\\corr.log"), nullptr);
}

TEST_F(Diagnostics, CorrelationRecordsAreTheTwoMeanMagnitudes) {
  device_->settings.corrLog = 64;
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  struct Case {
    SHORT reference;
    SHORT microphone;
    SHORT expectedReference;
    SHORT expectedMicrophone;
  };
  // A silent reference and a microphone of -100; alternating signs; full scale of either sign.
  const Case cases[] = {{0, -100, 0, 100}, {-7, 7, 7, 7}, {32767, -32768, 32767, 32767}};
  for (const Case& c : cases) {
    SHORT reference[60], microphone[60];
    for (int i = 0; i < 60; ++i) {
      reference[i] = c.reference;
      microphone[i] = c.microphone;
    }
    DiagCorrelation(device_.get(), reference, microphone, 60);
  }
  // Truncation: 59 samples of 1 and one of 0 average to 0.
  SHORT ones[60];
  for (SHORT& s : ones) s = 1;
  ones[0] = 0;
  DiagCorrelation(device_.get(), ones, ones, 60);
  CaptureInClosed();
  auto file = ReadDriveFile("C:\\corr.log");
  ASSERT_NE(file, nullptr);
  // Four records, three from the cases and one from the truncation, of two SHORTs each.
  ASSERT_EQ(file->size(), 16u);
  SHORT got[8];
  std::memcpy(got, file->data(), 16);
  const SHORT expected[8] = {0, 100, 7, 7, 32767, 32767, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], expected[i]) << i;
}

TEST_F(Diagnostics, AFullLogDropsRecordsAndLogSizesAreHeld) {
  device_->settings.corrLog = 3 * 8;  // three records of 4 bytes and their 4-byte lengths
  device_->settings.uniLogSize = 0xFFFFFFFF;
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  SHORT block[60] = {};
  for (int i = 0; i < 5; ++i) {
    // One sample of 60 * (i + 1) among 60 gives a mean of i + 1, so the five records would read 1
    // to 5 and show which ones were kept.
    block[0] = static_cast<SHORT>(60 * (i + 1));
    DiagCorrelation(device_.get(), block, block, 60);
  }
  CaptureInClosed();
  auto file = ReadDriveFile("C:\\corr.log");
  ASSERT_NE(file, nullptr);
  // Three records of 4 bytes: the lengths take room in the log but do not go into the file. Values
  // 1 and 3 show that the later records are dropped, not the oldest overwritten.
  ASSERT_EQ(file->size(), 12u);
  SHORT got[6];
  std::memcpy(got, file->data(), 12);
  EXPECT_EQ(got[0], 1);
  // Each record takes two SHORTs, so index 4 is the reference mean of the third.
  EXPECT_EQ(got[4], 3);
  // The 4 GB trace log was made at the held size: its first records are there.
  EXPECT_EQ(Tags(TraceFile()), std::vector<ULONG>{kLogMade});
}

TEST_F(Diagnostics, ASecondDumpNeverReplacesAFileOfRecordsWithAnEmptyOne) {
  device_->settings.uniLogSize = 4096;
  device_->settings.corrLog = 4096;
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  const SHORT block[60] = {};
  DiagTrace(device_.get(), kTraceCaptureRun, 0);
  DiagCorrelation(device_.get(), block, block, 60);
  CaptureInClosed();
  ASSERT_EQ(TraceFile().size(), 2u);
  ASSERT_EQ(ReadDriveFile("C:\\corr.log")->size(), 4u);

  // Pin 1 opened and closed again with nothing recorded in between: both files stay.
  CaptureInClosed();
  // The run event of the first dump is still there, so the second dump left the file alone
  // although the log held its new marker.
  EXPECT_EQ(Tags(TraceFile()), (std::vector<ULONG>{kLogMade, 0x100}));
  EXPECT_EQ(ReadDriveFile("C:\\corr.log")->size(), 4u);

  // New records: the files are written anew, the trace starting with the marker of the last dump.
  DiagTrace(device_.get(), kTraceCaptureStop, 0);
  DiagCorrelation(device_.get(), block, block, 60);
  DiagCorrelation(device_.get(), block, block, 60);
  CaptureInClosed();
  // The run event 0x100 is gone: a dump with new records replaces the file and does not append to
  // it.
  EXPECT_EQ(Tags(TraceFile()), (std::vector<ULONG>{kLogMade, 0x1000}));
  EXPECT_EQ(ReadDriveFile("C:\\corr.log")->size(), 8u);
}

TEST_F(Diagnostics, ADumpThatCannotMakeItsFileKeepsTheRecordsForTheNext) {
  device_->settings.uniLogSize = 4096;
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  DiagTrace(device_.get(), kTraceRenderStop, 0);
  // A folder of the dump's name stands where the file would be made.
  ASSERT_TRUE(CreateDirectoryA("C:\\uni.log", nullptr));
  CaptureInClosed();
  // Must succeed, as the DeleteFileA in SetUp cannot remove a folder and later tests would find it
  // in their way.
  ASSERT_TRUE(RemoveDirectoryA("C:\\uni.log"));
  CaptureInClosed();
  const auto tags = Tags(TraceFile());
  ASSERT_GE(tags.size(), 2u);
  EXPECT_EQ(tags[0], kLogMade);
  // The render stop recorded before the failed dump, so that dump did not empty the log.
  EXPECT_EQ(tags[1], 0x2000u);
}

// Builds the INJECTCOUNT behaviour block by block: 'B' a loud burst, 'b' a soft one, '0' silence,
// '.' the block left as it was.
std::string Blocks(AecDeviceExtension* device, int count) {
  std::string kinds;
  for (int n = 0; n < count; ++n) {
    SHORT block[60];
    // 5 is a value that neither a burst nor silence contains, so the first sample is enough to
    // tell an untouched block; the loops below then check the rest.
    for (SHORT& s : block) s = 5;
    DiagInjectBurst(device, block, 60);
    char kind = '?';
    if (block[0] == 5) {
      kind = '.';
      for (SHORT s : block) EXPECT_EQ(s, 5);
    } else if (block[0] == 0) {
      kind = '0';
      for (SHORT s : block) EXPECT_EQ(s, 0);
    } else {
      const SHORT a = block[0];
      EXPECT_TRUE(a == 32000 || a == 8000) << a;
      // Four periods of 15: 7 at +A, 8 at -A.
      for (int i = 0; i < 60; ++i) EXPECT_EQ(block[i], (i % 15) < 7 ? a : -a) << i;
      kind = a == 32000 ? 'B' : 'b';
    }
    kinds += kind;
  }
  return kinds;
}

TEST_F(Diagnostics, TestBurstsFollowInjectCount) {
  struct Case {
    ULONG injectCount;
    int blocks;
    std::string expected;
  };
  // 625 is 0x271, the low part of the two long cases. With 0x1000 added the blocks between bursts
  // are silenced, without it they keep their audio. 627 blocks reach just to the second burst.
  const std::string quiet625(625, '0');
  const std::string kept625(625, '.');
  const Case cases[] = {
      {0, 3, "..."},           {1, 5, "BbbbB"}, {0x1271, 627, "B" + quiet625 + "b"}, {0x271, 627, "B" + kept625 + "b"},
      {0x1003, 8, "B000b000"},
  };
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  for (const Case& c : cases) {
    device_->settings.injectCount = c.injectCount;
    // Needed before each case: the count and the loudness live in the device state, and without
    // this a case would go on where the last one stopped.
    DiagRenderRun(device_.get());
    EXPECT_EQ(Blocks(device_.get(), c.blocks), c.expected) << std::hex << c.injectCount;
  }
  // The render direction going to RUN starts the count and the amplitudes over.
  device_->settings.injectCount = 1;
  DiagRenderRun(device_.get());
  // Leaves a soft burst next in turn, so the loud one after the following DiagRenderRun can only
  // come from the restart.
  EXPECT_EQ(Blocks(device_.get(), 2), "Bb");
  DiagRenderRun(device_.get());
  EXPECT_EQ(Blocks(device_.get(), 1), "B");
}

TEST_F(Diagnostics, TheEmptyWaveTableLeavesBlocksAsTheyAre) {
  device_->settings.playWave = 3;
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  SHORT block[60];
  // A ramp, so that a sample changed, moved or silenced would show.
  for (int i = 0; i < 60; ++i) block[i] = static_cast<SHORT>(i);
  DiagInjectWave(device_.get(), block, 60);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(block[i], i);
}

TEST_F(Diagnostics, TheTestBlockIsMadeOnlyWithTheTimerSetting) {
  InstallKsIntf();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  EXPECT_EQ(BlockOf(kTestBlock), nullptr);
  ULONG* ring = BlockOf(kRingBlock);
  ASSERT_NE(ring, nullptr);
  // Six words, the whole 24 bytes of the ring block, start at zero.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ring[i], 0u);
  Timer();  // no test block: nothing
  Close();

  device_->settings.ioTimer = 1;
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  ULONG* test = BlockOf(kTestBlock);
  ASSERT_NE(test, nullptr);
  // Word 0 holds the block's own size in bytes: 17 words of 4 are 68. The other sixteen start at
  // zero.
  EXPECT_EQ(test[0], 68u);
  for (int i = 1; i < 17; ++i) EXPECT_EQ(test[i], 0u) << i;
}

TEST_F(Diagnostics, TestBlockCommandsOnePerTick) {
  InstallKsIntf();
  device_->settings.ioTimer = 1;
  device_->settings.corrLog = 4096;
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  ULONG* w = BlockOf(kTestBlock);
  ASSERT_NE(w, nullptr);
  const SHORT block[60] = {};
  // A record made before the first command, so that the end of the test can tell whether command 1
  // emptied the log.
  DiagCorrelation(device_.get(), block, block, 60);

  struct Step {
    ULONG command;       // word 13 before the tick
    ULONG advance;       // added to word 12 before the tick
    ULONG acknowledged;  // words 1, 2, 3 after it
    ULONG carriedOut;
    ULONG result;
    ULONG injectCount;  // INJECTCOUNT after it
  };
  // A tick acts while word 12 is ahead of word 1, and moves word 1 on by one. The fifth step
  // raises word 12 from 3 to 6, so that tick and the next two each carry out one command, with
  // whatever word 13 holds then; the last finds 6 against 6 and does nothing.
  const Step steps[] = {
      {1, 0, 0, 0, 0, 0},       // no new request: nothing
      {1, 1, 1, 1, 0, 0x1271},  // start the echo measurement
      {2, 1, 2, 2, 0, 0},       // stop the burst
      {7, 1, 3, 3, 1, 0},       // unknown: result 1, still carried out
      {2, 3, 4, 4, 0, 0},       // three requests ahead: one per tick
      {2, 0, 5, 5, 0, 0},      {1, 0, 6, 6, 0, 0x1271}, {1, 0, 6, 6, 0, 0x1271},  // caught up
  };
  int n = 0;
  for (const Step& s : steps) {
    // The command goes in before the count that announces it. A client that shares the block with
    // a running timer needs this order, or a tick could see the new count with the old command.
    w[13] = s.command;
    w[12] += s.advance;
    // A pattern in all four bytes, to show which of them a tick touches.
    w[4] = 0xABCD12EF;
    Timer();
    // True when this step carries out a command, seen from word 2 having moved on since the step
    // before. The test of n keeps steps[n - 1] inside the table.
    const bool ran = w[1] != 0 && w[2] == s.carriedOut && n > 0 && s.carriedOut != steps[n - 1].carriedOut;
    EXPECT_EQ(w[1], s.acknowledged) << n;
    EXPECT_EQ(w[2], s.carriedOut) << n;
    EXPECT_EQ(w[3], s.result) << n;
    EXPECT_EQ(device_->settings.injectCount, s.injectCount) << n;
    // A command clears the low byte alone, 0xABCD12EF to 0xABCD1200; a tick without one leaves the
    // word as it was.
    EXPECT_EQ(w[4], ran ? 0xABCD1200u : 0xABCD12EFu) << n;
    ++n;
  }
  // Command 1 started the correlation log over: its one record is gone.
  DiagCorrelation(device_.get(), block, block, 60);
  CaptureInClosed();
  // One record of 4 bytes. With the record from the start of the test still in the log it would be
  // 8.
  EXPECT_EQ(ReadDriveFile("C:\\corr.log")->size(), 4u);
}

TEST_F(Diagnostics, CommandOneRestartsTheBurstsLoud) {
  InstallKsIntf();
  device_->settings.ioTimer = 1;
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  ULONG* w = BlockOf(kTestBlock);
  ASSERT_NE(w, nullptr);
  w[13] = 1;
  w[12] = 1;
  Timer();
  // Command 1 sets 0x1271, so a loud burst is followed by silence. Stopping after three blocks
  // leaves the count deep inside the 625 silent ones.
  EXPECT_EQ(Blocks(device_.get(), 3), "B00");
  // Word 13 still holds 1, so raising the count repeats the command; the burst comes at once and
  // loud, not after the silence has run out.
  w[12] = 2;
  Timer();
  EXPECT_EQ(Blocks(device_.get(), 1), "B");
  w[13] = 2;
  w[12] = 3;
  Timer();
  // Command 2 sets the count to 0, which leaves blocks as they are, also in the middle of a silent
  // stretch.
  EXPECT_EQ(Blocks(device_.get(), 2), "..");
}

TEST_F(Diagnostics, RingStatisticsFollowTheRingAndKeepTheLastShift) {
  InstallKsIntf();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  ULONG* ring = BlockOf(kRingBlock);
  ASSERT_NE(ring, nullptr);
  hwstream::RingCounters c;
  c.held = 180;
  c.overflowCount = 2;
  c.underflowSamples = 40;
  c.readCalls = 9;
  c.writeCalls = 11;
  DiagRingStatistics(device_.get(), c, 0);
  // Words 0 to 4 are the level, the overflows, the underflow samples and the read and write calls,
  // in that order; word 5 is the last shift, here still none.
  EXPECT_EQ(std::vector<ULONG>(ring, ring + 6), (std::vector<ULONG>{180, 2, 40, 9, 11, 0}));
  DiagRingStatistics(device_.get(), c, -12);
  // The shift is signed but stored in a ULONG word, so a reader has to cast it back.
  EXPECT_EQ(static_cast<LONG>(ring[5]), -12);
  c.held = 120;
  DiagRingStatistics(device_.get(), c, 0);
  EXPECT_EQ(ring[0], 120u);
  EXPECT_EQ(static_cast<LONG>(ring[5]), -12) << "an update without a shift keeps the last one";
}

TEST_F(Diagnostics, EveryBlockIsAnnouncedWithIts28ByteRecordAndRemovedAtClose) {
  InstallKsIntf();
  device_->settings.ioTimer = 1;
  // The steps of Open are made singly here, to put another block in between allocation and
  // announcement.
  DiagSetUpLogs(device_.get());
  DiagAllocateBlocks(device_.get());
  // A block the echo canceller adds before the announcement, and a table entry left without one.
  void* other = nullptr;
  ASSERT_EQ(device_->services.Blocks()->AllocateBlock(&kOtherBlock, 112, 0, &other), hwdsp::kHostOk);
  // Set by hand, as Open was not used; without it TearDown would not close after a failed ASSERT.
  open_ = true;
  ASSERT_EQ(DiagRegisterBlocks(device_.get()), STATUS_SUCCESS);

  const auto requests = KsIntfRequests();
  // One open of the device and one registration for each of the three blocks.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].majorFunction, IRP_MJ_CREATE);
  struct Expected {
    GUID id;
    ULONG flags;
    ULONG size;
  };
  const Expected expected[] = {{kTestBlock, 1, 68}, {kRingBlock, 1, 24}, {kOtherBlock, 0, 112}};
  const auto blocks = KsIntfBlocks();
  ASSERT_EQ(blocks.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // Request 0 is the open, so block i is in request i + 1; the blocks are announced in the order
    // they were allocated.
    const auto& r = requests[i + 1];
    EXPECT_EQ(r.majorFunction, IRP_MJ_INTERNAL_DEVICE_CONTROL);
    EXPECT_EQ(r.ioControlCode, 0xEC052014u);
    // 16 bytes of GUID, then 4 each for flags, size and address.
    ASSERT_EQ(r.inputLength, 28u);
    GUID id;
    ULONG flags, size, address;
    std::memcpy(&id, r.input.data(), 16);
    std::memcpy(&flags, r.input.data() + 16, 4);
    std::memcpy(&size, r.input.data() + 20, 4);
    std::memcpy(&address, r.input.data() + 24, 4);
    EXPECT_EQ(id, expected[i].id) << i;
    EXPECT_EQ(flags, expected[i].flags) << i;
    EXPECT_EQ(size, expected[i].size) << i;
    EXPECT_EQ(blocks[i].id, address);
    EXPECT_EQ(blocks[i].resolvedSize, expected[i].size);
    ASSERT_NE(blocks[i].address, nullptr);
  }
  EXPECT_EQ(reinterpret_cast<ULONG*>(blocks[0].address)[0], 68u);
  EXPECT_EQ(blocks[2].address, other);
  // Copied before Close, to ask afterwards whether the id still resolves.
  const ULONG otherId = blocks[2].id;

  Close();
  const auto after = KsIntfRequests();
  ASSERT_EQ(after.size(), 6u);
  // A single request without input takes back all the announced blocks, and the file is closed
  // after it.
  EXPECT_EQ(after[4].ioControlCode, 0xEC052018u);
  EXPECT_EQ(after[4].inputLength, 0u);
  EXPECT_EQ(after[5].majorFunction, IRP_MJ_CLOSE);
  EXPECT_TRUE(KsIntfBlocks().empty());
  EXPECT_EQ(qz::kernelmode::KsIntfResolveBlockId(otherId, nullptr), nullptr) << "ids die with the announcement";
}

TEST_F(Diagnostics, WithoutKsIntfNothingIsAnnouncedAndNothingFails) {
  device_->settings.ioTimer = 1;
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  EXPECT_EQ(device_->outsideFile, nullptr);
  Close();
  // Installed later, the device hears nothing of a driver that never announced a block.
  InstallKsIntf();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  // The test block and the ring block of the second opening; those of the first were never
  // announced and are gone.
  EXPECT_EQ(KsIntfBlocks().size(), 2u);
}

TEST_F(Diagnostics, ARefusedAnnouncementFailsAndWhatWasAnnouncedGoesAtClose) {
  InstallKsIntf();
  device_->settings.ioTimer = 1;
  DiagSetUpLogs(device_.get());
  DiagAllocateBlocks(device_.get());
  open_ = true;
  qz::kernelmode::SetKsIntfAnswer(STATUS_UNSUCCESSFUL);
  EXPECT_EQ(DiagRegisterBlocks(device_.get()), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(device_->outsideFile, nullptr) << "a failed send lets the device go";
  // Put back before Close, so that the removal is not refused as well.
  qz::kernelmode::SetKsIntfAnswer(STATUS_SUCCESS);
  Close();
  const auto requests = KsIntfRequests();
  // Open, the refused registration, close; then open again for the removal.
  ASSERT_GE(requests.size(), 5u);
  // Request 0 is the open, which succeeded, so the refusal met the first block's registration.
  EXPECT_EQ(requests[1].status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(requests[requests.size() - 2].ioControlCode, 0xEC052018u);
  EXPECT_TRUE(KsIntfBlocks().empty());
}

TEST_F(Diagnostics, TheStandInAnswersOnlyItsTwoCodesAndWholeRecords) {
  InstallKsIntf();
  std::u16string name = u"\\Device\\KSINTF";
  // A UNICODE_STRING counts bytes, not characters, and no terminator: 14 characters give 28.
  UNICODE_STRING n{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
  PFILE_OBJECT file = nullptr;
  PDEVICE_OBJECT device = nullptr;
  ASSERT_EQ(IoGetDeviceObjectPointer(&n, FILE_READ_DATA, &file, &device), STATUS_SUCCESS);
  BYTE record[32] = {};
  struct Case {
    ULONG code;
    ULONG length;
    NTSTATUS expected;
  };
  // Lengths one byte short, one too long and none at all are refused, as is the next code up. The
  // two valid requests come last, so the removal also clears the block just registered.
  const Case cases[] = {{0xEC052014, 27, STATUS_INVALID_PARAMETER}, {0xEC052014, 29, STATUS_INVALID_PARAMETER},
                        {0xEC052014, 0, STATUS_INVALID_PARAMETER},  {0xEC05201C, 28, STATUS_INVALID_DEVICE_REQUEST},
                        {0xEC052014, 28, STATUS_SUCCESS},           {0xEC052018, 0, STATUS_SUCCESS}};
  for (const Case& c : cases) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io{};
    // TRUE makes it an internal device control, the kind the driver sends. The request belongs to
    // the I/O manager once sent, so it is not freed here.
    PIRP irp = IoBuildDeviceIoControlRequest(c.code, device, c.length ? record : nullptr, c.length, nullptr, 0, TRUE,
                                             &done, &io);
    ASSERT_NE(irp, nullptr);
    // The builder does not fill in the file object, so it is set by hand on the stack location
    // that the called device will see.
    IoGetNextIrpStackLocation(irp)->FileObject = file;
    EXPECT_EQ(IoCallDriver(device, irp), c.expected) << std::hex << c.code << " " << c.length;
  }
  EXPECT_TRUE(KsIntfBlocks().empty());
  // Drops the reference that IoGetDeviceObjectPointer took on the file; the device object was not
  // given one of its own.
  ObDereferenceObject(file);
}

}  // namespace
}  // namespace hwframe
