// Two-process runs without the test framework, so a benchmark can use them too: a child process under
// a root of its own with its standard input and output on pipes (the parent's side), and the child's
// line output (its side). Tests use child_machine.h on top.
#pragma once

#include <string>
#include <vector>

namespace qztest {

class ChildProcess {
 public:
  // Starts `program` with `args` (after argv[0]) under `root` (its QZ_ROOT, made when missing).
  ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& root);
  // A child still running is killed.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }
  void Send(const std::string& line);
  // The next whole line, within `timeoutMs` of real time; false at the end of its output or on time-out.
  bool ReadLine(std::string& line, int timeoutMs);
  // Closes its input and waits up to `limitMs` for it to end: its wait status, or -1 when it did not
  // end in time and was killed (then StallReport() says where its threads were).
  int Finish(int limitMs);
  void Signal(int signal);
  // The threads of a child that did not end in time, as seen just before it was killed: a line each
  // with its name, scheduler state and kernel wait channel ("" when it ended in time).
  const std::string& StallReport() const { return stall_; }

 private:
  int pid_ = -1, in_ = -1, out_ = -1;
  std::string buffer_;
  std::string stall_;
};

// The child's side: one whole line to the parent, from any thread.
void PrintLine(const std::string& line);
// How many entries /proc/self/<folder> has ("task", "fd"); with `linkPrefix`, only those whose link
// begins with it ("socket:").
int CountOwnEntries(const char* folder, const char* linkPrefix = nullptr);
// Puts /dev/null in place of each of this process's TCP sockets connected to `peerIpv4` (dotted), so
// the next read or write on it fails as a socket of one's own does; how many it replaced.
int BreakOwnConnectionsTo(const std::string& peerIpv4);

}  // namespace qztest
