// What every page of the guided first-call wizard shares.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

#include "framework/afxgdi.h"
#include "framework/afxpropsheet.h"
#include "wizard_support.h"

class CTvcfWizard;

// What every page of the wizard shares: its bold titles, the callback run while busy, its boxes.
class CTvcfPage : public CPropertyPage {
  DECLARE_DYNAMIC(CTvcfPage)

 public:
  CTvcfPage(CTvcfWizard* wizard, UINT nIDTemplate, std::initializer_list<std::pair<int, int>> titles);
  BOOL OnInitDialog() override;

 protected:
  using Operation = HRESULT (ITvcfWizardCallback::*)();
  // The callback's operation inside a shared busy holder of this page, between the wait and the arrow
  // cursor; without a callback it fails.
  HRESULT Call(Operation operation);
  // A plain exclamation box with the page's title as its caption.
  void Box(UINT nIDString);
  void Buttons(DWORD flags);
  void Show(int id, bool shown);
  bool Checked(int id) const;
  CPalette* WizardPalette() const;
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

  CTvcfWizard* m_pWizard;

 private:
  std::vector<std::pair<int, int>> m_titles;  // control id, percent
};
