// The kernel-services object on the real user-mode kernel: contiguous memory, the byte-ring logs and
// their dumps into the drive folders, debug output, the service key read through ZwQueryValueKey and
// the shared-block table in pool.
#include "host/kernel_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/config_number.h"
#include "kernelmode/kernel.h"

namespace hwdsp {
namespace {

using qz::kernelmode::ContiguousLiveCount;
using qz::kernelmode::PoolLiveCount;

// Both strings name the same key and must change together. The Win32 calls take it relative to
// HKEY_LOCAL_MACHINE, while the host's registry wants the absolute kernel path.
const char kServiceAnsi[] = "SYSTEM\\CurrentControlSet\\Services\\hushwell";
const char kKernelPath[] = "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\hushwell";

// A failed open gives a marker text, which keeps an absent file apart from an empty one. There is
// a single read of at most 65536 bytes, so a longer file would come back cut to that size.
std::string ReadFileText(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out(1 << 16, '\0');
  DWORD read = 0;
  ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &read, nullptr);
  CloseHandle(h);
  out.resize(read);
  return out;
}

// Gives the object's bytes as they lie in memory, the form in which a dump stores its fields: on a
// little-endian machine the DWORD 3 becomes 03 00 00 00. Use it for plain values without padding,
// whose bytes are all defined.
template <class T>
std::string Bytes(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Every test leaves the kernel's memory as it found it.
class KernelHost : public ::testing::Test {
 protected:
  // host_ is a member and is destroyed after TearDown, so a test has to give back its own logs,
  // blocks and memory before the counts are read. The failure is disarmed first because a test
  // that stopped early at an ASSERT may have left one behind.
  void TearDown() override {
    qz::kernelmode::FailAllocation(0);
    EXPECT_EQ(ContiguousLiveCount(), 0u);
    EXPECT_EQ(PoolLiveCount(kPoolTagWdm), 0u);
    EXPECT_EQ(PoolLiveCount(kPoolTagDdk), 0u);
  }
  KernelHostServices host_;
};

TEST_F(KernelHost, EveryInterfaceAnswersTheFiveIdentifiers) {
  // The identifiers are spelled out below instead of taken from the header's constants, so a
  // wrongly edited constant cannot agree with itself.
  IHostUnknown* from[] = {host_.Services(), host_.Log(), host_.Debug(), host_.Blocks()};
  struct Case {
    GUID iid;
    void* expected;
  };
  const Case cases[] = {
      {{0x3C178F41, 0xA6CE, 0x11D0, {0x8D, 0x40, 0x00, 0xAA, 0x00, 0x0C, 0x2A, 0x63}}, host_.Services()},
      {{0x3C178F42, 0xA6CE, 0x11D0, {0x8D, 0x40, 0x00, 0xAA, 0x00, 0x0C, 0x2A, 0x63}}, host_.Log()},
      {{0x3C178F43, 0xA6CE, 0x11D0, {0x8D, 0x40, 0x00, 0xAA, 0x00, 0x0C, 0x2A, 0x63}}, host_.Debug()},
      {{0x70978BD0, 0xB1ED, 0x11D0, {0x8D, 0x4C, 0x00, 0xAA, 0x00, 0x0C, 0x2A, 0x63}}, host_.Registry()},
      {{0xCB90AEB0, 0xBFE5, 0x11D0, {0x8D, 0x52, 0x00, 0xAA, 0x00, 0x0C, 0x2A, 0x63}}, host_.Blocks()},
      // Only the first eight bytes are compared.
      {{0xCB90AEB0, 0xBFE5, 0x11D0, {0, 0, 0, 0, 0, 0, 0, 0}}, host_.Blocks()},
      {{0xCB90AEB1, 0xBFE5, 0x11D0, {0x8D, 0x52, 0x00, 0xAA, 0x00, 0x0C, 0x2A, 0x63}}, nullptr},
  };
  for (IHostUnknown* f : from) {
    for (const Case& c : cases) {
      // A non-null start value shows that an unknown identifier clears the output. The last row
      // differs from the block identifier by one in Data1, which lies within the compared bytes.
      void* out = reinterpret_cast<void*>(1);
      EXPECT_EQ(f->QueryInterface(c.iid, &out), c.expected != nullptr ? kHostOk : kHostUnknownInterface);
      EXPECT_EQ(out, c.expected);
    }
  }
  IHostRegistry* registry = HostQuery<IHostRegistry>(host_.Services());
  ASSERT_NE(registry, nullptr);
  // Its first operation is CloseKey: a handle that is no key answers the kernel's status.
  EXPECT_EQ(registry->CloseKey(reinterpret_cast<HKEY>(0x1234)), STATUS_INVALID_HANDLE);
}

TEST_F(KernelHost, MemoryIsContiguousZeroedAndFailsCleanly) {
  IHostMemory& memory = *host_.Services();
  auto* block = static_cast<BYTE*>(memory.Alloc(4096));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(ContiguousLiveCount(), 1u);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
  // Resizing and size queries are not offered. They answer null and 0 and leave the block alone,
  // so it is still the caller's to free below.
  EXPECT_EQ(memory.Realloc(block, 8192), nullptr);
  EXPECT_EQ(memory.GetSize(block), 0u);
  EXPECT_EQ(memory.Free(block), 0);
  EXPECT_EQ(memory.Free(nullptr), 0);
  // The argument counts attempts from one, so the very next allocation fails, and that uses the
  // failure up. The null for zero bytes after it is therefore a rule of its own.
  qz::kernelmode::FailAllocation(1);
  EXPECT_EQ(memory.Alloc(64), nullptr);
  EXPECT_EQ(memory.Alloc(0), nullptr);
}

TEST_F(KernelHost, LogFillsExactlyRefusesOneMoreAndWrapsByDroppingTheOldest) {
  IHostLog& log = *host_.Log();
  // Tag and time stamp: 4 + 8 + 4 bytes around each payload.
  HostLogHeader* plain = log.CreateLog(40, kLogTimeStamp | kLogTagged);
  HostLogHeader* wrap = log.CreateLog(40, kLogTimeStamp | kLogTagged | kLogWrap | kLogLocked);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(wrap, nullptr);
  // Holds 25 bytes so that the refused 25-byte writes also have a full source. The values count up
  // so that the second wrap record, taken from payload + 1, can be told from the first by its
  // leading 2.
  const BYTE payload[25] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(log.WriteRecord(plain, 1, 24, payload), kHostOk);
  EXPECT_EQ(log.WriteRecord(plain, 2, 0, nullptr), kHostLogFull);
  EXPECT_EQ(log.ResetLog(plain), kHostOk);
  // 25 + 16 = 41 does not fit even into the emptied log. A log without kLogWrap answers this as
  // full, whereas the wrapping log below calls the same record too small.
  EXPECT_EQ(log.WriteRecord(plain, 1, 25, payload), kHostLogFull);

  EXPECT_EQ(log.WriteRecord(wrap, 1, 8, payload), kHostOk);
  EXPECT_EQ(log.WriteRecord(wrap, 2, 8, payload + 1), kHostOk);  // 48 > 40: the first goes
  // Larger than the whole ring: refused, and the log keeps its record.
  EXPECT_EQ(log.WriteRecord(wrap, 3, 25, payload), kHostLogTooSmall);
  DWORD tag = 0;
  DWORD length = 0;
  BYTE buffer[8] = {};
  // A short read consumes the whole record: 2, 3 and 4 are copied, buffer[3] keeps its 0, and the
  // next read does not find the five bytes left over.
  EXPECT_EQ(log.ReadRecord(wrap, &tag, 3, &length, buffer, nullptr), kHostOk);
  EXPECT_EQ(tag, 2u);
  EXPECT_EQ(length, 3u);  // three of eight copied, the rest skipped
  EXPECT_EQ(buffer[0], 2);
  EXPECT_EQ(buffer[2], 4);
  EXPECT_EQ(buffer[3], 0);
  EXPECT_EQ(log.ReadRecord(wrap, nullptr, 0, nullptr, nullptr, nullptr), kHostNoRecord);
  // The operations that take a log must all answer kHostNoLog when it is null.
  for (HostLogHeader* l : {static_cast<HostLogHeader*>(nullptr)}) {
    EXPECT_EQ(log.WriteRecord(l, 1, 1, payload), kHostNoLog);
    EXPECT_EQ(log.ReadRecord(l, nullptr, 0, nullptr, nullptr, nullptr), kHostNoLog);
    EXPECT_EQ(log.ResetLog(l), kHostNoLog);
    EXPECT_EQ(log.DestroyLog(l), kHostNoLog);
    EXPECT_EQ(log.DumpToFile(l, "c:\\x.log", 0), kHostNoLog);
  }
  EXPECT_EQ(log.DestroyLog(plain), 0);
  EXPECT_EQ(log.DestroyLog(wrap), 0);
}

TEST_F(KernelHost, RecordsSurviveWrappingAroundTheRingEnd) {
  IHostLog& log = *host_.Log();
  // 13 bytes: records of 4 + 5 bytes start at ever other offsets and cross the end of the ring.
  HostLogHeader* ring = log.CreateLog(13, kLogWrap);
  ASSERT_NE(ring, nullptr);
  // Each record takes 9 bytes, so the start moves by 9 modulo 13: 0, 9, 5, 1, 10 and so on,
  // through all 13 offsets before it repeats. From 10, 11 and 12 even the four-byte length is
  // split across the end. Forty rounds pass each offset about three times.
  for (BYTE i = 0; i < 40; ++i) {
    const BYTE payload[5] = {i, static_cast<BYTE>(i + 1), static_cast<BYTE>(i + 2), static_cast<BYTE>(i + 3),
                             static_cast<BYTE>(i + 4)};
    ASSERT_EQ(log.WriteRecord(ring, 0, 5, payload), kHostOk) << int{i};
    BYTE out[5] = {};
    DWORD length = 0;
    ASSERT_EQ(log.ReadRecord(ring, nullptr, 5, &length, out, nullptr), kHostOk) << int{i};
    ASSERT_EQ(length, 5u);
    ASSERT_EQ(std::memcmp(out, payload, 5), 0) << int{i};
  }
  // A record whose payload is missing still takes its length in zeros, so the next one parses.
  const BYTE next[2] = {7, 9};
  // The two records take 7 and 6 bytes, together exactly the 13 of the ring, so the second write
  // drops nothing and both can be read back in order.
  ASSERT_EQ(log.WriteRecord(ring, 0, 3, nullptr), kHostOk);
  ASSERT_EQ(log.WriteRecord(ring, 0, 2, next), kHostOk);
  BYTE out[4] = {1, 1, 1, 1};
  DWORD length = 0;
  ASSERT_EQ(log.ReadRecord(ring, nullptr, 4, &length, out, nullptr), kHostOk);
  EXPECT_EQ(length, 3u);
  // The buffer was filled with ones, so this proves that three zeros were really copied.
  EXPECT_EQ(out[0] | out[1] | out[2], 0);
  ASSERT_EQ(log.ReadRecord(ring, nullptr, 4, &length, out, nullptr), kHostOk);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 9);
  EXPECT_EQ(log.DestroyLog(ring), 0);
}

TEST_F(KernelHost, DumpWritesTheFlaggedFieldsAndEmptiesTheLog) {
  IHostLog& log = *host_.Log();
  HostLogHeader* traced = log.CreateLog(256, kLogTagged | kLogTimeStamp | kLogLocked);
  ASSERT_NE(traced, nullptr);
  struct Case {
    DWORD flags;
    std::string expected;
  };
  const DWORD t1 = 0x11, t2 = 0x22, t3 = 0x33, l3 = 3, l0 = 0, l6 = 6;
  // Within a record the tag comes before the length and the payload comes last. The empty second
  // record has no payload yet still writes its chosen fields, so the files hold 9, 9 + 12 = 21 and
  // 21 + 12 = 33 bytes.
  const Case cases[] = {
      {0, "abcdefghi"},
      {kDumpLength, Bytes(l3) + "abc" + Bytes(l0) + Bytes(l6) + "defghi"},
      {kDumpTag | kDumpLength,
       Bytes(t1) + Bytes(l3) + "abc" + Bytes(t2) + Bytes(l0) + Bytes(t3) + Bytes(l6) + "defghi"},
  };
  // A successful dump takes the records out of the log, so each round has to write the same three
  // again.
  for (const Case& c : cases) {
    ASSERT_EQ(log.WriteRecord(traced, 0x11, 3, "abc"), kHostOk);
    ASSERT_EQ(log.WriteRecord(traced, 0x22, 0, nullptr), kHostOk);
    ASSERT_EQ(log.WriteRecord(traced, 0x33, 6, "defghi"), kHostOk);
    // A replaced file keeps nothing of what it held.
    EXPECT_EQ(log.DumpToFile(traced, "c:\\uni.log", c.flags), kHostOk) << c.flags;
    EXPECT_EQ(ReadFileText("C:\\uni.log"), c.expected) << c.flags;
    EXPECT_EQ(log.ReadRecord(traced, nullptr, 0, nullptr, nullptr, nullptr), kHostNoRecord);
  }
  // With the time stamp each record carries 8 more bytes.
  ASSERT_EQ(log.WriteRecord(traced, 0x11, 3, "abc"), kHostOk);
  EXPECT_EQ(log.DumpToFile(traced, "c:\\uni.log", kDumpTimeStamp), kHostOk);
  // The previous dump left 33 bytes in this file, so a size of 11 also shows that the old contents
  // are gone. The stamp's value is not compared.
  EXPECT_EQ(ReadFileText("C:\\uni.log").size(), 8u + 3u);
  EXPECT_EQ(log.DestroyLog(traced), 0);
}

TEST_F(KernelHost, FailedDumpsKeepTheRecords) {
  IHostLog& log = *host_.Log();
  HostLogHeader* l = log.CreateLog(64, kLogLocked);
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(log.WriteRecord(l, 0, 2, "ok"), kHostOk);
  // The drive prefix takes the name three characters past kDumpNameMax. The string must outlive
  // the table, which keeps its c_str().
  const std::string tooLong = "c:\\" + std::string(kDumpNameMax, 'a');
  struct Case {
    const char* label;
    const char* file;
    uint64_t failAttempt;  // 0: none
    HRESULT expected;
  };
  // Attempt 1 hits the dump's buffer. The other rows arm no failure and have to be refused because
  // of the file name.
  const Case cases[] = {
      {"no buffer memory", "c:\\corr.log", 1, kHostNoDumpMemory},
      {"host root drive", "z:\\corr.log", 0, kHostNoDumpFile},
      {"no drive", "corr.log", 0, kHostNoDumpFile},
      {"name too long", tooLong.c_str(), 0, kHostNoDumpFile},
      {"no name", nullptr, 0, kHostNoDumpFile},
  };
  for (const Case& c : cases) {
    qz::kernelmode::FailAllocation(c.failAttempt);
    EXPECT_EQ(log.DumpToFile(l, c.file, 0), c.expected) << c.label;
    qz::kernelmode::FailAllocation(0);
    // The log is not left busy and still holds its record.
    EXPECT_EQ(log.WriteRecord(l, 0, 0, nullptr), kHostOk) << c.label;
    DWORD length = 0;
    char text[2] = {};
    EXPECT_EQ(log.ReadRecord(l, nullptr, 2, &length, text, nullptr), kHostOk) << c.label;
    EXPECT_EQ(std::string(text, 2), "ok") << c.label;
    // Removes the empty record left by the check above, so the next case again starts from a
    // single record.
    ASSERT_EQ(log.ResetLog(l), kHostOk);
    ASSERT_EQ(log.WriteRecord(l, 0, 2, "ok"), kHostOk);
  }
  // This file is named by the row without buffer memory, so that dump has to fail without leaving
  // a file on the drive.
  EXPECT_EQ(ReadFileText("C:\\corr.log"), "<missing>");
  EXPECT_EQ(log.DestroyLog(l), 0);
}

TEST_F(KernelHost, CreateLogFailsWholeWhenTheRingCannotBeHad) {
  // Attempt 2 lets the first allocation succeed and fails the one after it. The block already
  // obtained must then be given back, which the live count of 0 shows.
  for (uint64_t attempt : {1u, 2u}) {
    qz::kernelmode::FailAllocation(attempt);
    EXPECT_EQ(host_.Log()->CreateLog(128, kLogLocked), nullptr) << attempt;
    EXPECT_EQ(ContiguousLiveCount(), 0u) << attempt;
  }
}

// The context is the std::string given to SetDebugSink. Appending joins the separate prints into
// one text.
void Capture(const char* text, void* context) { static_cast<std::string*>(context)->append(text); }

TEST_F(KernelHost, DebugOutputGoesToTheKernelDebugger) {
  std::string printed;
  // The sink keeps a pointer to a local string, so it has to be taken out again before this
  // function returns.
  qz::kernelmode::SetDebugSink(Capture, &printed);
  IHostDebug& debug = *host_.Debug();
  EXPECT_EQ(debug.PrintString("gain "), 0);
  EXPECT_EQ(debug.PrintSigned(-3), 0);
  // The value lies above the signed 32-bit maximum of 2147483647 and would come out negative if it
  // were printed as signed.
  EXPECT_EQ(debug.PrintUnsigned(4000000000u), 0);
  EXPECT_EQ(debug.PrintHex(0xBEEF), 0);
  EXPECT_EQ(debug.PrintNewLine(), 0);
  EXPECT_EQ(debug.PrintFloat(0.0), 0);
  EXPECT_EQ(debug.PrintFloat(-1234.5), 0);
  EXPECT_EQ(debug.PrintFloat(1e70), 1);
  qz::kernelmode::SetDebugSink(nullptr, nullptr);
  // The prints follow each other without separators: -3, 4000000000 and beef form one run. Only
  // the float out of range returned 1, yet its error text is printed too.
  EXPECT_EQ(printed, "gain -34000000000beef\n0.0-1234.50000000E0 *err* ");
}

// ---- Registry ----

class KernelHostRegistry : public KernelHost {
 protected:
  // The service key has to be installed before it can be opened. Tests write values through key_
  // with Win32 calls and read them back through registry_, so the two sides check each other.
  void SetUp() override {
    ASSERT_FALSE(qz::kernelmode::InstallServiceKey("hushwell").empty());
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServiceAnsi, 0, KEY_ALL_ACCESS, &key_), ERROR_SUCCESS);
    registry_ = host_.Registry();
  }
  // The Win32 handle belongs to this class and is closed here; the base class then checks the
  // memory counts.
  void TearDown() override {
    RegCloseKey(key_);
    KernelHost::TearDown();
  }
  // The size includes the terminator. The ANSI call makes Windows store the text as UTF-16, so
  // "1.5" passes in 4 bytes and takes 8 in the registry. A failed ASSERT leaves this helper but
  // does not stop the calling test.
  void SetText(const char* name, const std::string& text) {
    ASSERT_EQ(RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
  }
  void SetDword(const char* name, DWORD value) {
    ASSERT_EQ(RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
  }
  // The caller must close the returned key through registry_. EXPECT is used because gtest's
  // ASSERT macros cannot return from a function with a result.
  HKEY Open() {
    HKEY opened = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(registry_->OpenKeyEx(HKEY_LOCAL_MACHINE, kKernelPath, 0, KEY_READ, &opened), STATUS_SUCCESS);
    return opened;
  }
  HKEY key_ = nullptr;
  IHostRegistry* registry_ = nullptr;
};

TEST_F(KernelHostRegistry, OpenKeyTakesAnAbsoluteKernelPath) {
  // Starts non-null so that the failed open below is seen to clear it.
  HKEY opened = reinterpret_cast<HKEY>(1);
  // The parent key plays no part: a relative path is no key.
  EXPECT_EQ(registry_->OpenKeyEx(HKEY_LOCAL_MACHINE, kServiceAnsi, 0, KEY_READ, &opened),
            STATUS_OBJECT_PATH_SYNTAX_BAD);
  EXPECT_EQ(opened, nullptr);
  EXPECT_EQ(registry_->OpenKeyEx(nullptr, "\\Registry\\Machine\\SYSTEM\\NoSuchKey", 0, 0, &opened),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(registry_->OpenKeyEx(nullptr, kKernelPath, 0, 0, nullptr), STATUS_INVALID_PARAMETER);
  // Case does not matter.
  ASSERT_EQ(registry_->OpenKeyEx(nullptr, "\\REGISTRY\\MACHINE\\system\\currentcontrolset\\services\\HUSHWELL", 0, 0,
                                 &opened),
            STATUS_SUCCESS);
  EXPECT_EQ(registry_->CloseKey(opened), STATUS_SUCCESS);
  // The interface is for reading: create, set, delete and flush all answer 1 instead of a kernel
  // status.
  EXPECT_EQ(registry_->CreateKeyEx(nullptr, "x", 0, nullptr, 0, 0, nullptr, &opened, nullptr), 1);
  EXPECT_EQ(registry_->SetValueEx(nullptr, "x", 0, kRegDword, nullptr, 0), 1);
  EXPECT_EQ(registry_->DeleteKey(nullptr, "x"), 1);
  EXPECT_EQ(registry_->DeleteValue(nullptr, "x"), 1);
  EXPECT_EQ(registry_->FlushKey(nullptr), 1);
}

TEST_F(KernelHostRegistry, QueryValueAnswersEachSizeAsTheWin32FunctionWould) {
  SetDword("LATENCY", 240);
  SetText("AEC_Mic_Gain", "1.5");  // 4 characters with the terminator, 8 bytes in UTF-16
  SetText("Digit", "7");
  const BYTE blob[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(RegSetValueExA(key_, "Blob", 0, REG_BINARY, blob, 6), ERROR_SUCCESS);
  HKEY key = Open();
  struct Case {
    const char* label;
    const char* name;
    bool withData;
    bool withSize;
    DWORD size;
    LONG status;
    DWORD type;
    // The size expected after the call. On success a DWORD or binary value sets it to its own
    // length, while a text leaves it as the caller passed it: 30 stays 30.
    DWORD sizeAfter;
    std::string data;
  };
  const std::string latency = Bytes(DWORD{240});
  // For text, "1.5" needs 8 bytes: a size of 4 gives 4 + 4 = 8 and fits, a size of 3 gives 7 and
  // overflows in the kernel. "7" needs 4 and fits into 1 + 4 = 5, so it reaches the character
  // count and reports 2.
  const Case cases[] = {
      {"dword", "LATENCY", true, true, 4, kRegOk, kRegDword, 4, latency},
      {"dword in a larger buffer", "LATENCY", true, true, 30, kRegOk, kRegDword, 4, latency},
      {"dword too small", "LATENCY", true, true, 3, kRegMoreData, kRegDword, 4, ""},
      {"dword size only", "LATENCY", false, true, 0, kRegOk, kRegDword, 4, ""},
      {"text", "AEC_Mic_Gain", true, true, 30, kRegOk, kRegSz, 30, std::string("1.5\0", 4)},
      {"text exactly", "AEC_Mic_Gain", true, true, 4, kRegOk, kRegSz, 4, std::string("1.5\0", 4)},
      // The kernel query has room for the caller's size plus 4 data bytes; a longer UTF-16 text fails
      // there, with the kernel's status, before the character count is looked at.
      {"text one short", "AEC_Mic_Gain", true, true, 3, STATUS_BUFFER_OVERFLOW, 0, 3, ""},
      {"text one character short", "Digit", true, true, 1, kRegMoreData, kRegSz, 2, ""},
      // Without a buffer the size is the stored UTF-16 length.
      {"text size only", "AEC_Mic_Gain", false, true, 30, kRegOk, kRegSz, 8, ""},
      {"binary", "Blob", true, true, 6, kRegOk, REG_BINARY, 6, std::string("\1\2\3\4\5\6", 6)},
      {"binary short", "Blob", true, true, 5, kRegMoreData, REG_BINARY, 6, ""},
      {"data without size", "LATENCY", true, false, 0, kRegInvalidParameter, kRegDword, 0, ""},
      {"missing", "NOSUCHVALUE", true, true, 4, STATUS_OBJECT_NAME_NOT_FOUND, 0, 4, ""},
      {"no name", nullptr, true, true, 4, kRegInvalidParameter, 0, 4, ""},
  };
  for (const Case& c : cases) {
    BYTE data[40];
    // The filler differs from the expected data, so bytes the query did not write cannot pass as a
    // result.
    std::memset(data, 0xEE, sizeof data);
    DWORD size = c.size;
    DWORD type = 0;
    EXPECT_EQ(
        registry_->QueryValueEx(key, c.name, nullptr, &type, c.withData ? data : nullptr, c.withSize ? &size : nullptr),
        c.status)
        << c.label;
    // The type is reported once the kernel query has succeeded, even if the call then fails, as in
    // the row with data but no size. A missing value, a kernel overflow or a null name leaves the
    // initial 0.
    EXPECT_EQ(type, c.type) << c.label;
    if (c.withSize) {
      EXPECT_EQ(size, c.sizeAfter) << c.label;
    }
    if (!c.data.empty()) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(data), c.data.size()), c.data) << c.label;
    }
  }
  EXPECT_EQ(registry_->CloseKey(key), STATUS_SUCCESS);
}

// The text read takes 30 bytes; the kernel query gets 16 more, of which its header takes 12. So a text
// fits only with 16 characters or fewer, its UTF-16 terminator in the last two bytes.
TEST_F(KernelHostRegistry, SettingsTextLongerThanSixteenCharactersReadsAsMissing) {
  struct Case {
    std::string text;
    LONG status;
    float number;  // read with the default 7
  };
  // The query has 30 + 16 - 12 = 34 bytes for data. Sixteen characters and the terminator take
  // exactly 34; seventeen would take 36. Text that fits but has no digits, such as "abc" or the
  // empty one, counts as present and gives 0, not the default.
  const Case cases[] = {
      {"1.5", kRegOk, 1.5f},
      {" -2.5e1", kRegOk, -25.0f},
      {"1,5", kRegOk, 15.0f},
      {"abc", kRegOk, 0.0f},
      {"", kRegOk, 0.0f},
      {"0000000000000012", kRegOk, 12.0f},  // 16 characters
      {"00000000000000012", STATUS_BUFFER_OVERFLOW, 7.0f},
      {"0000000000000000000000000012", STATUS_BUFFER_OVERFLOW, 7.0f},  // 28
      {std::string(30, '1'), STATUS_BUFFER_OVERFLOW, 7.0f},
  };
  for (const Case& c : cases) {
    SetText("AEC_Rcv_Gain", c.text);
    HKEY key = Open();
    char buffer[kConfigTextSize];
    DWORD size = kConfigTextSize;
    DWORD type = 0;
    EXPECT_EQ(registry_->QueryValueEx(key, "AEC_Rcv_Gain", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              c.status)
        << c.text;
    EXPECT_EQ(registry_->CloseKey(key), STATUS_SUCCESS);
    // Opens and closes the key by itself from the path. It turns the overflow into the default, so
    // a text that is too long looks the same as a missing one.
    EXPECT_EQ(ReadConfigNumber(registry_, kKernelPath, "AEC_Rcv_Gain", 7.0f), c.number) << c.text;
  }
  // A value of another type is no text: the default holds.
  SetDword("AEC_Rcv_Gain", 3);
  EXPECT_EQ(ReadConfigNumber(registry_, kKernelPath, "AEC_Rcv_Gain", 7.0f), 7.0f);
  EXPECT_EQ(ReadConfigNumber(registry_, kKernelPath, "AEC_Missing", 7.0f), 7.0f);
  EXPECT_EQ(ReadConfigNumber(registry_, "\\Registry\\Machine\\SYSTEM\\NoSuchKey", "AEC_Rcv_Gain", 7.0f), 7.0f);
}

TEST_F(KernelHostRegistry, QueryFailsForMemoryWithoutLeaking) {
  SetDword("LATENCY", 240);
  HKEY key = Open();
  // First the name's conversion, then the query buffer.
  for (uint64_t attempt : {1u, 2u}) {
    // Each failure must answer the same status. What was allocated before it has to be released,
    // or the pool counts in TearDown will not be zero.
    qz::kernelmode::FailAllocation(attempt);
    BYTE data[4];
    DWORD size = 4;
    EXPECT_EQ(registry_->QueryValueEx(key, "LATENCY", nullptr, nullptr, data, &size), kRegNotEnoughMemory) << attempt;
  }
  qz::kernelmode::FailAllocation(0);
  // With the failure disarmed, the refusal comes from the size itself. Adding the 16 extra bytes
  // in 32 bits would wrap to 8, less than the 12-byte header.
  DWORD huge = 0xFFFFFFF8u;
  EXPECT_EQ(registry_->QueryValueEx(key, "LATENCY", nullptr, nullptr, nullptr, &huge), kRegNotEnoughMemory);
  EXPECT_EQ(registry_->CloseKey(key), STATUS_SUCCESS);
}

// ---- Shared blocks ----

TEST_F(KernelHost, BlockTableHoldsSixteenAndNeverFreesABlockTwice) {
  IHostBlocks& blocks = *host_.Blocks();
  SharedBlockEntry* table = nullptr;
  DWORD count = 0;
  ASSERT_EQ(blocks.ResetTable(&table, &count), kHostOk);
  ASSERT_EQ(count, 16u);
  GUID id = {0x7B7B7A40, 0xC13D, 0x11D0, {0x92, 0x22, 0x00, 0xAA, 0x00, 0xB1, 0x39, 0x36}};
  void* got[16] = {};
  for (int i = 0; i < 16; ++i) {
    // Entries are filled in order, so entry 5 carries Data1 0x7B7B7A45, as checked below.
    id.Data1 = 0x7B7B7A40u + static_cast<DWORD>(i);
    ASSERT_EQ(blocks.AllocateBlock(&id, 112, 1, &got[i]), kHostOk) << i;
  }
  EXPECT_EQ(PoolLiveCount(kPoolTagDdk), 16u);
  EXPECT_EQ(table[5].identifier.Data1, 0x7B7B7A45u);
  EXPECT_EQ(table[5].size, 112u);
  EXPECT_EQ(table[5].flags, 1u);
  EXPECT_EQ(table[5].block, got[5]);

  void* extra = reinterpret_cast<void*>(1);
  EXPECT_EQ(blocks.AllocateBlock(&id, 16, 0, &extra), kHostBusy);
  EXPECT_EQ(extra, nullptr);
  // With both pointers null, the missing output decides the status. The null identifier is
  // reported next, ahead of the full table.
  EXPECT_EQ(blocks.AllocateBlock(nullptr, 16, 0, nullptr), kHostLogTooSmall);
  EXPECT_EQ(blocks.AllocateBlock(nullptr, 16, 0, &extra), kHostNoBlock);

  EXPECT_EQ(blocks.FreeBlock(got[5]), kHostOk);
  // Size 0 is what marks an entry as free, so the second FreeBlock with the same pointer no longer
  // matches.
  EXPECT_EQ(table[5].size, 0u);
  EXPECT_EQ(blocks.FreeBlock(got[5]), kHostNoBlock);
  EXPECT_EQ(blocks.FreeBlock(nullptr), kHostNoBlock);
  // A block of no bytes would look like a free entry.
  EXPECT_EQ(blocks.AllocateBlock(&id, 0, 0, &extra), kHostBusy);
  qz::kernelmode::FailAllocation(1);
  EXPECT_EQ(blocks.AllocateBlock(&id, 16, 0, &extra), kHostBusy);
  // A failed allocation must leave the entry free. The next call then succeeds without disarming
  // anything, since the failure applied to one attempt.
  EXPECT_EQ(table[5].size, 0u);
  ASSERT_EQ(blocks.AllocateBlock(&id, 16, 0, &extra), kHostOk);
  EXPECT_EQ(table[5].block, extra);

  // Releases the memory of all sixteen blocks, the one in the reused entry 5 included.
  EXPECT_EQ(blocks.FreeAllBlocks(), kHostOk);
  EXPECT_EQ(PoolLiveCount(kPoolTagDdk), 0u);
  // The entries stay; a second sweep or a late FreeBlock finds nothing left to free.
  EXPECT_EQ(table[3].size, 112u);
  EXPECT_EQ(blocks.FreeAllBlocks(), kHostOk);
  EXPECT_EQ(blocks.FreeBlock(got[3]), kHostNoBlock);
  // ResetTable is what clears the entries. It comes after the sweep, when no block depends on them
  // any more.
  ASSERT_EQ(blocks.ResetTable(&table, &count), kHostOk);
  EXPECT_EQ(table[3].size, 0u);
}

}  // namespace
}  // namespace hwdsp
