// Full screen: the remote video window moves into a black popup over the whole screen, and optionally the
// local video window into a small white-bordered popup in its top-left corner. Both hand their video
// windows back to the previous parents when they go, so they must be destroyed before those windows are.
//
// Threading: UI thread only.
#pragma once

#include <memory>

#include "framework/afxwin.h"

class CPipWnd : public CWnd {
 public:
  // A shown popup owned by `fullScreen` over `rect` (screen), holding `local` at (2, 2), 4 pixels smaller.
  CPipWnd(CWnd* fullScreen, CWnd* local, const RECT& rect);
  ~CPipWnd() override;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  HWND m_hPrevParent = nullptr;
  CWnd* m_pLocal = nullptr;
  RECT m_prevRect{};  // in the previous parent's client coordinates
};

class CFullScreenWnd : public CWnd {
 public:
  // A shown, screen-sized popup owned by `owner`, holding `video` over all of it; `local` goes into the
  // picture-in-picture while `pictureInPicture` is set.
  CFullScreenWnd(CWnd* owner, CWnd* video, CWnd* local, BOOL pictureInPicture);
  ~CFullScreenWnd() override;

  void ShowPictureInPicture(BOOL on);
  // 1 when the picture-in-picture window exists and contains the screen point.
  BOOL PictureInPictureHitTest(POINT screen) const;
  CPipWnd* GetPipWnd() const { return m_pPip.get(); }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  BOOL m_bPictureInPicture = FALSE;
  HWND m_hPrevParent = nullptr;
  CWnd* m_pVideo = nullptr;
  CWnd* m_pLocal = nullptr;
  std::unique_ptr<CPipWnd> m_pPip;
};
