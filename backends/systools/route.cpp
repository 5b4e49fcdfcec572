// The system's route tool over the session's simulated routing table (never the machine's):
//   route print [destination]
//   route add <destination> mask <netmask> <gateway> [metric <n>]
//   route delete <destination>
// An add whose gateway no interface reaches, or that repeats a route, fails with exit code 1; a delete
// that matches nothing succeeds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "netsim.h"

namespace {

using qz::netsim::Route;

// Carries an add into the ChangeRoutes callback and the reason for a refusal back out, since
// ChangeRoutes itself reports only trouble with the state.
struct AddRequest {
  Route route;
  std::vector<qz::netsim::Interface> interfaces;
  const char* failure = nullptr;
};

bool Add(std::vector<Route>& routes, void* context) {
  auto& request = *static_cast<AddRequest*>(context);
  Route& r = request.route;
  for (const auto& f : request.interfaces) {
    const bool onLink = f.address == r.gateway || (f.netmask && (f.address & f.netmask) == (r.gateway & f.netmask));
    if (onLink) {
      r.interfaceAddress = f.address;
      break;
    }
  }
  if (!r.interfaceAddress) {
    request.failure = "the gateway is not reachable from any interface";
    return false;
  }
  for (const auto& old : routes) {
    // The metric is not compared, so the same route with another metric is still a repeat.
    if (old.destination == r.destination && old.netmask == r.netmask && old.gateway == r.gateway) {
      request.failure = "the route exists";
      return false;
    }
  }
  if (routes.size() >= qz::netsim::kMaxRoutes) {
    request.failure = "the table is full";
    return false;
  }
  routes.push_back(r);
  return true;
}

// Removes every route to the destination, whatever its netmask or gateway, and has the table
// written even when none matched.
bool Delete(std::vector<Route>& routes, void* context) {
  const uint32_t destination = *static_cast<uint32_t*>(context);
  std::erase_if(routes, [&](const Route& r) { return r.destination == destination; });
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: route print [destination]\n"
               "       route add <destination> mask <netmask> <gateway> [metric <n>]\n"
               "       route delete <destination>\n");
  return 1;
}

bool Address(const char* text, uint32_t& address) { return text && qz::netsim::ParseAddress(text, address); }

int Print(int argc, char** argv) {
  uint32_t filter = 0;
  const bool filtered = argc > 2;
  if (filtered && !Address(argv[2], filter)) return Usage();
  std::printf("Active Routes:\n\n  Network Address          Netmask  Gateway Address        Interface  Metric\n");
  for (const auto& r : qz::netsim::Routes()) {
    if (filtered && r.destination != filter) continue;
    std::printf("%17s%17s%17s%17s%8u\n", qz::netsim::AddressText(r.destination).c_str(),
                qz::netsim::AddressText(r.netmask).c_str(), qz::netsim::AddressText(r.gateway).c_str(),
                qz::netsim::AddressText(r.interfaceAddress).c_str(), r.metric);
  }
  // Flushing here turns a failed write of the output into exit code 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  if (strcasecmp(argv[1], "print") == 0) return Print(argc, argv);
  if (strcasecmp(argv[1], "delete") == 0) {
    uint32_t destination = 0;
    if (argc != 3 || !Address(argv[2], destination)) return Usage();
    if (!qz::netsim::ChangeRoutes(Delete, &destination)) {
      std::fprintf(stderr, "route: the routing table cannot be changed\n");
      return 1;
    }
    return 0;
  }
  if (strcasecmp(argv[1], "add") == 0) {
    AddRequest request;
    if ((argc != 6 && argc != 8) || strcasecmp(argv[3], "mask") != 0 || !Address(argv[2], request.route.destination) ||
        !Address(argv[4], request.route.netmask) || !Address(argv[5], request.route.gateway)) {
      return Usage();
    }
    if (argc == 8) {
      char* end = nullptr;
      const unsigned long metric = std::strtoul(argv[7], &end, 10);
      // `*end` refuses trailing text such as "5x"; an empty argument converts to 0 and falls to
      // the lower bound.
      if (strcasecmp(argv[6], "metric") != 0 || *end || metric < 1 || metric > 9999) return Usage();
      request.route.metric = static_cast<uint32_t>(metric);
    }
    // Fetched before ChangeRoutes because Interfaces takes the same lock, which the callback
    // already runs under.
    request.interfaces = qz::netsim::Interfaces();
    if (!qz::netsim::ChangeRoutes(Add, &request)) {
      std::fprintf(stderr, "route: the routing table cannot be changed\n");
      return 1;
    }
    // A refused add leaves the table unwritten while ChangeRoutes returns true, so the refusal
    // shows only in `failure`.
    if (request.failure) {
      std::fprintf(stderr, "The route addition failed: %s\n", request.failure);
      return 1;
    }
    return 0;
  }
  return Usage();
}
