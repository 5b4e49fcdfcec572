// Timing of the whole echo-canceller core per 60-sample block (7.5 ms of audio at 8000 Hz): receive
// block, reference, send block, adaptation and delay query, as the interface runs them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/core.h"
#include "testing/room_recording.h"

namespace {

namespace room = hwdsp::room;

using room::RoomRecording;

// Holds the record together with the buffers it points into, so they live equally long. The
// destructor body runs before the members are freed, so CoreDestroy still finds the memory in
// place.
struct Core {
  std::unique_ptr<unsigned char[]> state;
  std::vector<float> coeffs, spectra, taps, tail;
  hwdsp::AecCoreRecord rec;
  Core()
      : state(new unsigned char[hwdsp::CoreStateSize(1) + 64]()),
        coeffs(hwdsp::CoreRingSize(1) / sizeof(float)),
        spectra(hwdsp::CoreRingSize(1) / sizeof(float)),
        taps(hwdsp::CoreTapFloats(room::kBlock)),
        tail(hwdsp::CoreTailTapFloats(room::kBlock)) {
    // Rounds the address up to a multiple of 64: one ending in 0x10 becomes 0x40. The 64 spare
    // bytes in the allocation cover the shift of at most 63.
    auto base = reinterpret_cast<uintptr_t>(state.get());
    rec.state = reinterpret_cast<hwdsp::AecCore*>((base + 63) & ~uintptr_t{63});
    rec.coefficients = coeffs.data();
    rec.spectra = spectra.data();
    rec.taps = taps.data();
    rec.tailTaps = tail.data();
    rec.blockLength = room::kBlock;
    hwdsp::CoreInit(&rec, nullptr);
    hwdsp::CoreSetSuppressionMode(&rec, 0);
    hwdsp::CoreEnable(&rec);
  }
  ~Core() { hwdsp::CoreDestroy(&rec); }
};

void BM_CoreBlock(benchmark::State& state) {
  // Static, so the recording is built once even if the library calls this function several times,
  // while the core starts afresh on each call.
  static const RoomRecording recording;
  Core core;
  int b = 0;
  float recv[room::kBlock], mic[room::kBlock], out[room::kBlock];
  for (auto _ : state) {
    // Works on copies, because recv is passed on as a writable buffer and the recording is reused
    // after the wrap to block 0.
    std::memcpy(recv, &recording.far[b * room::kBlock], sizeof recv);
    std::memcpy(mic, &recording.mic[b * room::kBlock], sizeof mic);
    hwdsp::CoreProcessReceive(&core.rec, recv, recv);
    hwdsp::CoreSetReference(&core.rec, recv);
    hwdsp::CoreProcessSend(&core.rec, mic, out);
    hwdsp::CoreAdapt(&core.rec);
    int32_t shift = 0;
    hwdsp::CoreTrackDelay(&core.rec, 0, &shift);
    benchmark::DoNotOptimize(out);
    b = (b + 1) % RoomRecording::kBlocks;
  }
  state.SetLabel("one 60-sample block, both directions");
}
BENCHMARK(BM_CoreBlock);

}  // namespace
