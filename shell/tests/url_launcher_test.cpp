// Opening a web page: through a shortcut file when URL.DLL and the ".url" chain are there, else by
// starting the ".htm" program with the address; refused addresses and a second call within ten seconds
// open nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kernel/clock.h"
#include "kernel/drivemap.h"
#include "machine_default.h"
#include "registry/registry.h"
#include "test_env.h"
#include "url_launcher.h"
#include "win32.h"

namespace {

void SetDefault(const std::string& path, const std::string& value) {
  ASSERT_TRUE(shelltest::SetMachineDefault(path, value)) << path;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines the echo program logged, waiting for the first.
std::string Logged(const std::string& log) {
  for (int i = 0; i < 400; ++i) {
    const std::string text = Slurp(log);
    if (!text.empty()) return text;
    Sleep(25);
  }
  return "";
}

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetUrlLauncher();
    log_ = qztest::Root() + "/browser.log";
    std::remove(log_.c_str());
    setenv("QZ_ECHO_LOG", log_.c_str(), 1);
    echo_ = qz::ToWindowsPath(QZ_ECHO);
  }
  void TearDown() override {
    unsetenv("QZ_ECHO_LOG");
    ResetUrlLauncher();
  }
  std::string log_;
  std::string echo_;
};

// First: nothing is registered yet in this process's root.
TEST_F(Launcher, RefusedAddressesAndNoMethodFail) {
  EXPECT_EQ(OpenUrl(nullptr), FALSE);
  EXPECT_EQ(OpenUrl("file:///C:/WINDOWS/win.ini"), FALSE);
  EXPECT_EQ(OpenUrl("http://a.example/\r\nURL=file:///x"), FALSE);
  EXPECT_EQ(OpenUrl("http://a.example/\" --evil"), FALSE);
  // Nothing registered: no method, and the next call tries again.
  EXPECT_EQ(OpenUrl("http://a.example/"), FALSE);
  EXPECT_EQ(ChooseUrlMethod(), FALSE);
  EXPECT_EQ(Slurp(log_), "");
}

TEST_F(Launcher, WithoutTheShortcutChainTheBrowserGetsTheAddressAsOneArgument) {
  SetDefault("Software\\Classes\\.htm", "htmlfile");
  SetDefault("Software\\Classes\\htmlfile\\shell\\open\\command", "\"" + echo_ + "\" \"%1\"");
  EXPECT_EQ(OpenUrl("http://a.example/a b"), TRUE);
  EXPECT_EQ(Logged(log_), "http://a.example/a b\n");
  std::remove(log_.c_str());
  EXPECT_EQ(OpenUrl("http://a.example/second"), TRUE) << "debounced, counted as done";
  Sleep(200);
  EXPECT_EQ(Slurp(log_), "") << "nothing opened";
}

// The file is named from the wall clock's low 16 bits: four hex digits, never a blank, since the
// ".url" command passes %1 unquoted and a blank would split the path in two.
// URL.DLL in the system folder and the ".url" and "http" classes opening the recording program.
void RegisterShortcutChain(const std::string& echo) {
  char system[MAX_PATH] = "";
  GetSystemDirectoryA(system, sizeof system);
  HANDLE dll = CreateFileA((std::string(system) + "\\URL.DLL").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(dll, INVALID_HANDLE_VALUE);
  CloseHandle(dll);
  SetDefault("Software\\Classes\\.url", "InternetShortcut");
  SetDefault("Software\\Classes\\InternetShortcut\\shell\\open\\command", "\"" + echo + "\" %1");
  SetDefault("Software\\Classes\\http\\shell\\open\\command", "\"" + echo + "\" %1");
}

TEST_F(Launcher, WithTheShortcutChainTheShortcutFileHoldsExactlyTheAddress) {
  RegisterShortcutChain(echo_);
  const struct {
    uint64_t low;
    const char* name;
  } cases[] = {{0x0638, "RQZ0638.URL"}, {0xBEEF, "RQZbeef.URL"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetUrlLauncher();
    std::remove(log_.c_str());
    {
      qz::Clock::Scope manual(qz::ClockMode::Manual);
      qz::Clock::SetWallTime((qz::Clock::WallFileTime() & ~uint64_t{0xFFFF}) | c.low);
      EXPECT_EQ(OpenUrl("https://a.example/p?q=1"), TRUE);
    }
    std::string shortcut = Logged(log_);
    ASSERT_FALSE(shortcut.empty());
    shortcut.pop_back();  // the log's line break
    EXPECT_EQ(shortcut, std::string("C:\\WINDOWS\\TEMP\\") + c.name);
    EXPECT_EQ(Slurp(qz::ToHostPath(shortcut)), "[InternetShortcut]\r\nURL=https://a.example/p?q=1\r\n");
  }
}

// A file already there under the name the clock gives is left as it is; the shortcut takes the next name.
TEST_F(Launcher, TheShortcutNeverWritesOverAFileAlreadyThere) {
  RegisterShortcutChain(echo_);
  const std::string taken = "C:\\WINDOWS\\TEMP\\RQZ0a10.URL";
  {
    const std::filesystem::path host = qz::ToHostPath(taken);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream out(host, std::ios::binary);
    out << "[InternetShortcut]\r\nURL=http://other.example/\r\n";
    ASSERT_TRUE(out.good());
  }
  std::remove(log_.c_str());
  {
    qz::Clock::Scope manual(qz::ClockMode::Manual);
    qz::Clock::SetWallTime((qz::Clock::WallFileTime() & ~uint64_t{0xFFFF}) | 0x0a10);
    EXPECT_EQ(OpenUrl("http://a.example/"), TRUE);
  }
  std::string shortcut = Logged(log_);
  ASSERT_FALSE(shortcut.empty());
  shortcut.pop_back();
  EXPECT_EQ(shortcut, "C:\\WINDOWS\\TEMP\\RQZ0a11.URL");
  EXPECT_EQ(Slurp(qz::ToHostPath(shortcut)), "[InternetShortcut]\r\nURL=http://a.example/\r\n");
  EXPECT_EQ(Slurp(qz::ToHostPath(taken)), "[InternetShortcut]\r\nURL=http://other.example/\r\n") << "left alone";
}

}  // namespace
