// Counts the context switches of processes, every thread of each, from /proc/<pid>/task/*/status:
// where system calls cannot be counted, the voluntary switches a round trip costs show how many times
// its threads went to sleep, and the involuntary ones how often the machine's load took the CPU away.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace qzbench {

struct Switches {
  uint64_t voluntary = 0;
  uint64_t involuntary = 0;
};

inline Switches CountSwitches(std::initializer_list<pid_t> pids) {
  Switches total;
  for (pid_t pid : pids) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(dir.c_str());
    if (!tasks) continue;
    while (const dirent* e = readdir(tasks)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream in(dir + "/" + e->d_name + "/status");
      std::string key;
      uint64_t value = 0;
      while (in >> key) {
        if (key == "voluntary_ctxt_switches:" && in >> value) total.voluntary += value;
        if (key == "nonvoluntary_ctxt_switches:" && in >> value) total.involuntary += value;
      }
    }
    closedir(tasks);
  }
  return total;
}

// Switches a call of f, averaged over `calls` calls, in the processes `pids`.
struct SwitchRate {
  double voluntary = 0;
  double involuntary = 0;
};
template <class F>
SwitchRate SwitchesPerCall(std::initializer_list<pid_t> pids, F&& f, int calls) {
  const Switches before = CountSwitches(pids);
  for (int i = 0; i < calls; ++i) f();
  const Switches after = CountSwitches(pids);
  return {static_cast<double>(after.voluntary - before.voluntary) / calls,
          static_cast<double>(after.involuntary - before.involuntary) / calls};
}

}  // namespace qzbench
