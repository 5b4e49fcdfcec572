// The switch wizard: on a switch-capable modem, turns a telephone call on the handset into a video
// call on the same line. Page 448 asks whether the user is talking and lets the telephone connection
// take the call over; page 449 tells the user to hang up the handset.
#pragma once

#include "framework/afxpropsheet.h"
#include "wizard_support.h"

class CSwitchWizard;

class CSwitchAreYouTalking : public CPropertyPage {
  DECLARE_DYNAMIC(CSwitchAreYouTalking)

 public:
  explicit CSwitchAreYouTalking(CSwitchWizard* wizard) : CPropertyPage(448), m_pWizard(wizard) {}
  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;
  LRESULT OnWizardNext() override;

 protected:
  afx_msg void OnTalking();
  afx_msg void OnNotTalking();
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  CSwitchWizard* m_pWizard;
};

class CSwitchHangupHandset : public CPropertyPage {
  DECLARE_DYNAMIC(CSwitchHangupHandset)

 public:
  CSwitchHangupHandset() : CPropertyPage(449) {}
  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;

 protected:
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()
};

class CSwitchWizard : public CWizardSheet {
  DECLARE_DYNAMIC(CSwitchWizard)

 public:
  explicit CSwitchWizard(CWnd* pParentWnd);
  void SetCallback(ISwitchWizardCallback* callback) { m_pCallback = callback; }
  ISwitchWizardCallback* GetCallback() const { return m_pCallback; }

 private:
  ISwitchWizardCallback* m_pCallback = nullptr;
  CSwitchAreYouTalking m_talking;
  CSwitchHangupHandset m_hangup;
};
