// The echo canceller watched and steered from outside: the quality figure's checks and smoothing, the
// five shared blocks, the control block's commands, and the signal logs (only when configured).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "aecif/echo_canceller.h"
#include "aecif/probe.h"
#include "aecif/quality.h"
#include "aecif/tests/aecif_harness.h"
#include "testing/room.h"

namespace hwframe {
namespace {

using testing::Harness;
using testing::Settings;

constexpr int L = kAecBlockLength;
const GUID kRecord = {0x7B7B7A40, 0xC13D, 0x11D0, {0x92, 0x22, 0x00, 0xAA, 0x00, 0xB1, 0x39, 0x36}};
const GUID kTaps = {0xD06E6801, 0xD5D2, 0x11D1, {0x8F, 0xC1, 0x00, 0xA0, 0xC9, 0x72, 0x2B, 0x13}};
const GUID kCoreProbe = {0xD06E6802, 0xD5D2, 0x11D1, {0x8F, 0xC1, 0x00, 0xA0, 0xC9, 0x72, 0x2B, 0x13}};
const GUID kControl = {0x7B7B7A41, 0xC13D, 0x11D0, {0x92, 0x22, 0x00, 0xAA, 0x00, 0xB1, 0x39, 0x36}};
const GUID kInformation = {0xD06E6803, 0xD5D2, 0x11D1, {0x8F, 0xC1, 0x00, 0xA0, 0xC9, 0x72, 0x2B, 0x13}};

// ---- The quality check of one block ------------------------------------------------------------

struct QualityCase {
  const char* what;
  float erle, gain, receive, microphone;
  int talk, returnLossOk, adapting;
  LONG previous;
  ULONG bits;
  LONG status;
  float score;
};

TEST(AecQuality, ChecksStatusesAndScoresFollowTheTables) {
  // Bits: 1/2 microphone under its upper / over its lower threshold, 4/8 the same for the receive
  // level, 0x10/0x20 gain in -2..12, 0x40 adapting, 0x80 ERLE high, 0x100 ERLE medium, 0x800
  // return loss ok; the column (a 0, b 1, c 2, d 3) in bits 9-10.
  const QualityCase cases[] = {
      // Column a (idle): every threshold of ERLE is 0 dB.
      {"idle, in range", 0, 0, 40, 40, 0, 1, 1, 77, 0x8FF, 77, 10.0f},
      {"idle, ERLE below 0", -1, 0, 40, 40, 0, 0, 0, 77, 0x03F, 77, 5.5f},
      {"idle, microphone 50", 0, 0, 40, 50, 0, 0, 0, 77, 0x0BE, 110, 7.0f},
      {"idle, microphone 37", 0, 0, 40, 37, 0, 0, 0, 77, 0x0BD, 20, 7.0f},
      {"idle, receive 44", 0, 0, 44, 40, 0, 0, 0, 77, 0x0BB, 50, 6.0f},
      {"idle, receive 30", 0, 0, 30, 40, 0, 0, 0, 77, 0x0B7, 40, 6.0f},
      {"idle, gain -3", 0, -3, 40, 40, 0, 0, 0, 77, 0x0AF, 70, 5.5f},
      {"idle, gain 13", 0, 13, 40, 40, 0, 0, 0, 77, 0x09F, 60, 5.5f},
      {"idle, gain 13, microphone 37", 0, 13, 40, 37, 0, 0, 0, 77, 0x09D, 100, 4.5f},
      {"an unknown talk code is column a", 0, 0, 40, 40, 9, 0, 0, 77, 0x0BF, 77, 8.0f},
      {"last failing check wins", 0, -5, 50, 30, 0, 0, 0, 77, 0x0A9, 70, 2.5f},
      // Column b (far end): the microphone may be loud, the receive side not.
      {"far end, microphone 50", 0, 0, 40, 50, 2, 0, 0, 77, 0x2BD, 20, 7.0f},
      {"far end, in range", 5, 0, 40, 70, 2, 0, 1, 77, 0x2FF, 77, 10.0f},
      // Column c (near end): ERLE high from 20 dB, medium from 3 dB.
      {"near end, ERLE 20", 20, 0, 70, 40, 1, 0, 1, 77, 0x4FF, 77, 10.0f},
      {"near end, ERLE 19", 19, 0, 70, 40, 1, 0, 1, 77, 0x57F, 77, 9.5f},
      {"near end, ERLE 2", 2, 0, 70, 40, 1, 0, 1, 77, 0x47F, 77, 7.5f},
      {"near end, microphone 50", 25, 0, 70, 50, 1, 0, 0, 77, 0x4BE, 30, 7.0f},
      // Column d (both): both levels may be loud.
      {"both, in range", 25, 12, 80, 80, 3, 1, 0, 77, 0xEBF, 77, 8.0f},
      {"both, levels low", 3, 0, 64, 64, 3, 0, 0, 77, 0x735, 40, 4.5f},
  };
  for (const QualityCase& c : cases) {
    QualityInput in;
    in.erle = c.erle;
    in.gain = c.gain;
    in.receive = c.receive;
    in.microphone = c.microphone;
    in.talkCode = c.talk;
    in.returnLossOk = c.returnLossOk;
    in.adaptationFlag = c.adapting;
    const QualityCheck got = CheckQuality(in, c.previous);
    EXPECT_EQ(got.bits, c.bits) << c.what << std::hex << " got 0x" << got.bits;
    EXPECT_EQ(got.status, c.status) << c.what;
    EXPECT_EQ(got.score, c.score) << c.what;
  }
}

TEST(AecQuality, WarmUpThenTheSmoothedScoreClimbsTowardItsValue) {
  QualityState q;
  ResetQuality(q);
  EXPECT_EQ(q.figure, 0);
  EXPECT_EQ(q.status, 90);
  QualityInput perfect;
  perfect.microphone = perfect.receive = 40;
  perfect.adaptationFlag = 1;
  for (int n = 1; n <= 375; ++n) {
    UpdateQuality(q, perfect);
    ASSERT_EQ(q.figure, 3) << n;
    ASSERT_EQ(q.status, 80) << n;
  }
  // Score 10 each block: the smoothed value is 10 (1 - 0.992^n).
  EXPECT_NEAR(q.smoothed, 10.0 * (1.0 - std::pow(0.992, 375)), 1e-3);
  UpdateQuality(q, perfect);
  EXPECT_EQ(q.figure, 9);
  EXPECT_EQ(q.status, 80) << "every check passes: the status stays";
  // A block failing on the microphone names itself; the figure moves by 0.008 of the difference.
  QualityInput loud = perfect;
  loud.microphone = 50;
  const float before = q.smoothed;
  UpdateQuality(q, loud);
  EXPECT_EQ(q.status, 110);
  EXPECT_NEAR(q.smoothed, 0.008f * 9.0f + 0.992f * before, 1e-5);
  for (int n = 0; n < 2000; ++n) UpdateQuality(q, loud);
  EXPECT_EQ(q.figure, 9) << "toward the score of 9 from above, truncated";
}

// ---- The blocks and the control block ------------------------------------------------------------

const hwdsp::SharedBlockEntry* Entry(Harness& h, const GUID& id) {
  for (int i = 0; i < hwdsp::kSharedBlockCount; ++i) {
    const hwdsp::SharedBlockEntry& e = h.host().BlockTable()[i];
    if (e.size != 0 && e.block != nullptr && e.identifier == id) return &e;
  }
  return nullptr;
}

template <class T = ULONG>
T* Block(Harness& h, const GUID& id) {
  const hwdsp::SharedBlockEntry* e = Entry(h, id);
  return e != nullptr ? static_cast<T*>(e->block) : nullptr;
}

// One send call of `blocks` blocks of a quiet signal.
void Send(Harness& h, int blocks = 1) {
  std::vector<int16_t> mic(L * blocks), ref(L * blocks), out(L * blocks);
  for (size_t i = 0; i < mic.size(); ++i) {
    mic[i] = static_cast<int16_t>((i * 37) % 200 - 100);
    ref[i] = static_cast<int16_t>((i * 53) % 300 - 150);
  }
  int produced = 0;
  ASSERT_EQ(AecProcessSend(h.aec(), mic.data(), ref.data(), out.data(), L * blocks, &produced), 0);
}

void Receive(Harness& h, int blocks = 1) {
  std::vector<int16_t> in(L * blocks, 100), out(L * blocks);
  int produced = 0;
  ASSERT_EQ(AecProcessReceive(h.aec(), in.data(), out.data(), L * blocks, &produced), 0);
}

const Settings kProbe = {{"AEC_Probe_Enabled", "1"}};
const Settings kProbeAndLogging = {{"AEC_Probe_Enabled", "1"}, {"AEC_Logging_Enabled", "1"}};

TEST(AecProbe, FiveBlocksOnlyWithTheSetting) {
  {
    Harness h;
    for (const GUID& id : {kRecord, kTaps, kCoreProbe, kControl, kInformation}) EXPECT_EQ(Entry(h, id), nullptr);
  }
  Harness h(kProbe);
  struct Expected {
    GUID id;
    DWORD size;
    DWORD flags;
  };
  const Expected blocks[] = {
      {kRecord, 112, 0}, {kTaps, 2880, 0}, {kCoreProbe, 176, 0}, {kControl, 36, 1}, {kInformation, 16, 1}};
  for (const Expected& b : blocks) {
    const hwdsp::SharedBlockEntry* e = Entry(h, b.id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->size, b.size);
    EXPECT_EQ(e->flags, b.flags);
  }
  EXPECT_EQ(Block(h, kRecord)[0], 112u);
  const ULONG initial[9] = {0, 99, 99, 0, 0, 99, 102, 99, 0x96370016};
  ULONG* control = Block(h, kControl);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(control[i], initial[i]) << i;
  const size_t live = h.host().LiveBlocks();
  EXPECT_EQ(h.Destroy(), 0);
  EXPECT_EQ(h.host().LiveBlocks(), live - 5);
}

TEST(AecProbe, ABlockThatCannotBeHadDisablesTheProbeAndKeepsNone) {
  // Fill the table so that only some of the five fit.
  hwdsp::testing::FakeHost host;
  host.AddKey(hwdsp::testing::kTestKeyPath);
  host.SetSetting("AEC_Probe_Enabled", "1");
  std::vector<void*> taken;
  for (int i = 0; i < hwdsp::kSharedBlockCount - 3; ++i) {
    void* b = nullptr;
    ASSERT_EQ(host.Blocks().AllocateBlock(&kTaps, 4, 0, &b), hwdsp::kHostOk);
    taken.push_back(b);
  }
  AecInstance* aec = nullptr;
  ASSERT_EQ(AecCreate(host.Services(), hwdsp::testing::kTestKeyPath, &aec), 0);
  EXPECT_EQ(host.LiveBlocks(), taken.size());
  int16_t mic[L] = {}, out[L] = {};
  int produced = 0;
  EXPECT_EQ(AecProcessSend(aec, mic, mic, out, L, &produced), 0);
  EXPECT_EQ(AecDestroy(aec), 0);
  for (void* b : taken) host.Blocks().FreeBlock(b);
}

TEST(AecProbe, ModeRequestsAnswerAtTheNextSendCall) {
  Harness h(kProbe);
  ULONG* c = Block(h, kControl);
  ASSERT_NE(c, nullptr);
  // No request: the current mode is reported (the default, 4).
  Send(h);
  EXPECT_EQ(c[2], 4u);
  EXPECT_EQ(c[0], 0u);
  struct Case {
    ULONG request;
    ULONG result;
    ULONG mode;
  };
  const Case cases[] = {{2, 0, 2}, {12, 0x80004001, 2}, {5, 1007, 2}, {3, 0, 3}, {4, 0, 4}};
  for (const Case& k : cases) {
    c[1] = k.request;
    Send(h);
    EXPECT_EQ(c[3], k.result) << k.request;
    EXPECT_EQ(c[2], k.mode) << k.request;
    EXPECT_EQ(c[1], 99u) << k.request;
  }
  // While the tool holds word 0, nothing is handled.
  c[0] = 1;
  c[1] = 2;
  Send(h, 3);
  EXPECT_EQ(c[1], 2u);
  EXPECT_EQ(c[2], 4u);
  c[0] = 0;
  Send(h);
  EXPECT_EQ(c[2], 2u);
  EXPECT_EQ(c[1], 99u);
}

TEST(AecProbe, NoiseReducerRequestsKeepTheModeOnlyWhenTaken) {
  Harness h(kProbe);
  ULONG* c = Block(h, kControl);
  ASSERT_NE(c, nullptr);
  c[7] = 0xA4D424D4;  // bypass
  Send(h);
  EXPECT_EQ(c[8], 0xA4D424D4u);
  EXPECT_EQ(c[7], 99u);
  c[7] = 0x37C65747;  // logging: refused, no folder was ever granted
  Send(h);
  EXPECT_EQ(c[8], 0xA4D424D4u);
  EXPECT_EQ(c[7], 99u);
}

TEST(AecProbe, TheRecordFollowsTheCanceller) {
  Harness h({{"AEC_Probe_Enabled", "1"}, {"AEC_Default_Mode", "3"}});
  ULONG* r = Block(h, kRecord);
  auto* probe = Block<float>(h, kCoreProbe);
  ULONG* info = Block(h, kInformation);
  ASSERT_NE(r, nullptr);
  Send(h, 10);
  Send(h);
  EXPECT_EQ(r[0], 112u);
  EXPECT_EQ(r[27], 3u) << "the mode";
  EXPECT_EQ(r[8], 3u) << "warm-up figure";
  EXPECT_EQ(r[9], 80u) << "warm-up status";
  EXPECT_EQ(probe[0], 44.0f);
  EXPECT_EQ(info[0], 16u);
  for (int w : {5, 6, 7, 10}) {
    float f;
    std::memcpy(&f, r + w, 4);
    EXPECT_TRUE(std::isfinite(f)) << w;
  }
  // A record whose word 0 the tool changed is left as it is.
  r[0] = 0;
  r[27] = 12345;
  Send(h);
  EXPECT_EQ(r[27], 12345u);
}

// ---- Signal logs --------------------------------------------------------------------------------

std::vector<std::string> Files(Harness& h) {
  std::vector<std::string> files;
  for (const auto& d : h.host().Dumps()) files.push_back(d.file);
  return files;
}

const std::vector<std::string> kSevenFiles = {"c:\\metrics.dat", "c:\\rcvin.dat",  "c:\\rcvout.dat", "c:\\sndin.dat",
                                              "c:\\sndout.dat",  "c:\\sndref.dat", "c:\\nrin.dat"};

TEST(AecProbe, TheToolsLogCommandsRecordDumpAndDiscard) {
  Harness h(kProbeAndLogging);
  ULONG* c = Block(h, kControl);
  ASSERT_NE(c, nullptr);
  Send(h, 2);  // logging is off until 101
  c[5] = 101;
  Send(h, 3);  // the command, then three blocks
  Receive(h, 2);
  EXPECT_EQ(c[6], 101u);
  EXPECT_EQ(c[5], 99u);
  c[5] = 103;
  Send(h, 1);  // dumped before this call's block, and logging is off after it
  EXPECT_EQ(c[6], 103u);
  ASSERT_EQ(Files(h), kSevenFiles);
  const size_t expected[] = {3 * 172, 2 * 120, 2 * 120, 3 * 120, 3 * 120, 3 * 120, 3 * 120};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(h.host().Dumps()[i].bytes.size(), expected[i]) << kSevenFiles[i];
  // The receive input is what came in; the reference what was given.
  EXPECT_EQ(h.host().Dumps()[1].bytes[0], 100);

  // Dumped again with nothing new: no file is replaced.
  c[5] = 103;
  Send(h);
  EXPECT_EQ(h.host().Dumps().size(), 7u);
  // 101, records, 104 discards them: the next dump has nothing to write.
  c[5] = 101;
  Send(h, 2);
  c[5] = 104;
  Send(h);
  EXPECT_EQ(c[6], 104u);
  c[5] = 103;
  Send(h);
  EXPECT_EQ(h.host().Dumps().size(), 7u);
  // Logging again after 101, then 102 stops it: the dump has only what came before 102.
  c[5] = 101;
  Send(h, 2);
  c[5] = 102;
  Send(h, 4);
  c[5] = 103;
  Send(h);
  ASSERT_EQ(h.host().Dumps().size(), 12u) << "the five send-side logs";
  EXPECT_EQ(h.host().Dumps()[7].bytes.size(), 2u * 172);
  // An unknown command is dropped.
  c[5] = 150;
  Send(h);
  EXPECT_EQ(c[6], 103u);
  EXPECT_EQ(c[5], 99u);
}

TEST(AecProbe, WithoutTheLoggingSettingTheToolRecordsNothing) {
  Harness h(kProbe);
  ULONG* c = Block(h, kControl);
  ASSERT_NE(c, nullptr);
  c[5] = 101;
  Send(h, 5);
  Receive(h, 5);
  EXPECT_EQ(c[6], 101u);
  c[5] = 103;
  Send(h);
  EXPECT_TRUE(h.host().Dumps().empty());
  EXPECT_EQ(h.Destroy(), 0);
  EXPECT_TRUE(h.host().Dumps().empty());
  EXPECT_EQ(h.host().LiveLogs(), 0u);
}

TEST(AecProbe, WithoutTheProbeTheLoggingSettingRecordsFromCreationToDestruction) {
  Harness h({{"AEC_Logging_Enabled", "1"}, {"AEC_Default_Mode", "3"}});
  Send(h, 4);
  Receive(h, 1);
  EXPECT_TRUE(h.host().Dumps().empty());
  EXPECT_EQ(h.Destroy(), 0);
  ASSERT_EQ(Files(h), kSevenFiles);
  EXPECT_EQ(h.host().Dumps()[0].bytes.size(), 4u * 172);
  EXPECT_EQ(h.host().Dumps()[1].bytes.size(), 120u);
  EXPECT_EQ(h.host().LiveLogs(), 0u);
  EXPECT_EQ(h.host().LiveAllocations(), 0u);
}

// A dump queue as the driver's work items are: what the audio path hands it runs later, on another
// thread, when the test says. It must go before the instance, whose destruction waits for the dumps.
class HeldDumps {
 public:
  HeldDumps() {
    pending_.clear();
    AecSetDumpQueue(&Queue);
  }
  ~HeldDumps() {
    RunOnAnotherThread();
    AecSetDumpQueue(nullptr);
  }
  HeldDumps(const HeldDumps&) = delete;
  HeldDumps& operator=(const HeldDumps&) = delete;

  static size_t Pending() { return pending_.size(); }
  static void RunOnAnotherThread() {
    std::vector<std::pair<AecDumpWork, void*>> work;
    work.swap(pending_);
    std::thread([&work] {
      for (const auto& [run, argument] : work) run(argument);
    }).join();
    AecWaitForDumps();
  }

 private:
  static bool Queue(AecDumpWork work, void* argument) {
    pending_.emplace_back(work, argument);
    return true;
  }
  static inline std::vector<std::pair<AecDumpWork, void*>> pending_;
};

size_t DumpedBytes(Harness& h, size_t from, const char* file) {
  size_t bytes = 0;
  for (size_t i = from; i < h.host().Dumps().size(); ++i)
    if (h.host().Dumps()[i].file == file) bytes += h.host().Dumps()[i].bytes.size();
  return bytes;
}

TEST(AecProbe, NothingIsAllocatedOrWrittenOnTheAudioPathWhileTheToolCyclesTheLogs) {
  Harness h(kProbeAndLogging);
  HeldDumps dumps;  // runs what it holds before the instance goes
  ULONG* c = Block(h, kControl);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(h.host().LiveLogs(), 7u) << "made with the instance";
  // A minute of audio; every two seconds the tool starts the logs, and a second later dumps them.
  constexpr int kSecond = 8000 / L;
  constexpr int kCycles = 30;
  hwdsp::testing::FakeHost::MarkAudioThread(true);
  for (int b = 0; b < 2 * kSecond * kCycles; ++b) {
    if (b % (2 * kSecond) == 0) c[5] = 101;
    if (b % (2 * kSecond) == kSecond) c[5] = 103;
    Receive(h);
    Send(h);
    if (b % (2 * kSecond) == kSecond) {
      ASSERT_EQ(c[6], 103u) << b;
      ASSERT_EQ(HeldDumps::Pending(), 1u) << b;
      HeldDumps::RunOnAnotherThread();
    }
  }
  hwdsp::testing::FakeHost::MarkAudioThread(false);
  EXPECT_EQ(h.host().AudioPathAllocations(), 0u);
  EXPECT_EQ(h.host().AudioPathLogCalls(), 0u);
  EXPECT_EQ(h.host().LiveLogs(), 7u) << "the same seven logs throughout";
  ASSERT_EQ(h.host().Dumps().size(), 7u * kCycles);
  // Each second between 101 and 103 is logged whole, on both sides.
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    for (int i = 0; i < 7; ++i) {
      const auto& d = h.host().Dumps()[7 * cycle + i];
      ASSERT_EQ(d.file, kSevenFiles[i]);
      ASSERT_EQ(d.bytes.size(), kSecond * (i == 0 ? 172u : 120u)) << cycle << " " << d.file;
    }
  }
}

TEST(AecProbe, WhileADumpIsOutTheAudioPassesUnloggedUntilTheLogsComeBack) {
  Harness h(kProbeAndLogging);
  HeldDumps dumps;  // runs what it holds before the instance goes
  ULONG* c = Block(h, kControl);
  ASSERT_NE(c, nullptr);
  c[5] = 101;
  Send(h, 3);
  c[5] = 103;
  Send(h);
  ASSERT_EQ(HeldDumps::Pending(), 1u);
  // Started again and dumped again while the first dump still holds the logs: nothing is recorded,
  // and nothing more is queued.
  c[5] = 101;
  Send(h, 2);
  Receive(h, 2);
  c[5] = 103;
  Send(h);
  EXPECT_EQ(c[6], 103u);
  EXPECT_EQ(HeldDumps::Pending(), 1u);
  EXPECT_TRUE(h.host().Dumps().empty());
  HeldDumps::RunOnAnotherThread();
  EXPECT_EQ(DumpedBytes(h, 0, "c:\\sndin.dat"), 3u * 120);
  EXPECT_EQ(DumpedBytes(h, 0, "c:\\rcvin.dat"), 0u) << "no log with nothing in it is written";
  // Back with the instance, emptied: the next start records afresh.
  const size_t first = h.host().Dumps().size();
  c[5] = 101;
  Send(h, 2);
  c[5] = 103;
  Send(h);
  HeldDumps::RunOnAnotherThread();
  EXPECT_EQ(DumpedBytes(h, first, "c:\\sndin.dat"), 2u * 120);
  // With nothing recorded since, a dump queues nothing.
  c[5] = 103;
  Send(h);
  EXPECT_EQ(HeldDumps::Pending(), 0u);
}

// ---- The figure in the room ----------------------------------------------------------------------

// The probe record's figure and status once a second over 10 s in the simulated room.
struct Track {
  std::vector<LONG> figures;
  std::vector<LONG> statuses;
};

Track TrackInRoom(int mode, hwdsp::room::Source far, double nearDbfs = -200) {
  Harness h({{"AEC_Probe_Enabled", "1"}, {"AEC_Default_Mode", std::to_string(mode)}});
  hwdsp::room::RoomConfig config;
  config.farSource = far;
  hwdsp::room::Room room(config);
  if (nearDbfs > -100) room.SetNearEnd(hwdsp::room::Source::kSpeechLike, nearDbfs);
  ULONG* record = Block(h, kRecord);
  Track t;
  int16_t farBlock[L], played[L], mic[L], ref[L], out[L];
  int produced = 0;
  for (int b = 1; b <= 10 * 8000 / L + 1; ++b) {
    room.NextFarEnd(farBlock);
    AecProcessReceive(h.aec(), farBlock, played, L, &produced);
    room.Play(produced ? played : farBlock, mic, ref);
    AecProcessSend(h.aec(), mic, ref, out, L, &produced);
    int32_t shift = 0;
    AecGetDelayShift(h.aec(), 0, &shift);
    room.ShiftReference(shift);
    if (b % (8000 / L) == 1 && b > 1) {
      t.figures.push_back(static_cast<LONG>(record[8]));
      t.statuses.push_back(static_cast<LONG>(record[9]));
    }
  }
  return t;
}

TEST(AecProbe, TheFigureMovesAsTheCancellerConverges) {
  struct Case {
    const char* what;
    int mode;
    hwdsp::room::Source far;
    double nearDbfs;   // below -100: no near-end talker
    LONG firstSecond;  // still warming up (375 blocks, 2.8 s)
    LONG minEnd, maxEnd;
  };
  const Case cases[] = {
      {"far-end noise, cancelling", 3, hwdsp::room::Source::kWhite, -200, 3, 7, 10},
      {"far-end noise, no subtraction", 10, hwdsp::room::Source::kWhite, -200, 3, 0, 5},
      {"silence", 3, hwdsp::room::Source::kSilence, -200, 3, 0, 3},
  };
  std::vector<LONG> ends;
  for (const Case& c : cases) {
    const Track t = TrackInRoom(c.mode, c.far, c.nearDbfs);
    ASSERT_EQ(t.figures.size(), 10u);
    std::string text;
    for (size_t i = 0; i < t.figures.size(); ++i)
      text += std::to_string(t.figures[i]) + "/" + std::to_string(t.statuses[i]) + " ";
    EXPECT_EQ(t.figures[0], c.firstSecond) << c.what;
    EXPECT_EQ(t.statuses[0], 80) << c.what;
    EXPECT_GE(t.figures.back(), c.minEnd) << c.what << ": " << text;
    EXPECT_LE(t.figures.back(), c.maxEnd) << c.what << ": " << text;
    // After the warm-up the figure only rises while the canceller converges on a steady signal.
    for (size_t i = 3; i < t.figures.size(); ++i) EXPECT_GE(t.figures[i], t.figures[i - 1]) << c.what << ": " << text;
    ends.push_back(t.figures.back());
  }
  EXPECT_GT(ends[0], ends[1]) << "cancelling scores above no subtraction";
}

}  // namespace
}  // namespace hwframe
