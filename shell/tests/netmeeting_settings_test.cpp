// The data-conferencing settings imposed and put back over the registry store: every value the guard
// touches snapshotted before, during and after, a backup left by an end in the middle, the initial
// set-up against the simulated sound card, and the version check.
#include "netmeeting_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mm/mmsystem.h"
#include "registry/registry.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_catalogue.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "test_env.h"

namespace {

// A registry key by root and path. The path is a borrowed pointer, so it must be a literal or
// something else that outlives the Place.
struct Place {
  HKEY root;
  const char* path;
};
const Place kUserConf{HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Conferencing"};
const Place kUi{HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Conferencing\\UI"};
const Place kMachineConf{HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Conferencing"};
const Place kPstn{HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Conferencing\\Transports\\PSTN"};
const Place kCable{HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Conferencing\\Transports\\DIRCB"};
const Place kTcpip{HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Conferencing\\Transports\\TCPIP"};
const Place kFiles{HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Conferencing\\File Transfer"};
const Place kUser{HKEY_CURRENT_USER, "Software\\Microsoft\\User Location Service\\Client"};
// Registry key names ignore case, so this key and the policies lie under the same Conferencing key
// as kUserConf despite the different spelling of SOFTWARE.
const Place kAudio{HKEY_CURRENT_USER, "Software\\Microsoft\\Conferencing\\Audio Control"};
const Place kPolicies{HKEY_CURRENT_USER, "Software\\Microsoft\\Conferencing\\Policies"};
const Place kTray{HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Conferencing\\LKW"};
const Place kBackup{HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Conf_Backup"};
const Place kRunOnce{HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce"};
const Place kProduct{HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X"};
const Place kShellFolders{HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"};
const Place kSoundMapper{HKEY_CURRENT_USER, "Software\\Microsoft\\Multimedia\\Sound Mapper"};

// A value as stored: its type and bytes.
struct Stored {
  DWORD type;
  std::string bytes;
  bool operator==(const Stored&) const = default;
};
// Dw(1) and Bin(1) hold the same four bytes but compare unequal, because Stored compares the type
// too. The tests rely on this to catch a value written back with the wrong registry type.
Stored Dw(DWORD v) { return {REG_DWORD, std::string(reinterpret_cast<const char*>(&v), 4)}; }
Stored Bin(DWORD v) { return {REG_BINARY, std::string(reinterpret_cast<const char*>(&v), 4)}; }
// The terminator is part of the stored bytes: Sz("FALSE") is six bytes long and Sz("") is one. A
// text written without its terminator would therefore not compare equal.
Stored Sz(const std::string& text) { return {REG_SZ, text + std::string(1, '\0')}; }

// Creates the key when it is absent, so tests can write to any place without preparing it. The
// result of the value write is not checked; a failure there would show up later as a wrong
// reading.
void Put(const Place& p, const char* name, const Stored& v) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(p.root, p.path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, v.type, reinterpret_cast<const BYTE*>(v.bytes.data()), static_cast<DWORD>(v.bytes.size()));
  RegCloseKey(key);
}
void MakeKey(const Place& p) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(p.root, p.path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegCloseKey(key);
}
// Gives nullopt alike for a missing key, a missing value and a value over 1024 bytes, because the
// query fails in each case. Tests that care about the key itself use KeyExists.
std::optional<Stored> Get(const Place& p, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(p.root, p.path, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  char data[1024];
  DWORD size = sizeof data, type = 0;
  const LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) return std::nullopt;
  return Stored{type, std::string(data, size)};
}
bool KeyExists(const Place& p) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(p.root, p.path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Every value of the places the guard changes, by place and name.
using Snapshot = std::map<std::string, Stored>;
// Flattens the keys into one map with names such as "pstn/Disabled", so two states of the registry
// can be compared with a single ==. A missing key and an empty one look the same here, which is
// why the backup key's removal is checked separately.
Snapshot Take() {
  Snapshot s;
  const std::vector<std::pair<const char*, Place>> places = {
      {"conf", kUserConf}, {"ui", kUi},         {"mconf", kMachineConf}, {"pstn", kPstn},       {"cable", kCable},
      {"tcpip", kTcpip},   {"files", kFiles},   {"user", kUser},         {"audio", kAudio},     {"policies", kPolicies},
      {"tray", kTray},     {"backup", kBackup}, {"runonce", kRunOnce}};
  for (const auto& [label, p] : places) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(p.root, p.path, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    // Any failure ends the enumeration, not only the end of the list: a value over 1024 bytes
    // would hide itself and those after it. Values added to these tests have to stay below that
    // size.
    for (DWORD i = 0;; ++i) {
      char name[256];
      BYTE data[1024];
      // Both sizes are set again for each value, because the call replaces them with the lengths
      // it found; a short name would otherwise leave too small a limit for the next one.
      DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
      if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
      s[std::string(label) + "/" + std::string(name, nameSize)] =
          Stored{type, std::string(reinterpret_cast<char*>(data), dataSize)};
    }
    RegCloseKey(key);
  }
  return s;
}

const char* const kPolicyNames[] = {"OptionsDialogRestricted", "NoAudioPage",  "NoVideoPage",    "NoGeneralPage",
                                    "NoProtocolsPage",         "NoMyInformationPage", "NoAudio", "NoSendingVideo",
                                    "NoReceivingVideo",        "NoDirectoryServices"};

class Settings : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  // The conferencing keys empty but for the set-up values, and nothing backed up.
  void Reset() {
    // Results are ignored, since a key may well be absent. The backup has to go as well:
    // constructing a guard restores any backup it finds, which would change the registry under the
    // next case.
    for (const Place& p : {kUserConf, kMachineConf, kFiles, kUser, kAudio, kPolicies, kTray, kBackup, kRunOnce}) {
      RegDeleteKeyA(p.root, p.path);
    }
    for (const Place& p : {kUserConf, kUi, kMachineConf, kPstn, kCable, kTcpip}) MakeKey(p);
    Put(kProduct, "InstallDirectory", Sz("C:\\Program Files\\Velor\\Ombrel"));
    Put(kShellFolders, "Desktop", Sz("C:\\WINDOWS\\Desktop"));
    // Set up already: the guard runs no initial set-up.
    Put(kUser, "User Name", Sz("Ann Lee"));
    // The user name and this device name make IsSetUp true. Tests of the initial set-up delete the
    // two keys to get the opposite.
    Put(kAudio, "WaveIn Device Name", Sz("Stand-in Sound Card"));
  }
  // Gives most values something other than what Apply imposes, and mixes the types, so a value
  // that is skipped on restore or comes back with another type shows up in the comparison.
  void Populate() {
    Put(kUserConf, "AutoAccept", Dw(0));
    Put(kUserConf, "AutoAcceptJoins", Dw(1));
    Put(kUserConf, "DontUseULS", Bin(0));
    Put(kUi, "DirInitialRefresh", Bin(1));
    Put(kMachineConf, "AutoAnswer", Bin(0));
    Put(kPstn, "Disabled", Bin(1));
    Put(kCable, "Disabled", Bin(1));
    Put(kCable, "nTimeouts", Dw(50));
    Put(kTcpip, "Disabled", Bin(1));
    Put(kFiles, "Receive Directory", Sz("C:\\Received"));
    // The explicit length keeps the final zero byte in the string; built from the literal alone,
    // the value would be only two bytes long.
    Put(kFiles, "FileXferMode", {REG_BINARY, std::string("ab\0", 3)});
    Put(kTray, "UseTrayIcon", Sz("TRUE"));
    Put(kPolicies, "NoAudio", Dw(0));
  }
};

// What Restore gives back for an initial snapshot: the four flags as REG_BINARY (an absent one as 0),
// the joins as REG_DWORD; an enabled telephone transport without its "Disabled"; an Internet
// conference's direct cable without its "Disabled" and "nTimeouts" (nothing of it was saved).
Snapshot Restored(Snapshot s, int addressType) {
  // For a fresh registry this adds four REG_BINARY zeros where nothing was stored before, so
  // restoring does not give back an exact copy. The populated AutoAccept, a REG_DWORD 0, likewise
  // comes back as REG_BINARY 0.
  for (const char* name : {"conf/AutoAccept", "mconf/AutoAnswer", "conf/DontUseULS", "ui/DirInitialRefresh"}) {
    DWORD v = 0;
    if (auto it = s.find(name); it != s.end()) std::memcpy(&v, it->second.bytes.data(), 4);
    s[name] = Bin(v);
  }
  DWORD joins = 0;
  if (auto it = s.find("conf/AutoAcceptJoins"); it != s.end()) std::memcpy(&joins, it->second.bytes.data(), 4);
  s["conf/AutoAcceptJoins"] = Dw(joins);
  // Absent and four zero bytes both count as enabled, and neither leaves a value behind. Populate
  // stores 1, so there "pstn/Disabled" stays in the expected result.
  if (auto it = s.find("pstn/Disabled"); it == s.end() || it->second.bytes == std::string(4, '\0')) {
    s.erase("pstn/Disabled");
  }
  if (addressType != 0) {
    s.erase("cable/Disabled");
    s.erase("cable/nTimeouts");
  }
  return s;
}

TEST_F(Settings, ApplyImposesTheValuesOfTheCallAndRestoreGivesTheOriginalsBack) {
  // Eight rows: fresh or populated, address type 0 or 1, requested 0 or 1. The row text goes into
  // the failure messages, as the same checks run for each combination.
  for (bool populated : {false, true}) {
    for (int addressType : {0, 1}) {
      for (int requested : {0, 1}) {
        const std::string row = std::string(populated ? "populated" : "fresh") + " type " +
                                std::to_string(addressType) + " requested " + std::to_string(requested);
        Reset();
        if (populated) Populate();
        // Taken before the guard exists, because its constructor may already change the registry
        // when a backup is present.
        const Snapshot before = Take();
        CNetMeetingSettings guard;
        ASSERT_TRUE(guard.IsSetUp()) << row;
        guard.Apply("Ann Lee", "ann@example.com", addressType, requested);
        EXPECT_TRUE(guard.IsApplied());
        const Snapshot imposed = Take();
        auto at = [&](const std::string& name) {
          auto it = imposed.find(name);
          return it == imposed.end() ? std::optional<Stored>() : std::optional<Stored>(it->second);
        };
        // Calls of type 0 are accepted automatically, those of type 1 are not; joins are refused
        // for both.
        EXPECT_EQ(at("conf/AutoAccept"), Dw(addressType == 0 ? 1 : 0)) << row;
        EXPECT_EQ(at("conf/AutoAcceptJoins"), Dw(0)) << row;
        EXPECT_EQ(at("ui/DirInitialRefresh"), Bin(0)) << row;
        // An existing value keeps its registry type and a new one becomes REG_DWORD. Populate
        // stored REG_BINARY 0, hence Bin(1) there and Dw(1) on a fresh registry; AutoAnswer below
        // follows the same pattern.
        EXPECT_EQ(at("conf/DontUseULS"), populated ? Bin(1) : Dw(1)) << row << ": the type it had";
        EXPECT_EQ(at("pstn/Disabled"), Bin(1)) << row;
        // Exactly one of the two transports is left enabled: type 0 frees the direct cable and
        // disables TCP/IP, type 1 does the reverse. Enabled means that "Disabled" is absent, not
        // that it is 0.
        if (addressType == 0) {
          EXPECT_EQ(at("cable/Disabled"), std::nullopt) << row;
          EXPECT_EQ(at("cable/nTimeouts"), Dw(200)) << row;
          EXPECT_EQ(at("tcpip/Disabled"), Dw(1)) << row;
        } else {
          EXPECT_EQ(at("cable/Disabled"), Bin(1)) << row;
          EXPECT_EQ(at("tcpip/Disabled"), std::nullopt) << row;
        }
        // The flag is the inverse of the argument: requested 0 gives 1, requested 1 gives 0.
        EXPECT_EQ(at("mconf/AutoAnswer"), populated ? Bin(requested == 0 ? 1 : 0) : Dw(requested == 0 ? 1 : 0)) << row;
        EXPECT_EQ(at("files/Receive Directory"), Sz("C:\\WINDOWS\\Desktop")) << row;
        EXPECT_EQ(at("files/FileXferMode"), std::nullopt) << row;
        EXPECT_EQ(at("tray/UseTrayIcon"), Sz("FALSE")) << row;
        for (const char* policy : kPolicyNames) EXPECT_EQ(at(std::string("policies/") + policy), Dw(1)) << row;
        // The path contains spaces, so the command is stored inside quotation marks, which are
        // part of the value.
        EXPECT_EQ(at("runonce/tarnhold.exe"), Sz("\"C:\\Program Files\\Velor\\Ombrel\\tarnhold.exe\"")) << row;
        // An absent original is backed up as 0 rather than left out, which is why Restored expects
        // a REG_DWORD 0 for a fresh registry.
        EXPECT_EQ(Get(kBackup, "AutoAcceptJoins"), Dw(populated ? 1 : 0)) << row;

        // A second Apply does nothing.
        Put(kUserConf, "AutoAcceptJoins", Dw(7));
        guard.Apply("Ann Lee", "ann@example.com", addressType, requested);
        EXPECT_EQ(Get(kUserConf, "AutoAcceptJoins"), Dw(7)) << row;
        // Puts the imposed value back after the probe. The 7 was chosen because Apply would never
        // leave it there: had the second call written again, it would read 0.
        Put(kUserConf, "AutoAcceptJoins", Dw(0));

        EXPECT_EQ(guard.Restore(), 1) << row;
        EXPECT_FALSE(guard.IsApplied());
        EXPECT_EQ(Take(), Restored(before, addressType)) << row;
        EXPECT_FALSE(KeyExists(kBackup)) << row;
        // The first Restore removed the backup key, so a second one has nothing to work from and
        // returns 0 instead of 1.
        EXPECT_EQ(guard.Restore(), 0) << row << ": nothing backed up";
      }
    }
  }
}

// Stops Apply after one of its steps, as an end of the program would.
class StoppedSettings : public CNetMeetingSettings {
 public:
  explicit StoppedSettings(int stopAfter) : m_stopAfter(stopAfter) {}
  struct Stopped {};

 protected:
  // Called by Apply as it reaches each numbered step. The exception leaves Apply at once, so the
  // later steps do not run and the registry stays half changed.
  void OnApplyStep(int step) override {
    if (step == m_stopAfter) throw Stopped{};
  }

 private:
  int m_stopAfter;
};

TEST_F(Settings, AnEndInTheMiddleLeavesABackupTheNextStartRestoresWithTheInitialSetUpUndone) {
  // The stops range from the first step to a late one. Even after step 1 the backup key, the
  // RunOnce entry and the ChangedConfiguration mark must exist, since recovery at the next start
  // depends on them.
  for (int stopAfter : {1, 5, 11, 14}) {
    Reset();
    Populate();
    // Not set up: the initial set-up runs and is undone again.
    RegDeleteKeyA(HKEY_CURRENT_USER, kUser.path);
    RegDeleteKeyA(HKEY_CURRENT_USER, kAudio.path);
    // The snapshot is taken with the set-up keys already deleted, so the comparison at the end
    // fails if any value of the initial set-up survives the recovery.
    const Snapshot before = Take();
    {
      StoppedSettings guard(stopAfter);
      ASSERT_FALSE(guard.IsSetUp());
      EXPECT_THROW(guard.Apply("Ann", "ann@example.com", 0, 0), StoppedSettings::Stopped);
    }
    // The stopped guard has been destroyed by now, and the backup is still there: its destructor
    // must not remove the only record of the original values.
    EXPECT_TRUE(KeyExists(kBackup)) << stopAfter;
    EXPECT_TRUE(Get(kRunOnce, "tarnhold.exe").has_value()) << stopAfter;
    EXPECT_EQ(Get(kBackup, "ChangedConfiguration"), Dw(1)) << stopAfter;
    // Construction alone does the recovery; neither Apply nor Restore is called on this object.
    CNetMeetingSettings next;  // the next start
    EXPECT_FALSE(KeyExists(kBackup)) << stopAfter;
    EXPECT_EQ(Take(), Restored(before, 0)) << stopAfter << ": every value back, the set-up values gone";
  }
}

TEST_F(Settings, TheInitialSetUpNamesTheSoundCardsDevicesAndSplitsTheUserName) {
  RegDeleteKeyA(HKEY_CURRENT_USER, kUser.path);
  RegDeleteKeyA(HKEY_CURRENT_USER, kAudio.path);
  // The wave mapper's device number, -1 as an unsigned value. It is expected as the device ID even
  // where a real device's name was found.
  const DWORD mapper = 0xFFFFFFFF;
  // Each row gives the preferred recording device, whether the card has a microphone, and the
  // input name and ID that should be written. In the last row no input device exists, so the name
  // is empty and the ID is 0.
  struct Case {
    const char* name;
    const char* record;
    bool microphone;
    Stored inName;
    DWORD inId;
  } cases[] = {
      {"a matching name", "Stand-in Sound Card", true, Sz("Stand-in Sound Card"), mapper},
      {"no match: the last name looked at", "Other Card", true, Sz("Stand-in Sound Card"), mapper},
      {"no device: the search ends at the mapper", "Other Card", false, Sz(""), 0},
  };
  const Place card{HKEY_LOCAL_MACHINE, qz::mm::kSoundCardKey};
  for (const Case& c : cases) {
    Put(kSoundMapper, "Record", Sz(c.record));
    Put(kSoundMapper, "PlayBack", Sz("Stand-in Sound Card"));
    Put(card, "MicrophoneLine", Dw(c.microphone ? 1 : 0));
    CNetMeetingSettings guard;
    // Holds in each round only because the previous one ended with UndoInitialSetup; without that
    // the values just written would count as a finished set-up.
    ASSERT_FALSE(guard.IsSetUp());
    guard.WriteInitialSetup("Ann", "ann@example.com");
    EXPECT_EQ(Get(kAudio, "WaveIn Device Name"), c.inName) << c.name;
    EXPECT_EQ(Get(kAudio, "WaveIn Device ID"), Bin(c.inId)) << c.name;
    EXPECT_EQ(Get(kAudio, "WaveOut Device Name"), Sz("Stand-in Sound Card")) << c.name;
    EXPECT_EQ(Get(kAudio, "Calibrated Volume"), Bin(0xF000));
    EXPECT_EQ(Get(kAudio, "Codec Choice"), Bin(1));
    EXPECT_EQ(guard.GetFirstName(), CString("Ann"));
    // A name without a space goes wholly into the first name, and the last name is still written,
    // as an empty text of one zero byte.
    EXPECT_EQ(guard.GetLastName(), CString(""));
    // Every text with its terminator.
    EXPECT_EQ(Get(kUser, "First Name"), Sz("Ann"));
    EXPECT_EQ(Get(kUser, "Last Name"), Sz(""));
    EXPECT_EQ(Get(kUser, "User Name"), Sz("Ann"));
    EXPECT_EQ(Get(kUser, "Email Name"), Sz("ann@example.com"));
    EXPECT_EQ(Get(kUserConf, "RunWizard"), Bin(0));
    EXPECT_EQ(Get(kBackup, "ChangedConfiguration"), Dw(1));
    EXPECT_EQ(CNetMeetingSettings::IsNetMeetingSetUp(), 1);
    guard.UndoInitialSetup();
    EXPECT_EQ(CNetMeetingSettings::IsNetMeetingSetUp(), 0);
    // The mark goes together with the values it stands for, so a later recovery does not undo a
    // set-up that is no longer there.
    EXPECT_EQ(Get(kBackup, "ChangedConfiguration"), std::nullopt);
  }
  CNetMeetingSettings split;
  split.WriteInitialSetup("Ann Marie Lee", "");
  // Only the first space divides the name: "Ann Marie Lee" gives "Ann" and "Marie Lee".
  EXPECT_EQ(Get(kUser, "First Name"), Sz("Ann"));
  EXPECT_EQ(Get(kUser, "Last Name"), Sz("Marie Lee"));
}

TEST_F(Settings, BackupValuesTooLongForTheirBuffersAreNotRead) {
  // With terminators these are 301 and 31 bytes, more than the guard reads for either value.
  Put(kBackup, "Receive Directory", Sz(std::string(300, 'x')));
  Put(kBackup, "UseTrayIcon", Sz(std::string(30, 'y')));
  // Current values are needed here: the test shows that an unread backup removes them, whereas on
  // empty keys the same result would prove nothing.
  Put(kFiles, "Receive Directory", Sz("C:\\Mine"));
  Put(kTray, "UseTrayIcon", Sz("TRUE"));
  CNetMeetingSettings guard;  // restores the backup
  EXPECT_FALSE(KeyExists(kBackup));
  EXPECT_EQ(Get(kFiles, "Receive Directory"), std::nullopt) << "an unread value counts as empty";
  EXPECT_EQ(Get(kTray, "UseTrayIcon"), std::nullopt);
}

TEST(NetMeetingVersion, ClassesByProductVersionAndTheCheckCanBeSkipped) {
  // The high word of ms is the major version and the low word the minor. The rows sit on both
  // sides of each limit: under 4.0, 1367 and 1369 are not alike, and only 1368 among the rows
  // gives 2; under 4.3, 2100 gives 3 and 2101 gives 2.
  struct Row {
    DWORD ms, ls;
    int result;
  } rows[] = {{0x00040000, 1000, 1}, {0x00040000, 1368, 2}, {0x00040000, 1369, 3},
              {0x00040003, 2100, 3}, {0x00040003, 2101, 2}, {0x00040003, 3000, 2}, {0x00050000, 0, 3}};
  for (const Row& r : rows) EXPECT_EQ(ClassifyNetMeetingVersion(r.ms, r.ls), r.result) << r.ms << "." << r.ls;

  CPropertyStore store(kShellStoreRoot);
  RegisterOptionProperties(store);
  // The shell keeps a pointer to this local store, so it is reset to nullptr at the end, before
  // the store goes out of scope.
  SetShellStore(&store);
  EXPECT_EQ(GetNetMeetingVersion(), 0) << "not installed";
  // This test program's own version record (3.30), as an installed module would carry one.
  const std::string self = qztest::SelfPath();
  // The host path becomes a path on drive Z: with backslashes, since the version check looks the
  // module up by directory and file name from the registry.
  std::string dir = "Z:" + self.substr(0, self.rfind('/'));
  for (char& ch : dir) ch = ch == '/' ? '\\' : ch;
  Put(kMachineConf, "InstallationDirectory", Sz(dir));
  Put(kMachineConf, "NodeControllerName", Sz(self.substr(self.rfind('/') + 1)));
  EXPECT_EQ(GetNetMeetingVersion(), 3);
  EXPECT_NE(NetMeetingVersionMark(), 0u);
  Put(kMachineConf, "NodeControllerName", Sz("missing.dll"));
  EXPECT_EQ(GetNetMeetingVersion(), 0);
  // The module name still points to a missing file, so the 2 can only come from the switched-off
  // check; with the check on, the same registry gave 0.
  store.SetInt(nullptr, shellid::kVerifyNetMeetingVersion, 0);
  EXPECT_EQ(GetNetMeetingVersion(), 2) << "not looked at";
  SetShellStore(nullptr);
}

}  // namespace
