// The profile calls over real INI files: reading, the copy rules, rewriting in place, bounds, and two
// processes writing one file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

#include "files_support.h"
#include "kernel/files.h"
#include "kernel/profile.h"
#include "test_env.h"

namespace {

using filetest::DriveC;
using filetest::ReadRaw;
using filetest::WriteRaw;

// SetUp writes these bytes before each case, and several counts and whole-file comparisons below
// derive from them, so an edit here means recounting there. The last section holds an empty value,
// a matched pair of single quotes, a double quote that is never closed and a number padded with
// blanks.
const char kIni[] =
    "; written by the installer\r\n"
    "[Product]\r\n"
    "Version = \"QZ3.3.0.0_ABC_EN\"\r\n"
    "; the name shown\r\n"
    "Name=Ombrel\r\n"
    "\r\n"
    "[H.324 Video Stack]\r\n"
    "LANGUAGE=EN\r\n"
    "Empty=\r\n"
    "Quoted='single'\r\n"
    "Half=\"open\r\n"
    "Number= 42 \r\n";

// Rewrites setup.ini before each case, so an edit made by one case does not reach the next. The
// same file is reached in two ways: host_ is its Linux path for raw access, while the calls get
// C:\App\setup.ini in varying letter case, which must resolve to that one file.
class Profile : public testing::Test {
 protected:
  void SetUp() override {
    filetest::MakeDir(DriveC() + "/App");
    host_ = DriveC() + "/App/setup.ini";
    WriteRaw(host_, kIni);
    chmod(host_.c_str(), 0644);  // the file outlives a case that made it read-only
  }
  // Returns the whole buffer of size bytes, zeros and untouched fill included, and puts the count
  // the call gave in result. Cases that want only the text compare through c_str(), which stops at
  // the first zero; the name lists need the raw bytes.
  static std::string Get(const char* section, const char* key, const char* def, DWORD size, DWORD* result,
                         const char* file = "C:\\App\\SETUP.INI") {
    // The fill makes a missing terminator visible, because the text would run on into # signs. The
    // four extra bytes lie past the size given to the call and are dropped from the returned
    // string.
    std::string buf(size + 4, '#');
    *result = GetPrivateProfileStringA(section, key, def, buf.data(), size, file);
    return buf.substr(0, size);
  }
  std::string host_;
};

TEST_F(Profile, ValuesAreFoundCaseInsensitivelyTrimmedAndUnquoted) {
  struct Row {
    const char* section;
    const char* key;
    const char* def;
    DWORD size;
    const char* value;
    DWORD result;
  };
  // The result counts characters without the terminator. Version loses its quotes and the blanks
  // around the equals sign, which leaves 16 characters, while the unclosed quote of Half stays and
  // makes 5. With size 5, Version keeps 4 characters and a terminator; with size 1 only the
  // terminator fits, so the result is 0.
  const Row rows[] = {
      {"product", "VERSION", "", 30, "QZ3.3.0.0_ABC_EN", 16},
      {"Product", "name", "", 30, "Ombrel", 6},
      {"h.324 video stack", "Language", "XX", 3, "EN", 2},
      {"H.324 Video Stack", "Quoted", "", 30, "single", 6},
      {"H.324 Video Stack", "Half", "", 30, "\"open", 5},
      {"H.324 Video Stack", "Number", "", 30, "42", 2},
      {"H.324 Video Stack", "Empty", "dflt", 30, "", 0},  // present but empty: no default
      {"Product", "Missing", "def  ", 30, "def", 3},      // the default loses trailing blanks
      {"Missing", "x", nullptr, 30, "", 0},
      // Too long: cut to size - 1, which is returned.
      {"h.324 video stack", "language", "XX", 2, "E", 1},
      {"Product", "Version", "", 5, "QZ3.", 4},
      {"Product", "Missing", "default", 4, "def", 3},
      {"Product", "Name", "", 1, "", 0},
  };
  for (const auto& r : rows) {
    DWORD result = 0;
    std::string got = Get(r.section, r.key, r.def, r.size, &result);
    SCOPED_TRACE(testing::Message() << r.section << "/" << r.key << " size " << r.size);
    EXPECT_EQ(result, r.result);
    EXPECT_STREQ(got.c_str(), r.value);
  }
}

TEST_F(Profile, NullSectionAndNullKeyListNamesWithDoubleZeros) {
  struct Row {
    const char* section;
    DWORD size;
    std::string list;  // the buffer up to and including the final double zero
    DWORD result;
  };
  using namespace std::string_literals;
  // Each name ends in a zero and the list in one more, which the result leaves out: Product takes
  // 8 bytes and H.324 Video Stack 18, giving 26. Size 12 leaves 10 bytes for names, so Version
  // with its zero is followed by Na and then the two closing zeros. The s suffix keeps the
  // embedded zeros that a plain C string would lose.
  const Row rows[] = {
      {nullptr, 100, "Product\0H.324 Video Stack\0\0"s, 26},
      {"PRODUCT", 100, "Version\0Name\0\0"s, 13},
      {"H.324 Video Stack", 100, "LANGUAGE\0Empty\0Quoted\0Half\0Number\0\0"s, 34},
      {"Missing", 100, "\0\0"s, 0},
      // Cut lists end in two zeros and give size - 2.
      {"Product", 12, "Version\0Na\0\0"s, 10},
      {"Product", 10, "Version\0\0\0"s, 8},
      {nullptr, 5, "Pro\0\0"s, 3},
      {"Product", 2, "\0\0"s, 0},
  };
  for (const auto& r : rows) {
    DWORD result = 0;
    std::string got = Get(r.section, nullptr, "ignored", r.size, &result);
    SCOPED_TRACE(testing::Message() << (r.section ? r.section : "(null)") << " size " << r.size);
    EXPECT_EQ(result, r.result);
    // Only the length of the expected list is compared, since the bytes after it may still be the
    // fill from Get.
    EXPECT_EQ(got.substr(0, r.list.size()), r.list);
  }
  char buf[64];
  // The section comes back as key=value entries without the comment line, the quotes or the blanks
  // around the equals sign. Version takes 25 bytes with its zero and Name 12, giving 37; the 38th
  // byte compared below is the closing zero.
  EXPECT_EQ(GetPrivateProfileSectionA("product", buf, sizeof buf, "C:\\App\\setup.ini"), 37u);
  EXPECT_EQ(std::string(buf, 38), std::string("Version=QZ3.3.0.0_ABC_EN\0Name=Ombrel\0\0", 38));
  EXPECT_EQ(GetPrivateProfileSectionNamesA(buf, sizeof buf, "C:\\App\\setup.ini"), 26u);
}

TEST_F(Profile, MissingFilesGiveTheDefault) {
  DWORD result = 0;
  EXPECT_STREQ(Get("Product", "Version", "QZ3.0.0.X_XXX_XX", 30, &result, "C:\\App\\OVERRIDE.INI").c_str(),
               "QZ3.0.0.X_XXX_XX");
  EXPECT_EQ(result, 16u);
  // The default arrives in full with its length of 16, yet the last error still tells that the
  // file was missing.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_STREQ(Get(nullptr, nullptr, "", 10, &result, "C:\\App\\OVERRIDE.INI").c_str(), "");
  EXPECT_EQ(result, 0u);
  // A null buffer gives 0 although the size says 10.
  EXPECT_EQ(GetPrivateProfileStringA("a", "b", "", nullptr, 10, "x.ini"), 0u);
}

TEST_F(Profile, IntegersReadTheLeadingNumber) {
  WriteRaw(host_, "[N]\nplain=42\nneg=-7\nhex=0x1F\ntail=12abc\nword=abc\nempty=\nspaced=  5  \nhuge=99999999999\n");
  struct Row {
    const char* key;
    UINT value;
  };
  // Parsing stops at the first character that is not part of the number, so 12abc gives 12. A word
  // without digits gives 0, but an empty value counts as missing and gives the default 1234. A
  // number too large for 32 bits is clamped to the maximum; wrapping would have given 1215752191.
  const Row rows[] = {
      {"plain", 42},         {"neg", static_cast<UINT>(-7)},
      {"hex", 31},           {"tail", 12},
      {"word", 0},           {"empty", 1234},
      {"spaced", 5},         {"missing", 1234},
      {"huge", 0xFFFFFFFFu},
  };
  for (const auto& r : rows) EXPECT_EQ(GetPrivateProfileIntA("n", r.key, 1234, "C:\\App\\setup.ini"), r.value) << r.key;
}

TEST_F(Profile, WritesEditInPlaceKeepingCommentsOrderAndLineEndings) {
  const char* file = "C:\\app\\Setup.ini";
  // Only the value is replaced: the line keeps the spelling Name from the file, not NAME from the
  // call.
  ASSERT_TRUE(WritePrivateProfileStringA("product", "NAME", "New Name", file));
  // A new key goes after the last line of its section that is not blank, so the blank line before
  // the next header stays where it was.
  ASSERT_TRUE(WritePrivateProfileStringA("PRODUCT", "Added", "1", file));
  // A null value deletes the line of the key. The neighbours keep their exact bytes, including the
  // blanks in the Number line.
  ASSERT_TRUE(WritePrivateProfileStringA("H.324 Video Stack", "Quoted", nullptr, file));
  ASSERT_TRUE(WritePrivateProfileStringA("Fresh", "Key", "Value", file));
  EXPECT_EQ(ReadRaw(host_),
            "; written by the installer\r\n"
            "[Product]\r\n"
            "Version = \"QZ3.3.0.0_ABC_EN\"\r\n"
            "; the name shown\r\n"
            "Name=New Name\r\n"
            "Added=1\r\n"
            "\r\n"
            "[H.324 Video Stack]\r\n"
            "LANGUAGE=EN\r\n"
            "Empty=\r\n"
            "Half=\"open\r\n"
            "Number= 42 \r\n"
            "[Fresh]\r\n"
            "Key=Value\r\n");
  // A null key removes the section with everything in it; the rest stays.
  ASSERT_TRUE(WritePrivateProfileStringA("h.324 video stack", nullptr, nullptr, file));
  // The blank line after Added=1 belongs to Product, so it survives the removal of the section
  // that followed it.
  EXPECT_EQ(ReadRaw(host_),
            "; written by the installer\r\n"
            "[Product]\r\n"
            "Version = \"QZ3.3.0.0_ABC_EN\"\r\n"
            "; the name shown\r\n"
            "Name=New Name\r\n"
            "Added=1\r\n"
            "\r\n"
            "[Fresh]\r\n"
            "Key=Value\r\n");
  // Removing what is not there succeeds and changes nothing.
  EXPECT_TRUE(WritePrivateProfileStringA("Nothing", "here", nullptr, file));
  EXPECT_TRUE(WritePrivateProfileStringA("Nothing", nullptr, nullptr, file));
  // All three null only asks for a flush.
  EXPECT_FALSE(WritePrivateProfileStringA(nullptr, nullptr, nullptr, file));
}

TEST_F(Profile, NewFilesAndBareNamesLiveWhereTheyShould) {
  ASSERT_TRUE(WritePrivateProfileStringA("Product", "Version", "QZ3.3.0.0_ABC_EN", "C:\\App\\OVERRIDE.INI"));
  // A file the call creates gets CRLF endings and starts directly with the section header.
  EXPECT_EQ(ReadRaw(DriveC() + "/App/OVERRIDE.INI"), "[Product]\r\nVersion=QZ3.3.0.0_ABC_EN\r\n");
  // A bare name is in the Windows folder.
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "v", "bare.ini"));
  EXPECT_NE(GetFileAttributesA("C:\\WINDOWS\\BARE.INI"), INVALID_FILE_ATTRIBUTES);
  char buf[8];
  // Section, key and file name all differ in letter case from the write above, and the value is
  // still found. The result 1 is the length of v.
  EXPECT_EQ(GetPrivateProfileStringA("s", "K", "", buf, sizeof buf, "BARE.INI"), 1u);
  EXPECT_STREQ(buf, "v");
  // A file with LF endings keeps them.
  WriteRaw(host_, "[A]\nx=1\n");
  ASSERT_TRUE(WritePrivateProfileStringA("A", "y", "2", "C:\\App\\setup.ini"));
  EXPECT_EQ(ReadRaw(host_), "[A]\nx=1\ny=2\n");
  // A missing folder is an error, not a new folder.
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", "C:\\NoFolder\\x.ini"));
  // The error is about the folder, unlike the ERROR_FILE_NOT_FOUND that a read gives for a missing
  // file in an existing folder.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(Profile, WritesThatWouldCorruptTheFileAreRefused) {
  struct Row {
    const char* section;
    const char* key;
    const char* value;
  };
  const std::string longValue(20000, 'v');
  // Each name or value here would read back as something else. A line break could start a new
  // section or key, a bracket would end or begin a header, an equals sign would split the key
  // early, and a semicolon after blanks would turn the line into a comment. The long value would
  // make a line over the reading limit.
  const Row rows[] = {
      {nullptr, "k", "v"},
      {"A]B", "k", "v"},
      {"Sec\r\n[Other", "k", "v"},
      {"S", "a=b", "v"},
      {"S", "[x", "v"},
      {"S", " ;x", "v"},
      {"S", "", "v"},
      {"S", "  ", "v"},
      {"S", "k", "line1\nline2"},
      {"S", "k\n", "v"},
      {"S", "k", longValue.c_str()},
  };
  for (const auto& r : rows) {
    EXPECT_FALSE(WritePrivateProfileStringA(r.section, r.key, r.value, "C:\\App\\setup.ini"))
        << (r.section ? r.section : "(null)") << "/" << r.key;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // One comparison after the loop covers all the rows, since a single accepted write would change
  // the bytes.
  EXPECT_EQ(ReadRaw(host_), kIni);

  chmod(host_.c_str(), 0444);
  EXPECT_FALSE(WritePrivateProfileStringA("Product", "Name", "x", "C:\\App\\setup.ini"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadRaw(host_), kIni);
}

TEST_F(Profile, OversizedFilesAndLinesAreBoundedAndNeverLost) {
  // A line over the limit is kept but not read.
  std::string longLine = "Long=" + std::string(20000, 'x') + "\r\n";
  WriteRaw(host_, "[S]\r\n" + longLine + "Short=1\r\n");
  DWORD result = 0;
  // The key of an overlong line counts as absent, so the default comes back, and reading goes on
  // with the lines after it.
  EXPECT_STREQ(Get("S", "Long", "none", 30, &result).c_str(), "none");
  EXPECT_STREQ(Get("S", "Short", "", 30, &result).c_str(), "1");
  ASSERT_TRUE(WritePrivateProfileStringA("S", "Short", "2", "C:\\App\\setup.ini"));
  // The edit of Short has to carry the unread line through byte for byte.
  EXPECT_EQ(ReadRaw(host_), "[S]\r\n" + longLine + "Short=2\r\n");

  // A file over the limit is refused for reading and writing and left as it is.
  std::string big = "[S]\r\nk=v\r\n" + std::string(1100 * 1024, ';');
  WriteRaw(host_, big);
  // The key stands in the first few bytes, yet the default is given: an oversized file is not read
  // in part.
  EXPECT_STREQ(Get("S", "k", "default", 30, &result).c_str(), "default");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "w", "C:\\App\\setup.ini"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
  EXPECT_EQ(ReadRaw(host_).size(), big.size());
}

// Runs in a child process and writes 40 keys made from its tag, such as a0 to a39. It stops at the
// first refused write, and the 1 it then returns reaches the parent as the exit status.
QZTEST_CHILD_ROLE(ini_writer) {
  const std::string& tag = args.at(0);
  for (int i = 0; i < 40; ++i) {
    std::string key = tag + std::to_string(i);
    if (!WritePrivateProfileStringA("Shared", key.c_str(), "1", "C:\\App\\shared.ini")) return 1;
  }
  return 0;
}

// Both children edit the same section of one file. A writer that worked from a stale copy would
// drop keys the other had just added, so all 80 keys must be there at the end.
TEST_F(Profile, TwoProcessesWritingOneFileLoseNothing) {
  int a = qztest::SpawnSelf("ini_writer", {"a"});
  int b = qztest::SpawnSelf("ini_writer", {"b"});
  // Both children must have ended before the keys are read. The exit status separates a write that
  // was refused from one that succeeded and was then overwritten.
  for (int pid : {a, b}) {
    int status = qztest::WaitChild(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  for (const char* tag : {"a", "b"}) {
    for (int i = 0; i < 40; ++i) {
      std::string key = tag + std::to_string(i);
      EXPECT_EQ(GetPrivateProfileIntA("Shared", key.c_str(), 0, "C:\\App\\shared.ini"), 1u) << key;
    }
  }
}

}  // namespace
