// Finding the resource section in ELF files, and refusing damaged section tables.
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/version.h"
#include "resources/container.h"
#include "resources/elfsection.h"

namespace {

using qz::res::ElfKind;

// dladdr maps the address of a function to the file of the loaded library that contains it, so the
// tests read the very binary they run against.
std::string PlatformLibrary() {
  Dl_info info{};
  EXPECT_TRUE(dladdr(reinterpret_cast<void*>(&GetFileVersionInfoSizeA), &info));
  return info.dli_fname;
}

// The whole file in one read (the platform library is tens of megabytes).
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  if (fseek(f, 0, SEEK_END) == 0) {
    const long size = ftell(f);
    if (size > 0 && fseek(f, 0, SEEK_SET) == 0) {
      out.resize(static_cast<size_t>(size));
      // fread's count trims the vector, so a short read leaves no zero-filled tail.
      out.resize(fread(out.data(), 1, out.size(), f));
    }
  }
  fclose(f);
  return out;
}

// Reads `bytes` as if `width` bytes at `at` held `value` (little-endian), so a damaged copy costs no copy.
qz::res::ReadAt Reader(const std::vector<uint8_t>& bytes, size_t at = 0, uint64_t value = 0, int width = 0) {
  // The bytes are captured by reference and must outlive the reader; the patch is held by value.
  return [&bytes, at, value, width](uint64_t offset, size_t size, uint8_t* out) {
    if (offset > bytes.size() || size > bytes.size() - offset) return false;
    std::memcpy(out, bytes.data() + offset, size);
    for (int i = 0; i < width; ++i) {
      const uint64_t p = at + static_cast<uint64_t>(i);
      // Only patch bytes inside the requested window are changed. A two-byte patch at 0x3C alters
      // out[0x3C] and out[0x3D] in a header read from offset 0, and nothing in a read that starts
      // beyond it. The default width of 0 leaves the data as it is.
      if (p >= offset && p < offset + size) out[p - offset] = static_cast<uint8_t>(value >> (8 * i));
    }
    return true;
  };
}

TEST(ElfSection, ThePlatformLibraryCarriesAParsableContainer) {
  auto section = qz::res::ReadElfSection(PlatformLibrary(), qz::res::kResourceSectionName);
  ASSERT_TRUE(section);
  std::string error;
  auto container = qz::res::ResourceContainer::Parse(*section, &error);
  ASSERT_NE(container, nullptr) << error;
  EXPECT_GE(container->Find(qz::res::ResourceId::Id(kRtVersion), qz::res::ResourceId::Id(1), std::nullopt, nullptr), 0);
  EXPECT_FALSE(qz::res::ReadElfSection(PlatformLibrary(), ".no_such_section"));
  // Linux reports this file as regular but with size 0, so it is refused as smaller than an ELF
  // header.
  EXPECT_FALSE(qz::res::ReadElfSection("/proc/self/status", qz::res::kResourceSectionName)) << "not a regular ELF file";
}

TEST(ElfSection, ClassifiesHeaders) {
  std::vector<uint8_t> lib = FileBytes(PlatformLibrary());
  ASSERT_GE(lib.size(), 64u);
  EXPECT_EQ(qz::res::ClassifyElf(lib.data(), lib.size()), ElfKind::Loadable);
  std::vector<uint8_t> h(lib.begin(), lib.begin() + 64);
  // Each row changes one byte of a header known to be loadable, so that byte alone decides the
  // result. Offsets 16 and 18 are the low bytes of the file type and machine fields.
  struct Case {
    size_t at;
    uint8_t value;
    ElfKind kind;
  } cases[] = {
      {0, 0x7E, ElfKind::NotElf},   {4, 1, ElfKind::Foreign},  // 32-bit
      {5, 2, ElfKind::Foreign},                                // big-endian
      {16, 2, ElfKind::Foreign},                               // an executable, not a shared object
      {18, 0x28, ElfKind::Foreign},                            // another machine
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = h;
    bytes[c.at] = c.value;
    EXPECT_EQ(qz::res::ClassifyElf(bytes.data(), bytes.size()), c.kind) << c.at;
  }
  // Forty bytes still hold the magic, which makes the file Foreign; three cannot hold it, which
  // makes it NotElf.
  EXPECT_EQ(qz::res::ClassifyElf(h.data(), 40), ElfKind::Foreign) << "too short for a header";
  EXPECT_EQ(qz::res::ClassifyElf(h.data(), 3), ElfKind::NotElf);
}

TEST(ElfSection, DamagedSectionTablesAreRefused) {
  const std::vector<uint8_t> lib = FileBytes(PlatformLibrary());
  // The undamaged library must succeed first, otherwise the refusals below would prove nothing.
  ASSERT_TRUE(qz::res::FindElfSection(Reader(lib), lib.size(), qz::res::kResourceSectionName));
  // Reads the low four of the field's eight bytes, enough for a table that starts below 4 GiB.
  const uint64_t shoff = lib[0x28] | uint64_t{lib[0x29]} << 8 | uint64_t{lib[0x2A]} << 16 | uint64_t{lib[0x2B]} << 24;
  const uint16_t shstrndx = static_cast<uint16_t>(lib[0x3E] | lib[0x3F] << 8);
  const size_t namesHeader = shoff + size_t{shstrndx} * 64;

  // The rows aim at different checks. A count of 0xFFFE makes a table of 65534 * 64 = 4194176
  // bytes, still under the size cap, so it is the file's end that must stop it. The names size is
  // far above the 1 MiB limit on the pool.
  struct Case {
    const char* what;
    size_t at;
    uint64_t value;
    int width;
  } cases[] = {
      {"section table offset", 0x28, 0xFFFFFFFFFFFF0000ull, 8},
      {"section header size", 0x3A, 16, 2},
      {"section count", 0x3C, 0, 2},
      {"section count past the file", 0x3C, 0xFFFE, 2},
      {"names index", 0x3E, 0xFFFF, 2},
      {"names offset", namesHeader + 24, 0xFFFFFFFFFFFFFF00ull, 8},
      {"names size", namesHeader + 32, 0x7FFFFFFFFFFFFFFFull, 8},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(
        qz::res::FindElfSection(Reader(lib, c.at, c.value, c.width), lib.size(), qz::res::kResourceSectionName))
        << c.what;
  }
  // The section's own place outside the file.
  auto place = qz::res::FindElfSection(Reader(lib), lib.size(), qz::res::kResourceSectionName);
  // FindElfSection returns only a place, so the header to damage is found again by matching both
  // offset and size.
  for (size_t i = 0; i < 0xFFFF; ++i) {
    size_t header = shoff + i * 64;
    if (header + 64 > lib.size()) break;
    uint64_t offset = 0, size = 0;
    for (int b = 0; b < 8; ++b) offset |= uint64_t{lib[header + 24 + b]} << (8 * b);
    for (int b = 0; b < 8; ++b) size |= uint64_t{lib[header + 32 + b]} << (8 * b);
    if (offset != place->offset || size != place->size) continue;
    // A size equal to the whole file, starting at the section's offset, must run past the end.
    EXPECT_FALSE(
        qz::res::FindElfSection(Reader(lib, header + 32, lib.size(), 8), lib.size(), qz::res::kResourceSectionName));
    break;
  }
  // The first 100 bytes keep the ELF header whole but leave just 36 bytes after it, too few for
  // even one section header.
  std::vector<uint8_t> cut(lib.begin(), lib.begin() + 100);
  EXPECT_FALSE(qz::res::FindElfSection(Reader(cut), cut.size(), qz::res::kResourceSectionName));
}

}  // namespace
