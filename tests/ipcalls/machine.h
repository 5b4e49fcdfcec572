// Two copies of the program calling each other: each machine is a child process under a root of its
// own (registry, session, sound card, loopback address), installed by the installer, with the H.323
// call control over halvor.dll, qzh323comm.dll, quenby.dll and morvek.dll loaded from their files
// (only the video control is the recording fake). A small driver answers or declines an offer, accepts
// a receive channel and hangs up after the peer ended the call, as the connection would.
//
// The test talks to a machine over a pipe, a command a line; the machine answers "<command> <result>
// ..." and reports every call event as "event <code> <datum>" and every video-object event as
// "video <name> <code> <a> <b>" / request as "request <name> <code> <a> <b> <c>".
#pragma once

#include <string>
#include <vector>

#include "child_machine.h"

namespace ipcalls {

using qztest::Nth;
using qztest::Word;

// 127.19.<net>.<host>: every test has a net of its own.
std::string Address(int net, int host);

class Machine : public qztest::ChildMachine {
 public:
  // Settings: "answer=accept|decline|none", "tone=<Hz>", "sm:<Name>=<number or text>" for the session
  // manager's key, "version=<word>" for the machine's own "Lcl_Velor_Version", "maxrate=<bit/s>" for
  // its connect rates.
  Machine(const std::string& label, const std::string& address, const std::vector<std::string>& settings = {});

  // Every event line read so far ("event <code> <datum>").
  std::vector<std::string> Events() const;
  const std::string& address() const { return address_; }

 private:
  std::string address_;
};

}  // namespace ipcalls
