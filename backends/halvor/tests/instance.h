// Two-process tests of halvor.dll: each instance is a child process under a root of its own (a
// machine of its own: registry, session, loopback address), loading halvor.dll from its file and
// driving it the way the program would. The test talks to it over a pipe: it writes commands, one a
// line, and reads back a line per result and per callback the session manager made.
//
// Commands: call <address>[:port] [video] | answer [nocb] | register | decline <reason> | hangup | open |
// accept <ch> | reject <ch> <cause> | close <ch> | flow <ch> <rate> | misc <type> <value> | mode <count> |
// moderesp <answer> | ns <code word> | stale | indicators | devices | measure | mute | unmute | volume <v> | listen | rem | counts | release | quit.
// Lines back: "<command> <result> ...", "advise <message> ...", "session <message> <status> ...".
#pragma once

#include <string>
#include <vector>

namespace halvortest {

// 127.91.<net>.<host>: every test has a net of its own, so tests running in parallel never meet.
std::string Address(int net, int host);

class Instance {
 public:
  // Settings are "Name=value" for the session manager's key ("AudioCodecs=..." a text, others numbers),
  // "Lcl_<name>=value" for the machine's terminal values, "marker=N" for its capability records,
  // "card:<name>=value" for its sound card, "host:<name>=<address>" for its resolver, "name=<caller name>", "releaseOn=<advise message>" to
  // release the session from inside that callback.
  Instance(const std::string& label, const std::string& address, const std::vector<std::string>& settings = {});
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  void Send(const std::string& command);
  // The next line that begins with `prefix`, callbacks ("advise", "session") in the order they came,
  // from where the last Expect of a callback stopped, and answers to commands likewise; fails the test
  // and gives "" when none comes within a generous real-time limit.
  std::string Expect(const std::string& prefix);
  // Sends and expects the command's own answer line.
  std::string Do(const std::string& command);
  // Whether any line read so far begins with `prefix`.
  bool Saw(const std::string& prefix) const;
  int Count(const std::string& prefix) const;
  void Signal(int signal);
  const std::string& address() const { return address_; }
  int pid() const { return pid_; }
  // Its "ready" line: the thread and socket counts before the session was created.
  const std::string& ready() const { return ready_; }

 private:
  bool ReadLine(int timeoutMs);
  void Quit();

  std::string label_, address_, ready_;
  int pid_ = -1, in_ = -1, out_ = -1;
  bool killed_ = false;
  std::string buffer_;
  std::vector<std::string> lines_;
  size_t eventCursor_ = 0, answerCursor_ = 0;
};

// A value from a line's "key=value" words ("" when absent).
std::string Word(const std::string& line, const std::string& key);
// The line's n-th word (from 0).
std::string Nth(const std::string& line, size_t n);

}  // namespace halvortest
