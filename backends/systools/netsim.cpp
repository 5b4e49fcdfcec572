/*
 * Keeps a session's interface list and routing table as small text files in one folder, with an
 * exclusive file lock taken around the public reads and changes. Interfaces come from their file
 * when it exists and parses, else from the root's own address, else from the host. The routing
 * table is filled from the host's routes on first use and from then on lives in its file. Helpers
 * ending in Locked expect the caller to hold the lock already, because taking it again on a second
 * descriptor would block forever.
 */
#include "netsim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/environment.h"
#include "net/rootaddress.h"

namespace qz::netsim {
namespace {

// Far above what a full table needs: a route line takes at most 75 bytes, so 256 routes stay under
// 20 KB.
constexpr size_t kMaxStateFile = 64 * 1024;

std::string StateDir() {
  std::string dir = SessionRuntimeDir() + "/netsim";
  // The result is ignored because the folder usually exists already; a real failure shows when the
  // lock file cannot be opened.
  mkdir(dir.c_str(), 0700);
  return dir;
}

// Holds the session's network lock (an exclusive flock) for its scope.
class StateLock {
 public:
  StateLock() {
    // The lock has a file of its own because the state files are replaced by rename, which would
    // leave a lock on the old file. O_CLOEXEC keeps a started program from inheriting the
    // descriptor and holding the lock on.
    fd_ = open((StateDir() + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~StateLock() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A missing file is a success with `exists` false, so callers can tell "not made yet" from "cannot
// be read". A file over the limit is a failure.
bool ReadFile(const std::string& path, std::string& text, bool& exists) {
  text.clear();
  exists = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return errno == ENOENT;
  exists = true;
  char buffer[4096];
  // The last, short read fails but still leaves bytes in gcount: 5000 bytes arrive as 4096, then
  // 904, then none.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxStateFile) return false;
  }
  return true;
}

// Replaces a state file whole, so a reader never sees half of it.
bool WriteFile(const std::string& path, const std::string& text) {
  // The temporary file lies beside the target so that rename can replace it in one step. Its fixed
  // name is enough because writers hold the lock.
  const std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.write(text.data(), static_cast<std::streamsize>(text.size()))) return false;
  }
  return rename(temp.c_str(), path.c_str()) == 0;
}

std::vector<Interface> HostInterfaces() {
  std::vector<Interface> result;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return result;
  for (ifaddrs* i = list; i && result.size() < kMaxInterfaces; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    if (i->ifa_flags & IFF_LOOPBACK) continue;
    Interface f;
    f.name = std::string(i->ifa_name).substr(0, 64);
    f.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    if (i->ifa_netmask) f.netmask = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
    f.pointToPoint = (i->ifa_flags & IFF_POINTOPOINT) != 0;
    result.push_back(f);
  }
  // Hardware addresses come as separate AF_PACKET entries, so a second pass joins them by name.
  // One name may stand several times in the result, once per IPv4 address.
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
    if (ll->sll_halen != 6) continue;
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02X-%02X-%02X-%02X-%02X-%02X", ll->sll_addr[0], ll->sll_addr[1], ll->sll_addr[2],
                  ll->sll_addr[3], ll->sll_addr[4], ll->sll_addr[5]);
    for (auto& f : result) {
      if (f.name == i->ifa_name) f.physicalAddress = mac;
    }
  }
  freeifaddrs(list);
  return result;
}

// The host's IPv4 routes on the given interfaces, from the kernel's table (read only).
std::vector<Route> HostRoutes(const std::vector<Interface>& interfaces) {
  std::vector<Route> routes;
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);  // the column titles
  while (std::getline(in, line) && routes.size() < kMaxRoutes) {
    std::istringstream fields(line);
    std::string name;
    unsigned destination = 0, gateway = 0, flags = 0, refs = 0, use = 0, metric = 0, mask = 0;
    fields >> name >> std::hex >> destination >> gateway >> flags >> std::dec >> refs >> use >> metric >> std::hex >>
        mask;
    if (!fields || !(flags & 1u)) continue;  // RTF_UP
    for (const auto& f : interfaces) {
      if (f.name != name) continue;
      Route r;
      r.destination = ntohl(destination);
      // A directly connected route has no gateway; the interface's own address stands in for it.
      r.gateway = gateway ? ntohl(gateway) : f.address;
      r.netmask = ntohl(mask);
      r.interfaceAddress = f.address;
      r.metric = metric ? metric : 1;
      routes.push_back(r);
    }
  }
  return routes;
}

// One line per interface: name, address, netmask, physical address or "-", and 0 or 1 for PPP. One
// bad line fails the whole text, and `out` may then be partly filled.
bool ParseInterfaces(const std::string& text, std::vector<Interface>& out) {
  out.clear();
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    Interface f;
    std::string address, mask, mac;
    int ppp = 0;
    if (!(fields >> f.name >> address >> mask >> mac >> ppp)) return false;
    if (!ParseAddress(address, f.address) || !ParseAddress(mask, f.netmask)) return false;
    f.physicalAddress = mac == "-" ? "" : mac.substr(0, 32);
    f.pointToPoint = ppp != 0;
    if (out.size() == kMaxInterfaces) return false;
    out.push_back(f);
  }
  return true;
}

bool ParseRoutes(const std::string& text, std::vector<Route>& out) {
  out.clear();
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string d, m, g, i;
    Route r;
    if (!(fields >> d >> m >> g >> i >> r.metric)) return false;
    if (!ParseAddress(d, r.destination) || !ParseAddress(m, r.netmask) || !ParseAddress(g, r.gateway) ||
        !ParseAddress(i, r.interfaceAddress)) {
      return false;
    }
    if (out.size() == kMaxRoutes) return false;
    out.push_back(r);
  }
  return true;
}

std::string FormatRoutes(const std::vector<Route>& routes) {
  std::string text;
  for (const auto& r : routes) {
    text += AddressText(r.destination) + " " + AddressText(r.netmask) + " " + AddressText(r.gateway) + " " +
            AddressText(r.interfaceAddress) + " " + std::to_string(r.metric) + "\n";
  }
  return text;
}

// A root with an address of its own has one adapter: that address on the loopback net, with a
// locally administered physical address made from it.
bool RootInterface(Interface& f) {
  uint32_t network = 0;
  if (!net::RootAddress(network)) return false;
  f.name = kRootAdapterName;
  f.address = ntohl(network);
  f.netmask = 0xFF000000u;
  char mac[18];
  std::snprintf(mac, sizeof mac, "02-00-%02X-%02X-%02X-%02X", f.address >> 24, (f.address >> 16) & 0xFF,
                (f.address >> 8) & 0xFF, f.address & 0xFF);
  f.physicalAddress = mac;
  f.pointToPoint = false;
  return true;
}

std::vector<Interface> InterfacesLocked() {
  std::string text;
  bool exists = false;
  std::vector<Interface> list;
  if (ReadFile(StateDir() + "/interfaces", text, exists) && exists && ParseInterfaces(text, list)) return list;
  Interface root;
  if (RootInterface(root)) return {root};
  return HostInterfaces();
}

// Reads the table, starting it from the host's on first use. Called under the lock.
bool LoadRoutesLocked(std::vector<Route>& routes) {
  std::string text;
  bool exists = false;
  if (!ReadFile(StateDir() + "/routes", text, exists)) return false;
  if (!exists) {
    const std::vector<Interface> interfaces = InterfacesLocked();
    routes = HostRoutes(interfaces);
    for (const auto& f : interfaces) {
      if (f.name == kRootAdapterName) routes.push_back({f.address & f.netmask, f.netmask, f.address, f.address, 1});
    }
    return WriteFile(StateDir() + "/routes", FormatRoutes(routes));
  }
  return ParseRoutes(text, routes);
}

}  // namespace

std::string AddressText(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
         "." + std::to_string(a & 0xFF);
}

// `address` is written only on success. Parts are decimal even with leading zeros, so "010" counts
// as 10.
bool ParseAddress(const std::string& text, uint32_t& address) {
  if (text.empty() || text.size() > 15) return false;
  uint32_t value = 0;
  int parts = 0;
  size_t pos = 0;
  while (parts < 4) {
    size_t end = pos;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // At most three digits per part also keeps stoi within range.
    if (end == pos || end - pos > 3) return false;
    const int part = std::stoi(text.substr(pos, end - pos));
    if (part > 255) return false;
    value = (value << 8) | static_cast<uint32_t>(part);
    ++parts;
    if (parts < 4) {
      if (end >= text.size() || text[end] != '.') return false;
      pos = end + 1;
    } else if (end != text.size()) {
      return false;
    }
  }
  address = value;
  return true;
}

std::vector<Interface> Interfaces() {
  StateLock lock;
  return InterfacesLocked();
}

bool SetInterfaces(const std::vector<Interface>& interfaces) {
  StateLock lock;
  if (!lock.ok() || interfaces.size() > kMaxInterfaces) return false;
  const std::string path = StateDir() + "/interfaces";
  // Clearing a list that was never set counts as done. The routes file is left alone, so a table
  // already started keeps its routes.
  if (interfaces.empty()) return unlink(path.c_str()) == 0 || errno == ENOENT;
  std::string text;
  for (const auto& f : interfaces) {
    // Fields are split at blanks when read back, so a name holding one would shift the rest of its
    // line.
    if (f.name.empty() || f.name.find_first_of(" \t\n") != std::string::npos) return false;
    text += f.name + " " + AddressText(f.address) + " " + AddressText(f.netmask) + " " +
            (f.physicalAddress.empty() ? "-" : f.physicalAddress) + " " + (f.pointToPoint ? "1" : "0") + "\n";
  }
  return WriteFile(path, text);
}

// `change` runs with the lock held and so must not call Interfaces, Routes or another function
// here that takes it. When it returns false nothing is written, yet the result is still true.
bool ChangeRoutes(bool (*change)(std::vector<Route>& routes, void* context), void* context) {
  StateLock lock;
  if (!lock.ok()) return false;
  std::vector<Route> routes;
  if (!LoadRoutesLocked(routes)) return false;
  if (!change(routes, context)) return true;
  // A longer table would be written but then refused by ParseRoutes on the next load.
  if (routes.size() > kMaxRoutes) return false;
  return WriteFile(StateDir() + "/routes", FormatRoutes(routes));
}

// Failure to lock or load gives an empty list, which looks the same as an empty table.
std::vector<Route> Routes() {
  StateLock lock;
  std::vector<Route> routes;
  if (!lock.ok() || !LoadRoutesLocked(routes)) routes.clear();
  return routes;
}

bool SetRoutes(const std::vector<Route>& routes) {
  StateLock lock;
  if (!lock.ok() || routes.size() > kMaxRoutes) return false;
  return WriteFile(StateDir() + "/routes", FormatRoutes(routes));
}

}  // namespace qz::netsim
