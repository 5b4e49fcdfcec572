// The drive map: Windows path text to full paths, to Linux paths and back.
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/environment.h"
#include "files_support.h"
#include "kernel/files.h"
#include "test_env.h"

namespace {

using filetest::DriveC;

TEST(DriveMap, FullPathsCollapseSeparatorsDotsAndRelativeForms) {
  // The relative rows below resolve against this folder. The test does not create it, and
  // SetCurrentDirectoryA refuses a missing folder, hence the unchecked setter.
  qz::SetCurrentDirectoryUnchecked("C:\\work\\dir");
  struct Row {
    const char* in;
    const char* out;
  };
  // Surplus ".." steps stop at the drive root: in C:\a\..\..\..\b the first removes a and the
  // other two change nothing. A drive letter without a separator means the current directory on
  // the current drive (C:q), but the root on another drive (d:q).
  const Row rows[] = {
      {"C:\\a\\b", "C:\\a\\b"},
      {"c:/a/b", "C:\\a\\b"},
      {"C:\\a\\\\b\\", "C:\\a\\b"},
      {"C:\\a\\.\\b", "C:\\a\\b"},
      {"C:\\a\\..\\b", "C:\\b"},
      {"C:\\a\\..\\..\\..\\b", "C:\\b"},
      {"..\\..\\..\\..", "C:\\"},
      {"C:\\", "C:\\"},
      {"x.txt", "C:\\work\\dir\\x.txt"},
      {".\\x", "C:\\work\\dir\\x"},
      {"..\\y", "C:\\work\\y"},
      {"\\z", "C:\\z"},
      {"/z/w", "C:\\z\\w"},
      {"C:q", "C:\\work\\dir\\q"},
      {"C:", "C:\\work\\dir"},
      {"d:q", "D:\\q"},
      {"z:\\tmp", "Z:\\tmp"},
      {"C:\\Program Files\\Velor\\Ombrel", "C:\\Program Files\\Velor\\Ombrel"},
  };
  for (const auto& r : rows) {
    std::string full;
    // Starts as a value other than 0, so the check below proves that success clears it.
    DWORD error = 99;
    EXPECT_TRUE(qz::FullWindowsPath(r.in, full, error)) << r.in;
    EXPECT_EQ(full, r.out) << r.in;
    EXPECT_EQ(error, 0u) << r.in;
  }
}

TEST(DriveMap, RefusedPathsGiveTheirErrors) {
  struct Row {
    // A std::string rather than a pointer, because the last row is built at run time: its name
    // alone has MAX_PATH characters, and "C:\" puts the whole path over the limit.
    std::string in;
    DWORD error;
  };
  const Row rows[] = {
      {"", ERROR_INVALID_NAME},
      {"\\\\server\\share\\file", ERROR_BAD_NETPATH},
      {"//server/share", ERROR_BAD_NETPATH},
      {"\\\\?\\C:\\x", ERROR_BAD_NETPATH},
      {"\\\\.\\COM1", ERROR_BAD_NETPATH},
      {"C:\\a<b", ERROR_INVALID_NAME},
      {"C:\\a|b", ERROR_INVALID_NAME},
      {"C:\\a\"b", ERROR_INVALID_NAME},
      {"C:\\a:b", ERROR_INVALID_NAME},
      {"C:\\a\tb", ERROR_INVALID_NAME},
      {"C:\\*.txt", ERROR_INVALID_NAME},
      {"C:\\dir?\\x", ERROR_INVALID_NAME},
      {"1:\\x", ERROR_INVALID_NAME},
      {"C:\\" + std::string(MAX_PATH, 'a'), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const auto& r : rows) {
    // A refused path must leave the output as it was, which this marker reveals.
    std::string full = "unchanged";
    DWORD error = 0;
    EXPECT_FALSE(qz::FullWindowsPath(r.in, full, error)) << r.in;
    EXPECT_EQ(error, r.error) << r.in;
    EXPECT_EQ(full, "unchanged") << r.in;
  }
  // Wildcards are allowed in the last component only when asked for.
  std::string full;
  DWORD error = 0;
  EXPECT_TRUE(qz::FullWindowsPath("C:\\dir\\*.t?t", full, error, true));
  EXPECT_EQ(full, "C:\\dir\\*.t?t");
  // The flag covers the last component only, so a wildcard in a folder name is still refused.
  EXPECT_FALSE(qz::FullWindowsPath("C:\\d*r\\x", full, error, true));
  // ToHostPath has no error argument: it reports a refusal by an empty string and the thread's
  // last error.
  EXPECT_EQ(qz::ToHostPath("\\\\server\\share"), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
}

TEST(DriveMap, ExistingComponentsAreFoundWhateverTheirCaseAndNewOnesKeepTheirs) {
  std::string c = DriveC();
  filetest::MakeDir(c + "/Program Files");
  filetest::MakeDir(c + "/Program Files/Velor");
  filetest::WriteRaw(c + "/Program Files/Velor/OVERRIDE.INI", "x");
  filetest::MakeDir(c + "/Caf\xC3\xA9");  // "Café" on disk, UTF-8

  struct Row {
    const char* windows;
    std::string host;
    bool parentExists, exists;
  };
  // Components found on disk take the disk's spelling, and those not found keep the caller's.
  // New.Ini is missing but its folder exists, so only exists is false; below the missing NewDir
  // both flags are false. The ".." row is collapsed before mapping, so it ends inside the folder
  // of drive C and not at the host's /etc.
  const Row rows[] = {
      {"c:\\PROGRAM FILES\\velor\\override.ini", c + "/Program Files/Velor/OVERRIDE.INI", true, true},
      {"C:\\Program Files\\VELOR", c + "/Program Files/Velor", true, true},
      {"C:\\program files\\Velor\\New.Ini", c + "/Program Files/Velor/New.Ini", true, false},
      {"C:\\program files\\NewDir\\Sub\\File.Txt", c + "/Program Files/NewDir/Sub/File.Txt", false, false},
      {"C:\\CAF\xC9", c + "/Caf\xC3\xA9", true, true},  // 1252 E acute folds onto e acute
      {"C:\\..\\..\\etc\\passwd", c + "/etc/passwd", false, false},
      {"C:\\", c, true, true},
  };
  for (const auto& r : rows) {
    qz::HostPathInfo info;
    DWORD error = 0;
    // A missing target is not a failure: the call still succeeds and tells of it through the two
    // flags.
    ASSERT_TRUE(qz::ResolveHostPath(r.windows, info, error)) << r.windows;
    EXPECT_EQ(info.host, r.host) << r.windows;
    EXPECT_EQ(info.parentExists, r.parentExists) << r.windows;
    EXPECT_EQ(info.exists, r.exists) << r.windows;
  }
}

TEST(DriveMap, ExactSpellingWinsOverOtherCaseVariants) {
  std::string c = DriveC();
  // Linux can hold both names side by side, while a Windows path could mean either, so the lookup
  // needs a rule for choosing.
  filetest::WriteRaw(c + "/readme", "lower");
  filetest::WriteRaw(c + "/README", "upper");
  EXPECT_EQ(qz::ToHostPath("C:\\README"), c + "/README");
  EXPECT_EQ(qz::ToHostPath("C:\\readme"), c + "/readme");
  // Neither spelling given: the choice is the same every time.
  EXPECT_EQ(qz::ToHostPath("C:\\ReadMe"), c + "/README");
}

TEST(DriveMap, DrivesAreFoldersUnderTheRootAndZIsTheLinuxRoot) {
  const std::string& root = qz::RootDir();
  EXPECT_EQ(qz::ToHostPath("d:\\x"), root + "/drive_d/x");
  EXPECT_TRUE(filetest::Exists(root + "/drive_d"));  // made on first use
  EXPECT_EQ(qz::ToHostPath("Z:\\tmp"), "/tmp");
  EXPECT_EQ(qz::ToHostPath("Z:\\"), "/");
  EXPECT_EQ(qz::ToHostPath("Z:\\..\\tmp"), "/tmp");
  // A character that is no drive letter gives an empty string.
  EXPECT_EQ(qz::DriveHostFolder('9'), "");

  // Host paths outside the drive folders are shown through drive Z, so the expected text is the
  // root's own path with its separators turned: a root of /r would give Z:\r.
  std::string rootAsZ = "Z:" + root;
  for (auto& ch : rootAsZ) {
    if (ch == '/') ch = '\\';
  }
  struct Row {
    std::string linuxPath;
    std::string windows;
  };
  const Row rows[] = {
      {root + "/drive_c/a/b", "C:\\a\\b"},
      {root + "/drive_c", "C:\\"},
      {root + "/drive_d/x/../y", "D:\\y"},
      {root + "/drive_cx/a", rootAsZ + "\\drive_cx\\a"},  // not a drive folder
      {"/tmp/some/file", "Z:\\tmp\\some\\file"},
      {"/", "Z:\\"},
      {root + "/drive_c/Caf\xC3\xA9", "C:\\Caf\xE9"},
  };
  // The drive_cx row shows that a drive folder must match as a whole component, not as a prefix.
  // The drive_d row shows that ".." is collapsed on the way to Windows text too.
  for (const auto& r : rows) EXPECT_EQ(qz::ToWindowsPath(r.linuxPath), r.windows) << r.linuxPath;
  // A path there and back again.
  EXPECT_EQ(qz::ToHostPath(qz::ToWindowsPath(root + "/drive_c/Some/Where")), root + "/drive_c/Some/Where");
}

TEST(DriveMap, CurrentDirectoryIsSetOnlyToExistingFolders) {
  std::string c = DriveC();
  filetest::MakeDir(c + "/Work");
  filetest::WriteRaw(c + "/Work/file.txt", "x");

  // The error tells which part failed: a missing last component gives ERROR_FILE_NOT_FOUND, a
  // missing folder before it ERROR_PATH_NOT_FOUND, and an existing file ERROR_DIRECTORY.
  EXPECT_FALSE(SetCurrentDirectoryA("C:\\Missing"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(SetCurrentDirectoryA("C:\\Missing\\Deeper"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(SetCurrentDirectoryA("C:\\Work\\file.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));

  ASSERT_TRUE(SetCurrentDirectoryA("c:/work"));
  char buf[MAX_PATH];
  // On success the count leaves out the final zero: "C:\work" is 7 characters. The drive letter
  // and separator are normalised, but "work" keeps the caller's case, not that of the folder on
  // disk.
  EXPECT_EQ(GetCurrentDirectoryA(sizeof buf, buf), 7u);
  EXPECT_STREQ(buf, "C:\\work");
  // Too small: the size needed, zero included, and nothing written.
  char small[4] = "abc";
  EXPECT_EQ(GetCurrentDirectoryA(sizeof small, small), 8u);
  EXPECT_STREQ(small, "abc");
  // Relative names now resolve inside it, whatever case it was given in.
  EXPECT_EQ(qz::ToHostPath("FILE.TXT"), c + "/Work/file.txt");
}

// Runs in the child process of the next test and answers by exit code: 0 when both views of the
// current directory agree, 1 when they differ, 3 when getcwd fails.
QZTEST_CHILD_ROLE(report_cwd) {
  char buf[MAX_PATH];
  DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
  char linuxCwd[4096];
  if (!getcwd(linuxCwd, sizeof linuxCwd)) return 3;
  // n is tested first, so buf is not compared after a call that returned 0.
  return n > 0 && qz::ToWindowsPath(linuxCwd) == buf ? 0 : 1;
}

// Needs a fresh process, because other tests here change the current directory of this one and the
// starting value could no longer be seen.
TEST(DriveMap, CurrentDirectoryStartsAsTheLinuxWorkingFolder) {
  int status = qztest::WaitChild(qztest::SpawnSelf("report_cwd"));
  // WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal must stop the
  // test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
