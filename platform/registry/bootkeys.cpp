/*
 * Turns the text of /proc/cpuinfo into the registry keys that describe the machine at boot.
 * BootKeys reads the file and hands its text to BootKeysFrom, which looks fields up by name in the
 * first processor's block and encodes them as the bytes a REG_SZ or REG_DWORD value is stored as.
 * Nothing is written to the registry here: the caller gets a list of keys. Missing input still
 * yields keys, filled with fallback values.
 */
#include "registry/bootkeys.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/codepage.h"
#include "registry/registry.h"

namespace qz::registry {
namespace {

// The value of "field : value" in the first processor's block, or empty.
std::string CpuField(std::string_view cpuinfo, std::string_view field) {
  size_t pos = 0;
  while (pos < cpuinfo.size()) {
    size_t end = cpuinfo.find('\n', pos);
    if (end == std::string_view::npos) end = cpuinfo.size();
    std::string_view line = cpuinfo.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) break;  // the end of the first processor's block
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    // The whole name must match, so "model" does not pick up the "model name" line.
    if (name != field) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return std::string(value.substr(0, 256));
  }
  return {};
}

// The text comes in as UTF-8 and passes through 1252 before it is widened. "A" is stored as 41 00,
// then the terminator 00 00.
BootValue Text(std::u16string name, const std::string& ansi) {
  std::u16string wide = Cp1252ToUtf16(Utf8ToCp1252(ansi));
  std::string data;
  for (char16_t c : wide) {
    data.push_back(static_cast<char>(c & 0xFF));
    data.push_back(static_cast<char>(c >> 8));
  }
  data.append(2, '\0');
  return BootValue{std::move(name), REG_SZ, std::move(data)};
}

BootValue Dword(std::u16string name, DWORD v) {
  std::string data(4, '\0');
  // Lowest byte first, whatever the host's own order: 2893 (0x0B4D) is stored as 4D 0B 00 00.
  for (int i = 0; i < 4; ++i) data[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return BootValue{std::move(name), REG_DWORD, std::move(data)};
}

// A decimal field; 0 when it is missing, malformed or out of range.
int Number(const std::string& s) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end != s.data() ? v : 0;
}

}  // namespace

std::vector<BootKey> BootKeysFrom(std::string_view cpuinfo) {
  std::string vendor = CpuField(cpuinfo, "vendor_id");
  if (vendor.empty()) vendor = "Unknown";
  std::ostringstream id;
  id << "x86 Family " << Number(CpuField(cpuinfo, "cpu family")) << " Model " << Number(CpuField(cpuinfo, "model"))
     << " Stepping " << Number(CpuField(cpuinfo, "stepping"));

  BootKey cpu{BootRoot::LocalMachine, {u"HARDWARE", u"DESCRIPTION", u"System", u"CentralProcessor", u"0"}, {}};
  cpu.values.push_back(Text(u"VendorIdentifier", vendor));
  cpu.values.push_back(Text(u"Identifier", id.str()));
  std::string mhz = CpuField(cpuinfo, "cpu MHz");
  if (!mhz.empty()) {
    double v = std::strtod(mhz.c_str(), nullptr);
    // "2893.202" becomes 2893. The range is checked before the conversion, so the result always
    // fits a DWORD; without a usable clock the value is left out.
    if (v > 0 && v < 1e6) cpu.values.push_back(Dword(u"~MHz", static_cast<DWORD>(std::lround(v))));
  }
  std::vector<BootKey> keys;
  keys.push_back(std::move(cpu));
  // Only an explicit "no" drops this key; a missing field counts as present.
  if (CpuField(cpuinfo, "fpu") != "no") {
    keys.push_back(BootKey{BootRoot::LocalMachine,
                           {u"HARDWARE", u"DESCRIPTION", u"System", u"FloatingPointProcessor", u"0"},
                           {Text(u"Identifier", id.str())}});
  }
  // Device nodes are listed here as they arrive; at boot there are none.
  keys.push_back(BootKey{BootRoot::DynData, {u"Config Manager", u"Enum"}, {}});
  return keys;
}

std::vector<BootKey> BootKeys() {
  std::ifstream in("/proc/cpuinfo");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return BootKeysFrom(text);
}

}  // namespace qz::registry
