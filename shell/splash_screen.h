// The splash screen: a borderless picture with the version, the processor and a footer, centred on
// the screen while the program starts. It runs on a user-interface thread of its own, so it paints
// while the UI thread is busy.
//
// Threading: the window lives on the splash thread. What it paints is taken on the UI thread when
// the object is made (the shell properties) or is the splash thread's own, so it never reads the
// shell store; HideSplash ends the thread and waits for it, so nothing of the thread outlives it.
#pragma once

#include <atomic>
#include <memory>

#include "framework/afxwin.h"

class C8DIB;
class C8Pal;

// What the splash shows besides its picture.
struct SplashText {
  BOOL lumaro = FALSE;    // shell property Lumaro
  CString processorName;  // shell property ProcessorName
};

// The version line from the program's version record: `fileFlags` is the fixed part's flags AND its
// mask, `fileVersion` the "FileVersion" text; strings come from `resources`. Pure but for the strings.
CString SplashVersionLine(HINSTANCE resources, DWORD fileFlags, const CString& fileVersion);
// "%1" to "%9" of a message template replaced by `args` (missing ones by nothing), "%%" by "%".
CString FormatTemplate(LPCSTR templ, std::initializer_list<CString> args);

class CSplashWnd : public CWnd {
 public:
  CSplashWnd(HINSTANCE resources, const SplashText& text);
  ~CSplashWnd() override;

  // Loads the picture ("cbss.mtd" beside the resource module, else its bitmap "IDB_SPLASH") and
  // creates the window; FALSE, with no window, when there is no picture.
  BOOL Create();

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT create);
  afx_msg void OnPaint();
  DECLARE_MESSAGE_MAP()

 private:
  void PaintText(HDC dc);

  HINSTANCE m_hResources;
  SplashText m_text;
  std::unique_ptr<C8DIB> m_pPicture;
  std::unique_ptr<C8Pal> m_pPalette;
};

class CSplashScreen : public CWinThread {
 public:
  // Starts the thread at once. `resources` is the resource module; the shell properties it shows
  // are read here, on the calling thread.
  explicit CSplashScreen(HINSTANCE resources);
  ~CSplashScreen() override;

  BOOL InitInstance() override;
  int ExitInstance() override;

  // Hides the window, ends the thread and waits until it has ended. The object is then the caller's
  // to delete. Safe to call more than once.
  void HideSplash();

  // The splash window (null until the thread made it, or when there is no picture).
  HWND GetSplashWindow() const { return m_hSplash.load(); }

 private:
  HINSTANCE m_hResources;
  SplashText m_text;
  CSplashWnd* m_pSplashWnd = nullptr;  // the splash thread's
  std::atomic<HWND> m_hSplash{nullptr};
  HANDLE m_hReady = nullptr;  // set once the thread has its queue
  bool m_bEnded = false;
};
