// Two real processes: a second start hands its "/call" to the running instance and ends; a second
// start while the first is closing ends without a deadlock, and one after a holder of the start-up
// mutex died still reaches the running instance; a record from a program that is not this
// one is refused; a first run with registrations missing relaunches exactly once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>

#include "kernel/clock.h"
#include "kernel/process.h"
#include "kernel/sync.h"
#include "phone_app_forward.h"
#include "phone_app_helpers.h"
#include "phone_app_test_support.h"

namespace {

using apptest::Recorder;

std::string LogPath(const std::string& name) { return qztest::Root() + "/" + name; }

void Append(const std::string& name, const std::string& line) {
  std::ofstream(LogPath(name), std::ios::app) << line << "\n" << std::flush;
}

std::vector<std::string> Lines(const std::string& name) {
  std::ifstream in(LogPath(name));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits (real time, bounded) until `done` holds.
template <typename F>
bool Eventually(F done, int ms = 20000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// The first instance's main window: it logs every WM_COPYDATA and what became of it, and on WM_CLOSE
// takes the start-up mutex as the main dialog's close path does, pausing as long as it is told. Like
// the main dialog it refuses a forwarded call once it is closing.
class LoggingMainWnd : public CWnd {
 public:
  static inline int closePauseMs = 0;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_COPYDATA) {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      ForwardedCall call;
      const BOOL accepted = !closing_ && AcceptForwardedCall(data, call);
      std::ostringstream line;
      line << "copydata " << data->dwData << " " << data->cbData << " " << (accepted ? "accepted" : "refused");
      if (accepted) line << " " << static_cast<LPCSTR>(call.address) << " " << call.type;
      Append("first.log", line.str());
      return 0;
    }
    if (message == WM_CLOSE) {
      closing_ = true;
      GetPhoneApp()->TakeStartupMutexForShutdown();
      Append("first.log", "closing");
      if (closePauseMs) Sleep(static_cast<DWORD>(closePauseMs));
      DestroyWindow();
      return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }

 private:
  bool closing_ = false;
};

CWnd* CreateLoggingMain() {
  auto* wnd = new LoggingMainWnd;
  if (!wnd->CreateEx(0, nullptr, "first", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200, nullptr, nullptr)) {
    delete wnd;
    return nullptr;
  }
  return wnd;
}

// The first instance: the whole start-up, then the message loop until its window closes.
QZTEST_CHILD_ROLE(first_instance) {
  LoggingMainWnd::closePauseMs = args.empty() ? 0 : std::stoi(args[0]);
  static const PhoneAppParts parts{CreateLoggingMain, nullptr, Recorder::Licence, Recorder::ShowMessage};
  SetPhoneAppParts(&parts);
  const int result = apptest::RunApp("/nologo");
  Append("first.log", "ended");
  return result;
}

// A second start with the command line given: a main dialog of its own is never made. What it says on
// its standard error goes to "second.err".
QZTEST_CHILD_ROLE(second_instance) {
  if (!std::freopen(LogPath("second.err").c_str(), "w", stderr)) return 10;
  Recorder::Install();
  const int result = apptest::RunApp(args.empty() ? "" : args[0]);
  Append("second.log", "ended reached the main dialog " + std::to_string(Recorder::createCalls));
  return result;
}

class TwoInstances : public ::testing::Test {
 protected:
  void SetUp() override { apptest::ReadyMachine(); }
  // A first instance a failed check left running must not outlive the test.
  void TearDown() override {
    if (firstPid_ > 0) {
      kill(firstPid_, SIGKILL);
      qztest::WaitChild(firstPid_);
    }
  }

  HWND StartFirst(const std::string& closePause = "0") {
    firstPid_ = qztest::SpawnSelf("first_instance", {closePause});
    HWND found = nullptr;
    Eventually([&] {
      CWnd* w = FindRunningInstance();
      found = w ? w->GetSafeHwnd() : nullptr;
      return found != nullptr;
    });
    return found;
  }
  int WaitExit(int pid) {
    const int status = qztest::WaitChild(pid);
    if (pid == firstPid_) firstPid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int firstPid_ = 0;
};

TEST_F(TwoInstances, SecondStartForwardsItsCallOnceBringsTheFirstForwardAndEnds) {
  HWND first = StartFirst();
  ASSERT_TRUE(first);
  // Someone else's window is in front when the second start comes.
  CWnd mine;
  ASSERT_TRUE(mine.CreateEx(0, nullptr, "mine", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr));
  SetForegroundWindow(mine.GetSafeHwnd());
  ASSERT_EQ(GetForegroundWindow(), mine.GetSafeHwnd());

  apptest::SetString(HKEY_CURRENT_USER, kShellStoreRoot, "CallTo", "bob@ils.example");
  apptest::SetDword(HKEY_CURRENT_USER, kShellStoreRoot, "CallToType", 1);
  EXPECT_EQ(WaitExit(qztest::SpawnSelf("second_instance", {"/call /nologo"})), 0);
  EXPECT_EQ(Lines("second.log"), std::vector<std::string>{"ended reached the main dialog 0"});
  EXPECT_EQ(Lines("first.log"), std::vector<std::string>{"copydata 224 260 accepted bob@ils.example 1"});
  EXPECT_TRUE(Eventually([&] { return GetForegroundWindow() == first; }, 5000)) << "the first comes to the front";
  EXPECT_EQ(Lines("second.err"),
            std::vector<std::string>{"qz30 is already running: the call to bob@ils.example was handed to it."});

  // Without a pending call the first is only brought forward.
  SetForegroundWindow(mine.GetSafeHwnd());
  EXPECT_EQ(WaitExit(qztest::SpawnSelf("second_instance", {"/nologo"})), 0);
  EXPECT_EQ(Lines("first.log").size(), 1u);
  EXPECT_TRUE(Eventually([&] { return GetForegroundWindow() == first; }, 5000));
  EXPECT_EQ(Lines("second.err"), std::vector<std::string>{"qz30 is already running: brought it to the front."});

  // An argument the program does not know is ignored, as before, and said to be; an address after
  // "/call" is one of them, since the call waits in the registry. Without one there, nothing is handed.
  for (const char* value : {"CallTo", "CallToType"}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kShellStoreRoot, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegDeleteValueA(key, value);
    RegCloseKey(key);
  }
  struct Case {
    const char* line;
    std::vector<std::string> said;
  } cases[] = {
      {"/nologo --Verbose \"two words\"",
       {"qz30 ignores \"--Verbose\" \"two words\": its options are /call, /nologo, /323, /324, /register and "
        "/deregister.",
        "qz30 is already running: brought it to the front."}},
      {"/CALL 127.0.0.3 /nologo",
       {"qz30 ignores \"127.0.0.3\": its options are /call, /nologo, /323, /324, /register and /deregister.",
        "qz30 is already running: brought it to the front. No call was handed to it: \"/call\" hands over the one "
        "waiting in the registry's CallTo and CallToType, and there was none to hand over."}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WaitExit(qztest::SpawnSelf("second_instance", {c.line})), 0) << c.line;
    EXPECT_EQ(Lines("second.err"), c.said) << c.line;
  }
  EXPECT_EQ(Lines("first.log").size(), 1u) << "no call was handed over";

  PostMessageA(first, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitExit(firstPid_), 0);
  mine.DestroyWindow();
}

TEST_F(TwoInstances, SecondStartWhileTheFirstIsClosingEndsWithoutDeadlock) {
  HWND first = StartFirst("1500");
  ASSERT_TRUE(first);
  apptest::SetString(HKEY_CURRENT_USER, kShellStoreRoot, "CallTo", "bob@ils.example");
  apptest::SetDword(HKEY_CURRENT_USER, kShellStoreRoot, "CallToType", 1);
  PostMessageA(first, WM_CLOSE, 0, 0);
  ASSERT_TRUE(Eventually([] { return Lines("first.log").size() == 1; }));  // "closing", mutex held
  const int second = qztest::SpawnSelf("second_instance", {"/call /nologo"});
  EXPECT_EQ(WaitExit(firstPid_), 0);
  EXPECT_EQ(WaitExit(second), 0);
  EXPECT_EQ(Lines("first.log"), (std::vector<std::string>{"closing", "ended"})) << "no call reached a closing instance";
  // It waited for the first to go, then found the mutex free (not abandoned) and started on its own.
  EXPECT_EQ(Lines("second.log"), std::vector<std::string>{"ended reached the main dialog 1"});
}

// The shut-down's wait for the start-up mutex serves sent messages: a second start that holds the
// mutex while it forwards its call is answered while the first still waits, and the call refused.
TEST_F(TwoInstances, ForwardToAnInstanceWaitingInItsShutdownIsAnsweredAndRefused) {
  HWND first = StartFirst();
  ASSERT_TRUE(first);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kStartupMutexName);
  ASSERT_EQ(WaitForSingleObject(mutex, 10000), WAIT_OBJECT_0);
  PostMessageA(first, WM_CLOSE, 0, 0);  // its UI thread now waits for the mutex this process holds
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ForwardedCallRecord record;
  ASSERT_TRUE(BuildForwardedCall("bob@ils.example", 1, record));
  // Generous: the answer comes while the first waits, never by the time-out.
  EXPECT_TRUE(ForwardCall(first, record, 20000));
  EXPECT_EQ(Lines("first.log"), std::vector<std::string>{"copydata 224 260 refused"});
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  EXPECT_EQ(WaitExit(firstPid_), 0);
  EXPECT_EQ(Lines("first.log"), (std::vector<std::string>{"copydata 224 260 refused", "closing", "ended"}));
}

TEST_F(TwoInstances, RecordFromAProgramThatIsNotThisOneIsRefused) {
  HWND first = StartFirst();
  ASSERT_TRUE(first);
  // The forger finds the window as a second start would and sends a sound record.
  std::string command = "\"" + qz::ToWindowsPath(QZ_FORGER) + "\" forged@evil.example 2";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(
      CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  EXPECT_EQ(code, 0u) << "the forger's message was delivered";

  // The same record from this program is taken.
  ForwardedCallRecord record;
  ASSERT_TRUE(BuildForwardedCall("forged@evil.example", 2, record));
  EXPECT_TRUE(ForwardCall(first, record));
  EXPECT_EQ(Lines("first.log"),
            (std::vector<std::string>{"copydata 224 260 refused", "copydata 224 260 accepted forged@evil.example 2"}));
  PostMessageA(first, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitExit(firstPid_), 0);
}

// Takes the start-up mutex and says so, then waits to be killed holding it.
QZTEST_CHILD_ROLE(mutex_holder) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kStartupMutexName);
  if (!mutex || WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0) return 10;
  Append("holder.log", "holding");
  for (;;) Sleep(1000);
}

TEST_F(TwoInstances, AStartAfterAHolderOfTheMutexDiedStillReachesTheRunningInstance) {
  HWND first = StartFirst();
  ASSERT_TRUE(first);
  const int holder = qztest::SpawnSelf("mutex_holder");
  ASSERT_TRUE(Eventually([] { return Lines("holder.log").size() == 1; }));
  kill(holder, SIGKILL);
  qztest::WaitChild(holder);

  apptest::SetString(HKEY_CURRENT_USER, kShellStoreRoot, "CallTo", "bob@ils.example");
  apptest::SetDword(HKEY_CURRENT_USER, kShellStoreRoot, "CallToType", 1);
  EXPECT_EQ(WaitExit(qztest::SpawnSelf("second_instance", {"/call /nologo"})), 0);
  EXPECT_EQ(Lines("second.log"), std::vector<std::string>{"ended reached the main dialog 0"});
  EXPECT_EQ(Lines("first.log"), std::vector<std::string>{"copydata 224 260 accepted bob@ils.example 1"});
  PostMessageA(first, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitExit(firstPid_), 0);
}

// A run through the framework's entry with its own command line; the program's relaunch starts this
// test program again with the same role, so every run of the role is logged.
QZTEST_CHILD_ROLE(registering_start) {
  std::string line;
  for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
  Append("runs.log", "ran " + line);
  Recorder::Install();
  const int result = apptest::RunApp("--qztest-role=registering_start " + line);
  for (const auto& m : Recorder::messages) Append("runs.log", "message " + m);
  return result;
}

TEST(Relaunch, FirstRunWithRegistrationsMissingRelaunchesExactlyOnce) {
  apptest::InstallProgram();
  apptest::CompleteSetup();
  apptest::InstallResourceModule();
  ASSERT_FALSE(registration::IsApplicationRegistered());
  const int pid = qztest::SpawnSelf("registering_start", {"/nologo", "/CallMe"});
  ASSERT_TRUE(WIFEXITED(qztest::WaitChild(pid)));
  // The relaunched run is not this test's child: wait for its log.
  ASSERT_TRUE(Eventually([] { return Lines("runs.log").size() >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Lines("runs.log"), (std::vector<std::string>{"ran /nologo /CallMe", "ran /nologo /CallMe /relaunch"}))
      << "the arguments as received, not lower-cased, the program's path not doubled";
  EXPECT_TRUE(registration::IsApplicationRegistered());
}

TEST(Relaunch, RegistrationsThatCannotBeWrittenAreReportedInsteadOfRelaunching) {
  apptest::InstallProgram();
  apptest::CompleteSetup();
  apptest::InstallResourceModule();
  ASSERT_TRUE(
      SetFileAttributesA((std::string(apptest::kInstallDir) + "\\OVERRIDE.INI").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(WIFEXITED(qztest::WaitChild(qztest::SpawnSelf("registering_start", {"/nologo"}))));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Lines("runs.log"),
            (std::vector<std::string>{"ran /nologo", std::string("message ") + kRegistrationFailedText}));

  // A relaunched run that still finds them missing says so too, and starts nothing more.
  ASSERT_TRUE(WIFEXITED(qztest::WaitChild(qztest::SpawnSelf("registering_start", {"/relaunch"}))));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto lines = Lines("runs.log");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], std::string("message ") + kRegistrationFailedText);
}

}  // namespace
