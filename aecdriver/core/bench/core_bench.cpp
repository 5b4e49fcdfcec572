// Timing of the whole echo-canceller core per 60-sample block (7.5 ms of audio at 8000 Hz): receive
// block, reference, send block, adaptation and delay query, as the interface runs them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/core.h"
#include "testing/room.h"

namespace {

namespace room = hwdsp::room;

// Recorded room signals, so the timed loop only runs the core.
struct Recording {
  static constexpr int kBlocks = 1333;  // 10 s
  std::vector<float> far, mic;
  Recording() : far(kBlocks * room::kBlock), mic(kBlocks * room::kBlock) {
    room::Room r({});
    for (int b = 0; b < kBlocks; ++b) {
      int16_t f[room::kBlock], m[room::kBlock], x[room::kBlock];
      r.NextFarEnd(f);
      r.Play(f, m, x);
      for (int i = 0; i < room::kBlock; ++i) {
        far[b * room::kBlock + i] = f[i];
        mic[b * room::kBlock + i] = m[i];
      }
    }
  }
};

struct Core {
  std::unique_ptr<unsigned char[]> state;
  std::vector<float> coeffs, spectra, taps, tail;
  hwdsp::AecCoreRecord rec;
  Core()
      : state(new unsigned char[hwdsp::CoreStateSize(1) + 64]()),
        coeffs(hwdsp::CoreRingSize(1) / sizeof(float)),
        spectra(hwdsp::CoreRingSize(1) / sizeof(float)),
        taps(12 * room::kBlock),
        tail(12 * (128 - room::kBlock)) {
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
  static const Recording recording;
  Core core;
  int b = 0;
  float recv[room::kBlock], mic[room::kBlock], out[room::kBlock];
  for (auto _ : state) {
    std::memcpy(recv, &recording.far[b * room::kBlock], sizeof recv);
    std::memcpy(mic, &recording.mic[b * room::kBlock], sizeof mic);
    hwdsp::CoreProcessReceive(&core.rec, recv, recv);
    hwdsp::CoreSetReference(&core.rec, recv);
    hwdsp::CoreProcessSend(&core.rec, mic, out);
    hwdsp::CoreAdapt(&core.rec);
    int32_t shift = 0;
    hwdsp::CoreTrackDelay(&core.rec, 0, &shift);
    benchmark::DoNotOptimize(out);
    b = (b + 1) % Recording::kBlocks;
  }
  state.SetLabel("one 60-sample block, both directions");
}
BENCHMARK(BM_CoreBlock);

}  // namespace
