// The system's IP configuration tool: "winipcfg /all /batch <file>" writes the adapter list of the
// session's network to a file (without /batch, to the standard output). Each adapter's gateway is that
// of the first route to 0.0.0.0 through it in the session's routing table.
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "kernel/drivemap.h"
#include "netsim.h"

namespace {

std::string Dots(const char* label) {
  // The label padded with dot leaders to the value column.
  std::string line = std::string("\t") + label;
  while (line.size() < 29) line += line.size() % 2 ? " " : ".";
  return line + ": ";
}

std::string Report() {
  using namespace qz::netsim;
  const auto interfaces = Interfaces();
  const auto routes = Routes();
  std::string out = "\nIP Configuration\n\n";
  out += Dots("Host Name") + "\n";
  out += Dots("DNS Servers") + "\n";
  out += Dots("Node Type") + "Broadcast\n";
  out += Dots("IP Routing Enabled") + "No\n\n";
  int n = 0;
  for (const auto& f : interfaces) {
    std::string gateway;
    for (const auto& r : routes) {
      if (r.destination == 0 && r.interfaceAddress == f.address) {
        gateway = AddressText(r.gateway);
        break;
      }
    }
    out += std::to_string(n++) + (f.pointToPoint ? " PPP Adapter :\n\n" : " Ethernet Adapter :\n\n");
    out += Dots("Description") + (f.pointToPoint ? "PPP Adapter " : "") + f.name + "\n";
    out += Dots("Physical Address") + f.physicalAddress + "\n";
    out += Dots("DHCP Enabled") + "No\n";
    out += Dots("IP Address") + AddressText(f.address) + "\n";
    out += Dots("Subnet Mask") + AddressText(f.netmask) + "\n";
    out += Dots("Default Gateway") + gateway + "\n";
    out += Dots("Primary WINS Server") + "\n";
    out += Dots("Secondary WINS Server") + "\n\n";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (strcasecmp(argv[i], "/batch") == 0) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "winipcfg: /batch needs a file name\n");
        return 1;
      }
      file = argv[++i];
    } else if (strcasecmp(argv[i], "/all") != 0) {
      std::fprintf(stderr, "winipcfg: unknown option %s\n", argv[i]);
      return 1;
    }
  }
  const std::string report = Report();
  FILE* out = stdout;
  if (file) {
    const std::string host = qz::ToHostPath(file);
    out = host.empty() ? nullptr : std::fopen(host.c_str(), "wb");
    if (!out) {
      std::fprintf(stderr, "winipcfg: cannot write %s\n", file);
      return 1;
    }
  }
  const bool written = std::fwrite(report.data(), 1, report.size(), out) == report.size();
  if (file) return std::fclose(out) == 0 && written ? 0 : 1;
  return written ? 0 : 1;
}
