// The picture that stands in a video area when there is no live video: a call-state picture with one or
// two lines of text, an idle picture, a pause symbol, a logo or the caller's identification, in twenty
// states. Its fonts and pictures follow its width (below 176 small, from 176 medium; the idle picture
// large from 352). It can also render any state into a 24-bit device-independent bitmap.
//
// UI thread only; the blink timer runs on the window's thread.
#pragma once

#include <memory>
#include <string>

#include "shellbase/c8dib.h"
#include "framework/afxgdi.h"
#include "framework/afxwin.h"
#include "framework/cstring.h"

// The caller-identification text: the main text, a line break, then the name and the other field (misc
// when not empty, else the number) on two lines, or whichever of them is not empty.
std::string CallerText(const std::string& main, const std::string& name, const std::string& number,
                       const std::string& misc);

class CCallStateWnd : public CWnd {
 public:
  // Makes the window at once: no parent, a popup at (0, 0) of 128 x 96, state 3.
  CCallStateWnd();
  ~CCallStateWnd() override;

  // State 1 to 20; anything else is ignored.
  virtual void SetState(int state);
  // The state drawn at (right - left) x (bottom - top) into a new 24-bit bitmap: `header` gets size 40,
  // the width, the height, 1 plane and 24 bits (all else 0); the rows, each padded to four bytes, come in a
  // buffer the caller releases with free(). Null when the bitmap cannot be made. This window stays as it is.
  virtual BYTE* RenderStateBitmap(int state, int left, int top, int right, int bottom, BITMAPINFOHEADER* header);

  int GetState() const { return m_nState; }
  int GetSizeClass() const { return m_nSizeClass; }
  int GetBlinkPhase() const { return m_nBlinkPhase; }
  BOOL IsLogoLoaded() const { return m_bLogoLoaded; }
  const CString& GetMainText() const { return m_mainText; }
  const CString& GetSecondText() const { return m_secondText; }
  // The palette the pictures are drawn with (null: their own colours).
  void SetPalette(CPalette* palette) { m_pPalette = palette; }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void Draw(CDC& dc, const CRect& client);
  void DrawPicture(CDC& dc, const CRect& client);
  void DrawPause(CDC& dc, const CRect& client);
  void DrawShadowed(CDC& dc, const CString& text, CRect box, UINT format);
  CRect Measure(CDC& dc, const CString& text, const CRect& client, UINT format);
  void LoadText(CString& into, UINT id);
  void LoadPicture(const char* name);

  int m_nSizeClass = 3;
  C8DIB m_picture;
  int m_nState = 3;
  std::unique_ptr<CFont> m_pMainFont;
  std::unique_ptr<CFont> m_pSecondFont;
  std::unique_ptr<CFont> m_pCaptionFont;
  std::unique_ptr<CFont> m_pOverlayFont;
  UINT_PTR m_nBlinkTimer = 0;
  int m_nBlinkPhase = 0;
  BOOL m_bLogoLoaded = FALSE;
  CString m_mainText;
  CString m_secondText;
  CPalette* m_pPalette = nullptr;
};
