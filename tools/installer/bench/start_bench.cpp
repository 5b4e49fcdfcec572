// The warm start: the installed program started headless with /nologo, from its start to the first
// picture of its main dialog in the snapshot folder. The program was installed, registered and started
// once before, so its first-start set-up is done and its files are in the page cache. It prints its
// ratio (over_floor) to the least a program of this platform takes to the same point: this benchmark
// program started again to show one window with a line of text, to its first picture, started and timed
// the same way in alternation.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "display/snapshots.h"
#include "installer.h"
#include "support/bench_timing.h"
#include "win32.h"

extern char** environ;

namespace {

constexpr const char* kFloorEnv = "QZ_START_BENCH_FLOOR";
constexpr const char* kFloorClass = "qzStartFloor";

LRESULT FloorProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT all;
      GetClientRect(hwnd, &all);
      FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      DrawTextA(dc, "Ready for a call", -1, &all, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

// The floor's process: one window with text, until it is closed.
[[gnu::constructor]] void ShowFloorWindowIfAsked() {
  if (!std::getenv(kFloorEnv)) return;
  WNDCLASSA wc{};
  wc.lpfnWndProc = FloorProc;
  wc.lpszClassName = kFloorClass;
  RegisterClassA(&wc);
  CreateWindowExA(0, kFloorClass, "Start floor", WS_POPUP | WS_VISIBLE, 100, 100, 320, 120, nullptr, nullptr, nullptr,
                  nullptr);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  _exit(0);
}

BOOL FindMarked(HWND hwnd, LPARAM found) {
  if (!GetPropA(hwnd, "VelorOmbrelApplication")) return TRUE;
  *reinterpret_cast<HWND*>(found) = hwnd;
  return FALSE;
}

HWND RunningInstance() {
  HWND found = nullptr;
  EnumWindows(FindMarked, reinterpret_cast<LPARAM>(&found));
  return found;
}

// Presses `button` in every dialog box of the process of `main` (the exit question, notices).
void PressInBoxes(HWND main, int button) {
  const std::pair<HWND, int> press{main, button};
  EnumWindows(
      [](HWND hwnd, LPARAM context) -> BOOL {
        const auto* p = reinterpret_cast<const std::pair<HWND, int>*>(context);
        char cls[16] = {};
        GetClassNameA(hwnd, cls, sizeof cls);
        DWORD mainProcess = 0, process = 0;
        GetWindowThreadProcessId(p->first, &mainProcess);
        GetWindowThreadProcessId(hwnd, &process);
        if (hwnd != p->first && process == mainProcess && IsWindowVisible(hwnd) && std::string(cls) == "#32770")
          PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(p->second, BN_CLICKED), 0);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&press));
}

bool Ended(pid_t pid, int waitMs) {
  for (int waited = 0; waited <= waitMs; waited += 5) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    usleep(5000);
  }
  return false;
}

// Closes a started program as a person does, answering its questions; killed when it will not end.
void Close(pid_t pid, HWND main) {
  if (main) PostMessageA(main, WM_CLOSE, 0, 0);
  for (int round = 0; round < 400; ++round) {
    if (Ended(pid, 50)) return;
    if (main) {
      PressInBoxes(main, IDOK);
      PressInBoxes(main, IDYES);
    }
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

pid_t Spawn(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// The window `find` names once it is up and its first picture is in `dir`; null after `waitMs`.
template <class Find>
HWND WaitForPicture(Find&& find, const std::string& dir, int waitMs) {
  const int64_t end = qzbench::NowNs() + int64_t{waitMs} * 1000000;
  HWND w = nullptr;
  while (qzbench::NowNs() < end) {
    if (!w) w = find();
    // By the index: another process's window title is not this process's to read, so its picture's
    // name cannot be worked out here.
    if (w && std::filesystem::exists(qz::display::ListedSnapshotPath(dir, w))) return w;
    usleep(200);
  }
  return nullptr;
}

struct Installed {
  std::string program, self, snapshots;
  bool ready = false;

  Installed() {
    const std::string root = std::getenv("QZ_ROOT");
    snapshots = root + "/snapshots";
    self = std::filesystem::read_symlink("/proc/self/exe").string();
    installer::Source source;
    source.version = "3.3.0.1";
    source.programFiles = {QZ_PROGRAM, QZ_WIZARD, QZ_RESOURCES};
    source.dataFolder = QZ_INSTALLER_DATA;
    source.licenceAccepted = true;
    std::vector<std::string> errors;
    if (!installer::Install(source, errors)) return;
    program = root + "/drive_c/Program Files/Velor/Ombrel/qz30";
    setenv("QZ_DISPLAY", "headless", 1);
    setenv("QZ_SNAPSHOT_DIR", snapshots.c_str(), 1);
    const pid_t reg = Spawn(program, {"/register"});
    if (reg < 0 || !Ended(reg, 60000)) return;
    // The first start runs the set-up; the ones measured find it done.
    std::filesystem::create_directories(snapshots);
    const pid_t first = Spawn(program, {"/nologo"});
    if (first < 0) return;
    const HWND main = WaitForPicture(RunningInstance, snapshots, 60000);
    Close(first, main);
    ready = main != nullptr;
  }
};

// Milliseconds from the start of `path` to the first picture of the window `find` names, then closed.
template <class Find>
double StartToPicture(const Installed& in, const std::string& path, const std::vector<std::string>& args, Find&& find) {
  std::filesystem::remove_all(in.snapshots);
  std::filesystem::create_directories(in.snapshots);
  const int64_t t0 = qzbench::NowNs();
  const pid_t pid = Spawn(path, args);
  if (pid < 0) return -1;
  const HWND w = WaitForPicture(find, in.snapshots, 60000);
  const double ms = static_cast<double>(qzbench::NowNs() - t0) / 1e6;
  Close(pid, w);
  // The next start must not find this one still going.
  for (int i = 0; i < 2000 && find(); ++i) usleep(1000);
  return w ? ms : -1;
}

void BM_WarmStartToMainDialog(benchmark::State& state) {
  static Installed installed;
  if (!installed.ready) {
    state.SkipWithError("the program did not install and start");
    return;
  }
  const auto floorWindow = [] { return FindWindowA(kFloorClass, nullptr); };
  std::vector<double> own, floor;
  for (auto _ : state) {
    const double ms = StartToPicture(installed, installed.program, {"/nologo"}, RunningInstance);
    setenv(kFloorEnv, "1", 1);
    const double floorMs = StartToPicture(installed, installed.self, {}, floorWindow);
    unsetenv(kFloorEnv);
    if (ms < 0 || floorMs < 0) {
      state.SkipWithError("a start did not reach its first picture");
      return;
    }
    own.push_back(ms);
    floor.push_back(floorMs);
    state.SetIterationTime(ms / 1000);
  }
  const double floorMs = std::max(1e-3, qzbench::Median(floor));
  state.counters["floor_ms"] = floorMs;
  state.counters["over_floor"] = qzbench::Median(own) / floorMs;
}
BENCHMARK(BM_WarmStartToMainDialog)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
