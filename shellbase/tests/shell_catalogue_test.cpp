/*
 * Checks the property table behind CreateShellProperties: which ids exist, their types and
 * defaults, where each is stored and what is written back. A fixture test starts from emptied
 * registry keys, puts values in place or changes the context, and only then builds a store with
 * Make, because stored values and machine facts have to be there when the store is created.
 * Results are read from the store or, once it is gone, straight from the registry. The two
 * ShellCatalogueTable tests at the end look only at the rows themselves and need neither a store
 * nor registry values.
 */
#include "shellbase/shell_catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>

#include "shellbase/property_store.h"
#include "registry/registry.h"
#include "shellbase/registry_key.h"

namespace {

constexpr char kShell[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell";
constexpr char kWizard[] = "Software\\Velor\\A/V Configuration Wizard";
constexpr char kProgram[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X";

// Removes the values of one key but not its subkeys, so clearing kProgram leaves kShell below it
// alone. It deletes index 0 each time because the remaining values move down after a deletion; a
// rising index would skip some. A failed deletion ends the loop, which would otherwise meet the
// same name forever.
void ClearValues(HKEY hive, LPCSTR path) {
  CRegistryKey key(hive, path);
  for (;;) {
    char name[256];
    // Reset on each pass, since the call replaces the buffer size with the length of the name it
    // found.
    DWORD chars = sizeof name;
    if (RegEnumValueA(key.GetHandle(), 0, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (RegDeleteValueA(key.GetHandle(), name) != ERROR_SUCCESS) break;
  }
}

void PutInt(HKEY hive, LPCSTR path, LPCSTR name, int value) {
  // Negative numbers are stored as their 32-bit pattern, so -1 becomes 0xFFFFFFFF, and ReadInt
  // casts it back to -1.
  CRegistryKey(hive, path).SetDWORD(name, static_cast<DWORD>(value));
}
void PutText(HKEY hive, LPCSTR path, LPCSTR name, LPCSTR text) { CRegistryKey(hive, path).SetString(name, text); }
int ReadInt(HKEY hive, LPCSTR path, LPCSTR name) {
  DWORD v = 0xDEADBEEF;
  CRegistryKey(hive, path).GetDWORD(name, &v);
  return static_cast<int>(v);
}
std::string ReadText(HKEY hive, LPCSTR path, LPCSTR name) {
  CString text("<none>");
  CRegistryKey(hive, path).GetString(name, text);
  return std::string(text.View());
}

class ShellCatalogueTest : public ::testing::Test {
 protected:
  // Clearing happens before each test and not after it, so leftovers of an earlier test or an
  // aborted run do no harm. A test that stores values under another key must add that key here.
  void SetUp() override {
    ClearValues(HKEY_CURRENT_USER, kShell);
    ClearValues(HKEY_LOCAL_MACHINE, kShell);
    ClearValues(HKEY_LOCAL_MACHINE, kWizard);
    ClearValues(HKEY_LOCAL_MACHINE, kProgram);
  }
  // Uses the context as it stands at the call, so changes to it have to come first. A new fixture
  // object per test resets it, but within one test it carries over from one loop pass to the next.
  std::unique_ptr<CPropertyStore> Make() { return CreateShellProperties(context); }
  ShellCatalogueContext context;
};

// Where a row lives: hive null means never stored.
struct Sample {
  WORD id;
  HKEY hive;
  // For rows that are never stored, this is where a decoy value is planted.
  const char* key;
  const char* name;
  bool integer;
  int intDefault;
  const char* textDefault;
};

constexpr HKEY kNone = nullptr;
// Windows defines its root handles as integers cast to pointers, which cannot initialise a
// constexpr, unlike the null pointer above.
#define CU HKEY_CURRENT_USER
#define LM HKEY_LOCAL_MACHINE

// Only the default that matches the row's type is compared; the other column is filler.
const Sample kSamples[] = {
    {1, kNone, kShell, "ViewMode", true, 0, nullptr},
    {8, CU, kShell, "AppXPosition", true, 65535, nullptr},
    {24, CU, kShell, "UndockedXPosition", true, -432, nullptr},
    {384, LM, kShell, "NoConstrainGuest", true, 0, nullptr},
    {1011, LM, kShell, "VideoQualityDefault", true, 3000, nullptr},
    {1017, kNone, kShell, "MaxBitRate", true, 384000, nullptr},
    {1030, LM, kWizard, "Volume", true, 255, nullptr},
    {1031, LM, kWizard, "MicGain", true, 255, nullptr},
    {1205, kNone, kShell, "BusyState5", true, 0, nullptr},
    {1500, kNone, kShell, "CallState", true, 1, nullptr},
    {1620, kNone, kShell, "ILSLogonState", true, 1, nullptr},
    {1623, CU, kShell, "DontDisplayILSLogonAuto", true, 1, nullptr},
    {1628, LM, kShell, "AutoStartPots", true, 1, nullptr},
    {2023, LM, kWizard, "CountryCode", false, 0, "1"},
    {2025, LM, kShell, "LocalNumber", false, 0, ""},
    {2106, CU, kShell, "MaxNumMRCEntries", true, 5, nullptr},
    {2205, kNone, kShell, "PendingInternetConnectionType", true, -1, nullptr},
    {2513, LM, kWizard, "UseWaveAudio", true, 0, nullptr},
    {2600, LM, kWizard, "TapiLineName", false, 0, ""},
    {3002, kNone, kShell, "SnapThumbState", true, 3, nullptr},
    {5102, LM, kShell, "ShowEULA", true, 1, nullptr},
    {10040, LM, kWizard, "AVWizardComplete", true, 0, nullptr},
    {10050, CU, kShell, "NetscapeMIME", false, 0, "C:\\Program Files\\Velor\\Lenskit\\Ombrel\\rqzstart.exe"},
    {10051, CU, kShell, "IeMIME", false, 0, "\"C:\\Program Files\\Velor\\Lenskit\\Ombrel\\rqzstart.exe %1\""},
    {10082, CU, kShell, "GuidedCallHelpCount", true, 5, nullptr},
    {10094, LM, kWizard, "NumNonWDMCaptureDevices", true, 0, nullptr},
    {10097, kNone, kShell, "CallerIDName", false, 0, ""},
    {20002, LM, kShell, "AutomationWindowClass", false, 0, ""},
    {30017, LM, kShell, "DMAllowCSChange", true, 0, nullptr},
    {30030, LM, kShell, "OnTop", true, 0, nullptr},
    // The options' rows.
    {2100, CU, kShell, "PromptAcceptSnapshot", true, 1, nullptr},
    {2104, LM, kShell, "VerifyNetMeetingVersion", true, 1, nullptr},
    {2402, LM, kWizard, "UseDirectX", true, 0, nullptr},
    {2510, LM, kWizard, "ForceHalfDuplex", true, 1, nullptr},
    {2512, CU, kShell, "AudioVOX", true, 4, nullptr},
    {2700, LM, kShell, "EnableUpdate", true, 1, nullptr},
};

TEST_F(ShellCatalogueTest, SampleRowsHaveTheirDefaultsAndLoadFromTheirOwnValue) {
  {
    auto store = Make();
    for (const Sample& s : kSamples) {
      SCOPED_TRACE(s.id);
      if (s.integer) {
        EXPECT_EQ(store->GetInt(s.id), s.intDefault);
      } else {
        ASSERT_NE(store->GetString(s.id), nullptr);
        EXPECT_STREQ(store->GetString(s.id), s.textDefault);
      }
    }
    // An unknown id gives -1, which is also the real default of row 2205, so -1 alone does not
    // prove that an id is undeclared. The null string is unambiguous.
    EXPECT_EQ(store->GetInt(4), -1);  // not declared
    EXPECT_EQ(store->GetString(4), nullptr);
  }
  // Put a value under each row's name in its own place (volatile rows: in both hives' root), so a
  // wrong hive, key or name shows as the default staying.
  for (const Sample& s : kSamples) {
    // A stored row gets its one hive twice, which just repeats the write. A volatile row gets a
    // decoy in both hives and must ignore both.
    HKEY hives[2] = {s.hive ? s.hive : CU, s.hive ? s.hive : LM};
    for (HKEY hive : hives) {
      // Adding 7 makes the stored number differ from the default: 65535 becomes 65542 and -432
      // becomes -425.
      if (s.integer)
        PutInt(hive, s.key, s.name, s.intDefault + 7);
      else
        PutText(hive, s.key, s.name, "stored");
    }
  }
  auto store = Make();
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.id);
    if (s.integer)
      EXPECT_EQ(store->GetInt(s.id), s.hive ? s.intDefault + 7 : s.intDefault);
    else
      EXPECT_STREQ(store->GetString(s.id), s.hive ? "stored" : s.textDefault);
  }
}

TEST_F(ShellCatalogueTest, BuiltInAddressesHaveTheirForm) {
  auto store = Make();
  const std::pair<WORD, const char*> withPath[] = {{10071, "/makeshow/info/312.htm"},
                                                   {10072, "/makeshow/home/80.htm"},
                                                   {10073, "/support/ombrel/3x/helplnk0.htm"},
                                                   {10074, "/makeshow/info/309.htm"},
                                                   {10111, "/makeshow/info/310.htm"}};
  for (auto [id, path] : withPath) {
    std::string url = store->GetString(id);
    SCOPED_TRACE(url);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(url.rfind("http://", 0), 0u);
    // Stops the test before the subtraction below could wrap around on a URL shorter than its
    // path.
    ASSERT_GT(url.size(), std::string(path).size());
    EXPECT_EQ(url.substr(url.size() - std::string(path).size()), path);
  }
  std::string site = store->GetString(10070);
  EXPECT_EQ(site.rfind("http://", 0), 0u);
  EXPECT_EQ(site.find('/', 7), std::string::npos);  // no path
  std::string server = store->GetString(2301);
  EXPECT_FALSE(server.empty());
  // A bare host name is expected, with no scheme, port, path or space.
  EXPECT_EQ(server.find_first_of("/: "), std::string::npos);
  std::string number = store->GetString(10110);
  EXPECT_FALSE(number.empty());
  EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos);
}

// Follows rows whose default comes from another row. VideoQuality, id 1010, shows all the stages:
// 3000 while nothing is stored, 2000 once the machine's default is, and 1500 when the user has a
// value of their own.
TEST_F(ShellCatalogueTest, CopiedDefaultsFollowTheirStoredSources) {
  {
    auto store = Make();
    EXPECT_EQ(store->GetInt(1010), 3000);  // VideoQuality from the built-in VideoQualityDefault
    EXPECT_EQ(store->GetInt(1033), 255);   // TapiVolume from Volume
    // This row is the inverse of its source: IgnoreVideoAPI 0 gives 1 here, and 1 gives 0 further
    // down.
    EXPECT_EQ(store->GetInt(13), 1);       // VideoHidden with IgnoreVideoAPI 0
    EXPECT_STREQ(store->GetString(2000), "<");
    EXPECT_STREQ(store->GetString(2003), "1");
  }
  PutInt(LM, kShell, "VideoQualityDefault", 2000);
  PutInt(LM, kWizard, "Volume", 100);
  PutInt(LM, kShell, "IgnoreVideoAPI", 1);
  PutText(LM, kWizard, "UserFirstName", "Ann");
  PutText(LM, kWizard, "Comment", "hello");
  PutText(LM, kShell, "LocalNumber", "5551234");
  PutText(LM, kWizard, "PreferredDialUpConnection", "Work");
  PutInt(LM, kWizard, "HighBandwidth", 1);
  PutInt(LM, kWizard, "PreferredInternetConnectionType", 1);
  {
    auto store = Make();
    EXPECT_EQ(store->GetInt(1010), 2000);
    EXPECT_EQ(store->GetInt(1033), 100);
    EXPECT_EQ(store->GetInt(13), 0);
    EXPECT_STREQ(store->GetString(2000), "Ann");
    EXPECT_STREQ(store->GetString(2008), "hello");
    EXPECT_STREQ(store->GetString(2005), "5551234");
    EXPECT_STREQ(store->GetString(2200), "Work");
    EXPECT_EQ(store->GetInt(2202), 1);
    EXPECT_EQ(store->GetInt(2204), 1);
  }
  // The user's own values win over the wizard's.
  PutInt(CU, kShell, "VideoQuality", 1500);
  PutText(CU, kShell, "UserFirstName", "Bea");
  auto store = Make();
  EXPECT_EQ(store->GetInt(1010), 1500);
  EXPECT_STREQ(store->GetString(2000), "Bea");
  // Ids 2000 and 2020 share the value name UserFirstName but read different places, so the user's
  // "Bea" leaves the wizard's "Ann" visible here.
  EXPECT_STREQ(store->GetString(2020), "Ann");
}

// With nothing stored, the city as well as the country takes the name of the location's country.
// Each stored value then replaces its own fallback.
TEST_F(ShellCatalogueTest, CountryAndCityFallBackToTheLocationsCountry) {
  context.locationCountryName = "Canada";
  {
    auto store = Make();
    EXPECT_STREQ(store->GetString(2007), "Canada");
    EXPECT_STREQ(store->GetString(2006), "Canada");
  }
  PutText(LM, kWizard, "UserCountry", "Norway");
  PutText(LM, kWizard, "UserCity", "Oslo");
  auto store = Make();
  EXPECT_STREQ(store->GetString(2007), "Norway");
  EXPECT_STREQ(store->GetString(2006), "Oslo");
}

TEST_F(ShellCatalogueTest, HelpPathsJoinTheInstallDirectoryWithOneSeparator) {
  // Exactly one trailing backslash is dropped from the stored directory. The third case ends in
  // two, keeps one, and its help path therefore has two before the file name.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Apps\\Qz\\", "C:\\Apps\\Qz"}, {"C:\\Apps\\Qz", "C:\\Apps\\Qz"}, {"C:\\Apps\\Qz\\\\", "C:\\Apps\\Qz\\"}};
  for (auto [stored, dir] : cases) {
    SCOPED_TRACE(stored);
    PutText(LM, kProgram, "InstallDirectory", stored);
    PutText(CU, kShell, "InstallDirectory", "C:\\Elsewhere");  // never stored: not read
    auto store = Make();
    EXPECT_STREQ(store->GetString(448), dir);
    EXPECT_EQ(std::string(store->GetString(10080)), std::string(dir) + "\\qz30.hlp");
    EXPECT_EQ(std::string(store->GetString(10081)), std::string(dir) + "\\qz31h323.hlp");
  }
}

TEST_F(ShellCatalogueTest, MachineFactsGiveTheirDefaults) {
  // The third case has dial-up without a local address, and lxq without lumaro, so a fact wired to
  // the wrong row would show.
  struct Case {
    bool dialUp, address;
    BOOL lumaro, lxq;
    int type, state;
  } cases[] = {{false, false, FALSE, FALSE, 2, 0}, {true, true, TRUE, TRUE, 0, 1}, {true, false, FALSE, TRUE, 0, 0}};
  for (const Case& c : cases) {
    context.dialUpUsable = c.dialUp;
    context.hasLocalAddress = c.address;
    context.lumaro = c.lumaro;
    context.lxq = c.lxq;
    context.processorName = c.lumaro ? "Fast one" : "Plain one";
    auto store = Make();
    EXPECT_EQ(store->GetInt(2212), c.type);
    // Row 2204 equals 2212 here only because no PreferredInternetConnectionType is stored;
    // CopiedDefaultsFollowTheirStoredSources shows it taking a stored 1 instead.
    EXPECT_EQ(store->GetInt(2204), c.type);
    EXPECT_EQ(store->GetInt(10095), c.state);
    EXPECT_EQ(store->GetInt(10005), c.lumaro ? 1 : 0);
    EXPECT_EQ(store->GetInt(10006), c.lxq ? 1 : 0);
    EXPECT_STREQ(store->GetString(5300), c.lumaro ? "Fast one" : "Plain one");
  }
}

// Modes 1 and 2 both force CallType to 0, and only mode 1 turns AutoStartPots on. Modes 0 and 3
// leave the stored 2 and 0 as they are.
TEST_F(ShellCatalogueTest, StartModeChoosesTheCallSideForThisRunOnly) {
  struct Case {
    int mode;
    int callType, autoStart;
  } cases[] = {{0, 2, 0}, {1, 0, 1}, {2, 0, 0}, {3, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Both values are written again for each mode, because the store of an earlier pass may have
    // changed them: after mode 1 the registry holds CallType 0.
    PutInt(CU, kShell, "CallType", 2);
    PutInt(LM, kShell, "AutoStartPots", 0);
    context.startMode = c.mode;
    {
      // The inner scope ends the store's life before the registry is read. The test never calls
      // SaveAll, yet expects the forced CallType to have been stored by then.
      auto store = Make();
      EXPECT_EQ(store->GetInt(1501), c.callType);
      EXPECT_EQ(store->GetInt(1628), c.autoStart);
    }
    // CallType is the user's and is kept; AutoStartPots never goes back.
    EXPECT_EQ(ReadInt(CU, kShell, "CallType"), c.callType);
    EXPECT_EQ(ReadInt(LM, kShell, "AutoStartPots"), 0);
  }
}

TEST_F(ShellCatalogueTest, FreshStoreWritesNothingBack) {
  { auto store = Make(); }
  CRegistryKey user(CU, kShell);
  char name[256];
  DWORD chars = sizeof name;
  // Finding nothing at index 0 means the key has no values at all, so defaults have not been
  // turned into stored settings.
  EXPECT_EQ(RegEnumValueA(user.GetHandle(), 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(ShellCatalogueTest, EveryRowIsDeclaredWithItsTypeAndFixedDefault) {
  auto store = Make();
  for (auto rows : {ShellPropertyRows(), OptionPropertyRows()})
    for (const ShellPropertyRow& r : rows) {
      SCOPED_TRACE(r.id);
      if (r.type == ShellValueType::kInteger) {
        // Defaults that are copied or computed depend on other rows or the machine, so only fixed
        // ones can be compared with the table. This has to come before SetInt below, which
        // overwrites the value.
        if (r.from == ShellDefault::kFixed) {
          EXPECT_EQ(store->GetInt(r.id), r.intDefault);
        }
        // A setter of the wrong type must refuse and report it, not convert.
        EXPECT_FALSE(store->SetString(nullptr, r.id, "x"));
        EXPECT_TRUE(store->SetInt(nullptr, r.id, 5));
      } else {
        ASSERT_NE(store->GetString(r.id), nullptr);
        if (r.from == ShellDefault::kFixed) {
          EXPECT_STREQ(store->GetString(r.id), r.textDefault);
        }
        EXPECT_FALSE(store->SetInt(nullptr, r.id, 5));
      }
    }
}

// Every stored row with its hive and key.
std::vector<std::tuple<ShellPropertyRow, HKEY, const char*>> StoredRows() {
  // Rows without a value name or with scope 2 have no place in the registry and are left out.
  // Scope 0 maps to the user's hive and the remaining scopes, 1 and 4, to the machine's. A key
  // other than the wizard's is taken to be kShell, so a new ShellKey value needs its own case
  // here.
  std::vector<std::tuple<ShellPropertyRow, HKEY, const char*>> out;
  for (auto rows : {ShellPropertyRows(), OptionPropertyRows()})
    for (const ShellPropertyRow& r : rows)
      if (r.valueName && r.scope != 2)
        out.emplace_back(r, r.scope == 0 ? CU : LM, r.key == ShellKey::kWizard ? kWizard : kShell);
  return out;
}

// Every stored row starts with an old value, gets a new one through the store and is read back
// after SaveAll. An integer row goes from 40 to 41 unless its scope is 4, where 40 must survive.
// That exception covers integers only: text rows are expected to be written whatever their scope.
TEST_F(ShellCatalogueTest, ScopeDecidesWhatIsWrittenBack) {
  for (auto& [row, hive, key] : StoredRows()) {
    if (row.type == ShellValueType::kInteger)
      PutInt(hive, key, row.valueName, 40);
    else
      PutText(hive, key, row.valueName, "old");
  }
  {
    auto store = Make();
    for (auto& [row, hive, key] : StoredRows()) {
      if (row.type == ShellValueType::kInteger)
        EXPECT_TRUE(store->SetInt(nullptr, row.id, 41)) << row.id;
      else
        EXPECT_TRUE(store->SetString(nullptr, row.id, "new")) << row.id;
    }
    store->SaveAll();
  }
  for (auto& [row, hive, key] : StoredRows()) {
    SCOPED_TRACE(row.id);
    if (row.type == ShellValueType::kInteger)
      EXPECT_EQ(ReadInt(hive, key, row.valueName), row.scope == 4 ? 40 : 41);
    else
      EXPECT_EQ(ReadText(hive, key, row.valueName), "new");
  }
}

TEST(ShellCatalogueTable, IdsAreUniqueAndStoredPlacesDistinct) {
  std::set<WORD> ids;
  // Two rows with the same hive, key and name would overwrite each other on saving. The same name
  // in different places is allowed, as with UserFirstName.
  std::set<std::tuple<HKEY, std::string, std::string>> places;
  for (auto& [row, hive, key] : StoredRows())
    EXPECT_TRUE(places.emplace(hive, key, row.valueName).second) << row.valueName;
  for (auto rows : {ShellPropertyRows(), OptionPropertyRows()})
    for (const ShellPropertyRow& r : rows) {
      EXPECT_TRUE(ids.insert(r.id).second) << r.id;
      // Scope is not a running number: 3 is not valid.
      EXPECT_TRUE(r.scope == 0 || r.scope == 1 || r.scope == 2 || r.scope == 4) << r.id;
    }
}

TEST(ShellCatalogueTable, BlocksKeepTheirShape) {
  // Holds only the shell rows, so a copied default whose source is an option row fails the lookup
  // below.
  std::map<WORD, ShellPropertyRow> byId;
  for (const ShellPropertyRow& r : ShellPropertyRows()) byId.emplace(r.id, r);
  for (const ShellPropertyRow& r : ShellPropertyRows()) {
    SCOPED_TRACE(r.id);
    if (r.id >= 1200 && r.id <= 1209) {
      // The last digit of the id is the number in the name: 1205 must be "BusyState5".
      EXPECT_EQ(std::string(r.valueName), "BusyState" + std::to_string(r.id - 1200));
    }
    if (r.id >= 30000) {
      // The menu-disable flags and the always-on-top flag: read from the machine, never written.
      EXPECT_TRUE(r.id <= 30017 || r.id == 30030);
      EXPECT_EQ(r.type, ShellValueType::kInteger);
      EXPECT_EQ(r.scope, 4);
      EXPECT_EQ(r.intDefault, 0);
    }
    if (r.id >= 2000 && r.id <= 2008) {
      EXPECT_EQ(r.scope, 0);  // the user's copy
    }
    if (r.id >= 2020 && r.id <= 2028) {
      EXPECT_EQ(r.scope, 4);  // what the wizard wrote
    }
    if (r.from == ShellDefault::kCopy) {
      // Must stop the test here, because at() throws for an id that is not in the map.
      ASSERT_TRUE(byId.count(r.source));
      const ShellPropertyRow& src = byId.at(r.source);
      EXPECT_EQ(src.type, r.type);
      // Copies are one step deep, so a source's value never depends on a further copy.
      EXPECT_NE(src.from, ShellDefault::kCopy);  // a copy's source is declared before it
    }
  }
  // The loop above checks only rows that exist and would pass if one were gone. These two loops
  // require every id of both blocks.
  for (WORD id = 1200; id <= 1209; ++id) EXPECT_TRUE(byId.count(id));
  for (WORD id = 30000; id <= 30017; ++id) EXPECT_TRUE(byId.count(id));
  for (const ShellPropertyRow& r : OptionPropertyRows()) {
    // Options may use ids 2100 to 2799, but must still avoid those of the shell rows, as the
    // uniqueness test covers both lists.
    EXPECT_TRUE(r.id >= 2100 && r.id < 2800) << r.id;
    EXPECT_EQ(r.type, ShellValueType::kInteger);
  }
  // Adding or removing an option means changing this count too.
  EXPECT_EQ(OptionPropertyRows().size(), 16u);
}

}  // namespace
