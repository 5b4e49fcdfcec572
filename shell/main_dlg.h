// CMainDlg: the program's main window, a modeless dialog from template 260 that the application object
// creates once and keeps until the program ends: a skinned, shaped window whose buttons, sliders, level
// meters and status bar follow the shared state. main_dlg.cpp holds its frame (construction, start-up,
// input blocked while busy, the system menu, display changes, hiding and showing); main_dlg_face.cpp
// builds the face; main_dlg_views.cpp lays out the two views and refreshes the controls;
// main_dlg_paint.cpp paints and handles keys; main_dlg_observer.cpp reacts to shell properties. Enter and
// Escape never end it.
//
// Threading: UI thread only.
#pragma once

#include <memory>
#include <vector>

#include "connection_listener.h"
#include "framework/afxgdi.h"
#include "main_dlg_calls.h"
#include "wizard_support.h"
#include "mixer_wnd.h"
#include "shellbase/c8dib.h"
#include "ip_address_watch.h"
#include "logo_animation.h"
#include "menu_frame.h"
#include "menu_host.h"
#include "options.h"
#include "popup_menus.h"
#include "speed_dial_list.h"
#include "video_frame_wnd.h"
#include "framework/afxwin.h"
#include "shellbase/modal_support.h"

class CCallStateWnd;
class CCallStatusBar;
class CConnection;
class CConnectionPropertyObserver;
class CInfoDlg;
class CTvcfWizard;
class CSwitchWizard;
class CBandwidthDlg;
class CAddressDlg;
class CAutoUpdateWnd;
class CDialController;
class CFullScreenWnd;
class CLkwMonitor;
class CMainDlg;
class CMainDlgConnectionObserver;
class CLocalVideoWnd;
class CRemoteVideoWnd;
class CSnapshotWnd;
class ISwitchWizardCallback;
class ITvcfWizardCallback;
class CVideoDropSink;
class CDIBButton;
class CDIBIndicator;
class CDIBSlider;
class CMenu;
class CRasHelper;
class CSkinFrameWnd;
class CToolTipHelper;

// The registered messages the main dialog handles or hands out, registered at program start.
UINT ReenableVideoMessage();
UINT BandwidthCtrlMessage();
UINT DnsLookupMessage();
UINT TestProbeMessage();

inline constexpr UINT kHideRequestMessage = WM_USER + 11;
inline constexpr UINT_PTR kStartupTimer = 1;
inline constexpr UINT_PTR kPromptTimer = 99;

// --- Options (main_dlg_options.cpp): the options pages' view of the main dialog.
class CMainDlgOptionsHost final : public IOptionsHost {
 public:
  explicit CMainDlgOptionsHost(CMainDlg& dlg) : m_dlg(dlg) {}
  bool HasInternetConnection() const override;
  bool HasActiveConnection() const override;
  void RelogonDirectory() override;
  CNetConfig* GetNetConfig() override;

 private:
  CMainDlg& m_dlg;
};

class CMainDlg : public CDialog,
                 public IConnectionListener,
                 public ITvcfWizardCallback,
                 public ISwitchWizardCallback,
                 public IIpAddressNotify,
                 public IMixerNotify,
                 public IMessageBoxHost,
                 public IMenuHost,
                 public IVideoFrameHost {
  DECLARE_DYNAMIC(CMainDlg)

 public:
  CMainDlg();
  ~CMainDlg() override;

  // bHide 1 hides the dialog and its companions, 0 shows it; the second argument is not used.
  void ShowMainWindow(int bHide, int reserved);
  // Sets ViewMode (1) back to 0 when it is 1; 1.
  int LeaveSnapshotView();


  // IMixerNotify: the loudspeaker (and, with UseWaveAudio, the wave-output) volume moves Volume.
  void OnMixerControlChanged(CMixerWnd* mixer, DWORD value) override;

  // The buttons and sliders in line with the call state.
  void UpdateControls();
  void ShowNormalView();
  void ShowSnapshotView();
  void LayoutNormalView();
  void LayoutSnapshotView();
  void LayoutStatusRow();
  void PositionMenuFrame() override;
  // capture and album are show commands (0 hide, 5 show).
  void ShowSnapshotButtons(int capture, int album);
  void UpdateCaptureButtons();
  void UpdateAlbumButtons();
  bool CanEnterSnapshotView() const override;
  void RepaintBackground();
  // The camera: 1 on success (and while there is no local video window), 0 on failure.
  int StartLocalVideo(BOOL quiet);
  int StopLocalVideo();
  int StopLocalVideoIfPaused();
  // 1 when the page opened; otherwise box 61320 and 0.
  int OpenUrl(LPCSTR text) override;
  // A double-zero list of dropped files: to the data conference while DataConfEnabled is set.
  void OnDropFiles(LPCSTR files);

  // Call predicates over the call members, which the call operations fill.
  bool HasActiveConnection() const override { return m_pActiveConnection != nullptr; }
  bool HasInternetConnection() const override { return m_pInternetConnection != nullptr; }
  BOOL HasPotsConnection() const { return m_pPotsConnection != nullptr; }
  bool IsActiveInternet() const override { return m_pActiveConnection && m_pActiveConnection == m_pInternetConnection; }
  bool IsActivePots() const override { return m_pActiveConnection && m_pActiveConnection == m_pPotsConnection; }
  BOOL IsVideoStage() const;
  bool IsNotVoiceCall() const override { return !m_bVoiceCall; }
  BOOL IsAutoAnswerCapable() const;
  BOOL IsDataConfPossible() const;
  bool IsCallActive() const override;
  bool AllowCameraControlsDuringVideo() const override;
  // What the menus ask of the connections and the video windows; false while there are none.
  bool ActiveCanRemoveVideo() const override;
  bool InternetCanAdjustBandwidth() const override;
  DWORD InternetMaxBandwidth() const override;
  bool RemoteCanShowFullScreen() const override;
  SpeedDialMenuFacts SpeedDialFacts() const override;

  // The face's parts, null until created (tests and the windows that join the dialog).
  CDIBButton* GetButton(UINT id) const;
  // The strip, frame layout and caption style button `id` is drawn with; FALSE for an id not ours.
  static BOOL GetButtonPicture(UINT id, UINT* bitmap, int* layout, UINT* style);
  CDIBSlider* GetVolumeSlider() const { return m_pVolumeSlider.get(); }
  CDIBSlider* GetQualitySlider() const { return m_pQualitySlider.get(); }
  CDIBIndicator* GetIndicator(int i) const { return m_pIndicators[i].get(); }
  CCallStatusBar* GetStatusBar() const { return m_pStatusBar.get(); }
  CSkinFrameWnd* GetSkinFrame(int i) const { return m_pSkinFrames[i].get(); }
  CMixerWnd* GetMixer(int i) { return &m_mixers[i]; }
  DWORD GetInitialMixerValue(int i) const { return m_nInitialMixerValue[i]; }
  const C8DIB& GetLogo() const { return m_dibLogo; }
  HBRUSH GetBackgroundBrush() const;
  // The menu frame window, the logo animation (only with LXQ) and the drop-down menus (by button order:
  // call, list, basic, main popup, video); null while absent, and every use checks.
  CMenuFrameWnd* GetMenuFrame() const { return m_pMenuFrame.get(); }
  CLogoAnimation* GetLogoAnimation() const { return m_pLogoAnimation.get(); }
  CPopupMenu* GetButtonMenu(int i) const { return m_pButtonMenus[i].get(); }
  // The local (0) and remote (1) video context menus.
  CPopupMenu* GetVideoMenu(int i) const { return m_pVideoMenus[i].get(); }

  // IMessageBoxHost.
  void BringToFront() override;
  void SetHelpContext(DWORD dwContext) override { m_nBoxHelpContext = dwContext; }
  void FocusMainDialog() override;

  // --- Video windows (main_dlg_video.cpp) ---
  CLocalVideoWnd* GetLocalVideoWnd() const { return m_pLocalVideo.get(); }
  CRemoteVideoWnd* GetRemoteVideoWnd() const { return m_pRemoteVideo.get(); }
  CLocalVideoFrameWnd* GetLocalVideoFrame() const { return m_pLocalFrame.get(); }
  CRemoteVideoFrameWnd* GetRemoteVideoFrame() const { return m_pRemoteFrame.get(); }
  CFloatingVideoFrameWnd* GetFloatingFrame() const { return m_pFloatingFrame.get(); }
  CFullScreenWnd* GetFullScreenWnd() const { return m_pFullScreen.get(); }
  CCallStateWnd* GetLocalStateWnd() const { return m_pLocalStateWnd.get(); }
  CCallStateWnd* GetRemoteStateWnd() const { return m_pRemoteStateWnd.get(); }
  // IVideoFrameHost.
  bool RemoteVideoUsesDirectX() const override;
  // Fits the local frame to the docking and picture-in-picture settings.
  void ApplyDocking();
  void LeaveFullScreen();
  void CloseFullScreen();
  void HideFloatingFrame();
  void RefreshFloatingFrame();
  void FitPictureInPicture();
  void ShowLocalVideoMenu();
  // While the camera-source dialog is open video cannot start: box 61130 and TRUE.
  BOOL RefuseVideoForCameraDialog();
  void ShowRemoteVideoMenu();

  // --- Snapshot panel (main_dlg_snapshot.cpp) ---
  CSnapshotWnd* GetSnapshotPanel() const { return m_pSnapshot.get(); }
  // The album's capacity notice: full or nearly full, one at a time.
  void ShowAlbumNotice();
  // Timer 99 for the incoming-picture question.
  void SetPromptTimer(BOOL on);
  void OnPromptTimer();
  // Internal (1): the peer offers a picture.
  void OnIncomingSnapshot();

  // --- Wizards (main_dlg_wizards.cpp) ---
  // The guided first-call wizard in `mode` (number may be null), modally; after Finish with a call asked
  // for, that number is dialled. Its result, or IDCANCEL while one already runs.
  INT_PTR RunTvcfWizard(int mode, LPCSTR number);
  INT_PTR RunSwitchWizard();
  // Command 32857: the modem's own way from a handset call to video, through its wizard.
  afx_msg void OnSwitchToVideo();
  CTvcfWizard* GetTvcfWizard() const { return m_pTvcfWizard.get(); }
  CSwitchWizard* GetSwitchWizard() const { return m_pSwitchWizard.get(); }
  // The line's reports for a running guided wizard. An offered video call it did not take (FALSE) is
  // asked about as without a wizard; connected video (line status 5); the call gone (line status 7).
  BOOL WizardTakesOfferedVideo();
  void WizardVideoConnected();
  void EndWizardAsCancelled();

  // --- Options, diagnosis and data conference (main_dlg_options.cpp) ---
  // What the options pages ask of the dialog.
  IOptionsHost* GetOptionsHost() { return &m_optionsHost; }
  CLkwMonitor* GetDiagnosisHook() const { return m_pLkwMonitor.get(); }
  // A new diagnosis hook started for the side the program now calls on.
  void ReplaceDiagnosisHook();
  // Another kind of modem: the side captions, the help file and the diagnosis hook follow it.
  void OnModemChanged();
  COptions* GetOptionsSheet() const { return m_pOptions.get(); }
  // The hidden window that starts a due update check once the telephone is idle; null when not made.
  CAutoUpdateWnd* GetAutoUpdateWnd() const { return m_pAutoUpdate.get(); }

  // The next show counts as the process's first again (tests).
  static void ForgetFirstShow();

  BOOL IsInitializing() const { return m_bInitializing; }
  BOOL IsPausedByMinimize() const { return m_bPausedByMinimize; }
  BOOL IsShowGuidedHelp() const { return m_bShowGuidedHelp; }
  DWORD GetBoxHelpContext() const { return m_nBoxHelpContext; }

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL PreTranslateMessage(MSG* pMsg) override;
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
  afx_msg void OnPaint();
  afx_msg BOOL OnEraseBkgnd(CDC* pDC);
  afx_msg BOOL OnQueryNewPalette();
  afx_msg void OnPaletteChanged(CWnd* pFocusWnd);
  afx_msg void OnMove(int x, int y);
  afx_msg void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized);
  afx_msg BOOL OnToolTipText(UINT id, NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnToggleSnapshotView();
  afx_msg void OnSnapCommand(UINT nID);
  // --- Video windows (main_dlg_video.cpp) ---
  afx_msg void OnLocalSize(UINT nID);
  afx_msg void OnRemoteSize(UINT nID);
  afx_msg void OnDefaultSizes();
  afx_msg void OnFullScreen();
  afx_msg void OnPictureInPicture();
  afx_msg void OnDock();
  afx_msg void OnCameraSettings();
  // --- Options (main_dlg_options.cpp) ---
  afx_msg void OnOptions();
  afx_msg void OnSpeedDialManager();
  // Commands 33001-33050: the entry of slot (id - 33000).
  afx_msg void OnSpeedDialEntry(UINT nID);

  LRESULT OnReenableVideo(WPARAM, LPARAM);
  LRESULT OnInternal(WPARAM wParam, LPARAM);
  LRESULT OnBandwidthCtrl(WPARAM, LPARAM);
  LRESULT OnTvcfVideoDisconnect(WPARAM, LPARAM);

  DECLARE_MESSAGE_MAP()

 private:
  // Whether `message` is swallowed while the program is busy.
  static bool IsBlockedWhileBusy(UINT message, WPARAM wParam);
  static int OnShellPropertyChanged(void* sender, int id, void* context);
  int OnPropertyChanged(void* sender, int id);
  int OnCallStateChanged();
  BOOL IsBusy() const;

  // Building the face (start-up).
  BOOL ApplyTemplateLayout(CWnd* window, UINT templateId);
  BOOL LoadSkin(HINSTANCE module);
  void LoadButtonMenus(HINSTANCE module);
  BOOL CreateButtons(HINSTANCE module);
  BOOL CreateIndicators(HINSTANCE module);
  BOOL LoadLogo(HINSTANCE module);
  void CreateBackgroundBrush();
  void BuildRegions();
  BOOL CreateSliders(HINSTANCE module);
  BOOL CreateMenuFrame();
  void OpenMixers();
  void RestoreMixers();
  void DestroyFace();
  // A skin picture that could not be loaded: says which and ends start-up.
  BOOL MissingPicture(LPCSTR what);

  // --- Video windows (main_dlg_video.cpp) ---
  void CreateFloatingFrame();
  void CreateRemoteVideo();
  void CreateLocalVideo();
  // The remote frame parented again while hidden, so it starts below its siblings.
  void ReparentRemoteFrame();
  // Display change: the remote and then the local window start again.
  void RestartVideoWindows();
  // OnDestroy's video steps: full screen closed first, then the windows, frames and the floating frame.
  void DestroyVideoWindows();
  // The shell rows that act on the video windows; FALSE for a row not theirs.
  BOOL OnVideoPropertyChanged(int id);
  // The call-state handler's video steps (3-5); 0 vetoes.
  int OnVideoCallState(int state);
  // A right-button press at `screen` over a video window opens its menu; FALSE when not over one.
  BOOL OnVideoContextMenu(POINT screen);
  // Escape in full screen leaves it; FALSE outside full screen.
  BOOL LeaveFullScreenByKey();
  // Undocking by dragging from below the remote frame: the pointer's moves and left button.
  void TrackUndockDrag(UINT message, LPARAM lParam);
  bool InUndockGrabZone(POINT screen) const;

  // --- Snapshot panel (main_dlg_snapshot.cpp) ---
  void CreateSnapshotPanel();
  void DestroySnapshotPanel();
  // SnapMode, SnapView, ReceivingSnap and QueryAlbum; FALSE for a row not theirs.
  BOOL OnSnapshotPropertyChanged(int id);
  // What the two views do with the panel.
  void HideSnapshotPanel();
  void ShowSnapshotPanel(int snapMode);
  bool IsAlbumEmpty() const;

  // --- Wizards (main_dlg_wizards.cpp): the dialog's own callbacks once it implements them, else null.
  ITvcfWizardCallback* TvcfCallback();
  ISwitchWizardCallback* SwitchCallback();

  // --- Options, diagnosis and data conference (main_dlg_options.cpp) ---
  void CreateDiagnosisHook();
  void CreateAutoUpdateWnd();
  void DestroyOptionsAndHook();
  // RemoteVideoPlaying, DataConfEnabled and ILSLogonState; FALSE for a row not theirs.
  BOOL OnDataConfPropertyChanged(int id);
  // The data conference lowers the local picture's rate while it sets up.
  void ConnectVideoThrottle();

  // Painting.
  void PaintFace(CDC& dc, const CRect& paint);
  void ExcludeShape(CRgn& clip, CWnd* child) const;
  BOOL OnKey(const MSG* pMsg);
  int TopFrameHeight() const;
  CRect ItemRect(UINT id) const;
  void MoveWindowTo(CWnd* window, int x, int y) const;
  void ApplySkinFrames(const void* frames);
  void ApplyMoveRule(const RECT& before, SIZE size, int limit);

  // Call members: the two sides' connections (owned) and the one the call runs on.
  CConnection* m_pInternetConnection = nullptr;
  CConnection* m_pPotsConnection = nullptr;
  CConnection* m_pActiveConnection = nullptr;
  BOOL m_bVoiceCall = FALSE;

  // The face.
  std::unique_ptr<CDIBButton> m_pButtons[20];
  std::unique_ptr<CPopupMenu> m_pButtonMenus[5];
  std::unique_ptr<CSkinFrameWnd> m_pSkinFrames[3];
  C8DIB m_dibBackground[2];
  C8DIB m_dibLogo;
  std::unique_ptr<CRgn> m_pWindowRegion;
  std::unique_ptr<CRgn> m_pPaintRegion;
  std::unique_ptr<CBrush> m_pBackgroundBrush;
  std::unique_ptr<CDIBIndicator> m_pIndicators[2];
  std::unique_ptr<CLogoAnimation> m_pLogoAnimation;
  std::unique_ptr<CDIBSlider> m_pVolumeSlider;
  std::unique_ptr<CDIBSlider> m_pQualitySlider;
  std::unique_ptr<CCallStatusBar> m_pStatusBar;
  std::unique_ptr<CMenuFrameWnd> m_pMenuFrame;
  std::unique_ptr<CPopupMenu> m_pVideoMenus[2];
  CMixerWnd m_mixers[6];
  DWORD m_nInitialMixerValue[6] = {};
  BOOL m_bMixersOpen = FALSE;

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

  // --- Video windows (main_dlg_video.cpp) ---
  std::unique_ptr<CCallStateWnd> m_pLocalStateWnd;
  std::unique_ptr<CCallStateWnd> m_pRemoteStateWnd;
  std::unique_ptr<CVideoDropSink> m_pDropSink;
  std::unique_ptr<CLocalVideoWnd> m_pLocalVideo;
  std::unique_ptr<CRemoteVideoWnd> m_pRemoteVideo;
  std::unique_ptr<CLocalVideoFrameWnd> m_pLocalFrame;
  std::unique_ptr<CRemoteVideoFrameWnd> m_pRemoteFrame;
  std::unique_ptr<CFloatingVideoFrameWnd> m_pFloatingFrame;
  std::unique_ptr<CFullScreenWnd> m_pFullScreen;
  int m_nSavedPictureInPicture = 0;
  // The local frame's screen rectangle when picture-in-picture was turned on; empty: its default size.
  CRect m_rcSavedLocalFrame{0, 0, 0, 0};
  BOOL m_bCameraLost = FALSE;
  // The undock drag: armed while the pointer is over the grab zone (the dialog holds the capture),
  // dragging from the press there.
  BOOL m_bUndockArmed = FALSE;
  BOOL m_bUndockDragging = FALSE;
  POINT m_ptUndockPress{0, 0};

  // --- Snapshot panel (main_dlg_snapshot.cpp) ---
  std::unique_ptr<CSnapshotWnd> m_pSnapshot;
  UINT_PTR m_nPromptTimer = 0;
  // Made with the dialog's window, when the connection store exists.
  std::unique_ptr<CMainDlgConnectionObserver> m_pConnectionObserver;

  // --- Options, diagnosis and data conference (main_dlg_options.cpp) ---
  std::unique_ptr<CLkwMonitor> m_pLkwMonitor;
  std::unique_ptr<COptions> m_pOptions;
  std::unique_ptr<CAutoUpdateWnd> m_pAutoUpdate;
  CMainDlgOptionsHost m_optionsHost{*this};

  // --- Wizards (main_dlg_wizards.cpp) ---
  std::unique_ptr<CTvcfWizard> m_pTvcfWizard;
  std::unique_ptr<CSwitchWizard> m_pSwitchWizard;
  // The guided wizard asked for the way back to voice, whose line report must not end it.
  BOOL m_bWizardBackToVoice = FALSE;

  BOOL m_bInitializing = TRUE;
  BOOL m_bPausedByMinimize = FALSE;
  BOOL m_bShowGuidedHelp = FALSE;
  BOOL m_bInDisplayChange = FALSE;
  BOOL m_bSubscribed = FALSE;
  DWORD m_nBoxHelpContext = 0;

  // ---- Calls: placing, answering and ending calls, the two sides, timers and shut-down
  // (main_dlg_calls.cpp, main_dlg_listener.cpp, main_dlg_sides.cpp, main_dlg_shutdown.cpp). ----
 public:
  // Replaces what the call side reaches outside the dialog (tests); before Create.
  void SetCallEnvironment(std::unique_ptr<maindlg::ICallEnvironment> env);
  maindlg::ICallEnvironment& CallEnv();
  CIpAddressWatch* GetAddressWatch() const { return m_pIpWatch.get(); }
  CConnection* GetInternetConnection() const { return m_pInternetConnection; }
  CConnection* GetPotsConnection() const { return m_pPotsConnection; }
  CConnection* GetActiveConnection() const { return m_pActiveConnection; }

  // IConnectionListener.
  void OnCallOffered(CConnection* connection, int kind, LPCSTR name, LPCSTR number, LPCSTR extra,
                     int media) override;
  void OnConnected(CConnection* connection, int media) override;
  void OnDisconnected(CConnection* connection, int media, int reason) override;
  void OnAudioLevel(CConnection* connection, int transmit, int active, BYTE level) override;
  void OnLineStatus(CConnection* connection, int status) override;
  void OnRetrain(LPARAM rate) override;
  void OnNewBitRate(LPARAM rate) override;
  void OnChannelOpened(CConnection* connection) override;
  void OnChannelClosed(CConnection* connection) override;
  void OnLineQuality(LPARAM high, LPARAM low) override;

  // ITvcfWizardCallback and ISwitchWizardCallback.
  HRESULT OriginateVideoCall() override { return RequestVideo(); }
  HRESULT ReturnToVoice() override;
  HRESULT AnswerVideoCall() override { return AnswerVideo(TRUE); }
  HRESULT EndCall() override;
  HRESULT AttachToVoiceCall() override;
  HRESULT GetMainWindowRect(RECT* rect) override;
  // IIpAddressNotify: 1 when handled, 0 when ignored.
  BOOL OnLocalAddressChanged(LPCSTR address) override;

  // The call operations. StartCall: address, transport (1 Internet, 2 telephone), address kind, call
  // kind (1 voice, 2 video) and directory server; BeginCall's result (0 when started).
  virtual int StartCall(LPCSTR address, int side, int kind, int mode, LPCSTR server);
  int BeginCall(LPCSTR address, int transport, int addressKind, int callKind, LPCSTR secondary);
  int PlaceCall(LPCSTR address);
  int AnswerCall(BOOL accept, BOOL asVideo);
  int AnswerVideo(BOOL accept);
  int RequestVideo();
  void PrepareRemoteSize();
  int EndVideo();
  int HangUp();
  BOOL WaitForWaveDevices();
  void SuspendScreenSaver();
  void RestoreScreenSaver();
  CString GetLocalAddress();
  CString GetRemoteAddress();
  // The name lookup's message (wParam the lookup's number).
  LRESULT OnDnsLookupDone(WPARAM number, LPARAM);
  BOOL IsLookupPending() const { return m_nLookup != 0; }

  // The two sides.
  int StartInternetSide(BOOL automatic);
  int StopInternetSide(BOOL automatic);
  int RestartInternetSide();
  int RelogonDirectory();
  int EnablePotsStack(BOOL on, BOOL quiet);
  static BOOL HasDoubleByteChars(LPCSTR text);

  // Forwarded and pending calls, the guided first call, the telephone volume.
  void PlaceForwardedCall(LPCSTR address, int type);
  int RunGuidedFirstCall();
  void UseTapiVolume();
  void RestoreVolume();

  // Start-up's second stage, closing, the session's end, device changes, the automation report.
  void OnStartupTimer();
  BOOL ConfirmExit();
  void ShutDown();
  BOOL OnQueryEndSession();
  void OnEndSession(BOOL ending);
  LRESULT OnDeviceChange(WPARAM event, LPARAM data);
  void NotifyAutomation();
  BOOL IsShuttingDown() const { return m_bShuttingDown; }

  // The commands.
  afx_msg void OnCall();
  afx_msg void OnHangUp();
  afx_msg void OnAnswer();
  afx_msg void OnDecline();
  afx_msg void OnVideo();
  afx_msg void OnGuidedFirstCall();
  afx_msg void OnTryInternetCall();
  afx_msg void OnWhosOnline();
  afx_msg void OnAvWizard();
  afx_msg void OnMuteAudio();
  afx_msg void OnPauseVideo();
  afx_msg void OnPrivacyOn();
  afx_msg void OnPrivacyOff();
  afx_msg void OnPrivacyButton();
  afx_msg void OnInternetSide();
  afx_msg void OnTelephoneSide();
  afx_msg void OnHelp();
  afx_msg void OnBitRate();
  afx_msg void OnCloseCommand();
  afx_msg LRESULT OnDeviceChangeMessage(WPARAM event, LPARAM data);

 private:
  // The shell rows of the call side and the call-state handler's steps; FALSE for a row not theirs.
  BOOL OnCallPropertyChanged(void* sender, int id, int* result);
  int OnCallStateCalls(int state);
  void AfterCallStateAccepted(int state);
  // The camera-settings dialog of the local video window is open.
  bool CameraDialogOpen() const;
  void OnCallArrived(CConnection* connection, LPCSTR name, LPCSTR number, LPCSTR extra, int media);
  void OnCallerInfo(LPCSTR name, LPCSTR number, LPCSTR extra);
  void OnCallWithdrawn();
  void OfferSpeedDial();
  void ApplyAudioSettings(CConnection* c);
  int StartDnsLookup(LPCSTR host);
  void ReapLookups(int number);
  BOOL ConnectDialUp(BOOL automatic);
  BOOL WaitForNetwork(BOOL automatic);
  BOOL DisconnectDialUp(BOOL automatic);
  BOOL DisconnectNetwork(BOOL automatic);
  int SetInternetStack(BOOL on, BOOL refresh);
  int EnableInternetStack(BOOL on);
  BOOL LocalAddressPresent(int type);
  BOOL LogOffQuestion(BOOL automatic);
  // Deletes a side's connection once it is not changing state.
  void DeleteConnection(CConnection*& connection);
  void SetCallState(int state);
  void EndOpenDialogs();
  void TakeStartupMutex();

  std::unique_ptr<maindlg::ICallEnvironment> m_pCallEnv;
  CString m_strCallerName;
  int m_nOfferMedia = 0;
  int m_nCallKind = 0;
  BOOL m_bOwnHangUp = FALSE;
  BOOL m_bQualityWarned = FALSE;
  BOOL m_bAddressLost = FALSE;
  BOOL m_bBandwidthCapped = FALSE;
  BOOL m_bShuttingDown = FALSE;
  BOOL m_bDialUpWasUp = FALSE;
  BOOL m_bDialledByUs = FALSE;
  BOOL m_bCallConnected = FALSE;
  BOOL m_bInternetRestartPending = FALSE;
  BOOL m_bInSetupWizard = FALSE;
  BOOL m_bStartupDone = FALSE;
  BOOL m_bScreenSaverSuspended = FALSE;
  int m_nSavedSaver[3] = {};
  BOOL m_bSaverSaved[3] = {};
  int m_nSavedVolume = 0;
  CString m_strCalledAddress;
  CString m_strLocalAddress;
  CSpeedDialEntry m_lastDialed;
  // The lookup in force (0: none) and every started lookup's worker until its message reaps it.
  int m_nLookup = 0;
  int m_nLookupCounter = 0;
  std::vector<std::unique_ptr<maindlg::LookupJob>> m_lookups;
  CInfoDlg* m_pConnectWaitDlg = nullptr;
  CDialController* m_pDialController = nullptr;
  CAddressDlg* m_pAddressDlg = nullptr;
  CInfoDlg* m_pGuidedCallDlg = nullptr;
  CBandwidthDlg* m_pBitRateDlg = nullptr;
  // ---- end of the call side ----
};

// The application's factory and destroyer of the main dialog.
CWnd* CreateMainDialog();
void DestroyMainDialog(CWnd* dialog);
