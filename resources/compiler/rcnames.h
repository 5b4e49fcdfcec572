// The Win32 constants a resource script may name in styles and ids (window, dialog and control styles,
// the standard dialog command ids), and the atoms of the predefined control classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qz::rc {

// The value of a constant named in a script, or nullopt. Names are case-sensitive, as in C.
std::optional<uint32_t> LookupConstant(std::string_view name);

// The class atom of a predefined control class ("Button" 0x80 ... "ComboBox" 0x85), compared without
// case; 0 for any other class.
uint16_t PredefinedClassAtom(std::string_view className);

}  // namespace qz::rc
