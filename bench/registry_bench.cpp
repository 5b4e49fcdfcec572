// Registry value reads and writes through an open key, on a store of realistic size in a private root. The
// cached read prints its ratio (over_floor) to a find in a hash map of the key's forty names.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

#include "registry/registry.h"
#include "support/bench_timing.h"

namespace {

constexpr char kKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\QZC";

// The key under test among a few hundred others, each with some values, so lookups are not trivial.
HKEY PreparedKey() {
  static HKEY key = [] {
    for (int k = 0; k < 300; ++k) {
      HKEY other = nullptr;
      std::string path = std::string("SOFTWARE\\Bench\\Key") + std::to_string(k);
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &other, nullptr);
      for (DWORD v = 0; v < 10; ++v) {
        RegSetValueExA(other, ("Value" + std::to_string(v)).c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v),
                       sizeof v);
      }
      RegCloseKey(other);
    }
    HKEY k = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    for (DWORD v = 0; v < 40; ++v) {
      RegSetValueExA(k, ("Setting" + std::to_string(v)).c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v);
    }
    return k;
  }();
  return key;
}

void BM_QueryDword(benchmark::State& state) {
  HKEY key = PreparedKey();
  DWORD value = 0, size = 0, type = 0;
  std::unordered_map<std::string, DWORD> names;
  for (DWORD v = 0; v < 40; ++v) names["Setting" + std::to_string(v)] = v;
  const char* const name = "Setting17";
  benchmark::DoNotOptimize(name);
  qzbench::RunOverFloor(
      state,
      [&] {
        size = sizeof value;
        LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        benchmark::DoNotOptimize(rc);
      },
      [&] {
        auto it = names.find(name);
        benchmark::DoNotOptimize(it);
      });
  if (value != 17) state.SkipWithError("wrong value read");
}
BENCHMARK(BM_QueryDword)->Repetitions(5)->ReportAggregatesOnly(true);

// The same read while this process also writes now and then, so the read cannot always be served from
// what it read last.
void BM_QueryDwordAmidWrites(benchmark::State& state) {
  HKEY key = PreparedKey();
  DWORD value = 0, size = 0, type = 0, n = 0;
  for (auto _ : state) {
    if (++n % 16 == 0) RegSetValueExA(key, "Setting3", 0, REG_DWORD, reinterpret_cast<BYTE*>(&n), sizeof n);
    size = sizeof value;
    benchmark::DoNotOptimize(
        RegQueryValueExA(key, "Setting17", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size));
  }
}
BENCHMARK(BM_QueryDwordAmidWrites)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_SetDword(benchmark::State& state) {
  HKEY key = PreparedKey();
  DWORD value = 0;
  for (auto _ : state) {
    ++value;
    benchmark::DoNotOptimize(
        RegSetValueExA(key, "Setting5", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), sizeof value));
  }
}
BENCHMARK(BM_SetDword)->Repetitions(3)->ReportAggregatesOnly(true);

// Open, read, close: what a caller that keeps no key open pays.
void BM_OpenQueryClose(benchmark::State& state) {
  PreparedKey();
  DWORD value = 0, size = 0;
  for (auto _ : state) {
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key);
    size = sizeof value;
    RegQueryValueExA(key, "Setting17", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
  }
}
BENCHMARK(BM_OpenQueryClose)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
