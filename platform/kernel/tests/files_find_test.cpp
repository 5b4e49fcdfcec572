// FindFirstFileA / FindNextFileA / FindClose over a fixture folder.
#include <gtest/gtest.h>

#include <vector>

#include "files_support.h"
#include "kernel/files.h"

namespace {

using filetest::DriveC;
using filetest::WriteRaw;

// Setup writes each file with its own name as its contents, so a file's size equals the length of
// its name.
class FindFiles : public testing::Test {
 protected:
  void SetUp() override {
    std::string dir = DriveC() + "/Fixture";
    filetest::MakeDir(dir);
    // The names are created in an order that is not alphabetical, so the sorted lists expected
    // below cannot come from creation order.
    for (const char* name : {"Alpha.txt", "beta.TXT", "gamma.doc", "README", "a1.txt", "ab.txt"}) {
      WriteRaw(dir + "/" + name, name);
    }
    filetest::MakeDir(dir + "/sub");
  }
  // Every name a pattern lists, or the error of FindFirstFileA.
  static std::vector<std::string> List(const char* pattern, DWORD* error = nullptr) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(pattern, &data);
    // A failed search yields no handle, so there is nothing to close. The error slot is written on
    // this path alone and keeps the caller's value otherwise.
    if (h == INVALID_HANDLE_VALUE) {
      if (error) *error = GetLastError();
      return names;
    }
    do {
      names.emplace_back(data.cFileName);
    } while (FindNextFileA(h, &data));
    // FindNextFileA returns false both at the end and on failure; only the last error shows that
    // the list is complete.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    return names;
  }
};

TEST_F(FindFiles, WildcardsMatchCaseInsensitivelyInNameOrder) {
  using Names = std::vector<std::string>;
  struct Row {
    const char* pattern;
    Names names;
  };
  const Row rows[] = {
      {"C:\\Fixture\\*", {".", "..", "a1.txt", "ab.txt", "Alpha.txt", "beta.TXT", "gamma.doc", "README", "sub"}},
      {"C:\\fixture\\*.*", {".", "..", "a1.txt", "ab.txt", "Alpha.txt", "beta.TXT", "gamma.doc", "README", "sub"}},
      {"C:\\FIXTURE\\*.txt", {"a1.txt", "ab.txt", "Alpha.txt", "beta.TXT"}},
      {"C:\\Fixture\\a?.txt", {"a1.txt", "ab.txt"}},
      {"C:\\Fixture\\?????.*", {"Alpha.txt", "gamma.doc"}},
      {"C:\\Fixture\\readme.*", {"README"}},
      {"C:\\Fixture\\*A*", {"a1.txt", "ab.txt", "Alpha.txt", "beta.TXT", "gamma.doc", "README"}},
      {"C:\\Fixture\\SUB", {"sub"}},
      {"C:\\Fixture\\beta.txt", {"beta.TXT"}},
      {"C:\\*xture", {"Fixture"}},  // a drive's root lists no "." and ".."
  };
  for (const auto& r : rows) EXPECT_EQ(List(r.pattern), r.names) << r.pattern;
}

TEST_F(FindFiles, FindDataDescribesEachEntry) {
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA("C:\\Fixture\\gamma.doc", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, "gamma.doc");
  EXPECT_EQ(data.nFileSizeLow, 9u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_STREQ(data.cAlternateFileName, "");
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  EXPECT_FALSE(FindNextFileA(h, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(h));
  // The first close ends the handle's life, so a second one must fail instead of reporting success
  // again.
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  h = FindFirstFileA("C:\\Fixture\\sub", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  FindClose(h);
}

TEST_F(FindFiles, NothingFoundAndBadFoldersGiveTheirErrors) {
  struct Row {
    const char* pattern;
    DWORD error;
  };
  // A folder that exists but holds no match gives "file not found"; a missing folder, or a file
  // used as one, gives "path not found". Wildcards are accepted only in the last part of the path.
  const Row rows[] = {
      {"C:\\Fixture\\*.xyz", ERROR_FILE_NOT_FOUND},
      {"C:\\Missing\\*", ERROR_PATH_NOT_FOUND},
      {"C:\\Fixture\\README\\*", ERROR_PATH_NOT_FOUND},
      {"C:\\Fixture\\", ERROR_FILE_NOT_FOUND},
      {"C:\\Fi*\\*", ERROR_INVALID_NAME},
      {"\\\\srv\\share\\*", ERROR_BAD_NETPATH},
  };
  for (const auto& r : rows) {
    DWORD error = 0;
    EXPECT_TRUE(List(r.pattern, &error).empty()) << r.pattern;
    EXPECT_EQ(error, r.error) << r.pattern;
  }
}

TEST_F(FindFiles, EntriesRemovedDuringASearchAreSkipped) {
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA("C:\\Fixture\\*.txt", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, "a1.txt");
  // The file is removed on the host after the search began. In name order "ab.txt" would come
  // next, so the search must pass over it to "Alpha.txt".
  unlink((DriveC() + "/Fixture/ab.txt").c_str());
  ASSERT_TRUE(FindNextFileA(h, &data));
  EXPECT_STREQ(data.cFileName, "Alpha.txt");
  FindClose(h);
}

}  // namespace
