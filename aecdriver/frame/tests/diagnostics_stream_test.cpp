// The diagnostics in the streaming driver, loaded through kshost: shared blocks announced to the
// stand-in \Device\KSINTF at open and removed at close, the logs and their files, the test bursts and
// the test block's commands through the one-second timer, the probe's control block and signal logs.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "engine_fixture.h"
#include "kernelmode/ksintf.h"

namespace enginetest {
namespace {

using qz::kernelmode::KsIntfBlocks;
using qz::kernelmode::KsIntfRequests;

const GUID kTestBlock = {0xB9234D60, 0x620C, 0x11D1, {0x8D, 0x9C, 0x00, 0xAA, 0x00, 0x0C, 0x2A, 0x63}};
const GUID kRingBlock = {0x9A9E74A2, 0xF9F3, 0x11D1, {0x8F, 0xC1, 0x00, 0xA0, 0xC9, 0x72, 0x2B, 0x13}};
const GUID kProbeRecord = {0x7B7B7A40, 0xC13D, 0x11D0, {0x92, 0x22, 0x00, 0xAA, 0x00, 0xB1, 0x39, 0x36}};
const GUID kProbeControl = {0x7B7B7A41, 0xC13D, 0x11D0, {0x92, 0x22, 0x00, 0xAA, 0x00, 0xB1, 0x39, 0x36}};

const char* const kDriverFiles[] = {"C:\\uni.log",    "C:\\corr.log",   "C:\\metrics.dat",
                                    "C:\\rcvin.dat",  "C:\\rcvout.dat", "C:\\sndin.dat",
                                    "C:\\sndout.dat", "C:\\sndref.dat", "C:\\nrin.dat"};

void SetText(const char* name, const char* text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\hushwell", 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                           static_cast<DWORD>(std::strlen(text) + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Size of a file of the drive map, or -1 when there is none.
long FileSize(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  const DWORD size = GetFileSize(h, nullptr);
  CloseHandle(h);
  return static_cast<long>(size);
}

std::vector<BYTE> FileBytes(const char* path) {
  std::vector<BYTE> bytes(static_cast<size_t>(std::max(FileSize(path), 0L)));
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  DWORD read = 0;
  ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  CloseHandle(h);
  bytes.resize(read);
  return bytes;
}

// Every file under the test root's drive folders, as paths relative to the root.
std::set<std::string> DriveFiles() {
  std::set<std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(qztest::Root(), ec)) {
    const std::string path = std::filesystem::relative(e.path(), qztest::Root(), ec).string();
    if (path.rfind("drive_", 0) == 0 && e.is_regular_file(ec)) files.insert(path);
  }
  return files;
}

ULONG* Block(const GUID& id) {
  for (const auto& b : KsIntfBlocks())
    if (b.identifier == id) return reinterpret_cast<ULONG*>(b.address);
  return nullptr;
}

// Waits (in real time, at most 3 s) for a word of a shared block to read `value`.
bool WaitForWord(const ULONG* block, int word, ULONG value) {
  for (int i = 0; i < 300; ++i) {
    if (__atomic_load_n(block + word, __ATOMIC_ACQUIRE) == value) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class StreamingDiagnostics : public Engine {
 public:
  void SetUp() override {
    for (const char* f : kDriverFiles) DeleteFileA(f);
    Engine::SetUp();
    // The settings this file's tests give; the others keep their defaults.
    HKEY key = nullptr;
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\hushwell", 0, KEY_ALL_ACCESS, &key),
        ERROR_SUCCESS);
    for (const char* name :
         {"IOTIMER", "UNILOGSIZE", "CORRLOG", "INJECTCOUNT", "SETMODE", "AEC_Probe_Enabled", "AEC_Logging_Enabled"}) {
      RegDeleteValueA(key, name);
    }
    RegCloseKey(key);
  }
  void TearDown() override {
    CloseAll();
    qz::kernelmode::DrainWorkItems();
    if (ksintf_) qz::kernelmode::RemoveKsIntf();
    Engine::TearDown();
  }
  void InstallKsIntf() {
    ASSERT_EQ(qz::kernelmode::InstallKsIntf(), STATUS_SUCCESS);
    ksintf_ = true;
  }
  void Start() {
    Open();
    Run(3);
    Run(0);
  }
  // `n` rounds of one 240-sample write and one 240-sample read; what the render pin got.
  std::vector<SHORT> Stream(int n, SHORT level = 1000) {
    std::vector<SHORT> played;
    for (int i = 0; i < n; ++i) {
      auto w = Request::Of(std::vector<SHORT>(240, level));
      auto r = Request::Of(std::vector<SHORT>(240, static_cast<SHORT>(level / 2)));
      Write(*w);
      Read(*r);
      EXPECT_TRUE(w->Wait());
      EXPECT_TRUE(r->Wait());
      played.insert(played.end(), w->data.begin(), w->data.end());
    }
    return played;
  }
  void Stop() {
    SetState(0, KSSTATE_STOP);
    SetState(3, KSSTATE_STOP);
  }
  NTSTATUS WriteRequest(Request& r) { return Write(r); }
  NTSTATUS ReadRequest(Request& r) { return Read(r); }
  void CloseAndDrain() {
    CloseAll();
    qz::kernelmode::DrainWorkItems();
  }
  bool ksintf_ = false;
};

TEST_F(StreamingDiagnostics, EveryBlockIsAnnouncedAtOpenWithItsRecordAndRemovedAtClose) {
  InstallKsIntf();
  SetDword("IOTIMER", 1);
  SetText("AEC_Probe_Enabled", "1");
  Start();
  // The test block, the ring statistics and the echo canceller's five probe blocks.
  const auto blocks = KsIntfBlocks();
  ASSERT_EQ(blocks.size(), 7u);
  struct Expected {
    GUID id;
    ULONG flags;
    ULONG size;
  };
  const Expected expected[] = {{kTestBlock, 1, 68}, {kRingBlock, 1, 24}, {kProbeRecord, 0, 112}};
  for (const Expected& e : expected) {
    bool found = false;
    for (const auto& b : blocks) {
      if (!(b.identifier == e.id)) continue;
      found = true;
      EXPECT_EQ(b.flags, e.flags);
      EXPECT_EQ(b.size, e.size);
      EXPECT_EQ(b.resolvedSize, e.size);
      EXPECT_NE(b.address, nullptr);
    }
    EXPECT_TRUE(found);
  }
  for (const auto& r : KsIntfRequests()) {
    if (r.ioControlCode == IOCTL_KSINTF_REGISTER_BLOCK) {
      EXPECT_EQ(r.inputLength, 28u);
    }
  }
  // The ring statistics follow the streaming ring.
  Stream(4);
  const ULONG* ring = Block(kRingBlock);
  ASSERT_NE(ring, nullptr);
  EXPECT_GT(ring[3], 0u) << "read calls";
  EXPECT_GT(ring[4], 0u) << "write calls";
  Stop();
  CloseAndDrain();
  EXPECT_TRUE(KsIntfBlocks().empty());
  const auto requests = KsIntfRequests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2].ioControlCode, IOCTL_KSINTF_REMOVE_BLOCKS);
  EXPECT_EQ(requests.back().majorFunction, IRP_MJ_CLOSE);
}

TEST_F(StreamingDiagnostics, ARefusedAnnouncementFailsTheOpenAndLeavesNothingAnnounced) {
  InstallKsIntf();
  SetDword("IOTIMER", 1);
  qz::kernelmode::SetKsIntfAnswer(STATUS_UNSUCCESSFUL);
  HANDLE filter = nullptr;
  EXPECT_EQ(host_.OpenFilter(&filter), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(KsIntfBlocks().empty());
  // What the failed open announced is taken back, and the device is let go.
  qz::kernelmode::SetKsIntfAnswer(STATUS_SUCCESS);
  const auto requests = KsIntfRequests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests.back().majorFunction, IRP_MJ_CLOSE);
  // The next open announces its blocks.
  Start();
  EXPECT_EQ(KsIntfBlocks().size(), 2u);
  Stop();
}

TEST_F(StreamingDiagnostics, WithoutKsIntfTheDriverStreamsAndSaysNothingOfIt) {
  SetDword("IOTIMER", 1);
  SetText("AEC_Probe_Enabled", "1");
  const size_t heard = KsIntfRequests().size();  // what an earlier test's device was told
  Start();
  const auto played = Stream(6);
  EXPECT_EQ(played.size(), 6u * 240);
  Stop();
  CloseAndDrain();
  EXPECT_EQ(KsIntfRequests().size(), heard);
  for (const char* f : kDriverFiles) EXPECT_EQ(FileSize(f), -1) << f;
}

TEST_F(StreamingDiagnostics, LogsLandInTheirFilesOnlyWhenTheirSizesAreSet) {
  SetDword("UNILOGSIZE", 65536);
  SetDword("CORRLOG", 65536);
  Start();
  Stream(8);
  Stop();
  CloseAndDrain();
  const auto uni = FileBytes("C:\\uni.log");
  ASSERT_FALSE(uni.empty());
  ASSERT_EQ(uni.size() % 12, 0u);
  std::vector<ULONG> tags;
  ULONG capturedBlocks = 0;
  for (size_t at = 0; at < uni.size(); at += 12) {
    ULONG tag;
    std::memcpy(&tag, uni.data() + at, 4);
    tags.push_back(tag);
    capturedBlocks += tag == 0x80;
  }
  EXPECT_EQ(tags.front(), 0x10000000u);
  for (ULONG bit : {0x100u, 0x200u, 0x1u, 0x2u, 0x4u, 0x20u, 0x40u, 0x80u, 0x10000u, 0x20000u, 0x40000u, 0x20000000u,
                    0x1000u, 0x2000u}) {
    EXPECT_NE(std::find(tags.begin(), tags.end(), bit), tags.end()) << std::hex << bit;
  }
  // One correlation record of 4 bytes per capture block processed.
  EXPECT_EQ(FileSize("C:\\corr.log"), static_cast<long>(4 * capturedBlocks));
  EXPECT_GT(capturedBlocks, 0u);
}

TEST_F(StreamingDiagnostics, TestBurstsReachTheLoudspeaker) {
  SetDword("INJECTCOUNT", 1);
  SetDword("SETMODE", 4);  // pass-through: the burst is the whole render result
  Start();
  const auto played = Stream(5);
  ASSERT_EQ(played.size() % 60, 0u);
  for (size_t b = 0; b < played.size() / 60; ++b) {
    const SHORT a = b % 4 == 0 ? 32000 : 8000;
    for (size_t i = 0; i < 60; ++i) ASSERT_EQ(played[60 * b + i], i % 15 < 7 ? a : -a) << b << " " << i;
  }
}

bool IsBurstSample(SHORT v) { return v == 32000 || v == -32000 || v == 8000 || v == -8000; }

TEST_F(StreamingDiagnostics, TheTestBlockStartsAndStopsTheEchoMeasurementThroughTheTimer) {
  InstallKsIntf();
  SetDword("IOTIMER", 1);
  SetDword("SETMODE", 4);  // pass-through: the render result is what was written, or the burst
  Start();
  ULONG* w = Block(kTestBlock);
  ASSERT_NE(w, nullptr);
  for (SHORT v : Stream(2)) ASSERT_TRUE(v == 1000 || v == 0) << "no burst before the command";
  __atomic_store_n(&w[13], 1u, __ATOMIC_RELEASE);
  __atomic_store_n(&w[12], 1u, __ATOMIC_RELEASE);
  ASSERT_TRUE(WaitForWord(w, 2, 1)) << "the timer carried out the command";
  EXPECT_EQ(__atomic_load_n(&w[1], __ATOMIC_ACQUIRE), 1u);
  EXPECT_EQ(__atomic_load_n(&w[3], __ATOMIC_ACQUIRE), 0u);
  // Behind what was processed before the command: one loud burst, then silence (625 blocks of it).
  const auto played = Stream(4);
  const auto first = std::find_if(played.begin(), played.end(), IsBurstSample);
  ASSERT_NE(first, played.end());
  const size_t at = static_cast<size_t>(first - played.begin());
  ASSERT_LE(at + 60, played.size());
  for (size_t i = 0; i < 60; ++i) EXPECT_EQ(played[at + i], i % 15 < 7 ? 32000 : -32000) << i;
  for (size_t i = at + 60; i < played.size(); ++i) ASSERT_EQ(played[i], 0) << i;
  __atomic_store_n(&w[13], 2u, __ATOMIC_RELEASE);
  __atomic_store_n(&w[12], 2u, __ATOMIC_RELEASE);
  ASSERT_TRUE(WaitForWord(w, 2, 2));
  const auto after = Stream(3);
  for (SHORT v : after) ASSERT_FALSE(IsBurstSample(v));
  EXPECT_EQ(after.back(), 1000) << "the written audio again";
  Stop();
}

TEST_F(StreamingDiagnostics, TheProbeControlBlockSetsTheModeAndDumpsSignalLogsFromTheWorker) {
  InstallKsIntf();
  SetText("AEC_Probe_Enabled", "1");
  SetText("AEC_Logging_Enabled", "1");
  const std::set<std::string> before = DriveFiles();
  Start();
  ULONG* c = Block(kProbeControl);
  ASSERT_NE(c, nullptr);
  Stream(1);
  EXPECT_EQ(c[2], 3u) << "SETMODE 3 after creation";
  c[1] = 2;
  Stream(1);
  EXPECT_EQ(c[3], 0u);
  EXPECT_EQ(c[2], 2u);
  EXPECT_EQ(c[1], 99u);
  c[5] = 101;
  Stream(4);
  EXPECT_EQ(c[6], 101u);
  // The dump is asked for on the capture worker, which holds its mutex: the files are written by a work
  // item (a file written there would stop the kernel).
  c[5] = 103;
  Stream(1);
  EXPECT_EQ(c[6], 103u);
  qz::kernelmode::DrainWorkItems();
  for (const char* f : {"C:\\metrics.dat", "C:\\sndin.dat", "C:\\sndout.dat", "C:\\sndref.dat", "C:\\nrin.dat",
                        "C:\\rcvin.dat", "C:\\rcvout.dat"}) {
    const long size = FileSize(f);
    EXPECT_GT(size, 0) << f;
    EXPECT_EQ(size % (std::string(f) == "C:\\metrics.dat" ? 172 : 120), 0) << f;
  }
  Stop();
  CloseAndDrain();
  // The audio went into the driver's own files and nowhere else.
  const std::set<std::string> own = {"drive_c/metrics.dat", "drive_c/rcvin.dat",  "drive_c/rcvout.dat",
                                     "drive_c/sndin.dat",   "drive_c/sndout.dat", "drive_c/sndref.dat",
                                     "drive_c/nrin.dat"};
  for (const std::string& f : DriveFiles()) {
    if (!before.count(f)) {
      EXPECT_TRUE(own.count(f)) << f;
    }
  }
}

TEST_F(StreamingDiagnostics, WithoutTheLoggingSettingNoAudioReachesTheDisk) {
  InstallKsIntf();
  SetText("AEC_Probe_Enabled", "1");
  Start();
  ULONG* c = Block(kProbeControl);
  ASSERT_NE(c, nullptr);
  c[5] = 101;
  Stream(4);
  c[5] = 103;
  Stream(2);
  EXPECT_EQ(c[6], 103u);
  Stop();
  CloseAndDrain();
  for (const char* f : kDriverFiles) EXPECT_EQ(FileSize(f), -1) << f;
}

// The quality figure in the streaming driver: the client's far end is white noise, its microphone
// hears what the driver sent to the loudspeaker, 400 samples later at half the amplitude (inside the
// canceller's reach behind the ring's 180 samples of latency). Every second the probe record is read.
std::vector<LONG> FigureEachSecond(StreamingDiagnostics& t, int seconds, bool silent) {
  ULONG* record = Block(kProbeRecord);
  EXPECT_NE(record, nullptr);
  if (record == nullptr) return {};
  std::vector<LONG> figures;
  std::vector<SHORT> played;
  uint64_t seed = 12345;
  auto noise = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<SHORT>(static_cast<int64_t>(seed >> 33) % 6000 - 3000);
  };
  constexpr size_t kFrame = 240;
  constexpr size_t kEcho = 400;
  size_t heard = 0;
  const int frames = seconds * 8000 / static_cast<int>(kFrame);
  for (int n = 1; n <= frames; ++n) {
    std::vector<SHORT> far(kFrame);
    for (SHORT& v : far) v = silent ? 0 : noise();
    auto w = Request::Of(far);
    t.WriteRequest(*w);
    EXPECT_TRUE(w->Wait());
    played.insert(played.end(), w->data.begin(), w->data.end());
    std::vector<SHORT> mic(kFrame);
    for (size_t i = 0; i < kFrame; ++i, ++heard)
      mic[i] = heard >= kEcho ? static_cast<SHORT>(played[heard - kEcho] / 2) : 0;
    auto r = Request::Of(mic);
    t.ReadRequest(*r);
    EXPECT_TRUE(r->Wait());
    if (n % (8000 / static_cast<int>(kFrame)) == 0) figures.push_back(static_cast<LONG>(record[8]));
  }
  return figures;
}

TEST_F(StreamingDiagnostics, TheQualityFigureMovesAsTheCancellerConverges) {
  InstallKsIntf();
  SetText("AEC_Probe_Enabled", "1");
  struct Case {
    const char* what;
    DWORD mode;
    bool silent;
    LONG minEnd, maxEnd;
  };
  const Case cases[] = {
      {"echo of noise, cancelling", 3, false, 6, 10},
      {"echo of noise, no subtraction", 10, false, 0, 5},
      {"silence", 3, true, 0, 3},
  };
  std::vector<LONG> ends;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetDword("SETMODE", c.mode);
    Start();
    const auto figures = FigureEachSecond(*this, 8, c.silent);
    ASSERT_EQ(figures.size(), 8u);
    std::string text;
    for (LONG f : figures) text += std::to_string(f) + " ";
    // 375 blocks (2.8 s) of warm-up at 3, then the smoothed score.
    EXPECT_EQ(figures[0], 3) << text;
    EXPECT_EQ(figures[1], 3) << text;
    EXPECT_GE(figures.back(), c.minEnd) << text;
    EXPECT_LE(figures.back(), c.maxEnd) << text;
    for (size_t i = 3; i < figures.size(); ++i) EXPECT_GE(figures[i], figures[i - 1]) << text;
    ends.push_back(figures.back());
    Stop();
    CloseAll();
  }
  EXPECT_GT(ends[0], ends[1]) << "cancelling scores above no subtraction";
}

}  // namespace
}  // namespace enginetest
