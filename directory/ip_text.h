// Dotted IPv4 text: the shell's address validator and the rules that decide which local addresses the
// program may use. Pure functions of their arguments.
#pragma once

#include <string>
#include <string_view>

namespace qz::directory {

// Trims `text` (blanks, tabs, line ends) on both sides.
std::string_view TrimText(std::string_view text);

}  // namespace qz::directory

// 0 for a dotted IPv4 address (trimmed first); 1 longer than 15 characters, 2 empty or null, 4 a
// character other than digits and dots, a part of 256 or more, or fewer than four parts. A part is read
// as decimal up to the next dot (empty reads 0), so "1..2.3" and "1.2.3.4.5" pass; either way the text
// holds only digits and dots.
int ValidateIPAddress(const char* text);

namespace qz::directory {

// Whether an address may be used as a local address or gateway: without `acceptAll`, the number before
// the first dot must be 8 or more (text without a dot is unusable), except for "0.0.0.0"; "127.0.0.1"
// and `ignored` (when not empty) are never usable.
bool IsUsableAddressText(std::string_view text, bool acceptAll, std::string_view ignored);

}  // namespace qz::directory
