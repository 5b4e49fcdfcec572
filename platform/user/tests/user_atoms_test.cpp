// Registered window messages and clipboard formats, and global atoms.
#include <gtest/gtest.h>

#include <string>

#include "base/environment.h"
#include "test_env.h"
#include "user/user.h"

namespace {

// Registered while static objects are made, before main and before the test main set anything up.
const UINT kEarlyMessage = RegisterWindowMessageA("Velor Internet Call Control Callback Messages");
const UINT kEarlyFormat = RegisterClipboardFormatA("Velor Early Format");
// The session those early names went to.
const std::string kEarlySession = qz::SessionId();

TEST(Atoms, MessagesRegisteredBeforeMainKeepTheirIds) {
  EXPECT_GE(kEarlyMessage, 0xC000u);
  EXPECT_LE(kEarlyMessage, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessageA("velor internet call control callback messages"), kEarlyMessage);
  EXPECT_NE(kEarlyFormat, 0u);
  EXPECT_EQ(RegisterClipboardFormatA("VELOR EARLY FORMAT"), kEarlyFormat);
}

TEST(Atoms, NamesRegisteredBeforeMainGoToTheTestsOwnSession) {
  EXPECT_EQ(qz::RootDir(), qztest::Root()) << "the root was fixed before the test's own was made";
  EXPECT_EQ(kEarlySession, qz::SessionId());
}

TEST(Atoms, RegisteredNamesShareOneTableAndKeepTheirFirstSpelling) {
  const UINT a = RegisterWindowMessageA("Velor.Palisant.Ombrel.2.0.Internal");
  const UINT b = RegisterWindowMessageA("Velor POTS Video Callback Messages");
  EXPECT_NE(a, b);
  EXPECT_EQ(RegisterClipboardFormatA("VELOR.PALISANT.OMBREL.2.0.INTERNAL"), a);
  char name[64];
  EXPECT_EQ(GetClipboardFormatNameA(a, name, sizeof name), 34);
  EXPECT_STREQ(name, "Velor.Palisant.Ombrel.2.0.Internal");
  EXPECT_EQ(GetClipboardFormatNameA(a, name, 6), 5);
  EXPECT_STREQ(name, "Velor");

  const std::string tooLong(256, 'x');
  for (const char* bad : {static_cast<const char*>(nullptr), "", tooLong.c_str()}) {
    SetLastError(0);
    EXPECT_EQ(RegisterWindowMessageA(bad), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  EXPECT_NE(RegisterWindowMessageA(std::string(255, 'y').c_str()), 0u);
}

TEST(Atoms, GlobalAtomsCountAddsAndDeletes) {
  const ATOM a = GlobalAddAtomA("Ombrel Shared Name");
  ASSERT_GE(a, 0xC000);
  EXPECT_EQ(GlobalAddAtomA("ombrel shared name"), a);
  EXPECT_EQ(GlobalFindAtomA("OMBREL SHARED NAME"), a);
  char name[32];
  EXPECT_EQ(GlobalGetAtomNameA(a, name, sizeof name), 18u);
  EXPECT_STREQ(name, "Ombrel Shared Name");

  EXPECT_EQ(GlobalDeleteAtom(a), 0);
  EXPECT_EQ(GlobalFindAtomA("Ombrel Shared Name"), a);  // one add left
  EXPECT_EQ(GlobalDeleteAtom(a), 0);
  SetLastError(0);
  EXPECT_EQ(GlobalFindAtomA("Ombrel Shared Name"), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GlobalDeleteAtom(a), a);  // already gone
  EXPECT_EQ(GlobalGetAtomNameA(a, name, sizeof name), 0u);

  // Integer atoms, as a number or as "#n".
  EXPECT_EQ(GlobalAddAtomA("#123"), 123);
  EXPECT_EQ(GlobalAddAtomA(MAKEINTATOM(124)), 124);
  EXPECT_EQ(GlobalFindAtomA("#123"), 123);
  EXPECT_EQ(GlobalGetAtomNameA(123, name, sizeof name), 4u);
  EXPECT_STREQ(name, "#123");
  EXPECT_EQ(GlobalDeleteAtom(123), 0);
  EXPECT_EQ(GlobalAddAtomA(MAKEINTATOM(0)), 0);
  EXPECT_EQ(GlobalAddAtomA(MAKEINTATOM(0xC000)), 0);
  EXPECT_EQ(GlobalAddAtomA(std::string(256, 'z').c_str()), 0);
  // "#0" and "#70000" are no integer atoms, so they are names.
  EXPECT_GE(GlobalAddAtomA("#0"), 0xC000);
  EXPECT_GE(GlobalAddAtomA("#70000"), 0xC000);
}

}  // namespace
