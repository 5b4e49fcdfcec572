// CPhoneApp: the program's one application object. InitInstance decides whether this process may
// start, handles the command line, hands a pending call to an instance already running, loads the
// resource module, builds the shared state, runs the outside set-up wizard when the capture hardware
// changed, and shows the main dialog; ExitInstance tears it all down in a fixed order.
//
// Rules it keeps:
// - The start-up mutex is held from its acquisition until the main dialog is up, then released and
//   closed, and released on every way out before that, so a failed start never leaves it abandoned
//   for the next one; one a dead process left abandoned is taken as held.
// - A second start forwards its call with a bounded send and without holding the mutex, so it can
//   never wait for an instance that waits for it.
// - The splash thread is ended and joined before anything it reads can go.
//
// Threading: UI thread only.
#pragma once

#include <memory>

#include "framework/afxwin.h"
#include "gdi/gdi.h"
#include "phone_app_forward.h"

class CPropertyStore;
class CNetConfig;
class C8Pal;
class CSplashScreen;

inline constexpr char kStartupMutexName[] = "Velor.Palisant.Ombrel.2.0.QZV20.InitMutex";
inline constexpr DWORD kLowDiskLimitKB = 15360;

// The message shown when neither resource module loads; "%s" is the module's name.
inline constexpr char kResourceModuleErrorFormat[] = "Error: The ombrel application failed to load %s";
// The message shown when the program's registrations cannot be written, in place of a relaunch.
inline constexpr char kRegistrationFailedText[] =
    "Ombrel could not record its installation in the registry, so it cannot start. Make sure the "
    "installation folder and its OVERRIDE.INI can be written, then start Ombrel again.";

// The registered messages of the application module, registered before the program's entry runs.
UINT InternalMessage();
UINT TvcfVideoDisconnectMessage();

class CPhoneApp : public CWinApp {
 public:
  CPhoneApp();
  ~CPhoneApp() override;

  BOOL InitInstance() override;
  int ExitInstance() override;
  // Every framework message box: brought in front of the main dialog, dismissable when it came
  // through ShowMessageBox, with the help context of its prompt id.
  int DoMessageBox(LPCSTR lpszPrompt, UINT nType, UINT nIDPrompt) override;

  BOOL LoadResourceDll();
  // The shell store (made anew) with every property, loaded from the registry over the defaults.
  void CreateProperties();
  COLORREF GetBackgroundColor();

  const CString& GetPendingCallAddress() const { return m_strPendingAddress; }
  int GetPendingCallType() const { return m_nPendingType; }
  void ClearPendingCall();
  // A call handed over by a second instance (after AcceptForwardedCall) waits here like one of the
  // command line.
  void SetPendingCall(const ForwardedCall& call);

  // 0 none, 1 "/324", 2 "/323".
  int GetStartMode() const { return m_nStartMode; }
  HINSTANCE GetResourceModule() const { return m_hResources; }
  CWnd* GetMainDialog() const { return m_pMainDialog; }
  // The network configuration the options pages list adapters from; null when it could not be made.
  CNetConfig* GetNetConfig() const { return m_pNetConfig.get(); }

  // The help file the help commands open (empty: none chosen); m_pszHelpFilePath points at it.
  CString m_strHelpFilePath;

  // When the splash is up: waits `waitMs` on the platform clock, hides it, ends its thread and
  // waits for that.
  void CloseSplash(DWORD waitMs);
  BOOL IsSplashShown() const { return m_pSplash != nullptr; }

  // The main dialog's close and session-end paths take the start-up mutex again and keep it until
  // the process ends (a second start then waits for this one to go).
  void TakeStartupMutexForShutdown();

 protected:
  DECLARE_MESSAGE_MAP()

 private:
  bool RelaunchRegistered(const CString& received);
  bool AcquireStartupMutex();
  void ReleaseStartupMutex();
  void ReadPendingCall();
  void BuildPalette();
  bool RunLicence();
  bool CheckSetupWizard();
  void DestroyShellStore();
  int Message(LPCSTR text, UINT type);
  int MessageId(UINT id, UINT type);

  CString m_strPendingAddress;
  int m_nPendingType = 0;
  BOOL m_bPendingCall = FALSE;
  BOOL m_bOleInitialized = FALSE;
  HINSTANCE m_hResources = nullptr;
  int m_nConnectionStoreFlag = 0;
  BOOL m_bConnectionStoreMade = FALSE;
  CWnd* m_pMainDialog = nullptr;
  int m_nStartMode = 0;
  std::unique_ptr<CPropertyStore> m_pShellStore;
  std::unique_ptr<CNetConfig> m_pNetConfig;
  C8Pal* m_pAppPalette = nullptr;
  std::unique_ptr<CSplashScreen> m_pSplash;
  HANDLE m_hStartupMutex = nullptr;
  bool m_bMutexOwned = false;
};

// The application object (AfxGetApp() as a CPhoneApp), or null when the running application is
// another kind.
CPhoneApp* GetPhoneApp();
// The application palette built at start-up from bitmap 261, or null.
C8Pal* GetAppPalette();
