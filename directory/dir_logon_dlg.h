// The log-on mode dialog: how the user is listed in the directory ("ILSUnlisted": 0 not logged on,
// 1 logged on unlisted, 2 listed), with the information dialog's "do not ask again" check.
#pragma once

#include "shellbase/info_dialogs.h"

class CDirLogOnDlg : public CInfoDlg {
  DECLARE_DYNAMIC(CDirLogOnDlg)
 public:
  static constexpr int kListedRadio = 1432;
  static constexpr int kUnlistedRadio = 1433;
  static constexpr int kNotLoggedOnRadio = 1434;

  CDirLogOnDlg(CWnd* pParent, UINT nTemplateId) : CInfoDlg(pParent, nTemplateId, -1) {}
  // Selects the radio of the current mode (none for other values).
  BOOL OnInitDialog() override;
  // Stores the selected mode, -1 when none is selected.
  void OnOK() override;
};
