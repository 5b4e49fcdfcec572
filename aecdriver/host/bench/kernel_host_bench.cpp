// Costs of the kernel-services object on the paths the signal processing takes per block: a record
// into a locked, wrapping trace log, and one settings text read through the kernel registry.
#include <benchmark/benchmark.h>

#include "host/config_number.h"
#include "host/kernel_host.h"
#include "kernelmode/kernel.h"

namespace {

void BM_LockedLogWriteRecord(benchmark::State& state) {
  hwdsp::KernelHostServices host;
  hwdsp::IHostLog& log = *host.Log();
  hwdsp::HostLogHeader* ring =
      log.CreateLog(64 * 1024, hwdsp::kLogLocked | hwdsp::kLogWrap | hwdsp::kLogTagged | hwdsp::kLogTimeStamp);
  const BYTE payload[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (auto _ : state) benchmark::DoNotOptimize(log.WriteRecord(ring, 0x20, sizeof payload, payload));
  log.DestroyLog(ring);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 12);
}
BENCHMARK(BM_LockedLogWriteRecord);

void BM_SettingsTextRead(benchmark::State& state) {
  const std::u16string path = qz::kernelmode::InstallServiceKey("hushwell");
  HKEY key = nullptr;
  RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\hushwell", 0, KEY_ALL_ACCESS, &key);
  RegSetValueExA(key, "AEC_Mic_Gain", 0, REG_SZ, reinterpret_cast<const BYTE*>("1.5"), 4);
  RegCloseKey(key);
  hwdsp::KernelHostServices host;
  const char* keyPath = "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\hushwell";
  for (auto _ : state)
    benchmark::DoNotOptimize(hwdsp::ReadConfigNumber(host.Registry(), keyPath, "AEC_Mic_Gain", 1.0f));
}
BENCHMARK(BM_SettingsTextRead);

}  // namespace
