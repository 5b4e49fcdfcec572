// Data modules: resource containers and binaries loaded for their resources only.
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/winerror.h"
#include "modules/modules.h"
#include "modules/tests/module_files.h"
#include "resources/container.h"
#include "resources/resourceapi.h"
#include "test_env.h"

namespace {

using qz::res::ResourceContainerBuilder;
using qz::res::ResourceId;

using modtest::WriteHostFile;

// A string block as the resource compiler writes it: 16 entries, each a WORD count of UTF-16
// characters followed by them.
std::vector<uint8_t> StringBlock(const std::vector<std::u16string>& strings) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < 16; ++i) {
    // Missing strings become a zero count, which keeps the block at 16 entries and later indexes
    // in place.
    std::u16string s = i < strings.size() ? strings[i] : u"";
    // Low byte first: "Hello" starts 05 00, then 48 00 for the H.
    out.push_back(static_cast<uint8_t>(s.size()));
    out.push_back(static_cast<uint8_t>(s.size() >> 8));
    for (char16_t c : s) {
      out.push_back(static_cast<uint8_t>(c));
      out.push_back(static_cast<uint8_t>(c >> 8));
    }
  }
  return out;
}

// The terminator is left out, so "RIFF" becomes a resource of exactly 4 bytes.
std::vector<uint8_t> Bytes(const char* text) { return std::vector<uint8_t>(text, text + strlen(text)); }

// Mixes good and awkward entries for the tests below. Block 3 opens with FF 7F, a count of 32767
// characters, with just two bytes behind it.
std::vector<uint8_t> SampleResources() {
  ResourceContainerBuilder b;
  // Ids 0..15 in block 1, 16..31 in block 2.
  b.Add(ResourceId::Id(kRtString), ResourceId::Id(1), 0x0409, StringBlock({u"", u"Hello", u"", u"Last"}));
  b.Add(ResourceId::Id(kRtString), ResourceId::Id(2), 0x0409, StringBlock({u"", u"Caf\u00e9 \u20ac"}));
  // Block 3 claims a string longer than the block.
  b.Add(ResourceId::Id(kRtString), ResourceId::Id(3), 0x0409, std::vector<uint8_t>{0xFF, 0x7F, 'a', 0});
  // Two entries share type and name and differ in language, so a search without a language has to
  // choose between them.
  b.Add(ResourceId::Id(kRtRcData), ResourceId::Name("Blob"), 0x0409, Bytes("english"));
  b.Add(ResourceId::Id(kRtRcData), ResourceId::Name("Blob"), 0x0407, Bytes("deutsch"));
  b.Add(ResourceId::Id(kRtBitmap), ResourceId::Id(261), 0x0409, Bytes("BMbits"));
  b.Add(ResourceId::Name("WAVE"), ResourceId::Id(392), 0x0409, Bytes("RIFF"));
  // An empty resource, to show that it is found and locked like the others.
  b.Add(ResourceId::Id(kRtRcData), ResourceId::Id(7), 0x0409, std::vector<uint8_t>{});
  return b.Build();
}

// The "<null>" marker keeps a failed lock distinct from an empty resource, which gives a valid
// pointer and the text "".
std::string Locked(HMODULE h, HRSRC r) {
  HGLOBAL g = LoadResource(h, r);
  const char* p = static_cast<const char*>(LockResource(g));
  return p ? std::string(p, SizeofResource(h, r)) : std::string("<null>");
}

class DataModule : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteHostFile(qztest::Root() + "/drive_c/Program Files/res/qzresen.lrc", SampleResources());
    // The path is spelled in a different case from the file just written, so the fixture itself
    // depends on the case-blind path mapping.
    module_ = LoadLibraryA("C:\\PROGRAM FILES\\RES\\QZRESEN.LRC");
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  void TearDown() override {
    // A test that frees the module itself must null `module_`, or it would be freed a second time
    // here.
    if (module_) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

TEST_F(DataModule, FindsResourcesByIdNameTypeAndLanguage) {
  // The rows pair the different spellings of one id: MAKEINTRESOURCEA(261) and "#261" reach the
  // same bitmap, and type 10 is RT_RCDATA.
  struct Case {
    LPCSTR type;
    LPCSTR name;
    const char* expected;
  } cases[] = {
      {RT_RCDATA, "blob", "english"},  // names ignore case; US English is preferred
      {RT_BITMAP, MAKEINTRESOURCEA(261), "BMbits"},
      {RT_BITMAP, "#261", "BMbits"},
      {"wave", MAKEINTRESOURCEA(392), "RIFF"},
      {MAKEINTRESOURCEA(10), "#7", ""},
  };
  for (const Case& c : cases) {
    HRSRC r = FindResourceA(module_, c.name, c.type);
    ASSERT_NE(r, nullptr) << c.expected;
    EXPECT_EQ(Locked(module_, r), c.expected);
    // Module::ResourceToken keeps one token per entry, so a repeated search must return an equal
    // handle.
    EXPECT_EQ(FindResourceA(module_, c.name, c.type), r) << "one handle per resource";
  }
  HRSRC german = FindResourceExA(module_, RT_RCDATA, "BLOB", 0x0407);
  ASSERT_NE(german, nullptr);
  EXPECT_EQ(Locked(module_, german), "deutsch");
}

TEST_F(DataModule, MissingResourcesGiveTheirErrors) {
  // The rows fail at successive stages. A missing type is reported before the name is considered,
  // and a language error needs both to match. "#70000" does not fit the 16 bits of an id.
  struct Case {
    LPCSTR type;
    LPCSTR name;
    std::optional<WORD> language;
    LONG error;
  } cases[] = {
      {RT_DIALOG, MAKEINTRESOURCEA(260), std::nullopt, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {RT_BITMAP, MAKEINTRESOURCEA(262), std::nullopt, ERROR_RESOURCE_NAME_NOT_FOUND},
      {RT_BITMAP, "IDB_MISSING", std::nullopt, ERROR_RESOURCE_NAME_NOT_FOUND},
      {RT_RCDATA, "Blob", 0x040C, ERROR_RESOURCE_LANG_NOT_FOUND},
      {RT_BITMAP, "#0", std::nullopt, ERROR_RESOURCE_NAME_NOT_FOUND},
      {RT_BITMAP, "#70000", std::nullopt, ERROR_RESOURCE_NAME_NOT_FOUND},
      {RT_BITMAP, "", std::nullopt, ERROR_RESOURCE_NAME_NOT_FOUND},
      {nullptr, "Blob", std::nullopt, ERROR_RESOURCE_TYPE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so an error left by the previous one cannot satisfy the check.
    SetLastError(0);
    HRSRC r =
        c.language ? FindResourceExA(module_, c.type, c.name, *c.language) : FindResourceA(module_, c.name, c.type);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error)) << (IS_INTRESOURCE(c.name) ? "id" : c.name);
  }
  EXPECT_EQ(LockResource(nullptr), nullptr);
  EXPECT_EQ(SizeofResource(module_, nullptr), 0u);
}

TEST_F(DataModule, LoadsStringsFromBlocksOfSixteen) {
  // Id 17 is entry 1 of block 2 and id 32 is entry 0 of block 3. Id 500 would need block 500 / 16
  // + 1 = 32, which the file does not have.
  struct Case {
    UINT id;
    int bufferMax;
    int result;
    const char* text;
  } cases[] = {
      {1, 64, 5, "Hello"}, {3, 64, 4, "Last"},
      {1, 3, 2, "He"},                                   // cut to bufferMax - 1
      {1, 1, 0, ""},       {17, 64, 6, "Caf\xE9 \x80"},  // UTF-16 inside, code page 1252 outside
      {0, 64, 0, ""},                                    // an empty entry
      {20, 64, 0, ""},                                   // an empty entry of block 2
      {32, 64, 0, ""},                                   // block 3 is malformed: its first count runs past the block
      {33, 64, 0, ""},     {500, 64, 0, ""},             // no such block
  };
  for (const Case& c : cases) {
    char buffer[80];
    // The filler makes a stray write visible: the byte at bufferMax must still be '#'. The largest
    // bufferMax is 64, so that index stays within the 80 bytes.
    std::fill(std::begin(buffer), std::end(buffer), '#');
    EXPECT_EQ(LoadStringA(module_, c.id, buffer, c.bufferMax), c.result) << c.id;
    EXPECT_STREQ(buffer, c.text) << c.id;
    EXPECT_EQ(buffer[c.bufferMax], '#') << "nothing written past the buffer, id " << c.id;
  }
  char buffer[4] = "xyz";
  // A size of 0 leaves no room even for a terminator, so the buffer must stay untouched.
  EXPECT_EQ(LoadStringA(module_, 1, buffer, 0), 0);
  EXPECT_STREQ(buffer, "xyz");
}

TEST_F(DataModule, KnowsItsFileNameRunsNoCodeAndForgetsResourcesWhenFreed) {
  char path[MAX_PATH];
  GetModuleFileNameA(module_, path, sizeof path);
  // The reported path has the case found on disk, not the capitals passed to LoadLibraryA.
  EXPECT_STREQ(path, "C:\\Program Files\\res\\qzresen.lrc");
  // GetModuleHandleA adds no load, so the single FreeLibrary below is still the last one.
  EXPECT_EQ(GetModuleHandleA("qzresen.lrc"), module_);
  EXPECT_EQ(GetProcAddress(module_, "DllMain"), nullptr);

  HRSRC r = FindResourceA(module_, MAKEINTRESOURCEA(261), RT_BITMAP);
  ASSERT_NE(r, nullptr);
  // The last free releases the resource tokens as well, so the handle in `r` no longer names
  // anything.
  FreeLibrary(module_);
  module_ = nullptr;
  EXPECT_EQ(LockResource(LoadResource(nullptr, r)), nullptr) << "the resource went with its module";
  EXPECT_EQ(SizeofResource(nullptr, r), 0u);
}

TEST(DataFileLoad, MapsABinaryForItsResourcesWithoutRunningIt) {
  // Cleared first, because an earlier test in the same process may have run the module's code and
  // left the variable set.
  unsetenv("QZ_SAMPLE_CODE_RAN");
  HMODULE h = LoadLibraryExA("sample.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(h, nullptr) << GetLastError();
  EXPECT_EQ(getenv("QZ_SAMPLE_CODE_RAN"), nullptr) << "no code of a data module runs";
  EXPECT_EQ(GetProcAddress(h, "SampleAdd"), nullptr);
  char path[MAX_PATH];
  GetModuleFileNameA(h, path, sizeof path);
  EXPECT_EQ(std::string(path), qz::ProgramFolder() + "\\sample.dll");
  // Drops "C:" and turns the separators, so "C:\x\sample.dll" becomes "/x/sample.dll".
  std::string host = std::string(path).substr(2);
  for (char& c : host) {
    if (c == '\\') c = '/';
  }
  // With RTLD_NOLOAD, dlopen returns a handle only for an object that is already mapped, so the
  // check does not load the file itself.
  EXPECT_EQ(dlopen(host.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr) << "not mapped as code";

  HRSRC version = FindResourceA(h, MAKEINTRESOURCEA(1), RT_VERSION);
  ASSERT_NE(version, nullptr) << "every module carries its version record";
  EXPECT_GT(SizeofResource(h, version), 52u);
  FreeLibrary(h);
}

TEST(BuiltinResources, AreFoundThroughTheBuiltinsHandle) {
  ASSERT_TRUE(qz::RegisterBuiltinModule("fakeres.dll", {}, SampleResources()));
  // Five bytes are not a whole container, so registration is refused before an entry is made.
  EXPECT_FALSE(qz::RegisterBuiltinModule("broken.dll", {}, {'Q', 'Z', 'R', 'C', 0})) << "resources must parse";
  HMODULE h = LoadLibraryA("fakeres.dll");
  ASSERT_NE(h, nullptr);
  char buffer[16];
  EXPECT_EQ(LoadStringA(h, 1, buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "Hello");
  // Must come before the unregister call, which is refused while the module is loaded.
  FreeLibrary(h);
  EXPECT_TRUE(qz::UnregisterBuiltinModule("fakeres.dll"));
}

}  // namespace
