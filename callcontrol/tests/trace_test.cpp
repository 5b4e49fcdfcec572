// The media-layer trace: its formatter, the mask and log settings read once, where lines go.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/debugoutput.h"
#include "registry/registry.h"
#include "test_env.h"
#include "traceformat.h"
#include "vfxtrace.h"

namespace {

// Formats into 64 bytes and returns the text up to its terminator, so a result holds at most 63
// characters. Arguments travel through an ellipsis, so each must already have the type its
// placeholder reads.
std::string Format(const char* format, ...) {
  char buffer[64];
  va_list args;
  va_start(args, format);
  cfx::FormatTrace(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

TEST(TraceFormat, Placeholders) {
  EXPECT_EQ(Format("%d|%i|%u", -5, 7, 4000000000u), "-5|7|4000000000");
  EXPECT_EQ(Format("%x %X %lx", 0xABu, 0xABu, long{0xDEADBEEF}), "ab AB deadbeef");
  // An l placeholder prints 32 bits although a 64-bit long is passed: 0x1DEADBEEF loses its
  // leading 1, and -2 keeps its sign.
  EXPECT_EQ(Format("%lx|%ld", long{0x1DEADBEEF}, long{-2}), "deadbeef|-2");
  EXPECT_EQ(Format("0x%08X", 0x1234u), "0x00001234");
  EXPECT_EQ(Format("[%-5s][%5s]", "ab", "cd"), "[ab   ][   cd]");
  // The h prefix keeps the low 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(Format("%hd %hu", 70000, 70000), "4464 4464");
  EXPECT_EQ(Format("%s", static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(Format("%.3s", "abcdef"), "abc");
  EXPECT_EQ(Format("%c%c", 'o', 'k'), "ok");
  EXPECT_EQ(Format("100%%"), "100%");
  EXPECT_EQ(Format("%#x", 255u), "0xff");
  // The wide string is UTF-16, and U+00E9 comes out as the single byte E9, not as two UTF-8 bytes.
  EXPECT_EQ(Format("%ls", u"w\u00e9"), "w\xe9");
}

TEST(TraceFormat, IncompletePlaceholdersStandAsWrittenAndTakeNoArgument) {
  EXPECT_EQ(Format("message %u message %l", 3u), "message 3 message %l");
  // The unknown %q is copied through without consuming an argument, so the 4 is still there for
  // %d.
  EXPECT_EQ(Format("%q %d", 4), "%q 4");
  EXPECT_EQ(Format("end %"), "end %");
}

TEST(TraceFormat, CutToTheBuffer) {
  std::string longText(200, 'x');
  EXPECT_EQ(Format("%s", longText.c_str()), std::string(63, 'x'));
  char small[4] = {'a', 'b', 'c', 'd'};
  va_list none{};
  // With a size of 0 not even the terminator is written, which the untouched first byte shows. The
  // empty va_list is enough because "abc" has no placeholder.
  EXPECT_EQ(cfx::FormatTrace(small, 0, "abc", none), 0u);
  EXPECT_EQ(small[0], 'a');
}

// The trace keeps its settings for the whole process, so they are reset before and after each
// test; otherwise one test's mask or log would carry over into the next.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfx::ResetTraceForTesting();
    // Lines can arrive from several threads, hence the lock around the shared text.
    qz::AttachDebugger([this](std::string_view text) {
      std::lock_guard lock(mutex_);
      debugger_ += text;
    });
  }
  void TearDown() override {
    // The sink captures this fixture, so it is detached before the fixture goes away.
    qz::AttachDebugger({});
    cfx::ResetTraceForTesting();
  }
  // A null argument leaves that value as it is in the registry; it does not delete it.
  static void WriteSettings(const DWORD* flag, const char* log) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Velor\\Ombrel\\Vfx", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    if (flag != nullptr) {
      RegSetValueExA(key, "DebugFlag", 0, REG_DWORD, reinterpret_cast<const BYTE*>(flag), sizeof *flag);
    }
    if (log != nullptr) {
      // The size of a REG_SZ value includes the terminator, hence the + 1.
      RegSetValueExA(key, "DebugLog", 0, REG_SZ, reinterpret_cast<const BYTE*>(log),
                     static_cast<DWORD>(std::strlen(log) + 1));
    }
    RegCloseKey(key);
  }
  std::string Debugger() {
    std::lock_guard lock(mutex_);
    return debugger_;
  }
  // A missing file and an empty file both read as an empty string.
  static std::string LogFile() {
    std::ifstream in(qztest::Root() + "/drive_c/vfx.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::mutex mutex_;
  std::string debugger_;
};

TEST_F(TraceTest, LevelBitsOfTheMaskChooseTheLines) {
  struct Case {
    std::optional<DWORD> flag;  // nullopt: no key at all
    const char* expected;
  } const cases[] = {
      {std::nullopt, ""}, {0, ""}, {1, "info\n"}, {2, "error\n"}, {3, "info\nerror\nboth\n"},
  };
  for (const Case& c : cases) {
    cfx::ResetTraceForTesting();
    // WriteSettings only adds values, so the key is deleted to give the nullopt case a registry
    // without it.
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Velor\\Ombrel\\Vfx");
    if (c.flag) {
      WriteSettings(&*c.flag, nullptr);
    }
    {
      std::lock_guard lock(mutex_);
      debugger_.clear();
    }
    // The return value is the level passed in, whether or not the mask lets the line through: with
    // mask 0 the calls still return 1 and 2.
    EXPECT_EQ(VfxTrace(cfx::kTraceInfo, "info\n"), 1);
    EXPECT_EQ(VfxTrace(cfx::kTraceError, "error\n"), 2);
    if (c.flag && *c.flag == 3) {
      VfxTrace(3, "both\n");
    }
    EXPECT_EQ(Debugger(), c.expected) << (c.flag ? static_cast<int>(*c.flag) : -1);
  }
}

TEST_F(TraceTest, LinesGoToTheLogFileUnchanged) {
  DWORD flag = 3;
  WriteSettings(&flag, "C:\\vfx.log");
  std::ofstream(qztest::Root() + "/drive_c/vfx.log") << "old content that is emptied\n";
  // The argument itself holds %d and %s. They must reach the log as text, which fails if the
  // finished line is used as a format again.
  VfxTrace(1, "VFX::The IP ADDRESS of the remote is %s \n", "10.0.0.%d%s");
  VfxTrace(2, "rate %d%%\n", 50);
  EXPECT_EQ(LogFile(), "VFX::The IP ADDRESS of the remote is 10.0.0.%d%s \nrate 50%\n");
  EXPECT_EQ(Debugger(), "");
}

TEST_F(TraceTest, SettingsAreReadOnceAtTheFirstLine) {
  DWORD flag = 2;
  WriteSettings(&flag, nullptr);
  VfxTrace(2, "first\n");
  DWORD both = 3;
  // No reset follows this write, so mask 2 and the debugger stay in force: the info line is
  // dropped and "second" does not go to the file.
  WriteSettings(&both, "C:\\vfx.log");
  VfxTrace(1, "info after the change\n");
  VfxTrace(2, "second\n");
  EXPECT_EQ(Debugger(), "first\nsecond\n");
  EXPECT_EQ(LogFile(), "");
}

TEST_F(TraceTest, ALogThatCannotBeCreatedSendsLinesToTheDebugger) {
  DWORD flag = 1;
  WriteSettings(&flag, "C:\\no such folder\\vfx.log");
  VfxTrace(1, "still traced\n");
  EXPECT_EQ(Debugger(), "still traced\n");

  // A path longer than the 200 bytes read is not opened either.
  cfx::ResetTraceForTesting();
  // 3 + 210 + 4 = 217 characters, past the limit.
  std::string longPath = "C:\\" + std::string(210, 'p') + ".log";
  WriteSettings(&flag, longPath.c_str());
  VfxTrace(1, "again\n");
  EXPECT_EQ(Debugger(), "still traced\nagain\n");
}

TEST_F(TraceTest, LongLinesAreCutTo499Characters) {
  DWORD flag = 1;
  WriteSettings(&flag, nullptr);
  std::string text(700, 'a');
  VfxTrace(1, "%s", text.c_str());
  EXPECT_EQ(Debugger(), std::string(499, 'a'));
}

// Both threads may reach the very first trace call together. Mixed lines would fail the comparison
// below, and lines lost to a second setup that empties the log would fail the count of 400.
TEST_F(TraceTest, ConcurrentFirstLinesSetUpOnceAndStayWhole) {
  DWORD flag = 1;
  WriteSettings(&flag, "C:\\vfx.log");
  constexpr int kLines = 200;
  auto writer = [](char mark) {
    for (int i = 0; i < kLines; ++i) {
      VfxTrace(1, "%c%c%c%c%c%c%c%c\n", mark, mark, mark, mark, mark, mark, mark, mark);
    }
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  std::istringstream log(LogFile());
  std::string line;
  int count = 0;
  while (std::getline(log, line)) {
    EXPECT_TRUE(line == "aaaaaaaa" || line == "bbbbbbbb") << line;
    ++count;
  }
  EXPECT_EQ(count, 2 * kLines);
}

}  // namespace
