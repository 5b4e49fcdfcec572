// The database file itself: where it lives, how it is opened, and what a damaged one does.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/environment.h"
#include "registry/registry.h"
#include "registry/tests/reg_helpers.h"

using namespace regtest;

namespace {

std::string DbPath() { return qz::RootDir() + "/registry.db"; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The journal mode as another connection sees the file.
std::string JournalMode() { return PragmaAnswer(DbPath(), "PRAGMA journal_mode"); }

TEST(RegistryStore, MissingDatabaseIsCreatedUnderTheRootInWalMode) {
  ASSERT_FALSE(std::filesystem::exists(DbPath()));
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Velor");
  ASSERT_EQ(SetDword(key, "v", 1), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_TRUE(std::filesystem::exists(DbPath()));
  EXPECT_EQ(JournalMode(), "wal");
  // A later process (a reopen) finds what this one wrote.
  qz::registry::ReopenForTesting();
  HKEY again = nullptr;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "software\\velor", again), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(again, "v"), 1u);
  RegCloseKey(again);
}

// Whatever is wrong with the file, the store says so once, names the file, fails every call with
// ERROR_REGISTRY_CORRUPT and leaves the file exactly as it was.
TEST(RegistryStore, DamagedDatabaseFailsClearlyAndIsNeverReplaced) {
  // A real store to damage: write enough that the file has pages past the header.
  {
    HKEY key = Create(HKEY_CURRENT_USER, "Fill");
    for (int i = 0; i < 200; ++i) {
      ASSERT_EQ(SetRaw(key, ("value " + std::to_string(i)).c_str(), REG_BINARY, std::string(300, 'x')), ERROR_SUCCESS);
    }
    RegCloseKey(key);
    qz::registry::ReopenForTesting();  // closing the last connection folds the log into the file
  }
  const std::string good = ReadFile(DbPath());
  ASSERT_GT(good.size(), 8192u);

  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string pages = good;
  for (size_t i = 4096; i < pages.size(); ++i) pages[i] = static_cast<char>(i * 31);
  std::string foreign;
  {
    // A healthy SQLite file that is not a registry store.
    std::string other = qz::RootDir() + "/other.db";
    sqlite3* db = nullptr;
    sqlite3_open(other.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    foreign = ReadFile(other);
  }
  const Case cases[] = {
      {"text instead of a database", std::string(5000, 'z')},
      {"damaged pages", pages},
      {"someone else's database", foreign},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(DbPath() + "-wal");
    std::filesystem::remove(DbPath() + "-shm");
    WriteFile(DbPath(), c.bytes);
    qz::registry::ReopenForTesting();

    testing::internal::CaptureStderr();
    HKEY key = nullptr;
    EXPECT_EQ(Open(HKEY_CURRENT_USER, "Fill", key), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(SetDword(HKEY_CURRENT_USER, "v", 1), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, ".jjq", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
    std::string err = testing::internal::GetCapturedStderr();

    size_t first = err.find(DbPath());
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(DbPath(), first + 1), std::string::npos) << "reported more than once: " << err;
    EXPECT_EQ(ReadFile(DbPath()), c.bytes) << "the file was changed";
  }
}

TEST(RegistryStore, StoreThatCannotBeOpenedIsTriedAgainLater) {
  std::filesystem::create_directory(DbPath());  // something in the way that is no database
  HKEY key = nullptr;
  EXPECT_EQ(Open(HKEY_CURRENT_USER, "Software", key), ERROR_REGISTRY_IO_FAILED);
  std::filesystem::remove(DbPath());
  key = Create(HKEY_CURRENT_USER, "Software");
  EXPECT_EQ(SetDword(key, "v", 1), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(RegistryStore, EmptyFileIsTakenAsANewStore) {
  // A file of no bytes is what a crash right after creating the file leaves: nothing to lose.
  WriteFile(DbPath(), "");
  HKEY key = Create(HKEY_CURRENT_USER, "Fresh");
  EXPECT_EQ(SetDword(key, "v", 2), ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace
