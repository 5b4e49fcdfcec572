// Costs of the wait primitive and the objects on it.
#include <benchmark/benchmark.h>

#include "kernel/sync.h"
#include "kernel/threads.h"

namespace {

void BM_WaitOnSignalledEvent(benchmark::State& state) {
  HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(WaitForSingleObject(e, 0));
  CloseHandle(e);
}
BENCHMARK(BM_WaitOnSignalledEvent);

void BM_CriticalSectionEnterLeave(benchmark::State& state) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  for (auto _ : state) {
    EnterCriticalSection(&cs);
    LeaveCriticalSection(&cs);
  }
  DeleteCriticalSection(&cs);
}
BENCHMARK(BM_CriticalSectionEnterLeave);

// A named mutex keeps its state in the session's shared file: every take and release locks it.
void BM_MutexTakeRelease(benchmark::State& state, const char* name) {
  HANDLE m = CreateMutexA(nullptr, FALSE, name);
  for (auto _ : state) {
    WaitForSingleObject(m, INFINITE);
    ReleaseMutex(m);
  }
  CloseHandle(m);
}
BENCHMARK_CAPTURE(BM_MutexTakeRelease, unnamed, nullptr);
BENCHMARK_CAPTURE(BM_MutexTakeRelease, named, "qz.bench.named.mutex");

void BM_CreateCloseEvent(benchmark::State& state) {
  for (auto _ : state) CloseHandle(CreateEventA(nullptr, FALSE, FALSE, nullptr));
}
BENCHMARK(BM_CreateCloseEvent);

struct PingPong {
  HANDLE ping, pong;
  volatile LONG stop;
};

// One round trip between two threads over two auto-reset events.
void BM_EventPingPong(benchmark::State& state) {
  PingPong p{CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr), 0};
  HANDLE echo = CreateThread(
      nullptr, 0,
      [](LPVOID arg) -> DWORD {
        auto* q = static_cast<PingPong*>(arg);
        while (WaitForSingleObject(q->ping, INFINITE) == WAIT_OBJECT_0 && !q->stop) SetEvent(q->pong);
        return 0;
      },
      &p, 0, nullptr);
  for (auto _ : state) {
    SetEvent(p.ping);
    WaitForSingleObject(p.pong, INFINITE);
  }
  InterlockedExchange(const_cast<LONG*>(&p.stop), 1);
  SetEvent(p.ping);
  WaitForSingleObject(echo, INFINITE);
  CloseHandle(echo);
  CloseHandle(p.ping);
  CloseHandle(p.pong);
}
BENCHMARK(BM_EventPingPong);

}  // namespace
