// What the stand-in browser reads and records: the address of an internet-shortcut file and the one
// line the log keeps for an address. Pure and bounded, for the browser and its fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qzbrowse {

// A shortcut file larger than this is not one.
inline constexpr size_t kMaxShortcutBytes = 64 * 1024;
// The longest address kept; a longer one is refused.
inline constexpr size_t kMaxAddress = 2048;

// The "URL=" value of the "[InternetShortcut]" section (section and key in any case, lines ending in
// CR LF or LF, blanks around the value dropped). None when the file is too large, the section or key
// is missing, or the value is empty, too long or holds a control character.
std::optional<std::string> ShortcutAddress(const uint8_t* data, size_t size);

// The address as its log line holds it: control characters (and DEL) as "%XX", cut to kMaxAddress.
std::string LogLine(std::string_view address);

}  // namespace qzbrowse
