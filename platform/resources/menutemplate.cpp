/*
 * Reads a menu template by recursive descent, one ReadLevel call per popup level. All levels
 * advance the same offset, so when a popup's items end the parent carries on right after them; any
 * failure discards the whole tree.
 */
#include "resources/menutemplate.h"

#include "resources/lebytes.h"

namespace qz::res {
namespace {

bool ReadLevel(std::span<const uint8_t> b, size_t& at, int depth, std::vector<MenuTemplateItem>& out) {
  if (depth > kMaxMenuDepth) return false;
  for (;;) {
    if (!le::Fits(at, 2, b.size())) return false;
    MenuTemplateItem item;
    uint16_t flags = le::U16(b, at);
    at += 2;
    if (!(flags & kMenuFlagPopup)) {
      if (!le::Fits(at, 2, b.size())) return false;
      item.id = le::U16(b, at);
      at += 2;
    }
    for (;;) {
      if (!le::Fits(at, 2, b.size())) return false;
      char16_t c = le::U16(b, at);
      at += 2;
      if (c == 0) break;
      item.text += c;
    }
    item.flags = static_cast<uint16_t>(flags & ~kMenuFlagEnd);
    if ((flags & kMenuFlagPopup) && !ReadLevel(b, at, depth + 1, item.children)) return false;
    out.push_back(std::move(item));
    if (flags & kMenuFlagEnd) return true;
  }
}

}  // namespace

std::optional<std::vector<MenuTemplateItem>> ParseMenuTemplate(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4 || le::U16(bytes, 0) != 0) return std::nullopt;
  // The header size word counts the bytes after the first four. A value past the end needs no test
  // here, since ReadLevel's first bounds check refuses it.
  size_t at = 4 + le::U16(bytes, 2);
  std::vector<MenuTemplateItem> items;
  if (!ReadLevel(bytes, at, 0, items)) return std::nullopt;
  return items;
}

}  // namespace qz::res
