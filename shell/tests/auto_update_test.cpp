// Automatic update against a recording agent installed into the test's root: what the agent is told,
// each of its results turned into the bookkeeping, the folders it may be loaded from, the reminder's
// answers, and the hidden window's ticks on the manual clock. Dates are typed for a platform clock
// set to noon (UTC) on 15 March 2026.
#include "auto_update.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/environment.h"
#include "call_dialogs_test_support.h"
#include "kernel/clock.h"
#include "kernel/drivemap.h"
#include "registry/registry.h"
#include "shellbase/shell_ids.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace calltest;
using namespace shellid;

constexpr char kInstallDir[] = "C:\\Program Files\\Velor\\Ombrel";
constexpr char kAgentDir[] = "C:\\Program Files\\Velor\\AutoUpdate";
constexpr char kProductKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X";
constexpr char kShellKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell";
// Dates relative to the fixture's clock. With the period of 7 days, 03/08 falls due today and
// 03/09 falls due tomorrow, so writing the latter means "ask again tomorrow".
constexpr char kToday[] = "03/15/2026";
constexpr char kWeekAgo[] = "03/08/2026";
constexpr char kSixDaysAgo[] = "03/09/2026";

void SetText(const char* path, const char* name, const std::string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size counts the terminating zero, as REG_SZ data should.
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
}
void SetDword(const char* path, const char* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}
// The value as text ("<none>" when missing); a DWORD written out in decimal.
std::string Value(const char* path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<none>";
  // The buffer starts zeroed and the query is offered one byte less, so the text ends in a zero
  // even if the stored value lacks one.
  char data[512] = "";
  DWORD type = 0, size = sizeof data - 1;
  const LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return "<none>";
  if (type == REG_DWORD) return std::to_string(*reinterpret_cast<DWORD*>(data));
  return data;
}
bool KeyExists(const char* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::string LogPath() { return qz::RootDir() + "/update_recorder.log"; }

// The agent's calls since the last take.
std::vector<std::string> TakeCalls() {
  std::vector<std::string> lines;
  // If the agent was never called there is no log; the stream then yields no lines and the result
  // is empty, which tests read as "not run".
  std::ifstream in(LogPath());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  in.close();
  // Removing the log makes the next take start from nothing. A log that does not exist is no error
  // here.
  std::filesystem::remove(LogPath());
  return lines;
}

// Puts a built agent into `folder` under the name Update.DLL and points the agent's key at it.
// Overwriting lets a test swap the full recorder for the partial one and back.
void InstallAgent(const char* built, const std::string& folder = kAgentDir) {
  const std::string target = qz::ToHostPath(folder + "\\Update.DLL");
  std::filesystem::create_directories(std::filesystem::path(target).parent_path());
  std::filesystem::copy_file(built, target, std::filesystem::copy_options::overwrite_existing);
  SetText(kUpdateAgentKey, "InstallDirectory", folder);
}

// The window handle in decimal, the form in which it appears in the recorded Run line.
std::string Number(HWND w) { return std::to_string(reinterpret_cast<uintptr_t>(w)); }

class AutoUpdate : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    // From here on time moves only when a test sets or advances it, so dates and timer ticks are
    // repeatable.
    qz::Clock::SetMode(qz::ClockMode::Manual);
    SYSTEMTIME noon{};
    noon.wYear = 2026;
    noon.wMonth = 3;
    noon.wDay = 15;
    noon.wHour = 12;
    FILETIME f{};
    SystemTimeToFileTime(&noon, &f);
    // Joins the two halves of the FILETIME into one 64-bit count. The high half is widened before
    // the shift, since shifting a 32-bit value by 32 is undefined.
    qz::Clock::SetWallTime(static_cast<uint64_t>(f.dwHighDateTime) << 32 | f.dwLowDateTime);

    DeclareShellProperties(store, ShellCatalogueContext{});
    // The state in which a check may run: updates and reminders on, call state 1 (idle), not
    // receive-only. Tests change one or two of these to see the check held back.
    for (auto [id, value] : std::initializer_list<std::pair<WORD, int>>{
             {kEnableUpdate, 1}, {kUpdateNotify, 1}, {kCallState, 1}, {kReceiveOnly, 0}, {kSystemInternetState, 1}}) {
      store.SetInt(nullptr, id, value);
    }
    app.m_pMainWnd = &main;
    SetText(kProductKey, "InstallDirectory", kInstallDir);
    SetText(kShellKey, "AutoUpdateVersion", "3.3.0.0");
    SetText("SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\OEMInfo", "OEMCode", "XYZ");
    SetDword(kShellKey, "AutoUpdatePeriod", 7);
    // The date is exactly one period old, so a reminder is due unless a test writes another date.
    SetText(kShellKey, "LastUpdated", kWeekAgo);
    // The result the recording agent will return; tests overwrite it to try other outcomes.
    SetDword(kUpdateAgentKey, "RecorderResult", 1);
    InstallAgent(QZ_UPDATE_RECORDER);
    // Drops calls left in the log, so a test counts only its own.
    TakeCalls();
  }
  void TearDown() override {
    // The main window is unhooked from the application before the base fixture takes things down,
    // and real time returns last.
    app.m_pMainWnd = nullptr;
    DialogTest::TearDown();
    qz::Clock::SetMode(qz::ClockMode::Real);
  }
  // The reminder now active: `radio` clicked (0 for none), then ended with `button`; the text of 1206.
  static std::string AnswerReminder(int radio, int button) {
    // Runs as a queued step while the reminder is the active window. Its text is read first, and
    // the button is posted so that this function returns before the dialog ends.
    const HWND dlg = ::GetActiveWindow();
    const std::string later = Text(dlg, 1206);
    if (radio != 0) Click(dlg, radio);
    ::PostMessage(dlg, WM_COMMAND, static_cast<WPARAM>(button), 0);
    return later;
  }
  std::vector<std::string> ExpectedTexts() const {
    // The agent's twelve texts, in the order the agent takes them.
    std::string line = "SetText";
    for (UINT id : {61505, 61271, 61502, 61508, 61509, 61507, 61503, 61504, 61512, 61510, 61511, 61501})
      line += "|" + LoadText(id);
    return {line};
  }
};

TEST_F(AutoUpdate, TheAgentIsToldItsTextsTheProductAndTheFolderThenRunUnderTheParent) {
  const std::string folder = kInstallDir;
  struct Case {
    int receiveOnly, internet;
    const char* language;  // in setup.ini, null for none
    const char* product;
    const char* halIndex;
    const char* sent;
  } cases[] = {
      {0, 1, nullptr, "VELOR_QZ_SR_330_XYZ", "3075", "EN"},
      {1, 0, "DE", "VELOR_QZ_RO_330_XYZ", "3076", "DE"},
  };
  // The second case changes all the settings together: receive-only turns SR into RO in the
  // product code, and the language in setup.ini replaces the EN that is sent when the file is
  // missing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    store.SetInt(nullptr, kReceiveOnly, c.receiveOnly);
    store.SetInt(nullptr, kSystemInternetState, c.internet);
    if (c.language) {
      std::filesystem::create_directories(qz::ToHostPath(folder));
      std::ofstream(qz::ToHostPath(folder + "\\setup.ini"))
          << "[H.324 Video Stack]\r\nLANGUAGE=" << c.language << "\r\n";
    }
    EXPECT_EQ(RunAutoUpdate(main.m_hWnd, FALSE), 1);
    std::vector<std::string> expected = ExpectedTexts();
    expected.push_back(std::string("RegisterInfo|") + c.product + "|" + folder + "|3.3.0.0|Update|" + c.sent);
    expected.push_back("SetInstalledRegEntry|" + folder + "|VELOR32XSTACK");
    expected.push_back("Run|" + Number(main.m_hWnd));
    EXPECT_EQ(TakeCalls(), expected);
    EXPECT_EQ(Value("Software\\Symantec\\LiveUpdate\\Preferences", "HALIndex"), c.halIndex);
    // A null handle shows that the library is no longer loaded in the process once the run is
    // over.
    EXPECT_EQ(GetModuleHandleA("Update.DLL"), nullptr) << "the agent is freed";
  }
  // Takes the language file away again, so the default EN holds for whatever runs next in this
  // root.
  std::filesystem::remove(qz::ToHostPath(folder + "\\setup.ini"));
}

TEST_F(AutoUpdate, EachResultOfTheAgentKeepsItsBookkeeping) {
  // On request only result 0 records today. From the reminder, 0 and 1 record today, 2 to 4 record
  // six days ago so that the question returns tomorrow, and 5 leaves the date alone. With -1 the
  // date also stays and RunAutoUpdate answers 0.
  struct Case {
    int result;
    BOOL fromReminder;
    int ran;
    const char* lastUpdated;
  } cases[] = {
      {-1, FALSE, 0, kWeekAgo},  {0, FALSE, 1, kToday},     {1, FALSE, 1, kWeekAgo}, {2, FALSE, 1, kWeekAgo},
      {-1, TRUE, 0, kWeekAgo},   {0, TRUE, 1, kToday},      {1, TRUE, 1, kToday},    {2, TRUE, 1, kSixDaysAgo},
      {3, TRUE, 1, kSixDaysAgo}, {4, TRUE, 1, kSixDaysAgo}, {5, TRUE, 1, kWeekAgo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.result) + (c.fromReminder ? " from the reminder" : " on request"));
    // An earlier case may have moved the date, so each starts again from one that is due.
    SetText(kShellKey, "LastUpdated", kWeekAgo);
    SetDword(kUpdateAgentKey, "RecorderResult", static_cast<DWORD>(c.result));
    // The answer is queued beforehand because the call does not return while the reminder is open;
    // 1204 with OK is "update now".
    if (c.fromReminder) main.Then([] { AnswerReminder(1204, IDOK); });
    EXPECT_EQ(RunAutoUpdate(main.m_hWnd, c.fromReminder), c.ran);
    EXPECT_EQ(Value(kShellKey, "LastUpdated"), c.lastUpdated);
    // The agent goes through its four calls even when the last one returns -1, so the 0 above
    // means a failed run, not one that was skipped.
    EXPECT_EQ(TakeCalls().size(), 4u);
  }
}

TEST_F(AutoUpdate, NothingIsLoadedWithoutUpdatesOrFromAFolderThatIsNotTheAgentsOwn) {
  store.SetInt(nullptr, kEnableUpdate, 0);
  EXPECT_EQ(RunAutoUpdate(main.m_hWnd, FALSE), 0);
  // Switched back on, so the refusals that follow can be blamed on the folder alone.
  store.SetInt(nullptr, kEnableUpdate, 1);
  EXPECT_TRUE(TakeCalls().empty());

  // A copy of the agent where the folder would lead, so only the refusal keeps it from loading.
  for (const char* folder : {"Program Files\\Velor\\AutoUpdate", "\\Program Files\\Velor\\AutoUpdate",
                             "C:\\Program Files\\Velor\\..\\Velor\\AutoUpdate",
                             "C:\\Program Files\\.\\Velor\\AutoUpdate", "C:\\Program Files\\\\Velor\\AutoUpdate",
                             "C:/Program Files/Velor/AutoUpdate", "\\\\server\\share\\AutoUpdate", "C:"}) {
    // The list covers a relative path, one without a drive, parts that are "..", "." or empty,
    // forward slashes, a network share and a bare drive. Several name the agent's real folder in
    // another spelling and are still refused.
    SCOPED_TRACE(folder);
    SetText(kUpdateAgentKey, "InstallDirectory", folder);
    EXPECT_EQ(RunAutoUpdate(main.m_hWnd, FALSE), 0);
    EXPECT_TRUE(TakeCalls().empty());
  }
  // Z: is the Linux root: a copy of the agent beside the root, outside the machine, is never loaded.
  const fs::path beside = fs::path(qz::RootDir()).parent_path() / ("qz-agent-" + std::to_string(::getpid()));
  // The process id in the name keeps test runs at the same time from sharing the folder.
  fs::create_directories(beside);
  fs::copy_file(QZ_UPDATE_RECORDER, beside / "Update.DLL", fs::copy_options::overwrite_existing);
  const std::string outside = qz::ToWindowsPath(beside.string());
  // The check is only meaningful if the path really maps to Z:, so the test stops here otherwise.
  ASSERT_EQ(outside.substr(0, 2), "Z:");
  SetText(kUpdateAgentKey, "InstallDirectory", outside);
  EXPECT_EQ(RunAutoUpdate(main.m_hWnd, FALSE), 0);
  EXPECT_TRUE(TakeCalls().empty());
  fs::remove_all(beside);

  // With one trailing backslash the folder is the same.
  SetText(kUpdateAgentKey, "InstallDirectory", std::string(kAgentDir) + "\\");
  EXPECT_EQ(RunAutoUpdate(main.m_hWnd, FALSE), 1);
  EXPECT_EQ(TakeCalls().size(), 4u);

  // The agent's key is only read, never made.
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUpdateAgentKey);
  EXPECT_EQ(RunAutoUpdate(main.m_hWnd, FALSE), 0);
  EXPECT_FALSE(KeyExists(kUpdateAgentKey));
}

TEST_F(AutoUpdate, AMissingExportOrValueStopsTheCheckAndFreesTheAgent) {
  // The partial agent still receives its texts and the product before the run stops. The exports
  // are thus not all required before the first call, and a failure midway leaves the earlier calls
  // made.
  InstallAgent(QZ_UPDATE_RECORDER_PARTIAL);
  EXPECT_EQ(RunAutoUpdate(main.m_hWnd, FALSE), 0);
  std::vector<std::string> expected = ExpectedTexts();
  expected.push_back(std::string("RegisterInfo|VELOR_QZ_SR_330_XYZ|") + kInstallDir + "|3.3.0.0|Update|EN");
  EXPECT_EQ(TakeCalls(), expected);
  EXPECT_EQ(GetModuleHandleA("Update.DLL"), nullptr);

  InstallAgent(QZ_UPDATE_RECORDER);
  // The texts come before the version is needed, so an empty version leaves one recorded line and
  // no registration.
  SetText(kShellKey, "AutoUpdateVersion", "");
  EXPECT_EQ(RunAutoUpdate(main.m_hWnd, FALSE), 0);
  EXPECT_EQ(TakeCalls(), ExpectedTexts()) << "no update version: nothing registered";
  EXPECT_EQ(GetModuleHandleA("Update.DLL"), nullptr);
}

TEST_F(AutoUpdate, TheLastDateParsesWithSlashesOrDashesAndNothingElse) {
  // The order is month, day, year: 31/12/1999 fails because there is no month 31, and 2/30/2026
  // because February has no such day. Single digits are accepted, a five-digit year is not.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"12/31/1999", true}, {"12-31-1999", true},  {"1/2/2026", true},   {"12/31", false},
               {"0/31/1999", false}, {"", false},           {"13/1/2000", false}, {"12/31/99999", false},
               {"2/30/2026", false}, {"31/12/1999", false}, {"x", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SYSTEMTIME t{};
    EXPECT_EQ(autoupdate::ParseUpdateDate(c.text, t), c.ok);
    if (std::string(c.text) == "12/31/1999" || std::string(c.text) == "12-31-1999") {
      EXPECT_EQ(t.wYear, 1999);
      EXPECT_EQ(t.wMonth, 12);
      EXPECT_EQ(t.wDay, 31);
    }
  }
  EXPECT_EQ(std::string(autoupdate::ProductCode(FALSE, "3.30.0.58", "XYZ")), "VELOR_QZ_SR_330_XYZ");
  EXPECT_EQ(std::string(autoupdate::ProductCode(TRUE, "3.30.0.58", "XYZ")), "VELOR_QZ_RO_330_XYZ");
  EXPECT_EQ(std::string(autoupdate::ProductCode(FALSE, "3.3", "XYZ")), "");
}

TEST_F(AutoUpdate, TheReminderComesOnThePeriodsDayAndEachAnswerIsRecorded) {
  // A positive `radio` is clicked before `button`, -1 closes the reminder from outside, and 0
  // expects none. "Tomorrow" stores 03/09, since 03/09 plus 7 days is 03/16. Cancelling or being
  // dismissed stores today, which waits a full period. A period of 3651 is over ten years of 365
  // days and is ignored, although the date from 2000 is long past it.
  struct Case {
    const char* what;
    const char* last;
    DWORD period;
    int notify;
    int radio, button;  // 0, 0: no reminder expected
    BOOL due;
    const char* after;
  } cases[] = {
      {"update now", kWeekAgo, 7, 1, 1204, IDOK, 1, kWeekAgo},
      {"tomorrow", kWeekAgo, 7, 1, 1205, IDOK, 0, kSixDaysAgo},
      {"after the period", kWeekAgo, 7, 1, 1206, IDOK, 0, kToday},
      {"cancelled", kWeekAgo, 7, 1, 1205, IDCANCEL, 0, kToday},
      {"dismissed by a call", kWeekAgo, 7, 1, -1, 0, 0, kToday},
      {"a day early", kSixDaysAgo, 7, 1, 0, 0, 0, kSixDaysAgo},
      {"dashes", "03-08-2026", 7, 1, 1204, IDOK, 1, "03-08-2026"},
      {"today", kToday, 1, 1, 0, 0, 0, kToday},
      {"no reminders", kWeekAgo, 7, 0, 0, 0, 0, kWeekAgo},
      {"period 0", kWeekAgo, 0, 1, 0, 0, 0, kWeekAgo},
      {"period over ten years", "01/01/2000", 3651, 1, 0, 0, 0, "01/01/2000"},
      {"a part missing", "03/08", 7, 1, 0, 0, 0, "03/08"},
      {"in the future", "03/20/2026", 1, 1, 0, 0, 0, "03/20/2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetText(kShellKey, "LastUpdated", c.last);
    SetDword(kShellKey, "AutoUpdatePeriod", c.period);
    store.SetInt(nullptr, kUpdateNotify, c.notify);
    // Set from inside the queued step, so it proves that the reminder really opened while
    // CheckUpdateDue was running.
    bool shown = false;
    std::string later;
    if (c.radio > 0) {
      main.Then([&] {
        shown = true;
        later = AnswerReminder(c.radio, c.button);
      });
    } else if (c.radio < 0) {
      main.Then([&] {
        shown = true;
        DismissAllModals();
      });
    }
    EXPECT_EQ(CheckUpdateDue(), c.due);
    EXPECT_EQ(shown, c.radio != 0);
    if (c.radio > 0) {
      // The 7 is the period filled into the text; the cases that read it all use that period.
      EXPECT_EQ(later, "Remind me again in 7 days");
    }
    EXPECT_EQ(Value(kShellKey, "LastUpdated"), c.after);
    // A step that was not used would otherwise fire during the next case.
    main.steps.clear();
  }
}

TEST_F(AutoUpdate, TheHiddenWindowChecksOnlyWhileIdleAndAtTheMainWindow) {
  CAutoUpdateWnd wnd;
  // The main window is the owner, as the GW_OWNER check below confirms; the hidden window itself
  // is never shown.
  ASSERT_TRUE(wnd.Create(&main));
  char title[64] = "";
  ::GetWindowTextA(wnd.m_hWnd, title, sizeof title);
  EXPECT_STREQ(title, "AutoUpdateHidden");
  EXPECT_FALSE(::IsWindowVisible(wnd.m_hWnd));
  EXPECT_EQ(::GetWindow(wnd.m_hWnd, GW_OWNER), main.m_hWnd);

  CWnd other;
  // A visible second window that can take the foreground from the main one.
  ASSERT_TRUE(other.CreateEx(0, nullptr, "other", WS_POPUP | WS_VISIBLE, 400, 0, 100, 100, nullptr, nullptr));
  auto pump = [] {
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
  };
  // Ticks of 2 s until the agent ran or `ticks` passed; the ticks it took (0: it never ran).
  auto ticksToRun = [&](int ticks) {
    for (int tick = 1; tick <= ticks; ++tick) {
      // Moving the manual clock by 2000 ms makes one tick due; pumping then delivers it, so the
      // handler has finished before the log is read.
      qz::clock::Advance(2000);
      pump();
      if (!TakeCalls().empty()) return tick;
    }
    return 0;
  };
  // The reminder answered from another thread, as it opens inside the timer's handler.
  auto answerWhenShown = [] {
    return std::thread([] {
      // At most 500 tries with 10 ms between them, about 5 seconds, so the thread ends and can be
      // joined even if no reminder appears. It presses OK without choosing a radio, which means
      // the preset answer is the one that updates.
      for (int i = 0; i < 500; ++i) {
        if (const HWND dlg = ::FindWindowA("#32770", "Ombrel Update")) {
          ::PostMessageA(dlg, WM_COMMAND, IDOK, 0);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  };

  // Idle with the main window in front: the reminder opens at the first tick and the agent runs.
  ::SetForegroundWindow(main.m_hWnd);
  // The store already holds 1, so the state goes to 2 first; setting 1 alone would be no change
  // and would not start the timer.
  store.SetInt(nullptr, kCallState, 2);
  store.SetInt(nullptr, kCallState, 1);
  std::thread answer = answerWhenShown();
  EXPECT_EQ(ticksToRun(5), 1);
  answer.join();

  // Another window in front: five ticks, then the timer is gone until the next idle.
  SetText(kShellKey, "LastUpdated", kWeekAgo);
  ::SetForegroundWindow(other.m_hWnd);
  // The first run recorded today, so the date was set back to a week ago. The check is due again
  // and only the foreground window holds it off.
  store.SetInt(nullptr, kCallState, 2);
  store.SetInt(nullptr, kCallState, 1);
  EXPECT_EQ(ticksToRun(5), 0);
  EXPECT_EQ(wnd.GetTickCount(), 5u);
  ::SetForegroundWindow(main.m_hWnd);
  // The main window is in front and the date is still due, so a timer that was still alive would
  // have run the agent here.
  EXPECT_EQ(ticksToRun(3), 0) << "no timer after five ticks";

  // A call after the idle: the ticks never run the check.
  store.SetInt(nullptr, kCallState, 2);
  store.SetInt(nullptr, kCallState, 1);
  // State 3 comes right after idle, before a tick has passed. Everything else favours a check, so
  // the call state alone must prevent it, and six ticks go one past the timer's limit of five.
  store.SetInt(nullptr, kCallState, 3);
  EXPECT_EQ(ticksToRun(6), 0);
  // An unchanged date shows that no reminder was cancelled or dismissed either, since both would
  // have recorded today.
  EXPECT_EQ(Value(kShellKey, "LastUpdated"), kWeekAgo);
  other.DestroyWindow();
}

}  // namespace
