// CPropertySheet and CPropertyPage: a sheet of pages made from their templates, one shown at a time,
// with the notifications every mode shares (activation, leaving, reset) and the wizard mode (Back,
// Next and Finish; the pages choose where Next and Back go and whether Finish and Cancel may end it)
// and the tabbed mode (a tab per page, OK, Cancel, Apply and Help; OK and Apply send every page
// PSN_APPLY, Help sends the active page PSN_HELP, and the framework's help command is posted to it).
//
// The sheet is a dialog made in memory; every page is a child dialog made from its template when the
// sheet is made, without its caption, and shown only while active. The sheet tells its pages through
// WM_NOTIFY (a PSHNOTIFY, hwndFrom the sheet), which CPropertyPage turns into its virtual calls.
// Pages are the caller's: the sheet never deletes them.
#pragma once

#include <vector>

#include "framework/afxdlg.h"
#include "user/prsht.h"

class CPropertySheet;

class CPropertyPage : public CDialog {
  DECLARE_DYNAMIC(CPropertyPage)

 public:
  explicit CPropertyPage(UINT nIDTemplate, UINT nIDCaption = 0);

  UINT GetTemplateId() const { return m_nIDTemplate; }
  // The sheet the page was added to, or null.
  CPropertySheet* GetSheet() const { return m_pSheet; }

  // TRUE to be shown.
  virtual BOOL OnSetActive();
  // TRUE to let the page be left (the default checks the page's data).
  virtual BOOL OnKillActive();
  // Where Next or Back goes: 0 the page after or before, -1 stay, else the template id of a page.
  virtual LRESULT OnWizardNext();
  virtual LRESULT OnWizardBack();
  // TRUE to let Finish end the wizard.
  virtual BOOL OnWizardFinish();
  // TRUE to let Cancel end the sheet.
  virtual BOOL OnQueryCancel();
  // The sheet ends as cancelled.
  virtual void OnReset();
  // OK or Apply: TRUE when the page took its values; FALSE keeps the sheet open on this page.
  virtual BOOL OnApply();
  // Tells the sheet whether the page holds changes not yet applied; Apply is enabled while any does.
  void SetModified(BOOL bChanged = TRUE);

  // Enter and Escape inside a page are the sheet's.
  void OnOK() override {}
  void OnCancel() override {}

 protected:
  // Return and Escape pass the page's own dialog manager by, to the sheet's, which presses its default
  // button or Cancel; the focus keeps them when it takes them itself (a push button of the page takes
  // Return, a field that wants every key both).
  BOOL PreTranslateMessage(MSG* pMsg) override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

 private:
  friend class CPropertySheet;
  CPropertySheet* m_pSheet = nullptr;
  UINT m_nIDTemplate;
  UINT m_nIDCaption;
};

class CPropertySheet : public CDialog {
  DECLARE_DYNAMIC(CPropertySheet)

 public:
  explicit CPropertySheet(LPCSTR caption = nullptr, CWnd* pParentWnd = nullptr, UINT iSelectPage = 0);
  ~CPropertySheet() override;

  void AddPage(CPropertyPage* page);
  int GetPageCount() const { return static_cast<int>(m_pages.size()); }
  CPropertyPage* GetPage(int index) const;
  int GetPageIndex(const CPropertyPage* page) const;
  int GetActiveIndex() const { return m_active; }
  CPropertyPage* GetActivePage() const { return GetPage(m_active); }
  // Leaves the active page (when it lets itself be left) and shows that one.
  BOOL SetActivePage(int index);

  // The header's flags and callback: PSH_USECALLBACK calls pfnCallback with PSCB_INITIALIZED once
  // the sheet, its pages and its buttons exist.
  PROPSHEETHEADERA m_psh;

  void SetWizardMode() { m_bWizard = true; }
  bool IsWizardMode() const { return m_bWizard; }
  void SetTitle(LPCSTR caption);
  // PSM_SETWIZBUTTONS: Back enabled with PSWIZB_BACK; Finish in Next's place with PSWIZB_FINISH (or
  // disabled with PSWIZB_DISABLEDFINISH), else Next, enabled with PSWIZB_NEXT.
  void SetWizardButtons(DWORD flags);
  DWORD GetWizardButtons() const { return m_wizardButtons; }
  // PSM_PRESSBUTTON: the press is posted, so it runs after the caller returns.
  void PressButton(int button);

  INT_PTR DoModal() override;

  // Tabbed mode: the tab control, and whether a page holds changes not yet applied.
  HWND GetTabControl() const { return m_tab; }
  bool IsModified() const { return !m_modified.empty(); }

 protected:
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
  void OnCancel() override;
  afx_msg LRESULT OnSetWizButtons(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnPressButton(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnChanged(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnUnchanged(WPARAM wParam, LPARAM lParam);

  DECLARE_MESSAGE_MAP()

 private:
  LRESULT Notify(CPropertyPage* page, UINT code);
  // Shows page `index`, asking it first; moves on in `step` past pages that refuse. FALSE: none took it.
  BOOL Show(int index, int step);
  void Go(UINT code, int step);
  void Finish();
  // Tabbed: the active page left, then PSN_APPLY to every page; FALSE when one refused.
  BOOL Apply();
  // The sheet's spacing in pixels and the largest page's size.
  struct Metrics {
    int margin, buttonWidth, buttonHeight, pageWidth, pageHeight;
  };
  Metrics Measure() const;
  // The sheet's frame sized around a client area of width x height.
  void FitFrame(int width, int height);
  void Layout();
  void LayoutTabbed();

  std::vector<CPropertyPage*> m_pages;
  std::vector<WORD> m_template;
  CString m_strCaption;
  int m_active = -1;
  UINT m_nStartPage;
  bool m_bWizard = false;
  DWORD m_wizardButtons = 0;
  HWND m_back = nullptr, m_next = nullptr, m_finish = nullptr, m_cancel = nullptr, m_line = nullptr;
  HWND m_tab = nullptr, m_apply = nullptr, m_help = nullptr;
  std::vector<HWND> m_modified;  // pages that said SetModified(TRUE) since the last apply
};
