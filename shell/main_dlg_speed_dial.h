// What a speed-dial entry chosen from the Call menus asks the main dialog to call.
#pragma once

#include <optional>
#include <string>

#include "speed_dial_list.h"

namespace maindlgcall {

// A call the main dialog starts: the address, the side (1 Internet, 2 telephone), the address kind
// (1 IP address, 2 telephone number, 3 directory user, 4 host name), the mode (1 voice first, 2 video
// first) and the directory server of a directory entry.
struct CallRequest {
  std::string address;
  int side = 0;
  int kind = 0;
  int mode = 1;
  std::string server;
  bool operator==(const CallRequest&) const = default;
};

// The call `entry` asks for, or none: a telephone entry only without the Internet connection (mode as
// given), the others only with it; each address checked as its kind is.
std::optional<CallRequest> SpeedDialCall(const CSpeedDialEntry& entry, bool internet, int telephoneMode);

}  // namespace maindlgcall
