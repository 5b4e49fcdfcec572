// CRasHelper over the stand-in dial-up service installed in the test's root, and the installation
// checks over the registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/winerror.h"
#include "network_install.h"
#include "ras_helper.h"
#include "rassim.h"
#include "kernel/files.h"
#include "registry/registry.h"
#include <cstring>

namespace {

// Names come in the order of the service's connection list, which the hang-up test below relies
// on.
std::vector<std::string> LineEntries() {
  std::vector<std::string> list;
  for (const auto& c : qz::rassim::Connections()) list.push_back(c.entry);
  return list;
}

// The flag starts as TRUE and the count as 7 to show that failing calls still reset their outputs.
// Unload must also cope with a Load that failed.
TEST(RasHelperMissing, EveryCallFailsCleanlyWithoutTheService) {
  CRasHelper ras;
  EXPECT_EQ(ras.Load(), E_FAIL);
  EXPECT_FALSE(ras.IsLoaded());
  BOOL flag = TRUE;
  EXPECT_EQ(ras.IsConnected(&flag), E_FAIL);
  EXPECT_FALSE(flag);
  int count = 7;
  EXPECT_EQ(ras.EnumEntries(&count), E_FAIL);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ras.GetEntryName(0), nullptr);
  EXPECT_EQ(ras.Dial("Office"), E_FAIL);
  EXPECT_EQ(ras.HangUp(), E_FAIL);
  EXPECT_EQ(ras.EditEntry(nullptr, "Office"), E_FAIL);
  EXPECT_EQ(ras.CreateEntry(nullptr), E_FAIL);
  ras.Unload();
}

TEST(RasHelperMissing, DialerMissingFailsTheDial) {
  ASSERT_TRUE(qztest::InstallDialUpModules());
  // Only the dialer is removed. Load still succeeds without it, so the lack shows no earlier than
  // the call to Dial.
  ASSERT_TRUE(DeleteFileA("C:\\WINDOWS\\SYSTEM\\RNAUI.DLL"));
  ASSERT_TRUE(qz::rassim::AddEntry({"Office", "555-0100", "10.64.0.9", 0, 33600}));
  CRasHelper ras;
  ASSERT_EQ(ras.Load(), 0);
  EXPECT_EQ(ras.Dial("Office"), E_FAIL);
  EXPECT_TRUE(qz::rassim::Connections().empty());
}

// Each test starts with a loaded helper and three phone-book entries, of which "Busy" fails with a
// line-busy error when dialled.
class RasHelperTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qztest::InstallDialUpModules());
    for (const char* name : {"Office", "Home", "Busy"}) {
      // The name is turned into a std::string because comparing two char pointers with == would
      // compare addresses, not text.
      ASSERT_TRUE(qz::rassim::AddEntry(
          {name, "555-0100", "10.64.0.9", std::string(name) == "Busy" ? ERROR_LINE_BUSY : 0, 33600}));
    }
    ASSERT_EQ(ras_.Load(), 0);
  }
  CRasHelper ras_;
};

TEST_F(RasHelperTest, EntriesAreListedOnceUntilFreed) {
  int count = 0;
  ASSERT_EQ(ras_.EnumEntries(&count), 0);
  ASSERT_EQ(count, 3);
  // The entries were added as Office, Home, Busy but are listed by name, so an index says nothing
  // about the order of adding.
  EXPECT_STREQ(ras_.GetEntryName(0), "Busy");
  EXPECT_STREQ(ras_.GetEntryName(1), "Home");
  EXPECT_STREQ(ras_.GetEntryName(2), "Office");
  EXPECT_EQ(ras_.GetEntryName(3), nullptr);
  EXPECT_EQ(ras_.GetEntryName(-1), nullptr);
  EXPECT_EQ(ras_.EnumEntries(&count), E_FAIL);  // a list is held
  ras_.FreeEntries();
  EXPECT_EQ(ras_.GetEntryName(0), nullptr);
  EXPECT_EQ(ras_.EnumEntries(&count), 0);
  EXPECT_EQ(ras_.EditEntry(nullptr, "Home"), 0);
  EXPECT_EQ(ras_.EditEntry(nullptr, "Nowhere"), E_FAIL);
}

TEST_F(RasHelperTest, ConnectedCountsEveryConnectionThoughOneRecordHoldsOne) {
  BOOL flag = TRUE;
  ASSERT_EQ(ras_.IsConnected(&flag), 0);
  EXPECT_FALSE(flag);
  // Three connections do not fit a buffer with room for one record. The service's complaint about
  // the size must still be read as connected, not as a failure.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(qz::rassim::Connect("Home", nullptr), 0u);
  ASSERT_EQ(ras_.IsConnected(&flag), 0);
  EXPECT_TRUE(flag);
}

TEST_F(RasHelperTest, DialsOnlyTheNamedEntry) {
  EXPECT_EQ(ras_.Dial("Nowhere"), E_FAIL);  // never the first entry instead
  EXPECT_EQ(ras_.Dial("office"), E_FAIL);   // names match exactly
  EXPECT_TRUE(qz::rassim::Connections().empty());
  EXPECT_STREQ(ras_.GetCurrentEntry(), "");

  // The current entry changes only when a call comes up, so the refused names above left it empty.
  ASSERT_EQ(ras_.Dial("Office"), 0);
  EXPECT_STREQ(ras_.GetCurrentEntry(), "Office");
  EXPECT_EQ(LineEntries(), (std::vector<std::string>{"Office"}));

  EXPECT_EQ(ras_.Dial("Busy"), E_FAIL);  // the call did not come up: the current entry stays
  EXPECT_STREQ(ras_.GetCurrentEntry(), "Office");
}

TEST_F(RasHelperTest, HangsUpOnlyTheConnectionItDialled) {
  DWORD foreign = 0;
  ASSERT_EQ(qz::rassim::Connect("Home", &foreign), 0u);
  EXPECT_EQ(ras_.HangUp(), E_FAIL);  // nothing dialled here: the only connection is someone else's
  EXPECT_EQ(LineEntries(), (std::vector<std::string>{"Home"}));

  ASSERT_EQ(ras_.Dial("Office"), 0);
  // Two lines now carry the same entry name, so HangUp has to go by the connection it got from
  // Dial; a search by name could end the wrong one.
  ASSERT_EQ(qz::rassim::Connect("Office", nullptr), 0u);  // another line to the same entry, not ours
  ASSERT_EQ(ras_.HangUp(), 0);
  EXPECT_EQ(LineEntries(), (std::vector<std::string>{"Home", "Office"}));
  EXPECT_EQ(qz::rassim::Connections()[1].handle > foreign, true);
  EXPECT_EQ(ras_.HangUp(), E_FAIL);  // hung up already
  EXPECT_EQ(LineEntries(), (std::vector<std::string>{"Home", "Office"}));

  // A dialled line the far end dropped is not someone else's to hang up instead.
  ASSERT_EQ(ras_.Dial("Home"), 0);
  // The newest connection is last in the list, so back() is the line just dialled. The older
  // "Home" line must survive the HangUp that follows.
  auto lines = qz::rassim::Connections();
  ASSERT_TRUE(qz::rassim::Drop(lines.back().handle));
  EXPECT_EQ(ras_.HangUp(), E_FAIL);
  EXPECT_EQ(LineEntries(), (std::vector<std::string>{"Home", "Office"}));
}

// A null value name creates the key alone. A failed ASSERT in here leaves only this helper, and
// the calling test goes on.
void SetKey(const char* path, const char* value, const char* data) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
  if (value) {
    // The terminating zero is stored too. The search below compares all the bytes, and its sizeof
    // counts that zero as well: 15 characters and 1 make 16.
    ASSERT_EQ(RegSetValueExA(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                             static_cast<DWORD>(strlen(data) + 1)),
              0);
  }
  RegCloseKey(key);
}

TEST(RasInstallation, ServiceKeyAndDialUpAdapter) {
  BOOL flag = TRUE;
  // A missing key is an answer, not an error: the call returns 0 and the flag says no.
  EXPECT_EQ(IsRasInstalled(&flag), 0);
  EXPECT_FALSE(flag);
  EXPECT_EQ(HasDialUpAdapter(&flag), 0);
  EXPECT_FALSE(flag);

  SetKey("System\\CurrentControlSet\\Services\\RemoteAccess\\NetworkProvider", nullptr, nullptr);
  EXPECT_EQ(IsRasInstalled(&flag), 0);
  EXPECT_TRUE(flag);

  // Neither key may match: the first value is 19 bytes long against the 16 wanted, and the second
  // has the right length but lower-case letters.
  SetKey("Enum\\Root\\Net\\0000", "DeviceDesc", "Dial-Up Adapter #2");  // begins alike, longer
  SetKey("Enum\\Root\\Net\\0001", "DeviceDesc", "dial-up adapter");     // same length, other bytes
  EXPECT_EQ(HasDialUpAdapter(&flag), 0);
  EXPECT_FALSE(flag);
  SetKey("Enum\\Root\\Net\\0002", "DeviceDesc", "Dial-Up Adapter");
  EXPECT_EQ(HasDialUpAdapter(&flag), 0);
  EXPECT_TRUE(flag);

  // Room for two characters and the terminating zero, to show that a longer key name is cut and
  // the search still succeeds.
  char name[3];
  HKEY found = nullptr;
  const char wanted[] = "Dial-Up Adapter";
  ASSERT_EQ(FindSubKeyByValue(HKEY_LOCAL_MACHINE, "Enum\\Root\\Net", "DeviceDesc",
                              reinterpret_cast<const BYTE*>(wanted), sizeof wanted, name, sizeof name, &found),
            0);
  EXPECT_STREQ(name, "00");  // "0002" cut to the buffer
  EXPECT_NE(found, nullptr);
  // The search hands back an open key, and closing it is up to the caller.
  RegCloseKey(found);
  EXPECT_EQ(FindSubKeyByValue(HKEY_LOCAL_MACHINE, "Enum\\Root\\None", "DeviceDesc",
                              reinterpret_cast<const BYTE*>(wanted), sizeof wanted, nullptr, 0, &found),
            ERROR_GEN_FAILURE);
  // The variable still held the old, closed handle before this call, so null shows that a failed
  // search clears it.
  EXPECT_EQ(found, nullptr);
}

}  // namespace
