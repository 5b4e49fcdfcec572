// The file calls the program makes often: mapping a path (spelled as on disk, and in another case,
// which costs a folder scan per component), reading an INI value, rewriting one, and listing a folder.
// Each prints its ratio (over_floor) to the system calls the same work needs at least, made directly on
// the host path: a stat, a read of the whole file, a write and flush of the file, a listing of the folder.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/drivemap.h"
#include "kernel/files.h"
#include "kernel/profile.h"
#include "support/bench_timing.h"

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

const char* IniHostPath() {
  static const std::string path = InstallFolder() + "/SETUP.INI";
  return path.c_str();
}

void StatFloor() {
  struct stat st {};
  benchmark::DoNotOptimize(::stat(IniHostPath(), &st));
}

void ReadFloor() {
  char buf[4096];
  const int fd = ::open(IniHostPath(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  while (::read(fd, buf, sizeof buf) > 0) {
  }
  ::close(fd);
}

void BM_ToHostPathExactCase(benchmark::State& state) {
  InstallFolder();
  qzbench::RunOverFloor(
      state, [] { benchmark::DoNotOptimize(qz::ToHostPath("C:\\Program Files\\Velor\\Ombrel\\SETUP.INI")); },
      StatFloor);
}
BENCHMARK(BM_ToHostPathExactCase);

void BM_ToHostPathOtherCase(benchmark::State& state) {
  InstallFolder();
  qzbench::RunOverFloor(
      state, [] { benchmark::DoNotOptimize(qz::ToHostPath("c:\\PROGRAM FILES\\velor\\OMBREL\\setup.ini")); },
      StatFloor);
}
BENCHMARK(BM_ToHostPathOtherCase);

void BM_GetPrivateProfileString(benchmark::State& state) {
  InstallFolder();
  char buf[3];
  qzbench::RunOverFloor(
      state,
      [&] {
        benchmark::DoNotOptimize(GetPrivateProfileStringA("H.324 Video Stack", "Language", "EN", buf, sizeof buf,
                                                          "C:\\Program Files\\Velor\\Ombrel\\setup.ini"));
      },
      ReadFloor);
}
BENCHMARK(BM_GetPrivateProfileString);

// Includes the flush to disk that makes the rewrite safe.
void BM_WritePrivateProfileString(benchmark::State& state) {
  InstallFolder();
  int n = 0;
  const std::string floorFile = InstallFolder() + "/FLOOR.INI";
  qzbench::RunOverFloor(
      state,
      [&] {
        std::string value = std::to_string(n++);
        benchmark::DoNotOptimize(WritePrivateProfileStringA("Product", "Version", value.c_str(),
                                                            "C:\\Program Files\\Velor\\Ombrel\\OVERRIDE.INI"));
      },
      [&] {
        const std::string text = "[Product]\r\nVersion=" + std::to_string(n++) + "\r\n";
        const int fd = ::open(floorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return;
        benchmark::DoNotOptimize(::write(fd, text.data(), text.size()));
        ::fdatasync(fd);
        ::close(fd);
      });
}
BENCHMARK(BM_WritePrivateProfileString);

void BM_FindHundredFiles(benchmark::State& state) {
  const std::string skins = InstallFolder() + "/Skins";
  qzbench::RunOverFloor(
      state,
      [] {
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
      },
      [&] {
        DIR* d = ::opendir(skins.c_str());
        if (!d) return;
        int count = 0;
        while (::readdir(d)) ++count;
        ::closedir(d);
        benchmark::DoNotOptimize(count);
      });
}
BENCHMARK(BM_FindHundredFiles);

}  // namespace
