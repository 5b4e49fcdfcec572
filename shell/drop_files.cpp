/*
 * Turns the raw bytes of a dropped block into file names and packs names back into one flat list.
 * Read checks the head first, then walks the list one character unit at a time and gives either
 * the complete list or nothing. Join takes such a list and keeps no state.
 */
#include "drop_files.h"

#include <cstring>

#include "base/codepage.h"

namespace dropfiles {
namespace {

// Copied rather than cast, so the block needs no particular alignment.
DWORD Dword(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

std::optional<std::vector<std::string>> Read(const void* block, size_t size) {
  if (!block || size < kHeadSize) return std::nullopt;
  const auto* bytes = static_cast<const BYTE*>(block);
  const size_t offset = Dword(bytes);
  const bool wide = Dword(bytes + 16) != 0;
  if (offset < kHeadSize || offset >= size) return std::nullopt;
  const size_t unit = wide ? 2 : 1;
  std::vector<std::string> names;
  std::u16string name16;
  std::string name;
  for (size_t at = offset; at + unit <= size; at += unit) {
    char16_t c;
    if (wide) {
      std::memcpy(&c, bytes + at, 2);
    } else {
      c = static_cast<unsigned char>(bytes[at]);
    }
    if (c != 0) {
      // Tested before the character is added: a name of 259 units passes and the 260th unit
      // refuses the whole block.
      if ((wide ? name16.size() : name.size()) >= kMaxName) return std::nullopt;
      if (wide)
        name16.push_back(c);
      else
        name.push_back(static_cast<char>(c));
      continue;
    }
    const bool empty = wide ? name16.empty() : name.empty();
    // A zero right after a name's zero (or at the start) ends the list.
    if (empty) return names;
    if (names.size() >= kMaxFiles) return std::nullopt;
    names.push_back(wide ? qz::Utf16ToCp1252(name16) : name);
    name.clear();
    name16.clear();
  }
  // The block ran out before the closing zero, so the names gathered so far are dropped too.
  return std::nullopt;
}

std::string Join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    out += n;
    out.push_back('\0');
  }
  out.push_back('\0');
  return out;
}

}  // namespace dropfiles
