// The small notices of the main dialog: dialogs from the resource module with a text, perhaps a bold
// title and a "don't show this again" box, run modally or modelessly (CInfoDlg); the modal dialog of
// a retry loop (CRetryDlg); and the bold, enlarged fonts of dialog and wizard-page titles.
#pragma once

#include "framework/afxwin.h"

// Items and templates the notices share.
inline constexpr int kInfoDontShowAgainItem = 1284;
inline constexpr int kInfoAdvancedItem = 1223;  // shown only in the advanced mode (bit 1 of "MODE")
inline constexpr UINT kConferenceNoticeTemplate = 310;
inline constexpr DWORD kHelpContextDialogBase = 0x40000;
inline constexpr int kConfStateProperty = 4011;

class CInfoDlg : public CDialog {
  DECLARE_DYNAMIC(CInfoDlg)

 public:
  // Modeless until DoModal: the owner creates (Create(template id, parent)) and shows it.
  CInfoDlg(CWnd* pParent, UINT nTemplateId, int nTitleId = -1);

  // Repaints the parent first, then runs modally.
  INT_PTR DoModal() override;
  // Hides item 1223 outside the advanced mode; the title item gets the bold title font.
  BOOL OnInitDialog() override;
  // Keep the check of item 1284 and drop the title font; a modeless dialog then destroys its window
  // (the object stays its owner's), a modal one ends with IDOK or IDCANCEL. Cancelling the conference
  // notice (template 310) while ConfState is 2 sets it to 5.
  void OnOK() override;
  void OnCancel() override;

  int m_bDontShowAgain = 0;  // the check of item 1284 at closing
  BOOL m_bModeless = TRUE;
  UINT m_nTemplateId;
  int m_nTitleId;
  CWnd* m_pParent;

 protected:
  afx_msg void OnHelp();
  afx_msg void OnSize(UINT nType, int cx, int cy);
  void Close(int nResult);

  DECLARE_MESSAGE_MAP()
};

// The dialog of a retry loop (template 348): the caller runs it until it answers IDCANCEL.
class CRetryDlg : public CDialog {
  DECLARE_DYNAMIC(CRetryDlg)

 public:
  explicit CRetryDlg(CWnd* pParent);

 protected:
  afx_msg void OnHelp();
  DECLARE_MESSAGE_MAP()
};

// Gives the control a copy of its font, bold (weight 700) when asked and percent % as high (the sign
// of the height kept, truncated toward zero); the control owns it until DeleteControlFont. FALSE for
// a null control, one without a font, or a font that cannot be made.
BOOL SetControlFont(CWnd* pControl, BOOL bBold, int nPercent);
BOOL SetControlFontByHandle(HWND hWnd, BOOL bBold, int nPercent);
// Deletes the font SetControlFont gave the control (nothing for any other font, so a dialog's shared
// font is never deleted); the control draws with its parent's font again. Call before the control goes.
void DeleteControlFont(CWnd* pControl);
