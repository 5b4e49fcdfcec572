// The main dialog's frame over the program's own resource module: input swallowed while busy but help,
// Enter and Escape ignored, display changes never handled re-entrantly, minimise pausing video and
// restore re-enabling it, the snapshot view refusing to minimise, the first-show placement, hiding and
// showing, and the position kept at destroy. And the whole program: started as a user starts it, the
// dialog's children at the template's pixel rectangles, a headless picture, and a fresh process
// reading back what the closed one saved; the licence declined and accepted.
#include <gtest/gtest.h>

#include <strings.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "display/png.h"
#include "display/snapshots.h"
#include "user/windowdefaults.h"
#include "main_dlg.h"
#include "main_dlg_test_support.h"
#include "phone_app.h"
#include "phone_app_test_support.h"
#include "shellbase/property_store.h"
#include "resource_ids.h"
#include "shellbase/shell_store.h"
#include "test_env.h"
#include "win32.h"

namespace {

using maindlgtest::CRecordingApp;
using maindlgtest::ProgramModulePath;
using maindlgtest::Pump;

constexpr WORD kViewMode = 1, kAppX = 8, kAppY = 9, kVideoHidden = 13, kVideoPause = 1020, kMicMute = 1032,
               kVolume = 1030, kBusy = 1200, kCallState = 1500, kGuidedHelpCount = 10082;

// Records what reaches the dialog's own map, and lets a test nest a display change in the first.
class CProbeDlg : public CMainDlg {
 public:
  int commands = 0, helps = 0, keys = 0, clicks = 0, displayChanges = 0;
  bool nestDisplayChange = false;

 protected:
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == 0x007E) {
      ++displayChanges;
      if (nestDisplayChange) {
        nestDisplayChange = false;
        SendMessage(0x007E, 0, 0);
        EXPECT_EQ(displayChanges, 1) << "the nested change waits for the first to end";
      }
    }
    return CMainDlg::DefWindowProc(message, wParam, lParam);
  }
  void OnCall() { ++commands; }
  void OnHelpCommand() { ++helps; }
  void OnKeyDown(UINT, UINT, UINT) { ++keys; }
  void OnLButtonDown(UINT, CPoint) { ++clicks; }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CProbeDlg, CMainDlg)
ON_COMMAND(IDC_MAIN_CALL, OnCall)
ON_COMMAND(57670, OnHelpCommand)
ON_WM_KEYDOWN()
ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

class MainDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExA(ProgramModulePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(module_);
    AfxSetResourceHandle(module_);
    for (WORD id : {kViewMode, kVideoHidden, kVideoPause, kBusy, kGuidedHelpCount, WORD{16}, WORD{17}, WORD{1001},
                    WORD{3000}, WORD{20000}, WORD{30030}}) {
      store_.CreateInt(id, 0, 2, nullptr, nullptr);
    }
    store_.CreateInt(kAppX, 65535, 2, nullptr, nullptr);
    store_.CreateInt(kAppY, 65535, 2, nullptr, nullptr);
    store_.CreateInt(kMicMute, 1, 2, nullptr, nullptr);
    store_.CreateInt(kCallState, 1, 2, nullptr, nullptr);
    SetShellStore(&store_);
    CMainDlg::ForgetFirstShow();
  }
  void TearDown() override {
    if (dlg_.m_hWnd) dlg_.DestroyWindow();
    SetShellStore(nullptr);
    AfxSetResourceHandle(nullptr);
    FreeLibrary(module_);
  }
  void Create() {
    ASSERT_TRUE(dlg_.Create(IDD_MAIN, nullptr));
    // The second start-up stage (sides, notices) belongs to the call side's own tests.
    ::KillTimer(dlg_.m_hWnd, kStartupTimer);
    dlg_.ShowMainWindow(0, 1);
  }
  POINT Where() const {
    RECT r{};
    GetWindowRect(dlg_.m_hWnd, &r);
    return POINT{r.left, r.top};
  }

  CRecordingApp app_;
  HMODULE module_ = nullptr;
  CPropertyStore store_{kShellStoreRoot};
  CProbeDlg dlg_;
};

TEST_F(MainDialog, WhileBusyInputAndCommandsAreSwallowedButHelpGoesThrough) {
  Create();
  const HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
  for (const int busy : {0, 1}) {
    store_.SetInt(nullptr, kBusy, busy);
    dlg_.commands = dlg_.helps = dlg_.keys = dlg_.clicks = 0;
    dlg_.SendMessage(WM_COMMAND, IDC_MAIN_CALL, 0);
    dlg_.SendMessage(WM_KEYDOWN, 'A', 0);
    dlg_.SendMessage(WM_LBUTTONDOWN, 0, MAKELPARAM(5, 5));
    dlg_.SendMessage(WM_COMMAND, 57670, 0);
    EXPECT_EQ(dlg_.commands, busy ? 0 : 1) << busy;
    EXPECT_EQ(dlg_.keys, busy ? 0 : 1) << busy;
    EXPECT_EQ(dlg_.clicks, busy ? 0 : 1) << busy;
    EXPECT_EQ(dlg_.helps, 1) << busy;
    // A system command is swallowed too: minimising does nothing.
    dlg_.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_EQ(IsIconic(dlg_.m_hWnd) != FALSE, busy == 0) << busy;
    if (!busy) dlg_.SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
    // The pointer shows the wait cursor wherever it is while busy.
    SetCursor(nullptr);
    dlg_.SendMessage(WM_SETCURSOR, reinterpret_cast<WPARAM>(GetDesktopWindow()), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_EQ(GetCursor() == wait, busy == 1) << busy;
  }
}

TEST_F(MainDialog, EnterEscapeOkAndCancelNeverEndIt) {
  Create();
  dlg_.SendMessage(WM_COMMAND, IDOK, 0);
  dlg_.SendMessage(WM_COMMAND, IDCANCEL, 0);
  for (const WPARAM key : {static_cast<WPARAM>(VK_RETURN), static_cast<WPARAM>(VK_ESCAPE)}) {
    MSG msg{dlg_.m_hWnd, WM_KEYDOWN, key, 0, 0, {}};
    IsDialogMessageA(dlg_.m_hWnd, &msg);
  }
  Pump();
  EXPECT_TRUE(IsWindow(dlg_.m_hWnd));
  EXPECT_TRUE(IsWindowVisible(dlg_.m_hWnd));
}

TEST_F(MainDialog, ADisplayChangeArrivingDuringOneIsHandledAfterItOnce) {
  Create();
  dlg_.nestDisplayChange = true;
  dlg_.SendMessage(0x007E, 0, 0);
  EXPECT_EQ(dlg_.displayChanges, 1);
  Pump();
  EXPECT_EQ(dlg_.displayChanges, 2);
  Pump();
  EXPECT_EQ(dlg_.displayChanges, 2);
}

TEST_F(MainDialog, MinimisingPausesVideoAndRestoringResumesOnlyWhatItPaused) {
  Create();
  for (const int pausedBefore : {0, 1}) {
    store_.SetInt(nullptr, kVideoPause, pausedBefore);
    dlg_.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(IsIconic(dlg_.m_hWnd)) << pausedBefore;
    EXPECT_EQ(store_.GetInt(kVideoPause), 1) << pausedBefore;
    EXPECT_EQ(dlg_.IsPausedByMinimize() != FALSE, pausedBefore == 0) << pausedBefore;
    dlg_.SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
    Pump();
    EXPECT_FALSE(IsIconic(dlg_.m_hWnd)) << pausedBefore;
    EXPECT_EQ(store_.GetInt(kVideoPause), pausedBefore) << pausedBefore;
    EXPECT_FALSE(dlg_.IsPausedByMinimize()) << pausedBefore;
  }
  // In the snapshot view without a call the window refuses to minimise, and says why.
  store_.SetInt(nullptr, kViewMode, 1);
  dlg_.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_FALSE(IsIconic(dlg_.m_hWnd));
  EXPECT_EQ(app_.boxes, std::vector<UINT>{IDS_MAIN_NO_MINIMIZE_IN_ALBUM});
}

TEST_F(MainDialog, TheFirstShowPlacesTheWindowAtItsStoredPositionOnlyWhenThatIsOnTheWorkArea) {
  struct Case {
    int x, y, guided;
    POINT at;
  };
  // The headless work area is the 1024 x 768 screen.
  const POINT fallback{-17, 24};
  for (const Case& c : {Case{65535, 65535, 0, fallback}, Case{100, 120, 0, {100, 120}}, Case{-17, 0, 0, {-17, 0}},
                        Case{-18, 0, 0, fallback}, Case{928, 746, 0, {928, 746}}, Case{929, 10, 0, fallback},
                        Case{10, 747, 0, fallback}, Case{10, -1, 0, fallback}, Case{100, 120, 2, fallback}}) {
    CMainDlg::ForgetFirstShow();
    store_.SetInt(nullptr, kAppX, c.x);
    store_.SetInt(nullptr, kAppY, c.y);
    store_.SetInt(nullptr, kGuidedHelpCount, c.guided);
    CMainDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_MAIN, nullptr));
    // The second start-up stage (sides, notices) belongs to the call side's own tests.
    ::KillTimer(dlg.m_hWnd, kStartupTimer);
    dlg.ShowMainWindow(0, 1);
    RECT r{};
    GetWindowRect(dlg.m_hWnd, &r);
    EXPECT_EQ(r.left, c.at.x) << c.x << "," << c.y;
    EXPECT_EQ(r.top, c.at.y) << c.x << "," << c.y;
    EXPECT_EQ(dlg.IsShowGuidedHelp() != FALSE, c.guided != 0);
    EXPECT_EQ(store_.GetInt(kGuidedHelpCount), c.guided ? c.guided - 1 : 0);
    // A later show leaves the window where it is.
    dlg.SetWindowPos(nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    dlg.ShowMainWindow(1, 0);
    dlg.ShowMainWindow(0, 0);
    GetWindowRect(dlg.m_hWnd, &r);
    EXPECT_EQ(r.left, 300);
    dlg.DestroyWindow();
  }
}

TEST_F(MainDialog, HidingAndShowingSetVideoHiddenAndShowingUnmutesOnlyWithoutACall) {
  Create();
  EXPECT_TRUE(IsWindowVisible(dlg_.m_hWnd));
  EXPECT_EQ(store_.GetInt(kMicMute), 0) << "idle: the microphone is on again";
  EXPECT_EQ(dlg_.SendMessage(kHideRequestMessage), 1);
  EXPECT_FALSE(IsWindowVisible(dlg_.m_hWnd));
  EXPECT_EQ(store_.GetInt(kVideoHidden), 1);
  for (const int state : {5, 10}) {
    store_.SetInt(nullptr, kMicMute, 1);
    store_.SetInt(nullptr, kCallState, state);
    dlg_.ShowMainWindow(0, 0);
    EXPECT_TRUE(IsWindowVisible(dlg_.m_hWnd)) << state;
    EXPECT_EQ(store_.GetInt(kVideoHidden), 0) << state;
    EXPECT_EQ(store_.GetInt(kMicMute), 1) << "a call's microphone stays muted, state " << state;
    dlg_.ShowMainWindow(1, 0);
  }
}

TEST_F(MainDialog, DestroyingItKeepsItsPositionUnlessMinimised) {
  Create();
  dlg_.SetWindowPos(nullptr, 210, 130, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  dlg_.DestroyWindow();
  EXPECT_EQ(store_.GetInt(kAppX), 210);
  EXPECT_EQ(store_.GetInt(kAppY), 130);

  CMainDlg minimised;
  ASSERT_TRUE(minimised.Create(IDD_MAIN, nullptr));
  // The second start-up stage (sides, notices) belongs to the call side's own tests.
  ::KillTimer(minimised.m_hWnd, kStartupTimer);
  minimised.ShowMainWindow(0, 0);
  minimised.ShowWindow(SW_MINIMIZE);
  minimised.DestroyWindow();
  EXPECT_EQ(store_.GetInt(kAppX), 210);
}

TEST_F(MainDialog, BringingItToFrontRestoresAndResumesVideoAndInternalThreeAsksToClose) {
  Create();
  dlg_.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  ASSERT_EQ(store_.GetInt(kVideoPause), 1);
  dlg_.BringToFront();
  EXPECT_FALSE(IsIconic(dlg_.m_hWnd));
  // The front goes to the dialog's last active pop-up: the menu frame once it was shown, else the dialog.
  ASSERT_NE(dlg_.GetMenuFrame(), nullptr);
  const HWND front = GetForegroundWindow();
  EXPECT_TRUE(front == dlg_.m_hWnd || front == dlg_.GetMenuFrame()->m_hWnd) << front;
  EXPECT_EQ(front, GetLastActivePopup(dlg_.m_hWnd));
  EXPECT_EQ(store_.GetInt(kVideoPause), 0) << "ReenableVideo was sent";
  // Internal with any other parameter only repaints.
  dlg_.SendMessage(InternalMessage(), 2, 0);
  EXPECT_TRUE(IsWindowVisible(dlg_.m_hWnd));
  // Internal 3 closes as the close command does: the exit question first (not answered Yes here).
  app_.texts.clear();
  dlg_.SendMessage(InternalMessage(), 3, 0);
  char question[512] = {};
  LoadStringA(module_, 61167, question, sizeof question);
  ASSERT_EQ(app_.texts.size(), 1u);
  EXPECT_EQ(app_.texts[0], question);
  EXPECT_TRUE(IsWindow(dlg_.m_hWnd));
}

// The whole program, in child processes of the test over one prepared machine.

struct Item {
  int id;
  const char* cls;
  RECT rect;  // client pixels: the template's numbers taken as pixels
};

// What a child role's timer does once the program shows something.
enum class Script { Accept, Decline, CheckAndMove, ReadBack };
Script g_script;
int g_failures = 0;
bool g_closed = false;

void Fail(int bit) { g_failures |= bit; }

void CheckLayout(HWND dlg) {
  char cls[64] = {};
  GetClassNameA(dlg, cls, sizeof cls);
  if (std::string(cls) != "#32770") Fail(1);
  const Item items[] = {
      {IDC_MAIN_LEFT_COLUMN, "Static", {0, 0, 176, 420}},    {IDC_MAIN_CALL, "Button", {52, 40, 140, 66}},
      {IDC_MAIN_PHONE_SIDE, "Button", {52, 304, 158, 330}},  {IDC_MAIN_REMOTE_AREA, "Static", {196, 16, 388, 176}},
      {IDC_MAIN_STATUS_BAR, "Static", {184, 398, 388, 416}}, {IDC_MAIN_SNAPSHOT_PANEL, "Static", {200, 60, 552, 324}},
  };
  for (const Item& item : items) {
    HWND child = GetDlgItem(dlg, item.id);
    if (!child) {
      Fail(2);
      continue;
    }
    GetClassNameA(child, cls, sizeof cls);
    RECT r{};
    GetWindowRect(child, &r);
    ScreenToClient(dlg, reinterpret_cast<POINT*>(&r.left));
    ScreenToClient(dlg, reinterpret_cast<POINT*>(&r.right));
    if (strcasecmp(cls, item.cls) != 0) Fail(4);
    if (!EqualRect(&r, &item.rect)) {
      std::fprintf(stderr, "item %d at %d,%d,%d,%d\n", item.id, r.left, r.top, r.right, r.bottom);
      Fail(8);
    }
  }
  int children = 0;
  for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) ++children;
  // Every item of the template, the three skin frames, the two level meters, the status bar, the two
  // video frames, the snapshot panel when its still objects could be made, and, with LXQ, the logo
  // animation.
  const auto* face = dynamic_cast<CMainDlg*>(AfxGetMainWnd());
  const int expected = 40 + (face && face->GetLogoAnimation() ? 1 : 0) + (face && face->GetRemoteVideoFrame() ? 1 : 0) +
                       (face && face->GetLocalVideoFrame() ? 1 : 0) + (face && face->GetSnapshotPanel() ? 1 : 0);
  if (!face) Fail(16);
  if (children != expected) {
    std::fprintf(stderr, "%d children\n", children);
    Fail(16);
  }
  char title[64] = {};
  GetWindowTextA(dlg, title, sizeof title);
  if (std::string(title) != "Ombrel") Fail(32);
  if (GetWindowLongA(dlg, GWL_STYLE) & WS_MAXIMIZEBOX) Fail(64);
}

// The pictures a headless run leaves while it runs: the main dialog's, transparent outside its window
// region, and the menu frame's with the program's title, both in the folder's index.
void CheckPictures(HWND dlg) {
  const char* dir = std::getenv("QZ_SNAPSHOT_DIR");
  const auto* face = dynamic_cast<CMainDlg*>(AfxGetMainWnd());
  if (!dir || !face || !face->GetMenuFrame()) return Fail(512);
  qz::display::Picture shot;
  if (!qz::display::ReadPng(qz::display::SnapshotPath(dir, dlg), shot) || shot.alpha.size() != shot.pixels.size())
    return Fail(512);
  RECT r{};
  GetWindowRect(dlg, &r);
  int inside = 0, outside = 0, wrong = 0;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      const bool in = qz::gdi::InWindowRegion(dlg, POINT{x, y});
      const uint8_t a = shot.alpha[static_cast<size_t>(y) * static_cast<size_t>(shot.width) + static_cast<size_t>(x)];
      (in ? inside : outside) += 1;
      wrong += a != (in ? 255 : 0);
    }
  if (inside == 0 || outside == 0 || wrong != 0) {
    std::fprintf(stderr, "picture: %d inside, %d outside, %d wrong\n", inside, outside, wrong);
    Fail(1024);
  }
  std::ifstream in(std::string(dir) + "/index.txt");
  const std::string index((std::istreambuf_iterator<char>(in)), {});
  char title[128] = {};
  LoadStringA(AfxGetResourceHandle(), IDS_MENU_FRAME_TITLE, title, sizeof title);
  const HWND frame = face->GetMenuFrame()->m_hWnd;
  for (HWND w : {dlg, frame}) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(w)));
    const size_t at = index.find(std::string(hex) + "\t");
    if (at == std::string::npos) {
      std::fprintf(stderr, "index without %s:\n%s", hex, index.c_str());
      Fail(2048);
      continue;
    }
    const std::string line = index.substr(at, index.find('\n', at) - at);
    if (w == frame && line.find(std::string("\t") + title + "\t") == std::string::npos) {
      std::fprintf(stderr, "menu frame line: %s\n", line.c_str());
      Fail(2048);
    }
  }
}

// Answers what the program asks on its way: the start-up stage's notices are cancelled (a box with
// only OK is confirmed), and after the close the exit question is answered Yes.
BOOL AnswerOne(HWND hwnd, LPARAM closing) {
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  CWnd* main = AfxGetMainWnd();
  if (process != GetCurrentProcessId() || !IsWindowVisible(hwnd) || (main && hwnd == main->m_hWnd) ||
      GetDlgItem(hwnd, IDC_LICENSE_ACCEPT))
    return TRUE;
  if (closing && GetDlgItem(hwnd, IDYES)) {
    PostMessageA(hwnd, WM_COMMAND, IDYES, 0);
    return FALSE;
  }
  if (GetDlgItem(hwnd, IDYES)) return TRUE;
  for (const int button : {IDCANCEL, IDOK}) {
    if (GetDlgItem(hwnd, button)) {
      PostMessageA(hwnd, WM_COMMAND, static_cast<WPARAM>(button), 0);
      return FALSE;
    }
  }
  return TRUE;
}

void AnswerFront(bool closing) { EnumWindows(AnswerOne, closing ? 1 : 0); }

void Drive(HWND, UINT, UINT_PTR id, DWORD) {
  AnswerFront(g_closed);
  if (g_closed) return;
  HWND front = GetForegroundWindow();
  if (g_script == Script::Accept || g_script == Script::Decline) {
    if (front && GetDlgItem(front, IDC_LICENSE_ACCEPT)) {
      const int button = g_script == Script::Accept ? IDC_LICENSE_ACCEPT : IDC_LICENSE_DECLINE;
      SendMessageA(front, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
      if (g_script == Script::Decline) g_closed = true;
      return;
    }
  }
  CWnd* main = AfxGetMainWnd();
  if (!main || !main->m_hWnd || !IsWindowVisible(main->m_hWnd)) return;
  CPropertyStore* store = GetShellStore();
  if (g_script == Script::CheckAndMove) {
    CheckLayout(main->m_hWnd);
    main->SetWindowPos(nullptr, 200, 150, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    store->SetInt(nullptr, kVolume, 77);
    // With no guided help left, the next first show places the window where it was.
    store->SetInt(nullptr, kGuidedHelpCount, 0);
    UpdateWindow(main->m_hWnd);
    qz::display::FlushSnapshots();
    CheckPictures(main->m_hWnd);
  } else if (g_script == Script::ReadBack) {
    RECT r{};
    GetWindowRect(main->m_hWnd, &r);
    if (r.left != 200 || r.top != 150) {
      std::fprintf(stderr, "at %d,%d, stored %d,%d\n", r.left, r.top, store->GetInt(kAppX), store->GetInt(kAppY));
      Fail(128);
    }
    if (store->GetInt(kVolume) != 77 || store->GetInt(kGuidedHelpCount) != 0) Fail(256);
  }
  g_closed = true;
  (void)id;
  main->PostMessage(WM_CLOSE);
}

QZTEST_CHILD_ROLE(run_program) {
  g_script = args.at(0) == "accept"    ? Script::Accept
             : args.at(0) == "decline" ? Script::Decline
             : args.at(0) == "check"   ? Script::CheckAndMove
                                       : Script::ReadBack;
  apptest::FakeWizard::Register();
  SetTimer(nullptr, 0, 50, Drive);
  const int code = apptest::RunApp("/nologo");
  std::fprintf(stderr, "failures %d\n", g_failures);
  return code == 0 && g_failures == 0 ? 0 : 1;
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::InstallProgram();
    registration::RegisterApplication();
    apptest::CompleteSetup();
    std::string bytes;
    HANDLE f =
        CreateFileA(ProgramModulePath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> module(GetFileSize(f, nullptr));
    DWORD read = 0;
    ReadFile(f, module.data(), static_cast<DWORD>(module.size()), &read, nullptr);
    CloseHandle(f);
    ASSERT_TRUE(apptest::WriteWindowsFile("C:\\WINDOWS\\SYSTEM\\qzresen.lrc", module));
    apptest::WriteWindowsFile(std::string(apptest::kInstallDir) + "\\EULA.INF", apptest::Bytes("The licence."));
  }
  static bool Run(const char* script) {
    const int status = qztest::WaitChild(qztest::SpawnSelf("run_program", {script}));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

TEST_F(Program, StartsWithTheTemplatesLayoutAPictureAndAFreshProcessReadsBackWhatItSaved) {
  const std::string pictures = qztest::Root() + "/snapshots";
  std::filesystem::create_directories(pictures);
  setenv("QZ_SNAPSHOT_DIR", pictures.c_str(), 1);
  // The run checks its pictures while its windows are there: each goes with its window.
  EXPECT_TRUE(Run("check"));
  unsetenv("QZ_SNAPSHOT_DIR");
  EXPECT_TRUE(Run("readback"));
}

TEST_F(Program, DecliningTheLicenceKeepsShowEulaAtOneAndAcceptingStoresZero) {
  apptest::SetDword(HKEY_LOCAL_MACHINE, kShellStoreRoot, "ShowEULA", 1);
  Run("decline");
  DWORD eula = 9;
  ASSERT_TRUE(apptest::GetDword(HKEY_LOCAL_MACHINE, kShellStoreRoot, "ShowEULA", eula));
  EXPECT_EQ(eula, 1u);
  EXPECT_TRUE(Run("accept"));
  ASSERT_TRUE(apptest::GetDword(HKEY_LOCAL_MACHINE, kShellStoreRoot, "ShowEULA", eula));
  EXPECT_EQ(eula, 0u);
}

}  // namespace
