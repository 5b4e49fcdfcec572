// CWinApp: the program's one application object, a CWinThread for the program's main thread.
//
// It is constructed before the framework's entry runs (a process-wide object) and becomes what
// AfxGetApp answers. AfxWinMain runs InitApplication and InitInstance, then Run when both succeeded,
// else ExitInstance at once; its result is the program's exit code.
#pragma once

#include "framework/winthread.h"

class CWinApp : public CWinThread {
  DECLARE_DYNAMIC(CWinApp)

 public:
  explicit CWinApp(LPCSTR lpszAppName = nullptr);
  ~CWinApp() override;

  virtual BOOL InitApplication();
  BOOL InitInstance() override;
  // Ends at once with code 0 when InitInstance left no main window.
  int Run() override;
  int ExitInstance() override;
  // The platform's controls always have the three-dimensional look.
  BOOL Enable3dControls() { return TRUE; }
  // Every AfxMessageBox comes here. The default shows the box owned by the safe owner of the main
  // window (its top-level window disabled meanwhile), captioned with the application's name, with the
  // exclamation icon for OK and OK/Cancel and the question icon for Yes/No and Yes/No/Cancel when the
  // type names no icon. nIDPrompt is the box's help id (0 for none).
  virtual int DoMessageBox(LPCSTR lpszPrompt, UINT nType, UINT nIDPrompt);
  // Turns the framework's modeless windows off while a box is up, and on again; nothing by default.
  virtual void EnableModeless(BOOL bEnable);
  // Opens the program's help file (m_pszHelpFilePath) at dwData, as nCmd (HELP_CONTEXT: 1) says,
  // for the main window.
  virtual void WinHelp(DWORD_PTR dwData, UINT nCmd = 1);

  LPCSTR m_pszAppName = nullptr;
  HINSTANCE m_hInstance = nullptr;
  LPSTR m_lpCmdLine = nullptr;
  int m_nCmdShow = SW_SHOWNORMAL;
  LPCSTR m_pszHelpFilePath = nullptr;  // the program's help file, kept by the program
};

CWinApp* AfxGetApp();
// The calling thread's main window (the framework thread object's), or null.
CWnd* AfxGetMainWnd();
// The program's module, and the module resources are loaded from (the program's until set).
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE hInstResource);

// The framework's entry: runs the application object.
int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);
