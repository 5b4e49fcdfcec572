// Cost of one 30 ms frame through the streaming engine: a 240-sample write on pin 3 and a 240-sample
// read on pin 0, each as a client sends it and waits for it, with kshost's stand-in pins completing at
// once. Argument 0: the engine alone (CALLCORE 0, blocks passed through); 1: with the echo canceller
// in the mode it starts in (pass-through). driver_path_bench has the figure against the core's own time.
#include <benchmark/benchmark.h>

#include <vector>

#include "kernelmode/kernel.h"
#include "kernelmode/ks/ks.h"
#include "kshost.h"

namespace {

struct Driver {
  kshost::Host host;
  HANDLE filter = nullptr;
  HANDLE pins[4] = {};
  bool ok = false;

  explicit Driver(DWORD callCore) {
    if (!NT_SUCCESS(host.Load(HUSHWELL_MODULE))) return;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\hushwell", 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS) {
      return;
    }
    RegSetValueExA(key, "CALLCORE", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&callCore), 4);
    RegCloseKey(key);
    if (!NT_SUCCESS(host.OpenFilter(&filter))) return;
    for (ULONG id : {3u, 2u, 0u, 1u}) {
      if (!NT_SUCCESS(host.CreatePin(filter, id, kshost::WaveFormat(), &pins[id]))) return;
    }
    for (ULONG id : {3u, 0u}) {
      for (KSSTATE s : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
        if (!NT_SUCCESS(host.SetState(pins[id], s).status)) return;
      }
    }
    ok = true;
  }
};

void BM_EngineFrame(benchmark::State& state) {
  Driver driver(static_cast<DWORD>(state.range(0)));
  if (!driver.ok) {
    state.SkipWithError("driver not streaming");
    return;
  }
  std::vector<SHORT> far(240);
  std::vector<SHORT> mic(240);
  for (size_t i = 0; i < far.size(); ++i) {
    far[i] = static_cast<SHORT>((i * 997) % 4000 - 2000);
    mic[i] = static_cast<SHORT>((i * 613) % 3000 - 1500);
  }
  std::vector<SHORT> out(240);
  std::vector<SHORT> in(240);
  alignas(8) KSSTREAM_HEADER header{};
  header.Size = sizeof header;
  header.FrameExtent = 480;
  for (auto _ : state) {
    out = far;
    header.Data = out.data();
    header.DataUsed = 480;
    const kshost::Answer w =
        driver.host.DeviceControl(driver.pins[3], IOCTL_KS_WRITE_STREAM, nullptr, 0, &header, sizeof header);
    in = mic;
    header.Data = in.data();
    const kshost::Answer r =
        driver.host.DeviceControl(driver.pins[0], IOCTL_KS_READ_STREAM, nullptr, 0, &header, sizeof header);
    if (!NT_SUCCESS(w.status) || !NT_SUCCESS(r.status)) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(in.data());
  }
  state.SetItemsProcessed(state.iterations() * 8);  // 60-sample blocks, both directions
}
BENCHMARK(BM_EngineFrame)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
