/*
 * Exercises a property store that keeps integers, strings and byte blocks in memory under 16-bit
 * ids and exchanges them with the registry on load and save. A test declares properties, sets
 * them, and compares the return value, the change counter and the calls an Observer recorded. The
 * scope passed at declaration picks the hive and decides whether a save writes anything. Registry
 * values outlive the store that wrote them, so tests that depend on stored values write them
 * first. Tests of notification alone declare with scope 2, which neither loads nor saves, so
 * leftover registry values cannot disturb them.
 */
#include "shellbase/property_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "registry/registry.h"

namespace {

constexpr char kRoot[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\QzTest";

// An observer that records its calls and answers as told; `action` runs inside the callback.
struct Observer {
  std::string name;
  // Several observers may share one log, which then shows the order of calls across all of them.
  // Null means no logging.
  std::vector<std::string>* log = nullptr;
  // 1 accepts a set and 0 vetoes it.
  int answer = 1;
  std::function<void(void* sender, int id)> action;
  int calls = 0;
  std::vector<int> ids;

  // The store takes a plain function pointer, so the observer comes back through the context
  // argument. The call is recorded before the action runs: a nested set made by the action
  // therefore logs its calls after the outer one, in order of entry.
  static int Thunk(void* sender, int id, void* context) {
    auto* self = static_cast<Observer*>(context);
    ++self->calls;
    self->ids.push_back(id);
    if (self->log) self->log->push_back(self->name + ":" + std::to_string(id));
    if (self->action) self->action(sender, id);
    return self->answer;
  }
  // The observer is passed twice, as the owner that RemoveCallback and SetCallbackFilter look up,
  // and as the context Thunk casts back. Its address is its identity, so it must stay in place
  // while registered.
  BOOL Register(CPropertyStore& store, BOOL onlyOnChange = FALSE) {
    return store.AddCallback(this, &Thunk, this, onlyOnChange);
  }
};

class PropertyStoreTest : public ::testing::Test {
 protected:
  CPropertyStore store{kRoot};
};

// Reads a stored value back as text, numbers in decimal, so that one comparison serves both types.
// Meant for numbers and strings only, since whatever is not a DWORD goes through GetString.
std::string HiveValue(HKEY hive, LPCSTR path, LPCSTR name) {
  CRegistryKey key(hive, path);
  CString text;
  DWORD type = 0, size = 0;
  if (key.GetValue(name, nullptr, &size, &type) != ERROR_SUCCESS) return "<none>";
  if (type == REG_DWORD) {
    DWORD v = 0;
    key.GetDWORD(name, &v);
    return std::to_string(v);
  }
  key.GetString(name, text);
  return std::string(text.View());
}

TEST(PropertyStoreScopes, LoadAndSaveFollowTheScope) {
  // Each hive holds its own stored values, so which one a property loaded is visible.
  {
    CRegistryKey user(HKEY_CURRENT_USER, kRoot), machine(HKEY_LOCAL_MACHINE, kRoot);
    user.SetDWORD("Int", 10);
    user.SetString("Str", "user");
    machine.SetDWORD("Int", 20);
    machine.SetString("Str", "machine");
  }
  struct Case {
    int scope;
    int loadedInt;
    const char* loadedStr;
    HKEY hive;  // where a save would go, null for none
    bool intWritten, strWritten;
  };
  // Scopes 0 and 3 load from the user hive, 1 and 4 from the machine hive. 3 and 4 save a changed
  // string but not a changed integer. 2, 5 and the unknown -1 touch neither hive, so the declared
  // defaults -5 and "default" remain.
  const Case cases[] = {
      {0, 10, "user", HKEY_CURRENT_USER, true, true},      {1, 20, "machine", HKEY_LOCAL_MACHINE, true, true},
      {2, -5, "default", nullptr, false, false},           {3, 10, "user", HKEY_CURRENT_USER, false, true},
      {4, 20, "machine", HKEY_LOCAL_MACHINE, false, true}, {5, -5, "default", nullptr, false, false},
      {-1, -5, "default", nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("scope " + std::to_string(c.scope));
    {
      // This store lives in an inner block because its destructor saves too. It has to be gone
      // before the hives are reset below, or a late save could spoil the next case.
      CPropertyStore store(kRoot);
      ASSERT_TRUE(store.CreateInt(1, -5, c.scope, "Int", nullptr));
      ASSERT_TRUE(store.CreateString(2, "default", c.scope, "Str", nullptr));
      EXPECT_EQ(store.GetInt(1), c.loadedInt);
      EXPECT_STREQ(store.GetString(2), c.loadedStr);
      EXPECT_TRUE(store.SetInt(nullptr, 1, 77));
      EXPECT_TRUE(store.SetString(nullptr, 2, "changed"));
      EXPECT_EQ(store.GetInt(1), 77);  // in memory whatever the scope
      store.SaveAll();
      // Both hives are checked after the save, so a write to the wrong one shows. For scope 3 the
      // hive is the user's: "Int" stays "10" because integers are not written, "Str" becomes
      // "changed", and the machine hive keeps "20" and "machine".
      const bool user = c.hive == HKEY_CURRENT_USER, machine = c.hive == HKEY_LOCAL_MACHINE;
      EXPECT_EQ(HiveValue(HKEY_CURRENT_USER, kRoot, "Int"), user && c.intWritten ? "77" : "10");
      EXPECT_EQ(HiveValue(HKEY_LOCAL_MACHINE, kRoot, "Int"), machine && c.intWritten ? "77" : "20");
      EXPECT_EQ(HiveValue(HKEY_CURRENT_USER, kRoot, "Str"), user && c.strWritten ? "changed" : "user");
      EXPECT_EQ(HiveValue(HKEY_LOCAL_MACHINE, kRoot, "Str"), machine && c.strWritten ? "changed" : "machine");
    }
    // Put the stored values back for the next case.
    CRegistryKey user(HKEY_CURRENT_USER, kRoot), machine(HKEY_LOCAL_MACHINE, kRoot);
    user.SetDWORD("Int", 10);
    user.SetString("Str", "user");
    machine.SetDWORD("Int", 20);
    machine.SetString("Str", "machine");
  }
}

TEST(PropertyStoreScopes, NoValueNameMeansNotStoredAndKeyPathsAreAbsolute) {
  {
    CRegistryKey wizard(HKEY_CURRENT_USER, "Software\\Velor\\A/V Configuration Wizard");
    wizard.SetDWORD("Done", 1);
    CRegistryKey root(HKEY_CURRENT_USER, kRoot);
    // An empty name denotes the key's default value in the registry. With 99 stored there, a store
    // that took "" as a real value name would load 99 into property 2 instead of keeping its
    // default 6.
    root.SetDWORD("", 99);
  }
  {
    CPropertyStore store(kRoot);
    store.CreateInt(1, 5, 0, nullptr, nullptr);
    store.CreateInt(2, 6, 0, "", nullptr);
    store.CreateInt(3, 0, 0, "Done", "Software\\Velor\\A/V Configuration Wizard");
    // Properties 3 and 4 share one stored value. Only 4 is set later, so only 4 is dirty when the
    // store is destroyed, and the 1 held by property 3 must not be written over the 2.
    store.CreateInt(4, 0, 0, "Done", "Software\\Velor\\A/V Configuration Wizard");
    EXPECT_EQ(store.GetInt(1), 5);
    EXPECT_EQ(store.GetInt(2), 6);
    EXPECT_EQ(store.GetInt(3), 1);
    store.SetInt(nullptr, 1, 50);
    store.SetInt(nullptr, 2, 60);
    store.SetInt(nullptr, 4, 2);
  }
  EXPECT_EQ(HiveValue(HKEY_CURRENT_USER, kRoot, ""), "99");
  EXPECT_EQ(HiveValue(HKEY_CURRENT_USER, "Software\\Velor\\A/V Configuration Wizard", "Done"), "2");
  // The key path given at declaration starts at the hive. Were it appended to the store's root,
  // the value would turn up here.
  EXPECT_EQ(HiveValue(HKEY_CURRENT_USER, (std::string(kRoot) + "\\Software\\Velor").c_str(), "Done"), "<none>");
}

TEST(PropertyStoreScopes, BinaryPropertiesRoundTripAndTheDestructorSaves) {
  // The zeros matter: code that treated the block as text would stop after the first byte.
  const BYTE data[] = {1, 0, 2, 0, 3};
  {
    CPropertyStore store(kRoot);
    store.CreateBinary(7, "\x09", 1, 0, "Blob", nullptr);
    store.CreateString(8, "", 1, "Text", nullptr);
    store.SetBinary(nullptr, 7, data, sizeof data);
    store.SetString(nullptr, 8, "saved at exit");
  }
  // A second store on the same root sees only what the first one's destructor wrote, as SaveAll
  // was not called.
  CPropertyStore store(kRoot);
  // A null default with size 0 is accepted for a binary property, and the stored block replaces
  // it.
  store.CreateBinary(7, nullptr, 0, 0, "Blob", nullptr);
  store.CreateString(8, "", 1, "Text", nullptr);
  const BYTE* p = nullptr;
  DWORD size = 0;
  ASSERT_TRUE(store.GetBinary(7, &p, &size));
  ASSERT_EQ(size, sizeof data);
  // Both strings are built with an explicit length, so the bytes after the embedded zeros are
  // compared as well.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), size), std::string(reinterpret_cast<const char*>(data), 5));
  EXPECT_STREQ(store.GetString(8), "saved at exit");
}

TEST(PropertyStoreValues, LongStoredValuesAreReadUpToTheBound) {
  const DWORD bound = CPropertyStore::kMaxStoredValueBytes;
  const std::string text2000(2000, 's');
  const std::string textAtBound(bound - 1, 'b');  // with its terminator exactly the bound
  // This text has as many characters as the bound has bytes, so its terminator takes it one byte
  // over.
  const std::string textOver(bound, 'o');
  const std::vector<BYTE> bin5000(5000, 0xAB), binAtBound(bound, 0xCD), binOver(bound + 1, 0xEF);
  {
    CRegistryKey key(HKEY_CURRENT_USER, kRoot);
    key.SetString("S2000", text2000.c_str());
    key.SetString("SBound", textAtBound.c_str());
    key.SetString("SOver", textOver.c_str());
    key.SetBinary("B5000", bin5000.data(), 5000);
    key.SetBinary("BBound", binAtBound.data(), bound);
    key.SetBinary("BOver", binOver.data(), bound + 1);
  }
  CPropertyStore store(kRoot);
  store.CreateString(1, "default", 0, "S2000", nullptr);
  store.CreateString(2, "default", 0, "SBound", nullptr);
  store.CreateString(3, "default", 0, "SOver", nullptr);
  EXPECT_EQ(std::string(store.GetString(1)), text2000);
  EXPECT_EQ(std::string(store.GetString(2)), textAtBound);
  // A stored value over the bound is not cut to fit: it is ignored as a whole and the default
  // stays.
  EXPECT_STREQ(store.GetString(3), "default");

  const BYTE def[] = {1, 2};
  store.CreateBinary(4, def, 2, 0, "B5000", nullptr);
  store.CreateBinary(5, def, 2, 0, "BBound", nullptr);
  store.CreateBinary(6, def, 2, 0, "BOver", nullptr);
  // Expected sizes. Property 6 has a stored block one byte over the bound, so it keeps the two
  // bytes of its default.
  const struct {
    WORD id;
    DWORD size;
  } bins[] = {{4, 5000}, {5, bound}, {6, 2}};
  for (auto b : bins) {
    const BYTE* p = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(store.GetBinary(b.id, &p, &size));
    EXPECT_EQ(size, b.size) << b.id;
  }
}

TEST(PropertyStoreValues, FailedWriteStaysDirtyAndIsRetried) {
  // The property keeps a pointer to this key, so opening the key later is enough for the retry.
  // Declared first, the key is also destroyed after the property.
  CRegistryKey key;  // not open yet: the write fails
  CProperty prop(9, CProperty::kInteger, &key, "Retry", FALSE);
  ASSERT_TRUE(prop.SetInt(31));
  prop.Save();
  // The dirty flag is cleared by a successful write, not by the attempt, otherwise the second Save
  // would skip the value and 31 would be lost.
  EXPECT_TRUE(prop.IsDirty());
  ASSERT_EQ(key.Open(HKEY_CURRENT_USER, kRoot), ERROR_SUCCESS);
  prop.Save();
  EXPECT_FALSE(prop.IsDirty());
  EXPECT_EQ(HiveValue(HKEY_CURRENT_USER, kRoot, "Retry"), "31");
}

TEST_F(PropertyStoreTest, UndeclaredIdsAndTypeMismatches) {
  Observer obs;
  obs.Register(store);
  store.CreateInt(1, 5, 2, nullptr, nullptr);
  store.CreateString(2, "text", 2, nullptr, nullptr);
  store.CreateBinary(3, "\x01\x02", 2, 2, nullptr, nullptr);
  const DWORD count = store.GetChangeCount();

  // An undeclared id reads as -1, which a caller cannot tell from a stored -1. For strings the
  // answer is null, so a caller must check before using the pointer.
  EXPECT_EQ(static_cast<DWORD>(store.GetInt(99)), 0xFFFFFFFFu);
  EXPECT_EQ(store.GetString(99), nullptr);
  const BYTE* p = nullptr;
  DWORD size = 0;
  EXPECT_FALSE(store.GetBinary(99, &p, &size));
  EXPECT_FALSE(store.SetInt(nullptr, 99, 1));
  EXPECT_FALSE(store.SetString(nullptr, 99, "x"));
  EXPECT_FALSE(store.SetBinary(nullptr, 99, "x", 1));

  // A set with a different value of another type changes nothing and notifies nobody.
  EXPECT_FALSE(store.SetInt(nullptr, 2, 7));
  EXPECT_FALSE(store.SetString(nullptr, 1, "x"));
  EXPECT_FALSE(store.SetBinary(nullptr, 1, "x", 1));
  EXPECT_FALSE(store.SetBinary(nullptr, 2, "x", 1));
  EXPECT_EQ(obs.calls, 0);
  EXPECT_EQ(store.GetChangeCount(), count);
  EXPECT_STREQ(store.GetString(2), "text");

  // Reading across types: the integer field of a string is 0, the text of an integer is "".
  EXPECT_EQ(store.GetInt(2), 0);
  EXPECT_EQ(store.GetInt(3), 0);
  EXPECT_STREQ(store.GetString(1), "");
  // A binary read of an integer property succeeds with size 0, so success alone does not prove
  // that there are bytes to read.
  EXPECT_TRUE(store.GetBinary(1, &p, &size));
  EXPECT_EQ(size, 0u);

  // An "equal" value is not type-checked: it notifies as unchanged and is accepted.
  EXPECT_TRUE(store.SetInt(nullptr, 2, 0));
  EXPECT_EQ(obs.calls, 1);
  EXPECT_EQ(store.GetChangeCount(), count);
}

TEST_F(PropertyStoreTest, DeclaringTwiceKeepsTheFirst) {
  EXPECT_TRUE(store.CreateInt(1, 5, 2, nullptr, nullptr));
  EXPECT_FALSE(store.CreateInt(1, 6, 2, nullptr, nullptr));
  EXPECT_FALSE(store.CreateString(1, "x", 2, nullptr, nullptr));
  EXPECT_FALSE(store.CreateBinary(1, "x", 1, 2, nullptr, nullptr));
  EXPECT_EQ(store.GetInt(1), 5);
  // The text is still empty, so the refused CreateString left no trace in the integer property.
  EXPECT_STREQ(store.GetString(1), "");
}

TEST_F(PropertyStoreTest, SetsNotifyAndMoveTheChangeCounter) {
  store.CreateInt(1, 5, 2, nullptr, nullptr);
  store.CreateString(2, "a", 2, nullptr, nullptr);
  store.CreateBinary(3, "a", 1, 2, nullptr, nullptr);
  Observer always, onChange;
  always.Register(store, FALSE);
  onChange.Register(store, TRUE);
  // The counter starts at 1, and the three declarations above did not move it.
  EXPECT_EQ(store.GetChangeCount(), 1u);

  struct Case {
    const char* what;
    std::function<BOOL()> set;
    int alwaysCalls, onChangeCalls;
    DWORD counterMove;
  };
  // The rows run in order on one store and build on each other: "int same" repeats the 6 of the
  // row before, and "B" differs from the earlier "b" in case only. A binary set is not compared
  // with the old bytes, so even identical data counts as a change. Moving a row alters the
  // expected numbers.
  const Case cases[] = {
      {"int changed", [&] { return store.SetInt(nullptr, 1, 6); }, 1, 1, 1},
      {"int same", [&] { return store.SetInt(nullptr, 1, 6); }, 1, 0, 0},
      {"string changed", [&] { return store.SetString(nullptr, 2, "b"); }, 1, 1, 1},
      {"string same", [&] { return store.SetString(nullptr, 2, "b"); }, 1, 0, 0},
      {"string differs in case only", [&] { return store.SetString(nullptr, 2, "B"); }, 1, 1, 1},
      {"binary, always a change", [&] { return store.SetBinary(nullptr, 3, "a", 1); }, 1, 1, 1},
      {"bump",
       [&] {
         // Moves the counter without a property or a notification, for which both observers expect
         // zero calls.
         store.BumpChangeCount();
         return TRUE;
       },
       0, 0, 1},
  };
  for (const Case& c : cases) {
    always.calls = onChange.calls = 0;
    const DWORD before = store.GetChangeCount();
    EXPECT_TRUE(c.set()) << c.what;
    EXPECT_EQ(always.calls, c.alwaysCalls) << c.what;
    EXPECT_EQ(onChange.calls, c.onChangeCalls) << c.what;
    EXPECT_EQ(store.GetChangeCount() - before, c.counterMove) << c.what;
  }
}

TEST_F(PropertyStoreTest, SenderAndIdReachTheObserver) {
  store.CreateInt(0x1234, 0, 2, nullptr, nullptr);
  int me = 0;
  void* seenSender = nullptr;
  Observer obs;
  obs.action = [&](void* sender, int) { seenSender = sender; };
  obs.Register(store);
  // The sender pointer is handed through as it is, so an observer can recognise its own sets by
  // comparing addresses.
  store.SetInt(&me, 0x1234, 1);
  EXPECT_EQ(seenSender, &me);
  ASSERT_EQ(obs.ids.size(), 1u);
  EXPECT_EQ(obs.ids[0], 0x1234);
  store.CreateInt(0xFFFF, 0, 2, nullptr, nullptr);
  // The id travels as an int. Sign extension of the 16-bit value would deliver -1 here.
  store.SetInt(nullptr, 0xFFFF, 1);
  EXPECT_EQ(obs.ids.back(), 0xFFFF);  // zero-extended
}

// A veto does not cut the round short: observers registered after the vetoing one still hear of
// the new value. The old value is then put back and a second round announces it. The veto answered
// in that second round starts no third one, hence two calls each.
TEST_F(PropertyStoreTest, VetoRestoresTheOldValueAndNotifiesTwice) {
  store.CreateInt(1, 5, 2, nullptr, nullptr);
  store.CreateString(2, "old", 2, nullptr, nullptr);
  const BYTE oldBytes[] = {1, 2, 3};
  store.CreateBinary(3, oldBytes, 3, 2, nullptr, nullptr);
  Observer accept, veto, onChange;
  accept.Register(store);
  veto.answer = 0;
  veto.Register(store);
  onChange.Register(store, TRUE);

  struct Case {
    const char* what;
    std::function<BOOL()> set;
    std::function<bool()> oldKept;
    // An int change from 5 to 6 and back makes two real changes, so onChange is called twice and
    // the counter moves by 2. Setting the 5 again is vetoed too, with two rounds for the others,
    // but nothing changed, so both numbers are 0.
    int calls, onChangeCalls;
    DWORD counterMove;
  };
  const BYTE newBytes[] = {9, 9};
  const Case cases[] = {
      {"int", [&] { return store.SetInt(nullptr, 1, 6); }, [&] { return store.GetInt(1) == 5; }, 2, 2, 2},
      {"int same value", [&] { return store.SetInt(nullptr, 1, 5); }, [&] { return store.GetInt(1) == 5; }, 2, 0, 0},
      {"string", [&] { return store.SetString(nullptr, 2, "new"); },
       [&] { return std::string(store.GetString(2)) == "old"; }, 2, 2, 2},
      {"binary", [&] { return store.SetBinary(nullptr, 3, newBytes, 2); },
       [&] {
         const BYTE* p = nullptr;
         DWORD n = 0;
         store.GetBinary(3, &p, &n);
         return n == 3 && p[0] == 1 && p[1] == 2 && p[2] == 3;
       },
       2, 2, 2},
  };
  // Each veto restores the starting value, so the rows do not depend on their order.
  for (const Case& c : cases) {
    accept.calls = veto.calls = onChange.calls = 0;
    const DWORD before = store.GetChangeCount();
    EXPECT_FALSE(c.set()) << c.what;
    EXPECT_TRUE(c.oldKept()) << c.what;
    EXPECT_EQ(accept.calls, c.calls) << c.what;
    EXPECT_EQ(veto.calls, c.calls) << c.what;
    EXPECT_EQ(onChange.calls, c.onChangeCalls) << c.what;
    EXPECT_EQ(store.GetChangeCount() - before, c.counterMove) << c.what;
  }
}

TEST_F(PropertyStoreTest, CallbackRegistrationAndFilters) {
  store.CreateInt(5, 0, 2, nullptr, nullptr);
  store.CreateInt(7, 0, 2, nullptr, nullptr);
  store.CreateInt(9, 0, 2, nullptr, nullptr);
  Observer a, other;
  EXPECT_TRUE(a.Register(store));
  // A second registration by the same owner changes nothing, even with another function.
  EXPECT_FALSE(store.AddCallback(
      &a, [](void*, int, void*) { return 0; }, nullptr, TRUE));
  // Had the refused lambda replaced the first callback, its answer 0 would veto this set.
  EXPECT_TRUE(store.SetInt(nullptr, 5, 1));
  EXPECT_EQ(a.calls, 1);

  struct Case {
    const char* what;
    std::function<BOOL()> filter;
    std::vector<int> seen;  // of sets to 5, 7 and 9
  };
  // The filter is a variadic list of ids ended by 0, and each call replaces the list before it.
  // Ids arrive as full ints but only their low 16 bits count: 0x10005 is 5, 0x20009 is 9, and
  // 0x10000 is 0, which ends the list, so the 7 behind it is dropped. An empty list lets nothing
  // through, unlike having no filter.
  const Case cases[] = {
      {"5 and 7", [&] { return CPropertyStore::SetCallbackFilter(&store, &a, 5, 7, 0); }, {5, 7}},
      {"first id only", [&] { return CPropertyStore::SetCallbackFilter(&store, &a, 9, 0); }, {9}},
      {"ids past the terminator are ignored",
       [&] { return CPropertyStore::SetCallbackFilter(&store, &a, 7, 0, 9); },
       {7}},
      {"low 16 bits count",
       [&] { return CPropertyStore::SetCallbackFilter(&store, &a, 0x10005, 0x20009, 0x10000, 7); },
       {5, 9}},
      {"only the terminator: nothing", [&] { return CPropertyStore::SetCallbackFilter(&store, &a, 0); }, {}},
  };
  int round = 10;
  for (const Case& c : cases) {
    ASSERT_TRUE(c.filter()) << c.what;
    a.ids.clear();
    // A fresh number per round makes every set a real change, so what is seen depends on the
    // filter alone.
    ++round;
    for (WORD id : {5, 7, 9}) store.SetInt(nullptr, id, round);
    EXPECT_EQ(a.ids, c.seen) << c.what;
  }
  // A filter belongs to a registration, so an owner that never registered gets FALSE.
  EXPECT_FALSE(CPropertyStore::SetCallbackFilter(&store, &other, 5, 0));

  EXPECT_TRUE(store.RemoveCallback(&a));
  EXPECT_FALSE(store.RemoveCallback(&a));
  a.calls = 0;
  store.SetInt(nullptr, 5, 123);
  EXPECT_EQ(a.calls, 0);
  // Removed, the owner may register again and starts without a filter.
  EXPECT_TRUE(a.Register(store));
  // The last filter let nothing through, so the arrival of 9 shows that it went away with the old
  // registration.
  store.SetInt(nullptr, 9, 124);
  EXPECT_EQ(a.ids.back(), 9);
}

TEST_F(PropertyStoreTest, ReentrantSetsNotifyRecursively) {
  store.CreateInt(1, 0, 2, nullptr, nullptr);
  store.CreateInt(2, 0, 2, nullptr, nullptr);
  std::vector<std::string> log;
  Observer first{"first", &log}, second{"second", &log};
  // Setting 2 from inside the callback for 1 runs a complete inner round before the outer one goes
  // on. Both observers therefore hear of 2, already 30, before second hears of 1.
  first.action = [&](void*, int id) {
    if (id == 1) store.SetInt(&first, 2, store.GetInt(1) * 10);
  };
  first.Register(store);
  second.Register(store);
  EXPECT_TRUE(store.SetInt(nullptr, 1, 3));
  EXPECT_EQ(store.GetInt(2), 30);
  const std::vector<std::string> want = {"first:1", "first:2", "second:2", "second:1"};
  EXPECT_EQ(log, want);
  // It began at 1, and the outer and the inner set each added one.
  EXPECT_EQ(store.GetChangeCount(), 3u);

  // A callback that sets the same property again: the inner set runs to its end first.
  log.clear();
  first.action = [&](void*, int id) {
    // The limit ends the recursion: the innermost call finds 5 and sets nothing.
    if (id == 1 && store.GetInt(1) < 5) store.SetInt(nullptr, 1, store.GetInt(1) + 1);
  };
  EXPECT_TRUE(store.SetInt(nullptr, 1, 3));  // unchanged: first is called, bumps 3 -> 4 -> 5
  // The outer set reported success although the property now holds 5, not the 3 it was given. A
  // caller must read the value again if callbacks may set it.
  EXPECT_EQ(store.GetInt(1), 5);
}

TEST_F(PropertyStoreTest, CallbacksMayChangeTheRegistrationsWhileNotified) {
  store.CreateInt(1, 0, 2, nullptr, nullptr);
  struct Case {
    const char* what;
    int actor;                                            // index of the observer whose callback acts
    std::function<void(CPropertyStore&, Observer*)> act;  // given all four observers
    std::vector<std::string> firstRound, secondRound;
  };
  // The rules behind the expected lists: an observer removed before its turn is skipped in the
  // running round, one added during a round waits for the next, and removal of the running or an
  // earlier observer does not make the round skip or repeat anybody. An observer removed and
  // registered again counts as new, so o2 misses the first round and comes last in the second.
  const Case cases[] = {
      {"removes itself",
       1,
       [](CPropertyStore& s, Observer* o) { s.RemoveCallback(&o[1]); },
       {"o0", "o1", "o2", "o3"},
       {"o0", "o2", "o3"}},
      {"removes the next",
       1,
       [](CPropertyStore& s, Observer* o) { s.RemoveCallback(&o[2]); },
       {"o0", "o1", "o3"},
       {"o0", "o1", "o3"}},
      {"removes itself and the next",
       1,
       [](CPropertyStore& s, Observer* o) {
         s.RemoveCallback(&o[1]);
         s.RemoveCallback(&o[2]);
       },
       {"o0", "o1", "o3"},
       {"o0", "o3"}},
      {"removes an earlier one",
       2,
       [](CPropertyStore& s, Observer* o) { s.RemoveCallback(&o[0]); },
       {"o0", "o1", "o2", "o3"},
       {"o1", "o2", "o3"}},
      {"removes every other",
       0,
       [](CPropertyStore& s, Observer* o) {
         for (int i = 1; i < 4; ++i) s.RemoveCallback(&o[i]);
       },
       {"o0"},
       {"o0"}},
      {"adds one",
       1,
       [](CPropertyStore& s, Observer* o) { o[4].Register(s); },
       {"o0", "o1", "o2", "o3"},
       {"o0", "o1", "o2", "o3", "o4"}},
      {"removes the next and registers it again",
       1,
       [](CPropertyStore& s, Observer* o) {
         if (s.RemoveCallback(&o[2])) o[2].Register(s);
       },
       {"o0", "o1", "o3"},
       {"o0", "o1", "o3", "o2"}},
  };
  for (const Case& c : cases) {
    // A store for each row, so that registrations changed by one row do not reach the next.
    CPropertyStore local(kRoot);
    local.CreateInt(1, 0, 2, nullptr, nullptr);
    std::vector<std::string> log;
    Observer obs[5];
    for (int i = 0; i < 5; ++i) {
      obs[i].name = "o" + std::to_string(i);
      obs[i].log = &log;
    }
    // The action acts once only. Without this, the last row would remove and register o2 again in
    // the second round, and o2 would be missing from it.
    bool done = false;
    obs[c.actor].action = [&](void*, int) {
      if (!done) {
        done = true;
        c.act(local, obs);
      }
    };
    // The fifth observer is left out, in reserve for the row that adds one.
    for (int i = 0; i < 4; ++i) obs[i].Register(local);
    local.SetInt(nullptr, 1, 1);
    std::vector<std::string> first;
    // Entries look like "o1:1". The part from the colon on is cut off, as the table lists names
    // only.
    for (auto& e : log) first.push_back(e.substr(0, e.find(':')));
    EXPECT_EQ(first, c.firstRound) << c.what;
    log.clear();
    local.SetInt(nullptr, 1, 2);
    std::vector<std::string> second;
    for (auto& e : log) second.push_back(e.substr(0, e.find(':')));
    EXPECT_EQ(second, c.secondRound) << c.what;
  }
}

TEST_F(PropertyStoreTest, RemovalInsideANestedNotificationIsSafe) {
  store.CreateInt(1, 0, 2, nullptr, nullptr);
  store.CreateInt(2, 0, 2, nullptr, nullptr);
  std::vector<std::string> log;
  Observer a{"a", &log}, b{"b", &log}, c{"c", &log};
  // While 1 is notified, a sets 2; inside that, b removes c. c is then called neither for 2 nor for 1.
  a.action = [&](void*, int id) {
    // The id checks keep the nesting to one level: a does not react to its own set of 2.
    if (id == 1) store.SetInt(nullptr, 2, 1);
  };
  b.action = [&](void*, int id) {
    if (id == 2) store.RemoveCallback(&c);
  };
  a.Register(store);
  b.Register(store);
  c.Register(store);
  store.SetInt(nullptr, 1, 1);
  // The outer round had begun while c was still registered, yet it must not call c after the inner
  // round removed it.
  const std::vector<std::string> want = {"a:1", "a:2", "b:2", "b:1"};
  EXPECT_EQ(log, want);
}

TEST(PropertyStoreLoadAll, NotifiesWithWhetherTheLoadChangedTheValue) {
  {
    CRegistryKey key(HKEY_CURRENT_USER, kRoot);
    key.SetDWORD("A", 1);
    key.SetString("B", "b");
  }
  CPropertyStore store(kRoot);
  store.CreateInt(1, 0, 0, "A", nullptr);
  store.CreateString(2, "", 0, "B", nullptr);
  store.CreateInt(3, 0, 2, nullptr, nullptr);
  Observer always, onChange;
  always.Register(store, FALSE);
  onChange.Register(store, TRUE);

  // Declaring a property already loaded its stored value, so this load finds the same values
  // again: the plain observer is told about all three, onChange about none.
  EXPECT_TRUE(store.LoadAll());
  EXPECT_EQ(always.calls, 3);
  EXPECT_EQ(onChange.calls, 0);
  EXPECT_EQ(store.GetChangeCount(), 1u);

  {
    CRegistryKey key(HKEY_CURRENT_USER, kRoot);
    key.SetDWORD("A", 2);
    key.SetString("B", "c");
  }
  always.calls = 0;
  store.LoadAll();
  // Property 3 has no stored value but is announced all the same. Only 1 and 2 changed, which
  // gives onChange two calls and takes the counter from 1 to 3.
  EXPECT_EQ(always.calls, 3);
  EXPECT_EQ(onChange.calls, 2);
  EXPECT_EQ(store.GetInt(1), 2);
  EXPECT_STREQ(store.GetString(2), "c");
  EXPECT_EQ(store.GetChangeCount(), 3u);

  // A load clears the dirty flag: an unsaved set that the load replaced is not written later.
  store.SetInt(nullptr, 1, 50);
  store.LoadAll();
  EXPECT_EQ(store.GetInt(1), 2);
  store.SaveAll();
  EXPECT_EQ(HiveValue(HKEY_CURRENT_USER, kRoot, "A"), "2");
}

TEST(PropertyStoreRegistry, ReadsMakeNoRegistryCalls) {
  // A root of its own: values other cases stored under kRoot would change the sums below.
  CPropertyStore store("SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\QzTestNoCalls");
  store.CreateInt(1, 5, 0, "Int", nullptr);
  store.CreateString(2, "text", 1, "Str", nullptr);
  store.CreateInt(3, 7, 2, nullptr, nullptr);
  // Taken after the declarations, because those read the registry.
  const uint64_t before = qz::registry::CallCount();
  long sum = 0;
  for (int i = 0; i < 1000; ++i) {
    sum += store.GetInt(1) + store.GetInt(3) + store.GetInt(99);
    sum += static_cast<long>(std::string(store.GetString(2)).size());
    EXPECT_EQ(store.GetString(98), nullptr);
  }
  EXPECT_EQ(qz::registry::CallCount(), before);
  // Each pass adds 5 and 7, then -1 for the undeclared id 99, then 4 for the length of "text": 15
  // a pass, 15000 in all.
  EXPECT_EQ(sum, 1000L * (5 + 7 - 1 + 4));
  // Sets do not touch the registry either; only a save does.
  store.SetInt(nullptr, 1, 6);
  store.SetString(nullptr, 2, "other");
  EXPECT_EQ(qz::registry::CallCount(), before);
  store.SaveAll();
  EXPECT_GT(qz::registry::CallCount(), before);
}

TEST_F(PropertyStoreTest, StringPointerLastsUntilThatPropertyChanges) {
  store.CreateString(1, "stable text", 2, nullptr, nullptr);
  LPCSTR p = store.GetString(1);
  // Other properties come and change, the map grows: the pointer still reads the same text.
  for (WORD id = 100; id < 400; ++id) {
    store.CreateString(id, "x", 2, nullptr, nullptr);
    store.SetString(nullptr, id, "changed");
  }
  EXPECT_EQ(store.GetString(1), p);
  EXPECT_STREQ(p, "stable text");
}

}  // namespace
