// Web addresses the launcher opens, what it writes for them, and its ten-second debounce.
#include <gtest/gtest.h>

#include <string>

#include "url_checks.h"

namespace {

TEST(WebAddresses, OnlyPlainHttpAndHttpsAddressesAreOpened) {
  const std::string longest = "http://a.example/" + std::string(kMaxWebAddress - 17, 'x');
  struct Case {
    std::string address;
    bool ok;
  } cases[] = {
      {"http://www.velor.example/makeshow/info/312.htm", true},
      {"HTTPS://support.velor.example/", true},
      {longest, true},
      {longest + "x", false},  // one past what the shortcut file holds
      {"http://", false},
      {"", false},
      {"file:///C:/WINDOWS/win.ini", false},
      {"javascript:alert(1)", false},
      {"www.velor.example", false},
      {"http://a.example/\r\nURL=file:///x", false},  // a second line in the shortcut
      {"http://a.example/\" /other", false},          // out of the quoted argument
      {"http://a.example/\tx", false},
      {std::string("http://a.example/\x7f", 18), false},
      {std::string("http://a.example/\0x", 19), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsOpenableWebAddress(c.address), c.ok) << c.address;
}

TEST(WebAddresses, ShortcutAndBrowserArgumentHoldTheAddressExactly) {
  EXPECT_EQ(ShortcutFileText("http://a.example/p?q=1"), "[InternetShortcut]\r\nURL=http://a.example/p?q=1\r\n");
  EXPECT_EQ(BrowserArgument("http://a.example/p q"), "\"http://a.example/p q\"");
  EXPECT_FALSE(ShortcutFileText("http://a.example/\nx").has_value());
  EXPECT_FALSE(BrowserArgument("ftp://a.example/").has_value());
  // The longest address fills the 520-byte text with its terminating zero.
  const std::string longest = "http://a.example/" + std::string(kMaxWebAddress - 17, 'x');
  EXPECT_EQ(ShortcutFileText(longest)->size() + 1, 520u);
}

TEST(UrlDebounce, TheFirstCallCountsAndLaterOnesWaitTenSeconds) {
  CUrlDebounce d;
  EXPECT_TRUE(d.Accept(5)) << "the first call, however soon after the machine's start";
  EXPECT_FALSE(d.Accept(9999));
  EXPECT_TRUE(d.Accept(10005));
  EXPECT_FALSE(d.Accept(20004));
  EXPECT_TRUE(d.Accept(20005));
  CUrlDebounce wrap;
  EXPECT_TRUE(wrap.Accept(0xFFFFF000u));
  EXPECT_FALSE(wrap.Accept(0x00000100u)) << "across the tick count's wrap";
  EXPECT_TRUE(wrap.Accept(0x00002000u));
}

}  // namespace
