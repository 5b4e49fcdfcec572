// The two small dialogs of a telephone call: the number to call, kept for next time, and whether the
// call starts as a voice call or directly as a video call.
#pragma once

#include "call_dialog_support.h"
#include "shellbase/shell_ids.h"

inline constexpr UINT kAddressDlgTemplate = 370;
inline constexpr UINT kVideoCallFirstDlgTemplate = 439;

class CAddressDlg : public CCheckedDialog {
 public:
  explicit CAddressDlg(CWnd* pParent);
  // The number as last validated: empty unless it passes the extended telephone-number check.
  const CString& GetAddress() const { return m_strNumber; }

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void CheckFields() override;

 private:
  CString m_strNumber;
};

class CVideoCallFirstDlg : public CTwoChoiceDlg {
 public:
  explicit CVideoCallFirstDlg(CWnd* pParent);
  // 1 when video first was chosen, else 0.
  int GetVideoFirst() const { return Choice(); }
};
