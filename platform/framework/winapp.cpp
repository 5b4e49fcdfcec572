/*
 * Publishes the application object and carries the program from start-up to its exit code. The
 * constructor records the object for the process and the thread; AfxWinMain then finds it, fills
 * in the start-up values and runs either the loop or the failure path. An unset resource handle
 * falls back to the instance handle, and that to the program's module.
 */
#include "framework/winapp.h"

#include <atomic>

#include "framework/afxstate.h"
#include "framework/wnd.h"
#include "modules/modules.h"
#include "user/menus.h"

namespace {
std::atomic<CWinApp*> g_app{nullptr};
std::atomic<HINSTANCE> g_instance{nullptr};
std::atomic<HINSTANCE> g_resources{nullptr};
}  // namespace

IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

CWinApp::CWinApp(LPCSTR lpszAppName) : m_pszAppName(lpszAppName) {
  // The program's main thread: the one that constructs the application object.
  m_nThreadID = ::GetCurrentThreadId();
  m_bAutoDelete = FALSE;
  g_app = this;
  qz::afx::State().thread = this;
}

CWinApp::~CWinApp() {
  CWinApp* me = this;
  // Clears the pointer just when it still names this object, so a newer application stays
  // registered.
  g_app.compare_exchange_strong(me, nullptr);
}

BOOL CWinApp::InitApplication() { return TRUE; }
BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::Run() {
  // Posted before the loop starts, so Run still handles messages already queued and then ends with
  // code 0.
  if (!m_pMainWnd) ::PostQuitMessage(0);
  return CWinThread::Run();
}

int CWinApp::ExitInstance() { return static_cast<int>(m_msgCur.wParam); }

void CWinApp::WinHelp(DWORD_PTR dwData, UINT nCmd) {
  CWnd* main = AfxGetMainWnd();
  ::WinHelpA(main ? main->m_hWnd : nullptr, m_pszHelpFilePath ? m_pszHelpFilePath : "", nCmd, dwData);
}

CWinApp* AfxGetApp() { return g_app; }

CWnd* AfxGetMainWnd() {
  CWinThread* thread = AfxGetThread();
  return thread ? thread->GetMainWnd() : nullptr;
}

HINSTANCE AfxGetInstanceHandle() {
  const HINSTANCE h = g_instance;
  return h ? h : ::GetModuleHandleA(nullptr);
}

HINSTANCE AfxGetResourceHandle() {
  const HINSTANCE h = g_resources;
  return h ? h : AfxGetInstanceHandle();
}

void AfxSetResourceHandle(HINSTANCE hInstResource) { g_resources = hInstResource; }

int AfxWinMain(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int nCmdShow) {
  CWinApp* app = AfxGetApp();
  if (!app) return -1;
  if (hInstance) g_instance = hInstance;
  app->m_hInstance = AfxGetInstanceHandle();
  app->m_lpCmdLine = lpCmdLine;
  app->m_nCmdShow = nCmdShow;
  app->m_nThreadID = ::GetCurrentThreadId();
  qz::afx::State().thread = app;
  int result;
  if (!app->InitApplication() || !app->InitInstance()) {
    // The window goes before ExitInstance runs, since no loop will follow to close it.
    if (app->m_pMainWnd) app->m_pMainWnd->DestroyWindow();
    result = app->ExitInstance();
  } else {
    result = app->Run();
  }
  qz::afx::FreeTemporaryWindows();
  return result;
}
