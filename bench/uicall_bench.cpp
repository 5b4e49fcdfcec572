// An Internet call between two installed copies of the program, A and B, each in a root of its own on
// one Xvfb, driven through XTest as the UI tests drive them (tests/support/ui_driver.h): from the press
// of OK in A's call dialog to B ringing, and from the press of Answer on B to both connected. Each
// moment a program reached a call state is taken by its root's probe when the report comes, on the
// steady clock the processes share. The floor is a bare TCP connect from A's address to B's plus one
// byte there and back, measured after each call in the same run; ring_over_floor and
// connect_over_floor are the medians over the median floor.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "support/bench_timing.h"
#include "support/sockaddr.h"
#include "test_check.h"
#include "ui_driver.h"
#include "ui_driver_calls.h"

namespace {

using namespace qztest::ui;
using qzbench::Median;

constexpr uint16_t kEchoPort = 17349;
// Apart on the screen, below the call controls' panels at its top left corner.
constexpr int kAx = 20, kAy = 110, kBx = 540, kBy = 110;

using qzbench::At;

// Answers each connection's one byte with the same byte, on B's address.
class Echo {
 public:
  explicit Echo(const std::string& address) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in own = At(address, kEchoPort);
    ok_ = bind(fd_, reinterpret_cast<const sockaddr*>(&own), sizeof own) == 0 && listen(fd_, 4) == 0;
    if (ok_) thread_ = std::thread([this] { Serve(); });
  }
  ~Echo() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      char byte = 0;
      if (recv(c, &byte, 1, 0) == 1) send(c, &byte, 1, MSG_NOSIGNAL);
      close(c);
    }
  }
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Seconds for a connect from `from` to the echo at `to` and one byte there and back; < 0 when it fails.
double Floor(const std::string& from, const std::string& to) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in own = At(from, 0), peer = At(to, kEchoPort);
  bind(fd, reinterpret_cast<const sockaddr*>(&own), sizeof own);
  const int64_t start = qzbench::NowNs();
  char byte = 1;
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 &&
                  send(fd, &byte, 1, MSG_NOSIGNAL) == 1 && recv(fd, &byte, 1, 0) == 1;
  const int64_t end = qzbench::NowNs();
  close(fd);
  return ok ? (end - start) / 1e9 : -1;
}

int64_t Ns(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// When the side's reports last came to `state`, in steady-clock nanoseconds; 0 when they never did.
int64_t Entered(Side& s, int state) {
  const std::string answer = s.probe->Do("entered " + std::to_string(state));
  return answer.size() > 8 ? std::stoll(answer.substr(8)) : 0;
}

// The side's next report of `state`, within the driver's limit.
bool WaitState(Side& s, int state) { return !s.probe->Expect("report " + std::to_string(state) + " ").empty(); }

void BM_UiCallSetUp(benchmark::State& state) {
  setenv("QZ_DISPLAY", "headless", 0);
  Desk desk;
  // Three digits to every octet: the call dialog's octet fields move on after the third.
  Side a{"A", "a", qztest::LoopbackAddress(qztest::LoopbackRange::UiCallBench, 101, 101), "Annika", kAx, kAy};
  Side b{"B", "b", qztest::LoopbackAddress(qztest::LoopbackRange::UiCallBench, 101, 102), "Bertil", kBx, kBy};
  std::string why;
  if (!desk.StartAll({&a, &b}, why)) {
    state.SkipWithError(("the programs did not start: " + why).c_str());
    return;
  }
  Echo echo(b.address);
  if (!echo.ok()) {
    state.SkipWithError("the floor's listener could not bind");
    return;
  }
  std::vector<double> rings, connects, floors;
  for (auto _ : state) {
    const int failures = qztest::SupportFailures();
    std::chrono::steady_clock::time_point ok;
    if (!desk.DialByOctets(a, b.address, &ok) || !WaitState(b, 3)) {
      std::fprintf(stderr, "A: %s\n%s", a.probe->Do("state").c_str(), desk.screen().Describe().c_str());
      state.SkipWithError("B did not ring");
      break;
    }
    const double ring = (Entered(b, 3) - Ns(ok)) / 1e9;
    // A dialog busy with the ring's start swallows a click: Answer is pressed again, and timed from
    // the press that took.
    std::chrono::steady_clock::time_point answered;
    for (int i = 0; i < 5 && b.probe->Do("state") == "state 3"; ++i) {
      Desk::Settle();
      desk.Press(b, kAnswerButton);
      answered = std::chrono::steady_clock::now();
      b.probe->Until("state", [](const std::string& l) { return l != "state 3"; });
    }
    if (!WaitState(b, 5) || !WaitState(a, 5)) {
      state.SkipWithError("the call did not connect");
      break;
    }
    const double connect = (std::max(Entered(a, 5), Entered(b, 5)) - Ns(answered)) / 1e9;
    HangUpCall(desk, a, b, a);
    const double floor = Floor(a.address, b.address);
    if (qztest::SupportFailures() != failures || ring <= 0 || connect <= 0 || floor <= 0) {
      state.SkipWithError("a step failed (printed above)");
      break;
    }
    state.SetIterationTime(ring + connect);
    rings.push_back(ring);
    connects.push_back(connect);
    floors.push_back(floor);
  }
  const double ring = Median(rings), connect = Median(connects), floor = Median(floors);
  state.counters["ring_ms"] = ring * 1e3;
  state.counters["connect_ms"] = connect * 1e3;
  state.counters["floor_us"] = floor * 1e6;
  state.counters["ring_over_floor"] = floor > 0 ? ring / floor : 0;
  state.counters["connect_over_floor"] = floor > 0 ? connect / floor : 0;
}
BENCHMARK(BM_UiCallSetUp)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
