// The main dialog's two telephone-line wizards: the guided first-call wizard on a talk-first modem and
// the switch wizard on a switch-to-video modem, each run modally and held while it runs, with the line's
// reports handed to a running guided wizard. The wizards' callbacks are the dialog's own when it
// implements them; without them each step the wizard asks for counts as failed.
#include <memory>

#include "main_dlg.h"
#include "main_dlg_store.h"
#include "phone_app.h"
#include "phone_app_helpers.h"
#include "shellbase/c8pal.h"
#include "shellbase/modal_support.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_ids.h"
#include "main_dlg_calls.h"
#include "switch_wizard.h"
#include "tvcf_wizard.h"
#include "win32.h"

namespace {

using maindlg::ShellInt;

constexpr INT_PTR kWizardFinished = 12325;
constexpr int kLineBusy = 2;

}  // namespace

ITvcfWizardCallback* CMainDlg::TvcfCallback() { return dynamic_cast<ITvcfWizardCallback*>(this); }
ISwitchWizardCallback* CMainDlg::SwitchCallback() { return dynamic_cast<ISwitchWizardCallback*>(this); }

INT_PTR CMainDlg::RunTvcfWizard(int mode, LPCSTR number) {
  if (m_pTvcfWizard) return IDCANCEL;
  m_pTvcfWizard = std::make_unique<CTvcfWizard>(this, GetAppPalette(), mode, number);
  m_pTvcfWizard->SetCallback(TvcfCallback());
  const INT_PTR result = m_pTvcfWizard->DoModal();
  m_bWizardBackToVoice = FALSE;
  const bool callRequested = result == kWizardFinished && m_pTvcfWizard->GetCallRequested() != 0;
  const CString phoneNumber = m_pTvcfWizard->GetPhoneNumber();
  m_pTvcfWizard.reset();
  if (m_hWnd) UpdateWindow();
  if (callRequested) {
    CPropertyStore* store = GetShellStore();
    if (store) {
      store->SetString(this, shellid::kLastPhoneNumberDialed, phoneNumber);
      store->SaveAll();
    }
    if (ShellInt(shellid::kH324State) == kLineBusy)
      CallEnv().Box(IDOK, maindlg::box::kLineInUse, MB_OK, 0);
    else
      StartCall(phoneNumber, 2, 2, 2, "");
  }
  return result;
}

INT_PTR CMainDlg::RunSwitchWizard() {
  if (m_pSwitchWizard) return IDCANCEL;
  m_pSwitchWizard = std::make_unique<CSwitchWizard>(this);
  m_pSwitchWizard->SetCallback(SwitchCallback());
  const INT_PTR result = m_pSwitchWizard->DoModal();
  m_pSwitchWizard.reset();
  if (m_hWnd) UpdateWindow();
  return result;
}

void CMainDlg::OnSwitchToVideo() {
  if (EnablePotsStack(TRUE, FALSE) != 0) return;
  if (IsTvcfModem()) {
    if (ShellInt(shellid::kH324State) == kLineBusy)
      CallEnv().Box(IDOK, maindlg::box::kLineInUse, MB_OK, 0);
    else
      RunTvcfWizard(3, nullptr);
  } else if (IsSwitchModem()) {
    // A switch-to-video modem's line is busy with the very handset call this wizard takes over, so
    // a busy line is no reason to refuse it.
    RunSwitchWizard();
  }
  if (m_hWnd) UpdateWindow();
  UpdateControls();
}

BOOL CMainDlg::WizardTakesOfferedVideo() {
  // A wizard on a page that does not wait for the offer leaves the question to the usual path.
  return m_pTvcfWizard && m_pTvcfWizard->m_hWnd && m_pTvcfWizard->OnCallArrived() != 0;
}

void CMainDlg::WizardVideoConnected() {
  if (m_pTvcfWizard && m_pTvcfWizard->m_hWnd) m_pTvcfWizard->OnVideoResult(1);
}

HRESULT CMainDlg::ReturnToVoice() {
  m_bWizardBackToVoice = TRUE;
  const int result = EndVideo();
  if (result != 0) m_bWizardBackToVoice = FALSE;
  return result;
}

void CMainDlg::EndWizardAsCancelled() {
  // The sheet ends directly: a page's own cancel question never runs for a call that has already gone.
  if (m_pTvcfWizard && m_pTvcfWizard->m_hWnd) m_pTvcfWizard->EndDialog(IDCANCEL);
}

LRESULT CMainDlg::OnTvcfVideoDisconnect(WPARAM, LPARAM) {
  if (m_pTvcfWizard || !IsTvcfModem() || !IsActivePots() || !m_bVoiceCall) return 0;
  RunTvcfWizard(2, nullptr);
  UpdateControls();
  return 0;
}
