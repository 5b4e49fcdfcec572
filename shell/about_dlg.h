// The about box: the resource module's picture with the program's file version, a processor line on
// processors that carry the tuned build, and the edition text painted over it.
#pragma once

#include <memory>
#include <string>

#include "framework/afxgdi.h"
#include "framework/afxwin.h"

class C8DIB;

class CAboutDlg : public CDialog {
  DECLARE_DYNAMIC(CAboutDlg)

 public:
  CAboutDlg(CPalette* pPalette, CWnd* pParent);
  ~CAboutDlg() override;

  // Runs the box; 1 whatever it ended with.
  INT_PTR DoModal() override;

  // The file version text of the program's own version record ("\StringFileInfo\040904E4\FileVersion",
  // with the root block present), or false.
  static bool ReadFileVersion(std::string& version);

  const C8DIB* picture() const { return m_pPicture.get(); }

  // In client pixels.
  static constexpr RECT kPictureRect{0, 0, 420, 235};
  static constexpr RECT kBodyRect{105, 80, 415, 150};
  static constexpr RECT kHeadingRect{113, 42, 400, 70};

 protected:
  BOOL OnInitDialog() override;
  afx_msg void OnPaint();
  afx_msg LRESULT OnHelpRequest(WPARAM, LPARAM);

  DECLARE_MESSAGE_MAP()

 private:
  CPalette* m_pPalette;
  std::unique_ptr<C8DIB> m_pPicture;
};
