// CreateFileA dispositions and errors, and reading, writing and seeking through a handle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>

#include "files_support.h"
#include "kernel/files.h"
#include "kernel/files_internal.h"

namespace {

using filetest::Close;
using filetest::DriveC;
using filetest::ReadRaw;
using filetest::WriteRaw;

// Shared shorthand for the tests below: the share mode is always FILE_SHARE_READ, with no security
// attributes and no template file, so a row varies only the name, access, disposition and
// attributes.
HANDLE Open(const char* name, DWORD access, DWORD disposition, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileA(name, access, FILE_SHARE_READ, nullptr, disposition, attributes, nullptr);
}

TEST(CreateFile, DispositionsCreateTruncateOrKeepAndReportWhatTheyFound) {
  struct Row {
    DWORD disposition;
    bool existed;
    bool succeeds;
    DWORD lastError;
    const char* contentAfter;  // null: no file afterwards
  };
  // CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing file and still report
  // ERROR_ALREADY_EXISTS, so callers can tell opened from created. CREATE_NEW fails with the
  // different code ERROR_FILE_EXISTS and must leave "old" in place.
  const Row rows[] = {
      {CREATE_NEW, false, true, 0, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, 0, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, 0, "old"},
      {OPEN_ALWAYS, false, true, 0, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, 0, ""},
  };
  std::string host = DriveC() + "/disp.txt";
  for (const auto& r : rows) {
    // The previous row may have left a file behind; removing it makes the row's "existed" flag the
    // only thing that decides the starting state.
    unlink(host.c_str());
    if (r.existed) WriteRaw(host, "old");
    // An arbitrary value that no row expects. A success with nothing to report must reset the last
    // error to 0, not leave the earlier value standing.
    SetLastError(12345);
    HANDLE h = Open("C:\\disp.txt", GENERIC_READ | GENERIC_WRITE, r.disposition);
    // Read straight after the open, before the trace message or the close can change the last
    // error.
    DWORD error = GetLastError();
    SCOPED_TRACE(testing::Message() << "disposition " << r.disposition << " existed " << r.existed);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, r.succeeds);
    EXPECT_EQ(error, r.lastError);
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(Close(h));
    }
    // The contents are read after the handle is closed and straight from the host, so they show
    // what the disposition did to the file itself.
    if (r.contentAfter) {
      EXPECT_EQ(ReadRaw(host), r.contentAfter);
    } else {
      EXPECT_FALSE(filetest::Exists(host));
    }
  }
}

TEST(CreateFile, RefusesWhatCannotBeOpened) {
  std::string c = DriveC();
  filetest::MakeDir(c + "/folder");
  WriteRaw(c + "/locked.txt", "keep");
  // Mode 0444 has no write bit, which is what makes the file read-only to the calls under test.
  chmod((c + "/locked.txt").c_str(), 0444);
  struct Row {
    const char* name;
    DWORD access, disposition;
    DWORD error;
  };
  // Valid dispositions run from 1 to 5, so 0 and 6 are just outside. TRUNCATE_EXISTING without
  // GENERIC_WRITE is a bad parameter, reported ahead of the read-only state. CREATE_ALWAYS is
  // refused on a read-only file even when only reading is asked, since it would empty the file.
  // CREATE_NEW reports that the file exists, not that access is denied.
  const Row rows[] = {
      {"C:\\missing\\new.txt", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {"C:\\missing\\old.txt", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {"C:\\folder", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"C:\\x.txt", GENERIC_WRITE, 0, ERROR_INVALID_PARAMETER},
      {"C:\\x.txt", GENERIC_WRITE, 6, ERROR_INVALID_PARAMETER},
      {"C:\\locked.txt", GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},
      {"C:\\locked.txt", GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"C:\\locked.txt", GENERIC_WRITE, OPEN_ALWAYS, ERROR_ACCESS_DENIED},
      {"C:\\locked.txt", GENERIC_READ, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
      {"C:\\locked.txt", GENERIC_WRITE, TRUNCATE_EXISTING, ERROR_ACCESS_DENIED},
      {"C:\\locked.txt", GENERIC_READ, CREATE_NEW, ERROR_FILE_EXISTS},
      {"\\\\server\\share\\f.txt", GENERIC_READ, OPEN_EXISTING, ERROR_BAD_NETPATH},
      {"C:\\bad|name", GENERIC_WRITE, CREATE_ALWAYS, ERROR_INVALID_NAME},
      {nullptr, GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& r : rows) {
    HANDLE h = Open(r.name, r.access, r.disposition);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << (r.name ? r.name : "(null)");
    EXPECT_EQ(GetLastError(), r.error) << (r.name ? r.name : "(null)");
  }
  // Several rows would have truncated the file had they got through; the unchanged contents show
  // that a refusal happens before any damage.
  EXPECT_EQ(ReadRaw(c + "/locked.txt"), "keep");
  // Reading a read-only file is fine.
  HANDLE h = Open("C:\\LOCKED.TXT", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Close(h);
}

TEST(CreateFile, CreatedFilesKeepTheirCaseAndOpenUnderAnyCase) {
  HANDLE h = Open("C:\\MixedCase.Txt", GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "data", 4, &written, nullptr));
  Close(h);
  // The host path uses the exact spelling given at creation, so this checks the stored name as
  // well as the data.
  EXPECT_EQ(ReadRaw(DriveC() + "/MixedCase.Txt"), "data");
  // CREATE_NEW under another case finds the same file.
  EXPECT_EQ(Open("c:\\MIXEDCASE.TXT", GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  h = Open("c:\\mixedcase.txt", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[8] = {};
  DWORD read = 0;
  // Eight bytes are asked for and four exist. A short read is a success, and the count, not the
  // buffer size, says how much is valid.
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &read, nullptr));
  EXPECT_EQ(std::string(buf, read), "data");
  Close(h);
}

TEST(CreateFile, ReadOnlyAttributeAndDeleteOnCloseAreHonoured) {
  // The attribute applies to later opens. The handle that creates the file keeps its write access,
  // otherwise a read-only file could never be filled.
  HANDLE h = Open("C:\\ro.txt", GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_READONLY);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, "x", 1, &written, nullptr));  // the creating handle may still write
  Close(h);
  EXPECT_EQ(GetFileAttributesA("C:\\ro.txt") & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);

  h = Open("C:\\scratch.tmp", GENERIC_WRITE, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The file must be visible while the handle is open; it disappears only at the close.
  EXPECT_TRUE(filetest::Exists(DriveC() + "/scratch.tmp"));
  Close(h);
  EXPECT_FALSE(filetest::Exists(DriveC() + "/scratch.tmp"));
}

TEST(CreateFile, DescriptorsAreCloseOnExecAndCloseWithTheirHandle) {
  HANDLE h = Open("C:\\exec.txt", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  int fd = -1;
  {
    // The block limits the life of the looked-up reference. When the handle is closed below, the
    // test holds no reference to the file object, only the descriptor number.
    auto file = qz::HandleTable::Instance().LookupAs<qz::FileObject>(qz::TokenOf(h), qz::ObjectKind::File);
    ASSERT_TRUE(file);
    fd = file->fd();
  }
  // With FD_CLOEXEC set, a program started through exec does not inherit the descriptor.
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  ASSERT_TRUE(Close(h));
  // fcntl fails on a closed descriptor. The check must follow the close directly, because a later
  // open could be given the same number.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_FALSE(Close(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Each test starts with an open read-write handle on an 11-byte file, positioned at its end after
// the write. CREATE_ALWAYS empties what an earlier test left.
class FileIo : public testing::Test {
 protected:
  void SetUp() override {
    h_ = Open("C:\\io.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(h_, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h_, "hello world", 11, &written, nullptr));
    ASSERT_EQ(written, 11u);
  }
  void TearDown() override { Close(h_); }
  std::string Read(DWORD n) {
    std::string buf(n, '\0');
    // A nonzero start shows that ReadFile sets the count itself. At the end of the file it must
    // write 0, or the resize would return 99 characters.
    DWORD read = 99;
    EXPECT_TRUE(ReadFile(h_, buf.data(), n, &read, nullptr));
    buf.resize(read);
    return buf;
  }
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

TEST_F(FileIo, SeekMovesFromEachOriginAndReadStopsAtTheEnd) {
  EXPECT_EQ(SetFilePointer(h_, 0, nullptr, FILE_BEGIN), 0u);
  EXPECT_EQ(Read(5), "hello");
  // Reading "hello" left the position at 5, and one step forward skips the space to 6. The next
  // read asks for 100 bytes and gets the 5 that remain.
  EXPECT_EQ(SetFilePointer(h_, 1, nullptr, FILE_CURRENT), 6u);
  EXPECT_EQ(Read(100), "world");
  EXPECT_EQ(Read(10), "");  // at the end: success, nothing read
  // The file has 11 bytes, so 5 back from the end is 6; reading "wo" then leaves the position at
  // 8.
  EXPECT_EQ(SetFilePointer(h_, -5, nullptr, FILE_END), 6u);
  EXPECT_EQ(Read(2), "wo");

  // A seek before the start fails and leaves the position alone.
  EXPECT_EQ(SetFilePointer(h_, -100, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  // Moving by 0 from the current position is the way to ask for it. It is still 8, so the failed
  // seek changed nothing.
  EXPECT_EQ(SetFilePointer(h_, 0, nullptr, FILE_CURRENT), 8u);
  EXPECT_EQ(SetFilePointer(h_, 0, nullptr, 3), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // Seeking past the end and writing leaves a zero-filled gap.
  EXPECT_EQ(SetFilePointer(h_, 14, nullptr, FILE_BEGIN), 14u);
  DWORD written = 0;
  // Writing one byte at 14 makes the size 15. Bytes 11 to 13 were never written and read back as
  // zeros.
  ASSERT_TRUE(WriteFile(h_, "!", 1, &written, nullptr));
  EXPECT_EQ(GetFileSize(h_, nullptr), 15u);
  SetFilePointer(h_, 11, nullptr, FILE_BEGIN);
  // The length 4 is given because the expected text starts with a zero byte and would otherwise be
  // taken as empty.
  EXPECT_EQ(Read(4), std::string("\0\0\0!", 4));
}

TEST_F(FileIo, HighPartAddressesBeyondFourGigabytes) {
  // The high part counts units of 2^32, so high 1 with low 16 means position 4294967312. On return
  // the variable holds the high half of the new position.
  LONG high = 1;
  EXPECT_EQ(SetFilePointer(h_, 16, &high, FILE_BEGIN), 16u);
  EXPECT_EQ(high, 1);
  EXPECT_EQ(GetLastError(), 0u);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h_, "z", 1, &written, nullptr));  // sparse: costs no disk
  DWORD sizeHigh = 0;
  // One byte written at 2^32 + 16 gives a size of 2^32 + 17, returned as low part 17 and high part
  // 1.
  EXPECT_EQ(GetFileSize(h_, &sizeHigh), 17u);
  EXPECT_EQ(sizeHigh, 1u);
  // Without the high part a position past 32 bits cannot be answered.
  EXPECT_EQ(SetFilePointer(h_, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A low part equal to the failure value is a success the last error tells apart.
  high = 0;
  // With a high part present the low part is read as unsigned, so -1 with high 0 is position
  // 4294967295. Its low half equals INVALID_SET_FILE_POINTER, so a caller must look at the last
  // error, which is 0 here.
  EXPECT_EQ(SetFilePointer(h_, -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(high, 0);
  EXPECT_EQ(GetLastError(), 0u);
  // A negative 64-bit distance from the end.
  high = -1;
  // High -1 with low 0 is a distance of -2^32. From the end at 2^32 + 17 that lands on 17, with a
  // high part of 0.
  EXPECT_EQ(SetFilePointer(h_, 0, &high, FILE_END), 17u);
  EXPECT_EQ(high, 0);
}

TEST_F(FileIo, SetEndOfFileCutsAtThePositionAndFlushWorks) {
  SetFilePointer(h_, 5, nullptr, FILE_BEGIN);
  // The size becomes the current position: with the pointer at 5, " world" is cut off.
  ASSERT_TRUE(SetEndOfFile(h_));
  EXPECT_EQ(GetFileSize(h_, nullptr), 5u);
  EXPECT_TRUE(FlushFileBuffers(h_));
  // Read from the host while the handle is still open, so the cut must already have reached the
  // file.
  EXPECT_EQ(ReadRaw(DriveC() + "/io.bin"), "hello");
}

TEST_F(FileIo, FileTimesAreTodayInFileTimeUnits) {
  FILETIME created{}, accessed{}, written{};
  ASSERT_TRUE(GetFileTime(h_, &created, &accessed, &written));
  uint64_t w = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // FILETIME counts 100-nanosecond ticks, 10000000 to a second, from 1601. The added constant is
  // the 11644473600 seconds between 1601 and 1970 in those ticks.
  uint64_t nowTicks =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count()) * 10000000ull +
      116444736000000000ull;
  // The values are unsigned, so the smaller is taken from the larger to avoid wrapping round. The
  // allowance is 60 seconds either way.
  EXPECT_LT(w > nowTicks ? w - nowTicks : nowTicks - w, 60ull * 10000000ull);
  // The epoch of Unix time is 1970-01-01, 11644473600 s after the FILETIME epoch.
  FILETIME epoch = qz::FileTimeFromUnix(0, 0);
  EXPECT_EQ((static_cast<uint64_t>(epoch.dwHighDateTime) << 32) | epoch.dwLowDateTime, 116444736000000000ull);
}

TEST(FileHandles, AccessAndHandleErrors) {
  WriteRaw(DriveC() + "/rw.txt", "abc");
  HANDLE reader = Open("C:\\rw.txt", GENERIC_READ, OPEN_EXISTING);
  // Reader and writer are open together although Open passes only FILE_SHARE_READ; the test
  // depends on the share mode not turning the second open away.
  HANDLE writer = Open("C:\\rw.txt", GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  char buf[4];
  // Starts nonzero so that the check below proves a refused write still sets the count to 0.
  DWORD n = 7;
  EXPECT_FALSE(WriteFile(reader, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(ReadFile(writer, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(SetEndOfFile(reader));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  OVERLAPPED ov{};
  // The reader may read, so the refusal comes from the OVERLAPPED argument alone: overlapped
  // transfers are not supported.
  EXPECT_FALSE(ReadFile(reader, buf, 1, &n, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  Close(writer);

  // A closed handle, a stale one and the invalid value resolve to nothing.
  Close(reader);
  // The cast gives the list a single element type, which a bare nullptr beside HANDLE values would
  // not. The reader was closed just above and serves as the stale handle.
  for (HANDLE bad : {reader, INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
    EXPECT_FALSE(ReadFile(bad, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetFileSize(bad, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(SetFilePointer(bad, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
}

TEST(FileHandles, ConstantsHaveTheirWin32Values) {
  struct Row {
    const char* name;
    // 64-bit fields hold values such as 0x80000000 without a sign change, whatever type the
    // constant has.
    uint64_t actual, expected;
  };
  const Row rows[] = {
      {"GENERIC_READ", GENERIC_READ, 0x80000000},
      {"GENERIC_WRITE", GENERIC_WRITE, 0x40000000},
      {"FILE_SHARE_READ", FILE_SHARE_READ, 1},
      {"FILE_SHARE_WRITE", FILE_SHARE_WRITE, 2},
      {"CREATE_NEW", CREATE_NEW, 1},
      {"CREATE_ALWAYS", CREATE_ALWAYS, 2},
      {"OPEN_EXISTING", OPEN_EXISTING, 3},
      {"OPEN_ALWAYS", OPEN_ALWAYS, 4},
      {"TRUNCATE_EXISTING", TRUNCATE_EXISTING, 5},
      {"FILE_ATTRIBUTE_READONLY", FILE_ATTRIBUTE_READONLY, 1},
      {"FILE_ATTRIBUTE_HIDDEN", FILE_ATTRIBUTE_HIDDEN, 2},
      {"FILE_ATTRIBUTE_SYSTEM", FILE_ATTRIBUTE_SYSTEM, 4},
      {"FILE_ATTRIBUTE_DIRECTORY", FILE_ATTRIBUTE_DIRECTORY, 0x10},
      {"FILE_ATTRIBUTE_ARCHIVE", FILE_ATTRIBUTE_ARCHIVE, 0x20},
      {"FILE_ATTRIBUTE_NORMAL", FILE_ATTRIBUTE_NORMAL, 0x80},
      {"FILE_FLAG_DELETE_ON_CLOSE", FILE_FLAG_DELETE_ON_CLOSE, 0x04000000},
      {"FILE_BEGIN", FILE_BEGIN, 0},
      {"FILE_CURRENT", FILE_CURRENT, 1},
      {"FILE_END", FILE_END, 2},
      {"INVALID_SET_FILE_POINTER", INVALID_SET_FILE_POINTER, 0xFFFFFFFF},
      {"ERROR_NOT_SAME_DEVICE", ERROR_NOT_SAME_DEVICE, 17},
      {"ERROR_SEEK", ERROR_SEEK, 25},
      {"ERROR_BAD_NETPATH", ERROR_BAD_NETPATH, 53},
      {"ERROR_FILE_EXISTS", ERROR_FILE_EXISTS, 80},
      {"ERROR_NEGATIVE_SEEK", ERROR_NEGATIVE_SEEK, 131},
      {"ERROR_DIR_NOT_EMPTY", ERROR_DIR_NOT_EMPTY, 145},
      {"ERROR_FILE_TOO_LARGE", ERROR_FILE_TOO_LARGE, 223},
      {"ERROR_DIRECTORY", ERROR_DIRECTORY, 267},
  };
  // Programs carry these numbers in their compiled code, so a changed constant would break them
  // without any compile error.
  for (const auto& r : rows) EXPECT_EQ(r.actual, r.expected) << r.name;
}

}  // namespace
