// A minute of the room through the driver twice, in full duplex: once as it is, once with the echo
// canceller's probe enabled and signal logging allowed while a tool, through the probe's control
// block, starts the logs every two seconds and dumps them a second later. The probe changes nothing
// the canceller does, so the two outputs must be equal sample for sample; every dump must reach its
// files. Fails (skips with the reason) otherwise. Virtual time: the minute costs what its processing
// costs. Nothing allocated on the audio path meanwhile is shown by the interface's counting-host test;
// here the driver's own pool tags are read after each dump, and must hold the same blocks each time
// (the requests in flight, the I/O manager's, come and go).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "aecif/bench/block_pairs.h"
#include "aecif/probe.h"
#include "host/kernel_host.h"
#include "kernel/clock.h"
#include "kernel/files.h"
#include "kernelmode/kernel.h"
#include "kernelmode/ksintf.h"
#include "session.h"

namespace {

constexpr uint64_t kSeconds = 60;
constexpr uint64_t kRate = kshost::kSampleRate;

ULONG* ControlBlock() {
  for (const auto& b : qz::kernelmode::KsIntfBlocks()) {
    if (b.identifier == hwframe::kProbeControlId && b.address && b.resolvedSize >= 4 * hwframe::kProbeControlWords)
      return reinterpret_cast<ULONG*>(b.address);
  }
  return nullptr;
}

long FileSize(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  const DWORD size = GetFileSize(h, nullptr);
  CloseHandle(h);
  return static_cast<long>(size);
}

struct Run {
  std::vector<int16_t> out;
  int dumps = 0;        // dumps whose send-input file held a second of audio
  int poolChanges = 0;  // dumps after the first at which the driver held other blocks
  const char* failed = nullptr;
};

// The tool's side of the control block: a command only while the driver is idle and has taken the last.
bool Command(ULONG* c, ULONG command) {
  if (__atomic_load_n(&c[0], __ATOMIC_ACQUIRE) != 0 || __atomic_load_n(&c[5], __ATOMIC_ACQUIRE) != 99) return false;
  __atomic_store_n(&c[5], command, __ATOMIC_RELEASE);
  return true;
}

Run Stream(bool probe) {
  Run r;
  const aecbench::RoomSignals& room = aecbench::TheRoom();
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  kshost::GeneratorSource mic([&](uint64_t n) { return room.mic[n % room.mic.size()]; });
  kshost::GeneratorSource far([&](uint64_t n) { return room.far[n % room.far.size()]; });
  kshost::SessionOptions options;
  options.driverFile = HUSHWELL_MODULE;
  options.mode = 3;
  if (probe) options.config = {{"AEC_Probe_Enabled", "1"}, {"AEC_Logging_Enabled", "1"}};
  kshost::Session session(options);
  if (!NT_SUCCESS(session.Open(&mic, &far)) || !NT_SUCCESS(session.Start())) {
    r.failed = "the driver did not start";
    return r;
  }
  ULONG* control = probe ? ControlBlock() : nullptr;
  if (probe && control == nullptr) {
    r.failed = "no probe control block";
    return r;
  }
  std::vector<std::pair<ULONG, size_t>> pool;
  bool started = false;
  uint64_t nextToggle = 2 * kRate;
  while (session.out().size() < kSeconds * kRate) {
    session.Pump(kRate / 20);
    if (!probe || session.out().size() < nextToggle) continue;
    if (!Command(control, started ? hwframe::kSignalLogDump : hwframe::kSignalLogStart)) continue;
    nextToggle += kRate;
    if (started) {
      session.Pump(kRate / 20);  // the command is taken at the next send call
      qz::kernelmode::DrainWorkItems();
      const long bytes = FileSize("C:\\sndin.dat");
      if (bytes >= static_cast<long>(120 * (kRate / 60 - 8))) ++r.dumps;
      std::vector<std::pair<ULONG, size_t>> now;
      for (const auto& tag : qz::kernelmode::PoolLiveTags())
        if (tag.first == hwdsp::kPoolTagDdk || tag.first == hwdsp::kPoolTagWdm) now.push_back(tag);
      if (!pool.empty() && now != pool) ++r.poolChanges;
      pool = now;
    }
    started = !started;
  }
  r.out.assign(session.out().begin(), session.out().begin() + static_cast<ptrdiff_t>(kSeconds * kRate));
  session.Stop();
  session.Close();
  return r;
}

void BM_AMinuteWithTheProbeCyclingTheLogs(benchmark::State& state) {
  Run plain, probed;
  for (auto _ : state) {
    plain = Stream(false);
    probed = Stream(true);
  }
  if (plain.failed || probed.failed) {
    state.SkipWithError(plain.failed ? plain.failed : probed.failed);
    return;
  }
  size_t differ = 0, first = 0;
  for (size_t i = 0; i < plain.out.size(); ++i) {
    if (plain.out[i] == probed.out[i]) continue;
    if (differ++ == 0) first = i;
  }
  state.counters["differing_samples"] = static_cast<double>(differ);
  state.counters["dumps"] = probed.dumps;
  state.counters["pool_changes"] = probed.poolChanges;
  std::printf(
      "\n%llu s through the driver with the probe and its logs cycling: %zu of %zu samples differ from the run"
      " without it%s; %d dumps of a second each; the pool changed at %d of them\n",
      static_cast<unsigned long long>(kSeconds), differ, plain.out.size(),
      differ ? (" (the first at " + std::to_string(first) + ")").c_str() : "", probed.dumps, probed.poolChanges);
  std::fflush(stdout);
  const int expectedDumps = static_cast<int>((kSeconds - 2) / 2);
  if (differ != 0)
    state.SkipWithError("the probe changed the output");
  else if (probed.dumps < expectedDumps)
    state.SkipWithError("a dump did not reach its files");
  else if (probed.poolChanges != 0)
    state.SkipWithError("the driver's pool changed between dumps");
}
BENCHMARK(BM_AMinuteWithTheProbeCyclingTheLogs)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
