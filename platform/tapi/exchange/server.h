// The exchange program's loop: accepts clients of its own user on its socket, reads their records,
// drives the switchboard on the real clock (decision: sockets keep real time) and writes what it
// sends. A client whose record is refused, or stays incomplete past the stall limit, is dropped; the
// other lines carry on. The loop ends on the stop command, or once no client has been connected for
// the linger time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tapi/exchange/switchboard.h"

namespace qz::exchange {

struct ServeOptions {
  std::string name = "default";
  Timings timings;
  uint64_t lingerMs = 30000;
  uint64_t stallMs = 5000;
  FILE* log = nullptr;  // one line per event worth reading; null: none
};

// Serves until stopped; 0, or 1 when the socket could not be made (2 when another exchange of that
// name already listens).
int Serve(const ServeOptions& options);

}  // namespace qz::exchange
