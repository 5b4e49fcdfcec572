// The main window's skinned sliders: drawn from eight pictures of the resource module (base name +
// "_UPBAR", "_DNBAR", "_UPCAP", "_DNCAP", "_GRIP", "_GRIPFOCUS", "_DNCAPFOCUS", "_UPCAPFOCUS") and bound
// to one integer property of the shell store: moving the grip writes it, a change by anybody else moves
// the grip. The slider replaces a placeholder control; a focus-frame button takes the placeholder's
// place in the tab order and an invisible thumb window over the grip is what the pointer drags.
//
// UI thread only. A slider is enabled until its owner first calls Enable. The store callback goes with
// the object, whatever Create did.
#pragma once

#include <memory>

#include "shellbase/c8dib.h"
#include "framework/afxctl.h"
#include "framework/afxwin.h"
#include "framework/cstring.h"

class CPropertyStore;
class CToolTipHelper;
class CDIBSlider;

class CSliderFocusFrame : public CButton {
 public:
  explicit CSliderFocusFrame(CDIBSlider* slider) : m_pSlider(slider) {}

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  CDIBSlider* m_pSlider;
};

class CDIBSliderThumb : public CWnd {
 public:
  explicit CDIBSliderThumb(CDIBSlider* slider) : m_pSlider(slider) {}
  BOOL IsDragging() const { return m_bDragging; }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  CDIBSlider* m_pSlider;
  BOOL m_bDragging = FALSE;
};

class CDIBSlider : public CWnd {
 public:
  CDIBSlider();
  ~CDIBSlider() override;

  // Replaces placeholder `placeholderId` of `parent`. 1 when all eight pictures load; 0 otherwise, with
  // no window made (the store callback is registered either way).
  BOOL Create(UINT placeholderId, CWnd* parent, LPCSTR windowName, UINT tipId, UINT secondId, BOOL horizontal,
              HINSTANCE module, LPCSTR baseName, CPalette* palette, HBRUSH background, CPropertyStore* store,
              WORD propertyId, BOOL liveUpdate, int maximum);
  // 1 when the slider was disabled before, else 0; 0 without a window.
  virtual BOOL Enable(BOOL enable);
  BOOL IsEnabled() const { return m_bEnabled; }
  const CString& GetTipText() const { return m_tipText; }
  void ShowContextHelp();

  int GetTrackLength() const { return m_nTrack; }
  int GetGripOffset() const { return m_nGrip; }
  BOOL HasFocusedLook() const { return m_bFocusedLook; }
  CWnd* GetFocusFrame() const;
  CWnd* GetThumb() const;

  // Taking the focus, from the window that lost it (or none).
  void TakeFocus(HWND from);
  // Moves the grip to a point in slider coordinates; writes the value when committing or live.
  void MoveGripTo(POINT p, BOOL commit);
  // Whether the keyboard focus is in this application's window tree.
  BOOL IsFocusInApplication() const;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  static int OnPropertyChanged(void* sender, int id, void* context);
  void ReadValue();
  void WriteValue();
  void OnKey(UINT key, LPARAM flags);
  void Paint();
  void RepaintNow();
  BOOL LoadPictures(HINSTANCE module, LPCSTR baseName);
  int Across(const C8DIB& dib) const;
  int Along(const C8DIB& dib) const;

  CWnd* m_pParent = nullptr;
  UINT m_nId = 0;
  BOOL m_bVertical = FALSE;
  CPalette* m_pPalette = nullptr;
  HBRUSH m_hBackground = nullptr;
  UINT m_nTipId = 0;
  UINT m_nSecondId = 0;
  CPropertyStore* m_pStore = nullptr;
  WORD m_nProperty = 0;
  BOOL m_bLiveUpdate = FALSE;
  std::unique_ptr<CDIBSliderThumb> m_pThumb;
  std::unique_ptr<CSliderFocusFrame> m_pFocusFrame;
  int m_nTrack = 1;
  int m_nGrip = 0;
  int m_nMaximum = 0;
  std::unique_ptr<CToolTipHelper> m_pToolTip;
  CString m_tipText;
  BOOL m_bFocusedLook = FALSE;
  BOOL m_bEnabled = TRUE;
  BOOL m_bInFocus = FALSE;
  enum Picture { kUpBar, kDownBar, kUpCap, kDownCap, kGrip, kGripFocus, kDownCapFocus, kUpCapFocus, kPictures };
  C8DIB m_pictures[kPictures];
  C8DIB* m_pUpCap = nullptr;
  C8DIB* m_pDownCap = nullptr;
};
