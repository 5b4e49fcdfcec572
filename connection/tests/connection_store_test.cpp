/*
 * Checks the connection property store against a registry that the tests fill and read directly.
 * The fixture empties the store's key in both hives and installs recording hooks, then a test
 * creates the store, uses it and destroys it, since values are loaded on creation and changes are
 * looked for in the registry after destruction. The table tests need no store and examine the
 * declared rows alone. Persistence is tried across a child process, and the order of helper and
 * OEM library calls is compared as one text log.
 */
#include "connection_store.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <sys/wait.h>

#include "shellbase/cpu_info.h"
#include "modules/modules.h"
#include "shellbase/property_store.h"
#include "registry/registry.h"
#include "shellbase/registry_key.h"
#include "shellbase/shell_catalogue.h"
#include "test_env.h"

namespace {

constexpr char kQzc[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\QZC";
constexpr char kShell[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell";
#define CU HKEY_CURRENT_USER
#define LM HKEY_LOCAL_MACHINE

// Deletes at index 0 each time, because removing a value shifts the others down and a rising index
// would skip some. The loop ends when enumeration fails, normally because the key is empty, and
// also when a delete fails, since the same value would otherwise come back forever.
void ClearValues(HKEY hive, LPCSTR path) {
  CRegistryKey key(hive, path);
  for (;;) {
    char name[256];
    // Reset on each pass because RegEnumValueA overwrites it with the length of the name it
    // returned.
    DWORD chars = sizeof name;
    if (RegEnumValueA(key.GetHandle(), 0, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (RegDeleteValueA(key.GetHandle(), name) != ERROR_SUCCESS) break;
  }
}
int ReadInt(HKEY hive, LPCSTR path, LPCSTR name) {
  // A marker for a read that leaves v untouched; as an int it is -559038737, which none of the
  // expected values equals.
  DWORD v = 0xDEADBEEF;
  CRegistryKey(hive, path).GetDWORD(name, &v);
  return static_cast<int>(v);
}
std::string ReadText(HKEY hive, LPCSTR path, LPCSTR name) {
  // Preset so that an absent value can be told from an empty stored string; the CallState check
  // below relies on it.
  CString text("<none>");
  CRegistryKey(hive, path).GetString(name, text);
  return std::string(text.View());
}

// What the helpers and the OEM library saw.
struct Record {
  std::string log;
  int initAnswer = 1;
};
// Global because the hooks and library exports are plain functions with no context argument to
// carry a record.
Record g_record;

// The create entries end without a space, while the destroy, init and exit entries end with one;
// the expected logs below are compared exactly and depend on this.
void DebugCreate(LPCSTR title, UINT ms) {
  g_record.log += std::string("debug(") + title + "," + std::to_string(ms) + ")";
}
void DebugDestroy() { g_record.log += "~debug "; }
void TapiCreate(LPCSTR exe, LPCSTR key) { g_record.log += std::string("tapi(") + exe + "," + key + ")"; }
void TapiDestroy() { g_record.log += "~tapi "; }
// Hands back the answer chosen by the test; 0 makes CreateConnectionProperties return 0.
int OemInit() {
  g_record.log += "init ";
  return g_record.initAnswer;
}
void OemExit() { g_record.log += "exit "; }

const ConnectionHelperHooks kHooks{&DebugCreate, &DebugDestroy, &TapiCreate, &TapiDestroy};

class ConnectionStoreTest : public ::testing::Test {
 protected:
  // Both hives are emptied because a value left by an earlier test would be loaded in place of a
  // default. The hooks must be in place before a test creates the store.
  void SetUp() override {
    ClearValues(CU, kQzc);
    ClearValues(LM, kQzc);
    g_record = Record{};
    SetConnectionHelperHooks(&kHooks);
  }
  // The store is destroyed while the recording hooks are still installed, and the OEM module is
  // unregistered only after the store has had its chance to release it.
  void TearDown() override {
    DestroyConnectionProperties();
    SetConnectionHelperHooks(nullptr);
    qz::UnregisterBuiltinModule("oemfix.dll");
  }
  // Without the init export the library still offers its exit function, which lets a case show
  // that a missing init does not count as a refusal.
  static void RegisterOem(bool withInit = true) {
    std::vector<qz::BuiltinExport> exports{{"OEMFIX_ExitInstance", reinterpret_cast<void*>(&OemExit)}};
    if (withInit) exports.push_back({"OEMFIX_InitInstance", reinterpret_cast<void*>(&OemInit)});
    ASSERT_TRUE(qz::RegisterBuiltinModule("oemfix.dll", exports));
  }
};

struct Sample {
  WORD id;
  HKEY hive;  // null: never stored
  const char* name;
  bool integer;
  int intDefault;
  const char* textDefault;
};

// Expected values are written out here instead of being taken from ConnectionPropertyRows, so an
// accidental change to that table makes the test fail.
const Sample kSamples[] = {
    {1, nullptr, "CallState", true, 1, nullptr},
    {7, CU, "CallLogFile", false, 0, ""},
    {10, LM, "OemFixLibrary", false, 0, ""},
    {12, LM, "DebugWindowMinimized", true, 1, nullptr},
    {23, LM, "PhotoLastSaveIndex", true, 0, nullptr},
    {28, nullptr, "RemoteEndpointVersion", true, 0, nullptr},
    {30, LM, "ConnectTimeOut", true, 70, nullptr},
    {31, LM, "RequestTimeOut", true, 45, nullptr},
    {32, LM, "SnapshotAlbumMaxLimit", true, 36, nullptr},
    {34, nullptr, "InternalChangeToSnapmode", true, 3, nullptr},
    {41, LM, "TapiLineName", false, 0, "Velor Twinboard Modem Device"},
    {43, LM, "TapiMicGain", true, 255, nullptr},
    {46, LM, "SnapReceive", false, 0, ""},
    {48, LM, "324ConnectTimeOut", true, 60, nullptr},
    {49, LM, "324RequestTimeOut", true, 30, nullptr},
    {56, LM, "Q931SetupTimeOut", true, 35, nullptr},
    {57, LM, "EnableRemoveVideo", true, 0, nullptr},
    {61, nullptr, "VidRxChanHandle", true, 0, nullptr},
    {65, nullptr, "VideoEnding", true, 0, nullptr},
};

// Runs twice: first on an emptied key, where the defaults must show, then with a different value
// stored under each sample's name.
TEST_F(ConnectionStoreTest, SampleRowsHaveTheirDefaultsAndLoadFromTheirOwnValue) {
  ASSERT_EQ(CreateConnectionProperties(), 1);
  CPropertyStore* store = GetConnectionStore();
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.id);
    if (s.integer)
      EXPECT_EQ(store->GetInt(s.id), s.intDefault);
    else
      EXPECT_STREQ(store->GetString(s.id), s.textDefault);
  }
  // These two defaults are worked out from the processor at run time, so they are compared with
  // the same queries and not with constants.
  EXPECT_EQ(store->GetInt(62), IsLumaroCpu() ? 1 : 0);
  EXPECT_EQ(store->GetInt(63), IsLXQSupported() ? 1 : 0);
  // The gaps in the numbering plus 0 and 66 just outside it: an undeclared id reads as -1 and
  // refuses a write.
  for (WORD id : {0, 3, 8, 9, 22, 40, 42, 51, 52, 53, 66}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(store->GetInt(id), -1);
    EXPECT_FALSE(store->SetInt(nullptr, id, 1));
  }
  DestroyConnectionProperties();

  for (const Sample& s : kSamples) {
    // A row with no hive gets its value planted in both, to prove that neither is read; a row with
    // a hive just has the same value written twice. ConnectTimeOut becomes 70 + 9 = 79 and must be
    // loaded, while CallState is stored as 10 and must still read 1.
    for (HKEY hive : {s.hive ? s.hive : CU, s.hive ? s.hive : LM}) {
      if (s.integer)
        CRegistryKey(hive, kQzc).SetDWORD(s.name, static_cast<DWORD>(s.intDefault + 9));
      else
        CRegistryKey(hive, kQzc).SetString(s.name, "stored");
    }
  }
  // 7 can be neither of the computed defaults, 0 or 1, so reading it back proves that it came from
  // the shell's key.
  CRegistryKey(LM, kShell).SetDWORD("LXQ", 7);
  ASSERT_EQ(CreateConnectionProperties(), 1);
  store = GetConnectionStore();
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.id);
    if (s.integer)
      EXPECT_EQ(store->GetInt(s.id), s.hive ? s.intDefault + 9 : s.intDefault);
    else
      EXPECT_STREQ(store->GetString(s.id), s.hive ? "stored" : s.textDefault);
  }
  EXPECT_EQ(store->GetInt(63), 7);  // kept with the shell's values
  // SetUp clears only the QZC key, so this value would otherwise outlive the test and replace the
  // computed default in later ones.
  RegDeleteValueA(CRegistryKey(LM, kShell).GetHandle(), "LXQ");
}

TEST_F(ConnectionStoreTest, EveryRowIsDeclaredWithItsTypeAndFixedDefault) {
  ASSERT_EQ(CreateConnectionProperties(), 1);
  CPropertyStore* store = GetConnectionStore();
  for (const ConnectionPropertyRow& r : ConnectionPropertyRows()) {
    SCOPED_TRACE(r.id);
    if (r.integer) {
      // Rows whose default is computed are left out of the value check, but still take part in the
      // type check below.
      if (r.from == ConnectionDefault::kFixed) {
        EXPECT_EQ(store->GetInt(r.id), r.intDefault);
      }
      // A setter of the wrong type must be refused, here and in the text branch.
      EXPECT_FALSE(store->SetString(nullptr, r.id, "x"));
    } else {
      ASSERT_NE(store->GetString(r.id), nullptr);
      EXPECT_STREQ(store->GetString(r.id), r.textDefault);
      EXPECT_FALSE(store->SetInt(nullptr, r.id, 5));
    }
  }
}

TEST(ConnectionStoreTable, FiftySixIdsAmongOneToSixtyFive) {
  std::set<WORD> ids;
  std::set<std::string> names;
  for (const ConnectionPropertyRow& r : ConnectionPropertyRows()) {
    // insert reports false in second for a duplicate, so a repeated id or name is caught at its
    // own row; comparing the finished sets would hide it.
    EXPECT_TRUE(ids.insert(r.id).second) << r.id;
    EXPECT_TRUE(names.insert(r.valueName).second) << r.valueName;
    EXPECT_TRUE(r.scope == 0 || r.scope == 1 || r.scope == 2 || r.scope == 4) << r.id;
  }
  std::set<WORD> expected;
  for (WORD id = 1; id <= 65; ++id) expected.insert(id);
  // Nine numbers are unused, which leaves 65 - 9 = 56.
  for (WORD id : {3, 8, 9, 22, 40, 42, 51, 52, 53}) expected.erase(id);
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(ids.size(), 56u);
}

TEST(ConnectionStoreTable, NamesSharedWithTheShellStoreAreInBoth) {
  auto shellRow = [](const char* name) -> const ShellPropertyRow* {
    for (const ShellPropertyRow& r : ShellPropertyRows())
      if (r.valueName && std::string(r.valueName) == name) return &r;
    return nullptr;
  };
  auto connectionRow = [](const char* name) -> const ConnectionPropertyRow* {
    for (const ConnectionPropertyRow& r : ConnectionPropertyRows())
      if (std::string(r.valueName) == name) return &r;
    return nullptr;
  };
  for (const char* name : {"CallState", "CallType", "ReceiveOnly", "RemoteCameraLive", "RemoteVideoPlaying",
                           "QueryAlbum", "TapiLineName", "Lumaro", "LXQ"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(shellRow(name), nullptr);
    EXPECT_NE(connectionRow(name), nullptr);
  }
  // A connection row kept under the shell's key must be the very value the shell declares there.
  for (const ConnectionPropertyRow& r : ConnectionPropertyRows()) {
    // Rows without a key path of their own are not kept under the shell's key, so they need no
    // counterpart there.
    if (!r.keyPath) continue;
    SCOPED_TRACE(r.valueName);
    EXPECT_STREQ(r.keyPath, kShellStoreRoot);
    const ShellPropertyRow* s = shellRow(r.valueName);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->scope, r.scope);
    EXPECT_EQ(s->key, ShellKey::kRoot);
    // Compares two truths: both sides must be integers, or neither may be.
    EXPECT_EQ(s->type == ShellValueType::kInteger, r.integer);
  }
}

// Writes through a store of its own and tears it down, as a run of the program would.
QZTEST_CHILD_ROLE(writer) {
  // Exit codes 10 and 11 tell the parent whether creation or one of the writes failed.
  if (CreateConnectionProperties() != 1) return 10;
  CPropertyStore* store = GetConnectionStore();
  bool ok = store->SetInt(nullptr, 30, 20) && store->SetString(nullptr, 7, "calls.log") &&
            store->SetInt(nullptr, 43, 100) && store->SetString(nullptr, 46, "Picture 3") &&
            store->SetInt(nullptr, 1, 10) && store->SetInt(nullptr, 23, 12);
  // Teardown comes before the exit code is returned, so the parent looks at the registry only
  // after the child's store is gone.
  DestroyConnectionProperties();
  return ok ? 0 : 11;
}

TEST_F(ConnectionStoreTest, ChangedValuesReachAFreshProcessByTheirScope) {
  // Planted so that three outcomes differ: the child sets 100, the default is 255, and only an
  // untouched registry value gives 200.
  CRegistryKey(LM, kQzc).SetDWORD("TapiMicGain", 200);
  int status = qztest::WaitChild(qztest::SpawnSelf("writer"));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadInt(LM, kQzc, "ConnectTimeOut"), 20);
  EXPECT_EQ(ReadText(CU, kQzc, "CallLogFile"), "calls.log");
  EXPECT_EQ(ReadText(LM, kQzc, "SnapReceive"), "Picture 3");  // scope-4 text goes back
  EXPECT_EQ(ReadInt(LM, kQzc, "TapiMicGain"), 200);           // scope-4 integer does not
  EXPECT_EQ(ReadText(CU, kQzc, "CallState"), "<none>");
  ASSERT_EQ(CreateConnectionProperties(), 1);
  CPropertyStore* store = GetConnectionStore();
  EXPECT_EQ(store->GetInt(30), 20);
  EXPECT_EQ(store->GetInt(23), 12);
  EXPECT_EQ(store->GetInt(43), 200);
  // The child set this to 10, but the row is never stored, so a new store starts again from the
  // default of 1.
  EXPECT_EQ(store->GetInt(1), 1);
  EXPECT_STREQ(store->GetString(46), "Picture 3");
}

// Each case gives the exact call order. A successful init comes before the debug window and the
// TAPI helper; on the way down TAPI goes first, then the library's exit, then the debug window. If
// init answers 0, neither helper is created even with the debug switch on, and destruction logs
// nothing. A library that cannot be loaded does not make creation fail.
TEST_F(ConnectionStoreTest, HelpersFollowTheOemLibraryAndTheDebugSwitch) {
  struct Case {
    const char* library;  // value of OemFixLibrary
    bool registered, withInit;
    int initAnswer, debug;
    int result;
    const char* createLog;
    const char* destroyLog;
  } cases[] = {
      {"", false, false, 1, 0, 1, "tapi(qz30.exe,SOFTWARE\\Velor\\Ombrel\\3.3.0.X)", "~tapi "},
      {"", false, false, 1, 1, 1, "debug(Ombrel,250)tapi(qz30.exe,SOFTWARE\\Velor\\Ombrel\\3.3.0.X)", "~tapi ~debug "},
      {"oemfix.dll", true, true, 1, 1, 1, "init debug(Ombrel,250)tapi(qz30.exe,SOFTWARE\\Velor\\Ombrel\\3.3.0.X)",
       "~tapi exit ~debug "},
      {"oemfix.dll", true, true, 0, 1, 0, "init ", ""},
      {"oemfix.dll", true, false, 0, 0, 1, "tapi(qz30.exe,SOFTWARE\\Velor\\Ombrel\\3.3.0.X)", "~tapi exit "},
      {"missing.dll", false, false, 0, 0, 1, "tapi(qz30.exe,SOFTWARE\\Velor\\Ombrel\\3.3.0.X)", "~tapi "},
      // Only a bare name is loaded.
      {"C:\\oem\\oemfix.dll", true, true, 0, 0, 1, "tapi(qz30.exe,SOFTWARE\\Velor\\Ombrel\\3.3.0.X)", "~tapi "},
      {"..\\oemfix.dll", true, true, 0, 0, 1, "tapi(qz30.exe,SOFTWARE\\Velor\\Ombrel\\3.3.0.X)", "~tapi "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.library) + " init " + std::to_string(c.initAnswer));
    if (c.registered) RegisterOem(c.withInit);
    g_record = Record{};
    g_record.initAnswer = c.initAnswer;
    // The library name and the debug switch must be in the registry before creation, which acts on
    // them.
    CRegistryKey(LM, kQzc).SetString("OemFixLibrary", c.library);
    CRegistryKey(LM, kQzc).SetDWORD("DebugWindow", static_cast<DWORD>(c.debug));
    CRegistryKey(LM, kQzc).SetDWORD("DebugWindowMinimized", 0);
    EXPECT_EQ(CreateConnectionProperties(), c.result);
    EXPECT_EQ(g_record.log, c.createLog);
    // The store exists even when creation returned 0, so it can still be written to and must still
    // be destroyed.
    ASSERT_NE(GetConnectionStore(), nullptr);
    EXPECT_TRUE(GetConnectionStore()->SetInt(nullptr, 38, 1));
    // Drops the creation entries so that the next comparison sees only what destruction did.
    g_record.log.clear();
    DestroyConnectionProperties();
    EXPECT_EQ(g_record.log, c.destroyLog);
    EXPECT_EQ(GetConnectionStore(), nullptr);
    // Whatever the library said, the changed value is kept.
    EXPECT_EQ(ReadInt(LM, kQzc, "SnapshotSendAborted"), 1);
    // Put back to 0 so that the 1 found in the next case can only come from that case's own write.
    CRegistryKey(LM, kQzc).SetDWORD("SnapshotSendAborted", 0);
    if (c.registered) {
      // After a refused init the library stays loaded with one live reference; in the other
      // registered cases the count is 0, either because it was released or because a name with a
      // path never loaded it. Remaining references are freed here so that the module can be
      // unregistered before the next case registers it again.
      EXPECT_EQ(qz::BuiltinModuleLoadCounters("oemfix.dll").live(), c.result == 0 ? 1 : 0);
      while (qz::BuiltinModuleLoadCounters("oemfix.dll").live() > 0) FreeLibrary(GetModuleHandleA("oemfix.dll"));
      ASSERT_TRUE(qz::UnregisterBuiltinModule("oemfix.dll"));
    }
  }
}

}  // namespace
