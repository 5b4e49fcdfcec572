// CMainDlg: the program's main window, a modeless dialog from template 260 that the application object
// creates once and keeps until the program ends. This is its frame: construction, the first start-up
// stage, input blocked while the program is busy, the system menu, display changes, the registered
// messages and how it is hidden and shown. Enter and Escape never end it.
//
// Threading: UI thread only.
#pragma once

#include <memory>

#include "shellbase/c8dib.h"
#include "ip_address_watch.h"
#include "framework/afxwin.h"
#include "shellbase/modal_support.h"

class CRasHelper;
class CToolTipHelper;

// The registered messages the main dialog handles or hands out, registered at program start.
UINT ReenableVideoMessage();
UINT BandwidthCtrlMessage();
UINT DnsLookupMessage();
UINT TestProbeMessage();

inline constexpr UINT kHideRequestMessage = WM_USER + 11;
inline constexpr UINT_PTR kStartupTimer = 1;

class CMainDlg : public CDialog, public IIpAddressNotify, public IMessageBoxHost {
  DECLARE_DYNAMIC(CMainDlg)

 public:
  CMainDlg();
  ~CMainDlg() override;

  // bHide 1 hides the dialog and its companions, 0 shows it; the second argument is not used.
  void ShowMainWindow(int bHide, int reserved);
  // Sets ViewMode (1) back to 0 when it is 1; 1.
  int LeaveSnapshotView();

  // IIpAddressNotify: the Internet side does not react to a new address yet; a change counts as taken.
  BOOL OnLocalAddressChanged(LPCSTR) override { return TRUE; }

  // IMessageBoxHost.
  void BringToFront() override;
  void SetHelpContext(DWORD dwContext) override { m_nBoxHelpContext = dwContext; }
  void FocusMainDialog() override;

  // The next show counts as the process's first again (tests).
  static void ForgetFirstShow();

  BOOL IsInitializing() const { return m_bInitializing; }
  BOOL IsPausedByMinimize() const { return m_bPausedByMinimize; }
  BOOL IsShowGuidedHelp() const { return m_bShowGuidedHelp; }
  DWORD GetBoxHelpContext() const { return m_nBoxHelpContext; }

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override {}

  afx_msg BOOL OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message);
  afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
  afx_msg void OnDestroy();
  afx_msg void OnClose();
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg BOOL OnCopyData(CWnd* pWnd, COPYDATASTRUCT* pCopyDataStruct);
  afx_msg LRESULT OnHideRequest(WPARAM, LPARAM);

  LRESULT OnReenableVideo(WPARAM, LPARAM);
  LRESULT OnInternal(WPARAM wParam, LPARAM);
  LRESULT OnBandwidthCtrl(WPARAM, LPARAM);
  LRESULT OnTvcfVideoDisconnect(WPARAM, LPARAM);

  DECLARE_MESSAGE_MAP()

 private:
  // Whether `message` is swallowed while the program is busy.
  static bool IsBlockedWhileBusy(UINT message, WPARAM wParam);
  static int OnShellPropertyChanged(void* sender, int id, void* context);
  BOOL IsBusy() const;

  // Null when the dial-up library is missing.
  std::unique_ptr<CRasHelper> m_pRasHelper;
  std::unique_ptr<CIpAddressWatch> m_pIpWatch;
  // Icons, the side picture and the snapshot view's corner pictures.
  HICON m_hBigIcon = nullptr;
  HICON m_hSmallIcon = nullptr;
  C8DIB m_dibSide;
  C8DIB m_dibCorners[5];
  std::unique_ptr<CToolTipHelper> m_pToolTip;
  HMENU m_hMenuBar = nullptr;
  CString m_strTitle;

  BOOL m_bInitializing = TRUE;
  BOOL m_bPausedByMinimize = FALSE;
  BOOL m_bShowGuidedHelp = FALSE;
  BOOL m_bInDisplayChange = FALSE;
  BOOL m_bSubscribed = FALSE;
  DWORD m_nBoxHelpContext = 0;
};

// The application's factory and destroyer of the main dialog.
CWnd* CreateMainDialog();
void DestroyMainDialog(CWnd* dialog);
