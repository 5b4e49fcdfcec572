// The file list of a dropped DROPFILES block: a 20-byte head (the list's offset, the drop point, the
// non-client flag, the wide flag) and, at the offset, names each ended by a zero and the list by a second
// zero, in code page 1252 or UTF-16. Everything is read within the block's size: an offset inside the
// head or past the end, or a list without its double zero, is refused.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/wintypes.h"

namespace dropfiles {

inline constexpr size_t kHeadSize = 20;
// A longer name than a path can be is refused rather than passed on.
inline constexpr size_t kMaxName = 259;
inline constexpr size_t kMaxFiles = 4096;

// The names, in code page 1252; none when the block is malformed.
std::optional<std::vector<std::string>> Read(const void* block, size_t size);

// The names as one double-zero list ("a\0b\0\0"), as the dialog takes them.
std::string Join(const std::vector<std::string>& names);

}  // namespace dropfiles
