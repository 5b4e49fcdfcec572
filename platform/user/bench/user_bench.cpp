// Costs of the message machinery: a post and retrieval on one thread, a send to another thread, and
// a send to a window of another process of the session. Each prints its ratio (over_floor) to the least
// the same hand-over costs written plainly: a mutex-guarded deque's push and pop, a ping-pong between two
// threads on one futex word, and a round trip over a bare SOCK_SEQPACKET pair between the same processes;
// the cross-process case also counts the system calls of a round trip against the bare one's, and the
// times a thread of either process slept (voluntary context switches) beside the bare one's.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "kernel/sync.h"
#include "kernel/threads.h"
#include "support/bench_timing.h"
#include "support/context_switches.h"
#include "support/floors.h"
#include "support/syscall_count.h"
#include "user/user.h"

namespace {

LRESULT EchoProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER) return static_cast<LRESULT>(wParam) + 1;
  if (msg == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

const char* EchoClass() {
  static const char* name = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = EchoProc;
    wc.lpszClassName = "UserBenchEcho";
    RegisterClassA(&wc);
    return "UserBenchEcho";
  }();
  return name;
}

void BM_PostGetDispatchSameThread(benchmark::State& state) {
  HWND w = CreateWindowExA(0, EchoClass(), "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  MSG m;
  std::mutex lock;
  std::deque<MSG> queue;
  qzbench::RunOverFloor(
      state,
      [&] {
        PostMessageA(w, WM_USER, 1, 0);
        GetMessageA(&m, nullptr, 0, 0);
        benchmark::DoNotOptimize(DispatchMessageA(&m));
      },
      [&] {
        {
          std::lock_guard g(lock);
          queue.push_back(MSG{w, WM_USER, 1, 0, 0, {0, 0}});
        }
        std::lock_guard g(lock);
        m = queue.front();
        queue.pop_front();
        benchmark::DoNotOptimize(m);
      });
  DestroyWindow(w);
}
BENCHMARK(BM_PostGetDispatchSameThread)->Repetitions(5)->ReportAggregatesOnly(true);

struct Server {
  HWND hwnd = nullptr;
  DWORD tid = 0;
  HANDLE thread = nullptr;
};

DWORD ServeWindow(LPVOID p) {
  auto* s = static_cast<Server*>(p);
  s->hwnd = CreateWindowExA(0, EchoClass(), "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  return 0;
}

void BM_SendMessageCrossThread(benchmark::State& state) {
  Server s;
  EchoClass();
  s.thread = CreateThread(nullptr, 0, ServeWindow, &s, 0, &s.tid);
  while (!__atomic_load_n(&s.hwnd, __ATOMIC_ACQUIRE)) Sleep(1);
  {
    qzbench::FutexPingPong floor;
    qzbench::RunOverFloor(
        state, [&] { benchmark::DoNotOptimize(SendMessageA(s.hwnd, WM_USER, 1, 0)); }, [&] { floor.RoundTrip(); });
  }
  PostThreadMessageA(s.tid, WM_QUIT, 0, 0);
  WaitForSingleObject(s.thread, INFINITE);
  CloseHandle(s.thread);
}
BENCHMARK(BM_SendMessageCrossThread)->Repetitions(5)->ReportAggregatesOnly(true);

// The other process of the cross-process case is this program again, started with the name of a file
// to write its window's handle into; it serves its window before main would run the benchmarks, and
// echoes every packet on the socket it inherits for the floor.
constexpr const char* kEchoEnv = "QZ_USER_BENCH_ECHO";
constexpr const char* kEchoSocketEnv = "QZ_USER_BENCH_ECHO_SOCKET";

[[gnu::constructor]] void ServeEchoIfAsked() {
  const char* out = std::getenv(kEchoEnv);
  if (!out) return;
  if (const char* fd = std::getenv(kEchoSocketEnv)) {
    std::thread([socket = std::atoi(fd)] {
      char packet[64];
      for (ssize_t n; (n = recv(socket, packet, sizeof packet, 0)) > 0;)
        send(socket, packet, static_cast<size_t>(n), 0);
    }).detach();
  }
  HWND w = CreateWindowExA(0, EchoClass(), "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  {
    std::ofstream file(std::string(out) + ".tmp");
    file << reinterpret_cast<uintptr_t>(w);
  }
  rename((std::string(out) + ".tmp").c_str(), out);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  _exit(0);
}

void BM_SendMessageCrossProcess(benchmark::State& state) {
  const std::string handleFile = std::string(std::getenv("QZ_ROOT")) + "/echo-window";
  unlink(handleFile.c_str());
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    state.SkipWithError("no program path");
    return;
  }
  self[n] = '\0';
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) {
    state.SkipWithError("no socket pair for the floor");
    return;
  }
  // Counted from before the other process starts, so its threads are counted too.
  qzbench::SyscallCount syscalls;
  qzbench::SyscallCount futexes("syscalls/sys_enter_futex");
  setenv(kEchoEnv, handleFile.c_str(), 1);
  setenv(kEchoSocketEnv, std::to_string(pair[1]).c_str(), 1);
  char* argv[] = {self, nullptr};
  pid_t child = 0;
  const int rc = posix_spawn(&child, self, nullptr, nullptr, argv, environ);
  unsetenv(kEchoEnv);
  unsetenv(kEchoSocketEnv);
  close(pair[1]);
  if (rc != 0) {
    close(pair[0]);
    state.SkipWithError("cannot start the other process");
    return;
  }
  uintptr_t value = 0;
  for (int i = 0; i < 10000 && !value; ++i) {
    std::ifstream in(handleFile);
    if (!(in >> value)) usleep(1000);
  }
  const HWND w = reinterpret_cast<HWND>(value);
  if (!w || SendMessageA(w, WM_USER, 1, 0) != 2) {
    state.SkipWithError("the other process's window does not answer");
  } else {
    char packet[16] = {1};
    const auto own = [&] { benchmark::DoNotOptimize(SendMessageA(w, WM_USER, 1, 0)); };
    const auto floor = [&] {
      if (send(pair[0], packet, sizeof packet, 0) > 0) benchmark::DoNotOptimize(recv(pair[0], packet, sizeof packet, 0));
    };
    qzbench::RunOverFloor(state, own, floor);
    // System calls a round trip, both processes and all their threads together.
    if (syscalls.Available()) {
      state.counters["syscalls"] = syscalls.PerCall(own, 2000);
      state.counters["floor_syscalls"] = syscalls.PerCall(floor, 2000);
    }
    if (futexes.Available()) state.counters["futexes"] = futexes.PerCall(own, 2000);
    // Where they cannot be counted, the times a thread of either process went to sleep stand in.
    const auto switches = qzbench::SwitchesPerCall({getpid(), child}, own, 2000);
    const auto floorSwitches = qzbench::SwitchesPerCall({getpid(), child}, floor, 2000);
    state.counters["sleeps"] = switches.voluntary;
    state.counters["floor_sleeps"] = floorSwitches.voluntary;
    state.counters["preempted"] = switches.involuntary;
  }
  close(pair[0]);
  if (!w || !PostMessageA(w, WM_CLOSE, 0, 0)) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
}
BENCHMARK(BM_SendMessageCrossProcess)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
