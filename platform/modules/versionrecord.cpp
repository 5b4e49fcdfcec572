/*
 * Encodes a version record from the leaves up and walks one from the root down. BuildVersionRecord
 * has to finish the children first, because a parent copies their bytes and stores a length that
 * covers them. FindBlock goes the other way, one path part at a time, through Children and
 * ReadBlock, which check the stored lengths before anything relies on them. A Block holds offsets
 * into the record, not pointers, so later calls need the same record bytes.
 */
#include "modules/versionrecord.h"

#include <algorithm>

#include "base/codepage.h"
#include "resources/lebytes.h"

namespace qz::ver {
namespace {

constexpr size_t kBlockHeader = 6;
constexpr uint16_t kTypeBinary = 0;
constexpr uint16_t kTypeText = 1;

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
size_t Align4(size_t v) { return (v + 3) & ~size_t{3}; }

// Appends one block; `value` and `children` are already encoded. Returns false when it overflows.
bool PutBlock(std::vector<uint8_t>& out, std::u16string_view key, uint16_t type, uint16_t valueLength,
              std::span<const uint8_t> value, const std::vector<std::vector<uint8_t>>& children) {
  le::PadTo(out, 4);
  size_t start = out.size();
  // The length is not known until the children are in, so zero holds its place until Set16 below.
  le::Put16(out, 0);
  le::Put16(out, valueLength);
  le::Put16(out, type);
  for (char16_t c : key) le::Put16(out, c);
  le::Put16(out, 0);
  le::PadTo(out, 4);
  out.insert(out.end(), value.begin(), value.end());
  for (const auto& child : children) {
    // A child was padded relative to its own first byte, so it must start on a multiple of 4 here
    // for its inner alignment to hold.
    le::PadTo(out, 4);
    out.insert(out.end(), child.begin(), child.end());
  }
  // Padding between siblings counts in the parent's length but not in the child's, which is why
  // Children aligns again after each block.
  size_t length = out.size() - start;
  if (length > kMaxRecordSize) return false;
  le::Set16(out, start, static_cast<uint16_t>(length));
  return true;
}

std::optional<std::vector<uint8_t>> Encode(std::u16string_view key, uint16_t type, uint16_t valueLength,
                                           std::span<const uint8_t> value,
                                           const std::vector<std::vector<uint8_t>>& children = {}) {
  std::vector<uint8_t> out;
  if (!PutBlock(out, key, type, valueLength, value, children)) return std::nullopt;
  return out;
}

std::vector<uint8_t> FixedInfo(const VersionInfo& info) {
  auto ms = [](const VersionQuad& q) { return (static_cast<uint32_t>(q[0]) << 16) | q[1]; };
  auto ls = [](const VersionQuad& q) { return (static_cast<uint32_t>(q[2]) << 16) | q[3]; };
  std::vector<uint8_t> v;
  // The order is that of VS_FIXEDFILEINFO: 13 fields of 4 bytes make its 52.
  for (uint32_t field :
       {kFixedSignature, kFixedStrucVersion, ms(info.fileVersion), ls(info.fileVersion), ms(info.productVersion),
        ls(info.productVersion), 0x3Fu /* flags mask */, 0u, info.fileOs, info.fileType, 0u, 0u, 0u}) {
    le::Put32(v, field);
  }
  return v;
}

std::u16string Hex8(WORD language, WORD codePage) {
  static const char kDigits[] = "0123456789ABCDEF";
  uint32_t v = (static_cast<uint32_t>(language) << 16) | codePage;
  std::u16string s;
  // Highest nibble first: 0x0409 and 1252 (0x04E4) give "040904E4".
  for (int shift = 28; shift >= 0; shift -= 4) s.push_back(static_cast<char16_t>(kDigits[(v >> shift) & 0xF]));
  return s;
}

}  // namespace

std::optional<VersionQuad> ParseVersionText(std::string_view text) {
  VersionQuad q{};
  size_t field = 0;
  uint32_t value = 0;
  bool digits = false;
  // Runs one step past the end so that the last field is closed like one before a dot. "3.10"
  // gives {3, 10, 0, 0}; empty text, "1..2" and "1." fail for want of digits.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (!digits || field >= 4) return std::nullopt;
      q[field++] = static_cast<WORD>(value);
      value = 0;
      digits = false;
    } else if (text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<uint32_t>(text[i] - '0');
      // Checked after each digit, so the value never grows beyond 655359 and cannot wrap.
      if (value > 0xFFFF) return std::nullopt;
      digits = true;
    } else {
      return std::nullopt;
    }
  }
  return q;
}

std::optional<std::vector<uint8_t>> BuildVersionRecord(const VersionInfo& info) {
  std::vector<std::vector<uint8_t>> strings;
  for (const auto& [key, text] : info.strings) {
    std::u16string wide = Cp1252ToUtf16(text);
    // The terminator counts in the value length: "1.0" is stored as 4 characters, 8 bytes.
    wide.push_back(0);
    // 0x7FFF characters take 65534 bytes; Encode still refuses the block if header and key push it
    // over the limit.
    if (wide.size() > 0x7FFF) return std::nullopt;
    std::vector<uint8_t> value;
    for (char16_t c : wide) le::Put16(value, c);
    auto block = Encode(Cp1252ToUtf16(key), kTypeText, static_cast<uint16_t>(wide.size()), value);
    if (!block) return std::nullopt;
    strings.push_back(std::move(*block));
  }
  auto table = Encode(Hex8(info.language, info.codePage), kTypeText, 0, {}, strings);
  if (!table) return std::nullopt;
  auto stringInfo = Encode(u"StringFileInfo", kTypeText, 0, {}, {*table});

  std::vector<uint8_t> translation;
  le::Put16(translation, info.language);
  le::Put16(translation, info.codePage);
  // Binary, so the 4 is in bytes: language first, then code page.
  auto var = Encode(u"Translation", kTypeBinary, 4, translation);
  if (!stringInfo || !var) return std::nullopt;
  auto varInfo = Encode(u"VarFileInfo", kTypeText, 0, {}, {*var});
  if (!varInfo) return std::nullopt;
  std::vector<uint8_t> fixed = FixedInfo(info);
  return Encode(u"VS_VERSION_INFO", kTypeBinary, static_cast<uint16_t>(fixed.size()), fixed, {*stringInfo, *varInfo});
}

bool ReadBlock(std::span<const uint8_t> record, size_t at, size_t limit, Block& out) {
  // `limit` may come from a length stored in the record, so it is cut to the bytes really there.
  limit = std::min(limit, record.size());
  if (at % 4 || !le::Fits(at, kBlockHeader, limit)) return false;
  uint16_t length = le::U16(record, at);
  // A length below the header size would also stall Children, which steps forward by it.
  if (length < kBlockHeader || !le::Fits(at, length, limit)) return false;
  // From here on a failure leaves `out` partly filled; use it only after true.
  out = Block{};
  out.offset = at;
  out.end = at + length;
  out.valueLength = le::U16(record, at + 2);
  out.type = le::U16(record, at + 4);
  size_t pos = at + kBlockHeader;
  for (;;) {
    // The key's terminator must lie inside the block itself, not merely inside the record.
    if (pos + 2 > out.end) return false;
    char16_t c = le::U16(record, pos);
    pos += 2;
    if (c == 0) break;
    out.key.push_back(c);
  }
  // A key that ends just short of the block's end leaves no room to align into: an empty value then
  // sits at the end, never past it.
  out.valueOffset = std::min(Align4(pos), out.end);
  out.valueBytes = out.type == kTypeText ? size_t{out.valueLength} * 2 : out.valueLength;
  if (out.valueBytes && !le::Fits(out.valueOffset, out.valueBytes, out.end)) return false;
  out.childrenOffset = std::min(Align4(out.valueOffset + out.valueBytes), out.end);
  return true;
}

bool Children(std::span<const uint8_t> record, const Block& parent, std::vector<Block>& out) {
  out.clear();
  // Aligning after the last child may step past the parent's end, which simply ends the loop. A
  // parent without children gives true and an empty list.
  for (size_t at = parent.childrenOffset; at < parent.end;) {
    Block child;
    if (!ReadBlock(record, at, parent.end, child)) return false;
    out.push_back(std::move(child));
    at = Align4(out.back().end);
  }
  return true;
}

std::optional<Block> FindBlock(std::span<const uint8_t> record, std::string_view path) {
  Block block;
  // The root's stored length is the limit, so bytes after the record are ignored.
  if (record.size() < 2 || !ReadBlock(record, 0, le::U16(record, 0), block)) return std::nullopt;
  std::vector<Block> children;
  int depth = 0;
  size_t pos = 0;
  while (pos < path.size()) {
    // Separators are skipped singly, so "\" alone yields the root and doubled or trailing ones
    // change nothing.
    if (path[pos] == '\\') {
      ++pos;
      continue;
    }
    size_t stop = path.find('\\', pos);
    std::string_view part = path.substr(pos, stop == std::string_view::npos ? std::string_view::npos : stop - pos);
    pos += part.size();
    // All children are read before any key is compared, so one malformed sibling fails the lookup
    // even when the wanted block comes before it.
    if (++depth > kMaxDepth || !Children(record, block, children)) return std::nullopt;
    bool found = false;
    for (Block& child : children) {
      if (EqualNoCase1252(Utf16ToCp1252(child.key), part)) {
        // Moved out because the next level's Children call clears the vector; the first of several
        // equal keys wins.
        block = std::move(child);
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  return block;
}

}  // namespace qz::ver
