// A full album of 36 files loaded and its grid drawn the first time, against the floor of reading the
// same 36 files' bytes, both measured in the same run: load_over_floor is what the album and its view
// add to reading the files.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fakebackends.h"
#include "framework/afxwin.h"
#include "shellbase/property_store.h"
#include "shellbase/registry_key.h"
#include "snapshot_album.h"
#include "snapshot_album_view.h"
#include "snapshot_props.h"
#include "win32.h"

namespace {

namespace prop = snapshot::prop;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Makes a 24-bit picture of a single grey level. The node and its two buffers are handed to the
// album and not freed here.
VfxSnapshotNode* Picture(uint8_t level) {
  auto* node = new VfxSnapshotNode;
  node->header = static_cast<BITMAPINFOHEADER*>(std::calloc(1, 40 + 1024));
  *node->header = {40, 320, 240, 1, 24, 0, 320 * 240 * 3, 0, 0, 0, 0};
  // A row is 320 * 3 = 960 bytes, already a multiple of four, so it needs no padding and the
  // picture takes 230400 bytes.
  node->bits = std::malloc(320 * 240 * 3);
  std::memset(node->bits, level, 320 * 240 * 3);
  return node;
}

size_t ReadFiles(const std::vector<std::string>& paths, std::vector<uint8_t>& buffer) {
  size_t total = 0;
  for (const std::string& path : paths) {
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Starts at zero so that a file that cannot be read adds nothing; the shortfall then shows in
    // the file_bytes counter.
    DWORD got = 0;
    ReadFile(f, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr);
    CloseHandle(f);
    total += got;
  }
  return total;
}

void BM_LoadAFullAlbumAndDrawItsGrid(benchmark::State& state) {
  // The album's still object over the recording video back end: what is measured is the album's own.
  cfxtest::FakeBackends fakes;
  CRegistryKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X").SetString("InstallDirectory", "C:\\Bench");
  CreateDirectoryA("C:\\Bench", nullptr);
  CPropertyStore store{"SOFTWARE\\Velor\\AlbumBench"};
  store.CreateInt(prop::kPhotoLastSaveIndex, 0, 2, nullptr, nullptr);
  // The limit matches the 36 pictures added below.
  store.CreateInt(prop::kSnapshotAlbumMaxLimit, 36, 2, nullptr, nullptr);
  store.CreateInt(prop::kArtboxInUse, 0, 2, nullptr, nullptr);
  std::vector<std::string> paths;
  {
    // The writer has its own scope, so it is gone before timing starts; the paths it leaves are
    // what the floor reads.
    CSnapshotAlbum writer(&store);
    writer.AttachPanel(nullptr);
    // The levels run from 0 to 35 * 7 = 245, so they fit a byte and all differ.
    for (int i = 0; i < 36; ++i) writer.Add(Picture(static_cast<uint8_t>(i * 7)));
    writer.SaveNew();
    for (int i = 0; i < 36; ++i) paths.push_back(writer.PathOf(i));
  }
  // Created without WS_VISIBLE and never shown; it only serves as the view's parent.
  HWND host = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 320, 240, nullptr, nullptr, nullptr, nullptr);
  std::vector<uint8_t> buffer(320 * 240 * 3 + 1024);
  double load = 0, floor = 0, draw = 0;
  int loaded = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // Declared outside the inner scope because the grid's time is worked out after the album is
    // gone.
    auto tLoaded = t0;
    {
      CSnapshotAlbum album(&store);
      album.AttachPanel(nullptr);
      album.Load();
      loaded = album.GetCount();
      tLoaded = std::chrono::steady_clock::now();
      CSnapshotAlbumView view(&album, nullptr, &store);
      view.Create(0, 0, CWnd::FromHandle(host), album.GetCount());
      benchmark::DoNotOptimize(view.CellsDrawn());
    }
    // Taken after the scope closes, so load and draw both include destroying the view and the
    // album.
    const auto t1 = std::chrono::steady_clock::now();
    bytes = ReadFiles(paths, buffer);
    const auto t2 = std::chrono::steady_clock::now();
    load += Seconds(t1 - t0);
    draw += Seconds(t1 - tLoaded);
    floor += Seconds(t2 - t1);
  }
  DestroyWindow(host);
  const double n = static_cast<double>(state.iterations());
  state.counters["load_ms"] = load / n * 1e3;
  // The grid's time is a part of load_ms, not an addition to it.
  state.counters["grid_ms"] = draw / n * 1e3;
  state.counters["floor_ms"] = floor / n * 1e3;
  state.counters["pictures"] = loaded;
  state.counters["file_bytes"] = static_cast<double>(bytes);
  // Both sums cover the same iterations, so their ratio needs no division by n: 60 ms against 20
  // ms gives 3.
  state.counters["load_over_floor"] = floor > 0 ? load / floor : 0;
}
// The library's own time covers the whole loop body, floor reads included; the counters keep the
// two apart.
BENCHMARK(BM_LoadAFullAlbumAndDrawItsGrid)->Unit(benchmark::kMillisecond);

}  // namespace
