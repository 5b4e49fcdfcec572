/*
 * Runs a two-page wizard in which the first page decides whether the user may go on. Next stays
 * enabled while the talking choice is selected, and pressing it asks the wizard's callback to take
 * the call over before the second page appears. That page offers Finish and no way back. Both
 * pages give their title a font of its own during set-up and delete it when they are destroyed.
 */
#include "switch_wizard.h"

#include "shellbase/busy_lock.h"
#include "shellbase/info_dialogs.h"

namespace {
constexpr int kTitle448 = 1416;
constexpr int kTalking = 1417;
constexpr int kNotTalking = 1418;
constexpr int kTitle449 = 1420;
constexpr int kTitlePercent = 133;
}  // namespace

IMPLEMENT_DYNAMIC(CSwitchAreYouTalking, CPropertyPage)

BEGIN_MESSAGE_MAP(CSwitchAreYouTalking, CPropertyPage)
ON_BN_CLICKED(kTalking, OnTalking)
ON_BN_CLICKED(kNotTalking, OnNotTalking)
ON_WM_DESTROY()
END_MESSAGE_MAP()

BOOL CSwitchAreYouTalking::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  SetControlFont(GetDlgItem(kTitle448), TRUE, kTitlePercent);
  return TRUE;
}

void CSwitchAreYouTalking::OnDestroy() {
  // Done before the base handler, while the title control still exists and can be looked up by its
  // id.
  DeleteControlFont(GetDlgItem(kTitle448));
  CPropertyPage::OnDestroy();
}

BOOL CSwitchAreYouTalking::OnSetActive() {
  // CheckDlgButton sends no BN_CLICKED, so OnTalking does not run and the Next button has to be
  // enabled here to match the preset choice.
  CheckDlgButton(kTalking, BST_CHECKED);
  CheckDlgButton(kNotTalking, BST_UNCHECKED);
  if (CPropertySheet* sheet = GetSheet()) sheet->SetWizardButtons(PSWIZB_NEXT);
  return CPropertyPage::OnSetActive();
}

void CSwitchAreYouTalking::OnTalking() {
  if (CPropertySheet* sheet = GetSheet()) sheet->SetWizardButtons(PSWIZB_NEXT);
}

// Not talking: only Cancel is left.
void CSwitchAreYouTalking::OnNotTalking() {
  if (CPropertySheet* sheet = GetSheet()) sheet->SetWizardButtons(0);
}

LRESULT CSwitchAreYouTalking::OnWizardNext() {
  // The callback is optional: without one the page simply advances. The busy lock lasts until the
  // take-over returns.
  if (ISwitchWizardCallback* callback = m_pWizard->GetCallback()) {
    CBusyLock busy(nullptr, FALSE);
    // The wizard goes on whatever the take-over answers.
    callback->AttachToVoiceCall();
  }
  // Zero lets the sheet move to the next page; -1 would keep it here.
  return 0;
}

IMPLEMENT_DYNAMIC(CSwitchHangupHandset, CPropertyPage)

BEGIN_MESSAGE_MAP(CSwitchHangupHandset, CPropertyPage)
ON_WM_DESTROY()
END_MESSAGE_MAP()

BOOL CSwitchHangupHandset::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  SetControlFont(GetDlgItem(kTitle449), TRUE, kTitlePercent);
  return TRUE;
}

void CSwitchHangupHandset::OnDestroy() {
  DeleteControlFont(GetDlgItem(kTitle449));
  CPropertyPage::OnDestroy();
}

BOOL CSwitchHangupHandset::OnSetActive() {
  if (CPropertySheet* sheet = GetSheet()) sheet->SetWizardButtons(PSWIZB_FINISH);
  return CPropertyPage::OnSetActive();
}

IMPLEMENT_DYNAMIC(CSwitchWizard, CWizardSheet)

CSwitchWizard::CSwitchWizard(CWnd* pParentWnd) : CWizardSheet("", pParentWnd), m_talking(this) {
  // The sheet shows pages in the order they are added, and as members they live as long as the
  // wizard.
  AddPage(&m_talking);
  AddPage(&m_hangup);
}
