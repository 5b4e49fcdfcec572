// Costs of the wait primitive and the objects on it. Each prints its ratio (over_floor) to a floor run
// beside it: a std::mutex taken and released for the waits and locks, a heap object made and freed for
// an event's life, a futex ping-pong between two threads for the round trip.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "kernel/sync.h"
#include "kernel/threads.h"
#include "support/bench_timing.h"
#include "support/floors.h"

namespace {

void BM_WaitOnSignalledEvent(benchmark::State& state) {
  HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  std::mutex m;
  qzbench::RunOverFloor(
      state, [&] { benchmark::DoNotOptimize(WaitForSingleObject(e, 0)); },
      [&] {
        m.lock();
        m.unlock();
        benchmark::ClobberMemory();
      });
  CloseHandle(e);
}
BENCHMARK(BM_WaitOnSignalledEvent);

void BM_CriticalSectionEnterLeave(benchmark::State& state) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  std::mutex m;
  qzbench::RunOverFloor(
      state,
      [&] {
        EnterCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      },
      [&] {
        m.lock();
        m.unlock();
        benchmark::ClobberMemory();
      });
  DeleteCriticalSection(&cs);
}
BENCHMARK(BM_CriticalSectionEnterLeave);

// A named mutex keeps its state in the session's shared file: every take and release locks it.
void BM_MutexTakeRelease(benchmark::State& state, const char* name) {
  HANDLE m = CreateMutexA(nullptr, FALSE, name);
  std::mutex floor;
  qzbench::RunOverFloor(
      state,
      [&] {
        WaitForSingleObject(m, INFINITE);
        ReleaseMutex(m);
      },
      [&] {
        floor.lock();
        floor.unlock();
        benchmark::ClobberMemory();
      });
  CloseHandle(m);
}
BENCHMARK_CAPTURE(BM_MutexTakeRelease, unnamed, nullptr);
BENCHMARK_CAPTURE(BM_MutexTakeRelease, named, "qz.bench.named.mutex");

void BM_CreateCloseEvent(benchmark::State& state) {
  qzbench::RunOverFloor(
      state, [] { CloseHandle(CreateEventA(nullptr, FALSE, FALSE, nullptr)); },
      [] { benchmark::DoNotOptimize(std::make_shared<std::mutex>()); });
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
  {
    qzbench::FutexPingPong floor;
    qzbench::RunOverFloor(
        state,
        [&] {
          SetEvent(p.ping);
          WaitForSingleObject(p.pong, INFINITE);
        },
        [&] { floor.RoundTrip(); });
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
