// What the driver's path costs on top of the echo canceller's own processing, per 60-sample block of
// each direction: the interface's calls alone, against the whole driver (IRPs, queues, the ring and
// the capture worker) streaming the same room through kshost's stand-in pins with three requests in
// flight each way. Process CPU time, so the worker thread counts.
#include <vector>

#include "aecif/bench/block_pairs.h"
#include "host/testing/heap_memory.h"
#include "kernel/clock.h"
#include "session.h"

namespace {

namespace room = hwdsp::room;

// One receive and one send block through the interface, as the driver calls it.
void BM_CancellerBlock(benchmark::State& state) {
  hwdsp::testing::HeapMemory memory;
  hwframe::AecInstance* aec = nullptr;
  if (hwframe::AecCreate(&memory, "", &aec) != 0 || hwframe::AecSetMode(aec, hwframe::kAecModeFullDuplex) != 0) {
    state.SkipWithError("no instance");
    return;
  }
  aecbench::TimeBlockPairs(state, aec);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CancellerBlock)->MeasureProcessCPUTime();

// The same blocks through the driver: each iteration moves the clock by the argument's samples. What
// kshost itself does per step (the virtual clock's settling, topping up, reaping) counts too, so
// longer steps come closer to the driver's own cost; items are the blocks that came out of pin 0.
void BM_DriverBlock(benchmark::State& state) {
  const uint64_t step = static_cast<uint64_t>(state.range(0));
  const aecbench::RoomSignals& s = aecbench::TheRoom();
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  kshost::GeneratorSource mic([&](uint64_t n) { return s.mic[n % s.mic.size()]; });
  kshost::GeneratorSource far([&](uint64_t n) { return s.far[n % s.far.size()]; });
  kshost::SessionOptions options;
  options.driverFile = HUSHWELL_MODULE;
  options.step = step;
  options.keep = false;
  // Enough requests out that every step is streamed whole.
  options.inFlight = static_cast<int>(step / options.requestSamples) + 3;
  kshost::Session session(options);
  if (!NT_SUCCESS(session.Open(&mic, &far)) || !NT_SUCCESS(session.Start())) {
    state.SkipWithError("the driver did not start");
    return;
  }
  session.Pump(kshost::kSampleRate);  // past the start
  const uint64_t before = session.outCount();
  for (auto _ : state) session.Pump(step);
  // Blocks that came out of pin 0, each with its receive block.
  state.SetItemsProcessed(static_cast<int64_t>((session.outCount() - before) / room::kBlock));
  session.Stop();
  session.Close();
}
BENCHMARK(BM_DriverBlock)->Arg(60)->Arg(240)->Arg(960)->Arg(3840)->MeasureProcessCPUTime();

}  // namespace
