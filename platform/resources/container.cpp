/*
 * Turns the bytes of a resource container into a lookup structure and back. Parse checks header,
 * table, names and data ranges against the declared total before it hands out a container, so Find
 * and Data can use stored indices and offsets without checking again. Type and name ids are
 * reduced to text keys, which Parse files in two maps and Find looks up. The builder collects
 * items through Add, then Build lays them out as header, entry table, string pool and data, the
 * layout Parse reads.
 */
#include "resources/container.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/codepage.h"
#include "base/winerror.h"
#include "resources/lebytes.h"
#include "resources/restypes.h"

namespace qz::res {
namespace {

// Returns false so that a caller can record the reason and leave in one statement; a null `error`
// just drops the reason.
bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

std::shared_ptr<const ResourceContainer> Refuse(std::string* error, const char* why) {
  Fail(error, why);
  return nullptr;
}

// Reads one id-or-name field; names are read from the pool and checked against its bounds.
bool ReadId(uint32_t raw, std::span<const uint8_t> pool, ResourceId& out, std::string* error) {
  if (!(raw & kNameFlag)) {
    // Zero is refused because it is also the value of an id that was never set.
    if (raw == 0 || raw > 0xFFFF) return Fail(error, "resource id out of range");
    out = ResourceId::Id(static_cast<WORD>(raw));
    return true;
  }
  // The offset is at most 0x7FFFFFFF once the flag is cleared, so adding 2 below cannot wrap
  // around in 32 bits.
  uint32_t at = raw & ~kNameFlag;
  if (!le::Fits(at, 2, pool.size())) return Fail(error, "resource name outside the string pool");
  uint16_t length = le::U16(pool, at);
  if (length == 0 || length > kMaxNameLength) return Fail(error, "resource name length out of range");
  if (!le::Fits(at + 2u, length, pool.size())) return Fail(error, "resource name runs past the string pool");
  out = ResourceId::Name(std::string_view(reinterpret_cast<const char*>(pool.data() + at + 2), length));
  return true;
}

// Length-prefixed, so no pair of names can run together into another pair's key.
std::string IndexKey(const ResourceId& type, const ResourceId& name) {
  // Type key "AB" with name key "C" gives "2:ABC", while "A" with "BC" gives "1:ABC".
  return std::to_string(type.Key().size()) + ':' + type.Key() + name.Key();
}

}  // namespace

ResourceId ResourceId::Id(WORD id) {
  ResourceId r;
  r.id_ = id;
  // The longest text is "#65535", seven bytes with its terminator.
  char key[8];
  std::snprintf(key, sizeof key, "#%u", static_cast<unsigned>(id));
  r.key_ = key;
  return r;
}

// Keeps the spelling as given for writing out and a folded copy for comparing. The name must not
// be empty: IsId tests for an empty name_, so such an id would pass for integer id 0.
ResourceId ResourceId::Name(std::string_view name) {
  ResourceId r;
  r.name_ = std::string(name);
  r.key_ = FoldCp1252(name);
  return r;
}

std::optional<ResourceId> ResourceId::FromArg(const char* arg) {
  if (IS_INTRESOURCE(arg)) {
    auto id = static_cast<WORD>(reinterpret_cast<uintptr_t>(arg));
    if (id == 0) return std::nullopt;
    return Id(id);
  }
  // The scan stops after 256 bytes, so an overlong or unterminated argument yields a length of 256
  // and is refused on the next line.
  std::string_view text(arg, strnlen(arg, kMaxNameLength + 1));
  if (text.empty() || text.size() > kMaxNameLength) return std::nullopt;
  if (text[0] == '#') {
    uint32_t value = 0;
    // At most five digits are let through, so `value` stays at or below 99999 and cannot overflow
    // before the range check. "#00012" gives id 12; "#12x" is refused rather than treated as a
    // name.
    if (text.size() < 2 || text.size() > 6) return std::nullopt;
    for (char c : text.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value == 0 || value > 0xFFFF) return std::nullopt;
    return Id(static_cast<WORD>(value));
  }
  return Name(text);
}

// An integer id and a name never match each other; two names match on their folded keys, so case
// does not matter.
bool ResourceId::Matches(const ResourceId& other) const {
  if (IsId() != other.IsId()) return false;
  return IsId() ? id_ == other.id_ : key_ == other.key_;
}

bool ResourceContainer::HasMagic(std::span<const uint8_t> bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), kMagic, 4) == 0;
}

std::shared_ptr<const ResourceContainer> ResourceContainer::Parse(std::vector<uint8_t> bytes, std::string* error) {
  std::span<const uint8_t> b(bytes);
  if (b.size() < kHeaderSize) return Refuse(error, "shorter than the container header");
  if (!HasMagic(b)) return Refuse(error, "not a resource container");
  if (le::U16(b, 4) != kFormatVersion) return Refuse(error, "unknown container version");
  if (le::U16(b, 6) != kHeaderSize) return Refuse(error, "unexpected header size");
  uint32_t count = le::U32(b, 8);
  uint32_t tableAt = le::U32(b, 12);
  uint32_t poolAt = le::U32(b, 16);
  uint32_t poolSize = le::U32(b, 20);
  uint32_t total = le::U32(b, 24);
  // The buffer may be longer than the declared total, as with a padded section. From here on
  // ranges are checked against `total`, not the buffer, so no entry can point into the padding.
  if (total < kHeaderSize || total > b.size() || total > kMaxContainerSize) {
    return Refuse(error, "container size does not match its bytes");
  }
  // This limit comes before the reserve below, so a false count cannot force a huge allocation.
  if (count > kMaxEntries) return Refuse(error, "too many entries");
  if (!le::Fits(tableAt, uint64_t{count} * kEntrySize, total) || (count && tableAt < kHeaderSize)) {
    return Refuse(error, "entry table outside the container");
  }
  if (!le::Fits(poolAt, poolSize, total)) return Refuse(error, "string pool outside the container");

  // The constructor is private, which std::make_shared could not call.
  auto container = std::shared_ptr<ResourceContainer>(new ResourceContainer);
  std::span<const uint8_t> pool = b.subspan(poolAt, poolSize);
  container->entries_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    size_t at = tableAt + size_t{i} * kEntrySize;
    ResourceEntry entry;
    if (!ReadId(le::U32(b, at), pool, entry.type, error) || !ReadId(le::U32(b, at + 4), pool, entry.name, error)) {
      // ReadId has already stored the reason, so Refuse is not needed here.
      return nullptr;
    }
    entry.language = le::U16(b, at + 8);
    entry.offset = le::U32(b, at + 12);
    entry.size = le::U32(b, at + 16);
    if (!le::Fits(entry.offset, entry.size, total)) return Refuse(error, "resource data outside the container");
    // Indices are added in rising order, which is what makes "first" in Find mean first in the
    // file. The keys must be taken before the entry is moved away below.
    container->index_[IndexKey(entry.type, entry.name)].push_back(static_cast<int>(i));
    container->types_[entry.type.Key()] = 1;
    container->entries_.push_back(std::move(entry));
  }
  // Drops the padding past the declared total; entry offsets count from the container's start and
  // stay valid.
  bytes.resize(total);
  container->bytes_ = std::move(bytes);
  return container;
}

// The entry must come from this container, since its range was checked only against these bytes.
// The span is a view and lasts no longer than the container.
std::span<const uint8_t> ResourceContainer::Data(const ResourceEntry& entry) const {
  return std::span<const uint8_t>(bytes_).subspan(entry.offset, entry.size);
}

// One pass notes the first entry for each preference, then the best is picked. With languages
// 0x0407, 0x0809 and 0x0409 in that order, no language given finds index 2 (US English), and
// 0x0407 finds index 0. A given language has no fallback, so 0x040C returns -1 with the language
// error. On success `error` is left untouched.
int ResourceContainer::Find(const ResourceId& type, const ResourceId& name, std::optional<WORD> language,
                            LONG* error) const {
  auto it = index_.find(IndexKey(type, name));
  int exact = -1, neutral = -1, usEnglish = -1, english = -1, first = -1;
  if (it != index_.end()) {
    for (int index : it->second) {
      const ResourceEntry& e = entries_[static_cast<size_t>(index)];
      auto note = [index](int& slot) {
        if (slot < 0) slot = index;
      };
      if (language && e.language == *language) note(exact);
      if (e.language == MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)) note(neutral);
      if (e.language == MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)) note(usEnglish);
      if (PRIMARYLANGID(e.language) == LANG_ENGLISH) note(english);
      note(first);
    }
  }
  bool typeSeen = types_.count(type.Key()) != 0;
  int found = language ? exact : neutral >= 0 ? neutral : usEnglish >= 0 ? usEnglish : english >= 0 ? english : first;
  if (found < 0 && error) {
    *error = !typeSeen   ? ERROR_RESOURCE_TYPE_NOT_FOUND
             : first < 0 ? ERROR_RESOURCE_NAME_NOT_FOUND
                         : ERROR_RESOURCE_LANG_NOT_FOUND;
  }
  return found;
}

// Entries vary in length, so the walk steps over each one before `index`. If entry 0 holds two
// characters, entry 1 starts at byte 2 + 2 * 2 = 6. A count of zero gives an empty string, which
// is distinct from nullopt.
std::optional<std::u16string> StringFromBlock(std::span<const uint8_t> block, unsigned index) {
  if (index >= kStringsPerBlock) return std::nullopt;
  size_t at = 0;
  for (unsigned i = 0;; ++i) {
    if (!le::Fits(at, 2, block.size())) return std::nullopt;
    size_t chars = le::U16(block, at);
    if (!le::Fits(at + 2, chars * 2, block.size())) return std::nullopt;
    if (i == index) {
      std::u16string text(chars, u'\0');
      for (size_t c = 0; c < chars; ++c) text[c] = le::U16(block, at + 2 + c * 2);
      return text;
    }
    at += 2 + chars * 2;
  }
}

bool ResourceContainerBuilder::Add(const ResourceId& type, const ResourceId& name, WORD language,
                                   std::span<const uint8_t> data) {
  for (const ResourceId* id : {&type, &name}) {
    if (id->IsId() ? id->id() == 0 : id->name().size() > kMaxNameLength) return false;
  }
  if (items_.size() >= kMaxEntries) return false;
  // Matches ignores case, so names differing only in case count as duplicates within one language.
  for (const Item& item : items_) {
    if (item.entry.type.Matches(type) && item.entry.name.Matches(name) && item.entry.language == language) {
      return false;
    }
  }
  Item item;
  item.entry.type = type;
  item.entry.name = name;
  item.entry.language = language;
  item.data.assign(data.begin(), data.end());
  items_.push_back(std::move(item));
  return true;
}

std::vector<uint8_t> ResourceContainerBuilder::Build() const {
  std::vector<uint8_t> pool;
  auto idField = [&pool](const ResourceId& id) -> uint32_t {
    if (id.IsId()) return id.id();
    // The offset is taken before the name is appended. A first name of four bytes gets 0x80000000
    // and takes six bytes of pool, so the next gets 0x80000006.
    auto at = static_cast<uint32_t>(pool.size());
    le::Put16(pool, static_cast<uint16_t>(id.name().size()));
    pool.insert(pool.end(), id.name().begin(), id.name().end());
    return at | kNameFlag;
  };
  std::vector<uint8_t> table;
  std::vector<uint32_t> dataOffsetAt;
  for (const Item& item : items_) {
    le::Put32(table, idField(item.entry.type));
    le::Put32(table, idField(item.entry.name));
    le::Put16(table, item.entry.language);
    le::Put16(table, 0);
    // Data positions are unknown until table and pool are sized, so a zero is written and its
    // place remembered: 12 for the first entry, 36 for the second.
    dataOffsetAt.push_back(static_cast<uint32_t>(table.size()));
    le::Put32(table, 0);
    le::Put32(table, static_cast<uint32_t>(item.data.size()));
    le::Put32(table, 0);
  }

  const auto tableAt = kHeaderSize;
  const auto poolAt = static_cast<uint32_t>(kHeaderSize + table.size());
  // Zero filling also supplies the reserved header field at 28, which is not set explicitly.
  std::vector<uint8_t> out(poolAt + pool.size(), 0);
  std::memcpy(out.data(), kMagic, 4);
  le::Set16(out, 4, kFormatVersion);
  le::Set16(out, 6, kHeaderSize);
  le::Set32(out, 8, static_cast<uint32_t>(items_.size()));
  le::Set32(out, 12, tableAt);
  le::Set32(out, 16, poolAt);
  le::Set32(out, 20, static_cast<uint32_t>(pool.size()));
  std::copy(table.begin(), table.end(), out.begin() + tableAt);
  std::copy(pool.begin(), pool.end(), out.begin() + poolAt);
  for (size_t i = 0; i < items_.size(); ++i) {
    // Padding must come before the size is read as the data offset. With one entry and a six-byte
    // pool, the pool ends at 32 + 24 + 6 = 62 and the data starts at 64.
    le::PadTo(out, 8);
    le::Set32(out, tableAt + dataOffsetAt[i], static_cast<uint32_t>(out.size()));
    out.insert(out.end(), items_[i].data.begin(), items_[i].data.end());
  }
  le::PadTo(out, 8);
  // Set last, because the total includes all data and the final padding.
  le::Set32(out, 24, static_cast<uint32_t>(out.size()));
  return out;
}

}  // namespace qz::res
