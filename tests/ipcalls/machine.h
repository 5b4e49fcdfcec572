// Two copies of the program calling each other: each machine (machine_role.h) is a child process under
// a root of its own (registry, session, sound card, loopback address).
//
// The test talks to a machine over a pipe, a command a line; the machine answers "<command> <result>
// ..." and reports every call event as "event <code> <datum>".
#pragma once

#include <string>
#include <vector>

#include "child_machine.h"

namespace ipcalls {

using qztest::Nth;
using qztest::Word;

// An address of this suite's loopback range (loopback.h) on the given net; every test has a net of its own.
std::string Address(int net, int host);

class Machine : public qztest::ChildMachine {
 public:
  // Settings as machine_role.h lists them, after the address.
  Machine(const std::string& label, const std::string& address, const std::vector<std::string>& settings = {});

  // Every event line read so far ("event <code> <datum>").
  std::vector<std::string> Events() const;
  const std::string& address() const { return address_; }

 private:
  std::string address_;
};

}  // namespace ipcalls
