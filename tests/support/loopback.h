// Loopback addresses of the tests and benchmarks that talk between processes. Each suite owns a second
// octet of 127.0.0.0/8, so suites that ctest runs in parallel never bind the same address; inside a
// suite every test takes a net (the third octet) of its own. A new suite takes a free octet here.
#pragma once

#include <string>

namespace qztest {

enum class LoopbackRange : int {
  IpCalls = 19,       // tests/ipcalls: two copies of the program calling each other
  H323Comm = 23,      // backends/h323comm: comm-module streams
  Connections = 26,   // connection/tests: two H.323 connections
  IpCallBench = 29,   // bench/ipcall_bench: the call set-up benchmark
  T120 = 37,          // backends/t120 (nets 1-99), shell data-conference module tests (200-249), t120_bench (250)
  Halvor = 91,        // backends/halvor: session managers
  UiCalls = 131,      // tests/uicalls: two installed programs calling from their dialogs
  UiDirectory = 137,  // tests/uidirectory: two installed programs finding each other in a directory
  UiConf = 139,       // tests/uiconf: two installed programs conferring beside a video call
  UiDialogs = 143,    // tests/uidialogs: the call dialogs of two installed programs, driven by XTest
  UiWizards = 151,    // tests/uiwizards: the telephone-line wizards of installed programs on an exchange
  UiUpdate = 157,     // tests/uiupdate: installed programs reminded of and installing an update
  UiCallBench = 159,  // bench/uicall_bench: a call between two installed programs, timed
  UiVideo = 149,      // tests/uivideo: the video windows of two installed programs in a call
  VideoBench = 161,   // bench/ipvideo_bench: video between two copies of the program, timed
  UiSnap = 153,       // tests/uisnap: pictures taken, sent and dropped between two installed programs
};

// 127.<range>.<net>.<host>
inline std::string LoopbackAddress(LoopbackRange range, int net, int host) {
  return "127." + std::to_string(static_cast<int>(range)) + "." + std::to_string(net) + "." + std::to_string(host);
}

// The same address as a host-order IPv4 word.
inline constexpr unsigned LoopbackIpv4(LoopbackRange range, int net, int host) {
  return 127u << 24 | static_cast<unsigned>(range) << 16 | static_cast<unsigned>(net) << 8 |
         static_cast<unsigned>(host);
}

}  // namespace qztest
