// Registered window messages and clipboard formats, and global atoms.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "base/environment.h"
#include "test_env.h"
#include "user/user.h"

namespace {

// Registered while static objects are made, before main and before the test main set anything up.
const UINT kEarlyMessage = RegisterWindowMessageA("Velor Internet Call Control Callback Messages");
// Initialized in order of definition within this file, so the message is registered first. Both
// ids are kept to be compared with what the same names give once main is running.
const UINT kEarlyFormat = RegisterClipboardFormatA("Velor Early Format");
// The session those early names went to.
const std::string kEarlySession = qz::SessionId();

TEST(Atoms, MessagesRegisteredBeforeMainKeepTheirIds) {
  // Registered names get ids from 0xC000 to 0xFFFF.
  EXPECT_GE(kEarlyMessage, 0xC000u);
  EXPECT_LE(kEarlyMessage, 0xFFFFu);
  // The lookup ignores case, so the lower-case spelling finds the same entry.
  EXPECT_EQ(RegisterWindowMessageA("velor internet call control callback messages"), kEarlyMessage);
  EXPECT_NE(kEarlyFormat, 0u);
  EXPECT_EQ(RegisterClipboardFormatA("VELOR EARLY FORMAT"), kEarlyFormat);
}

TEST(Atoms, NamesRegisteredBeforeMainGoToTheTestsOwnSession) {
  EXPECT_EQ(qz::RootDir(), qztest::Root()) << "the root was fixed before the test's own was made";
  // Had the early registrations gone to another session, the ids kept above would belong to a
  // different table.
  EXPECT_EQ(kEarlySession, qz::SessionId());
}

TEST(Atoms, RegisteredNamesShareOneTableAndKeepTheirFirstSpelling) {
  const UINT a = RegisterWindowMessageA("Velor.Palisant.Ombrel.2.0.Internal");
  const UINT b = RegisterWindowMessageA("Velor POTS Video Callback Messages");
  EXPECT_NE(a, b);
  // A clipboard format with the name of a registered message gets that message's id, whatever the
  // case.
  EXPECT_EQ(RegisterClipboardFormatA("VELOR.PALISANT.OMBREL.2.0.INTERNAL"), a);
  char name[64];
  EXPECT_EQ(GetClipboardFormatNameA(a, name, sizeof name), 34);
  EXPECT_STREQ(name, "Velor.Palisant.Ombrel.2.0.Internal");
  // Six bytes leave room for five characters and the terminator.
  EXPECT_EQ(GetClipboardFormatNameA(a, name, 6), 5);
  EXPECT_STREQ(name, "Velor");

  // One character over the limit; the 255-character name at the end of the test is the longest
  // accepted.
  const std::string tooLong(256, 'x');
  for (const char* bad : {static_cast<const char*>(nullptr), "", tooLong.c_str()}) {
    SetLastError(0);
    EXPECT_EQ(RegisterWindowMessageA(bad), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  EXPECT_NE(RegisterWindowMessageA(std::string(255, 'y').c_str()), 0u);
}

// The table holds 0x4000 names; a full table refuses a new name and still answers every name in it,
// in any case.
TEST(Atoms, AFullTableRefusesNewNamesAndStillFindsEveryName) {
  // Nothing here takes the fillers out again, so a later test in the same session can only
  // register names already in the table.
  std::vector<std::pair<std::string, UINT>> made;
  // Tries 0x4001 names, one more than the table holds, so a refusal must come before the loop
  // ends.
  for (int n = 0; n <= 0x4000; ++n) {
    std::string name = "Velor.Filler." + std::to_string(n);
    const UINT atom = RegisterWindowMessageA(name.c_str());
    if (atom == 0) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
      break;
    }
    made.emplace_back(std::move(name), atom);
  }
  ASSERT_FALSE(made.empty());
  // Names registered earlier, at least the two made before main, already hold slots, so fewer than
  // 0x4000 fillers fit.
  ASSERT_LT(made.size(), 0x4000u);
  EXPECT_EQ(made.back().second, 0xFFFFu) << "the last entry was taken";
  EXPECT_EQ(RegisterClipboardFormatA("Velor.Filler.Another"), 0u);
  EXPECT_NE(RegisterWindowMessageA("Velor Internet Call Control Callback Messages"), 0u) << "made before the table filled";
  // A stride of 997 samples at most 17 names across the whole table.
  for (size_t i = 0; i < made.size(); i += 997) {
    std::string upper = made[i].first;
    // std::toupper needs a value in the unsigned char range, so a negative char must be converted
    // first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(RegisterWindowMessageA(upper.c_str()), made[i].second) << made[i].first;
    char name[64] = {};
    EXPECT_GT(GetClipboardFormatNameA(made[i].second, name, sizeof name), 0);
    // The name comes back in its first spelling, though it was just looked up in upper case.
    EXPECT_EQ(name, made[i].first);
  }
}

TEST(Atoms, GlobalAtomsCountAddsAndDeletes) {
  const ATOM a = GlobalAddAtomA("Ombrel Shared Name");
  ASSERT_GE(a, 0xC000);
  // The second add returns the same atom and raises its count to 2, so it takes two deletes to
  // remove the name.
  EXPECT_EQ(GlobalAddAtomA("ombrel shared name"), a);
  EXPECT_EQ(GlobalFindAtomA("OMBREL SHARED NAME"), a);
  char name[32];
  EXPECT_EQ(GlobalGetAtomNameA(a, name, sizeof name), 18u);
  EXPECT_STREQ(name, "Ombrel Shared Name");

  // GlobalDeleteAtom returns 0 on success and the atom itself on failure.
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
  // Integer atoms run from 1 to 0xBFFF, so 0 and 0xC000 are refused as the values just outside
  // each end.
  EXPECT_EQ(GlobalAddAtomA(MAKEINTATOM(0)), 0);
  EXPECT_EQ(GlobalAddAtomA(MAKEINTATOM(0xC000)), 0);
  EXPECT_EQ(GlobalAddAtomA(std::string(256, 'z').c_str()), 0);
  // "#0" and "#70000" are no integer atoms, so they are names.
  EXPECT_GE(GlobalAddAtomA("#0"), 0xC000);
  // 70000 is above 0xBFFF, so the text is stored as an ordinary name and gets an atom from the
  // string range.
  EXPECT_GE(GlobalAddAtomA("#70000"), 0xC000);
}

}  // namespace
