// The licence agreement of the first start: the licence (EULA.INF) and, when it is installed, the
// warranty (WARRANTY.INF), shown one at a time in a read-only text under two tabs. With a warranty the
// accept button takes two presses unless the warranty was looked at first.
#pragma once

#include <string>

#include "framework/afxcmn.h"
#include "framework/afxwin.h"

class CLicenseDlg : public CDialog {
  DECLARE_DYNAMIC(CLicenseDlg)

 public:
  // A text file larger than this is not read; the dialog says so instead of showing it.
  static constexpr DWORD kMaxTextBytes = 1024 * 1024;

  explicit CLicenseDlg(CWnd* pParent = nullptr);

  // DoModal: IDOK when accepted, IDCANCEL when declined.
  BOOL warrantyPresent() const { return m_bWarrantyPresent; }
  BOOL warrantySeen() const { return m_bWarrantySeen; }

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  // Only the accept button accepts: Enter presses it (the default button), a bare IDOK does nothing.
  // Escape and closing decline.
  void OnOK() override;

  afx_msg void OnAccept();
  afx_msg void OnDecline();
  afx_msg void OnTabChange(NMHDR* pNotify, LRESULT* pResult);

  DECLARE_MESSAGE_MAP()

 private:
  enum class ReadResult { Read, Missing, TooLarge };
  // Opens <install directory>\name, else <program's folder>\name, and reads it up to its first zero.
  static ReadResult ReadInstalledText(LPCSTR name, std::string& text);
  void ShowText(const std::string& text);
  void ShowWarranty();
  void DropAcceptMark();

  CTabCtrl m_tabs;
  std::string m_strLicence;
  std::string m_strWarranty;
  BOOL m_bWarrantySeen = FALSE;
  BOOL m_bWarrantyPresent = FALSE;
  BOOL m_bLicenceRead = FALSE;
};

// The start-up's licence step: the dialog without a parent, modally.
INT_PTR RunLicenceDialog();
