/*
 * Covers counted strings, kernel time and debug printing. The string tests check lengths in bytes,
 * room for a terminating zero and who owns a converted buffer. The time test freezes the clock and
 * moves it by hand, so every counter has an exact expected value. Debug output is caught by a sink
 * or from stderr; both settings are global, so the tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/clock.h"
#include "kernelmode/kernel.h"

namespace {

using qz::kernelmode::PoolLiveCount;
using qz::kernelmode::Tag;

TEST(KernelStrings, InitCountsBytesWithoutTheZero) {
  UNICODE_STRING u;
  RtlInitUnicodeString(&u, u"Services");
  EXPECT_EQ(u.Length, 16);
  EXPECT_EQ(u.MaximumLength, 18);
  RtlInitUnicodeString(&u, nullptr);
  EXPECT_EQ(u.Length, 0);
  EXPECT_EQ(u.MaximumLength, 0);
  EXPECT_EQ(u.Buffer, nullptr);

  ANSI_STRING a;
  RtlInitAnsiString(&a, "c:\\corr.log");
  EXPECT_EQ(a.Length, 11);
  EXPECT_EQ(a.MaximumLength, 12);
}

// 40000 characters need 80000 bytes, more than a USHORT holds. The cut leaves 32766 characters,
// 65532 bytes, and with the zero 65534, the largest even USHORT.
TEST(KernelStrings, InitCutsTooLongTextToTheLongestCountedString) {
  std::u16string big(40000, u'x');
  UNICODE_STRING u;
  RtlInitUnicodeString(&u, big.c_str());
  EXPECT_EQ(u.Length, 65532);
  EXPECT_EQ(u.MaximumLength, 65534);
}

TEST(KernelStrings, CopyTruncatesAndTerminatesOnlyWithRoom) {
  UNICODE_STRING src;
  RtlInitUnicodeString(&src, u"abcdef");
  struct Case {
    USHORT max;
    USHORT length;
    bool terminated;
  };
  // The source has 12 bytes. A maximum of 14 has just enough room for the zero, 12 holds the text
  // without it, and 6 keeps only "abc".
  for (const Case c : {Case{20, 12, true}, Case{14, 12, true}, Case{12, 12, false}, Case{6, 6, false}}) {
    WCHAR buffer[16];
    // The filler makes a zero after the text provable as written by the copy.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    UNICODE_STRING dst{0, c.max, buffer};
    RtlCopyUnicodeString(&dst, &src);
    EXPECT_EQ(dst.Length, c.length) << c.max;
    EXPECT_EQ(std::u16string(buffer, c.length / 2), std::u16string(u"abcdef").substr(0, c.length / 2));
    EXPECT_EQ(buffer[c.length / 2] == 0, c.terminated) << c.max;
  }
  WCHAR buffer[4] = {u'a', u'b', 0, 0};
  UNICODE_STRING dst{4, 8, buffer};
  // A null source empties the target instead of failing.
  RtlCopyUnicodeString(&dst, nullptr);
  EXPECT_EQ(dst.Length, 0);
}

TEST(KernelStrings, AppendRefusesWhatDoesNotFitAndLeavesTheTarget) {
  // Room for 22 bytes. The first append uses 20, "ab" would need 24 and is refused whole, and "a"
  // fills it to exactly 22.
  WCHAR buffer[11] = {};
  UNICODE_STRING dst{0, sizeof(buffer), buffer};
  EXPECT_EQ(RtlAppendUnicodeToString(&dst, u"\\Registry\\"), STATUS_SUCCESS);
  EXPECT_EQ(dst.Length, 20);
  EXPECT_EQ(RtlAppendUnicodeToString(&dst, u"ab"), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(dst.Length, 20);
  EXPECT_EQ(RtlAppendUnicodeToString(&dst, u"a"), STATUS_SUCCESS);  // exactly full: no zero
  EXPECT_EQ(std::u16string(buffer, dst.Length / 2), u"\\Registry\\a");
  UNICODE_STRING more;
  RtlInitUnicodeString(&more, u"");
  EXPECT_EQ(RtlAppendUnicodeStringToString(&dst, &more), STATUS_SUCCESS);
}

TEST(KernelStrings, AnsiAndUnicodeConvertThroughCodePage1252) {
  const size_t before = PoolLiveCount(Tag("Strg"));
  ANSI_STRING a;
  RtlInitAnsiString(&a, "caf\xE9 \x80");
  UNICODE_STRING u{};
  // TRUE asks the call to allocate the buffer, which comes from the pool under the tag Strg and
  // must be released with the matching RtlFree call.
  ASSERT_EQ(RtlAnsiStringToUnicodeString(&u, &a, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(u.Buffer, u.Length / 2), u"caf\u00E9 \u20AC");
  EXPECT_EQ(u.Buffer[u.Length / 2], 0);
  EXPECT_EQ(PoolLiveCount(Tag("Strg")), before + 1);

  ANSI_STRING back{};
  ASSERT_EQ(RtlUnicodeStringToAnsiString(&back, &u, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(std::string(back.Buffer, back.Length), "caf\xE9 \x80");
  RtlFreeUnicodeString(&u);
  RtlFreeAnsiString(&back);
  EXPECT_EQ(PoolLiveCount(Tag("Strg")), before);

  // With FALSE the caller's buffer is used: 6 bytes cannot hold the six converted characters,
  // which take 12.
  WCHAR small[3];
  UNICODE_STRING s{0, sizeof(small), small};
  EXPECT_EQ(RtlAnsiStringToUnicodeString(&s, &a, FALSE), STATUS_BUFFER_OVERFLOW);
}

TEST(KernelStrings, ConversionReportsNoMemory) {
  ANSI_STRING a;
  RtlInitAnsiString(&a, "x");
  UNICODE_STRING u{};
  // Arms the very next allocation, which is the one for the converted text.
  qz::kernelmode::FailAllocation(1);
  EXPECT_EQ(RtlAnsiStringToUnicodeString(&u, &a, TRUE), STATUS_NO_MEMORY);
  EXPECT_EQ(u.Buffer, nullptr);
}

TEST(KernelStrings, EqualComparesCaseInsensitivelyWhenAsked) {
  UNICODE_STRING a, b, c;
  RtlInitUnicodeString(&a, u"\\Device\\KSINTF");
  RtlInitUnicodeString(&b, u"\\device\\ksintf");
  RtlInitUnicodeString(&c, u"\\device\\ksint");
  EXPECT_TRUE(RtlEqualUnicodeString(&a, &b, TRUE));
  EXPECT_FALSE(RtlEqualUnicodeString(&a, &b, FALSE));
  EXPECT_FALSE(RtlEqualUnicodeString(&a, &c, TRUE));
}

TEST(KernelTime, CountersFollowTheManualClock) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  qz::Clock::SetTickCount(1000);
  // 1 January 2001 00:00 UTC in 100 ns units since 1601.
  qz::Clock::SetWallTime(126227808000000000ull);
  LARGE_INTEGER system, ticks, frequency;
  KeQuerySystemTime(&system);
  EXPECT_EQ(system.QuadPart, 126227808000000000ll);
  // 1000 ms in units of 100 ns. Divided by the increment of 156250 this gives the 64 ticks below.
  EXPECT_EQ(KeQueryInterruptTime(), 10'000'000ull);
  EXPECT_EQ(KeQueryTimeIncrement(), 156250u);
  KeQueryTickCount(&ticks);
  EXPECT_EQ(ticks.QuadPart, 64);  // 1 s in ticks of 15.625 ms
  const LARGE_INTEGER c0 = KeQueryPerformanceCounter(&frequency);

  // Wall time moves along with the tick count. The total is now 2500 ms, and 25,000,000 / 156250 =
  // 160 ticks.
  qz::Clock::Advance(1500);
  KeQuerySystemTime(&system);
  EXPECT_EQ(system.QuadPart, 126227808000000000ll + 15'000'000);
  KeQueryTickCount(&ticks);
  EXPECT_EQ(ticks.QuadPart, 160);
  const LARGE_INTEGER c1 = KeQueryPerformanceCounter(nullptr);
  // 1.5 s elapsed, so the difference is one and a half times the frequency, whatever that is.
  EXPECT_EQ(c1.QuadPart - c0.QuadPart, frequency.QuadPart * 3 / 2);
}

// Passed to the sink as its context pointer, so it must outlive the time the sink is set.
struct Captured {
  std::vector<std::string> lines;
};

TEST(KernelDebug, DbgPrintGoesToTheSink) {
  Captured captured;
  qz::kernelmode::SetDebugSink(
      [](const char* text, void* context) { static_cast<Captured*>(context)->lines.emplace_back(text); }, &captured);
  DbgPrint("%s %d %u %x\n", "gain", -3, 7u, 255u);
  // Longer than a typical fixed print buffer, to show that the text arrives uncut and in one call.
  DbgPrint("%s", std::string(3000, 'z').c_str());
  // Removed before captured goes out of scope. The next print must not reach it, which the count
  // of two lines confirms.
  qz::kernelmode::SetDebugSink(nullptr, nullptr);
  DbgPrint("not captured");
  ASSERT_EQ(captured.lines.size(), 2u);
  EXPECT_EQ(captured.lines[0], "gain -3 7 ff\n");
  EXPECT_EQ(captured.lines[1].size(), 3000u);
}

TEST(KernelDebug, StderrOnlyWhenEnabled) {
  testing::internal::CaptureStderr();
  DbgPrint("quiet\n");
  qz::kernelmode::SetDebugPrintToStderr(true);
  DbgPrint("loud\n");
  qz::kernelmode::SetDebugPrintToStderr(false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "loud\n");
}

}  // namespace
