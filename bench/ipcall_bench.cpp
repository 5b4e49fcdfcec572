// Call set-up between two copies of the program, each a machine of its own: from InitiateCall to
// CFX_CB_AUDIO_CONNECTED at the caller (this process), with a callee (the peer process, over halvor.dll
// and the other stand-ins) that answers at once. The floor is a bare TCP connect plus one round trip
// between the same two processes, measured call by call in the same run; over_floor is the median
// set-up over the median floor.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "cfxcodes.h"
#include "child_side.h"
#include "loopback.h"
#include "machine_role.h"
#include "support/bench_timing.h"

namespace {

const std::string kCaller = qztest::LoopbackAddress(qztest::LoopbackRange::IpCallBench, 1, 1);
const std::string kCallee = qztest::LoopbackAddress(qztest::LoopbackRange::IpCallBench, 1, 2);
constexpr uint16_t kEchoPort = 17319;

using qzbench::Median;
using qzbench::NowNs;

// Seconds for a connect from the caller's address and one byte there and back; < 0 when it fails.
double Floor() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in own{}, peer{};
  own.sin_family = peer.sin_family = AF_INET;
  inet_pton(AF_INET, kCaller.c_str(), &own.sin_addr);
  inet_pton(AF_INET, kCallee.c_str(), &peer.sin_addr);
  peer.sin_port = htons(kEchoPort);
  bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own);
  const int64_t start = NowNs();
  char byte = 1;
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0 &&
                  send(fd, &byte, 1, MSG_NOSIGNAL) == 1 && recv(fd, &byte, 1, 0) == 1;
  const int64_t end = NowNs();
  close(fd);
  return ok ? (end - start) / 1e9 : -1;
}

void BM_CallSetUp(benchmark::State& state) {
  qztest::ChildProcess peer(QZ_IPCALL_PEER, {kCallee, "echo=" + std::to_string(kEchoPort)},
                            std::string(std::getenv("QZ_ROOT")) + "/callee");
  std::string ready;
  if (!peer.ReadLine(ready, 30000) || ready != "ready 0 created") {
    state.SkipWithError(("the callee did not start: " + ready).c_str());
    return;
  }
  std::vector<double> setups, floors;
  {
    ipcalls::MachineHost host({kCaller});
    if (host.created() != 0) {
      state.SkipWithError("the caller's call control was not created");
      return;
    }
    bool connected = false, failed = false;
    int64_t connectedNs = 0;
    host.Observe(
        [&](WPARAM code, LPARAM) {
          if (code == CFX_CB_AUDIO_CONNECTED) {
            connected = true;
            connectedNs = NowNs();
          } else if (code == CFX_CB_AUDIO_CALL_FAILED) {
            failed = true;  // busy: the callee was still letting the last call go
          }
        },
        false);
    host.cc().SetCallMode(kCallModeAudio);
    for (auto _ : state) {
      double setup = -1;
      for (int attempt = 0; attempt < 20 && setup < 0; ++attempt) {
        connected = failed = false;
        const int64_t start = NowNs();
        if (host.cc().InitiateCall(kCallee.c_str()) != 0) break;
        host.DispatchUntil([&] { return connected || failed; }, 10000);
        if (connected) setup = (connectedNs - start) / 1e9;
        host.cc().HangupCall();
        host.DispatchUntil([] { return false; }, 20);  // the callee hangs up too before the next call
      }
      const double floor = Floor();
      if (setup < 0 || floor < 0) {
        state.SkipWithError(setup < 0 ? "no call connected" : "the floor's connection failed");
        break;
      }
      state.SetIterationTime(setup);
      setups.push_back(setup);
      floors.push_back(floor);
    }
  }
  peer.Send("quit");
  peer.Finish(10000);
  const double setup = Median(setups), floor = Median(floors);
  state.counters["setup_us"] = setup * 1e6;
  state.counters["floor_us"] = floor * 1e6;
  state.counters["over_floor"] = floor > 0 ? setup / floor : 0;
}
BENCHMARK(BM_CallSetUp)->UseManualTime()->Iterations(40)->Unit(benchmark::kMicrosecond);

}  // namespace
