/*
 * Starts a child process that runs the call program and gives the test its command pipe.
 * Construction passes the address both as the child's root folder name and as its first argument,
 * then waits for the ready line, so commands go to a call control that has been set up.
 */
#include "machine.h"

#include <gtest/gtest.h>

#include "loopback.h"
#include "machine_role.h"
#include "test_env.h"

namespace ipcalls {

std::string Address(int net, int host) { return qztest::LoopbackAddress(qztest::LoopbackRange::IpCalls, net, host); }

// ---- the test's side ----

Machine::Machine(const std::string& label, const std::string& address, const std::vector<std::string>& settings)
    : qztest::ChildMachine(label, {"ipcall_machine", address,
                                   [&] {
                                     std::vector<std::string> args = {address};
                                     args.insert(args.end(), settings.begin(), settings.end());
                                     return args;
                                   }(),
                                   nullptr}),
      address_(address) {
  EXPECT_EQ(Expect("ready"), "ready 0 created") << label;
}

// Scans the stored lines without moving a read cursor; what is still in the pipe is not seen.
std::vector<std::string> Machine::Events() const {
  std::vector<std::string> out;
  for (const auto& l : Lines()) {
    if (l.rfind("event ", 0) == 0) out.push_back(l);
  }
  return out;
}

}  // namespace ipcalls

QZTEST_CHILD_ROLE(ipcall_machine) { return ipcalls::RunMachine(args); }
