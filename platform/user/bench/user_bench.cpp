// Costs of the message machinery: a post and retrieval on one thread, and a send to another thread.
#include <benchmark/benchmark.h>

#include <atomic>

#include "kernel/sync.h"
#include "kernel/threads.h"
#include "user/user.h"

namespace {

LRESULT EchoProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER) return static_cast<LRESULT>(wParam) + 1;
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
  for (auto _ : state) {
    PostMessageA(w, WM_USER, 1, 0);
    GetMessageA(&m, nullptr, 0, 0);
    benchmark::DoNotOptimize(DispatchMessageA(&m));
  }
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
  for (auto _ : state) benchmark::DoNotOptimize(SendMessageA(s.hwnd, WM_USER, 1, 0));
  PostThreadMessageA(s.tid, WM_QUIT, 0, 0);
  WaitForSingleObject(s.thread, INFINITE);
  CloseHandle(s.thread);
}
BENCHMARK(BM_SendMessageCrossThread)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
