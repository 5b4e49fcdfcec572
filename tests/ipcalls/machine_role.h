// One copy of the program on a machine of its own (the process's root): installed by the installer,
// with the H.323 call control over halvor.dll, qzh323comm.dll, quenby.dll and morvek.dll loaded from
// their files (only the video control is the recording fake). A small driver answers or declines an
// offer, accepts a receive channel and hangs up after the peer ended the call, as the connection would;
// its local video object acknowledges the program's own message when the sender wants it, as the video
// control would, and answers 300 (30000 bit/s) when asked for the rate it sends at.
//
// Settings: the machine's own address first, then "answer=accept|decline|none", "tone=<Hz>",
// "alias=<name>", "sm:<Name>=<number or text>" for the session manager's key, "comm:<Name>=..." for the
// comm module's, "version=<word>" for the machine's own "Lcl_Velor_Version", "maxrate=<bit/s>" for its
// connect rates.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internetcallcontrol.h"

namespace ipcalls {

class MachineHost {
 public:
  // Installs, applies the settings and creates the call control (its answer in created()). One a process.
  explicit MachineHost(const std::vector<std::string>& args);
  // Releases the call control, and with it the sound card, before the process goes.
  ~MachineHost();
  MachineHost(const MachineHost&) = delete;
  MachineHost& operator=(const MachineHost&) = delete;

  int created() const { return created_; }
  CInternetCallControl& cc() { return *cc_; }
  // The driver's window, which the call control posts its events to.
  HWND window() const;
  // Every call event, after the driver has acted on it, on the thread that dispatches this thread's
  // messages; with `print`, also as the line "event <code> <datum>" and the driver's own lines.
  void Observe(std::function<void(WPARAM code, LPARAM datum)> observer, bool print);
  // Dispatches this thread's messages until `done` holds after an event, or `limitMs` of real time pass.
  bool DispatchUntil(const std::function<bool()>& done, int limitMs);

 private:
  int created_ = -1;
  struct Parts;
  Parts* parts_ = nullptr;
  CInternetCallControl* cc_ = nullptr;
};

// The child's whole life: a host that reads commands, one a line, from standard input until "quit", and
// answers each with a line "<command> <result> ..."; every call event is the line "event <code> <datum>".
int RunMachine(const std::vector<std::string>& args);

}  // namespace ipcalls
