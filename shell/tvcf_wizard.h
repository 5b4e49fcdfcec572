// The guided first-call wizard: on a talk-first modem a video call starts as a voice call on the
// telephone handsets; the wizard leads the user through taking that call over, starting or answering
// the video on the same line and hanging up the handsets, and back to the handsets after a video call.
// Pages name each other by template id; the two progress pages are in tvcf_progress.h.
#pragma once

#include "framework/afxgdi.h"
#include "framework/cstring.h"
#include "shellbase/busy_lock.h"
#include "tvcf_progress.h"

class CTvcfGuidedFirstCall : public CTvcfPage {
  DECLARE_DYNAMIC(CTvcfGuidedFirstCall)

 public:
  explicit CTvcfGuidedFirstCall(CTvcfWizard* wizard);
  BOOL OnSetActive() override;
  LRESULT OnWizardNext() override;
};

class CTvcfAudioFirst : public CTvcfPage {
  DECLARE_DYNAMIC(CTvcfAudioFirst)

 public:
  explicit CTvcfAudioFirst(CTvcfWizard* wizard);
  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;
  BOOL OnWizardFinish() override;

 protected:
  afx_msg void OnGoOn();
  afx_msg void OnCallNow();
  DECLARE_MESSAGE_MAP()

 private:
  CString m_strSaved;  // what 1322 says when it is shown
};

class CTvcfAreYouTalking : public CTvcfPage {
  DECLARE_DYNAMIC(CTvcfAreYouTalking)

 public:
  explicit CTvcfAreYouTalking(CTvcfWizard* wizard);
  void SetBackTarget(UINT id) { m_nBackTarget = id; }
  BOOL OnSetActive() override;
  LRESULT OnWizardNext() override;
  LRESULT OnWizardBack() override;

 protected:
  afx_msg void OnRadio();
  DECLARE_MESSAGE_MAP()

 private:
  DWORD BackFlag() const;
  UINT m_nBackTarget = 0;
};

class CTvcfHandsetCall : public CTvcfPage {
  DECLARE_DYNAMIC(CTvcfHandsetCall)

 public:
  explicit CTvcfHandsetCall(CTvcfWizard* wizard);
  LRESULT OnWizardNext() override;
};

class CTvcfWhoStarts : public CTvcfPage {
  DECLARE_DYNAMIC(CTvcfWhoStarts)

 public:
  explicit CTvcfWhoStarts(CTvcfWizard* wizard);
  BOOL OnSetActive() override;
  LRESULT OnWizardNext() override;
  LRESULT OnWizardBack() override;

 protected:
  afx_msg void OnRadio();
  DECLARE_MESSAGE_MAP()
};

// Pages 422 and 452: the telephone connection takes the voice call over before the video is set up.
class CTvcfGetReady : public CTvcfPage {
  DECLARE_DYNAMIC(CTvcfGetReady)

 public:
  CTvcfGetReady(CTvcfWizard* wizard, UINT nIDTemplate, int title, UINT back);
  BOOL OnSetActive() override;
  LRESULT OnWizardNext() override;
  LRESULT OnWizardBack() override;

 private:
  UINT m_nBack;
};

class CTvcfTxGetReady : public CTvcfGetReady {
 public:
  explicit CTvcfTxGetReady(CTvcfWizard* wizard);
};

class CTvcfRxGetReady : public CTvcfGetReady {
 public:
  explicit CTvcfRxGetReady(CTvcfWizard* wizard);
};

// Pages 424 and 425: hang up the handset; Next starts or answers the video call. A cancel here moves
// on without calling back, so the progress page after it stops the set-up.
class CTvcfHangupHandset : public CTvcfPage {
  DECLARE_DYNAMIC(CTvcfHangupHandset)

 public:
  CTvcfHangupHandset(CTvcfWizard* wizard, UINT nIDTemplate, int title, Operation operation, UINT failureBox,
                     bool backToVoiceOnCancel);
  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;
  LRESULT OnWizardNext() override;
  BOOL OnQueryCancel() override;

 private:
  Operation m_operation;
  UINT m_nFailureBox;
  bool m_bBackToVoiceOnCancel;
  int m_nCancelling = 0;
};

class CTvcfHangupHandset1 : public CTvcfHangupHandset {
 public:
  explicit CTvcfHangupHandset1(CTvcfWizard* wizard);
};

class CTvcfHangupHandset2 : public CTvcfHangupHandset {
 public:
  explicit CTvcfHangupHandset2(CTvcfWizard* wizard);
};

class CTvcfWaitingForVideo : public CTvcfPage {
  DECLARE_DYNAMIC(CTvcfWaitingForVideo)

 public:
  explicit CTvcfWaitingForVideo(CTvcfWizard* wizard);
  BOOL OnSetActive() override;
  BOOL OnQueryCancel() override;
};

class CTvcfMoveCall : public CTvcfPage {
  DECLARE_DYNAMIC(CTvcfMoveCall)

 public:
  explicit CTvcfMoveCall(CTvcfWizard* wizard);
  void SetVideoEnded(int ended) { m_nVideoEnded = ended; }
  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;
  LRESULT OnWizardNext() override;
  BOOL OnWizardFinish() override;
  BOOL OnQueryCancel() override;
  void ShowTitle();

 protected:
  afx_msg void OnMove();
  afx_msg void OnEnd();
  DECLARE_MESSAGE_MAP()

 private:
  int m_nVideoEnded = 0;
};

class CTvcfPickUpHandset : public CTvcfPage {
  DECLARE_DYNAMIC(CTvcfPickUpHandset)

 public:
  explicit CTvcfPickUpHandset(CTvcfWizard* wizard);
  BOOL OnSetActive() override;
  BOOL OnWizardFinish() override;
  BOOL OnQueryCancel() override;
};

class CTvcfWizard : public CWizardSheet {
  DECLARE_DYNAMIC(CTvcfWizard)

 public:
  // `palette` is the application's, not owned; `phoneNumber` may be null.
  CTvcfWizard(CWnd* pParentWnd, CPalette* palette, int startMode, LPCSTR phoneNumber);
  ~CTvcfWizard() override;

  void SetCallback(ITvcfWizardCallback* callback) { m_pCallback = callback; }
  ITvcfWizardCallback* GetCallback() const { return m_pCallback; }
  CPalette* GetPalette() const { return m_pPalette; }
  int GetStartMode() const { return m_nStartMode; }

  // After the run: the number to call and whether the user asked for that voice call.
  const CString& GetPhoneNumber() const { return m_strPhoneNumber; }
  int GetCallRequested() const { return m_nCallRequested; }
  void SetRequestedCall(const CString& number) {
    m_strPhoneNumber = number;
    m_nCallRequested = 1;
  }

  // The other side's video call is offered: 1 when page 427 moved on for it, else 0.
  int OnCallArrived();
  // The video call connected (result 1): 1 when the active page took it, else 0.
  int OnVideoResult(int result);

 protected:
  BOOL OnInitDialog() override;
  int BusyProperty() const override { return m_nBusyProperty; }
  afx_msg void OnShowWindow(BOOL bShow, UINT nStatus);
  afx_msg void OnHelp() {}
  DECLARE_MESSAGE_MAP()

 private:
  static int OnShellProperty(void* sender, int id, void* context);
  void OnBusyChanged(int id);
  void PlaceBelowMainWindow();
  UINT ActiveTemplate() const;

  CString m_strPhoneNumber;
  int m_nCallRequested = 0;
  CPalette* m_pPalette;
  int m_nStartMode;
  ITvcfWizardCallback* m_pCallback = nullptr;
  CTvcfGuidedFirstCall m_guided;
  CTvcfAudioFirst m_audioFirst;
  CTvcfAreYouTalking m_talking;
  CTvcfHandsetCall m_handsetCall;
  CTvcfWhoStarts m_whoStarts;
  CTvcfTxGetReady m_txGetReady;
  CTvcfHangupHandset1 m_hangup1;
  CTvcfStartingVideo m_starting;
  CTvcfRxGetReady m_rxGetReady;
  CTvcfWaitingForVideo m_waiting;
  CTvcfHangupHandset2 m_hangup2;
  CTvcfReceivingVideo m_receiving;
  CTvcfMoveCall m_moveCall;
  CTvcfPickUpHandset m_pickUp;
  // The wizard's own busy level for its whole life; its pages' shared holders mark that level.
  CBusyLock m_busy;
  int m_nBusyProperty;
  bool m_bObserving = false;
};
