// Windows and messages between two real processes of one session: finding another process's
// window, WM_COPYDATA, restoring it and making its pop-up the foreground window, registered ids,
// sends to a hung or a dead process, a send loop, posts from processes that end at once, the checks
// the message socket makes, and windows of two threads that read their requests themselves.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/environment.h"
#include "kernel/clock.h"
#include "kernel/process.h"
#include "kernel/sync.h"
#include "kernel/threads.h"
#include "session/msgrecord.h"
#include "test_env.h"
#include "user/sender.h"
#include "user/user.h"

extern char** environ;

namespace {

// Made while static objects are built, in the parent and in every child: one session, one id.
const UINT kWakeMessage = RegisterWindowMessageA("Velor Ombrel Wake Up");

constexpr const char* kAppClass = "VelorOmbrelMain";
constexpr const char* kAppProperty = "VelorOmbrelApplication";
constexpr ULONG_PTR kRecordTag = 224;
constexpr DWORD kRecordSize = 260;
constexpr UINT kLoop = WM_USER + 1;  // answered by sending kLoopBack to the window in wParam
constexpr UINT kLoopBack = WM_USER + 2;
constexpr UINT kPosted = WM_USER + 3;
constexpr UINT kNotified = WM_USER + 4;
constexpr UINT kDie = WM_USER + 5;  // the receiving process ends while the sender waits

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

// A hidden top-level window of its own class (registered on first use).
HWND WindowWithProc(const char* className, WNDPROC proc) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = className;
  RegisterClassA(&wc);
  return CreateWindowExA(0, className, "", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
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
  HWND main = CreateWindowExA(0, kAppClass, "Ombrel", WS_OVERLAPPEDWINDOW, 10, 10, 400, 300, nullptr, nullptr, nullptr,
                              nullptr);
  if (!main || !SetPropA(main, kAppProperty, reinterpret_cast<HANDLE>(1))) return 10;
  ShowWindow(main, SW_SHOWMINNOACTIVE);
  HWND popup = CreateWindowExA(0, kAppClass, "Ombrel call", WS_POPUP | WS_CAPTION, 50, 50, 200, 100, main, nullptr,
                               nullptr, nullptr);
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
  HWND w = CreateWindowExA(0, kAppClass, "Hung", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                           nullptr, nullptr);
  if (!w) return 10;
  WriteMarker("ready", std::to_string(ValueOf(w)));
  return AwaitMarker("go") ? 0 : 11;
}

// The same, its clock moved on past the time after which a thread that does not look counts as hung.
QZTEST_CHILD_ROLE(stalled) {
  qz::Clock::SetMode(qz::ClockMode::Manual);
  RegisterAppClass();
  HWND w = CreateWindowExA(0, kAppClass, "Stalled", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                           nullptr, nullptr);
  if (!w) return 10;
  qz::Clock::Advance(6000);
  WriteMarker("ready", std::to_string(ValueOf(w)));
  return AwaitMarker("go") ? 0 : 11;
}

// A window that serves messages until told to stop.
QZTEST_CHILD_ROLE(serve) {
  RegisterAppClass();
  HWND w = CreateWindowExA(0, kAppClass, "Serving", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                           nullptr, nullptr);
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
  HWND top = nullptr;
  EnumWindows(
      [](HWND h, LPARAM lp) -> BOOL {
        *reinterpret_cast<HWND*>(lp) = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&top));
  EXPECT_EQ(top, popup) << "the foreground window is on top of the session's z-order";
  SetLastError(0);
  EXPECT_FALSE(DestroyWindow(main)) << "only its own thread destroys a window";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  SetLastError(0);
  EXPECT_EQ(SendMessageA(main, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("x")), 0) << "its argument is a pointer";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(PostMessageA(main, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  WriteMarker("go", "1");
  EXPECT_EQ(ExitStatus(child), 0);
}

// Registers a clipboard format and adds a global atom; the parent deletes the atom.
QZTEST_CHILD_ROLE(atoms) {
  const UINT format = RegisterClipboardFormatA("Velor Shared Clip");
  const ATOM atom = GlobalAddAtomA("Velor Global Name");
  if (!format || !atom) return 10;
  WriteMarker("ready", std::to_string(format) + " " + std::to_string(atom));
  if (!AwaitMarker("go")) return 11;
  char name[32];
  return GlobalGetAtomNameA(atom, name, sizeof name) == 0 ? 0 : 20;
}

TEST_F(CrossProcess, AtomsAreTheSessionsAndKeepTheFirstSpelling) {
  for (const char* name : {"Velor.Parent.Only.A", "Velor.Parent.Only.B"}) ASSERT_NE(RegisterClipboardFormatA(name), 0u);
  ASSERT_NE(GlobalAddAtomA("Velor.Parent.Only.Atom"), 0);
  int child = 0;
  const auto ready = StartRole("atoms", child);
  ASSERT_EQ(ready.size(), 2u);
  const UINT format = static_cast<UINT>(ready[0]);
  const ATOM atom = static_cast<ATOM>(ready[1]);
  EXPECT_EQ(RegisterClipboardFormatA("VELOR SHARED CLIP"), format);
  char name[32] = {};
  EXPECT_EQ(GetClipboardFormatNameA(format, name, sizeof name), 17);
  EXPECT_STREQ(name, "Velor Shared Clip");
  EXPECT_EQ(GlobalFindAtomA("velor global name"), atom);
  EXPECT_EQ(GlobalDeleteAtom(atom), 0) << "the other process's one add is undone here";
  WriteMarker("go", "1");
  EXPECT_EQ(ExitStatus(child), 0);
}

TEST_F(CrossProcess, SendsLoopBetweenTheProcessesAndComplete) {
  RegisterAppClass();
  HWND mine =
      CreateWindowExA(0, kAppClass, "Mine", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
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

// Only the receiving process knows its thread is hung: asked to, it refuses the send at once, where a
// send that may wait takes its whole time-out.
TEST_F(CrossProcess, SendThatAbortsIfHungToAHungProcessFailsAtOnce) {
  int child = 0;
  const auto ready = StartRole("stalled", child);
  ASSERT_EQ(ready.size(), 1u);
  const HWND w = HwndOf(ready[0]);
  DWORD_PTR result = 99;
  const char text[] = "report";
  COPYDATASTRUCT data{7, sizeof text, const_cast<char*>(text)};
  for (UINT msg : {static_cast<UINT>(WM_USER), static_cast<UINT>(WM_COPYDATA)}) {
    const LPARAM lParam = msg == WM_COPYDATA ? reinterpret_cast<LPARAM>(&data) : 0;
    DWORD before = GetTickCount();
    SetLastError(0);
    EXPECT_FALSE(SendMessageTimeoutA(w, msg, 0, lParam, SMTO_ABORTIFHUNG, 30000, &result));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_LT(GetTickCount() - before, 10000u) << "refused without waiting for the time-out";
    before = GetTickCount();
    EXPECT_FALSE(SendMessageTimeoutA(w, msg, 0, lParam, SMTO_NORMAL, 300, &result));
    EXPECT_GE(GetTickCount() - before, 300u) << "without the flag the send waits";
  }
  WriteMarker("go", "1");
  EXPECT_EQ(ExitStatus(child), 0);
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

// Posts a handful of messages and ends at once, before the receiver has looked at its connection.
constexpr UINT kCounted = WM_USER + 10;
constexpr int kPostsEach = 10;

QZTEST_CHILD_ROLE(post_and_exit) {
  if (args.size() != 2) return 10;
  const HWND to = HwndOf(std::stoul(args[0]));
  for (int i = 0; i < kPostsEach; ++i) {
    if (!PostMessageA(to, kCounted, std::stoul(args[1]), i)) return 11;
  }
  _exit(0);
}

int g_counted = 0;
LRESULT CountPostsProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kCounted) ++g_counted;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(CrossProcess, PostsFromProcessesThatEndAtOnceAreAllDelivered) {
  HWND w = WindowWithProc("CountPosts", CountPostsProc);
  ASSERT_NE(w, nullptr);
  constexpr int kProcesses = 20;
  std::vector<int> children;
  for (int i = 0; i < kProcesses; ++i)
    children.push_back(qztest::SpawnSelf("post_and_exit", {std::to_string(ValueOf(w)), std::to_string(i)}));
  // Each ends as soon as its posts are out, often before this process has accepted its connection.
  for (int pid : children) EXPECT_EQ(ExitStatus(pid), 0);
  EXPECT_TRUE(PumpUntil([] { return g_counted == kProcesses * kPostsEach; })) << g_counted << " delivered";
  DestroyWindow(w);
}

// The checks of the message socket, as a peer process would meet them. This process connects to its
// own socket (it is a known process of its session) and follows every bad record with a good one, so
// the good one's reply shows that the bad one got its answer, or none, and nothing more.
std::vector<UINT> g_delivered;
constexpr UINT kSentinel = WM_USER + 9;

LRESULT CountingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COPYDATA || msg >= WM_USER || msg == WM_SETTEXT || msg == WM_GETTEXT) {
    g_delivered.push_back(msg);
    if (msg == kSentinel) return 77;
    if (msg == WM_COPYDATA) return TRUE;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

int ConnectToSocketOf(const std::string& session, int pid) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  const std::string name = "qz30-" + session + "-" + std::to_string(pid);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

using Bytes = std::vector<uint8_t>;
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

Bytes SendRecord(HWND to, UINT msg, uint32_t id, Bytes data = {}) {
  qz::session::MessageRecord r;
  r.kind = qz::session::RecordKind::Send;
  r.requestId = id;
  r.hwnd = static_cast<uint32_t>(ValueOf(to));
  r.message = msg;
  r.copyDataTag = 5;
  r.data = std::move(data);
  return qz::session::EncodeRecord(r);
}

struct BadRecord {
  const char* what;
  Bytes (*make)(HWND to);
  bool answered;  // the sender gets a reply (with `status`)
  DWORD status;
  UINT delivered;  // what reaches the window (0: nothing)
};

const BadRecord kBadRecords[] = {
    {"well-formed copy data", [](HWND to) { return SendRecord(to, WM_COPYDATA, 1, Bytes(40, 1)); }, true, 0,
     WM_COPYDATA},
    {"copy data shorter than its length",
     [](HWND to) {
       Bytes b = SendRecord(to, WM_COPYDATA, 1, Bytes(100, 1));
       Put32(b, 48, 260);
       return b;
     },
     true, ERROR_INVALID_PARAMETER, 0},
    {"copy data longer than its length",
     [](HWND to) {
       Bytes b = SendRecord(to, WM_COPYDATA, 1, Bytes(20, 1));
       Put32(b, 48, 10);
       return b;
     },
     true, ERROR_INVALID_PARAMETER, 0},
    {"bytes on a message that carries none", [](HWND to) { return SendRecord(to, WM_USER, 1, Bytes(4, 1)); }, true,
     ERROR_INVALID_PARAMETER, 0},
    {"a message whose arguments are pointers", [](HWND to) { return SendRecord(to, WM_SETTEXT, 1); }, true,
     ERROR_INVALID_PARAMETER, 0},
    {"a posted pointer message",
     [](HWND to) {
       Bytes b = SendRecord(to, WM_GETTEXT, 1);
       b[6] = static_cast<uint8_t>(qz::session::RecordKind::Post);
       return b;
     },
     true, ERROR_INVALID_PARAMETER, 0},
    {"a posted pointer message without an id, so without an answer",
     [](HWND to) {
       Bytes b = SendRecord(to, WM_GETTEXT, 0);
       b[6] = static_cast<uint8_t>(qz::session::RecordKind::Post);
       return b;
     },
     false, 0, 0},
    {"posted copy data",
     [](HWND to) {
       Bytes b = SendRecord(to, WM_COPYDATA, 1);
       b[6] = static_cast<uint8_t>(qz::session::RecordKind::Post);
       return b;
     },
     true, ERROR_INVALID_PARAMETER, 0},
    {"an unknown kind",
     [](HWND to) {
       Bytes b = SendRecord(to, WM_USER, 1);
       b[6] = 9;
       return b;
     },
     false, 0, 0},
    {"another magic",
     [](HWND to) {
       Bytes b = SendRecord(to, WM_USER, 1);
       b[0] ^= 0xFF;
       return b;
     },
     false, 0, 0},
    {"another version",
     [](HWND to) {
       Bytes b = SendRecord(to, WM_USER, 1);
       b[4] = 2;
       return b;
     },
     false, 0, 0},
    {"shorter than a header",
     [](HWND to) {
       Bytes b = SendRecord(to, WM_USER, 1);
       b.resize(20);
       return b;
     },
     false, 0, 0},
    {"longer than any record",
     [](HWND to) { return SendRecord(to, WM_COPYDATA, 1, Bytes(qz::session::kMaxCopyData + 1, 1)); }, false, 0, 0},
    {"a reply nobody asked for",
     [](HWND to) {
       Bytes b = SendRecord(to, WM_USER, 1);
       b[6] = static_cast<uint8_t>(qz::session::RecordKind::Reply);
       return b;
     },
     false, 0, 0},
    {"a window of no process here", [](HWND) { return SendRecord(HwndOf(0x3FFF), WM_USER, 1); }, true,
     ERROR_INVALID_WINDOW_HANDLE, 0},
};

struct Reply {
  uint32_t id;
  DWORD status;
  uint64_t result;
};

// Reads the replies that came on `fd` so far.
void ReadReplies(int fd, std::vector<Reply>& out) {
  uint8_t buf[256];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return;
    qz::session::MessageRecord r;
    if (qz::session::ParseRecord(buf, static_cast<size_t>(n), r) == qz::session::RecordError::None &&
        r.kind == qz::session::RecordKind::Reply) {
      out.push_back(Reply{r.requestId, r.status, r.lParam});
    }
  }
}

TEST(MessageSocket, RefusesBadRecordsBeforeReadingThemAndStaysUsable) {
  HWND w = WindowWithProc("CountingWindow", CountingProc);
  ASSERT_NE(w, nullptr);
  const int fd = ConnectToSocketOf(qz::SessionId(), getpid());
  ASSERT_GE(fd, 0);
  uint32_t sentinelId = 100;
  for (const BadRecord& row : kBadRecords) {
    SCOPED_TRACE(row.what);
    g_delivered.clear();
    const Bytes bad = row.make(w);
    ASSERT_EQ(send(fd, bad.data(), bad.size(), 0), static_cast<ssize_t>(bad.size()));
    const Bytes good = SendRecord(w, kSentinel, ++sentinelId);
    ASSERT_EQ(send(fd, good.data(), good.size(), 0), static_cast<ssize_t>(good.size()));
    std::vector<Reply> replies;
    ASSERT_TRUE(PumpUntil([&] {
      ReadReplies(fd, replies);
      return !replies.empty() && replies.back().id == sentinelId;
    }));
    std::vector<UINT> expected;
    if (row.delivered) expected.push_back(row.delivered);
    expected.push_back(kSentinel);
    EXPECT_EQ(g_delivered, expected);
    ASSERT_EQ(replies.size(), row.answered ? 2u : 1u);
    if (row.answered) {
      EXPECT_EQ(replies[0].id, 1u);
      EXPECT_EQ(replies[0].status, row.status);
    }
    EXPECT_EQ(replies.back().status, 0u);
    EXPECT_EQ(replies.back().result, 77u);
  }
  close(fd);
  DestroyWindow(w);
}

// A window procedure that answers early with ReplyMessage frees another process's sender with that
// answer, and its return value sends nothing more.
LRESULT EarlyReplyProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kSentinel) {
    EXPECT_TRUE(ReplyMessage(5));
    EXPECT_FALSE(ReplyMessage(6));
    return 9;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST(MessageSocket, AnEarlyReplyIsTheOnlyAnswerTheSenderGets) {
  HWND w = WindowWithProc("EarlyReplyWindow", EarlyReplyProc);
  ASSERT_NE(w, nullptr);
  const int fd = ConnectToSocketOf(qz::SessionId(), getpid());
  ASSERT_GE(fd, 0);
  const Bytes record = SendRecord(w, kSentinel, 1);
  ASSERT_EQ(send(fd, record.data(), record.size(), 0), static_cast<ssize_t>(record.size()));
  std::vector<Reply> replies;
  ASSERT_TRUE(PumpUntil([&] {
    ReadReplies(fd, replies);
    return !replies.empty();
  }));
  // A second send behind it shows that nothing else came for the first.
  const Bytes next = SendRecord(w, kSentinel, 2);
  ASSERT_EQ(send(fd, next.data(), next.size(), 0), static_cast<ssize_t>(next.size()));
  ASSERT_TRUE(PumpUntil([&] {
    ReadReplies(fd, replies);
    return replies.size() >= 2;
  }));
  ASSERT_EQ(replies.size(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(replies[i].id, i + 1);
    EXPECT_EQ(replies[i].status, 0u);
    EXPECT_EQ(replies[i].result, 5u);
  }
  close(fd);
  DestroyWindow(w);
}

// Replies that find the peer's socket full wait and follow as it reads: none lost, none twice.
TEST(MessageSocket, RepliesThatFindTheSocketFullFollowOnceThePeerReads) {
  HWND w = WindowWithProc("CountingWindow", CountingProc);
  ASSERT_NE(w, nullptr);
  const int fd = ConnectToSocketOf(qz::SessionId(), getpid());
  ASSERT_GE(fd, 0);
  // Well past what the socket holds, below the cut-off.
  constexpr uint32_t kSends = 2000;
  for (uint32_t id = 1; id <= kSends; ++id) {
    const Bytes record = SendRecord(w, kSentinel, id);
    ssize_t sent;
    while ((sent = send(fd, record.data(), record.size(), MSG_DONTWAIT | MSG_NOSIGNAL)) < 0 && errno == EAGAIN) {
      PumpUntil([] { return true; });
    }
    ASSERT_EQ(sent, static_cast<ssize_t>(record.size()));
    if (id % 64 == 0) PumpUntil([] { return true; });
  }
  std::vector<Reply> replies;
  const bool all = PumpUntil([&] {
    ReadReplies(fd, replies);
    return replies.size() >= kSends;
  });
  ASSERT_TRUE(all) << replies.size() << " replies";
  std::vector<bool> seen(kSends + 1, false);
  for (const Reply& r : replies) {
    ASSERT_TRUE(r.id >= 1 && r.id <= kSends && !seen[r.id]) << r.id;
    seen[r.id] = true;
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.result, 77u);
  }
  // Nothing more comes after all were answered.
  PumpUntil([] { return true; });
  ReadReplies(fd, replies);
  EXPECT_EQ(replies.size(), kSends);
  close(fd);
  DestroyWindow(w);
  g_delivered.clear();
}

// What a peer may leave with another process: posts the receiver does not take (its queue holds
// 10,000, then the sender is refused), notifies likewise, and replies it does not read (4,096 waiting, then it is cut off).
int PostUntilRefused(HWND to, int cap, DWORD& error) {
  for (int n = 0; n < cap; ++n) {
    if (!PostMessageA(to, WM_USER, 0, n)) {
      error = GetLastError();
      return n;
    }
  }
  return cap;
}

int NotifyUntilRefused(HWND to, int cap, DWORD& error) {
  for (int n = 0; n < cap; ++n) {
    if (!SendNotifyMessageA(to, WM_USER, 0, n)) {
      error = GetLastError();
      return n;
    }
  }
  return cap;
}

int SendUnreadUntilCutOff(HWND to, int cap, DWORD& error) {
  const int fd = ConnectToSocketOf(qz::SessionId(), getpid());
  if (fd < 0) return -1;
  int n = 0;
  for (; n < cap; ++n) {
    const Bytes record = SendRecord(to, kSentinel, static_cast<uint32_t>(n + 1));
    ssize_t sent;
    while ((sent = send(fd, record.data(), record.size(), MSG_DONTWAIT | MSG_NOSIGNAL)) < 0 && errno == EAGAIN) {
      PumpUntil([] { return true; });
    }
    if (sent < 0) break;
    if (n % 64 == 0) PumpUntil([] { return true; });  // the window answers; its replies stay unread
  }
  error = n < cap ? 1 : 0;  // 1: the connection was cut
  close(fd);
  return n;
}

TEST_F(CrossProcess, PostsAndUnreadRepliesBetweenProcessesAreBounded) {
  int child = 0;
  const auto ready = StartRole("hung", child);
  ASSERT_EQ(ready.size(), 1u);
  HWND mine = WindowWithProc("CountingWindow", CountingProc);
  ASSERT_NE(mine, nullptr);
  const struct {
    const char* what;
    int (*fill)(HWND to, int cap, DWORD& error);
    HWND to;
    int atLeast, atMost;
    DWORD error;
  } bounds[] = {
      {"posts to a thread that takes none", PostUntilRefused, HwndOf(ready[0]), 9990, 10000, ERROR_NOT_ENOUGH_QUOTA},
      {"notifies to a thread that takes none", NotifyUntilRefused, HwndOf(ready[0]), 9990, 10000,
       ERROR_NOT_ENOUGH_QUOTA},
      // Up to the bound waits in the outbox, a few hundred more in the socket.
      {"sends whose replies are never read", SendUnreadUntilCutOff, mine, 4096, 4096 + 2000, 1},
  };
  for (const auto& b : bounds) {
    SCOPED_TRACE(b.what);
    DWORD error = 0;
    const int taken = b.fill(b.to, 3 * b.atMost, error);
    EXPECT_GE(taken, b.atLeast);
    EXPECT_LE(taken, b.atMost);
    EXPECT_EQ(error, b.error);
  }
  WriteMarker("go", "1");
  EXPECT_EQ(ExitStatus(child), 0);
  DestroyWindow(mine);
}

constexpr UINT kBroadcastTest = WM_USER + 11;
constexpr int kBroadcastWindows = 6;
int g_broadcastsSeen = 0;

LRESULT BroadcastCountingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kBroadcastTest) ++g_broadcastsSeen;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Several top-level windows, serving until each has seen the broadcast.
QZTEST_CHILD_ROLE(many_windows) {
  for (int i = 0; i < kBroadcastWindows; ++i) {
    if (!WindowWithProc("BroadcastCounting", BroadcastCountingProc)) return 10;
  }
  WriteMarker("ready", std::to_string(getpid()));
  return PumpUntil([] { return g_broadcastsSeen == kBroadcastWindows; }) ? 0 : 11;
}

TEST_F(CrossProcess, BroadcastToAStoppedProcessWaitsOnceNotPerWindow) {
  int child = 0;
  const auto ready = StartRole("many_windows", child);
  ASSERT_EQ(ready.size(), 1u);
  ASSERT_EQ(kill(child, SIGSTOP), 0);
  const DWORD before = GetTickCount();
  EXPECT_TRUE(PostMessageA(HWND_BROADCAST, kBroadcastTest, 0, 0));
  // One confirmation wait (5 s) for the whole process; one per window would be six.
  EXPECT_LT(GetTickCount() - before, 2 * 5000u);
  ASSERT_EQ(kill(child, SIGCONT), 0);
  // The posts were only unconfirmed, not lost: every window gets its copy once the process runs.
  EXPECT_EQ(ExitStatus(child), 0);
}

// A process of another session: it makes a window of its own there, then knocks on the parent's
// socket with a well-formed record.
QZTEST_CHILD_ROLE(stranger) {
  if (args.size() != 3) return 10;
  RegisterAppClass();
  HWND own =
      CreateWindowExA(0, kAppClass, "Stranger", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  if (!own) return 11;
  const int fd = ConnectToSocketOf(args[0], std::stoi(args[1]));
  if (fd < 0) return 12;
  const Bytes record = SendRecord(HwndOf(std::stoul(args[2])), kSentinel, 1);
  // Refused: the connection is closed, before the record goes out or after.
  std::string outcome = "closed";
  if (send(fd, record.data(), record.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(record.size())) {
    pollfd p{fd, POLLIN, 0};
    uint8_t buf[256];
    if (poll(&p, 1, 10000) == 0)
      outcome = "kept waiting";
    else if (recv(fd, buf, sizeof buf, 0) > 0)
      outcome = "answered";
  }
  close(fd);
  const std::string marker = std::string(std::getenv("QZ_PARENT_ROOT")) + "/ready";
  std::ofstream(marker + ".tmp") << outcome << " " << ValueOf(own);
  rename((marker + ".tmp").c_str(), marker.c_str());
  return 0;
}

TEST_F(CrossProcess, ProcessOfAnotherSessionIsRefusedAndItsHandlesNameNothing) {
  HWND w = WindowWithProc("CountingWindow", CountingProc);
  ASSERT_NE(w, nullptr);
  g_delivered.clear();

  // Same program, same user, another root: another session.
  const std::string otherRoot = qztest::Root() + "/other-root";
  mkdir(otherRoot.c_str(), 0700);
  std::vector<std::string> envStore = {"QZ_ROOT=" + otherRoot, "QZ_PARENT_ROOT=" + qztest::Root()};
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "QZ_ROOT=", 8) != 0) envStore.emplace_back(*e);
  }
  std::vector<char*> env;
  for (auto& e : envStore) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argStore = {qztest::SelfPath(), "--qztest-role=stranger", qz::SessionId(),
                                       std::to_string(getpid()), std::to_string(ValueOf(w))};
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), env.data()), 0);

  ASSERT_TRUE(PumpUntil([] { return HasMarker("ready"); }));
  EXPECT_EQ(ExitStatus(child), 0);
  std::istringstream in(ReadMarker("ready"));
  std::string outcome;
  unsigned long foreign = 0;
  in >> outcome >> foreign;
  EXPECT_EQ(outcome, "closed");
  EXPECT_TRUE(g_delivered.empty());
  ASSERT_NE(foreign, 0u);
  const HWND other = HwndOf(foreign);
  EXPECT_FALSE(IsWindow(other));
  char text[16] = {};
  EXPECT_EQ(GetWindowTextA(other, text, sizeof text), 0);
  EXPECT_EQ(FindWindowA(kAppClass, "Stranger"), nullptr);
  DestroyWindow(w);
}

// Who sent or posted the message being handled: a receiver that acts only on its own process's
// messages must tell a post from another process from one of its own.
constexpr UINT kWhoPosted = WM_USER + 20;
constexpr UINT kWhoSent = WM_USER + 21;
std::vector<std::pair<UINT, DWORD>> g_senders;

LRESULT SenderProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kWhoPosted || msg == kWhoSent) {
    g_senders.emplace_back(msg, qz::user::SenderProcessId());
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

QZTEST_CHILD_ROLE(post_then_send) {
  if (args.size() != 1) return 10;
  const HWND to = HwndOf(std::stoul(args[0]));
  if (!PostMessageA(to, kWhoPosted, 0, 0)) return 11;
  SendMessageA(to, kWhoSent, 0, 0);
  return 0;
}

TEST_F(CrossProcess, TheSenderOfAPostedMessageIsThePostingProcess) {
  HWND w = WindowWithProc("SenderOfPosts", SenderProc);
  ASSERT_NE(w, nullptr);
  g_senders.clear();
  const int child = qztest::SpawnSelf("post_then_send", {std::to_string(ValueOf(w))});
  EXPECT_TRUE(PumpUntil([] { return g_senders.size() == 2; }));
  EXPECT_EQ(ExitStatus(child), 0);
  // A post of this process, and SenderProcessId outside any message, answer this process.
  ASSERT_TRUE(PostMessageA(w, kWhoPosted, 0, 0));
  EXPECT_TRUE(PumpUntil([] { return g_senders.size() == 3; }));
  ASSERT_EQ(g_senders.size(), 3u);
  // The child's post and send take separate paths, so either may be handled first.
  std::sort(g_senders.begin(), g_senders.begin() + 2);
  const std::vector<std::pair<UINT, DWORD>> expected{{kWhoPosted, static_cast<DWORD>(child)},
                                                     {kWhoSent, static_cast<DWORD>(child)},
                                                     {kWhoPosted, GetCurrentProcessId()}};
  EXPECT_EQ(g_senders, expected);
  EXPECT_EQ(qz::user::SenderProcessId(), GetCurrentProcessId());
  DestroyWindow(w);
}

}  // namespace

namespace {

// Two threads of one process each serve a window from GetMessage. Posts are logged per window; a
// send of kInOrder answers how many came, or -1 when one came out of order; kBusy keeps the thread in
// its procedure until the "go-on" marker appears.
constexpr UINT kLogged = WM_USER + 20;
constexpr UINT kInOrder = WM_USER + 21;
constexpr UINT kWhichThread = WM_USER + 22;
constexpr UINT kBusy = WM_USER + 23;

thread_local std::vector<WPARAM> t_logged;

LRESULT LoopProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kLogged:
      t_logged.push_back(wParam);
      return 0;
    case kInOrder:
      for (size_t i = 0; i < t_logged.size(); ++i) {
        if (t_logged[i] != i) return -1;
      }
      return static_cast<LRESULT>(t_logged.size());
    case kWhichThread:
      return static_cast<LRESULT>(GetCurrentThreadId());
    case kBusy:
      for (int i = 0; i < 20000 && !HasMarker("go-on"); ++i) usleep(1000);
      return 0;
    case WM_CLOSE:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

DWORD LoopThread(LPVOID out) {
  HWND w = WindowWithProc("XprocLoopWindow", LoopProc);
  __atomic_store_n(static_cast<HWND*>(out), w, __ATOMIC_RELEASE);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  return 0;
}

}  // namespace

QZTEST_CHILD_ROLE(two_loops) {
  HWND second = nullptr;
  HANDLE thread = CreateThread(nullptr, 0, LoopThread, &second, 0, nullptr);
  HWND first = WindowWithProc("XprocLoopWindow", LoopProc);
  for (int i = 0; i < 20000 && !__atomic_load_n(&second, __ATOMIC_ACQUIRE); ++i) usleep(1000);
  if (!thread || !first || !second) return 10;
  WriteMarker("ready", std::to_string(ValueOf(first)) + " " + std::to_string(ValueOf(second)));
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return 0;
}

TEST_F(CrossProcess, WindowsOfTwoThreadsGetEveryMessageInOrderAndPostsToBusyThreadsAreQueuedAtOnce) {
  unlink(Marker("go-on").c_str());
  int child = 0;
  const auto ready = StartRole("two_loops", child);
  ASSERT_EQ(ready.size(), 2u);
  const HWND w[2] = {HwndOf(ready[0]), HwndOf(ready[1])};
  // Each window is served by its own thread, whichever thread of that process read the request.
  const LRESULT tid0 = SendMessageA(w[0], kWhichThread, 0, 0);
  const LRESULT tid1 = SendMessageA(w[1], kWhichThread, 0, 0);
  EXPECT_NE(tid0, 0);
  EXPECT_NE(tid1, 0);
  EXPECT_NE(tid0, tid1);
  WPARAM next = 0;
  for (; next < 300; ++next) {
    ASSERT_TRUE(PostMessageA(w[0], kLogged, next, 0));
    ASSERT_TRUE(PostMessageA(w[1], kLogged, next, 0));
    if (next % 3 == 0) {
      ASSERT_EQ(SendMessageA(w[next % 2], kWhichThread, 0, 0), next % 2 ? tid1 : tid0);
    }
  }
  // Both threads held in their procedures: posts and notifies are still queued at once (a wait for
  // them would end in ERROR_TIMEOUT after 5 s), and served in order once the threads come back.
  ASSERT_TRUE(SendNotifyMessageA(w[0], kBusy, 0, 0));
  ASSERT_TRUE(SendNotifyMessageA(w[1], kBusy, 0, 0));
  for (int i = 0; i < 50; ++i, ++next) {
    ASSERT_TRUE(PostMessageA(w[0], kLogged, next, 0)) << GetLastError();
    ASSERT_TRUE(PostMessageA(w[1], kLogged, next, 0)) << GetLastError();
  }
  WriteMarker("go-on", "1");
  // A send is served ahead of the posts still queued, so it is asked until they are all in.
  for (HWND h : w) {
    LRESULT logged = 0;
    for (int i = 0; i < 20000 && (logged = SendMessageA(h, kInOrder, 0, 0)) >= 0 && logged < LRESULT(next); ++i)
      usleep(1000);
    EXPECT_EQ(logged, static_cast<LRESULT>(next));
  }
  PostMessageA(w[1], WM_CLOSE, 0, 0);
  PostMessageA(w[0], WM_CLOSE, 0, 0);
  EXPECT_EQ(ExitStatus(child), 0);
}
