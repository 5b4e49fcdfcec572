// Where the Winsock name functions get their answers: the host's resolver, or one a test puts in its
// place. Addresses are IPv4 in network byte order (the first octet in the lowest byte).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qz::net {

class Resolver {
 public:
  virtual ~Resolver() = default;
  // The machine's host name; false when it cannot be read.
  virtual bool HostName(std::string& name) = 0;
  // The addresses of `name` (and its canonical name, or `name`): 0, or a Winsock error
  // (WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY, WSANO_DATA, WSAEINPROGRESS). Any thread may call.
  virtual int Resolve(const std::string& name, std::string& canonical, std::vector<uint32_t>& addresses) = 0;
};

// The host's resolver: the machine's own name gives the root's address (net/rootaddress.h) when the
// root has one, else the IPv4 addresses of its interfaces that are up (getifaddrs, in the order the host
// lists them; loopback only when nothing else is up); any other name goes through getaddrinfo.
std::shared_ptr<Resolver> HostResolver();

// The resolver in use; null puts the host's back. Safe while other threads resolve: a call that began
// keeps the resolver it started with.
void SetResolver(std::shared_ptr<Resolver> resolver);
std::shared_ptr<Resolver> CurrentResolver();

}  // namespace qz::net
