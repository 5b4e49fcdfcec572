// The clip player: a hidden child window that plays a clip lying beside the resource module through the
// platform's filter graph, shows its video inside itself, can leave its sound out, and tells its owner
// when the clip has played to its end.
#pragma once

#include "com/filtergraph.h"
#include "framework/afxgdi.h"
#include "framework/afxwin.h"
#include "framework/cstring.h"

// The owner's one operation, called when a clip has played to its end.
class IAviNotify {
 public:
  virtual void OnClipEnded() = 0;

 protected:
  ~IAviNotify() = default;
};

class CAviWnd : public CWnd {
  DECLARE_DYNAMIC(CAviWnd)

 public:
  // `module` is kept and not used; `palette` and `notify` may be null; with `clip`, it is opened with
  // its sound.
  CAviWnd(CWnd* pParent, HMODULE module, CPalette* palette, IAviNotify* notify, LPCSTR clip);
  ~CAviWnd() override;

  // The clip named relative to the resource module's folder; FALSE when it cannot be played (without
  // sound: also when it has none to leave out).
  BOOL Open(LPCSTR clip, BOOL withSound);
  void Close();
  BOOL IsOpen() const { return m_bOpen; }
  // Set by the first successful Play and never cleared.
  BOOL IsPlaying() const { return m_bPlaying; }
  BOOL Play();
  BOOL Stop();

  // For tests: the graph while one exists.
  IGraphBuilder* GetGraph() const { return m_pGraph; }

 protected:
  afx_msg void OnPaint();
  afx_msg void OnSize(UINT nType, int cx, int cy);
  afx_msg LRESULT OnGraphNotify(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

 private:
  void Release();

  CWnd* m_pParent;
  HMODULE m_hModule;
  BOOL m_bPlaying = FALSE;
  BOOL m_bOpen = FALSE;
  CString m_strPath;
  CPalette* m_pPalette;
  IAviNotify* m_pNotify;
  CRect m_rcClient;
  IGraphBuilder* m_pGraph = nullptr;
  IMediaControl* m_pControl = nullptr;
  IMediaEventEx* m_pEvents = nullptr;
  IVideoWindow* m_pVideo = nullptr;
};
