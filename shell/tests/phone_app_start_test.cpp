// The application object's start-up run in this process through the framework's entry: the
// registration switches, the relaunch after a first registration, the resource module, the disk
// check, the licence, the set-up wizard and the pending "/call" values.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "callcontrol/tapiclasses.h"
#include "kernel/sync.h"
#include "phone_app_helpers.h"
#include "phone_app_test_support.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_store.h"

namespace {

using apptest::Recorder;

// DefaultPhone is cleared by every start that gets past the set-up wizard.
bool StartGotPastTheWizard() {
  // The 7 cannot be mistaken for the 0 looked for, so a 0 must have come from the registry. A
  // missing value counts as not past the wizard, because GetDword then returns false.
  DWORD value = 7;
  return apptest::GetDword(HKEY_LOCAL_MACHINE, kWizardKey, "DefaultPhone", value) && value == 0;
}

// A Win32 mutex can be taken again by the thread that already owns it, so asking from the test's
// own thread would succeed even if start-up had kept it. A new thread asks instead, with a zero
// timeout. A held mutex gives WAIT_TIMEOUT and an abandoned one WAIT_ABANDONED, and both count as
// not free.
bool MutexFree() {
  bool free = false;
  std::thread([&free] {
    HANDLE m = CreateMutexA(nullptr, FALSE, kStartupMutexName);
    free = WaitForSingleObject(m, 0) == WAIT_OBJECT_0;
    // Released before the thread ends; otherwise the probe itself would leave the mutex abandoned
    // for the next start.
    if (free) ReleaseMutex(m);
    CloseHandle(m);
  }).join();
  return free;
}

class StartUp : public ::testing::Test {
 protected:
  // Install empties the messages and counters but leaves makeWindow and licenceAnswer alone. Both
  // are statics that keep their value from one test to the next, so they are set here. With
  // makeWindow false, CreateMain hands back null instead of a window.
  void SetUp() override {
    Recorder::Install();
    Recorder::makeWindow = false;
    Recorder::licenceAnswer = IDOK;
  }
  void TearDown() override { SetPhoneAppParts(nullptr); }
};

TEST_F(StartUp, RegistrationSwitchesInAnyCaseDoOnlyTheirWork) {
  apptest::InstallProgram();  // no resource module: a start past the switch would say so
  EXPECT_EQ(apptest::RunApp("/nologo /REGISTER"), 0);
  EXPECT_TRUE(registration::IsApplicationRegistered());
  EXPECT_EQ(apptest::RunApp("/DeRegister"), 0);
  EXPECT_FALSE(registration::IsCallFileTypeRegistered());
  // The deregister switch stands first on the line and the file type is still registered
  // afterwards.
  EXPECT_EQ(apptest::RunApp("/deregister /Register"), 0);
  EXPECT_TRUE(registration::IsCallFileTypeRegistered()) << "/register wins";
  // The next test shows that a start without a resource module puts up an error. No message after
  // three runs therefore means that none of them got as far as needing the module.
  EXPECT_TRUE(Recorder::messages.empty());
  EXPECT_FALSE(StartGotPastTheWizard());
  EXPECT_TRUE(MutexFree());
}

TEST_F(StartUp, BothResourceModulesMissingShowsTheLiteralErrorAndNothingElse) {
  apptest::InstallProgram();
  registration::RegisterApplication();
  apptest::CompleteSetup();
  apptest::RunApp("/nologo");
  EXPECT_EQ(Recorder::messages, std::vector<std::string>{"Error: The ombrel application failed to load qzres.lrc"});
  EXPECT_FALSE(StartGotPastTheWizard());
  EXPECT_TRUE(MutexFree()) << "a start that ended leaves the start-up mutex free, not abandoned";

  // The second name alone is enough.
  Recorder::messages.clear();
  apptest::InstallResourceModule(apptest::StartupStrings(), "QZRES.LRC");
  apptest::RunApp("/nologo");
  EXPECT_TRUE(Recorder::messages.empty());
  EXPECT_TRUE(StartGotPastTheWizard());
}

TEST_F(StartUp, DiskCheckOnDriveCRefusesLessThan15360Kilobytes) {
  apptest::ReadyMachine();
  // 15360 KB is 15,728,640 bytes. The first case is one 1 KB block short and is refused, the
  // second is exactly the limit and starts, and the third, 5 GiB, needs more than 32 bits as a
  // byte count.
  struct Case {
    uint64_t freeBytes;
    bool starts;
  } cases[] = {{15360ull * 1024 - 1024, false}, {15360ull * 1024, true}, {5ull << 30, true}};
  for (const Case& c : cases) {
    qz::SetVolumeSpaceSourceForTesting([&c](const std::string&, qz::VolumeSpace& space) {
      space.blockSize = 1024;
      space.totalBlocks = space.freeBlocks = space.availableBlocks = c.freeBytes / 1024;
      return 0;
    });
    Recorder::messages.clear();
    // A start that gets through leaves DefaultPhone at 0. Putting it back to 1 keeps that 0 from
    // counting for the next case.
    apptest::SetDword(HKEY_LOCAL_MACHINE, kWizardKey, "DefaultPhone", 1);
    apptest::RunApp("/nologo");
    EXPECT_EQ(StartGotPastTheWizard(), c.starts) << c.freeBytes;
    EXPECT_EQ(Recorder::messages, c.starts ? std::vector<std::string>{} : std::vector<std::string>{"Disk nearly full"})
        << c.freeBytes;
  }
  // The last source holds a reference to an element of the local cases array, so it must be taken
  // out before the test returns.
  qz::SetVolumeSpaceSourceForTesting({});
}

TEST_F(StartUp, LicenceDeclinedEndsWithShowEulaStillOneAndAcceptedStoresZero) {
  apptest::ReadyMachine();
  apptest::SetDword(HKEY_LOCAL_MACHINE, kShellStoreRoot, "ShowEULA", 1);
  Recorder::licenceAnswer = IDCANCEL;
  apptest::RunApp("/nologo");
  DWORD eula = 9;
  EXPECT_EQ(Recorder::licenceRuns, 1);
  ASSERT_TRUE(apptest::GetDword(HKEY_LOCAL_MACHINE, kShellStoreRoot, "ShowEULA", eula));
  EXPECT_EQ(eula, 1u);
  EXPECT_FALSE(StartGotPastTheWizard());

  Recorder::licenceAnswer = IDOK;
  apptest::RunApp("/nologo");
  EXPECT_EQ(Recorder::licenceRuns, 2);
  ASSERT_TRUE(apptest::GetDword(HKEY_LOCAL_MACHINE, kShellStoreRoot, "ShowEULA", eula));
  EXPECT_EQ(eula, 0u);
  EXPECT_TRUE(StartGotPastTheWizard());

  apptest::RunApp("/nologo");
  EXPECT_EQ(Recorder::licenceRuns, 2) << "an accepted licence is not shown again";
}

// What the main dialog would see of the shell store when start-up makes it.
struct SeenAtMain {
  static inline bool made = false;
  static inline std::string firstName;
  static inline int modemCapability = 0, captureCount = 0;
  static inline std::string pendingAddress;
  static inline int pendingType = 0;
  static inline bool tapiApplication = false;
  static inline bool debugWindowMinimized = false;
  // Runs in the main dialog's place, while the application object and its stores still exist.
  // RunApp has destroyed the application by the time it returns, so everything is copied into
  // statics. Returning null means that no main window is made.
  static CWnd* Create() {
    made = true;
    tapiApplication = GetTapiApplication() != nullptr;
    const HWND debug = FindWindowA(nullptr, "Ombrel Debug Window");
    debugWindowMinimized = debug != nullptr && IsIconic(debug);
    CPropertyStore* store = GetShellStore();
    firstName = store->GetString(2000);
    modemCapability = store->GetInt(5000);
    captureCount = store->GetInt(10094);
    pendingAddress = GetPhoneApp()->GetPendingCallAddress();
    pendingType = GetPhoneApp()->GetPendingCallType();
    return nullptr;
  }
  // Clears made and nothing else; the other statics keep the previous run's values until Create
  // runs again. The parts are static because SetPhoneAppParts receives their address, and the
  // licence and message recorders stay in use.
  static void Install() {
    made = false;
    static const PhoneAppParts parts{Create, nullptr, Recorder::Licence, Recorder::ShowMessage};
    SetPhoneAppParts(&parts);
  }
};

TEST_F(StartUp, TheConnectionStoresDebugWindowIsMinimisedAndGoesWithTheProgram) {
  apptest::ReadyMachine();
  SeenAtMain::Install();
  apptest::RunApp("/nologo");
  EXPECT_TRUE(SeenAtMain::made);
  EXPECT_FALSE(SeenAtMain::debugWindowMinimized) << "none without the property";
  apptest::SetDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\QZC", "DebugWindow", 1);
  apptest::RunApp("/nologo");
  EXPECT_TRUE(SeenAtMain::debugWindowMinimized);
  EXPECT_EQ(FindWindowA(nullptr, "Ombrel Debug Window"), nullptr) << "the tear-down deleted it";
  apptest::SetDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\QZC", "DebugWindow", 0);
}

TEST_F(StartUp, SetupWizardRunsWithModeZeroOrEightAndAFirstSetupRebuildsTheShellStore) {
  apptest::ReadyMachine();
  SeenAtMain::Install();
  apptest::FakeWizard::Register();
  const char* ini = "C:\\WINDOWS\\SYSTEM.INI";
  CreateDirectoryA("C:\\WINDOWS", nullptr);

  // Set-up complete, no new capture driver: the wizard is not run.
  apptest::RunApp("/nologo");
  EXPECT_TRUE(apptest::FakeWizard::calls.empty());
  EXPECT_TRUE(SeenAtMain::made);
  EXPECT_TRUE(SeenAtMain::tapiApplication) << "the connection store made the TAPI application object";
  EXPECT_EQ(GetTapiApplication(), nullptr) << "and ended it with the program";

  // One more capture driver than stored: mode 8, and the new count is stored afterwards.
  WritePrivateProfileStringA("drivers", "msvideo", "cam.drv", ini);
  apptest::RunApp("/nologo");
  EXPECT_EQ(apptest::FakeWizard::calls, (std::vector<std::string>{"init", "start 8", "deinit"}));
  EXPECT_EQ(SeenAtMain::captureCount, 1);
  apptest::FakeWizard::calls.clear();
  apptest::RunApp("/nologo");
  EXPECT_TRUE(apptest::FakeWizard::calls.empty()) << "the stored count now matches";

  // Set-up never completed: mode 0; what the wizard wrote reaches even the properties whose
  // defaults are copied from its key, because the store is built again.
  apptest::SetDword(HKEY_LOCAL_MACHINE, kWizardKey, "AVWizardComplete", 0);
  // The wizard's own writes mark set-up complete, which lets this start go on to the main dialog.
  // Further down, a run without these writes leaves AVWizardComplete at 0 and made stays false.
  apptest::FakeWizard::writesDword = {{"AVWizardComplete", 1}, {"ModemCapability", 3}};
  apptest::FakeWizard::writesString = {{"UserFirstName", "Ann"}};
  SeenAtMain::made = false;
  apptest::RunApp("/nologo");
  EXPECT_EQ(apptest::FakeWizard::calls, (std::vector<std::string>{"init", "start 0", "deinit"}));
  EXPECT_TRUE(SeenAtMain::made);
  EXPECT_EQ(SeenAtMain::modemCapability, 3);
  EXPECT_EQ(SeenAtMain::firstName, "Ann");

  // A wizard that leaves set-up incomplete ends the program before the main dialog.
  apptest::SetDword(HKEY_LOCAL_MACHINE, kWizardKey, "AVWizardComplete", 0);
  apptest::FakeWizard::writesDword.clear();
  apptest::FakeWizard::writesString.clear();
  apptest::FakeWizard::calls.clear();
  SeenAtMain::made = false;
  apptest::RunApp("/nologo");
  EXPECT_EQ(apptest::FakeWizard::calls, (std::vector<std::string>{"init", "start 0", "deinit"}));
  EXPECT_FALSE(SeenAtMain::made);
  EXPECT_TRUE(MutexFree());
  // The built-in module is registered for the whole process, so the fake is removed before another
  // test could load it.
  qz::UnregisterBuiltinModule(kQzwzrdModule);
}

TEST_F(StartUp, PendingCallIsReadOnlyWithBothValuesAndAnAddressThatFits) {
  apptest::ReadyMachine();
  SeenAtMain::Install();
  // With its terminating null the first address takes 256 bytes and the second 257; the limit lies
  // between them. Both strings outlive the cases, which hold pointers into them.
  const std::string kLongest(255, 'n'), kTooLong(256, 'n');
  struct Case {
    const char* address;  // null: not written
    bool typeWritten;
    const char* line;
    std::string expected;
    int expectedType;
  } cases[] = {
      {"alice@ils.example", true, "/nologo /CALL", "alice@ils.example", 1},
      {"alice@ils.example", true, "/nologo", "", 0},
      {"alice@ils.example", false, "/call /nologo", "", 0},
      {nullptr, true, "/call /nologo", "", 0},
      {kLongest.c_str(), true, "/call /nologo", kLongest, 1},
      {kTooLong.c_str(), true, "/call /nologo", "", 0},  // refused, not cut
  };
  for (const Case& c : cases) {
    // Both values are deleted first, or a case would inherit them: the third case writes no type
    // and would find the 1 left by the second, and the fourth writes no address and would find the
    // third's.
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, kShellStoreRoot, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegDeleteValueA(key, "CallTo");
    RegDeleteValueA(key, "CallToType");
    RegCloseKey(key);
    if (c.address) apptest::SetString(HKEY_CURRENT_USER, kShellStoreRoot, "CallTo", c.address);
    if (c.typeWritten) apptest::SetDword(HKEY_CURRENT_USER, kShellStoreRoot, "CallToType", 1);
    apptest::RunApp(c.line);
    EXPECT_EQ(SeenAtMain::pendingAddress, c.expected) << c.line;
    EXPECT_EQ(SeenAtMain::pendingType, c.expectedType) << c.line;
  }
}

}  // namespace
