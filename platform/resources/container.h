// The resource container: this platform's own file format for a module's resources (strings,
// dialogs, menus, bitmaps, cursors, icons, raw data, the version record). A data module is such a file;
// every ELF binary carries one in its ".qzrsrc" section.
//
// Layout, little-endian, offsets from the start of the container:
//   header (32 bytes)
//     0  "QZRC"            magic
//     4  u16 version       kFormatVersion
//     6  u16 header size   32
//     8  u32 entry count   at most kMaxEntries
//    12  u32 entry table   offset of the first entry
//    16  u32 string pool   offset
//    20  u32 pool size     bytes
//    24  u32 total size    bytes of the whole container (a section may be padded beyond it)
//    28  u32 reserved      0
//   entry (24 bytes each)
//     0  u32 type          id-or-name: bit 31 clear = integer id 1..65535; set = pool offset of a name
//     4  u32 name          id-or-name, as type
//     8  u16 language      LANGID
//    10  u16 reserved
//    12  u32 data offset
//    16  u32 data size
//    20  u32 reserved
//   string pool: names as u16 length + that many code page 1252 bytes (no terminator)
//   data: each resource's bytes, 8-byte aligned by the writer
//
// Thread safety: a parsed container is immutable and may be shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/wintypes.h"
#include "resources/restypes.h"

namespace qz::res {

inline constexpr char kMagic[4] = {'Q', 'Z', 'R', 'C'};
inline constexpr uint16_t kFormatVersion = 1;
inline constexpr uint32_t kHeaderSize = 32;
inline constexpr uint32_t kEntrySize = 24;
inline constexpr uint32_t kMaxEntries = 65536;
inline constexpr uint32_t kMaxNameLength = 255;
inline constexpr uint64_t kMaxContainerSize = 256u * 1024 * 1024;
inline constexpr uint32_t kNameFlag = 0x80000000u;

// A resource type or name: an integer id (1..65535) or a text name compared case-insensitively.
class ResourceId {
 public:
  ResourceId() = default;
  static ResourceId Id(WORD id);
  static ResourceId Name(std::string_view name);
  // From a Win32 argument: MAKEINTRESOURCE(n) or a name; "#123" means the id 123. Null for a null
  // pointer, id 0, or a name that is empty or longer than kMaxNameLength.
  static std::optional<ResourceId> FromArg(const char* arg);

  bool IsId() const { return name_.empty(); }
  WORD id() const { return id_; }
  const std::string& name() const { return name_; }
  bool Matches(const ResourceId& other) const;
  // A text that equals another id's exactly when the two match ("#12" for ids, folded names otherwise).
  const std::string& Key() const { return key_; }

 private:
  WORD id_ = 0;
  std::string name_;
  std::string key_;
};

struct ResourceEntry {
  ResourceId type;
  ResourceId name;
  WORD language = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
};

class ResourceContainer {
 public:
  // Checks the whole container before anything is used: bad magic or version, counts, offsets, sizes
  // or names outside their bounds give null and a reason in `error`.
  static std::shared_ptr<const ResourceContainer> Parse(std::vector<uint8_t> bytes, std::string* error = nullptr);
  // True when the bytes start with the container's magic (a cheap test before Parse).
  static bool HasMagic(std::span<const uint8_t> bytes);

  const std::vector<ResourceEntry>& Entries() const { return entries_; }
  std::span<const uint8_t> Data(const ResourceEntry& entry) const;

  // Index of the resource, or -1 with a Win32 error (ERROR_RESOURCE_TYPE_NOT_FOUND,
  // ERROR_RESOURCE_NAME_NOT_FOUND, ERROR_RESOURCE_LANG_NOT_FOUND). Without a language: language
  // neutral first, then US English, then English of any kind, then the first of that type and name.
  int Find(const ResourceId& type, const ResourceId& name, std::optional<WORD> language, LONG* error) const;

 private:
  ResourceContainer() = default;
  std::vector<uint8_t> bytes_;
  std::vector<ResourceEntry> entries_;
  // Entry indices by type and name key, in file order; and the type keys present.
  std::unordered_map<std::string, std::vector<int>> index_;
  std::unordered_map<std::string, int> types_;
};

// String resources sit in blocks of 16 (block n + 1 holds ids 16n .. 16n + 15): each entry a WORD count
// of UTF-16 characters followed by them. The entry at `index` (0..15); nullopt when the block ends
// before it or its count runs past the block.
inline constexpr unsigned kStringsPerBlock = 16;
std::optional<std::u16string> StringFromBlock(std::span<const uint8_t> block, unsigned index);

// Writes a container. Not thread-safe.
class ResourceContainerBuilder {
 public:
  // False when the same type, name and language is already there, or the id or name is invalid.
  bool Add(const ResourceId& type, const ResourceId& name, WORD language, std::span<const uint8_t> data);
  std::vector<uint8_t> Build() const;

 private:
  struct Item {
    ResourceEntry entry;
    std::vector<uint8_t> data;
  };
  std::vector<Item> items_;
};

}  // namespace qz::res
