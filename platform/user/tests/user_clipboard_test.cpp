// The session's clipboard: opening, text in and out over global memory, its bound, and a second process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "test_env.h"
#include "user/clipboard.h"
#include "user/user.h"

namespace {

// Checks that text put on the clipboard comes back out through a movable global block, across
// threads and processes, and that refused calls leave the old text alone. PutText opens, empties,
// sets and closes in one go, and GetText opens, copies and closes, so tests can alternate the two
// without holding the clipboard open. The contents outlive a test, so a test that reads text puts
// its own there first. The child roles run in another process and report through their exit code,
// where 0 is success.
HGLOBAL TextBlock(const std::string& text) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  if (!h) return nullptr;
  auto* p = static_cast<char*>(GlobalLock(h));
  memcpy(p, text.c_str(), text.size() + 1);
  GlobalUnlock(h);
  return h;
}

bool PutText(const std::string& text) {
  if (!OpenClipboard(nullptr)) return false;
  bool ok = EmptyClipboard() != 0;
  HGLOBAL h = ok ? TextBlock(text) : nullptr;
  ok = ok && h && SetClipboardData(CF_TEXT, h) == h;
  // A successful set hands the block to the clipboard, so it is freed here only after a failure;
  // freeing it after success would take it from under the clipboard.
  if (!ok && h) GlobalFree(h);
  CloseClipboard();
  return ok;
}

// The text on the clipboard, or "<none>".
std::string GetText() {
  if (!OpenClipboard(nullptr)) return "<not open>";
  std::string text = "<none>";
  if (HANDLE h = GetClipboardData(CF_TEXT)) {
    const char* p = static_cast<const char*>(GlobalLock(h));
    // The block's size bounds the search, so text without a zero byte is not read past its end.
    text.assign(p, strnlen(p, GlobalSize(h)));
    GlobalUnlock(h);
  }
  CloseClipboard();
  return text;
}

TEST(GlobalMemory, BlocksAreZeroedSizedAndFreedOnce) {
  HGLOBAL h = GlobalAlloc(GHND, 10);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 10u);
  const auto* p = static_cast<const BYTE*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], 0);
  // Locks are counted: this second one brings the count to 2, the first unlock leaves 1 and
  // returns true, and the next reaches 0 and returns false with ERROR_SUCCESS, which tells it from
  // a real failure.
  EXPECT_NE(GlobalLock(h), nullptr);
  EXPECT_TRUE(GlobalUnlock(h)) << "locked twice, still locked";
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GlobalFree(h), nullptr);
  EXPECT_EQ(GlobalFree(h), h) << "a freed block names nothing";
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, SIZE_T{1} << 40), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

TEST(Clipboard, TextGoesInAndComesOutWhileOpen) {
  ASSERT_TRUE(PutText("Call 555-0100"));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
  EXPECT_EQ(GetText(), "Call 555-0100");
  EXPECT_EQ(GetText(), "Call 555-0100") << "reading leaves it there";

  // Text is kept to its first zero byte, whatever the block's size.
  HGLOBAL h = GlobalAlloc(GHND, 64);
  // Ten bytes: five letters, a zero, then "tail". The clipboard keeps 5 + 1 = 6 of them, the size
  // checked below.
  memcpy(GlobalLock(h), "short\0tail", 10);
  GlobalUnlock(h);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(EmptyClipboard());
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT)) << "emptied";
  EXPECT_EQ(SetClipboardData(CF_TEXT, h), h);
  HANDLE got = GetClipboardData(CF_TEXT);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(GlobalSize(got), 6u);
  EXPECT_STREQ(static_cast<const char*>(GlobalLock(got)), "short");
  GlobalUnlock(got);
  EXPECT_EQ(GetClipboardData(CF_DIB), nullptr);
  EXPECT_TRUE(CloseClipboard());

  // Calls that need it open fail while it is closed, and nothing changes.
  struct Case {
    const char* what;
    bool ok;
  } closed[] = {
      {"close", CloseClipboard() != 0},
      {"empty", EmptyClipboard() != 0},
      {"set", SetClipboardData(CF_TEXT, TextBlock("lost")) != nullptr},
      {"get", GetClipboardData(CF_TEXT) != nullptr},
  };
  for (const Case& c : closed) {
    EXPECT_FALSE(c.ok) << c.what;
  }
  // The array's initialisers ran in order, so this is the error left by the last of them, the get.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN));
  EXPECT_EQ(GetText(), "short");
}

TEST(Clipboard, RefusesTextPastItsBoundAndBadBlocksAndKeepsWhatItHad) {
  ASSERT_TRUE(PutText("kept"));
  ASSERT_TRUE(OpenClipboard(nullptr));
  // With its terminator this takes exactly kClipboardMaxBytes; the "b" added below makes the block
  // one byte too long.
  const std::string justFits(kClipboardMaxBytes - 1, 'a');
  HGLOBAL big = TextBlock(justFits + "b");
  EXPECT_EQ(SetClipboardData(CF_TEXT, big), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(GlobalFree(big), nullptr) << "a refused block stays the caller's";
  EXPECT_EQ(SetClipboardData(CF_TEXT, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(SetClipboardData(CF_TEXT, big), nullptr) << "a freed block";
  EXPECT_EQ(SetClipboardData(0x0D, TextBlock("unicode")), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_TRUE(CloseClipboard());
  EXPECT_EQ(GetText(), "kept");

  ASSERT_TRUE(PutText(justFits));
  EXPECT_EQ(GetText().size(), justFits.size()) << "the largest text that fits";
}

TEST(Clipboard, OneThreadHoldsItOpenAtATime) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  bool otherOpened = true;
  DWORD otherError = 0;
  std::thread([&] {
    otherOpened = OpenClipboard(nullptr) != 0;
    // The last error belongs to the thread, so it is read here, before the close attempt can
    // replace it.
    otherError = GetLastError();
    if (!otherOpened) otherOpened = CloseClipboard() != 0;  // nor may it close ours
  }).join();
  EXPECT_FALSE(otherOpened);
  EXPECT_EQ(otherError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(CloseClipboard());
  std::thread([&] {
    otherOpened = OpenClipboard(nullptr) != 0;
    CloseClipboard();
  }).join();
  EXPECT_TRUE(otherOpened);
}

QZTEST_CHILD_ROLE(clipboard_copy) {
  if (!PutText(args.empty() ? "" : args[0])) return 10;
  return 0;
}

QZTEST_CHILD_ROLE(clipboard_hold) {
  // Opens it and dies holding it.
  if (!OpenClipboard(nullptr)) return 10;
  // Ends the process without running exit handlers or destructors, so nothing closes the clipboard
  // on the way out.
  _exit(0);
}

QZTEST_CHILD_ROLE(clipboard_read) { return GetText() == (args.empty() ? "" : args[0]) ? 0 : 11; }

TEST(Clipboard, IsSharedByTheProcessesOfTheSessionAndFreedWhenItsHolderDies) {
  int status = qztest::WaitChild(qztest::SpawnSelf("clipboard_copy", {"from the other program"}));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(GetText(), "from the other program");

  ASSERT_TRUE(PutText("from this one"));
  status = qztest::WaitChild(qztest::SpawnSelf("clipboard_read", {"from this one"}));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  status = qztest::WaitChild(qztest::SpawnSelf("clipboard_hold"));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Were the clipboard still held, GetText would return "<not open>" here.
  EXPECT_EQ(GetText(), "from this one") << "a holder that died does not keep it shut";
}

}  // namespace
