/*
 * Moves the log-on mode between the shell property and three radio buttons, reading it when the
 * dialog opens and writing it on OK.
 */
#include "dir_logon_dlg.h"

#include "shellbase/property_store.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"

using namespace shellid;

IMPLEMENT_DYNAMIC(CDirLogOnDlg, CInfoDlg)

BOOL CDirLogOnDlg::OnInitDialog() {
  if (const CPropertyStore* store = GetShellStore()) {
    switch (store->GetInt(kILSUnlisted)) {
      case 0: CheckDlgButton(kNotLoggedOnRadio, BST_CHECKED); break;
      case 1: CheckDlgButton(kUnlistedRadio, BST_CHECKED); break;
      case 2: CheckDlgButton(kListedRadio, BST_CHECKED); break;
      default: break;
    }
  }
  return CInfoDlg::OnInitDialog();
}

void CDirLogOnDlg::OnOK() {
  // DirectoryLogOnServer treats -1 like 1, unlisted: it refuses only 0 and lists the user only for
  // 2.
  int mode = -1;
  if (IsDlgButtonChecked(kNotLoggedOnRadio) == BST_CHECKED) mode = 0;
  else if (IsDlgButtonChecked(kUnlistedRadio) == BST_CHECKED) mode = 1;
  else if (IsDlgButtonChecked(kListedRadio) == BST_CHECKED) mode = 2;
  if (CPropertyStore* store = GetShellStore()) store->SetInt(nullptr, kILSUnlisted, mode);
  CInfoDlg::OnOK();
}
