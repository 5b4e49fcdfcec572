// The stand-in browser: the address of a shortcut file and the log line of an address, as tables; and,
// registered as the installer registers it, the address of an "http" page, of a shortcut and of a
// page file reaching its log through the shell.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "installer.h"
#include "shell/shellapi.h"
#include "shortcut.h"
#include "test_env.h"
#include "win32.h"

namespace {

// Passes the length along, so the text needs no terminator and may be empty.
std::optional<std::string> Read(const std::string& text) {
  return qzbrowse::ShortcutAddress(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(Shortcut, TheAddressIsTheUrlOfTheShortcutSection) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> address;
  } const cases[] = {
      {"as the launcher writes it", "[InternetShortcut]\r\nURL=http://home.example/\r\n", "http://home.example/"},
      {"any case, blanks around", "[internetshortcut]\n  url = https://a.example/b c \n", "https://a.example/b c"},
      {"another section's URL does not count", "[Other]\nURL=http://no.example/\n", std::nullopt},
      {"the first URL of the section", "[InternetShortcut]\nURL=http://1/\nURL=http://2/\n", "http://1/"},
      {"a section after it ends it", "[InternetShortcut]\n[Next]\nURL=http://no/\n", std::nullopt},
      {"empty", "[InternetShortcut]\nURL=\n", std::nullopt},
      {"a control character", "[InternetShortcut]\nURL=http://a\x01/\n", std::nullopt},
      {"no key", "[InternetShortcut]\nIconIndex=1\n", std::nullopt},
      {"too long", "[InternetShortcut]\nURL=http://" + std::string(2100, 'a') + "\n", std::nullopt},
      {"longest kept", "[InternetShortcut]\nURL=" + std::string(2048, 'a'), std::string(2048, 'a')},
      {"nothing", "", std::nullopt},
  };
  // The longest value kept is exactly 2048 characters and its line has no newline, which also
  // covers a file that ends in the middle of a line. The one that is too long has 7 + 2100 = 2107.
  for (const Case& c : cases) EXPECT_EQ(Read(c.text), c.address) << c.what;
  // The text starts as a valid shortcut and is padded with blanks to one byte over the limit, so
  // its size alone is the reason for the refusal.
  std::string huge = "[InternetShortcut]\nURL=http://x/\n";
  huge.resize(qzbrowse::kMaxShortcutBytes + 1, ' ');
  EXPECT_EQ(Read(huge), std::nullopt) << "a file too large to be a shortcut";
}

TEST(Shortcut, TheLogLineShowsControlCharactersAndIsBounded) {
  EXPECT_EQ(qzbrowse::LogLine("http://a.example/?q=1"), "http://a.example/?q=1");
  // The newline, the carriage return and DEL each become three characters, which keeps an address
  // on one line of the log.
  EXPECT_EQ(qzbrowse::LogLine("a\nb\rc\x7f"), "a%0Ab%0Dc%7F");
  EXPECT_EQ(qzbrowse::LogLine(std::string(5000, 'x')).size(), qzbrowse::kMaxAddress);
}

// Gives a host path the form the shell takes: /a/b becomes Z:\a\b.
std::string WindowsPath(std::string linux) {
  for (char& c : linux)
    if (c == '/') c = '\\';
  return "Z:" + linux;
}

// The log's lines once it holds `count` of them; what it holds after a generous wait otherwise.
std::vector<std::string> LogLines(size_t count) {
  std::vector<std::string> lines;
  // At most 3000 tries with 10 ms between them, so about 30 seconds before it gives up. Each try
  // reads the file from the start; while the log does not exist yet, the stream yields no lines.
  for (int i = 0; i < 3000; ++i) {
    lines.clear();
    std::ifstream in(qztest::Root() + "/drive_c/WINDOWS/qzbrowse.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() >= count) break;
    Sleep(10);
  }
  return lines;
}

// The launched browsers append to one log, so each successful launch before the last is followed
// by a wait for its line. That fixes the order which the comparison at the end relies on.
TEST(Browser, PagesShortcutsAndPageFilesReachTheLogThroughTheShell) {
  // The browser creates its log file when needed but not the directory. The result is ignored, as
  // the directory may be there already.
  CreateDirectoryA("C:\\WINDOWS", nullptr);
  std::vector<std::string> errors;
  // The quotes around %1 keep a path with blanks in one piece; the browser exits with a usage
  // error unless it gets exactly one argument.
  ASSERT_TRUE(installer::RegisterBrowser(WindowsPath(QZ_QZBROWSE) + " \"%1\"", errors)) << errors[0];

  auto open = [](const std::string& what) {
    // ShellExecuteA returns a number dressed as a handle: above 32 means success, anything else is
    // an error code.
    return reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", what.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  };
  EXPECT_GT(open("http://page.example/a?b=1"), 32);
  ASSERT_EQ(LogLines(1).size(), 1u);

  std::ofstream(qztest::Root() + "/drive_c/RQZ0001.URL") << "[InternetShortcut]\r\nURL=http://shortcut.example/\r\n";
  EXPECT_GT(open("C:\\RQZ0001.URL"), 32);
  ASSERT_EQ(LogLines(2).size(), 2u);

  // The temporary stream creates an empty file and closes it at the end of the statement, so the
  // page exists before its program is looked up. Its content does not matter, as the browser is
  // found by the extension.
  std::ofstream(qztest::Root() + "/drive_c/RQZ0002.HTM");
  char browser[MAX_PATH] = {};
  EXPECT_GT(reinterpret_cast<INT_PTR>(FindExecutableA("C:\\RQZ0002.HTM", nullptr, browser)), 32);
  EXPECT_NE(std::string(browser).find("qzbrowse"), std::string::npos) << browser;
  // Starts the program just found with an address as its argument, without going through a
  // registered file type or protocol.
  EXPECT_GT(reinterpret_cast<INT_PTR>(
                ShellExecuteA(nullptr, "open", browser, "http://direct.example/", nullptr, SW_SHOWNORMAL)),
            32);

  // A damaged shortcut is refused and nothing is recorded for it.
  std::ofstream(qztest::Root() + "/drive_c/RQZ0003.URL") << "[InternetShortcut]\nURL=\n";
  // Above 32 says only that the browser was started. It refuses the empty URL itself, with exit
  // code 1 and before it opens the log.
  EXPECT_GT(open("C:\\RQZ0003.URL"), 32);
  const std::vector<std::string> lines = LogLines(3);
  EXPECT_EQ(lines, (std::vector<std::string>{"http://page.example/a?b=1", "http://shortcut.example/",
                                             "http://direct.example/"}));
}

}  // namespace
