/*
 * Runs a thread's message loop around a CWinThread object. CreateThread hands the object to a
 * suspended thread; ThreadEntry records it in that thread's own state, runs InitInstance and then
 * Run, and lets the object delete itself at the end. Run alternates between OnIdle while the queue
 * is empty and PumpMessage otherwise. They share m_msgCur: PumpMessage fills it, IsIdleMessage
 * judges it, and ExitInstance takes the exit code from it.
 */
#include "framework/winthread.h"

#include "framework/afxgdi.h"
#include "framework/afxmenu.h"
#include "framework/afxstate.h"
#include "framework/winapp.h"
#include "framework/wnd.h"
#include "kernel/sync.h"

namespace {
constexpr UINT kWmNcMouseMove = 0x00A0;
constexpr UINT kWmSysTimer = 0x0118;  // the caret's blink: no reason to run idle work again
}  // namespace

IMPLEMENT_DYNCREATE(CWinThread, CCmdTarget)

CWinThread::CWinThread() = default;

CWinThread::~CWinThread() {
  if (m_hThread) ::CloseHandle(m_hThread);
  qz::afx::ThreadState& st = qz::afx::State();
  if (st.thread == this) st.thread = nullptr;
}

CWinThread* AfxGetThread() {
  if (CWinThread* t = qz::afx::State().thread) return t;
  CWinApp* app = AfxGetApp();
  // The ids are compared so that a thread without an object of its own gets null, not the
  // application object of another thread.
  return app && app->m_nThreadID == ::GetCurrentThreadId() ? app : nullptr;
}

DWORD CWinThread::ThreadEntry(LPVOID self) {
  auto* thread = static_cast<CWinThread*>(self);
  qz::afx::ThreadState& st = qz::afx::State();
  st.thread = thread;
  // A failed InitInstance skips the loop but still runs ExitInstance. The result goes into a local
  // because Delete may free the object before the code is returned.
  const int result = thread->InitInstance() ? thread->Run() : thread->ExitInstance();
  qz::afx::FreeTemporaryWindows();
  st.thread = nullptr;
  thread->Delete();
  return static_cast<DWORD>(result);
}

BOOL CWinThread::CreateThread(DWORD dwCreateFlags, UINT nStackSize, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
  if (m_hThread) return FALSE;
  DWORD tid = 0;
  // Suspended until the object knows its handle and id, which the thread may read at once.
  const HANDLE h = ::CreateThread(lpSecurityAttrs, nStackSize, &CWinThread::ThreadEntry, this,
                                  dwCreateFlags | CREATE_SUSPENDED, &tid);
  if (!h) return FALSE;
  m_hThread = h;
  m_nThreadID = tid;
  // No member is touched after the resume: the new thread may already have ended and deleted the
  // object.
  if (!(dwCreateFlags & CREATE_SUSPENDED)) ::ResumeThread(h);
  return TRUE;
}

BOOL CWinThread::InitInstance() { return FALSE; }

int CWinThread::Run() {
  BOOL idle = TRUE;
  LONG idleCount = 0;
  for (;;) {
    while (idle && !::PeekMessageA(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE)) {
      // With the default OnIdle, count 0 returns TRUE and count 1 returns FALSE; PumpMessage then
      // blocks until a message arrives.
      if (!OnIdle(idleCount++)) idle = FALSE;
    }
    do {
      if (!PumpMessage()) return ExitInstance();
      if (IsIdleMessage(&m_msgCur)) {
        idle = TRUE;
        idleCount = 0;
      }
    } while (::PeekMessageA(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE));
  }
}

BOOL CWinThread::PumpMessage() {
  const BOOL got = ::GetMessageA(&m_msgCur, nullptr, 0, 0);
  if (got == 0) return FALSE;  // WM_QUIT
  if (got == -1) return TRUE;
  if (!PreTranslateMessage(&m_msgCur)) {
    ::TranslateMessage(&m_msgCur);
    ::DispatchMessageA(&m_msgCur);
  }
  return TRUE;
}

BOOL CWinThread::PreTranslateMessage(MSG* pMsg) {
  CWnd* main = GetMainWnd();
  const HWND stop = main ? main->m_hWnd : nullptr;
  if (CWnd::WalkPreTranslateTree(stop, pMsg)) return TRUE;
  // A message of a window outside the main window's family still goes past the main window.
  if (stop && pMsg->hwnd) {
    bool inFamily = false;
    for (HWND h = pMsg->hwnd; h; h = ::GetParent(h)) {
      if (h == stop) {
        inFamily = true;
        break;
      }
    }
    // The tree walk has already offered a family message to the main window; offering it here as
    // well would show it twice.
    if (!inFamily) return main->PreTranslateMessage(pMsg);
  }
  return FALSE;
}

BOOL CWinThread::OnIdle(LONG lCount) {
  if (lCount <= 0) return TRUE;
  qz::afx::FreeTemporaryWindows();
  qz::afx::FreeTemporaryGdiObjects();
  qz::afx::FreeTemporaryMenus();
  return FALSE;
}

BOOL CWinThread::IsIdleMessage(MSG* pMsg) {
  if (pMsg->message == WM_MOUSEMOVE || pMsg->message == kWmNcMouseMove) {
    // A pointer that did not move is no new activity.
    const bool same =
        pMsg->message == m_nLastMouseMsg && pMsg->pt.x == m_ptLastMouse.x && pMsg->pt.y == m_ptLastMouse.y;
    m_ptLastMouse = pMsg->pt;
    m_nLastMouseMsg = pMsg->message;
    // A second WM_MOUSEMOVE at (10,20) returns FALSE; a non-client move at that same point returns
    // TRUE, because the message differs.
    return !same;
  }
  return pMsg->message != WM_PAINT && pMsg->message != kWmSysTimer;
}

int CWinThread::ExitInstance() { return static_cast<int>(m_msgCur.wParam); }

void CWinThread::Delete() {
  if (m_bAutoDelete) delete this;
}

CWinThread* AfxBeginThread(const CRuntimeClass* pThreadClass, int nPriority, UINT nStackSize, DWORD dwCreateFlags,
                           LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
  if (!pThreadClass || !pThreadClass->IsDerivedFrom(RUNTIME_CLASS(CWinThread))) return nullptr;
  auto* thread = static_cast<CWinThread*>(pThreadClass->CreateObject());
  if (!thread) return nullptr;
  if (!thread->CreateThread(dwCreateFlags | CREATE_SUSPENDED, nStackSize, lpSecurityAttrs)) {
    thread->Delete();
    return nullptr;
  }
  // The thread is still suspended here, so the priority is set before it first runs.
  thread->SetThreadPriority(nPriority);
  if (!(dwCreateFlags & CREATE_SUSPENDED)) thread->ResumeThread();
  return thread;
}
