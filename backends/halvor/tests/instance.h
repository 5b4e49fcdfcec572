// Two-process tests of halvor.dll: each instance is a child process under a root of its own (a
// machine of its own: registry, session, loopback address), loading halvor.dll from its file and
// driving it the way the program would. The test talks to it over a pipe: it writes commands, one a
// line, and reads back a line per result and per callback the session manager made.
//
// Commands: call <address>[:port] [video] | answer [nocb] | register | decline <reason> | hangup | open |
// accept <ch> | reject <ch> <cause> | close <ch> | flow <ch> <rate> | misc <type> <value> | mode <count> |
// moderesp <answer> | ns <code word> | stale | indicators | devices | measure | mute | unmute | volume <v> | listen | rem | breaksocket <peer address> | counts | release | quit.
// Lines back: "<command> <result> ...", "advise <message> ...", "session <message> <status> ...".
#pragma once

#include <string>
#include <vector>

#include "child_machine.h"

namespace halvortest {

using qztest::Nth;
using qztest::Word;

// An address of this suite's loopback range (loopback.h) on the given net: every test has a net of its
// own, so tests running in parallel never meet.
std::string Address(int net, int host);

// Callbacks ("advise", "session") are read in their order, answers to commands in theirs.
class Instance : public qztest::ChildMachine {
 public:
  // Settings are "Name=value" for the session manager's key ("AudioCodecs=..." a text, others numbers),
  // "Lcl_<name>=value" for the machine's terminal values, "marker=N" for the maximum bit rate of its
  // capability entries (which the real quenby.dll reads), "card:<name>=value" for its sound card,
  // "host:<name>=<address>" for its resolver, "name=<caller name>", "releaseOn=<advise message>" to
  // release the session from inside that callback.
  Instance(const std::string& label, const std::string& address, const std::vector<std::string>& settings = {});

  const std::string& address() const { return address_; }
  // Its "ready" line: the thread and socket counts before the session was created.
  const std::string& ready() const { return ready_; }

 private:
  std::string address_, ready_;
};

}  // namespace halvortest
