// The main window's logo: one of two frames of bitmap 456 (side by side), or the clip "qzstart.tmc"
// from the resource module's folder played in their place, as an integer property of the shell store
// says: 100 shows the first frame, any other value the second, and 102 plays the clip (15 times) when
// it opened. A clip that is missing or cannot be played leaves the second frame showing.
//
// UI thread only. The store callback goes with the object, whatever Create did.
#pragma once

#include <memory>

#include "framework/afxcmn.h"
#include "framework/afxwin.h"
#include "shellbase/c8dib.h"

class CPropertyStore;
class CToolTipHelper;

class CLogoAnimation : public CWnd {
 public:
  static constexpr UINT kBitmap = 456;
  static constexpr UINT kTipString = 62215;
  static constexpr int kPlays = 15;
  static constexpr char kClipFile[] = "qzstart.tmc";

  CLogoAnimation();
  ~CLogoAnimation() override;

  // Loads the logo (bitmap 456 of the resource module), makes the visible child "animate" of `parent`
  // at (0, 0) one frame in size, the animation control over it when the clip opens, the tip, and the
  // store callback for `propertyId`. 0 when the logo does not load or the window cannot be made.
  BOOL Create(CWnd* parent, CPalette* palette, CPropertyStore* store, WORD propertyId);

  int GetFrame() const { return m_nFrame; }
  int GetFrameCount() const { return m_nFrames; }
  BOOL IsPlaying() const { return m_bPlaying; }
  // The animation control, or null when the clip did not open.
  CAnimateCtrl* GetAnimation() const { return m_pAnimation.get(); }

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  afx_msg void OnPaint();
  DECLARE_MESSAGE_MAP()

 private:
  static int OnPropertyChanged(void* sender, int id, void* context);
  void OnValue(int value);
  void StopClip();
  void Repaint();

  CWnd* m_pParent = nullptr;
  CPalette* m_pPalette = nullptr;
  CPropertyStore* m_pStore = nullptr;
  WORD m_nProperty = 0;
  int m_nFrames = 0;
  C8DIB m_logo;
  int m_nFrame = 0;
  std::unique_ptr<CToolTipHelper> m_pToolTip;
  CString m_strClipPath;
  std::unique_ptr<CAnimateCtrl> m_pAnimation;
  int m_nLastValue = 100;
  BOOL m_bPlaying = FALSE;
};
