// Dotted IPv4 text: the rules that decide which local addresses the program may use (the address itself
// is checked by the shell's ValidateIPAddress). Pure functions of their arguments.
#pragma once

#include <string>
#include <string_view>

namespace qz::directory {

// Trims `text` (blanks, tabs, line ends) on both sides.
std::string_view TrimText(std::string_view text);

// Whether an address may be used as a local address or gateway: without `acceptAll`, the number before
// the first dot must be 8 or more (text without a dot is unusable), except for "0.0.0.0"; "127.0.0.1"
// and `ignored` (when not empty) are never usable.
bool IsUsableAddressText(std::string_view text, bool acceptAll, std::string_view ignored);

}  // namespace qz::directory
