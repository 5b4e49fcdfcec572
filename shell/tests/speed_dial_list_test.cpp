/*
 * Drives CSpeedDialList through registry slot keys and popup menus, checking each result by
 * reading it back. A fixture makes a property store current before each test and withdraws it
 * afterwards, and that store's change counter tells whether an operation counted as a success.
 * Entries go into numbered slots, a walk over the slots lists them, and BuildMenu turns them into
 * a pop-up whose command ids carry the slot number. One test starts a second process to prove that
 * the list lives in the registry, not in memory.
 */
#include "speed_dial_list.h"

#include "speed_dial_test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/afxmenu.h"
#include "framework/winapp.h"
#include "phone_app_test_support.h"
#include "registry/registry.h"
#include "shellbase/property_store.h"
#include "shellbase/registry_key.h"
#include "shellbase/shell_catalogue.h"
#include "shellbase/shell_store.h"
#include "test_env.h"
#include "win32.h"

namespace {

using speeddialtest::Entry;

// Goes round the list and reads the registry directly, so a test can prove which slot key an entry
// was really written to.
std::string SlotName(int slot) {
  CRegistryKey key(HKEY_LOCAL_MACHINE, speeddial::SlotKeyPath(slot).c_str());
  CString text;
  key.GetString("Name", text);
  return std::string(text.View());
}

// The shell store with CallState, as start-up declares it.
class SpeedDialTest : public ::testing::Test {
 protected:
  // Value 1500 is created before the store becomes current, so list code that asks the shell store
  // for it finds it.
  void SetUp() override {
    store.CreateInt(1500, 1, 0, nullptr, nullptr);
    SetShellStore(&store);
  }
  // Runs while the store member still exists; withdrawing the pointer here keeps it from dangling
  // once the fixture's members are destroyed.
  void TearDown() override { SetShellStore(nullptr); }
  CPropertyStore store{kShellStoreRoot};
  CSpeedDialList list;
};

// Refuses value writes and key deletes once told to.
class RefusingList : public CSpeedDialList {
 public:
  // Both flags start false, so a test can fill the list normally and switch refusal on halfway.
  bool refuseWrites = false;
  bool refuseDeletes = false;

 protected:
  // A refusal returns before the base call, so the slot's values stay exactly as they were.
  LONG WriteSlot(CRegistryKey& key, const CSpeedDialEntry& entry) override {
    return refuseWrites ? ERROR_ACCESS_DENIED : CSpeedDialList::WriteSlot(key, entry);
  }
  LONG DeleteSlotKey(int slot) override {
    return refuseDeletes ? ERROR_ACCESS_DENIED : CSpeedDialList::DeleteSlotKey(slot);
  }
};

TEST(SpeedDialMenuText, NameAmpersandsDoubledAddressKeptAndLengthBounded) {
  struct Case {
    std::string name, address, text;
  } cases[] = {
      {"Ann", "10.0.0.1", "Ann, 10.0.0.1"},
      {"", "10.0.0.1", "10.0.0.1"},
      {"A&B", "x&y", "A&&B, x&y"},
      {"A&&B", "h", "A&&B, h"},
      {"&", "h", "&&, h"},
      {"A&&&B", "h", "A&&&&B, h"},
  };
  // A run of ampersands in the name is rounded up to an even length: one becomes two, two stay
  // two, three become four. The address is copied as it is, and an empty name takes the comma with
  // it.
  for (const auto& c : cases) EXPECT_EQ(speeddial::MenuText(c.name, c.address), c.text) << c.name;

  // A cut never leaves one half of a doubled ampersand.
  for (size_t pad = 250; pad < 256; ++pad) {
    // Six neighbouring pads cover odd and even starting points, so a cut at a plain fixed length
    // would split a pair in some of them. Taking the pad off the length leaves the ampersands,
    // which must be even in number.
    const std::string text = speeddial::MenuText(std::string(pad, 'n') + std::string(600, '&'), "h");
    EXPECT_LE(text.size(), speeddial::kMaxMenuText);
    EXPECT_EQ((text.size() - pad) % 2, 0u) << pad;
  }
  // With no ampersand pair to protect, the cut has to use the full limit, hence equality here.
  EXPECT_EQ(speeddial::MenuText("", std::string(1024, 'a')).size(), speeddial::kMaxMenuText);
}

TEST(SpeedDialMenuState, EnableMatrix) {
  struct Case {
    int type;
    bool idle, internet, pots, talkFirst, enabled;
  } cases[] = {
      {5, true, true, false, false, true},  {4, true, true, true, true, true},    {2, true, false, true, false, false},
      {3, false, true, true, false, false}, {1, true, false, true, false, true},  {1, true, true, false, false, false},
      {1, true, false, true, true, false},  {1, true, true, true, true, true},    {0, true, false, true, false, true},
      {7, true, true, false, false, false}, {5, false, true, true, false, false},
  };
  // The rows follow a few rules. Nothing is enabled unless idle is true. Types 2, 4 and 5 follow
  // internet. Types 0 and 1 need pots, and with talkFirst set type 1 needs internet too: the row
  // {1, true, false, true, true} is off, and turning internet on enables it.
  for (const auto& c : cases) {
    SpeedDialMenuFacts facts;
    facts.internet = c.internet;
    facts.pots = c.pots;
    facts.talkFirst = c.talkFirst;
    EXPECT_EQ(speeddial::EntryEnabled(c.type, c.idle, facts), c.enabled)
        << c.type << c.idle << c.internet << c.pots << c.talkFirst;
  }
}

TEST_F(SpeedDialTest, FreedSlotsAreReusedAndTheCounterMovesOnSuccessOnly) {
  // The expected count is raised beside each success, so the counter must move by exactly one per
  // Add or Delete and stay put through the three refusals below.
  DWORD count = store.GetChangeCount();
  for (const char* name : {"Ann", "Bob", "Cy"}) {
    ASSERT_EQ(list.Add(Entry(name, "10.0.0.1")), S_OK);
    EXPECT_EQ(store.GetChangeCount(), ++count);
  }
  // Names match without regard to case, so "BOB" removes Bob and frees slot 2; the next Delete
  // finds nothing to remove.
  EXPECT_EQ(list.Delete(Entry("BOB", "10.0.0.1")), S_OK);
  EXPECT_EQ(store.GetChangeCount(), ++count);
  EXPECT_EQ(list.Delete(Entry("Bob", "10.0.0.1")), E_INVALIDARG);
  // Name and address alone identify an entry. "ann" at the same address is a duplicate of Ann even
  // though its type differs.
  EXPECT_EQ(list.Add(Entry("ann", "10.0.0.1", 4)), E_INVALIDARG);
  EXPECT_EQ(list.Add(Entry("", "")), E_INVALIDARG);
  EXPECT_EQ(store.GetChangeCount(), count);
  // Slots 1 and 3 are taken, so the entry lands in the gap at 2 rather than at 4.
  ASSERT_EQ(list.Add(Entry("Dee", "10.0.0.4", 1)), S_OK);
  EXPECT_EQ(SlotName(2), "Dee");

  std::vector<std::string> names;
  CSpeedDialEntry e;
  // Slots count from 1, which leaves 0 free to mean that the walk has ended.
  for (int slot = list.GetFirst(e); slot != 0; slot = list.GetNext(slot, e))
    names.push_back(std::to_string(slot) + e.m_strName.View().data());
  EXPECT_EQ(names, (std::vector<std::string>{"1Ann", "2Dee", "3Cy"}));
  EXPECT_EQ(list.FindByAddress("10.0.0.4"), 2);
  EXPECT_EQ(list.FindByAddress("10.9.9.9"), 0);
  // Cy was stored with type 5 and is looked for with type 1; the type plays no part in the match.
  EXPECT_EQ(list.Find(Entry("CY", "10.0.0.1", 1)), 3);
}

// Every entry the list gives, "slot:Name|Address|Type|SecondaryDS", in the list's order.
std::string Listing(CSpeedDialList& list) {
  std::string out;
  CSpeedDialEntry e;
  for (int slot = list.GetFirst(e); slot != 0; slot = list.GetNext(slot, e))
    out += std::to_string(slot) + ":" + e.m_strName.View().data() + "|" + e.m_strAddress.View().data() + "|" +
           std::to_string(e.m_nType) + "|" + e.m_strSecondaryDS.View().data() + ";";
  return out;
}

// The expected listing arrives as the first argument and the answer leaves as the exit code: 0 for
// a match, 1 for a difference. Without an argument nothing is compared and the result is 0.
QZTEST_CHILD_ROLE(speed_dial_readback) {
  // Another process under the same root, as a fresh start of the program reads the list.
  CPropertyStore store{kShellStoreRoot};
  store.CreateInt(1500, 1, 0, nullptr, nullptr);
  SetShellStore(&store);
  CSpeedDialList list;
  const std::string seen = Listing(list);
  SetShellStore(nullptr);
  if (args.empty() || seen == args[0]) return 0;
  std::fprintf(stderr, "read back %s\n", seen.c_str());
  return 1;
}

TEST_F(SpeedDialTest, AnotherProcessReadsTheListBackAsItWasWritten) {
  ASSERT_EQ(list.Add(Entry("Ann & Co", "host.example", 4)), S_OK);
  ASSERT_EQ(list.Add(Entry("Bob", "555-0100", 1)), S_OK);
  ASSERT_EQ(list.Add(Entry("Cy", "cy@example.com", 3, "ds.other")), S_OK);
  ASSERT_EQ(list.Add(Entry("", "10.0.0.9", 5)), S_OK);
  // Removing the middle entry leaves a hole at slot 2, so the other process must step over it and
  // keep numbers 3 and 4.
  ASSERT_EQ(list.Delete(Entry("Bob", "555-0100", 1)), S_OK);
  const std::string written = Listing(list);
  ASSERT_EQ(written, "1:Ann & Co|host.example|4|;3:Cy|cy@example.com|3|ds.other;4:|10.0.0.9|5|;");
  // The wait status is tested for a normal exit before its exit code is read, since a child ended
  // by a signal has no exit code.
  const int status = qztest::WaitChild(qztest::SpawnSelf("speed_dial_readback", {written}));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(SpeedDialTest, RegistryLayoutAndReadingLeavesEverySlotKey) {
  ASSERT_EQ(list.Add(Entry("Ann", "host.example", 4, "")), S_OK);
  CRegistryKey key(HKEY_LOCAL_MACHINE, (std::string(kSpeedDialKey) + "\\1").c_str());
  // The expected bytes include the terminating null: "Ann" takes 4 bytes, and an empty SecondaryDS
  // is still stored as a single null byte. Type 4 is a DWORD with its low byte first.
  struct Value {
    const char* name;
    DWORD type;
    std::string bytes;
  } values[] = {{"Name", REG_SZ, std::string("Ann", 4)},
                {"Address", REG_SZ, std::string("host.example", 13)},
                {"Type", REG_DWORD, std::string("\4\0\0\0", 4)},
                {"SecondaryDS", REG_SZ, std::string("", 1)}};
  for (const auto& v : values) {
    char buffer[64] = {};
    // The size goes in as the buffer's capacity and comes back as the stored length, so it has to
    // be reset for each value.
    DWORD size = sizeof buffer, type = 0;
    ASSERT_EQ(key.GetValue(v.name, buffer, &size, &type), ERROR_SUCCESS) << v.name;
    EXPECT_EQ(type, v.type) << v.name;
    EXPECT_EQ(std::string(buffer, size), v.bytes) << v.name;
  }
  CSpeedDialEntry e;
  // This walk to the end must come before the loop below, which expects every slot key to open
  // although only slot 1 was given an entry.
  EXPECT_EQ(list.GetNext(1, e), 0);
  for (int slot = 1; slot <= kSpeedDialSlots; ++slot) {
    HKEY h = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, speeddial::SlotKeyPath(slot).c_str(), 0, KEY_READ, &h), ERROR_SUCCESS)
        << slot;
    if (h) RegCloseKey(h);
  }
}

TEST_F(SpeedDialTest, FullListRefusesTheFiftyFirst) {
  for (int i = 1; i <= kSpeedDialSlots; ++i)
    ASSERT_EQ(list.Add(Entry(("P" + std::to_string(i)).c_str(), "10.0.0.1")), S_OK);
  const DWORD count = store.GetChangeCount();
  // A full list answers E_FAIL, distinct from the E_INVALIDARG given for an empty or duplicate
  // entry.
  EXPECT_EQ(list.Add(Entry("Extra", "10.0.0.1")), E_FAIL);
  EXPECT_EQ(list.Find(Entry("Extra", "10.0.0.1")), 0);
  EXPECT_EQ(store.GetChangeCount(), count);
  // A full list still takes an edit that keeps Name and Address.
  EXPECT_EQ(list.Modify(Entry("P9", "10.0.0.1"), Entry("P9", "10.0.0.1", 4)), S_OK);
  CSpeedDialEntry e;
  // The entries were added in order to an empty list, so P9 sits in slot 9, and the edit has to
  // stay there because no other slot is free.
  list.GetEntry(9, e);
  EXPECT_EQ(e.m_nType, 4);
}

TEST_F(SpeedDialTest, ModifyEndsWhereTheStepOrderEnds) {
  ASSERT_EQ(list.Add(Entry("Ann", "10.0.0.1")), S_OK);
  ASSERT_EQ(list.Add(Entry("Bob", "10.0.0.2")), S_OK);
  ASSERT_EQ(list.Add(Entry("Cy", "10.0.0.3")), S_OK);
  ASSERT_EQ(list.Delete(Entry("Ann", "10.0.0.1")), S_OK);
  // Only the Type changes: the entry moves to the lowest free slot.
  const DWORD count = store.GetChangeCount();
  // Ann's removal left slot 1 free, with Bob in 2 and Cy in 3. The edit therefore ends in slot 1
  // and slot 3 is emptied.
  EXPECT_EQ(list.Modify(Entry("Cy", "10.0.0.3"), Entry("CY", "10.0.0.3", 3, "ds.example")), S_OK);
  EXPECT_GT(store.GetChangeCount(), count);
  CSpeedDialEntry e;
  list.GetEntry(1, e);
  EXPECT_EQ(std::string(e.m_strName.View()), "CY");
  EXPECT_EQ(e.m_nType, 3);
  EXPECT_EQ(std::string(e.m_strSecondaryDS.View()), "ds.example");
  // The variable still holds CY from slot 1, so an empty result also shows that reading an empty
  // slot clears it.
  list.GetEntry(3, e);
  EXPECT_TRUE(e.IsEmpty());
  // Onto another entry's Name and Address: one entry remains, in the previous entry's slot.
  EXPECT_EQ(list.Modify(Entry("Bob", "10.0.0.2"), Entry("cy", "10.0.0.3", 5)), S_OK);
  EXPECT_EQ(list.Find(Entry("cy", "10.0.0.3")), 2);
  list.GetEntry(1, e);
  EXPECT_TRUE(e.IsEmpty());
  // A previous entry that is gone: the edited one is added.
  EXPECT_EQ(list.Modify(Entry("Gone", "x"), Entry("New", "10.0.0.9")), S_OK);
  EXPECT_EQ(list.Find(Entry("New", "10.0.0.9")), 1);
  EXPECT_EQ(list.Modify(Entry("New", "10.0.0.9"), Entry("", "")), E_INVALIDARG);
}

TEST_F(SpeedDialTest, RefusedWritesAreReportedAndLoseNoEntry) {
  RefusingList refusing;
  ASSERT_EQ(refusing.Add(Entry("Ann", "10.0.0.1")), S_OK);
  ASSERT_EQ(refusing.Add(Entry("Bob", "10.0.0.2")), S_OK);
  refusing.refuseWrites = true;
  // Taken after the two good adds; none of the five refused calls below may move it.
  const DWORD count = store.GetChangeCount();
  EXPECT_EQ(refusing.Add(Entry("Cy", "10.0.0.3")), E_UNEXPECTED);
  EXPECT_EQ(refusing.Modify(Entry("Ann", "10.0.0.1"), Entry("Ann", "10.0.0.1", 4)), E_UNEXPECTED);
  EXPECT_EQ(refusing.Modify(Entry("Ann", "10.0.0.1"), Entry("Bob", "10.0.0.2")), E_UNEXPECTED);
  refusing.refuseWrites = false;
  refusing.refuseDeletes = true;
  // Writing is allowed again here but deleting is not. Bob must still have type 5 afterwards, so
  // the type 1 asked for may not remain stored.
  EXPECT_EQ(refusing.Modify(Entry("Ann", "10.0.0.1"), Entry("Bob", "10.0.0.2", 1)), E_UNEXPECTED);
  EXPECT_EQ(refusing.Delete(Entry("Ann", "10.0.0.1")), E_UNEXPECTED);
  EXPECT_EQ(store.GetChangeCount(), count);
  CSpeedDialEntry e;
  // The checks use the fixture's plain list, which reads the same registry keys without the
  // refusing overrides.
  EXPECT_EQ(list.Find(Entry("Ann", "10.0.0.1")), 1);
  list.GetEntry(1, e);
  EXPECT_EQ(e.m_nType, 5);
  EXPECT_EQ(list.Find(Entry("Bob", "10.0.0.2")), 2);
  list.GetEntry(2, e);
  EXPECT_EQ(e.m_nType, 5);
  EXPECT_EQ(list.GetNext(2, e), 0);
}

TEST_F(SpeedDialTest, StoredSlotsAreOutsideInput) {
  CRegistryKey one(HKEY_LOCAL_MACHINE, speeddial::SlotKeyPath(1).c_str());
  one.SetDWORD("Name", 7);  // not a string: reads empty
  // The address alone keeps slot 1 from counting as empty while its name reads as nothing.
  one.SetString("Address", "10.0.0.1");
  one.SetString("Type", "5");  // not a DWORD: reads 0
  CRegistryKey two(HKEY_LOCAL_MACHINE, speeddial::SlotKeyPath(2).c_str());
  two.SetString("Name", std::string(CRegistryKey::kMaxStringBytes + 10, 'n').c_str());
  CSpeedDialEntry e;
  EXPECT_EQ(list.GetFirst(e), 1);
  EXPECT_TRUE(e.m_strName.IsEmpty());
  EXPECT_EQ(std::string(e.m_strAddress.View()), "10.0.0.1");
  EXPECT_EQ(e.m_nType, 0);
  EXPECT_EQ(list.GetNext(1, e), 0) << "an over-long Name reads empty, so slot 2 is empty";
  list.GetEntry(99, e);
  EXPECT_TRUE(e.IsEmpty());
}

// The menu frame's call sub-menu in small: the speed-dial item at position 1 and the two foot items.
class SpeedDialMenuTest : public SpeedDialTest {
 protected:
  void SetUp() override {
    // The base set-up goes first so that the shell store is current before a test builds a menu.
    SpeedDialTest::SetUp();
    qz::res::ResourceContainerBuilder builder;
    apptest::AddStrings(builder, {{61175, "(empty)"}});
    apptest::WriteWindowsFile("C:\\sd.lrc", builder.Build());
    // The string container becomes the resource module, which is where the "(empty)" text of an
    // empty pop-up comes from.
    AfxSetResourceHandle(LoadLibraryExA("C:\\sd.lrc", nullptr, LOAD_LIBRARY_AS_DATAFILE));
    menu.CreatePopupMenu();
    HMENU speed = CreatePopupMenu();
    AppendMenuA(speed, MF_STRING, kSpeedDialManagerCommand, "&Manage speed dial...");
    menu.AppendMenu(MF_STRING, 100, "&Call");
    // Attaching the pop-up hands it to the menu, which destroys it along with the item.
    menu.AppendMenu(MF_POPUP, reinterpret_cast<UINT_PTR>(speed), "&Speed dial");
    menu.AppendMenu(MF_STRING, kGuidedFirstCallCommand, "&Guided call");
    menu.AppendMenu(MF_STRING, kTryInternetCallCommand, "&Try a call");
  }
  // Each item of the pop-up as "id text state", state g for greyed.
  std::vector<std::string> Items() {
    std::vector<std::string> items;
    HMENU popup = GetSubMenu(menu, 1);
    for (int i = 0; i < GetMenuItemCount(popup); ++i) {
      // Separators carry no text or useful id, so they are recognised first and shown as "-".
      const UINT state = GetMenuState(popup, i, MF_BYPOSITION);
      if (state & MF_SEPARATOR) {
        items.push_back("-");
        continue;
      }
      char text[300] = {};
      GetMenuStringA(popup, i, text, sizeof text, MF_BYPOSITION);
      items.push_back(std::to_string(GetMenuItemID(popup, i)) + " " + text + ((state & MF_GRAYED) ? " g" : ""));
    }
    return items;
  }
  // Declared in the derived fixture, so it is destroyed before the list in the base; the list's
  // destructor then runs with its menu already gone.
  CMenu menu;
  SpeedDialMenuFacts facts{true, true, false, true, true};
};

TEST_F(SpeedDialMenuTest, EmptyListPopUp) {
  EXPECT_EQ(list.BuildMenu(&menu, 1, facts), 0);
  // An entry's command id is 33000 plus its slot, so the greyed placeholder uses 33000 itself, a
  // number no slot can have.
  EXPECT_EQ(Items(), (std::vector<std::string>{"32842 &Manage speed dial...", "-", "33000 (empty) g", "-",
                                               "34005 &Guided call", "34004 &Try a call"}));
  EXPECT_EQ(GetMenuItemCount(menu), 2) << "the foot items moved into the pop-up";
  char text[64] = {};
  GetMenuStringA(menu, 1, text, sizeof text, MF_BYPOSITION);
  EXPECT_STREQ(text, "&Speed dial");
  facts.switchModem = false;
  // Both changes are made before one rebuild: the guided item disappears and the other foot item
  // is greyed.
  store.SetInt(nullptr, 1500, 2);
  list.BuildMenu(&menu, 1, facts);
  EXPECT_EQ(Items(), (std::vector<std::string>{"32842 &Manage speed dial...", "-", "33000 (empty) g", "-",
                                               "34004 &Try a call g"}));
}

TEST_F(SpeedDialMenuTest, EntriesSortedByTextWithTheirSlotsIdsAndRebuildsCleanly) {
  // Slot 7 is written by hand without a name, so its item shows the address alone and its id,
  // 33007, differs clearly from its place in the menu.
  CRegistryKey seven(HKEY_LOCAL_MACHINE, speeddial::SlotKeyPath(7).c_str());
  seven.SetString("Address", "555-0100");
  seven.SetDWORD("Type", 1);
  seven.Close();
  ASSERT_EQ(list.Add(Entry("zed", "10.0.0.2", 5)), S_OK);
  ASSERT_EQ(list.Add(Entry("B&O", "a&b", 4)), S_OK);
  ASSERT_EQ(list.Add(Entry("Ann", "10.0.0.1", 2)), S_OK);
  // Without pots the type 1 entry and the guided item are greyed, while types 2, 4 and 5 stay
  // enabled through internet.
  facts.pots = false;
  EXPECT_EQ(list.BuildMenu(&menu, 1, facts), 1);
  const std::vector<std::string> expected{
      "32842 &Manage speed dial...", "-", "33007 555-0100 g",     "33003 Ann, 10.0.0.1", "33002 B&&O, a&b",
      "33001 zed, 10.0.0.2",         "-", "34005 &Guided call g", "34004 &Try a call"};
  EXPECT_EQ(Items(), expected);
  const HMENU first = list.GetCachedPopup();
  for (int i = 0; i < 3; ++i) {
    // After the first build the foot items exist only inside the old pop-up, so each rebuild has
    // to carry them over without losing or repeating them.
    EXPECT_EQ(list.BuildMenu(&menu, 1, facts), 1);
    EXPECT_EQ(Items(), expected) << "rebuild " << i;
  }
  EXPECT_FALSE(IsMenu(first)) << "the replaced pop-up went with its item";
  EXPECT_EQ(GetSubMenu(menu, 1), list.GetCachedPopup());
  {
    // A second list over the same template replaces the first one's pop-up, which must not be
    // destroyed again by either list.
    CSpeedDialList other;
    other.BuildMenu(&menu, 1, facts);
  }
  EXPECT_TRUE(IsMenu(GetSubMenu(menu, 1)));
  EXPECT_EQ(Items(), expected);
}

TEST_F(SpeedDialMenuTest, DestructorLeavesAHeldPopUpToItsMenuAndFreesAnUnheldOne) {
  // The handle is kept outside the block so it can be tested after the owning list has been
  // destroyed.
  HMENU held;
  {
    CSpeedDialList owner;
    owner.BuildMenu(&menu, 1, facts);
    held = owner.GetCachedPopup();
  }
  EXPECT_TRUE(IsMenu(held));
  HMENU freed;
  {
    CSpeedDialList owner;
    owner.BuildMenu(&menu, 1, facts);
    freed = owner.GetCachedPopup();
    menu.ModifyMenu(1, MF_BYPOSITION | MF_STRING, 200, "plain");  // destroys the pop-up it held
  }
  EXPECT_FALSE(IsMenu(freed));
}

}  // namespace
