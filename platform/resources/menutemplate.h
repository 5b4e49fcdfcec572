// The Win32 menu template (a resource of type RT_MENU) read into a tree: a header of two words
// (version 0, header size), then items of a flags word, a command id (not for popups) and a
// zero-terminated UTF-16 text, a popup's items following it, MF_END marking the last of each level.
// Pure and bounded by the resource's size; the menus themselves are made from this tree.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qz::res {

inline constexpr uint16_t kMenuFlagPopup = 0x0010;
inline constexpr uint16_t kMenuFlagEnd = 0x0080;
inline constexpr int kMaxMenuDepth = 16;

struct MenuTemplateItem {
  uint16_t flags = 0;  // as stored, MF_END cleared
  uint16_t id = 0;     // 0 for popups
  std::u16string text;
  std::vector<MenuTemplateItem> children;  // a popup's items
  // A separator is stored as flags 0, id 0 and an empty text.
  bool IsSeparator() const { return flags == 0 && id == 0 && text.empty(); }
};

// The template's top-level items, or nullopt when it is cut short, nests deeper than kMaxMenuDepth,
// has a popup without items, or is not version 0.
std::optional<std::vector<MenuTemplateItem>> ParseMenuTemplate(std::span<const uint8_t> bytes);

}  // namespace qz::res
