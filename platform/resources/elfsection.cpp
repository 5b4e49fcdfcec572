/*
 * Looks a section up by name in a 64-bit little-endian ELF file through a read callback. The
 * lookup reads the file header, then the section header table, then the pool of section names, and
 * checks each offset and size against the file size before the read that depends on it.
 * ReadElfSection supplies a callback over an open file and copies out the section found, while
 * ClassifyElf judges a header already in memory.
 */
#include "resources/elfsection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <span>

#include "resources/lebytes.h"

namespace qz::res {
namespace {

constexpr size_t kElfHeaderSize = 64;
constexpr size_t kSectionHeaderSize = 64;
constexpr uint32_t kShtNobits = 8;
constexpr uint16_t kEtDyn = 3;
constexpr uint16_t kShnXindex = 0xFFFF;
constexpr size_t kMaxNamesSize = 1u << 20;
// Even 65535 headers of 64 bytes come to 4194240 bytes, just under this 4194304 cap, so it bites
// only when the stated header size is larger.
constexpr uint64_t kMaxSectionTableSize = 1u << 22;

// On other architectures this gives 0, so ClassifyElf then matches only a header whose machine
// field is 0.
uint16_t HostMachine() {
#if defined(__x86_64__)
  return 62;
#elif defined(__aarch64__)
  return 183;
#else
  return 0;
#endif
}

// Owns the descriptor and closes it on every return path; a copy would close it twice, so copying
// is deleted.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

ElfKind ClassifyElf(const uint8_t* header, size_t size) {
  // The magic is split into two literals because in "\x7fELF" the E would be taken as another hex
  // digit.
  if (size < 4 || std::memcmp(header,
                              "\x7f"
                              "ELF",
                              4) != 0)
    return ElfKind::NotElf;
  if (size < kElfHeaderSize) return ElfKind::Foreign;
  std::span<const uint8_t> h(header, kElfHeaderSize);
  bool ours = h[4] == 2 && h[5] == 1 && le::U16(h, 0x10) == kEtDyn && le::U16(h, 0x12) == HostMachine();
  return ours ? ElfKind::Loadable : ElfKind::Foreign;
}

std::optional<SectionPlace> FindElfSection(const ReadAt& read, uint64_t fileSize, std::string_view name) {
  uint8_t header[kElfHeaderSize];
  if (fileSize < kElfHeaderSize || !read(0, kElfHeaderSize, header)) return std::nullopt;
  std::span<const uint8_t> h(header);
  if (std::memcmp(header,
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      h[4] != 2 || h[5] != 1)
    return std::nullopt;
  uint64_t shoff = le::U64(h, 0x28);
  uint16_t shentsize = le::U16(h, 0x3A);
  uint16_t shnum = le::U16(h, 0x3C);
  uint16_t shstrndx = le::U16(h, 0x3E);
  if (shentsize < kSectionHeaderSize || shnum == 0 || shstrndx >= shnum || shstrndx == kShnXindex) return std::nullopt;
  uint64_t tableSize = uint64_t{shnum} * shentsize;
  if (tableSize > kMaxSectionTableSize || !le::Fits(shoff, tableSize, fileSize)) return std::nullopt;

  std::vector<uint8_t> table(size_t{shnum} * shentsize);
  if (!read(shoff, table.size(), table.data())) return std::nullopt;
  std::span<const uint8_t> t(table);
  auto sectionAt = [&](uint32_t i) { return t.subspan(size_t{i} * shentsize, kSectionHeaderSize); };

  std::span<const uint8_t> names = sectionAt(shstrndx);
  uint64_t namesOff = le::U64(names, 24), namesSize = le::U64(names, 32);
  if (namesSize > kMaxNamesSize || !le::Fits(namesOff, namesSize, fileSize)) return std::nullopt;
  std::vector<uint8_t> pool(namesSize);
  if (!read(namesOff, pool.size(), pool.data())) return std::nullopt;

  for (uint32_t i = 0; i < shnum; ++i) {
    std::span<const uint8_t> s = sectionAt(i);
    uint32_t nameAt = le::U32(s, 0);
    // Also skips every section when the pool is empty.
    if (nameAt >= pool.size()) continue;
    const char* text = reinterpret_cast<const char*>(pool.data() + nameAt);
    // The pool need not end in a zero byte, so the scan stops at its end.
    size_t length = strnlen(text, pool.size() - nameAt);
    // A NOBITS section takes no space in the file, so its offset and size describe no bytes to
    // read.
    if (std::string_view(text, length) != name || le::U32(s, 4) == kShtNobits) continue;
    SectionPlace place{le::U64(s, 24), le::U64(s, 32)};
    if (place.size > kMaxSectionSize || !le::Fits(place.offset, place.size, fileSize)) return std::nullopt;
    return place;
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> ReadElfSection(const std::string& hostPath, std::string_view name) {
  Fd fd(open(hostPath.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  ReadAt read = [&fd](uint64_t offset, size_t size, uint8_t* out) {
    size_t done = 0;
    while (done < size) {
      // pread may return less than asked, hence the loop; 0 means the file ended early, for
      // instance because it shrank after fstat.
      ssize_t n = pread(fd.get(), out + done, size - done, static_cast<off_t>(offset + done));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  };
  auto place = FindElfSection(read, static_cast<uint64_t>(st.st_size), name);
  if (!place) return std::nullopt;
  std::vector<uint8_t> bytes(place->size);
  if (!read(place->offset, bytes.size(), bytes.data())) return std::nullopt;
  return bytes;
}

}  // namespace qz::res
