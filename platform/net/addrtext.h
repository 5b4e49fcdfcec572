// Address texts from outside (a directory server, the registry): strict dotted IPv4 addresses and
// bounded "host[:port]" server names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qz::net {

// Four numbers 0-255 of at most three digits joined by dots, nothing else.
bool IsStrictIpv4(std::string_view text);

struct HostPort {
  std::string host;
  int port = 0;
};
// "host" or "host:port": host 1-255 characters of letters, digits, '-', '.' and '_'; port 1-65535
// (defaultPort when none is given).
std::optional<HostPort> ParseHostPort(std::string_view text, int defaultPort);

}  // namespace qz::net
