// The hook to the connection-diagnosis tool (LKW2.DLL): started with the program, it shows the tool's
// advice and computer panels and then follows the connection store, showing the call panels that fit the
// call, telling the tool whether it may use the Internet and keeping its "Call_Type" statistic. Without
// the tool, or with one of its functions missing, nothing of this happens.
//
// UI thread only (connection-store notifications arrive on it).
#pragma once

#include "../backends/lkw2/lkw2_api.h"
#include "base/wintypes.h"
#include "framework/cstring.h"

class CLkwMonitor {
 public:
  CLkwMonitor();
  virtual ~CLkwMonitor();
  CLkwMonitor(const CLkwMonitor&) = delete;
  CLkwMonitor& operator=(const CLkwMonitor&) = delete;

  // 1 when the tool was loaded. internetOnly: the program calls only over the Internet (the help file
  // is then the H.323 one).
  int Start(BOOL internetOnly);
  // Removes the general panels, stops the tool and frees it; 0.
  int Stop();
  // The connection store's ILSNewLogonState := value; 1.
  int SetIlsLogonState(int value);
  // Hides the call panels and takes the tool's Internet access away.
  void ResetPanels();

  bool IsLoaded() const { return m_hLibrary != nullptr; }
  const CString& GetHelpFile() const { return m_strHelpFile; }

 private:
  static int OnPropertyChanged(void* sender, int id, void* context);
  void OnChanged(int id);
  void ShowConnectionPanel(LPCSTR panel);
  void InternetAccessOn();
  void Unbind();

  HMODULE m_hLibrary = nullptr;
  PFN_LKW_SETOPTIONS m_pfnSetOptions = nullptr;
  PFN_LKW_START m_pfnStart = nullptr;
  PFN_LKW_STOP m_pfnStop = nullptr;
  PFN_LKW_DISPLAYPANEL m_pfnDisplayPanel = nullptr;
  PFN_LKW_REMOVEPANEL m_pfnRemovePanel = nullptr;
  PFN_LKW_SETINTERNETACCESS m_pfnSetInternetAccess = nullptr;
  PFN_LKW_OPENSTATISTIC m_pfnOpenStatistic = nullptr;
  PFN_LKW_SETSTATISTIC m_pfnSetStatistic = nullptr;
  PFN_LKW_SETSTATISTICINFO m_pfnSetStatisticInfo = nullptr;
  PFN_LKW_RESETSTATISTIC m_pfnResetStatistic = nullptr;
  PFN_LKW_CLOSESTATISTIC m_pfnCloseStatistic = nullptr;

  BOOL m_bStackUp = FALSE;
  BOOL m_bInternetAccessOn = TRUE;
  BOOL m_bAvPanelShown = FALSE;
  BOOL m_bVideoPanelShown = FALSE;
  BOOL m_bConnectionPanelShown = FALSE;
  DWORD m_dwConnectionPanel = 0, m_dwAvPanel = 0, m_dwComputerPanel = 0, m_dwAdvicePanel = 0;
  DWORD m_dwCallTypeStatistic = 0;
  CString m_strHelpFile;
  bool m_bObserving = false;
};
