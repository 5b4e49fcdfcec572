#include "system_cmds.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/winerror.h"
#include "user/sysnotices.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: qzsys logoff\n"
               "       qzsys device add|remove NAME\n");
  return 2;
}

int LogOff(int argc) {
  if (argc != 1) return Usage();
  const qz::user::LogOffOutcome outcome = qz::user::LogOff();
  if (!outcome.ended) {
    char title[128] = {};
    GetWindowTextA(outcome.refusedBy, title, sizeof title);
    std::printf("the session goes on: the window \"%s\" refused to end it\n", title);
    return 1;
  }
  std::printf("the session ended: %zu windows asked, %zu processes ended\n", outcome.asked,
              outcome.endedProcesses.size());
  return 0;
}

int Device(int argc, char** argv) {
  if (argc != 3) return Usage();
  const std::string verb = argv[1], name = argv[2];
  DWORD node = 0;
  LONG error = 0;
  if (verb == "add") {
    if (!qz::user::ArriveDevice(name, &node, &error)) {
      std::fprintf(stderr, "qzsys: the device \"%s\" cannot arrive (%s)\n", name.c_str(),
                   error == ERROR_ALREADY_EXISTS ? "it is present already" : "its node cannot be written");
      return 1;
    }
    std::printf("device node %X: %s arrived\n", static_cast<unsigned>(node), name.c_str());
    return 0;
  }
  if (verb == "remove") {
    if (!qz::user::RemoveDevice(name, &node, &error)) {
      std::fprintf(stderr, "qzsys: no device \"%s\" is present\n", name.c_str());
      return 1;
    }
    std::printf("device node %X: %s removed\n", static_cast<unsigned>(node), name.c_str());
    return 0;
  }
  return Usage();
}

}  // namespace

int SystemCommand(int argc, char** argv) {
  if (argc < 1) return -1;
  if (std::strcmp(argv[0], "logoff") == 0) return LogOff(argc);
  if (std::strcmp(argv[0], "device") == 0) return Device(argc, argv);
  return -1;
}
