// The resource container: round trip, language choice, and every bounded field of a damaged file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/winerror.h"
#include "resources/container.h"

namespace {

using qz::res::ResourceContainer;
using qz::res::ResourceContainerBuilder;
using qz::res::ResourceId;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Overwrites four bytes in place, low byte first; at + 4 must not pass the end of the vector.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The index must be a real entry: a -1 from Find would become a huge size_t, which is why the
// tests assert it is not negative first.
std::string DataOf(const ResourceContainer& c, int index) {
  auto span = c.Data(c.Entries()[static_cast<size_t>(index)]);
  return std::string(span.begin(), span.end());
}

TEST(Container, RoundTripsIdsNamesLanguagesAndData) {
  ResourceContainerBuilder b;
  ASSERT_TRUE(b.Add(ResourceId::Id(kRtBitmap), ResourceId::Id(261), 0x0409, Bytes("bitmap")));
  ASSERT_TRUE(b.Add(ResourceId::Id(kRtBitmap), ResourceId::Name("IDB_SPLASH"), 0x0409, Bytes("splash")));
  // Covers a named type and empty data together; the empty entry must still be found later.
  ASSERT_TRUE(b.Add(ResourceId::Name("WAVE"), ResourceId::Id(392), 0, Bytes("")));
  EXPECT_FALSE(b.Add(ResourceId::Id(kRtBitmap), ResourceId::Name("idb_splash"), 0x0409, Bytes("again")))
      << "names compare without case";
  // Id 0 is refused, and so is a name of 256 characters on the next line.
  EXPECT_FALSE(b.Add(ResourceId::Id(0), ResourceId::Id(1), 0, Bytes("x")));
  EXPECT_FALSE(b.Add(ResourceId::Id(1), ResourceId::Name(std::string(256, 'n')), 0, Bytes("x")));
  std::vector<uint8_t> bytes = b.Build();
  // Header fields at their stated offsets, little-endian.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "QZRC");
  EXPECT_EQ(bytes[4] | bytes[5] << 8, 1);
  EXPECT_EQ(bytes[6] | bytes[7] << 8, 32);
  // Six adds were tried and three refused, so a count of 3 shows that a refused entry leaves
  // nothing behind.
  EXPECT_EQ(bytes[8], 3);
  EXPECT_EQ(static_cast<size_t>(bytes[24] | bytes[25] << 8 | bytes[26] << 16), bytes.size());

  std::string error;
  auto c = ResourceContainer::Parse(bytes, &error);
  ASSERT_NE(c, nullptr) << error;
  ASSERT_EQ(c->Entries().size(), 3u);
  LONG code = 0;
  // The case differs from the stored IDB_SPLASH, and no language is asked for.
  int i = c->Find(ResourceId::Id(kRtBitmap), ResourceId::Name("Idb_Splash"), std::nullopt, &code);
  ASSERT_GE(i, 0);
  EXPECT_EQ(DataOf(*c, i), "splash");
  i = c->Find(ResourceId::Name("wave"), ResourceId::Id(392), std::nullopt, &code);
  ASSERT_GE(i, 0);
  EXPECT_EQ(DataOf(*c, i), "");
  // The bitmap type exists but has no id 392, which belongs to the WAVE type, so the error
  // concerns the name. The menu lookup below fails earlier, on the type.
  EXPECT_EQ(c->Find(ResourceId::Id(kRtBitmap), ResourceId::Id(392), std::nullopt, &code), -1);
  EXPECT_EQ(code, ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(c->Find(ResourceId::Id(kRtMenu), ResourceId::Id(1), std::nullopt, &code), -1);
  EXPECT_EQ(code, ERROR_RESOURCE_TYPE_NOT_FOUND);
  // A container padded to a section's alignment still parses.
  bytes.resize(bytes.size() + 24, 0);
  // The stated total size is now 24 less than the bytes given, which is accepted; the reverse,
  // fewer bytes than stated, is refused in the damage test.
  EXPECT_NE(ResourceContainer::Parse(bytes), nullptr);
}

TEST(Container, WithoutALanguagePrefersNeutralThenUsEnglishThenEnglishThenAny) {
  // The expected choice is listed last in the first two cases, so taking the first entry would
  // fail them. 0x0809 shares the primary language 0x09 with 0x0409, which makes it the English
  // fallback; in the last case neither language is English and 0x0407 wins.
  struct Case {
    std::vector<WORD> languages;
    WORD chosen;
  } cases[] = {
      {{0x0407, 0x0409, 0x0000}, 0x0000},
      {{0x0407, 0x0809, 0x0409}, 0x0409},
      {{0x0407, 0x0809}, 0x0809},
      {{0x0407, 0x040C}, 0x0407},
  };
  for (const Case& c : cases) {
    ResourceContainerBuilder b;
    for (WORD lang : c.languages)
      b.Add(ResourceId::Id(kRtString), ResourceId::Id(1), lang, Bytes(std::to_string(lang)));
    auto parsed = ResourceContainer::Parse(b.Build());
    ASSERT_NE(parsed, nullptr);
    int i = parsed->Find(ResourceId::Id(kRtString), ResourceId::Id(1), std::nullopt, nullptr);
    ASSERT_GE(i, 0);
    EXPECT_EQ(parsed->Entries()[static_cast<size_t>(i)].language, c.chosen);
  }
}

TEST(Container, DamagedFieldsAreRefusedWithAReason) {
  ResourceContainerBuilder b;
  b.Add(ResourceId::Id(kRtRcData), ResourceId::Name("Blob"), 0x0409, Bytes("payload"));
  const std::vector<uint8_t> good = b.Build();
  ASSERT_NE(ResourceContainer::Parse(good), nullptr);
  // Takes only the low byte of the pool offset, which is enough while this one-entry container
  // keeps its pool below offset 256.
  const uint32_t poolAt = good[16];
  const uint32_t entryAt = 32;

  // Each value is written as four bytes, so it also covers a 16-bit neighbour. The version row
  // puts 2 at offset 4 and zeroes the header size at 6, yet expects the version message, so the
  // version has to be checked first. The header size row keeps version 1 in its low half and puts
  // 40 in the high half. In the name row the top bit marks a name and the rest is its pool offset.
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    const char* reason;
  } cases[] = {
      {"magic", 0, 0x43525A51 ^ 0xFF, "not a resource container"},
      {"version", 4, 2, "unknown container version"},
      {"header size", 4, 1 | (40u << 16), "unexpected header size"},
      {"entry count", 8, 0xFFFFFFFF, "too many entries"},
      {"entry count past the table", 8, 1000, "entry table outside the container"},
      {"entry table", 12, 0xFFFFFFF0, "entry table outside the container"},
      {"pool offset", 16, 0x7FFFFFFF, "string pool outside the container"},
      {"pool size", 20, 0xFFFFFFFF, "string pool outside the container"},
      {"total size", 24, 0xFFFFFFFF, "container size does not match its bytes"},
      {"total size too small", 24, 8, "container size does not match its bytes"},
      {"type id zero", entryAt, 0, "resource id out of range"},
      {"type id too large", entryAt, 0x10000, "resource id out of range"},
      {"name outside the pool", entryAt + 4, 0x80000000u | 0x00FFFFFF, "resource name outside the string pool"},
      {"data offset", entryAt + 12, 0xFFFFFFF0, "resource data outside the container"},
      {"data size", entryAt + 16, 0x7FFFFFFF, "resource data outside the container"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one damaged field is tested at a time.
    std::vector<uint8_t> bytes = good;
    Put32(bytes, c.at, c.value);
    std::string error;
    EXPECT_EQ(ResourceContainer::Parse(bytes, &error), nullptr) << c.what;
    // The wording is compared exactly, so rewording a parser message means changing these tables
    // too.
    EXPECT_EQ(error, c.reason) << c.what;
  }
  // A name's own length: zero, beyond the longest name, or past the pool.
  struct NameCase {
    // The two bytes form a little-endian length: {0x00, 0x01} is 256, over the limit, while {0xFF,
    // 0x00} is 255, a permitted length that overruns a pool holding only "Blob".
    uint8_t low, high;
    const char* reason;
  } names[] = {
      {0, 0, "resource name length out of range"},
      {0x00, 0x01, "resource name length out of range"},
      {0xFF, 0x00, "resource name runs past the string pool"},
  };
  for (const NameCase& n : names) {
    std::vector<uint8_t> bytes = good;
    bytes[poolAt] = n.low;
    bytes[poolAt + 1] = n.high;
    std::string error;
    EXPECT_EQ(ResourceContainer::Parse(bytes, &error), nullptr);
    EXPECT_EQ(error, n.reason);
  }
  // Any cut of the file is refused, never read past.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    std::vector<uint8_t> part(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut));
    EXPECT_EQ(ResourceContainer::Parse(part), nullptr) << cut;
  }
}

TEST(ResourceIdArgument, TakesIntegerIdsHashTextsAndNames) {
  struct Case {
    // Either a text or an integer in pointer form, which must not be read as a string.
    const char* arg;
    bool ok;
    bool isId;
    WORD id;
    const char* name;
  } cases[] = {
      {MAKEINTRESOURCEA(261), true, true, 261, ""},
      {"#261", true, true, 261, ""},
      {"#65535", true, true, 65535, ""},
      {"IDB_SPLASH", true, false, 0, "IDB_SPLASH"},
      {MAKEINTRESOURCEA(0), false, false, 0, ""},
      {"#0", false, false, 0, ""},
      {"#65536", false, false, 0, ""},
      {"#12a", false, false, 0, ""},
      {"#", false, false, 0, ""},
      {"", false, false, 0, ""},
  };
  for (const Case& c : cases) {
    auto id = ResourceId::FromArg(c.arg);
    // The message prints the argument only when it is text; streaming an integer id as a string
    // would dereference it.
    ASSERT_EQ(id.has_value(), c.ok) << (IS_INTRESOURCE(c.arg) ? "int" : c.arg);
    // For refused arguments the assertion above was the whole test, and there is no id to look
    // into.
    if (!id) continue;
    EXPECT_EQ(id->IsId(), c.isId);
    if (c.isId)
      EXPECT_EQ(id->id(), c.id);
    else
      EXPECT_EQ(id->name(), c.name);
  }
  // The same 256-character length that the builder refuses as a name.
  std::string tooLong(256, 'x');
  EXPECT_FALSE(ResourceId::FromArg(tooLong.c_str()));
}

}  // namespace
