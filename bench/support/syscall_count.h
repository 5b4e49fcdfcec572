// Counts the system calls (all, or those of one kind) of this process and of the processes it starts
// after the count begins, from the kernel's syscall-entry tracepoints: one counter per thread that exists
// now, each inherited by the threads and processes that thread makes later. The counters run only inside
// PerCall, so the tracepoints' cost does not weigh on timings taken outside it. Unavailable (Available()
// false) where the tracepoint cannot be read or perf events are not allowed.
#pragma once

#include <dirent.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace qzbench {

class SyscallCount {
 public:
  // Every system call, or those of one tracepoint of the kernel's "syscalls" group
  // ("syscalls/sys_enter_futex").
  explicit SyscallCount(const std::string& event = "raw_syscalls/sys_enter")
      : countsReads_(event == "raw_syscalls/sys_enter" || event == "syscalls/sys_enter_read") {
    uint64_t id = 0;
    for (const char* root : {"/sys/kernel/tracing/events/", "/sys/kernel/debug/tracing/events/"}) {
      std::ifstream in(root + event + "/id");
      if (in >> id) break;
    }
    if (!id) return;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return;
    while (const dirent* e = readdir(tasks)) {
      const int tid = std::atoi(e->d_name);
      if (tid <= 0) continue;
      perf_event_attr attr{};
      attr.size = sizeof attr;
      attr.type = PERF_TYPE_TRACEPOINT;
      attr.config = id;
      attr.inherit = 1;
      attr.disabled = 1;
      const long fd = syscall(SYS_perf_event_open, &attr, tid, -1, -1, PERF_FLAG_FD_CLOEXEC);
      if (fd < 0) {
        Close();
        break;
      }
      fds_.push_back(static_cast<int>(fd));
    }
    closedir(tasks);
  }
  ~SyscallCount() { Close(); }
  SyscallCount(const SyscallCount&) = delete;
  SyscallCount& operator=(const SyscallCount&) = delete;

  bool Available() const { return !fds_.empty(); }
  // System calls so far (the reads of the counters themselves included, one per thread counted).
  uint64_t Now() const {
    uint64_t total = 0;
    for (int fd : fds_) {
      uint64_t v = 0;
      if (read(fd, &v, sizeof v) == sizeof v) total += v;
    }
    return total;
  }
  // System calls per call of f over `calls` calls, without the counters' own reads.
  template <class F>
  double PerCall(F&& f, int calls) const {
    Switch(PERF_EVENT_IOC_ENABLE);
    const uint64_t before = Now();
    for (int i = 0; i < calls; ++i) f();
    const uint64_t after = Now();
    Switch(PERF_EVENT_IOC_DISABLE);
    // The counters' reads are system calls of their own only where every kind is counted.
    const uint64_t reads = countsReads_ ? fds_.size() : 0;
    return after - before > reads ? static_cast<double>(after - before - reads) / calls : 0.0;
  }

 private:
  // Enabling or disabling a counter reaches the counters its thread's descendants inherited from it.
  void Switch(unsigned long request) const {
    for (int fd : fds_) ioctl(fd, request, 0);
  }
  void Close() {
    for (int fd : fds_) close(fd);
    fds_.clear();
  }
  bool countsReads_;
  std::vector<int> fds_;
};

}  // namespace qzbench
