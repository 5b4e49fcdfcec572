// Finds a named section in an ELF file: how the resource container embedded in every binary is read
// back, from the file and without running or mapping any of its code. Every offset, size and count
// read from the file is bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::res {

inline constexpr char kResourceSectionName[] = ".qzrsrc";
inline constexpr uint64_t kMaxSectionSize = 256u * 1024 * 1024;

enum class ElfKind {
  NotElf,    // no ELF magic
  Loadable,  // a 64-bit little-endian shared object for this machine
  Foreign,   // an ELF file of another class, byte order, machine, or not a shared object
};
// Judges the first 64 bytes (fewer: NotElf).
ElfKind ClassifyElf(const uint8_t* header, size_t size);

// Reads `size` bytes at `offset` into `out`; false when the file is shorter.
using ReadAt = std::function<bool(uint64_t offset, size_t size, uint8_t* out)>;

struct SectionPlace {
  uint64_t offset = 0;
  uint64_t size = 0;
};
// Where the section lies in the file; nullopt when it is absent or the headers are malformed.
std::optional<SectionPlace> FindElfSection(const ReadAt& read, uint64_t fileSize, std::string_view name);

// The section's bytes from a file on the host; nullopt when the file cannot be read, is not ELF, or
// lacks the section.
std::optional<std::vector<uint8_t>> ReadElfSection(const std::string& hostPath, std::string_view name);

}  // namespace qz::res
