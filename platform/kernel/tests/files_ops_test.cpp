// Delete, move, copy, folders, attributes, and the standard folders and path text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstring>

#include "files_support.h"
#include "kernel/files.h"

namespace {

using filetest::DriveC;
using filetest::Exists;
using filetest::ReadRaw;
using filetest::WriteRaw;

DWORD Err() { return GetLastError(); }

TEST(FileOps, DeleteFileRemovesFilesOnlyAndRespectsReadOnly) {
  std::string c = DriveC();
  WriteRaw(c + "/Gone.txt", "x");
  WriteRaw(c + "/kept.txt", "x");
  // Taking away the write bits marks the file read-only. The host itself would allow the unlink,
  // since that depends on the folder's permissions, so the refusal must come from DeleteFileA.
  chmod((c + "/kept.txt").c_str(), 0444);
  filetest::MakeDir(c + "/dir");

  EXPECT_TRUE(DeleteFileA("c:\\GONE.TXT"));
  EXPECT_FALSE(Exists(c + "/Gone.txt"));
  struct Row {
    const char* name;
    DWORD error;
  };
  // The first row names the file deleted just above. A missing file and a missing folder give
  // different errors, and a folder is refused with "access denied" instead of being removed.
  const Row rows[] = {
      {"C:\\Gone.txt", ERROR_FILE_NOT_FOUND},    {"C:\\nowhere\\x.txt", ERROR_PATH_NOT_FOUND},
      {"C:\\kept.txt", ERROR_ACCESS_DENIED},     {"C:\\dir", ERROR_ACCESS_DENIED},
      {"\\\\host\\share\\x", ERROR_BAD_NETPATH},
  };
  for (const auto& r : rows) {
    EXPECT_FALSE(DeleteFileA(r.name)) << r.name;
    EXPECT_EQ(Err(), r.error) << r.name;
  }
  EXPECT_TRUE(Exists(c + "/kept.txt"));
}

TEST(FileOps, MoveFileRenamesAndNeverReplaces) {
  std::string c = DriveC();
  WriteRaw(c + "/a.txt", "A");
  WriteRaw(c + "/b.txt", "B");
  filetest::MakeDir(c + "/Sub");

  // The target is spelled in capitals but finds "b.txt" whatever the case, so the move fails and
  // both files stay as they were.
  EXPECT_FALSE(MoveFileA("C:\\a.txt", "C:\\B.TXT"));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(ReadRaw(c + "/b.txt"), "B");
  EXPECT_FALSE(MoveFileA("C:\\none.txt", "C:\\c.txt"));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(MoveFileA("C:\\a.txt", "C:\\nowhere\\a.txt"));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // The source and the target's folder are looked up in any case, while the new last name is
  // stored as written: "Moved.txt" arrives in the host's "Sub".
  ASSERT_TRUE(MoveFileA("C:\\A.TXT", "C:\\sub\\Moved.txt"));
  EXPECT_FALSE(Exists(c + "/a.txt"));
  EXPECT_EQ(ReadRaw(c + "/Sub/Moved.txt"), "A");
  // A change of case only renames the entry.
  ASSERT_TRUE(MoveFileA("C:\\Sub\\Moved.txt", "C:\\Sub\\MOVED.TXT"));
  EXPECT_EQ(ReadRaw(c + "/Sub/MOVED.TXT"), "A");
  // Here the target name resolves to the source itself, so it must not count as an existing file.
  // Checking both spellings on the host shows that the entry was renamed, not doubled.
  EXPECT_FALSE(Exists(c + "/Sub/Moved.txt"));
  // Folders move too, contents with them.
  ASSERT_TRUE(MoveFileA("C:\\Sub", "C:\\Renamed"));
  EXPECT_EQ(ReadRaw(c + "/Renamed/MOVED.TXT"), "A");
  // Across drives too.
  ASSERT_TRUE(MoveFileA("C:\\b.txt", "D:\\b.txt"));
  // Each drive letter has a host folder of its own, so the file must arrive under D and be gone
  // from C.
  EXPECT_EQ(ReadRaw(qz::DriveHostFolder('D') + "/b.txt"), "B");
  EXPECT_FALSE(Exists(c + "/b.txt"));
}

TEST(FileOps, CopyFileCopiesContentsTimeAndReadOnlyAndHonoursFailIfExists) {
  std::string c = DriveC();
  WriteRaw(c + "/src.txt", "source");
  // The second entry is the modification time. A fixed moment in the past lets the check below
  // tell a copied time from the time of copying.
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, (c + "/src.txt").c_str(), times, 0);
  WriteRaw(c + "/dst.txt", "old");

  // TRUE asks the call to fail if the target exists, under any case. The old contents must survive
  // that failure.
  EXPECT_FALSE(CopyFileA("C:\\src.txt", "C:\\DST.txt", TRUE));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(ReadRaw(c + "/dst.txt"), "old");
  ASSERT_TRUE(CopyFileA("C:\\src.txt", "C:\\DST.txt", FALSE));
  EXPECT_EQ(ReadRaw(c + "/dst.txt"), "source");
  struct stat st;
  ASSERT_EQ(stat((c + "/dst.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);

  chmod((c + "/src.txt").c_str(), 0444);
  // The source is now read-only and the copy takes that on. This sets up the next step, where the
  // new file is a target that cannot be overwritten.
  ASSERT_TRUE(CopyFileA("C:\\src.txt", "C:\\new.txt", TRUE));
  EXPECT_TRUE(GetFileAttributesA("C:\\new.txt") & FILE_ATTRIBUTE_READONLY);
  // A read-only target is not overwritten.
  EXPECT_FALSE(CopyFileA("C:\\dst.txt", "C:\\new.txt", FALSE));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadRaw(c + "/new.txt"), "source");
  // A file onto itself would destroy it.
  EXPECT_FALSE(CopyFileA("C:\\dst.txt", "C:\\DST.TXT", FALSE));
  // Both names mean one file. Opening the target for writing would empty the source before it was
  // read, so the call has to notice this first.
  EXPECT_EQ(ReadRaw(c + "/dst.txt"), "source");
  EXPECT_FALSE(CopyFileA("C:\\none.txt", "C:\\x.txt", FALSE));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(CopyFileA("C:\\dst.txt", "C:\\nowhere\\x.txt", FALSE));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(FileOps, FoldersAreCreatedAndRemovedWithTheirErrors) {
  std::string c = DriveC();
  ASSERT_TRUE(CreateDirectoryA("C:\\NewFolder", nullptr));
  EXPECT_TRUE(Exists(c + "/NewFolder"));
  // Names differing only in case are one folder, so the second creation fails.
  EXPECT_FALSE(CreateDirectoryA("c:\\newfolder", nullptr));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Only the last folder of a path is created; missing parents are an error and are not made on
  // the way.
  EXPECT_FALSE(CreateDirectoryA("C:\\a\\b\\c", nullptr));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  WriteRaw(c + "/NewFolder/f.txt", "x");
  EXPECT_FALSE(RemoveDirectoryA("C:\\NewFolder"));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  // The path exists but is a file, which gives ERROR_DIRECTORY; a name that does not exist gives
  // "file not found".
  EXPECT_FALSE(RemoveDirectoryA("C:\\NewFolder\\f.txt"));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_DIRECTORY));
  EXPECT_FALSE(RemoveDirectoryA("C:\\Other"));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A drive's root is refused, and the host folder behind it must still be there afterwards.
  EXPECT_FALSE(RemoveDirectoryA("C:\\"));
  EXPECT_TRUE(Exists(c));
  // Once the only entry is gone the folder is empty, and the removal that failed above succeeds.
  unlink((c + "/NewFolder/f.txt").c_str());
  EXPECT_TRUE(RemoveDirectoryA("C:\\NEWFOLDER"));
  EXPECT_FALSE(Exists(c + "/NewFolder"));
}

TEST(FileOps, AttributesComeFromTheFileAndSetOnesAreKept) {
  std::string c = DriveC();
  WriteRaw(c + "/plain.txt", "x");
  WriteRaw(c + "/.dotted", "x");
  WriteRaw(c + "/ro.txt", "x");
  chmod((c + "/ro.txt").c_str(), 0444);
  filetest::MakeDir(c + "/dir");
  struct Row {
    const char* name;
    DWORD attributes;
  };
  // Files report the archive bit and folders do not. A leading dot on the host name adds hidden,
  // and a mode without write bits adds read-only.
  const Row rows[] = {
      {"C:\\plain.txt", FILE_ATTRIBUTE_ARCHIVE},
      {"C:\\.dotted", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN},
      {"C:\\RO.TXT", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
      {"C:\\dir", FILE_ATTRIBUTE_DIRECTORY},
  };
  for (const auto& r : rows) EXPECT_EQ(GetFileAttributesA(r.name), r.attributes) << r.name;
  EXPECT_EQ(GetFileAttributesA("C:\\missing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesA("C:\\missing\\x"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // Read-only set and cleared through the permission bits.
  ASSERT_TRUE(SetFileAttributesA("C:\\plain.txt", FILE_ATTRIBUTE_READONLY));
  // Only read-only was passed, yet archive is still reported: that bit comes from being a file,
  // not from the value last set.
  EXPECT_EQ(GetFileAttributesA("C:\\plain.txt"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(DeleteFileA("C:\\plain.txt"));
  // FILE_ATTRIBUTE_NORMAL stands for "no special attributes", so setting it takes read-only off
  // again.
  ASSERT_TRUE(SetFileAttributesA("C:\\plain.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesA("C:\\plain.txt"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_FALSE(SetFileAttributesA("C:\\missing", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // Hidden and system are recorded where the file system keeps extended attributes.
  if (setxattr((c + "/plain.txt").c_str(), "user.probe", "1", 1, 0) != 0) {
    // The skip ends the test here. The checks above have already run; those below need user
    // extended attributes, which the probe has just found unavailable.
    GTEST_SKIP() << "no user extended attributes on this file system";
  }
  ASSERT_TRUE(SetFileAttributesA("C:\\plain.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(GetFileAttributesA("C:\\plain.txt"),
            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  // Setting normal must also remove the recorded hidden and system bits, not just leave read-only
  // off.
  ASSERT_TRUE(SetFileAttributesA("C:\\plain.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesA("C:\\plain.txt"), FILE_ATTRIBUTE_ARCHIVE);
}

TEST(StandardFolders, WindowsSystemAndTempFoldersExistOnceAsked) {
  struct Row {
    const char* name;
    UINT (*get)(LPSTR, UINT);
    const char* expected;
    const char* host;
  };
  // GetTempPathA takes the size before the buffer, the reverse of the other two calls. The wrapper
  // swaps them so that one function type fits the table.
  auto temp = [](LPSTR b, UINT n) -> UINT { return GetTempPathA(n, b); };
  const Row rows[] = {
      {"windows", GetWindowsDirectoryA, "C:\\WINDOWS", "/WINDOWS"},
      {"system", GetSystemDirectoryA, "C:\\WINDOWS\\SYSTEM", "/WINDOWS/SYSTEM"},
      {"temp", temp, "C:\\WINDOWS\\TEMP\\", "/WINDOWS/TEMP"},
  };
  for (const auto& r : rows) {
    char buf[MAX_PATH];
    UINT len = static_cast<UINT>(std::strlen(r.expected));
    // On success the result is the length without the closing zero: 10 for "C:\\WINDOWS".
    EXPECT_EQ(r.get(buf, sizeof buf), len) << r.name;
    EXPECT_STREQ(buf, r.expected) << r.name;
    EXPECT_TRUE(Exists(DriveC() + r.host)) << r.name;
    char small[3] = "ab";
    // The size passed has no room for the closing zero, so the result is a count that includes it,
    // 11 for "C:\\WINDOWS". Nothing may be written in this case; small holds only 3 characters and
    // must still read "ab".
    EXPECT_EQ(r.get(small, len), len + 1) << r.name;  // one short: the size needed, with the zero
    EXPECT_STREQ(small, "ab") << r.name;
  }
}

TEST(StandardFolders, TempFileNamesAreBuiltAndCreatedOnlyWhenNumbered) {
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  char name[MAX_PATH];
  // Only the first three characters of the prefix are used, and the number is written in
  // hexadecimal: "RQZabc" with 0x1F becomes "RQZ1F.TMP".
  EXPECT_EQ(GetTempFileNameA(temp, "RQZabc", 0x1F, name), 0x1Fu);
  EXPECT_STREQ(name, "C:\\WINDOWS\\TEMP\\RQZ1F.TMP");
  EXPECT_EQ(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);  // a given number creates nothing

  char first[MAX_PATH], second[MAX_PATH];
  // Number 0 asks the call to choose one and create the file. As the first file then exists, the
  // second call has to settle on another number.
  UINT a = GetTempFileNameA("C:\\WINDOWS\\TEMP", "qz", 0, first);
  UINT b = GetTempFileNameA("C:\\WINDOWS\\TEMP", "qz", 0, second);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_NE(std::string(first), std::string(second));
  // rfind with position 0 can match only at the start, so this tests the beginning of the name:
  // folder, added backslash and prefix.
  EXPECT_EQ(std::string(first).rfind("C:\\WINDOWS\\TEMP\\qz", 0), 0u) << first;
  EXPECT_NE(GetFileAttributesA(first), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesA(second), INVALID_FILE_ATTRIBUTES);

  // With number 0 a file has to be created, so a missing folder is an error and the result is 0.
  EXPECT_EQ(GetTempFileNameA("C:\\no such folder", "qz", 0, first), 0u);
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_DIRECTORY));
}

TEST(StandardFolders, FullPathNamesNormaliseAndPointAtTheFilePart) {
  // The test never creates this folder. Full names are worked out as text from the current
  // directory and do not need the path to exist.
  qz::SetCurrentDirectoryUnchecked("C:\\base");
  struct Row {
    const char* in;
    const char* full;
    const char* filePart;  // null: none
  };
  const Row rows[] = {
      {"file.txt", "C:\\base\\file.txt", "file.txt"},
      {"..\\up\\x.ini", "C:\\up\\x.ini", "x.ini"},
      {"D:/a/./b/../c", "D:\\a\\c", "c"},
      {"C:\\dir\\", "C:\\dir\\", nullptr},
      {"C:\\", "C:\\", nullptr},
      {"*.txt", "C:\\base\\*.txt", "*.txt"},
  };
  for (const auto& r : rows) {
    char buf[MAX_PATH];
    // A non-null dummy that is never followed. It shows that the call itself writes null when
    // there is no file part.
    LPSTR part = reinterpret_cast<LPSTR>(1);
    EXPECT_EQ(GetFullPathNameA(r.in, sizeof buf, buf, &part), std::strlen(r.full)) << r.in;
    EXPECT_STREQ(buf, r.full) << r.in;
    if (r.filePart) {
      ASSERT_NE(part, nullptr) << r.in;
      EXPECT_STREQ(part, r.filePart) << r.in;
    } else {
      EXPECT_EQ(part, nullptr) << r.in;
    }
  }
  char small[4];
  // "C:\\base\\file.txt" has 16 characters and the buffer holds 4, so the result is the size
  // needed with the zero, 17.
  EXPECT_EQ(GetFullPathNameA("file.txt", sizeof small, small, nullptr), 17u);
  EXPECT_EQ(GetFullPathNameA("\\\\srv\\share", sizeof small, small, nullptr), 0u);
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_BAD_NETPATH));
}

TEST(StandardFolders, ShortPathNamesAreTheLongNamesOfExistingFiles) {
  WriteRaw(DriveC() + "/Long File Name.text", "x");
  char buf[MAX_PATH];
  // The result keeps the caller's spelling, not the one on disk, and no 8.3 name is made up. Its
  // 22 characters are the 3 of "C:\\" and the 19 of the file name.
  EXPECT_EQ(GetShortPathNameA("C:\\long file name.TEXT", buf, sizeof buf), 22u);
  EXPECT_STREQ(buf, "C:\\long file name.TEXT");
  EXPECT_EQ(GetShortPathNameA("C:\\absent.txt", buf, sizeof buf), 0u);
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // With room for only 5 characters the call returns the size needed, 22 plus the closing zero.
  EXPECT_EQ(GetShortPathNameA("C:\\long file name.TEXT", buf, 5), 23u);
}

}  // namespace
