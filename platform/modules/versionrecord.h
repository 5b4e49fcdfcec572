// The version record (VS_VERSIONINFO) in its Win32 binary layout: a tree of blocks, each
//   WORD wLength (the block with its children), WORD wValueLength (bytes, or characters for text),
//   WORD wType (0 binary, 1 text), the UTF-16 key with its terminator, padding to 4, the value,
//   padding to 4, the children (each starting on a 4-byte boundary).
// The root holds VS_FIXEDFILEINFO; its children are StringFileInfo (one table per language and code
// page, e.g. "040904E4") and VarFileInfo\Translation. Building and walking only; the Ver* functions
// are in version.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/wintypes.h"

namespace qz::ver {

inline constexpr uint32_t kFixedSignature = 0xFEEF04BDu;
inline constexpr uint32_t kFixedStrucVersion = 0x00010000u;
inline constexpr uint32_t kFixedInfoSize = 52;
inline constexpr size_t kMaxRecordSize = 0xFFFF;
inline constexpr int kMaxDepth = 8;

using VersionQuad = std::array<WORD, 4>;
// "3.3.0.0" (one to four fields, missing ones 0); nullopt for anything else.
std::optional<VersionQuad> ParseVersionText(std::string_view text);

struct VersionInfo {
  VersionQuad fileVersion{};
  VersionQuad productVersion{};
  DWORD fileOs = 0;
  DWORD fileType = 0;
  WORD language = 0x0409;
  WORD codePage = 1252;
  // Code page 1252 texts of the string table, in order (CompanyName, FileDescription, ...).
  std::vector<std::pair<std::string, std::string>> strings;
};
// Nullopt when the record would exceed the 16-bit block length.
std::optional<std::vector<uint8_t>> BuildVersionRecord(const VersionInfo& info);

struct Block {
  size_t offset = 0;         // of the block in the record
  size_t end = 0;            // offset + wLength
  uint16_t valueLength = 0;  // as stored
  uint16_t type = 0;
  std::u16string key;
  size_t valueOffset = 0;
  size_t valueBytes = 0;  // valueLength in bytes (text counts characters)
  size_t childrenOffset = 0;
};
// Reads the block at `at`, which must end within `limit`; false when it does not fit or is malformed.
bool ReadBlock(std::span<const uint8_t> record, size_t at, size_t limit, Block& out);
// The children of a block; false when one of them is malformed.
bool Children(std::span<const uint8_t> record, const Block& parent, std::vector<Block>& out);
// The block a query path names ("\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904E4\\X"),
// keys compared case-insensitively; nullopt when absent or malformed.
std::optional<Block> FindBlock(std::span<const uint8_t> record, std::string_view path);

}  // namespace qz::ver
