// The simulated network the stand-in tools show and change: the machine's interfaces (read from the
// host, never changed) and a routing table of the session's own, kept in a file of the session's
// runtime folder and changed under a lock. Nothing here touches the machine's real routes.
//
// Tests may give the session interfaces of their own in place of the host's, so the tools' output
// does not depend on the machine the test runs on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qz::netsim {

// Addresses are IPv4 in host order here (0x0A000001 is 10.0.0.1).
struct Interface {
  std::string name;             // "eth0"
  std::string physicalAddress;  // "52-54-00-12-34-56", or empty
  uint32_t address = 0;
  uint32_t netmask = 0;
  bool pointToPoint = false;  // a PPP link
};

struct Route {
  uint32_t destination = 0;
  uint32_t netmask = 0;
  uint32_t gateway = 0;
  uint32_t interfaceAddress = 0;
  uint32_t metric = 1;
};

// Bounds on what the state files may hold.
inline constexpr size_t kMaxInterfaces = 32;
inline constexpr size_t kMaxRoutes = 256;

// The name of the root's one adapter (net/rootaddress.h).
inline constexpr char kRootAdapterName[] = "Root Loopback Adapter";

// The session's interfaces: those a test set; else, when the root has an address of its own, one
// adapter with it (its routing table starting with the route to its loopback net); else the host's IPv4
// interfaces that are up, loopback left out.
std::vector<Interface> Interfaces();
// Sets (or, with an empty list, clears) the session's own interfaces.
bool SetInterfaces(const std::vector<Interface>& interfaces);

// Runs `change` on the session's routing table under the session's lock and writes the table back
// when it returns true. The first use starts from the host's IPv4 routes (read only) on the session's
// interfaces. False only when the state cannot be read or written.
bool ChangeRoutes(bool (*change)(std::vector<Route>& routes, void* context), void* context);
std::vector<Route> Routes();
bool SetRoutes(const std::vector<Route>& routes);

// Dotted text of a host-order address, and the strict reverse (four decimal parts of 0 to 255).
std::string AddressText(uint32_t address);
bool ParseAddress(const std::string& text, uint32_t& address);

}  // namespace qz::netsim
