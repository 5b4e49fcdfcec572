// The application object and the framework's threads: the message loop from InitInstance to
// ExitInstance, the WM_QUIT code, the main window, pre-translation, timers in virtual time, and a
// user-interface thread of its own serving a message sent from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "framework/afxwin.h"
#include "kernel/clock.h"
#include "kernel/sync.h"
#include "modules/modules.h"

namespace {

// Handlers and application objects append here in the order they run, so a test can compare one
// sequence. It is shared by the tests in this file, and a test that compares it has to clear it
// first.
std::vector<std::string> g_log;

class TickingWnd : public CWnd {
 public:
  int ticks = 0;
  int quitAfter = 0;

 protected:
  afx_msg void OnTimer(UINT_PTR id) {
    g_log.push_back("tick " + std::to_string(id) + " at " + std::to_string(GetTickCount64()));
    // The count is raised before the comparison, so the default quitAfter of 0 isn't matched by
    // the first tick and the timer simply goes on. The 7 travels as WM_QUIT's wParam and comes
    // back as the result of AfxWinMain.
    if (++ticks == quitAfter) ::PostQuitMessage(7);
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TickingWnd, CWnd)
ON_WM_TIMER()
END_MESSAGE_MAP()

// An application whose start-up is given by the test.
class TestApp : public CWinApp {
 public:
  std::function<BOOL(TestApp&)> init;
  int exits = 0;

  // An empty init counts as a successful start, so a test that needs no window can leave it unset.
  BOOL InitInstance() override { return init ? init(*this) : TRUE; }
  int ExitInstance() override {
    ++exits;
    g_log.push_back("ExitInstance");
    return CWinApp::ExitInstance();
  }
};

TEST(Application, RunEndsWithTheQuitCodeAfterTimersFireInVirtualTime) {
  // Under the virtual clock the tick times can be compared exactly and the test needn't sit
  // through six real seconds. The scope has to be in place before start is read and the timer is
  // set.
  qz::Clock::Scope clock(qz::ClockMode::Virtual);
  g_log.clear();
  TickingWnd main;
  TestApp app;
  // This runs inside AfxWinMain, after the framework has recorded the application as the calling
  // thread's object, which is why both lookups must already answer it.
  app.init = [&main](TestApp& a) {
    EXPECT_EQ(AfxGetApp(), &a);
    EXPECT_EQ(AfxGetThread(), &a);
    if (!main.CreateEx(0, nullptr, "main", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr)) return FALSE;
    a.m_pMainWnd = &main;
    main.quitAfter = 3;
    main.SetTimer(5, 2000);
    return TRUE;
  };
  const uint64_t start = GetTickCount64();
  EXPECT_EQ(AfxWinMain(nullptr, nullptr, const_cast<LPSTR>("/nologo"), SW_SHOW), 7);
  ASSERT_EQ(g_log.size(), 4u);
  // With a period of 2000 the three ticks fall at start + 2000, start + 4000 and start + 6000. The
  // third matches quitAfter, so the fourth entry is ExitInstance.
  EXPECT_EQ(g_log[0], "tick 5 at " + std::to_string(start + 2000));
  EXPECT_EQ(g_log[2], "tick 5 at " + std::to_string(start + 6000));
  EXPECT_EQ(g_log[3], "ExitInstance");
  EXPECT_EQ(app.exits, 1);
  EXPECT_STREQ(app.m_lpCmdLine, "/nologo");
  EXPECT_EQ(AfxGetMainWnd(), &main);  // quitting leaves the main window as it is

  // Resources come from the program until another module is named.
  EXPECT_EQ(app.m_hInstance, GetModuleHandleA(nullptr));
  EXPECT_EQ(AfxGetInstanceHandle(), app.m_hInstance);
  EXPECT_EQ(AfxGetResourceHandle(), app.m_hInstance);
  // An arbitrary value will do as a module handle here, since it is just stored and compared and
  // no resource is loaded through it.
  const HINSTANCE other = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x1234));
  AfxSetResourceHandle(other);
  EXPECT_EQ(AfxGetResourceHandle(), other);
  EXPECT_EQ(AfxGetInstanceHandle(), app.m_hInstance);
  // The resource handle is process-wide, so setting it back to null both checks the fallback to
  // the program's module and keeps the made-up value from later tests.
  AfxSetResourceHandle(nullptr);
  EXPECT_EQ(AfxGetResourceHandle(), app.m_hInstance);
}

TEST(Application, ClosingTheMainWindowEndsTheLoopWithCodeZero) {
  // A plain CWnd doesn't delete itself when its window goes, so the test can still read m_hWnd
  // after the loop and must delete the object itself.
  auto* main = new CWnd;
  TestApp app;
  app.init = [main](TestApp& a) {
    if (!main->CreateEx(0, nullptr, "main", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr)) return FALSE;
    a.m_pMainWnd = main;
    // Posted rather than sent: the close waits in the queue until the loop runs, after
    // InitInstance has returned and m_pMainWnd is set.
    main->PostMessage(WM_CLOSE);
    return TRUE;
  };
  EXPECT_EQ(AfxWinMain(nullptr, nullptr, nullptr, SW_SHOW), 0);
  EXPECT_EQ(app.exits, 1);
  EXPECT_EQ(app.m_pMainWnd, nullptr);
  EXPECT_EQ(AfxGetMainWnd(), nullptr);
  EXPECT_EQ(main->m_hWnd, nullptr);
  delete main;
}

// Records what reaches pre-translation and handling.
class PreWnd : public CWnd {
 public:
  std::string name;
  UINT eats = 0;
  BOOL PreTranslateMessage(MSG* pMsg) override {
    if (pMsg->message == WM_KEYDOWN || pMsg->message == eats) {
      g_log.push_back(name + " pre " + std::to_string(pMsg->message) + " " + std::to_string(pMsg->wParam));
    }
    // TRUE consumes the message, so it is not dispatched. With eats set to WM_APP + 9 the child
    // logs the pre-translation, and OnNine doesn't run.
    return pMsg->message == eats;
  }

 protected:
  afx_msg void OnKeyDown(UINT c, UINT, UINT) { g_log.push_back(name + " OnKeyDown " + std::to_string(c)); }
  afx_msg LRESULT OnNine(WPARAM, LPARAM) {
    g_log.push_back(name + " OnNine");
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(PreWnd, CWnd)
ON_WM_KEYDOWN()
ON_MESSAGE(WM_APP + 9, OnNine)
END_MESSAGE_MAP()

class EatingApp : public TestApp {
 public:
  BOOL PreTranslateMessage(MSG* pMsg) override {
    // The application looks before passing the message to the base class, which offers it to the
    // windows. An eaten 'X' therefore leaves no "pre" entry from child or main.
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == 'X') {
      g_log.push_back("app eats X");
      return TRUE;
    }
    return TestApp::PreTranslateMessage(pMsg);
  }
};

TEST(Application, PreTranslateMessageSeesMessagesFromTheirWindowUpToTheMainWindowAndCanEatThem) {
  g_log.clear();
  PreWnd main;
  main.name = "main";
  PreWnd child;
  child.name = "child";
  child.eats = WM_APP + 9;
  PreWnd stray;  // a top-level window outside the main window's family
  stray.name = "stray";
  EatingApp app;
  app.init = [&](TestApp& a) {
    EXPECT_TRUE(main.CreateEx(0, nullptr, "main", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr));
    EXPECT_TRUE(child.Create(nullptr, "child", WS_VISIBLE, CRect(0, 0, 50, 50), &main, 1));
    EXPECT_TRUE(stray.CreateEx(0, nullptr, "stray", WS_POPUP, 0, 0, 20, 20, nullptr, nullptr));
    a.m_pMainWnd = &main;
    // All five messages are queued before the loop starts and are taken in this order. WM_CLOSE
    // comes last so that the others are handled while the windows still exist.
    child.PostMessage(WM_KEYDOWN, 'X');
    child.PostMessage(WM_KEYDOWN, 'Y');
    child.PostMessage(WM_APP + 9);
    stray.PostMessage(WM_KEYDOWN, 'Z');
    main.PostMessage(WM_CLOSE);
    return TRUE;
  };
  EXPECT_EQ(AfxWinMain(nullptr, nullptr, nullptr, SW_SHOW), 0);
  // 256 is WM_KEYDOWN, 89 and 90 are 'Y' and 'Z', and 32777 is WM_APP + 9 (32768 + 9). 'Y' passes
  // child and then main before it is handled, the eaten message stops at child, and stray's 'Z' is
  // still offered to main although main is not its parent.
  const std::vector<std::string> expected = {
      "app eats X",       "child pre 256 89", "main pre 256 89",    "child OnKeyDown 89", "child pre 32777 0",
      "stray pre 256 90", "main pre 256 90",  "stray OnKeyDown 90", "ExitInstance",
  };
  EXPECT_EQ(g_log, expected);
}

TEST(Application, AFailedStartSkipsTheLoopAndAStartWithoutAMainWindowEndsItAtOnce) {
  struct Case {
    const char* what;
    BOOL initResult;
    std::vector<std::string> log;  // a message posted during the start is handled only by the loop
  };
  const Case cases[] = {
      {"InitInstance fails", FALSE, {"ExitInstance"}},
      {"no main window", TRUE, {"w OnNine", "ExitInstance"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_log.clear();
    PreWnd w;
    w.name = "w";
    TestApp app;
    app.init = [&](TestApp&) {
      EXPECT_TRUE(w.CreateEx(0, nullptr, "w", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
      // The window isn't made the main window, so Run posts WM_QUIT at once. Posted messages are
      // retrieved ahead of WM_QUIT, and OnNine is still logged when the loop runs.
      w.PostMessage(WM_APP + 9);
      return c.initResult;
    };
    EXPECT_EQ(AfxWinMain(nullptr, nullptr, nullptr, SW_SHOW), 0);
    EXPECT_EQ(app.exits, 1);
    EXPECT_EQ(g_log, c.log);
    MSG m;
    // After a failed start the posted message is still in this thread's queue. It is removed
    // without being dispatched, so it can't run into the next case.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
}

// A user-interface thread with a window of its own.
std::atomic<HWND> g_uiWindow{nullptr};
// These values are written on the user-interface thread and read on the test's thread, hence the
// atomics.
std::atomic<DWORD> g_uiThreadId{0};
std::atomic<bool> g_uiSawItsMainWindow{false};
std::atomic<int> g_uiExits{0};
HANDLE g_uiReady = nullptr;
HANDLE g_uiGone = nullptr;

class UiWnd : public CWnd {
 protected:
  afx_msg LRESULT OnAsk(WPARAM wParam, LPARAM) {
    // A sent message is handled on the thread that owns the window, so here the current framework
    // thread must be the UiThread and not the application.
    g_uiSawItsMainWindow = AfxGetMainWnd() == this && AfxGetThread() != AfxGetApp();
    return GetCurrentThreadId() == g_uiThreadId ? 100 + static_cast<LRESULT>(wParam) : -1;
  }
  void PostNcDestroy() override { delete this; }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(UiWnd, CWnd)
ON_MESSAGE(WM_APP + 1, OnAsk)
END_MESSAGE_MAP()

class UiThread : public CWinThread {
  DECLARE_DYNCREATE(UiThread)

 public:
  // A thread object that deletes itself can't be watched through its pointer, so its destructor
  // signals the event instead.
  ~UiThread() override { SetEvent(g_uiGone); }
  BOOL InitInstance() override {
    g_uiThreadId = GetCurrentThreadId();
    auto* w = new UiWnd;
    if (!w->CreateEx(0, nullptr, "ui", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr)) return FALSE;
    m_pMainWnd = w;
    g_uiWindow = w->m_hWnd;
    // Signalled last, once the thread id and the window handle are stored, so that a waiter who
    // wakes can use both.
    SetEvent(g_uiReady);
    return TRUE;
  }
  int ExitInstance() override {
    ++g_uiExits;
    return CWinThread::ExitInstance() + 5;
  }
};
IMPLEMENT_DYNCREATE(UiThread, CWinThread)

class FailingThread : public UiThread {
  DECLARE_DYNCREATE(FailingThread)

 public:
  // No window is made and g_uiReady stays unsignalled, so a test of this class has to wait for
  // g_uiGone.
  BOOL InitInstance() override { return FALSE; }
};
IMPLEMENT_DYNCREATE(FailingThread, UiThread)

class Threads : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both events are manual-reset and start unsignalled; once set, they stay set for the rest of
    // the test.
    g_uiReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_uiGone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_uiExits = 0;
  }
  void TearDown() override {
    CloseHandle(g_uiReady);
    CloseHandle(g_uiGone);
  }
};

TEST_F(Threads, AUserInterfaceThreadServesAMessageSentFromAnotherThreadAndEndsWithItsMainWindow) {
  TestApp app;
  // Started suspended so that m_bAutoDelete can be cleared before the thread runs. Otherwise the
  // object, and m_hThread with it, could be gone before the test reads them.
  CWinThread* t = AfxBeginThread(RUNTIME_CLASS(UiThread), THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  ASSERT_NE(t, nullptr);
  t->m_bAutoDelete = FALSE;  // kept, to read its exit code
  t->ResumeThread();
  ASSERT_EQ(WaitForSingleObject(g_uiReady, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(t->m_nThreadID, g_uiThreadId.load());

  EXPECT_EQ(SendMessageA(g_uiWindow, WM_APP + 1, 5, 0), 105);
  EXPECT_TRUE(g_uiSawItsMainWindow);
  EXPECT_EQ(AfxGetMainWnd(), nullptr);  // this thread's is the application's, which has none

  PostMessageA(g_uiWindow, WM_CLOSE, 0, 0);
  ASSERT_EQ(WaitForSingleObject(t->m_hThread, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t->m_hThread, &code));
  EXPECT_EQ(code, 5u);  // WM_QUIT 0, plus what ExitInstance adds
  EXPECT_EQ(g_uiExits, 1);
  EXPECT_FALSE(IsWindow(g_uiWindow));
  // Auto-deletion is off, so the test owns the object. It must go before TearDown closes g_uiGone,
  // which the destructor signals.
  delete t;
}

TEST_F(Threads, AThreadWhoseStartFailsRunsExitInstanceAndDeletesItself) {
  // The pointer is compared with null and not kept, because this object deletes itself and may
  // already be gone.
  ASSERT_NE(AfxBeginThread(RUNTIME_CLASS(FailingThread)), nullptr);
  ASSERT_EQ(WaitForSingleObject(g_uiGone, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(g_uiExits, 1);
  // Only framework threads can be begun.
  EXPECT_EQ(AfxBeginThread(RUNTIME_CLASS(CWnd)), nullptr);
}

}  // namespace
