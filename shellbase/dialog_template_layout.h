// Walking a dialog template's items, standard (DLGTEMPLATE) or extended (DLGTEMPLATEEX: version 1 and
// signature 0xFFFF), within the resource's size: every field and string must lie inside it, and
// creation data is skipped by its size.
// Pure; the fuzz target drives it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qz::shell {

struct DialogTemplateLayout {
  bool extended = false;
  // Offsets of the items from the template's start, in template order.
  std::vector<size_t> items;
};

inline constexpr size_t kStandardHeaderSize = 18;
inline constexpr size_t kExtendedHeaderSize = 26;
inline constexpr size_t kStandardItemSize = 18;
inline constexpr size_t kExtendedItemSize = 24;
inline constexpr uint32_t kDsSetFont = 0x40;

// The layout of a whole template, or nullopt when any part of it (header, a string, an item, its
// creation data) would run past `bytes`, or it claims more items than it holds.
std::optional<DialogTemplateLayout> ReadDialogTemplateLayout(std::span<const uint8_t> bytes);

}  // namespace qz::shell
