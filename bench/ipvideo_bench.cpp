// A video call between two copies of the program, A and B, each a machine of its own (bench/video_peer):
// how long after A's camera produced a frame B's remote picture shows it, and how many frames a second B
// shows. The synthetic camera draws each frame's number into it, so each end notes, on the steady
// clock the processes share, the moment its picture first shows each number: A's local picture (the
// camera's own frame) and B's remote one. The floors, measured in the same run: a bare loopback UDP
// round trip of one coded picture's bytes from A's address to B's, and the camera's own frame rate as A
// sees it. delay_over_floor and fps_over_camera are the medians over the floors.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_side.h"
#include "loopback.h"
#include "support/bench_timing.h"
#include "support/sockaddr.h"

namespace {

using qzbench::Median;
using qzbench::NowNs;

const std::string kA = qztest::LoopbackAddress(qztest::LoopbackRange::VideoBench, 1, 1);
const std::string kB = qztest::LoopbackAddress(qztest::LoopbackRange::VideoBench, 1, 2);
constexpr uint16_t kEchoPort = 17361;
constexpr int kWatchMs = 3000;

// The value of "key=" in a line ("" when absent).
std::string Word(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  return line.substr(from, line.find(' ', from) - from);
}

class Machine {
 public:
  Machine(const std::string& root, const std::string& address) : child_(QZ_VIDEO_PEER, {address}, root) {}
  ~Machine() {
    child_.Send("quit");
    child_.Finish(20000);
  }
  void Send(const std::string& command) { child_.Send(command); }
  // The next line that begins with `prefix` within `ms` of real time; "" when none comes.
  std::string Await(const std::string& prefix, int ms = 20000) {
    const int64_t end = NowNs() + int64_t{ms} * 1000000;
    std::string line;
    while (NowNs() < end && child_.ReadLine(line, static_cast<int>(std::max<int64_t>(1, (end - NowNs()) / 1000000)))) {
      if (line.rfind(prefix, 0) == 0) return line;
    }
    return "";
  }
  std::string Do(const std::string& command) {
    Send(command);
    return Await(command.substr(0, command.find(' ')));
  }

 private:
  qztest::ChildProcess child_;
};

// "watch <side> n:ns,...": the moment each frame number was first seen.
std::map<int64_t, int64_t> Seen(const std::string& line) {
  std::map<int64_t, int64_t> seen;
  const size_t list = line.find(' ', 6);
  if (list == std::string::npos) return seen;
  std::istringstream in(line.substr(list + 1));
  for (std::string item; std::getline(in, item, ',');) {
    const size_t colon = item.find(':');
    if (colon != std::string::npos) seen[std::stoll(item.substr(0, colon))] = std::stoll(item.substr(colon + 1));
  }
  return seen;
}

// Distinct frames a second over the watch, from its first frame to its last.
double Rate(const std::map<int64_t, int64_t>& seen) {
  if (seen.size() < 2) return 0;
  return static_cast<double>(seen.size() - 1) / ((seen.rbegin()->second - seen.begin()->second) / 1e9);
}

using qzbench::At;

// Sends each datagram back where it came from, on B's address.
class UdpEcho {
 public:
  UdpEcho() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in own = At(kB, kEchoPort);
    ok_ = bind(fd_, reinterpret_cast<const sockaddr*>(&own), sizeof own) == 0;
    if (ok_) thread_ = std::thread([this] { Serve(); });
  }
  ~UdpEcho() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  void Serve() {
    std::vector<char> buffer(65536);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n > 0) sendto(fd_, buffer.data(), static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Seconds for `bytes` in one datagram from A's address to B's echo and back, the median of a few; < 0
// when one is lost.
double Floor(size_t bytes) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in own = At(kA, 0), peer = At(kB, kEchoPort);
  bind(fd, reinterpret_cast<const sockaddr*>(&own), sizeof own);
  std::vector<char> out(bytes, 'v'), in(65536);
  std::vector<double> trips;
  for (int i = 0; i < 21; ++i) {
    const int64_t start = NowNs();
    pollfd p{fd, POLLIN, 0};
    if (sendto(fd, out.data(), out.size(), 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) !=
            static_cast<ssize_t>(out.size()) ||
        poll(&p, 1, 1000) != 1 || recv(fd, in.data(), in.size(), 0) != static_cast<ssize_t>(out.size())) {
      close(fd);
      return -1;
    }
    trips.push_back((NowNs() - start) / 1e9);
  }
  close(fd);
  return Median(trips);
}

void BM_VideoDelay(benchmark::State& state) {
  const std::string root = std::getenv("QZ_ROOT");
  UdpEcho echo;
  if (!echo.ok()) {
    state.SkipWithError("the floor's echo could not bind");
    return;
  }
  Machine a(root + "/video-a", kA), b(root + "/video-b", kB);
  for (Machine* m : {&a, &b}) {
    const std::string ready = m->Await("ready", 30000);
    if (ready != "ready 0 local=0/0 remote=0 stills=0") {
      state.SkipWithError(("a program did not start: " + ready).c_str());
      return;
    }
  }
  const std::string period = Word(a.Do("camera"), "period");
  if (a.Do("call " + kB) != "call 0") {
    state.SkipWithError("A could not call B");
    return;
  }
  // B shows A's camera once the call and its channels are up.
  bool shown = false;
  for (int i = 0; i < 300 && !shown; ++i) {
    const std::string n = Word(b.Do("grab " + period), "n");
    shown = !n.empty() && n[0] != '-';
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!shown) {
    state.SkipWithError("B never showed A's camera");
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));

  std::vector<double> delays, floors, fpsB, fpsCamera, frameBytes;
  for (auto _ : state) {
    a.Send("watch camera " + std::to_string(kWatchMs));
    b.Send("watch drawn " + std::to_string(kWatchMs));
    const std::map<int64_t, int64_t> captured = Seen(a.Await("watch camera", kWatchMs + 10000)),
                                     drawn = Seen(b.Await("watch drawn", kWatchMs + 10000));
    // A frame already showing when a watch began was seen late: each watch's first frame is left out.
    std::vector<double> each;
    for (auto it = std::next(drawn.begin(), drawn.empty() ? 0 : 1); it != drawn.end(); ++it) {
      const auto from = captured.find(it->first);
      if (from != captured.end() && from != captured.begin()) each.push_back((it->second - from->second) / 1e9);
    }
    const std::string sent = a.Do("sentsize");
    const double pictures = std::atof(Word(sent, "pictures").c_str()), bytes = std::atof(Word(sent, "bytes").c_str());
    const double floor = pictures > 0 ? Floor(static_cast<size_t>(bytes / pictures)) : -1;
    if (each.size() < 5 || floor <= 0) {
      state.SkipWithError(each.size() < 5 ? "B drew too few of A's frames" : "the floor's round trip failed");
      break;
    }
    const double delay = Median(each);
    state.SetIterationTime(delay);
    delays.push_back(delay);
    floors.push_back(floor);
    fpsB.push_back(Rate(drawn));
    fpsCamera.push_back(Rate(captured));
    frameBytes.push_back(bytes / pictures);
  }
  const double delay = Median(delays), floor = Median(floors), drawnRate = Median(fpsB), cameraRate = Median(fpsCamera);
  state.counters["delay_ms"] = delay * 1e3;
  state.counters["floor_us"] = floor * 1e6;
  state.counters["delay_over_floor"] = floor > 0 ? delay / floor : 0;
  state.counters["b_fps"] = drawnRate;
  state.counters["camera_fps"] = cameraRate;
  state.counters["fps_over_camera"] = cameraRate > 0 ? drawnRate / cameraRate : 0;
  state.counters["frame_bytes"] = Median(frameBytes);
}
BENCHMARK(BM_VideoDelay)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
