/*
 * Drives the kernel file calls as a driver would and checks the outcome from the other side,
 * through the platform's own file calls and the host's stat. Each test creates a file by its
 * kernel path, writes or provokes an error, closes the handle, and then reads the file back.
 * Closing comes before reading because the files are created without sharing. The tests use fixed
 * names on drives C and D, so those that depend on a file being absent delete it first.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "kernelmode/kernel.h"
#include "km_support.h"

namespace {

using kmtest::Counted;

// Creates as a driver dumping a log does: write access with synchronisation, no sharing,
// synchronous I/O.
NTSTATUS Create(const std::u16string& path, ULONG disposition, HANDLE& file, IO_STATUS_BLOCK& io) {
  UNICODE_STRING name = Counted(path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  // The share mode of 0 keeps the file from being opened elsewhere until the handle is closed.
  return ZwCreateFile(&file, FILE_GENERIC_WRITE | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, 0,
                      disposition, FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
}

// Gives "<missing>" when the file cannot be opened, so that a test can tell an absent file from an
// empty one. At most 4096 bytes are read, which is enough for the short texts used here.
std::string ReadAll(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out(4096, '\0');
  DWORD read = 0;
  ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &read, nullptr);
  CloseHandle(h);
  out.resize(read);
  return out;
}

void WriteAll(const char* path, const std::string& text) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A failed ASSERT leaves this helper, not the test that called it. The test goes on, marked as
  // failed.
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(h);
}

// A null offset writes at the file's current position. The cast is needed because the call takes a
// non-const buffer.
NTSTATUS Write(HANDLE file, const std::string& data, PLARGE_INTEGER offset, IO_STATUS_BLOCK& io) {
  return ZwWriteFile(file, nullptr, nullptr, nullptr, &io, const_cast<char*>(data.data()),
                     static_cast<ULONG>(data.size()), offset, nullptr);
}

// Follows the contents through each kind of offset: "head", then "head-tail" at the advanced
// position, "hEAd-tail" after two bytes at offset 1, and "hEAd-tail!" after the write to the end.
TEST(KernelFiles, WrittenFileReadsBackThroughThePlatform) {
  HANDLE file = nullptr;
  IO_STATUS_BLOCK io{};
  ASSERT_EQ(Create(u"\\DosDevices\\c:\\SndIn.dat", FILE_OVERWRITE_IF, file, io), STATUS_SUCCESS);
  EXPECT_EQ(io.Status, STATUS_SUCCESS);
  EXPECT_EQ(io.Information, FILE_CREATED);
  LARGE_INTEGER start;
  start.QuadPart = 0;
  ASSERT_EQ(Write(file, "head", &start, io), STATUS_SUCCESS);
  EXPECT_EQ(io.Information, 4u);
  ASSERT_EQ(Write(file, "-tail", nullptr, io), STATUS_SUCCESS);  // at the position, which advanced
  LARGE_INTEGER at;
  at.QuadPart = 1;
  ASSERT_EQ(Write(file, "EA", &at, io), STATUS_SUCCESS);
  LARGE_INTEGER end;
  end.QuadPart = -1;  // to the end of the file
  ASSERT_EQ(Write(file, "!", &end, io), STATUS_SUCCESS);
  // A write of no bytes succeeds and reports 0, which replaces the count left in io by the write
  // before.
  ASSERT_EQ(Write(file, "", nullptr, io), STATUS_SUCCESS);
  EXPECT_EQ(io.Information, 0u);
  EXPECT_EQ(ZwClose(file), STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(file), STATUS_INVALID_HANDLE);

  // Opened in another case than it was created with, since the platform's names ignore case.
  EXPECT_EQ(ReadAll("C:\\sndin.dat"), "hEAd-tail!");
  // The file keeps the case it was created with, inside the drive's folder.
  struct stat st;
  // The host's stat is given the exact spelling, which shows how the name was stored.
  EXPECT_EQ(stat((qz::DriveHostFolder('C') + "/SndIn.dat").c_str(), &st), 0);
}

// Runs each disposition against a missing and an existing file. The three results to tell apart
// are the status, what io.Information says was done, and whether the old text survived.
TEST(KernelFiles, DispositionsOnNewAndExistingFiles) {
  struct Case {
    const char* label;
    ULONG disposition;
    bool exists;
    NTSTATUS status;
    ULONG_PTR information;
    const char* contentAfter;  // after the create, before any write
  };
  const Case cases[] = {
      {"supersede new", FILE_SUPERSEDE, false, STATUS_SUCCESS, FILE_CREATED, ""},
      {"supersede old", FILE_SUPERSEDE, true, STATUS_SUCCESS, FILE_SUPERSEDED, ""},
      {"overwrite_if new", FILE_OVERWRITE_IF, false, STATUS_SUCCESS, FILE_CREATED, ""},
      {"overwrite_if old", FILE_OVERWRITE_IF, true, STATUS_SUCCESS, FILE_OVERWRITTEN, ""},
      {"overwrite new", FILE_OVERWRITE, false, STATUS_OBJECT_NAME_NOT_FOUND, 0, "<missing>"},
      {"overwrite old", FILE_OVERWRITE, true, STATUS_SUCCESS, FILE_OVERWRITTEN, ""},
      {"create new", FILE_CREATE, false, STATUS_SUCCESS, FILE_CREATED, ""},
      {"create old", FILE_CREATE, true, STATUS_OBJECT_NAME_COLLISION, 0, "old"},
      {"open new", FILE_OPEN, false, STATUS_OBJECT_NAME_NOT_FOUND, 0, "<missing>"},
      {"open old", FILE_OPEN, true, STATUS_SUCCESS, FILE_OPENED, "old"},
      {"open_if new", FILE_OPEN_IF, false, STATUS_SUCCESS, FILE_CREATED, ""},
      {"open_if old", FILE_OPEN_IF, true, STATUS_SUCCESS, FILE_OPENED, "old"},
      {"unknown", 6, true, STATUS_INVALID_PARAMETER, 0, "old"},
  };
  for (const Case& c : cases) {
    // Each row starts from a known state. Without this, the file left by the row before would turn
    // a "new" case into an "old" one.
    DeleteFileA("C:\\disp.dat");
    if (c.exists) WriteAll("C:\\disp.dat", "old");
    HANDLE file = nullptr;
    IO_STATUS_BLOCK io{};
    EXPECT_EQ(Create(u"\\??\\C:\\disp.dat", c.disposition, file, io), c.status) << c.label;
    // The status block must agree with the returned status, for failures as well.
    EXPECT_EQ(io.Status, c.status) << c.label;
    if (NT_SUCCESS(c.status)) {
      EXPECT_EQ(io.Information, c.information) << c.label;
      EXPECT_EQ(ZwClose(file), STATUS_SUCCESS) << c.label;
    } else {
      // A refused create must leave the caller's handle as it was, here null.
      EXPECT_EQ(file, nullptr) << c.label;
    }
    // An "old" that survives shows that a refused create or a plain open did not truncate the
    // file.
    EXPECT_EQ(ReadAll("C:\\disp.dat"), c.contentAfter) << c.label;
  }
}

TEST(KernelFiles, PathsOutsideTheDriveFoldersAreRefused) {
  // Needed by the row that tries to open a directory as a file. A folder left by an earlier run
  // will do.
  ASSERT_TRUE(CreateDirectoryA("C:\\logs", nullptr) || GetLastError() == static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  struct Case {
    std::u16string path;
    NTSTATUS status;
  };
  // The rows go from wrong path forms to names that cannot be stored and then to places that do
  // not fit. The name with a zero inside is given its length of 10, because a plain literal would
  // end at the zero.
  const Case cases[] = {
      {u"\\DosDevices\\Z:\\tmp\\k2-escape.dat", STATUS_OBJECT_PATH_SYNTAX_BAD},
      {u"\\??\\z:\\tmp\\k2-escape.dat", STATUS_OBJECT_PATH_SYNTAX_BAD},
      {u"\\DosDevices\\\\\\server\\share\\x.dat", STATUS_OBJECT_PATH_SYNTAX_BAD},
      {u"\\??\\\\\\.\\x.dat", STATUS_OBJECT_PATH_SYNTAX_BAD},
      {u"\\DosDevices\\C:x.dat", STATUS_OBJECT_PATH_SYNTAX_BAD},
      {u"\\DosDevices\\C:\\", STATUS_OBJECT_PATH_SYNTAX_BAD},
      {u"\\DosDevices\\1:\\x.dat", STATUS_OBJECT_PATH_SYNTAX_BAD},
      {u"\\Device\\HarddiskVolume1\\x.dat", STATUS_OBJECT_PATH_SYNTAX_BAD},
      {u"C:\\x.dat", STATUS_OBJECT_PATH_SYNTAX_BAD},
      {u"\\??\\C:\\a<b.dat", STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\\u4E2D.dat", STATUS_OBJECT_NAME_INVALID},  // no code page form
      {std::u16string(u"\\??\\C:\\a\0b", 10), STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\nofolder\\x.dat", STATUS_OBJECT_PATH_NOT_FOUND},
      {u"\\??\\C:\\logs", STATUS_FILE_IS_A_DIRECTORY},
      {u"\\??\\C:\\" + std::u16string(300, u'n'), STATUS_NAME_TOO_LONG},
  };
  for (const Case& c : cases) {
    HANDLE file = nullptr;
    IO_STATUS_BLOCK io{};
    // The message narrows each character to a char, so it is readable for the ASCII paths only.
    EXPECT_EQ(Create(c.path, FILE_OVERWRITE_IF, file, io), c.status) << std::string(c.path.begin(), c.path.end());
    EXPECT_EQ(file, nullptr);
  }
  struct stat st;
  // Looks at the host's own folder: had drive Z been mapped to the host's root, the first two rows
  // would have left this file there.
  EXPECT_NE(stat("/tmp/k2-escape.dat", &st), 0);

  // Climbing stops at the drive's root.
  HANDLE file = nullptr;
  IO_STATUS_BLOCK io{};
  // Three steps up from the root of D still give a file directly in that drive's folder.
  ASSERT_EQ(Create(u"\\??\\D:\\..\\..\\..\\climb.dat", FILE_OVERWRITE_IF, file, io), STATUS_SUCCESS);
  ZwClose(file);
  EXPECT_EQ(stat((qz::DriveHostFolder('D') + "/climb.dat").c_str(), &st), 0);
}

// Makes the next kernel allocation fail and checks that the create undoes itself on disk too.
TEST(KernelFiles, CreateThatFailsForMemoryLeavesNoFile) {
  DeleteFileA("C:\\nomem.dat");
  // Counts from now, so 1 is the next attempt. The setting clears itself once it has fired, which
  // is why the second create below can succeed.
  qz::kernelmode::FailAllocation(1);
  HANDLE file = nullptr;
  IO_STATUS_BLOCK io{};
  EXPECT_EQ(Create(u"\\??\\C:\\nomem.dat", FILE_OVERWRITE_IF, file, io), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(file, nullptr);
  // A create that made the file before running out of memory, and did not remove it, would be
  // caught here.
  EXPECT_EQ(GetFileAttributesA("C:\\nomem.dat"), INVALID_FILE_ATTRIBUTES);
  ASSERT_EQ(Create(u"\\??\\C:\\nomem.dat", FILE_OVERWRITE_IF, file, io), STATUS_SUCCESS);
  ZwClose(file);
}

TEST(KernelFiles, WriteErrors) {
  HANDLE file = nullptr;
  IO_STATUS_BLOCK io{};
  ASSERT_EQ(Create(u"\\??\\C:\\errors.dat", FILE_OVERWRITE_IF, file, io), STATUS_SUCCESS);
  // A non-null event handle asks for a kind of completion that is refused before the handle's
  // value matters to the test.
  EXPECT_EQ(ZwWriteFile(file, reinterpret_cast<HANDLE>(0x1234), nullptr, nullptr, &io, const_cast<char*>("x"), 1,
                        nullptr, nullptr),
            STATUS_NOT_SUPPORTED);
  LARGE_INTEGER negative;
  // Negative offsets are not all alike: -1 means the end of the file in the first test, while -5
  // is invalid.
  negative.QuadPart = -5;
  EXPECT_EQ(Write(file, "x", &negative, io), STATUS_INVALID_PARAMETER);
  // A null buffer is refused when there is a byte to write.
  EXPECT_EQ(ZwWriteFile(file, nullptr, nullptr, nullptr, &io, nullptr, 1, nullptr, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ZwWriteFile(file, nullptr, nullptr, nullptr, nullptr, const_cast<char*>("x"), 1, nullptr, nullptr),
            STATUS_INVALID_PARAMETER);
  ZwClose(file);
  EXPECT_EQ(Write(file, "x", nullptr, io), STATUS_INVALID_HANDLE);
  // Even with a closed handle the status block is filled in.
  EXPECT_EQ(io.Status, STATUS_INVALID_HANDLE);

  // A file opened without write access cannot be written.
  const std::u16string path = u"\\??\\C:\\errors.dat";
  UNICODE_STRING name = Counted(path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  // FILE_OPEN finds the file the first half created, this time with read access alone.
  ASSERT_EQ(ZwCreateFile(&file, FILE_GENERIC_READ, &attributes, &io, nullptr, 0, FILE_SHARE_READ, FILE_OPEN,
                         FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0),
            STATUS_SUCCESS);
  EXPECT_EQ(Write(file, "x", nullptr, io), STATUS_ACCESS_DENIED);
  ZwClose(file);
  // None of the refused writes may have left a byte behind.
  EXPECT_EQ(ReadAll("C:\\errors.dat"), "");
}

}  // namespace
