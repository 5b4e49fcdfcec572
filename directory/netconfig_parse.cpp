#include "netconfig_parse.h"

#include "ip_text.h"
#include "shellbase/field_validators.h"

namespace qz::directory {
namespace {

// Splits text into lines (LF or CR LF), without their ends.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  bool Next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(pos_, end - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = end + 1;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// The text after the line's first ':', trimmed and cut to size; false when there is no ':'.
bool ValueOf(std::string_view line, std::string& value) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view v = TrimText(line.substr(colon + 1));
  value.assign(v.substr(0, kMaxToolValue));
  return true;
}

// Digits and dots only: the validator trims blanks and line ends and stops at a zero byte, and none
// of those may reach a command line.
bool IsAddress(const std::string& text) {
  return text.find_first_not_of("0123456789.") == std::string::npos && ValidateIPAddress(text.c_str()) == 0;
}

void KeepIfAddress(std::string& text) {
  if (!IsAddress(text)) text.clear();
}

bool IsHeader(std::string_view line, size_t n) {
  if (line.find("Ethernet") != std::string_view::npos) return true;
  const std::string number = std::to_string(n) + " ";
  return line.substr(0, number.size()) == number;
}

bool IsBlankChar(char c) { return c == ' ' || c == '\t'; }

std::string_view NextWord(std::string_view& rest) {
  while (!rest.empty() && IsBlankChar(rest.front())) rest.remove_prefix(1);
  size_t end = 0;
  while (end < rest.size() && !IsBlankChar(rest[end])) ++end;
  std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  return word;
}

}  // namespace

std::vector<AdapterRecord> ParseAdapterList(std::string_view output, const AddressRules& rules) {
  std::vector<AdapterRecord> adapters;
  if (output.size() > kMaxToolOutput) return adapters;
  LineReader reader(output);
  size_t n = 0;
  std::string_view line;
  while (adapters.size() < kMaxAdapters && reader.Next(line)) {
    if (!IsHeader(line, n)) continue;
    ++n;
    // The block: a line, the description, the physical address, a line, the IP address, the mask and
    // the gateway. A line missing or without ':' drops the adapter; the scan goes on after it.
    AdapterRecord a;
    std::string_view l;
    if (!reader.Next(l) || !reader.Next(l) || !ValueOf(l, a.description)) continue;
    if (!reader.Next(l) || !ValueOf(l, a.physicalAddress)) continue;
    if (!reader.Next(l) || !reader.Next(l) || !ValueOf(l, a.ipAddress)) continue;
    KeepIfAddress(a.ipAddress);
    if (!a.ipAddress.empty() && !IsUsableAddressText(a.ipAddress, rules.acceptAll, rules.ignored)) continue;
    if (!reader.Next(l) || !ValueOf(l, a.subnetMask)) continue;
    if (!reader.Next(l) || !ValueOf(l, a.gateway)) continue;
    KeepIfAddress(a.subnetMask);
    KeepIfAddress(a.gateway);
    a.dialUp = a.description.find("PPP Adapter") != std::string::npos;
    adapters.push_back(std::move(a));
  }
  return adapters;
}

std::vector<RouteRecord> ParseDefaultRoutes(std::string_view output) {
  std::vector<RouteRecord> routes;
  if (output.size() > kMaxToolOutput) return routes;
  LineReader reader(output);
  std::string_view line;
  while (routes.size() < kMaxSavedRoutes && reader.Next(line)) {
    std::string_view rest = line;
    while (!rest.empty() && IsBlankChar(rest.front())) rest.remove_prefix(1);
    if (rest.substr(0, 7) != "0.0.0.0") continue;
    NextWord(rest);
    RouteRecord r;
    r.netmask = std::string(NextWord(rest).substr(0, kMaxToolValue));
    r.gateway = std::string(NextWord(rest).substr(0, kMaxToolValue));
    // These words go back on the route tool's command line: only addresses pass.
    if (!IsAddress(r.netmask) || !IsAddress(r.gateway)) continue;
    routes.push_back(std::move(r));
  }
  return routes;
}

}  // namespace qz::directory
