// The main window's level meters: a child window showing one frame of a horizontal strip picture of
// the resource module, the frame chosen by an integer property of the shell store. A value the store
// does not know (-1) changes nothing; values outside the range show at the nearest end.
//
// UI thread only. The store callback goes with the object, whatever Create did.
#pragma once

#include <memory>

#include "shellbase/c8dib.h"
#include "framework/afxwin.h"

class CPropertyStore;
class CToolTipHelper;

// The frame a meter of `frames` frames over minimum .. maximum shows for `value`: 0 for 0, else
// (value - minimum) x (frames - 1) / (maximum - minimum + 1) + 1, the value held to the range first.
int IndicatorFrame(int value, int minimum, int maximum, int frames);

class CDIBIndicator : public CWnd {
 public:
  CDIBIndicator();
  ~CDIBIndicator() override;

  // Loads the strip (bitmap id of `module`), makes a visible child of `parent` at (0, 0) one frame wide,
  // registers its tip (none for tip id 0) and the store callback for `propertyId`. 0 when the strip does
  // not load or the window cannot be made.
  BOOL Create(CWnd* parent, LPCSTR windowName, CPalette* palette, HINSTANCE module, UINT bitmapId,
              CPropertyStore* store, WORD propertyId, int minimum, int maximum, int frames, UINT tipId);

  int GetFrame() const { return m_nFrame; }
  int GetFrameWidth() const;

 protected:
  afx_msg void OnPaint();
  DECLARE_MESSAGE_MAP()

 private:
  static int OnPropertyChanged(void* sender, int id, void* context);

  CWnd* m_pParent = nullptr;
  CPalette* m_pPalette = nullptr;
  UINT m_nBitmap = 0;
  CPropertyStore* m_pStore = nullptr;
  WORD m_nProperty = 0;
  int m_nMinimum = 0;
  int m_nMaximum = 0;
  int m_nFrames = 1;
  C8DIB m_strip;
  int m_nFrame = 0;
  std::unique_ptr<CToolTipHelper> m_pToolTip;
};
