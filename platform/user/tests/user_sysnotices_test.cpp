// What the system tells the root's windows, seen from other processes of the session: the screen
// saver's settings (kept per root) and their change notice, device arrivals and removals with the
// configuration manager's keys readable during the notice, and the end of the session with one window
// refusing or none.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "registry/devnodes.h"
#include "registry/registry.h"
#include "test_env.h"
#include "user/sysmessages.h"
#include "user/sysnotices.h"
#include "user/sysparams.h"
#include "user/user.h"

namespace {

// Runs listener windows in child processes and watches them through log files: each child appends
// a line for every notice its window gets, and the test process polls that file for the text it
// expects. Start spawns a child and waits until its window can be found, so a test must call it
// before changing a setting, moving a device or logging off. The children share nothing with the
// test in memory; the log, the registry and the window list are the only ways to see what they
// did. TearDown kills whatever is still running.
constexpr const char* kListenerClass = "QzNoticeListener";

std::string LogPath(const std::string& who) { return qztest::Root() + "/notices-" + who; }

std::string ReadLog(const std::string& who) {
  std::ifstream in(LogPath(who));
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Set once in the child from its arguments, before its window exists, since the window procedure
// uses both from its first message on.
std::string g_name;
bool g_refuse = false;

// The stream is a temporary, closed at the end of the statement, so each line is in the file
// before the window procedure answers and survives a SIGKILL that follows.
void Log(const std::string& line) {
  std::ofstream(LogPath(g_name), std::ios::app) << line << "\n";
}

// Gives "-" when either the key or the value is missing, so a test can compare absence like any
// other text. The buffer is zeroed and one byte is held back from the size, which keeps the result
// terminated.
std::string Text(HKEY root, const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "-";
  char buffer[256] = {};
  DWORD size = sizeof buffer - 1;
  DWORD type = 0;
  const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? buffer : "-";
}

LRESULT ListenerProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_WININICHANGE:
      Log("ini " + std::to_string(w) + " " + std::to_string(l));
      return 0;
    case WM_QUERYENDSESSION:
      Log(std::string("query ") + (l == ENDSESSION_LOGOFF ? "logoff" : "?"));
      return g_refuse ? FALSE : TRUE;
    case WM_ENDSESSION:
      Log("end " + std::to_string(w));
      return 0;
    case WM_DEVICECHANGE: {
      const auto* head = reinterpret_cast<const DEV_BROADCAST_HDR*>(l);
      // The header is checked before the cast to the longer structure: a null, short or
      // non-devnode notice is logged with "?" and its node is never read.
      if (!head || head->dbch_size < sizeof(DEV_BROADCAST_DEVNODE) || head->dbch_devicetype != DBT_DEVTYP_DEVNODE) {
        Log("device " + std::to_string(w) + " ?");
        return TRUE;
      }
      const DWORD node = reinterpret_cast<const DEV_BROADCAST_DEVNODE*>(l)->dbcd_devnode;
      char name[16];
      std::snprintf(name, sizeof name, "%X", static_cast<unsigned>(node));
      const std::string hardware = Text(HKEY_DYN_DATA, std::string("Config Manager\\Enum\\") + name, "HardWareKey");
      Log("device " + std::to_string(w) + " " + name + " " + hardware + " " +
          Text(HKEY_LOCAL_MACHINE, "Enum\\" + hardware, "DeviceDesc"));
      return TRUE;
    }
    default:
      return DefWindowProcA(h, msg, w, l);
  }
}

void RegisterListener() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = ListenerProc;
  wc.lpszClassName = kListenerClass;
  RegisterClassA(&wc);
}

// A top-level window that logs the notices it gets; args: its name, "refuse" to hold the session.
QZTEST_CHILD_ROLE(listener) {
  g_name = args.at(0);
  g_refuse = args.size() > 1 && args[1] == "refuse";
  RegisterListener();
  HWND w = CreateWindowExA(0, kListenerClass, g_name.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                           nullptr, nullptr);
  if (!w) return 10;
  Log("ready");
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  return 0;
}

// Polls about every millisecond, for ten seconds or a little more, and searches the whole log, so
// text written before the call counts too.
bool WaitFor(const std::string& who, const std::string& text) {
  for (int i = 0; i < 10000; ++i) {
    if (ReadLog(who).find(text) != std::string::npos) return true;
    usleep(1000);
  }
  return false;
}

class Listeners : public testing::Test {
 protected:
  void Start(const std::string& name, bool refuse = false) {
    std::vector<std::string> args = {name};
    if (refuse) args.push_back("refuse");
    // The tests reuse the name "a" and the log is only appended to, so a "ready" left by an
    // earlier listener would end the wait below at once.
    unlink(LogPath(name).c_str());
    // The position in pids_ follows the order of the Start calls; Running and KilledByTheSystem
    // take that index.
    pids_.push_back(qztest::SpawnSelf("listener", args));
    ASSERT_TRUE(WaitFor(name, "ready")) << name;
    for (int i = 0; i < 5000 && !FindWindowA(kListenerClass, name.c_str()); ++i) usleep(1000);
    ASSERT_NE(FindWindowA(kListenerClass, name.c_str()), nullptr);
  }
  void TearDown() override {
    for (int pid : pids_) {
      if (pid <= 1) continue;  // reaped already: never a pid the system reads as "every process"
      kill(pid, SIGKILL);
      qztest::WaitChild(pid);
    }
  }
  // Whether the child has ended, and by SIGKILL.
  bool KilledByTheSystem(size_t i) {
    int status = 0;
    for (int n = 0; n < 5000; ++n) {
      if (waitpid(pids_[i], &status, WNOHANG) == pids_[i]) {
        // Zero marks the child as reaped, so TearDown neither signals nor waits for it again. A
        // child still running when the tries run out keeps its pid and is left to TearDown.
        pids_[i] = 0;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      }
      usleep(1000);
    }
    return false;
  }
  // With WNOHANG, waitpid answers 0 while the child exists and has not ended.
  bool Running(size_t i) { return waitpid(pids_[i], nullptr, WNOHANG) == 0; }
  std::vector<int> pids_;
};

TEST_F(Listeners, ScreenSaverSettingsAreKeptPerRootAndTheirChangeIsTold) {
  Start("a");
  struct Row {
    UINT get, set;
    BOOL initial;
  } rows[] = {
      {SPI_GETSCREENSAVEACTIVE, SPI_SETSCREENSAVEACTIVE, TRUE},
      {SPI_GETLOWPOWERACTIVE, SPI_SETLOWPOWERACTIVE, FALSE},
      {SPI_GETPOWEROFFACTIVE, SPI_SETPOWEROFFACTIVE, FALSE},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.get);
    // 7 is neither TRUE nor FALSE, so a get that succeeds without writing the value fails the next
    // check.
    BOOL value = 7;
    ASSERT_TRUE(SystemParametersInfoA(r.get, 0, &value, 0));
    EXPECT_EQ(value, r.initial);
    ASSERT_TRUE(SystemParametersInfoA(r.set, !r.initial, nullptr, 0));
    ASSERT_TRUE(SystemParametersInfoA(r.get, 0, &value, 0));
    EXPECT_EQ(value, !r.initial);
    EXPECT_FALSE(SystemParametersInfoA(r.get, 0, nullptr, 0));
  }
  // Not saved unless asked: the session's value goes with the session, the saved one stays.
  EXPECT_EQ(Text(HKEY_CURRENT_USER, "Control Panel\\Desktop", "ScreenSaveActive"), "-");
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, SPIF_UPDATEINIFILE | SPIF_SENDWININICHANGE));
  EXPECT_EQ(Text(HKEY_CURRENT_USER, "Control Panel\\Desktop", "ScreenSaveActive"), "1");
  // 17 is SPI_SETSCREENSAVEACTIVE, which the notice carries as its wParam.
  EXPECT_TRUE(WaitFor("a", "ini 17 0")) << ReadLog("a");
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, 0));
  BOOL value = TRUE;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &value, 0));
  EXPECT_FALSE(value);
  // A notice from the last set, or from the silent sets in the loop, would put another "ini" line
  // right after this one.
  EXPECT_EQ(ReadLog("a").find("ini 17 0\nini"), std::string::npos) << "no notice without SPIF_SENDWININICHANGE";
}

TEST_F(Listeners, DevicesArriveAndGoWithTheirNodesReadableDuringTheNotice) {
  Start("a");
  HKEY key = nullptr;
  // Refused even though full access is asked for; nodes come and go only through ArriveDevice and
  // RemoveDevice here.
  EXPECT_EQ(RegCreateKeyExA(HKEY_DYN_DATA, "Config Manager\\Enum\\1", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_ACCESS_DENIED)
      << "programs cannot write device nodes";

  DWORD node = 0;
  LONG error = 0;
  ASSERT_TRUE(qz::user::ArriveDevice("Stand-in Camera", &node, &error)) << error;
  EXPECT_EQ(node, 1u);
  // 32768 is DBT_DEVICEARRIVAL (0x8000), logged in decimal, while the node after it is in
  // hexadecimal.
  EXPECT_TRUE(WaitFor("a", "device 32768 1 Root\\Stand-in\\0000 Stand-in Camera")) << ReadLog("a");
  // The name differs only in case and still counts as the device already present.
  EXPECT_FALSE(qz::user::ArriveDevice("stand-in camera", nullptr, &error));
  EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(qz::user::ArriveDevice("Second Device", &node));
  EXPECT_EQ(node, 2u);

  ASSERT_TRUE(qz::user::RemoveDevice("Stand-in Camera", &node));
  EXPECT_EQ(node, 1u);
  // 32772 is DBT_DEVICEREMOVECOMPLETE (0x8004). The key and description in the line show that the
  // node could still be read during the notice, though it is gone once RemoveDevice has returned.
  EXPECT_TRUE(WaitFor("a", "device 32772 1 Root\\Stand-in\\0000 Stand-in Camera")) << ReadLog("a");
  EXPECT_EQ(Text(HKEY_DYN_DATA, "Config Manager\\Enum\\1", "HardWareKey"), "-") << "the node is gone";
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, "Enum\\Root\\Stand-in\\0000", "DeviceDesc"), "Stand-in Camera")
      << "a known device's key stays";
  EXPECT_FALSE(qz::user::RemoveDevice("Stand-in Camera", nullptr, &error));
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);

  // It comes back under its own key, at the lowest free node.
  ASSERT_TRUE(qz::user::ArriveDevice("Stand-in Camera", &node));
  // Node 2 is still held by the second device, so the lowest free one is 1 again.
  EXPECT_EQ(node, 1u);
  const auto nodes = qz::registry::DeviceNodes();
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].hardwareKey, "Root\\Stand-in\\0000");
  EXPECT_EQ(nodes[1].hardwareKey, "Root\\Stand-in\\0001");
  qz::user::RemoveDevice("Stand-in Camera");
  qz::user::RemoveDevice("Second Device");
}

TEST_F(Listeners, ALogOffRefusedByOneWindowLeavesEveryProcessRunning) {
  Start("a");
  Start("b", true);
  const qz::user::LogOffOutcome outcome = qz::user::LogOff();
  EXPECT_FALSE(outcome.ended);
  EXPECT_EQ(outcome.refusedBy, FindWindowA(kListenerClass, "b"));
  // The window that refused is told the outcome as well: WM_ENDSESSION with wParam 0 follows its
  // own query.
  EXPECT_TRUE(WaitFor("b", "query logoff\nend 0")) << ReadLog("b");
  // "a" was asked only when it came before "b"; whoever was asked learns the session goes on.
  const std::string a = ReadLog("a");
  EXPECT_TRUE(a.find("query") == std::string::npos || a.find("query logoff\nend 0") != std::string::npos) << a;
  EXPECT_TRUE(Running(0));
  EXPECT_TRUE(Running(1));
}

TEST_F(Listeners, ALogOffEveryoneAgreesToEndsTheirProcesses) {
  Start("a");
  Start("b");
  const qz::user::LogOffOutcome outcome = qz::user::LogOff();
  EXPECT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.asked, 2u);
  EXPECT_EQ(outcome.endedProcesses.size(), 2u);
  // A listener that left its message loop would exit with a status instead, so death by SIGKILL
  // tells the two apart.
  EXPECT_TRUE(KilledByTheSystem(0));
  EXPECT_TRUE(KilledByTheSystem(1));
  // No polling is needed: the process has been reaped, so its log is complete, and "end 1" must
  // have been written before the kill.
  EXPECT_NE(ReadLog("a").find("query logoff\nend 1\n"), std::string::npos) << ReadLog("a");
  EXPECT_NE(ReadLog("b").find("query logoff\nend 1\n"), std::string::npos) << ReadLog("b");
}

}  // namespace
