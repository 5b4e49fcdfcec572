// The main window's picture buttons: an owner-draw button of a dialog template drawn from one strip
// bitmap of the resource module, one frame per state (normal, focused, pressed, disabled), optionally
// a second half for the checked state and a second row it alternates with while flashing, with its
// caption written over the frame in a style read from a string resource.
//
// The button keeps its own enabled flag and leaves its window enabled, so a disabled button still has
// its tip; its window text is the caption only while it is visible and enabled (else " ", so its
// mnemonic does nothing). Frames are picked by source offsets as the drawing call takes them: x from
// the left, y counted from the bottom of the strip (0 is the steady row). UI thread only.
#pragma once

#include <memory>

#include "shellbase/c8dib.h"
#include "framework/afxctl.h"
#include "framework/afxgdi.h"
#include "framework/afxmenu.h"
#include "framework/cstring.h"
#include "shellbase/tooltip_helper.h"

// A caption style: fonts, text rectangles and colours by draw state, read from a string resource of 23
// comma-separated fields: face, normal height, normal rectangle (top, left, bottom, right), pressed
// height, pressed rectangle (top, left, bottom, right), then colours 1 to 4 as red, green, blue.
class CCaptionStyle {
 public:
  CCaptionStyle();
  virtual ~CCaptionStyle();
  CCaptionStyle(const CCaptionStyle&) = delete;
  CCaptionStyle& operator=(const CCaptionStyle&) = delete;

  // Reads string `id` of `module` (null: the framework's resource module) over the defaults and makes
  // both fonts. Fields the string leaves out keep their defaults; numbers are held to a sane range and
  // colour parts to 0..255. Always 1.
  BOOL Load(UINT id, HINSTANCE module = nullptr);
  // Reads a style text as Load does, without making fonts.
  void Parse(const CString& text);
  // Draw state 1 normal, 2 focused, 3 pressed, 4 disabled.
  void DrawCaption(CDC* dc, LPCSTR text, int state);

  CFont* m_pNormalFont = nullptr;
  CFont* m_pPressedFont = nullptr;
  CString m_face;
  int m_nNormalHeight;
  int m_nPressedHeight;
  CRect m_rcNormal;
  CRect m_rcPressed;
  COLORREF m_colours[4];

 private:
  void MakeFonts();
};

// A disabled item of `dialog` that received the focus from `from` passes it on: to the tab item after it
// when the focus came from the one before, else to the one before.
void PassFocusOver(HWND dialog, HWND item, HWND from);

class CDIBButton : public CButton {
  DECLARE_DYNAMIC(CDIBButton)

 public:
  CDIBButton();
  ~CDIBButton() override;

  // Layouts: 1 four frames; 2 eight (checkable); 3 four in two rows (flashing); 4 eight in two rows.
  BOOL SubclassDlgItem(UINT nID, CWnd* pParent, CPalette* pPalette, int nLayout, UINT nCaptionStyle, UINT nBitmap,
                       UINT nTextId, BOOL bShaped, HINSTANCE hResource);
  void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) override;
  virtual BOOL LoadImages();
  BOOL PreTranslateMessage(MSG* pMsg) override;

  void SetCheck(int nCheck);
  int GetCheck() const { return m_bChecked; }
  // Answers 1 when the button was disabled before.
  BOOL Enable(BOOL bEnable);
  BOOL IsEnabled() const { return m_bEnabled; }
  BOOL ShowWindow(int nCmdShow);
  void SetCaption(LPCSTR lpszCaption);
  const CString& GetCaption() const { return m_caption; }
  void SetTextId(UINT nTextId) { m_nTextId = nTextId; }
  const CString& GetTipText() const { return m_tipText; }
  void StartFlashing(UINT nPeriodMs);
  void StopFlashing();
  BOOL IsFlashing() const { return m_nTimer != 0; }
  int GetFlashPhase() const { return m_nFlashPhase; }
  int GetDrawState() const { return m_nDrawState; }
  void ShowContextHelp();
  // The frame size, once the strip is loaded.
  CSize GetFrameSize() const;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
  void RefreshWindowText();
  void OnFocusWhileDisabled(HWND from);

  std::unique_ptr<CRgn> m_pRegion;  // the window region of a shaped button, given to the window
  CPalette* m_pPalette = nullptr;
  CWnd* m_pParent = nullptr;
  int m_nDrawState = 1;
  BOOL m_bShaped = FALSE;
  BOOL m_bEnabled = TRUE;
  BOOL m_bChecked = FALSE;
  int m_nFlashPhase = 0;
  UINT m_nControlId = 0;
  UINT m_nCaptionStyle = 0;
  UINT m_nTextId = 0;
  UINT m_nBitmap = 0;
  UINT_PTR m_nTimer = 0;
  int m_nLayout = 1;
  HINSTANCE m_hResource = nullptr;
  CString m_caption;
  CString m_tipText;
  C8DIB m_strip;
  CCaptionStyle m_styles[4];  // unchecked steady, checked steady, unchecked flash, checked flash
  std::unique_ptr<CToolTipHelper> m_pToolTip;
};

// A picture button that opens a pop-up menu (not owned) at its centre on a left press or the space bar.
class CDIBMenuButton : public CDIBButton {
  DECLARE_DYNAMIC(CDIBMenuButton)

 public:
  BOOL SubclassDlgItem(UINT nID, CWnd* pParent, CPalette* pPalette, UINT nCaptionStyle, UINT nBitmap, UINT nTextId,
                       CMenu* pPopup, BOOL bShaped, HINSTANCE hResource);

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void ShowPopup();

  CMenu* m_pPopup = nullptr;
};
