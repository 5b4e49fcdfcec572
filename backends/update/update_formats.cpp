/*
 * Parses untrusted text and bytes into checked values, and writes the matching archive header. The
 * manifest parser looks up four values in one section and passes the version on to the version
 * parser. The archive reader walks block by block, checking each header before it trusts the size
 * that leads to the next one, and records where data lies instead of copying it. A single bad
 * value discards the whole result, so callers never get a partial one.
 */
#include "update_formats.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "kernel/inidocument.h"

namespace qzupdate {
namespace {

// Refuses empty text, so the number conversions behind this check get at least one digit.
bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An octal field: leading spaces, at least one digit, then only NULs or spaces.
std::optional<uint64_t> Octal(std::string_view field) {
  size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  uint64_t value = 0;
  size_t digits = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) value = value * 8 + (field[i] - '0');
  // Eleven digits reach at most 8^11 - 1 = 8589934591, so size arithmetic in 64 bits cannot
  // overflow later.
  if (digits == 0 || digits > 11) return std::nullopt;
  for (; i < field.size(); ++i) {
    if (field[i] != '\0' && field[i] != ' ') return std::nullopt;
  }
  return value;
}

// A name may fill its field with no NUL; find then gives npos, and the minimum turns that into the
// whole field.
std::string_view CString(std::string_view field) { return field.substr(0, std::min(field.find('\0'), field.size())); }

// A relative path that stays inside its folder: non-empty components of printable characters, none
// "." or "..", no drive, no backslash.
bool IsSafePath(std::string_view path) {
  if (path.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    // A leading, doubled or trailing slash yields an empty part, so "/a", "a//b" and "a/" all end
    // here.
    if (part.empty() || part == "." || part == ".." || part.size() > kMaxPathComponent) return false;
    // Read as unsigned, bytes from 0x80 up pass; as negative chars they would fall below 0x20.
    for (unsigned char c : part) {
      if (c < 0x20 || c == 0x7f || c == '\\' || c == ':') return false;
    }
    if (end == path.size()) return true;
    start = end + 1;
  }
}

// Folds ASCII letters only; other bytes must match exactly to count as the same path.
std::string Folded(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool Refuse(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

// Fills from the right, three bits a digit: 0644 in a width of 8 becomes "0000644" and a NUL. The
// value must be below 8^(width - 1), as higher digits are dropped.
void WriteOctal(char* field, size_t width, uint64_t value) {
  // width - 1 digits and a NUL.
  for (size_t i = width - 1; i-- > 0; value >>= 3) field[i] = static_cast<char>('0' + (value & 7));
  field[width - 1] = '\0';
}

}  // namespace

std::optional<Version> ParseVersion(std::string_view text) {
  Version v{};
  size_t count = 0, start = 0;
  for (;;) {
    const size_t end = std::min(text.find('.', start), text.size());
    const std::string_view part = text.substr(start, end - start);
    // The count is tested before the write below, so a fifth part never reaches the array. Five
    // digits at most keep std::stoul in range; 99999 gets through here and fails the next test.
    if (count == kMaxVersionParts || !IsDigits(part) || part.size() > 5) return std::nullopt;
    const uint32_t n = static_cast<uint32_t>(std::stoul(std::string(part)));
    if (n > kMaxVersionPart) return std::nullopt;
    v[count++] = n;
    if (end == text.size()) return v;
    start = end + 1;
  }
}

std::optional<Manifest> ParseManifest(std::string_view text, std::string_view product) {
  if (text.size() > kMaxManifestBytes || product.empty()) return std::nullopt;
  const qz::IniDocument ini = qz::IniDocument::Parse(text);
  const auto version = ini.Value(product, "Version");
  const auto package = ini.Value(product, "Package");
  const auto size = ini.Value(product, "Size");
  const auto hash = ini.Value(product, "SHA256");
  if (!version || !package || !size || !hash) return std::nullopt;
  Manifest m;
  const auto numbers = ParseVersion(*version);
  if (!numbers) return std::nullopt;
  m.version = *version;
  m.versionNumbers = *numbers;
  const bool web = package->rfind("http://", 0) == 0 || package->rfind("https://", 0) == 0;
  if (!web || package->size() > kMaxUrlChars) return std::nullopt;
  m.packageUrl = *package;
  // Ten digits always fit 64 bits, so std::stoull cannot throw; the real limit follows.
  if (!IsDigits(*size) || size->size() > 10) return std::nullopt;
  m.size = std::stoull(*size);
  if (m.size == 0 || m.size > kMaxPackageBytes) return std::nullopt;
  if (hash->size() != 64) return std::nullopt;
  for (size_t i = 0; i < 32; ++i) {
    const int hi = HexValue((*hash)[2 * i]), lo = HexValue((*hash)[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Two digits make a byte: "a7" gives 10 << 4 | 7 = 167.
    m.sha256[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return m;
}

std::optional<std::vector<ArchiveEntry>> ReadUstar(std::string_view archive, std::string* error) {
  std::vector<ArchiveEntry> entries;
  std::set<std::string> seen;
  // Whole blocks mean that each header view below is a full 512 bytes, so its fixed offsets stay
  // in range.
  if (archive.size() % kUstarBlock != 0) return Refuse(error, "not whole blocks"), std::nullopt;
  size_t at = 0;
  for (;;) {
    // An archive cut off exactly between two entries would otherwise look complete.
    if (at == archive.size()) return Refuse(error, "no end blocks"), std::nullopt;
    const std::string_view h = archive.substr(at, kUstarBlock);
    if (std::all_of(h.begin(), h.end(), [](char c) { return c == '\0'; })) {
      // The end: only zero blocks may follow.
      const std::string_view rest = archive.substr(at);
      if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c == '\0'; }))
        return Refuse(error, "data after the end"), std::nullopt;
      return entries;
    }
    const auto checksum = Octal(h.substr(148, 8));
    uint64_t sum = 0;
    // The checksum field itself counts as eight spaces, since the sum is taken before it is filled
    // in.
    for (size_t i = 0; i < kUstarBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
    if (!checksum || *checksum != sum) return Refuse(error, "bad checksum"), std::nullopt;
    if (h.substr(257, 5) != "ustar" || (h[262] != '\0' && h[262] != ' '))
      return Refuse(error, "not ustar"), std::nullopt;
    const char type = h[156];
    // Both '0' and the older NUL mark a regular file; links and folders are refused.
    if (type != '0' && type != '\0') return Refuse(error, "not a regular file"), std::nullopt;
    // Mode and modification time are checked for form only; their values are not kept.
    if (!Octal(h.substr(100, 8)) || !Octal(h.substr(136, 12))) return Refuse(error, "bad octal field"), std::nullopt;
    const auto size = Octal(h.substr(124, 12));
    if (!size) return Refuse(error, "bad size"), std::nullopt;
    const std::string_view name = CString(h.substr(0, 100));
    const std::string_view prefix = CString(h.substr(345, 155));
    std::string path = prefix.empty() ? std::string(name) : std::string(prefix) + "/" + std::string(name);
    if (!IsSafePath(path)) return Refuse(error, "unsafe path"), std::nullopt;
    // Compared without case, "A.txt" and "a.txt" collide, as they would on a file system that
    // ignores case.
    if (!seen.insert(Folded(path)).second) return Refuse(error, "path given twice"), std::nullopt;
    if (entries.size() == kMaxArchiveEntries) return Refuse(error, "too many entries"), std::nullopt;
    const size_t data = at + kUstarBlock;
    // Rounds up to whole blocks: 513 bytes take 1024, and 0 take none.
    const uint64_t padded = (*size + kUstarBlock - 1) / kUstarBlock * kUstarBlock;
    // `data` is at most the archive's size here, so the subtraction cannot wrap.
    if (padded > archive.size() - data) return Refuse(error, "truncated"), std::nullopt;
    entries.push_back({std::move(path), data, static_cast<size_t>(*size)});
    at = data + static_cast<size_t>(padded);
  }
}

std::string UstarHeader(std::string_view path, uint64_t size, uint32_t mtime) {
  std::string_view prefix, name = path;
  if (path.size() > 100) {
    // Searching back from index 155 finds the longest prefix that fits, and so the shortest name;
    // if that name is over 100 characters, no earlier slash would help.
    const size_t slash = path.rfind('/', 155);
    if (slash == std::string_view::npos || path.size() - slash - 1 > 100 || slash == 0) return {};
    prefix = path.substr(0, slash);
    name = path.substr(slash + 1);
  }
  std::string h(kUstarBlock, '\0');
  std::memcpy(&h[0], name.data(), name.size());
  WriteOctal(&h[100], 8, 0644);
  WriteOctal(&h[108], 8, 0);
  WriteOctal(&h[116], 8, 0);
  WriteOctal(&h[124], 12, size);
  WriteOctal(&h[136], 12, mtime);
  h[156] = '0';
  // The literal is split because "\000" would be read as a single NUL, not a NUL and two zeros.
  std::memcpy(&h[257],
              "ustar\0"
              "00",
              8);
  if (!prefix.empty()) std::memcpy(&h[345], prefix.data(), prefix.size());
  // The spaces must be in place before summing, as ReadUstar counts them. The sum is at most 512 *
  // 255 = 130560, octal 377000, which fits the six digits written.
  std::memset(&h[148], ' ', 8);
  uint64_t sum = 0;
  for (unsigned char c : h) sum += c;
  WriteOctal(&h[148], 7, sum);
  h[155] = ' ';
  return h;
}

}  // namespace qzupdate
