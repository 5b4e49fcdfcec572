// The stand-in dial-up service as a caller binds it: loaded from the system folder, records checked by
// their size fields, over the simulated phonebook and connection list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/winerror.h"
#include "modules/modules.h"
#include "net/ras.h"
#include "network_install.h"
#include "rassim.h"

namespace {

// Each test gets both modules freshly loaded, their functions bound by name and a phonebook with
// one entry that connects and one that is busy. The bound pointers lead into the modules and are
// good only until TearDown.
class RasApiTest : public testing::Test {
 protected:
  void SetUp() override {
    // The files must be in place first, because the modules are loaded by full path.
    ASSERT_TRUE(qztest::InstallDialUpModules());
    ras_ = LoadLibraryA("C:\\WINDOWS\\SYSTEM\\RASAPI32.DLL");
    rna_ = LoadLibraryA("C:\\WINDOWS\\SYSTEM\\RNAUI.DLL");
    ASSERT_NE(ras_, nullptr);
    ASSERT_NE(rna_, nullptr);
    enumConnections_ = Bind<PFN_RasEnumConnectionsA>(ras_, "RasEnumConnectionsA");
    enumEntries_ = Bind<PFN_RasEnumEntriesA>(ras_, "RasEnumEntriesA");
    projection_ = Bind<PFN_RasGetProjectionInfoA>(ras_, "RasGetProjectionInfoA");
    status_ = Bind<PFN_RasGetConnectStatusA>(ras_, "RasGetConnectStatusA");
    port_ = Bind<PFN_RnaGetDevicePort>(ras_, "RnaGetDevicePort");
    hangUp_ = Bind<PFN_RasHangUpA>(ras_, "RasHangUpA");
    dial_ = Bind<PFN_RnaDial>(rna_, "RnaDial");
    // A missing export ends the setup here, before a test could call through a null pointer.
    ASSERT_TRUE(enumConnections_ && enumEntries_ && projection_ && status_ && port_ && hangUp_ && dial_);
    // The last two fields are the result a dial gives and the line's speed, so 0 means that the
    // call connects.
    ASSERT_TRUE(qz::rassim::AddEntry({"Office", "555-0100", "10.64.0.9", 0, 33600}));
    ASSERT_TRUE(qz::rassim::AddEntry({"Busy line", "555-0199", "10.64.0.10", ERROR_LINE_BUSY, 28800}));
  }
  // Runs even when SetUp stopped early, so either handle may still be null.
  void TearDown() override {
    if (rna_) FreeLibrary(rna_);
    if (ras_) FreeLibrary(ras_);
  }
  template <class F>
  static F Bind(HMODULE m, const char* name) {
    // The cast checks nothing: F has to match the export's real signature, and a name not found
    // comes back as null for SetUp to catch.
    return reinterpret_cast<F>(GetProcAddress(m, name));
  }
  HMODULE ras_ = nullptr;
  HMODULE rna_ = nullptr;
  PFN_RasEnumConnectionsA enumConnections_ = nullptr;
  PFN_RasEnumEntriesA enumEntries_ = nullptr;
  PFN_RasGetProjectionInfoA projection_ = nullptr;
  PFN_RasGetConnectStatusA status_ = nullptr;
  PFN_RnaGetDevicePort port_ = nullptr;
  PFN_RasHangUpA hangUp_ = nullptr;
  PFN_RnaDial dial_ = nullptr;
};

TEST_F(RasApiTest, EntriesAreListedAfterASizeQuery) {
  DWORD size = 0, count = 0;
  // With no buffer the call fails but still fills in both the bytes needed and the number of
  // entries: 2 * 264 = 528 bytes for two.
  ASSERT_EQ(enumEntries_(nullptr, nullptr, nullptr, &size, &count), ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(size, 2u * 264u);
  std::vector<RASENTRYNAMEA> entries(count);
  // Only the first record's size field is set; one byte less, 263, is refused below although the
  // buffer itself is large enough.
  entries[0].dwSize = 264;
  ASSERT_EQ(enumEntries_(nullptr, nullptr, entries.data(), &size, &count), 0u);
  EXPECT_STREQ(entries[0].szEntryName, "Busy line");  // the phonebook's name order
  EXPECT_STREQ(entries[1].szEntryName, "Office");
  entries[0].dwSize = 263;
  EXPECT_EQ(enumEntries_(nullptr, nullptr, entries.data(), &size, &count), ERROR_INVALID_SIZE);
}

TEST_F(RasApiTest, DialledConnectionIsListedProjectedAndHungUp) {
  char office[] = "Office";
  char busy[] = "Busy line";
  char missing[] = "Nowhere";
  // Neither failed dial may leave a connection behind: the count of two further down comes from
  // the two calls to Office alone.
  EXPECT_EQ(dial_(nullptr, rna_, busy, 0), ERROR_LINE_BUSY);
  EXPECT_EQ(dial_(nullptr, rna_, missing, 0), ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
  ASSERT_EQ(dial_(nullptr, rna_, office, 0), 0u);
  ASSERT_EQ(dial_(nullptr, rna_, office, 0), 0u);  // a second line to the same entry

  // One record is too small for two connections: the size asked for tells how many there are.
  RASCONNA one{};
  one.dwSize = 412;
  DWORD size = sizeof one, count = 0;
  // The size goes in as the room available and comes out as the room needed, here 2 * 412 = 824
  // bytes.
  ASSERT_EQ(enumConnections_(&one, &size, &count), ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2u * 412u);
  std::vector<RASCONNA> list(2);
  list[0].dwSize = 412;
  // The size left by the failed call is passed on as it stands, since it now equals the list's
  // room.
  ASSERT_EQ(enumConnections_(list.data(), &size, &count), 0u);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(list[0].szEntryName, "Office");
  // Both connections carry the same entry name, so the handle is what tells them apart.
  EXPECT_NE(list[0].hrasconn.value, list[1].hrasconn.value);

  RASPPPIPA ip{};
  ip.dwSize = 40;
  DWORD ipSize = sizeof ip;
  ASSERT_EQ(projection_(list[0].hrasconn, RASP_PppIp, &ip, &ipSize), 0u);
  EXPECT_STREQ(ip.szIpAddress, "10.64.0.9");
  // The connection is live but has no IPX, which gives a different error from the stale handle
  // tested below.
  EXPECT_EQ(projection_(list[0].hrasconn, RASP_PppIpx, &ip, &ipSize), ERROR_PROTOCOL_NOT_CONFIGURED);
  RASCONNSTATUSA st{};
  st.dwSize = 160;
  ASSERT_EQ(status_(list[0].hrasconn, &st), 0u);
  EXPECT_EQ(st.rasconnstate, RASCS_Connected);
  RNA_DEVICE_PORT port{};
  port.dwSize = 44;
  ASSERT_EQ(port_(list[0].hrasconn, &port), 0u);
  // The speed is the one given to AddEntry for Office.
  EXPECT_EQ(port.dwSpeed, 33600u);

  const HRASCONN first = list[0].hrasconn;
  ASSERT_EQ(hangUp_(first), 0u);
  EXPECT_EQ(hangUp_(first), static_cast<DWORD>(ERROR_INVALID_HANDLE));  // stale
  // The size field is set again so that a wrong record size cannot be the reason for the failure
  // expected next.
  ip.dwSize = 40;
  EXPECT_EQ(projection_(first, RASP_PppIp, &ip, &ipSize), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The size still holds the 824 bytes of the list, so it has to be set back to the room of one
  // record.
  size = sizeof one;
  ASSERT_EQ(enumConnections_(&one, &size, &count), 0u);
  EXPECT_EQ(count, 1u);
  // The connection left is the one not hung up, so ending the first did not disturb the second.
  EXPECT_EQ(one.hrasconn.value, list[1].hrasconn.value);
}

// Each refused entry has one bad field and is otherwise acceptable: an empty name, one of 256
// characters, a backslash or a tab in it, a phone number of 129 digits, an octet of 256, or a
// space after the address.
TEST(RasSim, EntryFieldsAreBounded) {
  EXPECT_FALSE(qz::rassim::AddEntry({"", "1", "10.0.0.1", 0, 1}));
  EXPECT_FALSE(qz::rassim::AddEntry({std::string(256, 'a'), "1", "10.0.0.1", 0, 1}));
  EXPECT_FALSE(qz::rassim::AddEntry({"a\\b", "1", "10.0.0.1", 0, 1}));
  EXPECT_FALSE(qz::rassim::AddEntry({"tab\there", "1", "10.0.0.1", 0, 1}));
  EXPECT_FALSE(qz::rassim::AddEntry({"ok", std::string(129, '5'), "10.0.0.1", 0, 1}));
  EXPECT_FALSE(qz::rassim::AddEntry({"ok", "1", "10.0.0.256", 0, 1}));
  EXPECT_FALSE(qz::rassim::AddEntry({"ok", "1", "10.0.0.1 ", 0, 1}));
  EXPECT_TRUE(qz::rassim::AddEntry({std::string(255, 'a'), "1", "10.0.0.1", 0, 1}));
  // Exactly one name means the refused entries left no trace. It also means the phonebook must be
  // empty when this test starts.
  EXPECT_EQ(qz::rassim::EntryNames().size(), 1u);
}

}  // namespace
