// The file calls the program makes often: mapping a path (spelled as on disk, and in another case,
// which costs a folder scan per component), reading an INI value, rewriting one, and listing a folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/drivemap.h"
#include "kernel/files.h"
#include "kernel/profile.h"

namespace {

// C:\Program Files\Velor\Ombrel with an INI of realistic size and a folder of 100 files beside it.
const std::string& InstallFolder() {
  static const std::string folder = [] {
    std::string dir = qz::DriveHostFolder('C') + "/Program Files/Velor/Ombrel";
    std::filesystem::create_directories(dir + "/Skins");
    std::ofstream ini(dir + "/SETUP.INI", std::ios::binary);
    for (int s = 0; s < 5; ++s) {
      ini << "; section " << s << "\r\n[Section" << s << "]\r\n";
      for (int k = 0; k < 10; ++k) ini << "Key" << k << "=Value number " << k << "\r\n";
    }
    ini << "[H.324 Video Stack]\r\nLANGUAGE=EN\r\n";
    for (int i = 0; i < 100; ++i) std::ofstream(dir + "/Skins/skin" + std::to_string(i) + ".bmp") << i;
    return dir;
  }();
  return folder;
}

void BM_ToHostPathExactCase(benchmark::State& state) {
  InstallFolder();
  for (auto _ : state) benchmark::DoNotOptimize(qz::ToHostPath("C:\\Program Files\\Velor\\Ombrel\\SETUP.INI"));
}
BENCHMARK(BM_ToHostPathExactCase);

void BM_ToHostPathOtherCase(benchmark::State& state) {
  InstallFolder();
  for (auto _ : state) benchmark::DoNotOptimize(qz::ToHostPath("c:\\PROGRAM FILES\\velor\\OMBREL\\setup.ini"));
}
BENCHMARK(BM_ToHostPathOtherCase);

void BM_GetPrivateProfileString(benchmark::State& state) {
  InstallFolder();
  char buf[3];
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetPrivateProfileStringA("H.324 Video Stack", "Language", "EN", buf, sizeof buf,
                                                      "C:\\Program Files\\Velor\\Ombrel\\setup.ini"));
  }
}
BENCHMARK(BM_GetPrivateProfileString);

// Includes the flush to disk that makes the rewrite safe.
void BM_WritePrivateProfileString(benchmark::State& state) {
  InstallFolder();
  int n = 0;
  for (auto _ : state) {
    std::string value = std::to_string(n++);
    benchmark::DoNotOptimize(WritePrivateProfileStringA("Product", "Version", value.c_str(),
                                                        "C:\\Program Files\\Velor\\Ombrel\\OVERRIDE.INI"));
  }
}
BENCHMARK(BM_WritePrivateProfileString);

void BM_FindHundredFiles(benchmark::State& state) {
  InstallFolder();
  for (auto _ : state) {
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA("C:\\Program Files\\Velor\\Ombrel\\Skins\\*.bmp", &data);
    int count = 0;
    if (h != INVALID_HANDLE_VALUE) {
      do {
        ++count;
      } while (FindNextFileA(h, &data));
      FindClose(h);
    }
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_FindHundredFiles);

}  // namespace
