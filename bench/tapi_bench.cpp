// The touch-tone round trip between two copies of the program, each under a root of its own with a
// modem on one exchange: lineGenerateDigits at A to LINE_MONITORDIGITS at B, which generates the digit
// back to A's LINE_MONITORDIGITS. The floor is one byte there and back on an abstract Unix socket
// between the same two processes, measured digit by digit in the same run; over_floor is the median
// round trip over the median floor.
//
// The data mode's throughput and one-way latency between two modems of one program on an exchange of
// its own: a call switched to passthrough at both ends, then bytes written to one data port and read
// at the other. Throughput is over the line's rate (over_rate) and over the same bytes through a
// socket pair (over_floor, in time); latency is one byte on an idle line over the exchange's set
// latency (over_latency).
//
// On the same line in the same run, the H.324 multiplex (two sessions of kesh20's library, one at each
// data port, written as kesh20's event thread writes them): audio frames every 30 ms and video SDUs
// filling the rest from A to B. Its goodput, the audio and video payload delivered a second, is given
// over the raw data mode's throughput (goodput_over_raw).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cfxcodes.h"
#include "child_side.h"
#include "kernel/comm.h"
#include "mux/session.h"
#include "kernel/files.h"
#include "kernel/sync.h"
#include "registry/registry.h"
#include "support/bench_timing.h"
#include "tapi/exchange/control.h"
#include "tapi/tapi.h"
#include "user/user.h"

extern char** environ;

namespace {

using qzbench::Median;
using qzbench::NowNs;

void SetText(const std::string& path, const char* name, const std::string& value) {
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1));
  RegCloseKey(key);
}

void InstallModem(const std::string& exchange, const std::string& number) {
  const std::string key = "System\\CurrentControlSet\\Services\\Class\\Modem\\0000";
  SetText(key, "FriendlyName", "Modem " + number);
  SetText(key + "\\Stand-in", "Number", number);
  SetText("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Stand-in", "Exchange", exchange);
}

// The one line of this process and what its callback last saw.
struct Side {
  HLINEAPP app = nullptr;
  HLINE line = nullptr;
  HCALL call = nullptr;
  DWORD state = 0;
  int digits = 0;  // LINE_MONITORDIGITS seen
  char lastDigit = 0;
  bool offered = false;
};
Side gSide;

void Callback(DWORD device, DWORD message, DWORD_PTR, DWORD_PTR p1, DWORD_PTR, DWORD_PTR) {
  if (message == LINE_CALLSTATE) {
    if (p1 == LINECALLSTATE_OFFERING) {
      gSide.call = reinterpret_cast<HCALL>(static_cast<uintptr_t>(device));
      gSide.offered = true;
    }
    gSide.state = static_cast<DWORD>(p1);
  } else if (message == LINE_MONITORDIGITS) {
    gSide.lastDigit = static_cast<char>(p1 & 0xFF);
    ++gSide.digits;
  }
}

// Pumps this thread's messages until `done` holds; false after `ms`.
template <class F>
bool PumpUntil(F done, int ms = 10000) {
  const int64_t end = NowNs() + int64_t(ms) * 1000000;
  while (!done()) {
    MSG msg;
    bool any = false;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageA(&msg);
      any = true;
    }
    if (done()) break;
    if (NowNs() > end) return false;
    if (!any) std::this_thread::yield();
  }
  return true;
}

bool OpenLine(const std::string& exchange, const std::string& number) {
  InstallModem(exchange, number);
  DWORD devices = 0;
  if (lineInitialize(&gSide.app, nullptr, Callback, "bench", &devices) != 0 || devices < 1) return false;
  return lineOpen(gSide.app, 0, &gSide.line, TAPI_VERSION_1_4, 0, 0, LINECALLPRIVILEGE_OWNER,
                  LINEMEDIAMODE_INTERACTIVEVOICE, nullptr) == 0;
}

sockaddr_un Abstract(const std::string& name, socklen_t& size) {
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::memcpy(at.sun_path + 1, name.data(), std::min(name.size(), sizeof(at.sun_path) - 2));
  size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::min(name.size(), sizeof(at.sun_path) - 2));
  return at;
}

// The far end, a process under a root of its own: answers the call and gives every digit back until
// the call ends. On `floorName` it says "r" once it hears digits, then echoes the floor's bytes.
[[noreturn]] void Callee(const std::string& exchange, const std::string& root, const std::string& floorName) {
  std::filesystem::create_directories(root);
  setenv("QZ_ROOT", root.c_str(), 1);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t size = 0;
  sockaddr_un at = Abstract(floorName, size);
  if (bind(listener, reinterpret_cast<sockaddr*>(&at), size) != 0 || listen(listener, 1) != 0) _exit(3);
  static std::atomic<bool> hearing{false};
  std::thread([listener] {
    const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    while (!hearing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    char byte = 'r';
    if (c < 0 || send(c, &byte, 1, MSG_NOSIGNAL) != 1) return;
    while (recv(c, &byte, 1, 0) == 1 && send(c, &byte, 1, MSG_NOSIGNAL) == 1) {
    }
  }).detach();
  if (!OpenLine(exchange, "5550102")) _exit(4);
  if (!PumpUntil([] { return gSide.offered; }, 30000)) _exit(5);
  if (lineAnswer(gSide.call, nullptr, 0) <= 0) _exit(6);
  if (!PumpUntil([] { return gSide.state == LINECALLSTATE_CONNECTED; })) _exit(7);
  if (lineMonitorDigits(gSide.call, LINEDIGITMODE_DTMF) != 0) _exit(8);
  hearing = true;
  int answered = 0;
  for (;;) {
    if (!PumpUntil([&] { return gSide.digits > answered || gSide.state != LINECALLSTATE_CONNECTED; }, 60000)) break;
    if (gSide.state != LINECALLSTATE_CONNECTED) break;
    answered = gSide.digits;
    const char digit[2] = {gSide.lastDigit, 0};
    lineGenerateDigits(gSide.call, LINEDIGITMODE_DTMF, digit, 0);
  }
  lineDrop(gSide.call, nullptr, 0);
  lineShutdown(gSide.app);
  _exit(0);
}

constexpr char kLatencyMsText[] = "40";
constexpr double kLatencyMs = 40;

// The exchange keeps its log in the benchmark's root, off the report.
pid_t StartExchange(const std::string& name, const std::string& log) {
  std::vector<std::string> args = {QZ_EXCHANGE_PROGRAM, "serve",         "--name",       name,  "--dial-digit-ms", "1",
                                   "--route-ms",        "20",            "--ring-on-ms", "50",  "--ring-off-ms",   "100",
                                   "--caller-id-ms",    "10",            "--linger-ms",  "1000", "--training-ms",  "30",
                                   "--latency-ms",      kLatencyMsText};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, QZ_EXCHANGE_PROGRAM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  for (int i = 0; i < 500 && !qz::exchange::ControlClient(name).Connected(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return pid;
}

// Whether a line of that number is open at the exchange within the failure time-out.
bool Registered(const std::string& exchange, const std::string& number) {
  qz::exchange::ControlClient control(exchange);
  for (int i = 0; i < 3000; ++i) {
    if (auto status = control.Status())
      for (const auto& line : status->lines)
        if (line.number == number && line.clients > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void BM_TouchToneRoundTrip(benchmark::State& state) {
  const std::string root = std::getenv("QZ_ROOT");
  const std::string exchange = "bench" + std::to_string(getpid());
  const std::string floorName = "qz30-bench-floor-" + std::to_string(getpid());
  const pid_t exchangePid = StartExchange(exchange, root + "/exchange.log");
  if (exchangePid <= 0) {
    state.SkipWithError("the exchange did not start");
    return;
  }
  // Forked before this process touches the platform, so the callee starts clean under its own root.
  const pid_t callee = fork();
  if (callee == 0) Callee(exchange, root + "/callee", floorName);
  std::vector<double> trips, floors;
  int floorFd = -1;
  const char* error = nullptr;
  HCALL call = nullptr;
  if (!OpenLine(exchange, "5550101")) {
    error = "the caller's line did not open";
  } else if (!Registered(exchange, "5550102")) {
    error = "the callee's line did not open";
  } else if (lineMakeCall(gSide.line, &call, "5550102", 0, nullptr) <= 0 ||
             !PumpUntil([] { return gSide.state == LINECALLSTATE_CONNECTED; }, 30000) ||
             lineMonitorDigits(call, LINEDIGITMODE_DTMF) != 0) {
    error = "the call did not connect";
  } else {
    floorFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t size = 0;
    sockaddr_un at = Abstract(floorName, size);
    char ready = 0;
    if (connect(floorFd, reinterpret_cast<sockaddr*>(&at), size) != 0 || recv(floorFd, &ready, 1, 0) != 1)
      error = "the callee did not say it hears digits";
  }
  static const char kDigits[] = "0123456789*#";
  int n = 0;
  for (auto _ : state) {
    if (error) break;
    const char digit[2] = {kDigits[n++ % 12], 0};
    const int before = gSide.digits;
    const int64_t start = NowNs();
    if (lineGenerateDigits(call, LINEDIGITMODE_DTMF, digit, 0) != 0 ||
        !PumpUntil([&] { return gSide.digits > before; }) || gSide.lastDigit != digit[0]) {
      error = "a digit did not come back";
      break;
    }
    const double trip = (NowNs() - start) / 1e9;
    char byte = digit[0];
    const int64_t floorStart = NowNs();
    if (send(floorFd, &byte, 1, MSG_NOSIGNAL) != 1 || recv(floorFd, &byte, 1, 0) != 1) {
      error = "the floor's round trip failed";
      break;
    }
    const double floor = (NowNs() - floorStart) / 1e9;
    state.SetIterationTime(trip);
    trips.push_back(trip);
    floors.push_back(floor);
  }
  if (floorFd >= 0) close(floorFd);
  if (call) {
    lineDrop(call, nullptr, 0);
    PumpUntil([] { return false; }, 50);
  }
  if (gSide.app) lineShutdown(gSide.app);
  if (waitpid(callee, nullptr, WNOHANG) == 0) {
    for (int i = 0; i < 200 && waitpid(callee, nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(callee, SIGKILL);
    waitpid(callee, nullptr, 0);
  }
  qz::exchange::ControlClient(exchange).Stop();
  waitpid(exchangePid, nullptr, 0);
  if (error) state.SkipWithError(error);
  const double trip = Median(trips), floor = Median(floors);
  state.counters["round_trip_us"] = trip * 1e6;
  state.counters["floor_us"] = floor * 1e6;
  state.counters["over_floor"] = floor > 0 ? trip / floor : 0;
}
BENCHMARK(BM_TouchToneRoundTrip)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// Two lines of this process: the callback's view of each call by its instance (1: A, 2: B).
struct Pair {
  HCALL call[3] = {};
  DWORD state[3] = {};
  DWORD rate[3] = {};
};
Pair gPair;

void PairCallback(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR, DWORD_PTR) {
  if (instance < 1 || instance > 2) return;
  if (message == LINE_CALLSTATE) {
    gPair.call[instance] = reinterpret_cast<HCALL>(static_cast<uintptr_t>(device));
    gPair.state[instance] = static_cast<DWORD>(p1);
  }
}

HANDLE DataPort(HCALL call) {
  std::vector<uint8_t> bytes(256, 0);
  auto* id = reinterpret_cast<VARSTRING*>(bytes.data());
  id->dwTotalSize = static_cast<DWORD>(bytes.size());
  if (lineGetID(nullptr, 0, call, LINECALLSELECT_CALL, id, "comm/datamodem") != 0 || id->dwStringSize < 4)
    return nullptr;
  uint32_t handle = 0;
  std::memcpy(&handle, bytes.data() + id->dwStringOffset, 4);
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle));
}

bool HasCarrier(HANDLE port) {
  DWORD status = 0;
  return GetCommModemStatus(port, &status) && (status & MS_RLSD_ON);
}

// The same bytes written whole and read back through a socket pair, in seconds.
double SocketPairTime(const std::vector<uint8_t>& data) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  const int64_t start = NowNs();
  std::thread writer([&] {
    size_t sent = 0;
    while (sent < data.size()) {
      ssize_t n = send(fds[0], data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
  });
  std::vector<uint8_t> got(data.size());
  size_t read = 0;
  while (read < got.size()) {
    ssize_t n = recv(fds[1], got.data() + read, got.size() - read, 0);
    if (n <= 0) break;
    read += size_t(n);
  }
  const double seconds = (NowNs() - start) / 1e9;
  writer.join();
  close(fds[0]);
  close(fds[1]);
  return seconds;
}

// The multiplex from A's port to B's for `seconds` once both have shaken hands: payload bytes a second
// delivered at B (0 when the sessions did not open).
double MultiplexGoodput(HANDLE a, HANDLE b, double seconds) {
  struct Counting : keshmux::SessionEvents {
    bool ready = false;
    uint64_t payload = 0;
    void OnReady() override { ready = true; }
    void OnAudio(const keshmux::Bytes& sdu) override { payload += sdu.size(); }
    void OnVideo(const keshmux::Bytes& sdu) override { payload += sdu.size(); }
  } atA, atB;
  keshmux::SessionConfig config;
  config.keepAliveMs = 60000;
  keshmux::Session sa(config, atA), sb(config, atB);
  COMMTIMEOUTS poll{MAXDWORD, 0, 0, 0, 2000};  // a read gives what is there at once
  SetCommTimeouts(a, &poll);
  SetCommTimeouts(b, &poll);
  auto nowMs = [] { return static_cast<uint64_t>(NowNs() / 1000000); };
  // As kesh20 does: the next frame once what the port holds is out within 15 ms.
  auto pump = [&](keshmux::Session& s, HANDLE port) {
    uint8_t buffer[4096];
    DWORD n = 0;
    while (ReadFile(port, buffer, sizeof buffer, &n, nullptr) && n > 0) s.Receive(buffer, n, nowMs());
    s.Tick(nowMs());
    keshmux::Bytes frame;
    DWORD errors = 0;
    COMSTAT stat{};
    while (s.HasOutput() && ClearCommError(port, &errors, &stat) && stat.cbOutQue < 33600 / 8 * 15 / 1000) {
      frame.clear();
      s.NextFrame(frame);
      DWORD w = 0;
      WriteFile(port, frame.data(), static_cast<DWORD>(frame.size()), &w, nullptr);
    }
  };
  sa.Start(nowMs());
  sb.Start(nowMs());
  const int64_t openBy = NowNs() + 10'000'000'000;
  while (!(atA.ready && atB.ready) && NowNs() < openBy) {
    pump(sa, a);
    pump(sb, b);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!(atA.ready && atB.ready)) return 0;
  const int64_t start = NowNs(), end = start + static_cast<int64_t>(seconds * 1e9);
  const uint64_t before = atB.payload;
  int64_t nextAudio = start;
  while (NowNs() < end) {
    if (NowNs() >= nextAudio) {
      sa.SendAudio(keshmux::Bytes(24, 0x55));
      nextAudio += 30'000'000;
    }
    // The video keeps the queue full (it refuses SDUs beyond its bound).
    for (int i = 0; i < 4 && sa.SendVideo(keshmux::Bytes(1200, 0xA5)); ++i) {
    }
    pump(sa, a);
    pump(sb, b);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double goodput = (atB.payload - before) / ((NowNs() - start) / 1e9);
  // What is still on the line is read away, so the next raw measure starts on an idle line.
  DWORD errors = 0;
  COMSTAT stat{};
  for (int quiet = 0; quiet < 60;) {
    uint8_t buffer[4096];
    DWORD n = 0;
    const bool sending = ClearCommError(a, &errors, &stat) && stat.cbOutQue > 0;
    const bool got = ReadFile(b, buffer, sizeof buffer, &n, nullptr) && n > 0;
    ReadFile(a, buffer, sizeof buffer, &n, nullptr);
    quiet = sending || got ? 0 : quiet + 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return goodput;
}

// A call between this process's two modems on `exchange`, switched to passthrough at both ends and
// trained: its data ports in ports[1] and ports[2]; the failure, or null.
struct DataPair {
  HLINEAPP app = nullptr;
  HLINE lines[3] = {};
  HANDLE ports[3] = {};
  HCALL atA = nullptr;
  const char* Open(const std::string& exchange) {
    const std::string modems = "System\\CurrentControlSet\\Services\\Class\\Modem\\";
    for (const char* n : {"5550201", "5550202"}) {
      const std::string key = modems + (n[6] == '1' ? "0000" : "0001");
      SetText(key, "FriendlyName", std::string("Modem ") + n);
      SetText(key + "\\Stand-in", "Number", n);
    }
    SetText("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Stand-in", "Exchange", exchange);
    gPair = Pair{};
    DWORD devices = 0;
    if (lineInitialize(&app, nullptr, PairCallback, "bench", &devices) != 0 || devices < 2 ||
        lineOpen(app, 0, &lines[1], TAPI_VERSION_1_4, 0, 1, LINECALLPRIVILEGE_OWNER, 0, nullptr) != 0 ||
        lineOpen(app, 1, &lines[2], TAPI_VERSION_1_4, 0, 2, LINECALLPRIVILEGE_OWNER, 0, nullptr) != 0) {
      return "the lines did not open";
    }
    if (lineMakeCall(lines[1], &atA, "5550202", 0, nullptr) <= 0 ||
        !PumpUntil([] { return gPair.state[2] == LINECALLSTATE_OFFERING; }, 30000) ||
        lineAnswer(gPair.call[2], nullptr, 0) <= 0 || !PumpUntil([] {
          return gPair.state[1] == LINECALLSTATE_CONNECTED && gPair.state[2] == LINECALLSTATE_CONNECTED;
        })) {
      return "the call did not connect";
    }
    if (lineSetCallParams(atA, LINEBEARERMODE_PASSTHROUGH, 0, 0, nullptr) <= 0 ||
        lineSetCallParams(gPair.call[2], LINEBEARERMODE_PASSTHROUGH, 0, 0, nullptr) <= 0 ||
        !(ports[1] = DataPort(atA)) || !(ports[2] = DataPort(gPair.call[2])) ||
        !PumpUntil([&] { return HasCarrier(ports[1]) && HasCarrier(ports[2]); })) {
      return "the data mode did not train";
    }
    return nullptr;
  }
  void Close() {
    for (HANDLE& port : ports) {
      if (port) CloseHandle(port);
      port = nullptr;
    }
    if (atA) lineDrop(atA, nullptr, 0);
    if (app) lineShutdown(app);
    atA = nullptr;
    app = nullptr;
  }
};

// One byte from A's port to B's on the idle line, in ms; < 0 when it did not cross.
double ByteLatencyMs(HANDLE a, HANDLE b) {
  uint8_t byte = 0x5A, back = 0;
  DWORD n = 0;
  const int64_t start = NowNs();
  if (!WriteFile(a, &byte, 1, &n, nullptr) || !ReadFile(b, &back, 1, &n, nullptr) || n != 1) return -1;
  return (NowNs() - start) / 1e6;
}

void BM_DataModeThroughput(benchmark::State& state) {
  const std::string root = std::getenv("QZ_ROOT");
  const std::string exchange = "benchdata" + std::to_string(getpid());
  const pid_t exchangePid = StartExchange(exchange, root + "/exchange-data.log");
  if (exchangePid <= 0) {
    state.SkipWithError("the exchange did not start");
    return;
  }
  DataPair pair;
  const char* error = pair.Open(exchange);
  HANDLE* ports = pair.ports;
  COMMTIMEOUTS timeouts{0, 0, 20000, 0, 20000};  // failure time-outs only
  if (!error) {
    SetCommTimeouts(ports[1], &timeouts);
    SetCommTimeouts(ports[2], &timeouts);
  }
  const double rate = 33600;
  std::vector<uint8_t> data(8400);  // two seconds of the line
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
  std::vector<double> throughputs, times, floors, latencies, goodputs;
  for (auto _ : state) {
    if (error) break;
    // One byte on the idle line.
    const double latency = ByteLatencyMs(ports[1], ports[2]);
    if (latency < 0) {
      error = "a byte did not cross";
      break;
    }
    latencies.push_back(latency);
    DWORD n = 0;
    std::vector<uint8_t> got(data.size());
    const int64_t start = NowNs();
    std::thread writer([&] {
      DWORD w = 0;
      WriteFile(ports[1], data.data(), static_cast<DWORD>(data.size()), &w, nullptr);
    });
    const bool whole = ReadFile(ports[2], got.data(), static_cast<DWORD>(got.size()), &n, nullptr) && n == got.size();
    const double seconds = (NowNs() - start) / 1e9;
    writer.join();
    if (!whole || got != data) {
      error = "the bytes did not cross whole";
      break;
    }
    state.SetIterationTime(seconds);
    times.push_back(seconds);
    throughputs.push_back(data.size() * 8 / seconds);
    floors.push_back(SocketPairTime(data));
    goodputs.push_back(MultiplexGoodput(ports[1], ports[2], 4) * 8);
    SetCommTimeouts(ports[1], &timeouts);
    SetCommTimeouts(ports[2], &timeouts);
  }
  pair.Close();
  qz::exchange::ControlClient(exchange).Stop();
  waitpid(exchangePid, nullptr, 0);
  if (error) state.SkipWithError(error);
  const double throughput = Median(throughputs), time = Median(times), floor = Median(floors);
  state.counters["throughput_bps"] = throughput;
  state.counters["over_rate"] = throughput / rate;
  state.counters["floor_us"] = floor * 1e6;
  state.counters["over_floor"] = floor > 0 ? time / floor : 0;
  state.counters["latency_ms"] = Median(latencies);
  state.counters["over_latency"] = Median(latencies) / kLatencyMs;
  state.counters["goodput_bps"] = Median(goodputs);
  state.counters["goodput_over_raw"] = throughput > 0 ? Median(goodputs) / throughput : 0;
}
BENCHMARK(BM_DataModeThroughput)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A copy of the program with its modem on the benchmark's exchange (the H.324 tests' machine), driven a
// line at a time; lines not yet asked for wait in order for a later Expect.
class Machine {
 public:
  Machine(const std::string& root, std::vector<std::string> args) : child_(QZ_H324_PEER, std::move(args), root) {}
  bool Ready() { return Expect("ready ").rfind("ready 0", 0) == 0; }
  // The first line that begins with `prefix`; "" when none comes in time.
  std::string Expect(const std::string& prefix, int ms = 30000) {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (it->rfind(prefix, 0) == 0) {
        std::string line = *it;
        waiting_.erase(it);
        return line;
      }
    }
    const int64_t end = NowNs() + int64_t(ms) * 1000000;
    std::string line;
    while (NowNs() < end && child_.ReadLine(line, static_cast<int>(std::max<int64_t>(1, (end - NowNs()) / 1000000)))) {
      if (line.rfind(prefix, 0) == 0) return line;
      waiting_.push_back(line);
    }
    return "";
  }
  // A command's answer: "<command> <result> ...".
  std::string Do(const std::string& command) {
    child_.Send(command);
    return Expect(command.substr(0, command.find(' ')) + " ");
  }
  void Quit() {
    child_.Send("quit");
    child_.Finish(10000);
  }

 private:
  qztest::ChildProcess child_;
  std::deque<std::string> waiting_;
};

int64_t Stamp(const std::string& line, const std::string& key) {
  const size_t at = line.find(key + "=");
  return at == std::string::npos ? 0 : std::stoll(line.substr(at + key.size() + 1));
}

std::string Event(int code, long datum) { return "event " + std::to_string(code) + " " + std::to_string(datum); }

// The audio of an H.324 video call from A's microphone to B's loudspeaker: a voice call between two
// copies of the program, each under a root of its own, switched to video through kesh20.dll, so the
// sound goes through G.723.1 and the multiplex on the line's data mode. A's microphone is held silent,
// then let through; the delay runs from its first sample let through to B's loudspeaker's first loud
// sample, both on the monotonic clock the processes share. The floor, measured iteration by iteration
// on the same exchange, is one byte across a bare data-mode call between two modems of this process:
// the line's own delay. over_floor is the median delay over the median floor; over_latency gives the
// delay over the exchange's set latency.
void BM_H324AudioDelay(benchmark::State& state) {
  const std::string root = std::getenv("QZ_ROOT");
  const std::string exchange = "benchh324" + std::to_string(getpid());
  const pid_t exchangePid = StartExchange(exchange, root + "/exchange-h324.log");
  if (exchangePid <= 0) {
    state.SkipWithError("the exchange did not start");
    return;
  }
  const char* error = nullptr;
  std::vector<double> delays, floors;
  {
    Machine a(root + "/h324-a", {exchange, "5550171", "tone=1000"}), b(root + "/h324-b", {exchange, "5550172"});
    DataPair pair;
    if (!a.Ready() || !b.Ready()) {
      error = "a machine did not start";
    } else if (a.Do("dial 5550172") != "dial 0" || b.Expect("line 2").empty() || b.Do("answer") != "answer 0" ||
               a.Expect(Event(CFX_CB_AUDIO_CONNECTED, 0)).empty() ||
               b.Expect(Event(CFX_CB_AUDIO_CONNECTED, 0)).empty() || a.Do("calltype 2") != "calltype 0" ||
               b.Do("calltype 2") != "calltype 0") {
      error = "the voice call did not connect";
    } else if (a.Do("video") != "video 0" || b.Expect(Event(CFX_CB_VIDEO_INCOMING, 0)).empty() ||
               b.Do("accept") != "accept 0" || a.Expect(Event(CFX_CB_VIDEO_CONNECTED, 1)).empty() ||
               b.Expect(Event(CFX_CB_VIDEO_CONNECTED, 1)).empty()) {
      error = "the call did not switch to video";
    } else if ((error = pair.Open(exchange)) == nullptr) {
      COMMTIMEOUTS timeouts{0, 0, 20000, 0, 20000};  // failure time-outs only
      SetCommTimeouts(pair.ports[1], &timeouts);
      SetCommTimeouts(pair.ports[2], &timeouts);
    }
    for (auto _ : state) {
      if (error) break;
      // Silence until it has come through, then the tone.
      a.Do("gate 0");
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      b.Do("listen");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      a.Do("gate 1");
      std::string heard, opened;
      for (int i = 0; i < 500 && Stamp(heard, "heard") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        heard = b.Do("stamps");
      }
      opened = a.Do("stamps");
      const int64_t from = Stamp(opened, "opened"), to = Stamp(heard, "heard");
      if (from == 0 || to == 0 || to < from) {
        error = "the tone was not heard";
        break;
      }
      const double delay = (to - from) / 1e9;
      const double floor = ByteLatencyMs(pair.ports[1], pair.ports[2]) / 1e3;
      if (floor <= 0) {
        error = "a byte did not cross";
        break;
      }
      state.SetIterationTime(delay);
      delays.push_back(delay);
      floors.push_back(floor);
    }
    pair.Close();
    a.Do("hangup");
    a.Do("drop");
    a.Quit();
    b.Quit();
  }
  qz::exchange::ControlClient(exchange).Stop();
  waitpid(exchangePid, nullptr, 0);
  if (error) state.SkipWithError(error);
  const double delay = Median(delays), floor = Median(floors);
  state.counters["delay_ms"] = delay * 1e3;
  state.counters["floor_ms"] = floor * 1e3;
  state.counters["over_floor"] = floor > 0 ? delay / floor : 0;
  state.counters["over_latency"] = delay * 1e3 / kLatencyMs;
}
BENCHMARK(BM_H324AudioDelay)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
