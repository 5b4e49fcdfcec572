// CVideoWnd: the common base of the local and remote video windows, a 176 x 132 child window that holds
// the video object's own window and the call-state picture in the same place and shows one of them. Its
// owner hears commands and drops through IVideoWndListener.
//
// Threading: UI thread only.
#pragma once

#include <cstddef>
#include <memory>

#include "framework/afxwin.h"

// The system's WM_DROPFILES, which the platform does not send yet.
inline constexpr UINT kWmDropFiles = 0x0233;

class CCallStateWnd;
class CVideoBase;
class CVideoWnd;

class IVideoWndListener {
 public:
  virtual void OnCommand(CVideoWnd* window, WPARAM wParam, LPARAM lParam) = 0;
  // The WM_DROPFILES handle.
  virtual void OnDropFiles(CVideoWnd* window, HANDLE drop) = 0;
  // A DROPFILES block of `size` bytes.
  virtual void OnDrop(const void* block, size_t size) = 0;

 protected:
  ~IVideoWndListener() = default;
};

namespace videownd {

struct Size {
  int cx = 0;
  int cy = 0;
};
// The class of a picture of w x h among the object's small, medium and large sizes: 3 unless smaller than
// large both ways; 1 when smaller than medium both ways and not smaller than small both ways; else 2.
int SizeClassOf(int w, int h, Size small, Size medium, Size large);

}  // namespace videownd

class CVideoWnd : public CWnd {
  DECLARE_DYNAMIC(CVideoWnd)

 public:
  CVideoWnd();
  ~CVideoWnd() override;

  virtual void UpdateView() {}
  virtual BOOL UsesDirectX() { return TRUE; }
  virtual BOOL CanRequestSize(int sizeClass) {
    (void)sizeClass;
    return FALSE;
  }
  virtual int SetSizeClass(int sizeClass) {
    (void)sizeClass;
    return 0;
  }
  virtual int Restart(int mode) = 0;
  // PauseVideo := value, then the view.
  virtual void SetPause(int value);
  virtual CVideoBase* GetVideoObject() = 0;
  using CWnd::Create;
  // A shown 176 x 132 child of `parent` at (x, y), holding `state` over all of it.
  virtual BOOL Create(int x, int y, CWnd* parent, IVideoWndListener* listener, CCallStateWnd* state, BOOL notify);

  // Registers the window as an OLE drop target (OLE started on this thread): file lists dragged over it
  // are taken while drops are not disabled, and a dropped one's DROPFILES block goes to the listener.
  BOOL RegisterDropTarget();

  int GetSizeClass(const RECT& picture);
  // (0, 0, width, height) of the class's size (1 small, 3 and 4 large, else medium); empty without object.
  CRect GetSizeClassRect(int sizeClass);
  int GetCurrentSizeClass() const { return m_nSizeClass; }
  CCallStateWnd* GetStateWnd() const { return m_pStateWnd; }
  IVideoWndListener* GetListener() const { return m_pListener; }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  int m_nSizeClass = 2;
  BOOL m_bNotify = FALSE;
  IVideoWndListener* m_pListener = nullptr;
  BOOL m_bDropDisabled = FALSE;
  CCallStateWnd* m_pStateWnd = nullptr;

 private:
  class CDropTarget;
  std::unique_ptr<CDropTarget> m_pDropTarget;
};
