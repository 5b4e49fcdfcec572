// CWinThread: a thread of the framework with its own message loop and main window.
//
// The application object is the first thread object; a user-interface thread is a class derived from
// CWinThread, created from its run-time class by AfxBeginThread (or constructed and started with
// CreateThread). It runs InitInstance, then Run (its message loop) when that succeeded, then
// ExitInstance, whose result is the thread's exit code; then the object deletes itself when
// m_bAutoDelete is set. When the thread's main window is destroyed, its loop ends (WM_QUIT, code 0).
#pragma once

#include "framework/cmdtarget.h"
#include "kernel/threads.h"

class CWnd;

class CWinThread : public CCmdTarget {
  DECLARE_DYNCREATE(CWinThread)

 public:
  CWinThread();
  // Closes the thread's handle.
  ~CWinThread() override;

  // Starts the thread (suspended with CREATE_SUSPENDED). FALSE when it is already started or cannot be.
  BOOL CreateThread(DWORD dwCreateFlags = 0, UINT nStackSize = 0, LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);
  DWORD ResumeThread() { return ::ResumeThread(m_hThread); }
  int GetThreadPriority() { return ::GetThreadPriority(m_hThread); }
  BOOL SetThreadPriority(int nPriority) { return ::SetThreadPriority(m_hThread, nPriority); }
  BOOL PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostThreadMessageA(m_nThreadID, message, wParam, lParam);
  }
  operator HANDLE() const { return m_hThread; }

  virtual CWnd* GetMainWnd() { return m_pMainWnd; }

  // The thread's life, in the order it runs. The default InitInstance fails: a user-interface thread
  // overrides it.
  virtual BOOL InitInstance();
  virtual int Run();
  virtual int ExitInstance();  // the WM_QUIT code that ended Run
  // Each message Run takes, before it is dispatched; TRUE when it was handled here and goes no further.
  // Offers it to the window objects from its window up to the main window, then to the main window.
  virtual BOOL PreTranslateMessage(MSG* pMsg);
  virtual BOOL PumpMessage();
  // Called with 0, 1, ... while the queue is empty, until it returns FALSE; count 1 deletes the
  // thread's temporary window objects.
  virtual BOOL OnIdle(LONG lCount);
  // Whether a message taken resumes idle processing once the queue is empty again.
  virtual BOOL IsIdleMessage(MSG* pMsg);
  // Deletes the object when m_bAutoDelete is set.
  virtual void Delete();

  CWnd* m_pMainWnd = nullptr;
  BOOL m_bAutoDelete = TRUE;
  HANDLE m_hThread = nullptr;
  DWORD m_nThreadID = 0;
  MSG m_msgCur{};

 private:
  static DWORD ThreadEntry(LPVOID self);
  POINT m_ptLastMouse{-1, -1};
  UINT m_nLastMouseMsg = 0;
};

// Creates an object of the class (which must derive from CWinThread and be dynamically creatable) and
// starts it as a user-interface thread; null on failure.
CWinThread* AfxBeginThread(const CRuntimeClass* pThreadClass, int nPriority = THREAD_PRIORITY_NORMAL,
                           UINT nStackSize = 0, DWORD dwCreateFlags = 0,
                           LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);
// The framework thread object of the calling thread, or null.
CWinThread* AfxGetThread();
