// Readers of the system network tools' output: the adapter list of "winipcfg /all /batch" and the
// default routes of "route print 0.0.0.0". Pure functions of the text; every value they return has
// been bounded and, where it is an address, validated, so it may be put on a command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qz::directory {

// Output larger than this is not read at all; the tools print a few kilobytes.
inline constexpr size_t kMaxToolOutput = 64 * 1024;
// Values longer than this are cut (an adapter's description, its physical address).
inline constexpr size_t kMaxToolValue = 255;
inline constexpr size_t kMaxAdapters = 32;
inline constexpr size_t kMaxSavedRoutes = 16;

struct AdapterRecord {
  std::string description;
  std::string physicalAddress;
  std::string ipAddress;   // empty or a valid dotted address
  std::string subnetMask;  // empty or a valid dotted address
  std::string gateway;     // empty or a valid dotted address
  bool dialUp = false;     // the description names a PPP adapter
};

struct AddressRules {
  bool acceptAll = false;  // addresses whose first number is below 8 are allowed
  std::string ignored;     // never used when not empty
};

// The adapter blocks of the tool's output in order. An adapter whose address is set but not usable
// under `rules` is left out; a block cut short or with a value line lacking ':' is dropped.
std::vector<AdapterRecord> ParseAdapterList(std::string_view output, const AddressRules& rules);

struct RouteRecord {
  std::string netmask;  // a valid dotted address
  std::string gateway;  // a valid dotted address
};

// The default routes ("0.0.0.0" lines) of the route tool's output in order; lines whose mask or
// gateway word is missing or not an address are skipped.
std::vector<RouteRecord> ParseDefaultRoutes(std::string_view output);

}  // namespace qz::directory
