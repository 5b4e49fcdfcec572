// Windows and messages between two real processes of one session: finding another process's
// window, WM_COPYDATA, restoring it and making its pop-up the foreground window, registered ids,
// sends to a hung or a dead process, a send loop, and the checks the message socket makes.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/environment.h"
#include "kernel/clock.h"
#include "kernel/sync.h"
#include "session/msgrecord.h"
#include "test_env.h"
#include "user/user.h"

extern char** environ;

namespace {

// Made while static objects are built, in the parent and in every child: one session, one id.
const UINT kWakeMessage = RegisterWindowMessageA("Velor Ombrel Wake Up");

constexpr const char* kAppClass = "VelorOmbrelMain";
constexpr const char* kAppProperty = "VelorOmbrelApplication";
constexpr ULONG_PTR kRecordTag = 224;
constexpr DWORD kRecordSize = 260;
constexpr UINT kLoop = WM_USER + 1;     // answered by sending kLoopBack to the window in wParam
constexpr UINT kLoopBack = WM_USER + 2;
constexpr UINT kPosted = WM_USER + 3;
constexpr UINT kNotified = WM_USER + 4;
constexpr UINT kDie = WM_USER + 5;      // the receiving process ends while the sender waits

std::string Marker(const std::string& what) { return qztest::Root() + "/" + what; }

void WriteMarker(const std::string& what, const std::string& text) {
  const std::string tmp = Marker(what) + ".tmp";
  std::ofstream(tmp) << text;
  rename(tmp.c_str(), Marker(what).c_str());
}

bool HasMarker(const std::string& what) { return access(Marker(what).c_str(), F_OK) == 0; }

std::string ReadMarker(const std::string& what) {
  std::ifstream in(Marker(what));
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Pumps this thread's messages (real time) until `done`, for at most 20 s.
template <class Pred>
bool PumpUntil(Pred done) {
  for (int i = 0; i < 20000; ++i) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    if (done()) return true;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
  }
  return false;
}

// Waits without pumping (real time).
bool AwaitMarker(const std::string& what) {
  for (int i = 0; i < 20000 && !HasMarker(what); ++i) usleep(1000);
  return HasMarker(what);
}

HWND HwndOf(unsigned long v) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(v)); }
unsigned long ValueOf(HWND h) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h)); }

int ExitStatus(int pid) {
  const int status = qztest::WaitChild(pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the application window of a child saw.
struct AppLog {
  int copies = 0;
  ULONG_PTR tag = 0;
  std::vector<BYTE> data;
  WPARAM postedW = 0, notifiedW = 0;
  LPARAM postedL = 0, notifiedL = 0;
  int wakes = 0;
};
AppLog g_log;

LRESULT AppProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COPYDATA) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    ++g_log.copies;
    g_log.tag = cds->dwData;
    const auto* p = static_cast<const BYTE*>(cds->lpData);
    g_log.data.assign(p, p + cds->cbData);
    return TRUE;
  }
  if (msg == kPosted) {
    g_log.postedW = wParam;
    g_log.postedL = lParam;
    return 0;
  }
  if (msg == kNotified) {
    g_log.notifiedW = wParam;
    g_log.notifiedL = lParam;
    return 0;
  }
  if (msg == kLoop) return SendMessageA(reinterpret_cast<HWND>(wParam), kLoopBack, 0, 0) + 1;
  if (msg == kLoopBack) return 41;
  if (msg == kDie) _exit(3);
  if (msg == kWakeMessage) return ++g_log.wakes;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void RegisterAppClass() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = AppProc;
  wc.lpszClassName = kAppClass;
  RegisterClassA(&wc);
}

std::vector<BYTE> RecordBytes() {
  std::vector<BYTE> bytes(kRecordSize);
  for (DWORD i = 0; i < kRecordSize; ++i) bytes[i] = static_cast<BYTE>(i * 7 + 3);
  return bytes;
}

// The running instance: a minimized main window with the application property and an owned pop-up
// that was its last active window; then nothing is in the foreground.
QZTEST_CHILD_ROLE(app) {
  RegisterAppClass();
  HWND main = CreateWindowExA(0, kAppClass, "Ombrel", WS_OVERLAPPEDWINDOW, 10, 10, 400, 300, nullptr, nullptr,
                              nullptr, nullptr);
  if (!main || !SetPropA(main, kAppProperty, reinterpret_cast<HANDLE>(1))) return 10;
  ShowWindow(main, SW_SHOWMINNOACTIVE);
  HWND popup = CreateWindowExA(0, kAppClass, "Ombrel call", WS_POPUP | WS_CAPTION, 50, 50, 200, 100, main,
                               nullptr, nullptr, nullptr);
  if (!popup) return 11;
  ShowWindow(popup, SW_SHOW);
  if (GetForegroundWindow() != popup || GetLastActivePopup(main) != popup) return 12;
  SetActiveWindow(nullptr);
  if (GetForegroundWindow() != nullptr) return 13;
  const UINT runtime = RegisterWindowMessageA("Velor.Ombrel.Runtime.Name");
  WriteMarker("ready", std::to_string(ValueOf(main)) + " " + std::to_string(ValueOf(popup)) + " " +
                           std::to_string(kWakeMessage) + " " + std::to_string(runtime));
  if (!PumpUntil([] { return HasMarker("go"); })) return 14;
  // The foreground change reaches this thread as its own activation.
  if (!PumpUntil([&] { return GetActiveWindow() == popup; })) return 15;
  if (g_log.copies != 1 || g_log.tag != kRecordTag || g_log.data != RecordBytes()) return 20;
  if (IsIconic(main) || !IsWindowVisible(main)) return 21;
  if (GetForegroundWindow() != popup) return 22;
  if (g_log.postedW != 7 || g_log.postedL != 8 || g_log.notifiedW != 9 || g_log.notifiedL != 10) return 23;
  if (g_log.wakes != 1) return 24;
  return 0;
}

// A window, then a thread that stops looking at its queue until told to go on.
QZTEST_CHILD_ROLE(hung) {
  RegisterAppClass();
  HWND w = CreateWindowExA(0, kAppClass, "Hung", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                           nullptr, nullptr, nullptr);
  if (!w) return 10;
  WriteMarker("ready", std::to_string(ValueOf(w)));
  return AwaitMarker("go") ? 0 : 11;
}

// A window that serves messages until told to stop.
QZTEST_CHILD_ROLE(serve) {
  RegisterAppClass();
  HWND w = CreateWindowExA(0, kAppClass, "Serving", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                           nullptr, nullptr, nullptr);
  if (!w) return 10;
  WriteMarker("ready", std::to_string(ValueOf(w)));
  return PumpUntil([] { return HasMarker("go"); }) ? 0 : 11;
}

class CrossProcess : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* m : {"ready", "go"}) unlink(Marker(m).c_str());
  }
  // Starts a role and reads the numbers it reports when ready.
  std::vector<unsigned long> StartRole(const char* role, int& pid) {
    pid = qztest::SpawnSelf(role);
    std::vector<unsigned long> values;
    if (!AwaitMarker("ready")) return values;
    std::istringstream in(ReadMarker("ready"));
    for (unsigned long v; in >> v;) values.push_back(v);
    return values;
  }
};

struct Found {
  std::vector<HWND> windows;
};

TEST_F(CrossProcess, SecondInstanceFindsTheFirstSendsItsRecordAndBringsItForward) {
  // Names this process alone registers first: per-process tables would now disagree.
  for (const char* name : {"Velor.Parent.Only.1", "Velor.Parent.Only.2", "Velor.Parent.Only.3"}) {
    ASSERT_NE(RegisterWindowMessageA(name), 0u);
  }
  int child = 0;
  const auto ready = StartRole("app", child);
  ASSERT_EQ(ready.size(), 4u);
  const HWND main = HwndOf(ready[0]);
  const HWND popup = HwndOf(ready[1]);
  EXPECT_EQ(ready[2], kWakeMessage) << "registered before main in both processes";
  EXPECT_EQ(RegisterWindowMessageA("VELOR.OMBREL.RUNTIME.NAME"), ready[3]);

  Found found;
  EnumWindows(
      [](HWND h, LPARAM lp) -> BOOL {
        if (GetPropA(h, kAppProperty)) reinterpret_cast<Found*>(lp)->windows.push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  ASSERT_EQ(found.windows, std::vector<HWND>{main});
  EXPECT_EQ(FindWindowA(kAppClass, "ombrel"), main);
  char title[32] = {};
  EXPECT_EQ(GetWindowTextA(main, title, sizeof title), 6);
  EXPECT_STREQ(title, "Ombrel");
  DWORD pid = 0;
  EXPECT_NE(GetWindowThreadProcessId(main, &pid), 0u);
  EXPECT_EQ(pid, static_cast<DWORD>(child));
  EXPECT_TRUE(IsWindow(main));
  EXPECT_TRUE(IsIconic(main));
  EXPECT_EQ(GetForegroundWindow(), nullptr);

  std::vector<BYTE> record = RecordBytes();
  COPYDATASTRUCT cds{kRecordTag, kRecordSize, record.data()};
  EXPECT_EQ(SendMessageA(main, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), TRUE);
  EXPECT_TRUE(PostMessageA(main, kPosted, 7, 8));
  EXPECT_TRUE(SendNotifyMessageA(main, kNotified, 9, 10));
  EXPECT_EQ(SendMessageA(main, kWakeMessage, 0, 0), 1);

  EXPECT_TRUE(ShowWindow(main, SW_RESTORE)) << "it was visible, minimized";
  EXPECT_FALSE(IsIconic(main));
  EXPECT_TRUE(IsWindowVisible(main));
  ASSERT_EQ(GetLastActivePopup(main), popup);
  EXPECT_TRUE(SetForegroundWindow(popup));
  EXPECT_EQ(GetForegroundWindow(), popup);

  WriteMarker("go", "1");
  EXPECT_EQ(ExitStatus(child), 0);
}

TEST_F(CrossProcess, SendsLoopBetweenTheProcessesAndComplete) {
  RegisterAppClass();
  HWND mine = CreateWindowExA(0, kAppClass, "Mine", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(mine, nullptr);
  int child = 0;
  const auto ready = StartRole("serve", child);
  ASSERT_EQ(ready.size(), 1u);
  // The other process answers by sending back to this thread, which serves it while it waits.
  EXPECT_EQ(SendMessageA(HwndOf(ready[0]), kLoop, reinterpret_cast<WPARAM>(mine), 0), 42);
  WriteMarker("go", "1");
  EXPECT_EQ(ExitStatus(child), 0);
  DestroyWindow(mine);
}

TEST_F(CrossProcess, SendToAHungProcessTimesOutAndToADeadOneFailsAtOnce) {
  int child = 0;
  const auto ready = StartRole("hung", child);
  ASSERT_EQ(ready.size(), 1u);
  const HWND w = HwndOf(ready[0]);
  ASSERT_TRUE(IsWindow(w));

  DWORD_PTR result = 99;
  DWORD before = GetTickCount();
  SetLastError(0);
  EXPECT_FALSE(SendMessageTimeoutA(w, WM_USER, 0, 0, SMTO_NORMAL, 300, &result));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_GE(GetTickCount() - before, 300u);
  EXPECT_EQ(result, 0u);
  {
    // Waiting for another process does not hold virtual time back: the time-out costs no real time.
    qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
    before = GetTickCount();
    SetLastError(0);
    EXPECT_FALSE(SendMessageTimeoutA(w, WM_USER, 0, 0, SMTO_NORMAL, 60000, &result));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_GE(GetTickCount() - before, 60000u);
  }

  WriteMarker("go", "1");
  EXPECT_EQ(ExitStatus(child), 0);
  // Its handle now names nothing, and a send fails without waiting for the time-out.
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(FindWindowA(kAppClass, "Hung"), nullptr);
  before = GetTickCount();
  SetLastError(0);
  EXPECT_FALSE(SendMessageTimeoutA(w, WM_USER, 0, 0, SMTO_NORMAL, 30000, &result));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_LT(GetTickCount() - before, 30000u);
  EXPECT_FALSE(PostMessageA(w, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(CrossProcess, ProcessDyingWhileASendWaitsEndsTheWait) {
  int child = 0;
  const auto ready = StartRole("serve", child);
  ASSERT_EQ(ready.size(), 1u);
  DWORD_PTR result = 99;
  const DWORD before = GetTickCount();
  SetLastError(0);
  EXPECT_FALSE(SendMessageTimeoutA(HwndOf(ready[0]), kDie, 0, 0, SMTO_NORMAL, 30000, &result));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_LT(GetTickCount() - before, 30000u);
  EXPECT_EQ(ExitStatus(child), 3);
}

}  // namespace
