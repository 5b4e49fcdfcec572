// Costs on the paths back-end threads take often: a trace line whose level is masked off, one that is
// written, and a callback through the gate.
#include <benchmark/benchmark.h>

#include <string_view>

#include "appcallback.h"
#include "callbackgate.h"
#include "kernel/debugoutput.h"
#include "registry/registry.h"
#include "vfxtrace.h"

namespace {

// Creates the key if it is absent, stores the mask and then resets the trace state. The value
// stays in the current user's registry after the run, so each trace benchmark sets its own mask
// first.
void SetMask(DWORD mask) {
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Velor\\Ombrel\\Vfx", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr);
  RegSetValueExA(key, "DebugFlag", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mask), sizeof mask);
  RegCloseKey(key);
  cfx::ResetTraceForTesting();
}

// With two threads, both run SetMask before the timed loop starts, and both write the same value.
void BM_TraceMaskedOff(benchmark::State& state) {
  SetMask(2);
  for (auto _ : state) benchmark::DoNotOptimize(VfxTrace(1, "VFX:SM_CALLRINGING_MSG %d \n", 5));
}
BENCHMARK(BM_TraceMaskedOff)->ThreadRange(1, 2);

void BM_TraceToDebugger(benchmark::State& state) {
  SetMask(3);
  size_t bytes = 0;
  // The callback holds a reference to the local bytes, so it has to be detached before this
  // function returns.
  qz::AttachDebugger([&bytes](std::string_view text) { bytes += text.size(); });
  for (auto _ : state) VfxTrace(1, "VFX::The IP ADDRESS of the remote is %s \n", "192.168.100.200");
  qz::AttachDebugger({});
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_TraceToDebugger);

class Counter : public CAppCallback {
 public:
  int AppCallback(int code, LPARAM, LPARAM) override { return code; }
};

void BM_CallbackThroughGate(benchmark::State& state) {
  static Counter counter;
  // Static locals are initialised once even when two threads arrive together, so both deliver
  // through one token.
  static cfx::CallbackToken token = cfx::OpenCallbackGate(&counter);
  for (auto _ : state) benchmark::DoNotOptimize(cfx::DeliverCallback(token, 26, 1, 2));
}
BENCHMARK(BM_CallbackThroughGate)->ThreadRange(1, 2);

}  // namespace
