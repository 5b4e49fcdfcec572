// The calls the program makes on hot paths: binding exports, loading strings and resources, and
// reading its version record; and the cost of a counted load of a module already loaded. Each prints its
// ratio (over_floor) to a floor beside it: a lookup of the same name or number in a hash map of as many
// entries (with the string copied out for LoadString), and for the counted load a dlopen and dlclose of
// a library already loaded.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "modules/modules.h"
#include "modules/version.h"
#include "resources/container.h"
#include "resources/resourceapi.h"
#include "support/bench_timing.h"

namespace {

// A hash map of `count` names made from `stem`, for the floors of the name lookups.
std::unordered_map<std::string, int> Names(const std::string& stem, int count) {
  std::unordered_map<std::string, int> names;
  for (int i = 0; i < count; ++i) names[stem + std::to_string(i)] = i;
  return names;
}

// A resource module of realistic shape: a few hundred string blocks and bitmaps.
HMODULE ResourceModule() {
  static HMODULE module = [] {
    qz::res::ResourceContainerBuilder b;
    for (WORD block = 1; block <= 400; ++block) {
      std::vector<uint8_t> data;
      for (int i = 0; i < 16; ++i) {
        std::u16string text = u"String number " + std::u16string(1, static_cast<char16_t>(u'A' + i));
        data.push_back(static_cast<uint8_t>(text.size()));
        data.push_back(0);
        for (char16_t c : text) {
          data.push_back(static_cast<uint8_t>(c));
          data.push_back(static_cast<uint8_t>(c >> 8));
        }
      }
      b.Add(qz::res::ResourceId::Id(kRtString), qz::res::ResourceId::Id(block), 0x0409, data);
    }
    for (int i = 0; i < 200; ++i) {
      b.Add(qz::res::ResourceId::Id(kRtBitmap), qz::res::ResourceId::Name("IDB_PICTURE" + std::to_string(i)), 0x0409,
            std::vector<uint8_t>(1024, static_cast<uint8_t>(i)));
    }
    std::string path = std::string(getenv("QZ_ROOT")) + "/drive_c/bench.lrc";
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::vector<uint8_t> bytes = b.Build();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return LoadLibraryA("C:\\bench.lrc");
  }();
  return module;
}

void BM_GetProcAddress(benchmark::State& state) {
  HMODULE h = LoadLibraryA("sample.dll");
  if (!h) state.SkipWithError("sample.dll not found beside the benchmark");
  const auto names = Names("SampleAdd", 8);
  qzbench::RunOverFloor(
      state, [&] { benchmark::DoNotOptimize(GetProcAddress(h, "SampleAdd")); },
      [&] { benchmark::DoNotOptimize(names.find("SampleAdd3")); });
  FreeLibrary(h);
}
BENCHMARK(BM_GetProcAddress);

void BM_CountedLoadAndFree(benchmark::State& state) {
  HMODULE keep = LoadLibraryA("sample.dll");
  void* libm = dlopen("libm.so.6", RTLD_NOW);
  qzbench::RunOverFloor(
      state, [] { FreeLibrary(LoadLibraryA("sample.dll")); }, [] { dlclose(dlopen("libm.so.6", RTLD_NOW)); });
  if (libm) dlclose(libm);
  FreeLibrary(keep);
}
BENCHMARK(BM_CountedLoadAndFree);

void BM_LoadString(benchmark::State& state) {
  HMODULE h = ResourceModule();
  char buffer[128];
  UINT id = 0;
  std::unordered_map<UINT, std::string> strings;
  for (UINT i = 0; i < 6400; ++i) strings[i] = "String number " + std::to_string(i);
  UINT floorId = 0;
  qzbench::RunOverFloor(
      state, [&] { benchmark::DoNotOptimize(LoadStringA(h, (id++ * 37) % 6400, buffer, sizeof buffer)); },
      [&] {
        const std::string& text = strings.find((floorId++ * 37) % 6400)->second;
        std::memcpy(buffer, text.c_str(), std::min(text.size() + 1, sizeof buffer));
        benchmark::DoNotOptimize(buffer);
      });
}
BENCHMARK(BM_LoadString);

void BM_FindNamedBitmap(benchmark::State& state) {
  HMODULE h = ResourceModule();
  const auto names = Names("idb_picture", 300);
  qzbench::RunOverFloor(
      state,
      [&] {
        HRSRC r = FindResourceA(h, "idb_picture150", RT_BITMAP);
        benchmark::DoNotOptimize(LockResource(LoadResource(h, r)));
      },
      [&] { benchmark::DoNotOptimize(names.find("idb_picture150")); });
}
BENCHMARK(BM_FindNamedBitmap);

void BM_VersionQuery(benchmark::State& state) {
  std::vector<uint8_t> data(GetFileVersionInfoSizeA("sample.dll", nullptr));
  if (data.empty() || !GetFileVersionInfoA("sample.dll", 0, static_cast<DWORD>(data.size()), data.data())) {
    state.SkipWithError("no version record");
  }
  LPVOID value = nullptr;
  UINT length = 0;
  const auto names = Names("\\StringFileInfo\\040904E4\\Value", 12);
  qzbench::RunOverFloor(
      state,
      [&] {
        benchmark::DoNotOptimize(
            VerQueryValueA(data.data(), "\\StringFileInfo\\040904E4\\FileVersion", &value, &length));
      },
      [&] { benchmark::DoNotOptimize(names.find("\\StringFileInfo\\040904E4\\Value7")); });
}
BENCHMARK(BM_VersionQuery);

}  // namespace
