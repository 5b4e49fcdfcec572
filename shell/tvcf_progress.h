// The guided first-call wizard's two progress pages: while the video call is set up they play a small
// animation between two fixed pictures, offer to go back to voice or to end the call, finish the wizard
// by themselves once the video connects, and stop the set-up on a cancel.
#pragma once

#include <array>
#include <memory>

#include "shellbase/c8dib.h"
#include "tvcf_page.h"

// The control and timer ids that tell the two pages apart.
struct TvcfProgressIds {
  UINT templateId;
  int title;
  int placeholder;
  UINT_PTR timer;
  int backToVoice;
  int endCall;
  int hint;
  int hiddenOnceDone;
  int connected1, connected2;
  int shownOnceStopped;
  int hiddenOnceStopped;
  bool centred;  // the middle picture centred on the frame's height, else at its top
};

class CTvcfProgressPage : public CTvcfPage {
  DECLARE_DYNAMIC(CTvcfProgressPage)

 public:
  // Animation states: 0-4 the frames, then the success and failure pictures, then nothing.
  enum : int { kSuccess = 5, kFailure = 6, kNothing = 7 };

  CTvcfProgressPage(CTvcfWizard* wizard, const TvcfProgressIds& ids);
  ~CTvcfProgressPage() override;

  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;
  BOOL OnKillActive() override;
  void OnReset() override;
  LRESULT OnWizardNext() override;
  BOOL OnWizardFinish() override;
  BOOL OnQueryCancel() override;
  // The main dialog's report that the video call connected; 1.
  int OnVideoConnected();

  bool HasPictures() const { return m_pictures[0] != nullptr; }
  int GetAnimationState() const { return m_nState; }
  UINT_PTR GetTimer() const { return m_nTimer; }
  CRect GetMiddleRect() const { return m_middle; }
  CRect GetLeftRect() const { return m_left; }
  CRect GetRightRect() const { return m_right; }
  // Where the middle picture of the current state is drawn, or an empty rectangle.
  CRect MiddlePictureRect() const;

  // 0 -> 1 -> 2 -> 3 -> 4 -> 2 ...; success and failure stay; anything else starts at 0.
  static int NextState(int state);

 protected:
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg void OnPaint();
  afx_msg void OnBackToVoice();
  afx_msg void OnEndCall();
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  DECLARE_MESSAGE_MAP()

 private:
  enum Picture { kLeft, kRight, kSuccessPicture, kFailurePicture, kFrame1 };
  void StopTimer();
  void SetState(int state);
  C8DIB* StatePicture() const;

  TvcfProgressIds m_ids;
  // Left, right, success, failure and the five frames; all present or none.
  std::array<std::unique_ptr<C8DIB>, 9> m_pictures;
  CRect m_left, m_right, m_middle;
  int m_nState = kNothing;
  UINT_PTR m_nTimer = 0;
  int m_nConnected = 0;
};

class CTvcfStartingVideo : public CTvcfProgressPage {
  DECLARE_DYNAMIC(CTvcfStartingVideo)

 public:
  explicit CTvcfStartingVideo(CTvcfWizard* wizard);
};

class CTvcfReceivingVideo : public CTvcfProgressPage {
  DECLARE_DYNAMIC(CTvcfReceivingVideo)

 public:
  explicit CTvcfReceivingVideo(CTvcfWizard* wizard);
};
