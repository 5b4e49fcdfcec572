/*
 * Pins down the five interface identifiers and the behaviour of FakeHost, which stands in for the
 * kernel services in tests. Each test that needs a host builds its own, calls it through the
 * interfaces it hands out, and then reads the fake's counters, dumps or debug text to see what the
 * calls did. Status codes are compared exactly, because a full log, an oversized record and an
 * absent log each have their own.
 */
#include "host/host_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/testing/fake_host.h"

namespace hwdsp {
namespace {

using testing::FakeHost;
using testing::kStatusBufferOverflow;
using testing::kTestKeyPath;

TEST(HostServicesTest, IdentifiersAreTheFixedOnes) {
  EXPECT_EQ(qz::GuidToString(kIidHostMemory), "{3C178F41-A6CE-11D0-8D40-00AA000C2A63}");
  EXPECT_EQ(qz::GuidToString(kIidHostLog), "{3C178F42-A6CE-11D0-8D40-00AA000C2A63}");
  EXPECT_EQ(qz::GuidToString(kIidHostDebug), "{3C178F43-A6CE-11D0-8D40-00AA000C2A63}");
  EXPECT_EQ(qz::GuidToString(kIidHostRegistry), "{70978BD0-B1ED-11D0-8D4C-00AA000C2A63}");
  EXPECT_EQ(qz::GuidToString(kIidHostBlocks), "{CB90AEB0-BFE5-11D0-8D52-00AA000C2A63}");
}

TEST(HostServicesTest, EveryInterfaceAnswersTheQueryForAllFive) {
  FakeHost host;
  // The registry is a query target but not a starting point here; the other four must each lead to
  // all five.
  IHostUnknown* from[] = {&host.Memory(), &host.Log(), &host.Debug(), &host.Blocks()};
  for (IHostUnknown* u : from) {
    EXPECT_EQ(HostQuery<IHostMemory>(u), &host.Memory());
    EXPECT_EQ(HostQuery<IHostLog>(u), &host.Log());
    EXPECT_EQ(HostQuery<IHostDebug>(u), &host.Debug());
    EXPECT_EQ(HostQuery<IHostRegistry>(u), &host.Registry());
    EXPECT_EQ(HostQuery<IHostBlocks>(u), &host.Blocks());
  }
}

TEST(HostServicesTest, QueryMatchesOnTheFirstEightBytesOnly) {
  FakeHost host;
  // A non-null start value makes it visible that a failed query clears the output.
  void* out = &host;
  GUID unknown = kIidHostMemory;
  // Data3 occupies bytes 6 and 7, inside the compared range, so one flipped bit breaks the match.
  // Data4 starts at byte 8, so the change to its last byte further down goes unnoticed.
  unknown.Data3 ^= 1;
  EXPECT_EQ(host.Services()->QueryInterface(unknown, &out), kHostUnknownInterface);
  EXPECT_EQ(out, nullptr);

  GUID tailDiffers = kIidHostRegistry;
  tailDiffers.Data4[7] ^= 0xFF;
  EXPECT_EQ(host.Services()->QueryInterface(tailDiffers, &out), kHostOk);
  EXPECT_EQ(out, static_cast<void*>(&host.Registry()));
}

TEST(FakeHostTest, MemoryIsZeroFilledCountedAndCanFail) {
  FakeHost host;
  auto* p = static_cast<BYTE*>(host.Memory().Alloc(64));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(host.LiveAllocations(), 1u);
  // One more allocation succeeds and the next fails; the block already held does not count.
  // Passing -1 below switches the failure off again.
  host.FailAllocationsAfter(1);
  void* q = host.Memory().Alloc(8);
  EXPECT_NE(q, nullptr);
  EXPECT_EQ(host.Memory().Alloc(8), nullptr);
  host.FailAllocationsAfter(-1);
  EXPECT_EQ(host.Memory().Free(p), 0);
  EXPECT_EQ(host.Memory().Free(q), 0);
  EXPECT_EQ(host.LiveAllocations(), 0u);
  // The address of a local never came from Alloc, so the fake must count it as a bad free.
  int local = 0;
  host.Memory().Free(&local);
  EXPECT_EQ(host.BadFrees(), 1u);
}

TEST(FakeHostTest, TextQueryTooSmallAnswersMoreDataWithTheCharacterCount) {
  FakeHost host;
  host.SetSetting("Gain", "1.25");
  host.SetSetting("Mode", "7");
  HKEY key = nullptr;
  ASSERT_EQ(host.Registry().OpenKeyEx(nullptr, kTestKeyPath, 0, 0, &key), 0);
  char buffer[8] = {};
  DWORD type = 0;
  // The value is queried into the caller's size plus 4 data bytes: "1.25" (10 bytes of UTF-16) fails
  // there below a size of 6; the character count is answered only for a text that gets that far.
  DWORD size = 4;
  EXPECT_EQ(host.Registry().QueryValueEx(key, "Gain", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
            kStatusBufferOverflow);
  // "7" with its zero is 4 bytes of UTF-16 and fits into 1 + 4 = 5, so this call gets as far as
  // the character count and finds 2 characters for a size of 1.
  size = 1;
  EXPECT_EQ(host.Registry().QueryValueEx(key, "Mode", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
            kRegMoreData);
  EXPECT_EQ(size, 2u);  // one character and the zero
  // 6 + 4 = 10 bytes is exactly what "1.25" needs.
  size = 6;
  EXPECT_EQ(host.Registry().QueryValueEx(key, "Gain", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), kRegOk);
  EXPECT_EQ(type, kRegSz);
  EXPECT_STREQ(buffer, "1.25");
  EXPECT_EQ(host.Registry().QueryValueEx(key, nullptr, nullptr, &type, nullptr, &size), kRegInvalidParameter);
  EXPECT_EQ(host.Registry().QueryValueEx(key, "Mode", nullptr, &type, reinterpret_cast<BYTE*>(buffer), nullptr),
            kRegInvalidParameter);
  EXPECT_EQ(host.Registry().CloseKey(key), 0);
  EXPECT_EQ(host.OpenKeyCount(), 0);
}

TEST(FakeHostTest, BlockTableHoldsSixteenAndFreesByBlock) {
  FakeHost host;
  SharedBlockEntry* table = nullptr;
  DWORD count = 0;
  ASSERT_EQ(host.Blocks().ResetTable(&table, &count), kHostOk);
  EXPECT_EQ(count, 16u);
  void* blocks[16] = {};
  GUID id = kIidHostBlocks;
  for (int i = 0; i < 16; ++i) {
    id.Data1 = static_cast<DWORD>(i);
    ASSERT_EQ(host.Blocks().AllocateBlock(&id, 32, 7, &blocks[i]), kHostOk) << i;
  }
  void* extra = nullptr;
  // With the table full, a valid request is busy, but a missing output pointer or identifier still
  // gets its own status, so those checks come before the search for a free entry.
  EXPECT_EQ(host.Blocks().AllocateBlock(&id, 32, 0, &extra), kHostBusy);
  EXPECT_EQ(host.Blocks().AllocateBlock(&id, 32, 0, nullptr), kHostLogTooSmall);
  EXPECT_EQ(host.Blocks().AllocateBlock(nullptr, 32, 0, &extra), kHostNoBlock);
  EXPECT_EQ(table[3].flags, 7u);
  EXPECT_EQ(table[3].identifier.Data1, 3u);
  EXPECT_EQ(host.Blocks().FreeBlock(blocks[3]), kHostOk);
  // A size of 0 marks the entry as free, which is why freeing the same block again finds nothing.
  EXPECT_EQ(table[3].size, 0u);
  EXPECT_EQ(host.Blocks().FreeBlock(blocks[3]), kHostNoBlock);
  EXPECT_EQ(host.Blocks().FreeBlock(nullptr), kHostNoBlock);
  // id still holds Data1 = 15 from the loop, the identifier of a live entry. The duplicate is
  // accepted, and the block lands in entry 3, the one just freed.
  EXPECT_EQ(host.Blocks().AllocateBlock(&id, 32, 0, &extra), kHostOk);
  EXPECT_EQ(table[3].block, extra);
  EXPECT_EQ(host.Blocks().FreeAllBlocks(), kHostOk);
  EXPECT_EQ(host.LiveBlocks(), 0u);
}

TEST(FakeHostTest, LogAcceptsAnExactFillAndRefusesOneByteMore) {
  FakeHost host;
  IHostLog& log = host.Log();
  // Overhead per record with tag and time stamp: 4 + 8 + 4 = 16 bytes.
  HostLogHeader* plain = log.CreateLog(40, kLogTimeStamp | kLogTagged);
  HostLogHeader* wrap = log.CreateLog(40, kLogTimeStamp | kLogTagged | kLogWrap);
  ASSERT_NE(plain, nullptr);
  const BYTE payload[24] = {1, 2, 3};
  // 24 + 16 = 40 fills the log exactly. The empty record after it would still need its 16 bytes of
  // overhead and is refused.
  EXPECT_EQ(log.WriteRecord(plain, 1, 24, payload), kHostOk);
  EXPECT_EQ(log.WriteRecord(plain, 2, 0, nullptr), kHostLogFull);
  EXPECT_EQ(log.WriteRecord(wrap, 1, 8, payload), kHostOk);
  EXPECT_EQ(log.WriteRecord(wrap, 2, 8, payload), kHostOk);  // 48 > 40: drops the first
  DWORD tag = 0;
  DWORD length = 0;
  BYTE buffer[4] = {};
  EXPECT_EQ(log.ReadRecord(wrap, &tag, 4, &length, buffer, nullptr), kHostOk);
  EXPECT_EQ(tag, 2u);
  EXPECT_EQ(length, 4u);  // capacity 4 of 8: four copied, the rest skipped
  EXPECT_EQ(log.ReadRecord(wrap, nullptr, 0, nullptr, nullptr, nullptr), kHostNoRecord);
  // 25 + 16 = 41 exceeds the whole log, so dropping old records could not make room.
  EXPECT_EQ(log.WriteRecord(wrap, 3, 25, payload), kHostLogTooSmall);
  EXPECT_EQ(log.WriteRecord(nullptr, 3, 1, payload), kHostNoLog);

  EXPECT_EQ(log.DumpToFile(plain, "c:\\corr.log", kDumpTag | kDumpLength), kHostOk);
  ASSERT_EQ(host.Dumps().size(), 1u);
  EXPECT_EQ(host.Dumps()[0].file, "c:\\corr.log");
  // Tag, length and payload; the time stamp is stored in the log but was not asked for. The dump
  // also empties the log, as the read after it shows.
  EXPECT_EQ(host.Dumps()[0].bytes.size(), 4u + 4u + 24u);
  EXPECT_EQ(log.ReadRecord(plain, nullptr, 0, nullptr, nullptr, nullptr), kHostNoRecord);
  EXPECT_EQ(log.DestroyLog(plain), 0);
  EXPECT_EQ(log.DestroyLog(wrap), 0);
  EXPECT_EQ(host.LiveAllocations(), 0u);
}

TEST(FakeHostTest, DebugPrintsAreCaptured) {
  FakeHost host;
  host.Debug().PrintString("gain ");
  host.Debug().PrintSigned(-3);
  host.Debug().PrintUnsigned(7);
  host.Debug().PrintHex(255);
  EXPECT_EQ(host.Debug().PrintFloat(1e70), 1);
  host.Debug().PrintNewLine();
  // Nothing separates the pieces, so -3, 7 and ff run together. The float out of range returns 1
  // and still prints its error text.
  EXPECT_EQ(host.DebugText(), "gain -37ff *err* \n");
}

}  // namespace
}  // namespace hwdsp
