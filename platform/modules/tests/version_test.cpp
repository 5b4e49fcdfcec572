// Version records: their binary layout, and reading them back from stamped binaries.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/handles.h"
#include "base/winerror.h"
#include "modules/modules.h"
#include "modules/tests/module_files.h"
#include "modules/version.h"
#include "modules/versionrecord.h"
#include "resources/container.h"
#include "test_env.h"

namespace {

// Reads a little-endian word byte by byte, so neither the alignment of the offset nor the host's
// byte order matters: bytes 34 00 give 52.
uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return U16(b, at) | static_cast<uint32_t>(U16(b, at + 2)) << 16;
}

using modtest::WriteHostFile;

// Wraps a record as resource 1, language 0x0409. Passing another type files the same good bytes
// where a search for a version record will not find them.
std::vector<uint8_t> Container(const std::vector<uint8_t>& record, WORD type = kRtVersion) {
  qz::res::ResourceContainerBuilder b;
  b.Add(qz::res::ResourceId::Id(type), qz::res::ResourceId::Id(1), 0x0409, record);
  return b.Build();
}

// Pins the binary layout with fixed offsets instead of reading it back with the project's own
// parser, so an error shared by writer and reader can't hide.
TEST(VersionRecordLayout, RootBlockHoldsTheFixedInfoAfterItsKey) {
  qz::ver::VersionInfo info;
  info.fileVersion = {3, 3, 0, 7};
  info.productVersion = {3, 3, 0, 7};
  info.fileType = VFT_DLL;
  info.strings = {{"ProductVersion", "3.3.0.7"}};
  auto record = qz::ver::BuildVersionRecord(info);
  ASSERT_TRUE(record);
  const std::vector<uint8_t>& r = *record;
  EXPECT_EQ(U16(r, 0), r.size()) << "wLength covers the whole record";
  EXPECT_EQ(U16(r, 2), 52) << "wValueLength: sizeof VS_FIXEDFILEINFO";
  EXPECT_EQ(U16(r, 4), 0) << "binary value";
  const char16_t key[] = u"VS_VERSION_INFO";
  // Runs to 15 inclusive to cover the terminator: 15 characters and a null make 16 units, or 32
  // bytes.
  for (size_t i = 0; i <= 15; ++i) EXPECT_EQ(U16(r, 6 + 2 * i), key[i]);
  // 6 + 32 bytes of key end at 38; the value starts on the next 4-byte boundary.
  EXPECT_EQ(U32(r, 40), 0xFEEF04BDu);
  EXPECT_EQ(U32(r, 44), 0x00010000u);
  // Each half packs two parts, the earlier one in the upper 16 bits: 3.3 gives 0x00030003 and 0.7
  // gives 0x00000007.
  EXPECT_EQ(U32(r, 48), 0x00030003u) << "file version, high";
  EXPECT_EQ(U32(r, 52), 0x00000007u) << "file version, low";
  // The file type lies 36 bytes into the fixed info, and 40 + 36 is 76.
  EXPECT_EQ(U32(r, 76), VFT_DLL);
  // The first child, StringFileInfo, starts right after the 52 bytes of value.
  EXPECT_EQ(U16(r, 92 + 6), u'S');
}

// One to four parts are accepted, each from 0 to 65535, and missing ones count as zero, so "1"
// means 1.0.0.0. Empty parts, signs and trailing letters make the whole text invalid.
TEST(VersionRecordLayout, VersionTextParses) {
  struct Case {
    const char* text;
    bool ok;
    qz::ver::VersionQuad quad;
  } cases[] = {
      {"3.3.0.0", true, {3, 3, 0, 0}},
      {"1", true, {1, 0, 0, 0}},
      {"65535.0.1", true, {65535, 0, 1, 0}},
      {"65536", false, {}},
      {"1.2.3.4.5", false, {}},
      {"1..2", false, {}},
      {"", false, {}},
      {"1.2a", false, {}},
      {"-1", false, {}},
  };
  for (const Case& c : cases) {
    auto quad = qz::ver::ParseVersionText(c.text);
    EXPECT_EQ(quad.has_value(), c.ok) << c.text;
    // Reads the quad only when there is one and one was expected; a mismatch has already been
    // reported above.
    if (quad && c.ok) {
      EXPECT_EQ(*quad, c.quad) << c.text;
    }
  }
}

// Makes the usual pair of calls: ask for the size, then fill a buffer of that size. It returns a
// value, so it can't use the ASSERT macros; callers check for an empty result themselves.
std::vector<uint8_t> InfoOf(const std::string& file) {
  // Starts at a nonzero value to prove that the call really writes 0 to it.
  DWORD handle = 77;
  DWORD size = GetFileVersionInfoSizeA(file.c_str(), &handle);
  EXPECT_GT(size, 0u) << file << ": error " << GetLastError();
  EXPECT_EQ(handle, 0u);
  std::vector<uint8_t> data(size);
  EXPECT_TRUE(GetFileVersionInfoA(file.c_str(), 0, size, data.data())) << file;
  return data;
}

// Takes the buffer as non-const because a text query writes the converted string into its spare
// area. The reported length counts the terminator, hence the + 1.
std::string Text(std::vector<uint8_t>& data, const char* query) {
  LPVOID value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(data.data(), query, &value, &length)) return "<absent>";
  const char* text = static_cast<const char*>(value);
  EXPECT_EQ(length, strlen(text) + 1) << query;
  return text;
}

// Finds the library on disk by asking dladdr which object contains one of its functions. realpath
// resolves links and relative parts, because the Z: form needs a path from the host's root; if it
// fails, the loader's name is used as it is.
std::string PlatformLibraryPath() {
  Dl_info info{};
  EXPECT_TRUE(dladdr(reinterpret_cast<void*>(&GetFileVersionInfoSizeA), &info));
  char resolved[4096];
  std::string path = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

TEST(StampedVersion, EveryBuiltBinaryCarriesTheProductVersion) {
  unsigned v[4] = {};
  ASSERT_EQ(std::sscanf(QZ_PRODUCT_VERSION_TEXT, "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]), 4);
  // The three rows reach a file in different ways: a bare name that must be searched for, a full
  // path in the program folder, and a path on drive Z: outside it.
  struct Case {
    std::string file;
    const char* originalName;
  } cases[] = {
      {"sample.dll", "sample.dll"},  // found in the program folder
      {qz::ProgramFolder() + "\\other.dll", "other.dll"},
      {PlatformLibraryPath(), "libqzplatform.so"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> data = InfoOf(c.file);
    ASSERT_FALSE(data.empty());
    LPVOID value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    // Copied out so that the fields are read from a properly aligned structure, whatever the
    // alignment of the value in the buffer.
    std::memcpy(&fixed, value, sizeof fixed);
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed.dwProductVersionMS, v[0] << 16 | v[1]);
    EXPECT_EQ(fixed.dwProductVersionLS, v[2] << 16 | v[3]);
    EXPECT_EQ(fixed.dwFileVersionMS, v[0] << 16 | v[1]);
    EXPECT_EQ(fixed.dwFileType, VFT_DLL);

    ASSERT_TRUE(VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    // The translation is a language word followed by a code page word. 1252 is 0x04E4, so the pair
    // spells the "040904E4" used in the string queries below.
    const auto* pair = static_cast<const uint8_t*>(value);
    EXPECT_EQ(pair[0] | pair[1] << 8, 0x0409);
    EXPECT_EQ(pair[2] | pair[3] << 8, 1252);

    // Several texts queried in turn all stay valid in the caller's buffer.
    std::string product = Text(data, "\\StringFileInfo\\040904E4\\ProductVersion");
    // Held across the queries that follow and compared only at the end. If two texts shared a
    // place in the spare area, a later query would overwrite this one.
    LPVOID productPtr = nullptr;
    VerQueryValueA(data.data(), "\\StringFileInfo\\040904E4\\ProductVersion", &productPtr, &length);
    EXPECT_EQ(Text(data, "\\StringFileInfo\\040904E4\\FileVersion"), QZ_PRODUCT_VERSION_TEXT);
    // Block names match in any case.
    EXPECT_EQ(Text(data, "\\stringfileinfo\\040904e4\\originalfilename"), c.originalName);
    EXPECT_EQ(Text(data, "\\StringFileInfo\\040904E4\\CompanyName"), "Velor");
    EXPECT_EQ(product, QZ_PRODUCT_VERSION_TEXT);
    EXPECT_STREQ(static_cast<const char*>(productPtr), QZ_PRODUCT_VERSION_TEXT);

    EXPECT_EQ(Text(data, "\\StringFileInfo\\040904E4\\NoSuchKey"), "<absent>");
    // Another language and code page; the lookup must not fall back to the block that does exist.
    EXPECT_EQ(Text(data, "\\StringFileInfo\\040704B0\\ProductVersion"), "<absent>");
    EXPECT_FALSE(VerQueryValueA(data.data(), "\\StringFileInfo", &value, &length)) << "a block without a value";
  }
}

TEST(StampedVersion, ReadingTheRecordLoadsNothing) {
  size_t modules = qz::HandleTable::Instance().LiveCount(qz::ObjectKind::Module);
  // The module's constructor sets this variable, and an earlier load in the same process may have
  // left it set.
  unsetenv("QZ_SAMPLE_CODE_RAN");
  EXPECT_GT(GetFileVersionInfoSizeA("sample.dll", nullptr), 0u);
  EXPECT_EQ(getenv("QZ_SAMPLE_CODE_RAN"), nullptr);
  EXPECT_EQ(qz::HandleTable::Instance().LiveCount(qz::ObjectKind::Module), modules);
}

TEST(VersionErrors, MissingOrMalformedRecordsAndShortBuffers) {
  std::string folder = qztest::Root() + "/drive_c/ver";
  qz::ver::VersionInfo info;
  info.strings = {{"FileDescription", "Caf\xE9"}};
  // The byte E9 is not ASCII, so the text survives only if it is converted to UTF-16 on writing
  // and back to code page 1252 on reading.
  std::vector<uint8_t> good = *qz::ver::BuildVersionRecord(info);
  std::vector<uint8_t> lying = good;
  lying[0] = 0xFF;  // wLength beyond the resource
  lying[1] = 0xFF;
  std::vector<uint8_t> wrongKey = good;
  // Byte 6 is the first byte of the root key, after the three header words.
  wrongKey[6] = 'X';
  WriteHostFile(folder + "/good.lrc", Container(good));
  WriteHostFile(folder + "/none.lrc", Container(good, kRtRcData));
  WriteHostFile(folder + "/lying.lrc", Container(lying));
  WriteHostFile(folder + "/wrongkey.lrc", Container(wrongKey));
  // The two bytes claim a record length of 4, more than the resource holds.
  WriteHostFile(folder + "/short.lrc", Container({0x04, 0x00}));
  WriteHostFile(folder + "/junk.bin", std::vector<uint8_t>(200, 1));

  // A file without a version resource, or one that is no resource file at all, gives the type
  // error. A version resource that is present but malformed gives the data error.
  struct Case {
    const char* file;
    LONG error;
  } cases[] = {
      {"C:\\ver\\missing.dll", ERROR_FILE_NOT_FOUND},
      {"C:\\ver\\none.lrc", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"C:\\ver\\junk.bin", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"C:\\ver\\lying.lrc", ERROR_RESOURCE_DATA_NOT_FOUND},
      {"C:\\ver\\wrongkey.lrc", ERROR_RESOURCE_DATA_NOT_FOUND},
      {"C:\\ver\\short.lrc", ERROR_RESOURCE_DATA_NOT_FOUND},
      {"", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSizeA(c.file, nullptr), 0u) << c.file;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error)) << c.file;
  }

  DWORD size = GetFileVersionInfoSizeA("C:\\ver\\good.lrc", nullptr);
  // The size asked for exceeds the record because it includes room for the converted texts.
  ASSERT_GT(size, good.size());
  // Filled with a marker so that a write by the refused call would be visible.
  std::vector<uint8_t> data(size, 0xAB);
  SetLastError(0);
  EXPECT_FALSE(GetFileVersionInfoA("C:\\ver\\good.lrc", 0, size - 1, data.data()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(data[0], 0xAB) << "a short buffer is left alone";
  ASSERT_TRUE(GetFileVersionInfoA("C:\\ver\\good.lrc", 0, size, data.data()));
  EXPECT_EQ(Text(data, "\\StringFileInfo\\040904E4\\FileDescription"), "Caf\xE9");
}

}  // namespace
