// The frames around the two video windows: a skinned (or thin white) border, the picture kept at 4:3 and
// within the sizes the call allows, the bottom-right corner that enlarges the remote picture, and the
// floating frame the video panel moves into when it is undocked.
//
// Threading: UI thread only. The re-layout guard on position changes is one flag for the process.
#pragma once

#include <memory>

#include "framework/afxgdi.h"
#include "framework/afxwin.h"
#include "shellbase/skin_frame.h"
#include "video_frame_rules.h"

// What the frames ask of the application's main window (found through AfxGetMainWnd); without one the
// remote video counts as not drawn through DirectX.
class IVideoFrameHost {
 public:
  virtual bool RemoteVideoUsesDirectX() const = 0;

 protected:
  ~IVideoFrameHost() = default;
};

// The background erase of the frames: the dirty part is invalidated again without erasing and the erase
// reported as not done, which keeps the video from flickering.
class DeferredErase {
 public:
  LRESULT On(HWND hwnd, WPARAM wParam);

 private:
  bool m_pending = false;
};

// A window is the local video window when its run-time class is, or derives from, "CLocalVideoWnd".
bool IsLocalVideoWindow(const CWnd* window);

class CVideoFrameWnd : public CWnd {
  DECLARE_DYNAMIC(CVideoFrameWnd)

 public:
  CVideoFrameWnd();
  ~CVideoFrameWnd() override;

  using CWnd::Create;
  // A shown child of `parent` over `rect`, named "local" or "remote", holding `video`, sized to its class.
  virtual BOOL Create(const RECT& rect, CWnd* parent, CWnd* video);

  void SetThinBorder(BOOL thin);
  BOOL HasThinBorder() const { return m_bThinBorder; }
  SIZE GetExtraSize() const { return m_extra; }
  CWnd* GetVideoWindow() const { return m_pVideo; }

  int GetSizeClass(BOOL remoteFollows) const;
  // The tables for the call as the shell store has it, with this remote version class and call type.
  static SIZE GetPreferredSize(int sizeClass, int remoteVersion, int callType);
  static SIZE GetMinimumSize(int sizeClass, int remoteVersion, int callType);
  // To the preferred size of the class plus the border, without moving; class 0 keeps the size.
  void ResizeToClass();
  void KeepAspect(RECT* rect) const;
  // The tracking sizes the platform asks for while the frame is being sized.
  videoframe::TrackLimits GetTrackingLimits() const;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  videoframe::ClassFacts ClassFactsNow() const;
  void CenterVideo();
  void PaintBorder();
  LRESULT HitTest(LPARAM lParam);
  LRESULT OnCornerPress(WPARAM wParam, LPARAM lParam);
  void Reattach();

  SIZE m_extra{};
  CWnd* m_pParent = nullptr;  // the parent while detached for a corner drag
  CWnd* m_pVideo = nullptr;
  std::unique_ptr<CSkinFrame> m_pSkin;
  BOOL m_bThinBorder = FALSE;
  DeferredErase m_erase;
};

class CLocalVideoFrameWnd : public CVideoFrameWnd {};
class CRemoteVideoFrameWnd : public CVideoFrameWnd {};

inline constexpr UINT kDockCommand = 32837;

class CFloatingVideoFrameWnd : public CWnd {
 public:
  CFloatingVideoFrameWnd() = default;
  ~CFloatingVideoFrameWnd() override;

  using CWnd::Create;
  // A captioned popup at (100, 100), 240 x 220, owned by `owner`, on top when OnTop is 1, with Close
  // greyed; `dockRef`'s bottom edge marks the docking zone and `target` gets the dock command.
  virtual BOOL Create(CWnd* target, CWnd* owner, LPCSTR title, HICON smallIcon, HICON bigIcon, CWnd* dockRef,
                      CBrush* brush);
  void SetChild(CWnd* child) { m_pChild = child; }
  CWnd* GetChild() const { return m_pChild; }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void Fit();
  void Paint();
  void OnMoveEnded();
  bool OnMargin(POINT client) const;
  bool ChildContains(POINT client) const;

  CBrush* m_pBrush = nullptr;
  CWnd* m_pChild = nullptr;
  CWnd* m_pTarget = nullptr;
  CWnd* m_pDockRef = nullptr;
  DeferredErase m_erase;
};

// Whether the keyboard focus lies in the top-level window that holds `window` (or its owner).
bool FocusInApplication(const CWnd* window);
