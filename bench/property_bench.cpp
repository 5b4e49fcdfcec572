// Property reads and writes of the shell's store, with no observer and with one.
#include <benchmark/benchmark.h>

#include "shellbase/property_store.h"

namespace {

constexpr char kRoot[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Bench";

int Accept(void*, int, void* context) {
  ++*static_cast<int*>(context);
  return 1;
}

// A store with a realistic number of properties, the one under test among them.
struct Fixture {
  CPropertyStore store{kRoot};
  int calls = 0;
  explicit Fixture(bool withObserver) {
    for (WORD id = 1; id <= 200; ++id) store.CreateInt(id, id, 2, nullptr, nullptr);
    if (withObserver) store.AddCallback(this, &Accept, &calls, FALSE);
  }
};

void BM_GetInt(benchmark::State& state) {
  Fixture f(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(f.store.GetInt(117));
}
BENCHMARK(BM_GetInt)->Arg(0)->Arg(1)->ArgName("observer");

void BM_SetInt(benchmark::State& state) {
  Fixture f(state.range(0) != 0);
  int v = 0;
  for (auto _ : state) benchmark::DoNotOptimize(f.store.SetInt(nullptr, 117, ++v));
}
BENCHMARK(BM_SetInt)->Arg(0)->Arg(1)->ArgName("observer");

}  // namespace
