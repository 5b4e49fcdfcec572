// A second process of the session sends and posts every message class the platform knows to a host
// with a top-level window, a dialog and each kind of control: nothing whose arguments may be pointers
// reaches a window, the sender is told so, and the host survives and answers throughout.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_env.h"
#include "user/commctrl.h"
#include "user/user.h"

namespace {

const UINT kPing = RegisterWindowMessageA("Velor Probe Ping");
const UINT kRegistered = RegisterWindowMessageA("Velor Probe Registered");
constexpr WPARAM kMagicW = 0x5EED0F0D;
constexpr LPARAM kMagicL = 0x7EA5A000;  // an address in no process: a control writing there would crash

// What may reach a window of another process, written out here apart from the platform's table.
bool MayArrive(UINT msg, bool control) {
  static const std::set<UINT> kScalar = {WM_NULL,        WM_GETTEXTLENGTH,
                                         WM_CLOSE,       0x0011 /* WM_QUERYENDSESSION */,
                                         WM_QUIT,        0x0016 /* WM_ENDSESSION */,
                                         WM_ACTIVATEAPP, WM_CANCELMODE,
                                         WM_COPYDATA,    WM_COMMAND,
                                         WM_SYSCOMMAND};
  if (kScalar.count(msg)) return true;
  if (msg >= 0x0100 && msg <= 0x0107) return true;  // keys
  if (msg >= 0x0201 && msg <= 0x0209) return true;  // mouse buttons
  if (msg == 0x03D0 || msg == 0x03D1) return true;  // the mixer's line and control changes
  if (msg >= WM_USER && msg < 0x8000) return !control;
  return msg >= 0x8000 && msg <= 0xFFFF;
}

// Every class of message: the window manager's, edit, list box, combo box, button, scroll bar, static,
// menu and dialog ones (all below WM_USER), the common controls' (trackbar, tooltip, animation from
// WM_USER, tab at 0x1300), the application's and registered ones, and ids past the last.
std::vector<UINT> ProbeMessages() {
  std::vector<UINT> out;
  for (UINT m = 0; m < WM_USER + 0x80; ++m) out.push_back(m);
  for (UINT m = TCM_FIRST; m < TCM_FIRST + 0x40; ++m) out.push_back(m);
  for (UINT m : {0x8000u, 0x8001u, 0xBFFFu, kRegistered, 0x10000u, 0xFFFFFFFFu}) out.push_back(m);
  return out;
}

// Each window's delivered probe messages; the probe's own arguments mark them apart from the host's.
std::map<HWND, std::set<UINT>> g_delivered;
std::map<HWND, WNDPROC> g_original;

LRESULT RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (wParam == kMagicW) {
    g_delivered[hwnd].insert(msg);
    return 0;  // recorded, not acted on: the host keeps its windows whatever arrives
  }
  if (msg == kPing) return 0x600D;
  return CallWindowProcA(g_original[hwnd], hwnd, msg, wParam, lParam);
}

LRESULT HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

std::string Marker() { return qztest::Root() + "/probe-done"; }

// The probe: args are the ping target, then pairs of a window and whether it is a control.
QZTEST_CHILD_ROLE(probe) {
  if (args.size() < 3) return 10;
  const auto handle = [](const std::string& s) {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoul(s)));
  };
  const HWND host = handle(args[0]);
  std::ostringstream failures;
  auto alive = [&](const char* after, UINT msg) {
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutA(host, kPing, 0, 0, SMTO_NORMAL, 10000, &answer) || answer != 0x600D) {
      failures << "no answer after " << after << " " << msg << "\n";
      return false;
    }
    return true;
  };
  std::vector<BYTE> bytes(8, 1);
  for (size_t i = 1; i + 1 < args.size(); i += 2) {
    const HWND w = handle(args[i]);
    const bool control = args[i + 1] == "1";
    int sinceCheck = 0;
    for (UINT msg : ProbeMessages()) {
      COPYDATASTRUCT cds{1, static_cast<DWORD>(bytes.size()), bytes.data()};
      const LPARAM lParam = msg == WM_COPYDATA ? reinterpret_cast<LPARAM>(&cds) : kMagicL;
      DWORD_PTR result = 0;
      SetLastError(0);
      const bool sent = SendMessageTimeoutA(w, msg, kMagicW, lParam, SMTO_NORMAL, 10000, &result) != 0;
      const DWORD sendError = GetLastError();
      SetLastError(0);
      const bool posted = PostMessageA(w, msg, kMagicW, kMagicL) != FALSE;
      const DWORD postError = GetLastError();
      const bool may = MayArrive(msg, control);
      if (sent != may || (!may && sendError != ERROR_INVALID_PARAMETER)) {
        failures << "send " << msg << " to " << args[i] << ": " << sent << " error " << sendError << "\n";
      }
      const bool postable = may && msg != WM_COPYDATA;
      // A post the receiver refuses is not always known to the sender; one refused here always is.
      if ((postable && !posted) || (!posted && postError != ERROR_INVALID_PARAMETER) ||
          (posted && !postable && msg < WM_USER)) {
        failures << "post " << msg << " to " << args[i] << ": " << posted << " error " << postError << "\n";
      }
      if (++sinceCheck == 64) {
        sinceCheck = 0;
        if (!alive("message", msg)) break;
      }
    }
    alive("window", 0);
  }
  const std::string tmp = Marker() + ".tmp";
  std::ofstream(tmp) << failures.str();
  rename(tmp.c_str(), Marker().c_str());
  return failures.str().empty() ? 0 : 20;
}

TEST(CrossProcessProbe, NothingThatMayCarryAPointerReachesAnyWindowAndTheHostAnswers) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = HostProc;
  wc.lpszClassName = "ProbeHost";
  ASSERT_NE(RegisterClassA(&wc), 0);
  InitCommonControls();
  HWND host =
      CreateWindowExA(0, "ProbeHost", "Host", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  struct Made {
    HWND hwnd;
    bool control;
  };
  std::vector<Made> windows = {{host, false}};
  HWND dialog = CreateWindowExA(0, "#32770", "Dialog", WS_POPUP, 0, 0, 200, 100, host, nullptr, nullptr, nullptr);
  ASSERT_NE(dialog, nullptr);
  windows.push_back({dialog, false});
  const char* controls[] = {"EDIT",   "LISTBOX",      "COMBOBOX",      "BUTTON",      "SCROLLBAR",
                            "STATIC", WC_TABCONTROLA, TRACKBAR_CLASSA, ANIMATE_CLASSA};
  int id = 100;
  for (const char* cls : controls) {
    HWND c = CreateWindowExA(0, cls, "", WS_CHILD | WS_VISIBLE, 0, 0, 80, 20, dialog,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(++id)), nullptr, nullptr);
    ASSERT_NE(c, nullptr) << cls;
    windows.push_back({c, true});
  }
  HWND tip = CreateWindowExA(0, TOOLTIPS_CLASSA, "", WS_POPUP, 0, 0, 0, 0, host, nullptr, nullptr, nullptr);
  ASSERT_NE(tip, nullptr);
  windows.push_back({tip, true});
  std::vector<std::string> args = {std::to_string(reinterpret_cast<uintptr_t>(host))};
  for (const Made& m : windows) {
    g_original[m.hwnd] =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrA(m.hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordingProc)));
    args.push_back(std::to_string(reinterpret_cast<uintptr_t>(m.hwnd)));
    args.push_back(m.control ? "1" : "0");
  }

  unlink(Marker().c_str());
  const int child = qztest::SpawnSelf("probe", args);
  bool done = false;
  for (int i = 0; i < 60000 && !done; ++i) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    done = access(Marker().c_str(), F_OK) == 0;
    if (!done) MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
  }
  ASSERT_TRUE(done);
  // Every post the probe made came before its last answered send.
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  const int status = qztest::WaitChild(child);
  std::ifstream in(Marker());
  const std::string failures((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << failures;
  for (const Made& w : windows) {
    std::set<UINT> expected;
    for (UINT msg : ProbeMessages()) {
      if (MayArrive(msg, w.control)) expected.insert(msg);
    }
    EXPECT_EQ(g_delivered[w.hwnd], expected) << "window " << w.hwnd;
    EXPECT_TRUE(IsWindow(w.hwnd));
  }
  DestroyWindow(tip);
  DestroyWindow(host);
}

}  // namespace
