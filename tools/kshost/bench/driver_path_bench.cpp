// What the driver path (IRPs, queues, the echo-reference ring, the capture worker) adds to the echo
// canceller's own CPU time, per 60-sample block of each direction.
//
// A client sends frames of the argument's samples, a write on pin 3 and a read on pin 0, and waits for
// each; kshost's stand-in pins complete at once and hand back what the client gave (ten seconds of the
// room: the loudspeaker signal and the microphone hearing its echo). Three CPU times over the same
// frames, user and system time of every thread of the process:
//  - driver: the frames through the driver in full-duplex mode; the worker's time and its wake-ups count;
//  - host: the same requests sent by the client straight to the stand-in pins, as it would talk to the
//    hardware with no driver between (building, sending and completing the IRPs, the stand-ins' work);
//  - core: every block the driver handed to the echo-canceller interface, recorded by its test observer
//    while it streamed, replayed in the same order through an interface instance of our own.
// path = driver - host - core: the driver's dispatch and completion routines, its queues, the ring and
// the hand-off to the worker and back. The recording's own copies count against the path. Of the path,
// hand-off is the platform's cost of one read's round trip between two threads (a semaphore released,
// the worker woken, an event set back, no driver code) and own the rest: the driver's own work.
// Printed per request size, each from the medians of five rounds: own_over_core (own over the core's
// time) and handoff_over_floor (the hand-off over a bare futex round trip, with no platform code).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "aecif/bench/block_pairs.h"
#include "aecif/block_observer.h"
#include "aecif/echo_canceller.h"
#include "host/testing/heap_memory.h"
#include "kernelmode/kernel.h"
#include "kernelmode/ks/ks.h"
#include "kshost.h"

namespace {

constexpr ULONG kBlock = 60;
constexpr DWORD kFullDuplex = 3;
constexpr int64_t kBlocksPerRun = 24000;  // three minutes of audio a round
constexpr int kRounds = 5;

long ContextSwitches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw + u.ru_nivcsw;
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The interface's calls in order, their samples in one pool filled in ahead (its pages touched), so
// recording allocates nothing and faults nothing in while the driver streams. The instance's lock
// orders the calls.
class Recorder final : public hwframe::AecBlockObserver {
 public:
  enum class Kind { kReceive, kSend, kShift, kMode, kReset };
  struct Call {
    Kind kind;
    size_t at;  // first sample in the pool: the input, or the microphone then the reference
    int32_t value;
  };
  explicit Recorder(int64_t blocks)
      : calls_(static_cast<size_t>(blocks) * 3 + 64), samples_(static_cast<size_t>(blocks + 64) * 3 * kBlock) {}
  void Receive(const int16_t* in, ULONG count) override { Add(Kind::kReceive, in, count, nullptr, 0); }
  void Send(const int16_t* mic, const int16_t* ref, ULONG count) override { Add(Kind::kSend, mic, count, ref, 0); }
  void DelayShift(int resetRequest, int32_t) override { Add(Kind::kShift, nullptr, 0, nullptr, resetRequest); }
  void ModeSet(DWORD mode, HRESULT) override { Add(Kind::kMode, nullptr, 0, nullptr, static_cast<int32_t>(mode)); }
  void Reset() override { Add(Kind::kReset, nullptr, 0, nullptr, 0); }
  const Call* begin() const { return calls_.data(); }
  const Call* end() const { return calls_.data() + count_; }
  const int16_t* samples(size_t at) const { return samples_.data() + at; }
  // False when the pool ran out (more calls than the blocks it was made for).
  bool whole() const { return !full_; }
  int64_t sends = 0;

 private:
  void Add(Kind kind, const int16_t* a, ULONG count, const int16_t* b, int32_t value) {
    const size_t need = (b != nullptr ? 2 : 1) * static_cast<size_t>(count);
    if (count_ == calls_.size() || used_ + need > samples_.size() || count > kBlock) {
      full_ = true;
      return;
    }
    calls_[count_++] = {kind, used_, value};
    if (a != nullptr) std::memcpy(&samples_[used_], a, count * sizeof(int16_t));
    if (b != nullptr) std::memcpy(&samples_[used_ + count], b, count * sizeof(int16_t));
    used_ += need;
    if (kind == Kind::kSend) ++sends;
  }
  std::vector<Call> calls_;
  std::vector<int16_t> samples_;
  size_t count_ = 0, used_ = 0;
  bool full_ = false;
};

// The driver loaded with the observer set, its four pins made and pins 3 and 0 running in full duplex.
struct Driver {
  kshost::Host host;
  HANDLE filter = nullptr;
  HANDLE pins[4] = {};
  bool ok = false;

  explicit Driver(hwframe::AecBlockObserver* observer) {
    if (!NT_SUCCESS(host.Load(HUSHWELL_OBSERVED))) return;
    auto set = reinterpret_cast<void (*)(hwframe::AecBlockObserver*)>(dlsym(host.image().module, "HwSetBlockObserver"));
    if (set == nullptr) return;
    set(observer);
    if (!NT_SUCCESS(host.OpenFilter(&filter))) return;
    for (ULONG id : {3u, 2u, 0u, 1u}) {
      if (!NT_SUCCESS(host.CreatePin(filter, id, kshost::WaveFormat(), &pins[id]))) return;
    }
    for (ULONG id : {3u, 0u}) {
      for (KSSTATE s : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
        if (!NT_SUCCESS(host.SetState(pins[id], s).status)) return;
      }
    }
    // The vendor property set's mode item, a node property.
    static constexpr GUID kVendorSet = {0xE3DCA760, 0xACB2, 0x11D1, {0x95, 0xBF, 0x00, 0xA0, 0xC9, 0x24, 0x79, 0x47}};
    BYTE property[32] = {};
    const KSPROPERTY p{kVendorSet, 2, KSPROPERTY_TYPE_SET};
    std::memcpy(property, &p, sizeof p);
    DWORD mode = kFullDuplex;
    ok = NT_SUCCESS(host.Property(filter, property, sizeof property, &mode, sizeof mode).status);
  }
};

// One frame: a write of the loudspeaker's samples to `writeTo`, then a read from `readFrom` whose
// buffer holds the microphone's, which the stand-in capture pin hands back as they came.
bool Frame(kshost::Host& host, HANDLE writeTo, HANDLE readFrom, size_t at, ULONG samples, SHORT* out, SHORT* in) {
  const aecbench::RoomSignals& room = aecbench::TheRoom();
  alignas(8) KSSTREAM_HEADER header{};
  header.Size = sizeof header;
  header.FrameExtent = samples * sizeof(SHORT);
  header.DataUsed = header.FrameExtent;
  std::memcpy(out, room.far.data() + at, header.FrameExtent);
  header.Data = out;
  const kshost::Answer w = host.DeviceControl(writeTo, IOCTL_KS_WRITE_STREAM, nullptr, 0, &header, sizeof header);
  std::memcpy(in, room.mic.data() + at, header.FrameExtent);
  header.Data = in;
  const kshost::Answer r = host.DeviceControl(readFrom, IOCTL_KS_READ_STREAM, nullptr, 0, &header, sizeof header);
  return NT_SUCCESS(w.status) && NT_SUCCESS(r.status);
}

// The same frames, `frames` of them from the room's start on, through `writeTo` and `readFrom`.
bool Stream(kshost::Host& host, HANDLE writeTo, HANDLE readFrom, ULONG samples, int64_t frames) {
  const size_t roomFrames = aecbench::TheRoom().far.size() / samples;
  std::vector<SHORT> out(samples), in(samples);
  for (int64_t i = 0; i < frames; ++i) {
    const size_t at = static_cast<size_t>(i) % roomFrames * samples;
    if (!Frame(host, writeTo, readFrom, at, samples, out.data(), in.data())) return false;
    benchmark::DoNotOptimize(in.data());
  }
  return true;
}

// Every recorded call through an instance of our own.
bool Replay(const Recorder& recorder) {
  hwdsp::testing::HeapMemory memory;
  hwframe::AecInstance* aec = nullptr;
  if (hwframe::AecCreate(&memory, "", &aec) != 0) return false;
  if (!recorder.whole()) return false;
  int16_t out[kBlock];
  for (const Recorder::Call& c : recorder) {
    int produced = 0;
    int32_t shift = 0;
    switch (c.kind) {
      case Recorder::Kind::kReceive:
        hwframe::AecProcessReceive(aec, recorder.samples(c.at), out, kBlock, &produced);
        break;
      case Recorder::Kind::kSend:
        hwframe::AecProcessSend(aec, recorder.samples(c.at), recorder.samples(c.at + kBlock), out, kBlock, &produced);
        break;
      case Recorder::Kind::kShift:
        hwframe::AecGetDelayShift(aec, c.value, &shift);
        break;
      case Recorder::Kind::kMode:
        hwframe::AecSetMode(aec, static_cast<DWORD>(c.value));
        break;
      case Recorder::Kind::kReset:
        hwframe::AecReset(aec);
        break;
    }
    benchmark::DoNotOptimize(out);
  }
  hwframe::AecDestroy(aec);
  return true;
}

// The floor of a read's hand-off on this machine, with no driver code in it: a client releases a
// worker's semaphore and waits on an event the worker sets, as a read goes to the capture worker and
// comes back. CPU seconds per round trip.
double HandOffCpuSeconds(int rounds) {
  KSEMAPHORE semaphore;
  KEVENT done;
  KeInitializeSemaphore(&semaphore, 0, 1 << 20);
  KeInitializeEvent(&done, SynchronizationEvent, FALSE);
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    for (;;) {
      KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, nullptr);
      if (stop) return;
      KeSetEvent(&done, IO_NO_INCREMENT, FALSE);
    }
  });
  const double t = ProcessCpuSeconds();
  for (int i = 0; i < rounds; ++i) {
    KeReleaseSemaphore(&semaphore, IO_NO_INCREMENT, 1, FALSE);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  }
  const double spent = ProcessCpuSeconds() - t;
  stop = true;
  KeReleaseSemaphore(&semaphore, IO_NO_INCREMENT, 1, FALSE);
  worker.join();
  return spent / rounds;
}

// The machine's own floor under that: the same round trip over two bare futex words, each side
// sleeping in the kernel until woken as the worker does between reads, with no platform code at all.
// CPU seconds per round trip.
void FutexWait(std::atomic<uint32_t>& word) {
  while (word.exchange(0) == 0) syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
}
void FutexWake(std::atomic<uint32_t>& word) {
  word.store(1);
  syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

double BareRoundTripCpuSeconds(int rounds) {
  std::atomic<uint32_t> there{0}, back{0};
  std::thread echo([&] {
    for (int i = 0; i < rounds; ++i) {
      FutexWait(there);
      FutexWake(back);
    }
  });
  const double t = ProcessCpuSeconds();
  for (int i = 0; i < rounds; ++i) {
    FutexWake(there);
    FutexWait(back);
  }
  const double spent = ProcessCpuSeconds() - t;
  echo.join();
  return spent / rounds;
}

// One round's CPU times per 60-sample block, microseconds.
struct Round {
  double driver = 0, host = 0, core = 0, handOff = 0, floor = 0, switchesPerRead = 0;
};

bool MeasureRound(ULONG samples, Round* r, const char** failed) {
  const int64_t frames = kBlocksPerRun * kBlock / samples;
  Recorder recorder(kBlocksPerRun);
  Driver driver(&recorder);
  if (!driver.ok) {
    *failed = "driver not streaming";
    return false;
  }
  const long switched = ContextSwitches();
  double t = ProcessCpuSeconds();
  if (!Stream(driver.host, driver.pins[3], driver.pins[0], samples, frames)) {
    *failed = "a request failed";
    return false;
  }
  const double driverCpu = ProcessCpuSeconds() - t;
  const long switches = ContextSwitches() - switched;
  t = ProcessCpuSeconds();
  if (!Stream(driver.host, driver.host.TargetFor(2), driver.host.TargetFor(1), samples, frames)) {
    *failed = "a stand-in request failed";
    return false;
  }
  const double hostCpu = ProcessCpuSeconds() - t;
  t = ProcessCpuSeconds();
  if (!Replay(recorder)) {
    *failed = "no echo-canceller instance, or more calls than recorded";
    return false;
  }
  const double coreCpu = ProcessCpuSeconds() - t;
  const double blocks = static_cast<double>(recorder.sends);
  if (blocks == 0) {
    *failed = "no block reached the echo canceller";
    return false;
  }
  // One hand-off per read; the reads' samples are the blocks'.
  const double readsPerBlock = static_cast<double>(kBlock) / samples;
  const double us = 1e6 / blocks;
  r->driver = driverCpu * us;
  r->host = hostCpu * us;
  r->core = coreCpu * us;
  r->handOff = HandOffCpuSeconds(static_cast<int>(frames)) * 1e6 * readsPerBlock;
  r->floor = BareRoundTripCpuSeconds(static_cast<int>(frames)) * 1e6 * readsPerBlock;
  r->switchesPerRead = static_cast<double>(switches) / (blocks * readsPerBlock);
  return true;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Each figure from the medians of the rounds, so that one disturbed round moves none of them, and the
// differences are held at 0: under load a difference of medians can still come out below it.
void BM_DriverPathOverCore(benchmark::State& state) {
  const ULONG samples = static_cast<ULONG>(state.range(0));
  aecbench::TheRoom();
  std::vector<double> driver, host, core, handOff, floor, switches;
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      Round r;
      const char* failed = nullptr;
      if (!MeasureRound(samples, &r, &failed)) {
        state.SkipWithError(failed);
        return;
      }
      driver.push_back(r.driver);
      host.push_back(r.host);
      core.push_back(r.core);
      handOff.push_back(r.handOff);
      floor.push_back(r.floor);
      switches.push_back(r.switchesPerRead);
    }
  }
  const double coreUs = Median(core), floorUs = Median(floor);
  const double handOffUs = Median(handOff);
  const double pathUs = std::max(0.0, Median(driver) - Median(host) - coreUs);
  const double ownUs = std::max(0.0, pathUs - handOffUs);
  const double ownOverCore = coreUs > 0 ? ownUs / coreUs : 0;
  const double handOffOverFloor = floorUs > 0 ? handOffUs / floorUs : 0;
  state.counters["own_over_core"] = ownOverCore;
  state.counters["handoff_over_floor"] = handOffOverFloor;
  state.counters["core_us"] = coreUs;
  double load[3] = {};
  const int loads = getloadavg(load, 3);
  std::printf("\nrequest %u samples: medians of %d rounds, CPU us per 60-sample block (load %.1f)\n", samples, kRounds,
              loads > 0 ? load[0] : -1.0);
  std::printf("  %-34s %8.2f\n", "core (the canceller's own)", coreUs);
  std::printf("  %-34s %8.2f\n", "host (stand-in pins, no driver)", Median(host));
  std::printf("  %-34s %8.2f\n", "path (driver - host - core)", pathUs);
  std::printf("  %-34s %8.2f\n", "hand-off (platform, one per read)", handOffUs);
  std::printf("  %-34s %8.2f\n", "bare futex round trip", floorUs);
  std::printf("  %-34s %8.2f\n", "own (path - hand-off)", ownUs);
  std::printf("  %-34s %8.2f  (at 240: at most 0.25)\n", "own_over_core", ownOverCore);
  std::printf("  %-34s %8.2f  (at 240: at most 1.5)\n", "handoff_over_floor", handOffOverFloor);
  std::printf("  %-34s %8.2f\n", "thread switches per read", Median(switches));
  std::fflush(stdout);
}
BENCHMARK(BM_DriverPathOverCore)->Arg(60)->Arg(240)->Arg(960)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
