// What the update agent reads from the update server, each in one bounded, pure place: the signed
// manifest (INI text, one section per product code), dotted version numbers, and the package, an
// uncompressed ustar archive of regular files with relative paths. Everything out of bounds is refused
// whole. No file system, no platform state, so each can be fuzzed on its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qzupdate {

inline constexpr size_t kMaxManifestBytes = 64 * 1024;
inline constexpr size_t kSignatureBytes = 64;
inline constexpr size_t kMaxUrlChars = 2048;
inline constexpr uint64_t kMaxPackageBytes = 256ull * 1024 * 1024;
inline constexpr size_t kMaxVersionParts = 4;
inline constexpr uint32_t kMaxVersionPart = 65535;
inline constexpr size_t kMaxArchiveEntries = 4096;
inline constexpr size_t kMaxPathComponent = 255;
inline constexpr size_t kUstarBlock = 512;

// A version of one to four dotted decimal numbers, each at most 65535; missing parts compare as 0.
using Version = std::array<uint32_t, kMaxVersionParts>;
std::optional<Version> ParseVersion(std::string_view text);

struct Manifest {
  std::string version;  // as written
  Version versionNumbers{};
  std::string packageUrl;
  uint64_t size = 0;
  std::array<uint8_t, 32> sha256{};
};

// The product's section of a manifest; nothing when the text, the section or any of its four values
// is missing or out of bounds.
std::optional<Manifest> ParseManifest(std::string_view text, std::string_view product);

struct ArchiveEntry {
  std::string path;   // relative, components separated by '/'
  size_t offset = 0;  // of the data in the archive
  size_t size = 0;
};

// The entries of a ustar archive, or nothing (with `error` saying why, when given) when a header's
// checksum, an octal field, a name, a type or a size is bad, a path could leave its folder, a path is
// given twice, or anything but zero blocks follows the end.
std::optional<std::vector<ArchiveEntry>> ReadUstar(std::string_view archive, std::string* error = nullptr);

// The header block of a regular file, for the package builder (path at most 100 characters plus a
// 155-character prefix split at a '/'); empty when the path does not fit.
std::string UstarHeader(std::string_view path, uint64_t size, uint32_t mtime);

}  // namespace qzupdate
