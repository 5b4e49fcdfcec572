/*
 * Provides the shared behaviour of the video child windows: creation with the call-state window
 * inside, size classes, pausing and file drops. The derived class supplies the video object, and
 * its three sizes are the yardstick for every size class here. Commands and drops are handed to
 * the listener given to Create, which may be null. The call-state window is made a child at
 * creation and follows each later resize.
 */
#include "video_wnd.h"

#include "call_state_wnd.h"
#include "connection/connection_store.h"
#include "shellbase/property_store.h"
#include "video_store_ids.h"
#include "callcontrol/videobase.h"
#include "framework/afxole.h"

namespace videownd {

// With small 128 x 96, medium 176 x 144 and large 352 x 288, a 352 x 100 picture gives 3, because
// reaching large in one direction is enough. 150 x 120 gives 1, while 100 x 80 lies below small
// both ways and falls through to 2.
int SizeClassOf(int w, int h, Size small, Size medium, Size large) {
  if (!(w < large.cx && h < large.cy)) return 3;
  if (w < medium.cx && h < medium.cy && (w >= small.cx || h >= small.cy)) return 1;
  return 2;
}

}  // namespace videownd

IMPLEMENT_DYNAMIC(CVideoWnd, CWnd)

class CVideoWnd::CDropTarget final : public COleDropTarget {
 public:
  explicit CDropTarget(CVideoWnd* owner) : m_owner(owner) {}
  DROPEFFECT OnDragEnter(CWnd*, COleDataObject* data, DWORD, CPoint) override { return Effect(data); }
  DROPEFFECT OnDragOver(CWnd*, COleDataObject* data, DWORD, CPoint) override { return Effect(data); }
  BOOL OnDrop(CWnd*, COleDataObject* data, DROPEFFECT effect, CPoint) override {
    // The effect is worked out again, as drops may have been disabled since the drag entered the
    // window.
    if (effect == DROPEFFECT_NONE || Effect(data) == DROPEFFECT_NONE) return FALSE;
    HGLOBAL block = data->GetGlobalData(CF_HDROP);
    if (block == nullptr) return FALSE;
    if (const void* bytes = GlobalLock(block)) {
      // The listener gets a pointer into the locked block, which is unlocked and freed right after
      // the call, so it must copy whatever it wants to keep.
      if (m_owner->m_pListener) m_owner->m_pListener->OnDrop(bytes, GlobalSize(block));
      GlobalUnlock(block);
    }
    GlobalFree(block);
    return TRUE;
  }

 private:
  DROPEFFECT Effect(COleDataObject* data) {
    return !m_owner->m_bDropDisabled && data->IsDataAvailable(CF_HDROP) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  }
  CVideoWnd* m_owner;
};

CVideoWnd::CVideoWnd() = default;

CVideoWnd::~CVideoWnd() {
  // OLE must let go of the window before it is destroyed. WM_DESTROY does the same for a window
  // that is destroyed while this object lives on.
  if (m_pDropTarget) m_pDropTarget->Revoke();
  if (m_hWnd) DestroyWindow();
}

BOOL CVideoWnd::RegisterDropTarget() {
  if (!m_hWnd) return FALSE;
  if (!m_pDropTarget) m_pDropTarget = std::make_unique<CDropTarget>(this);
  return m_pDropTarget->Register(this);
}

BOOL CVideoWnd::Create(int x, int y, CWnd* parent, IVideoWndListener* listener, CCallStateWnd* state, BOOL notify) {
  m_pListener = listener;
  m_bNotify = notify;
  m_pStateWnd = state;
  if (!CWnd::Create(AfxRegisterWndClass(0), nullptr, WS_CHILD, CRect(x, y, x + 176, y + 132), parent, 0)) return FALSE;
  ShowWindow(SW_SHOW);
  if (m_pStateWnd && m_pStateWnd->m_hWnd) {
    ::SetWindowLongA(m_pStateWnd->m_hWnd, GWL_STYLE,
                     static_cast<LONG>((m_pStateWnd->GetStyle() & ~(WS_POPUP | WS_CAPTION)) | WS_CHILD));
    ::SetParent(m_pStateWnd->m_hWnd, m_hWnd);
    m_pStateWnd->SetWindowPos(nullptr, 0, 0, 176, 132, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return TRUE;
}

void CVideoWnd::SetPause(int value) {
  // The value is stored before UpdateView, so an override that reads the store sees the new one.
  // Without a store the view is still updated.
  if (CPropertyStore* store = GetConnectionStore()) store->SetInt(nullptr, connid::kPauseVideo, value);
  UpdateView();
}

int CVideoWnd::GetSizeClass(const RECT& picture) {
  CVideoBase* object = GetVideoObject();
  // Without a video object there are no sizes to compare with, so the medium class is assumed.
  if (!object) return 2;
  videownd::Size s, m, l;
  object->GetSmallSize(&s.cx, &s.cy);
  object->GetMediumSize(&m.cx, &m.cy);
  object->GetLargeSize(&l.cx, &l.cy);
  return videownd::SizeClassOf(picture.right - picture.left, picture.bottom - picture.top, s, m, l);
}

CRect CVideoWnd::GetSizeClassRect(int sizeClass) {
  CVideoBase* object = GetVideoObject();
  if (!object) return CRect(0, 0, 0, 0);
  int w = 0, h = 0;
  if (sizeClass == 1)
    object->GetSmallSize(&w, &h);
  else if (sizeClass == 3 || sizeClass == 4)
    object->GetLargeSize(&w, &h);
  else
    object->GetMediumSize(&w, &h);
  return CRect(0, 0, w, h);
}

BOOL CVideoWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (m_bNotify && m_pListener) {
    m_pListener->OnCommand(this, wParam, lParam);
    // TRUE marks the command as handled, so the base class does not route it further.
    return TRUE;
  }
  return CWnd::OnCommand(wParam, lParam);
}

LRESULT CVideoWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kWmDropFiles:
      if (m_pListener) m_pListener->OnDropFiles(this, reinterpret_cast<HANDLE>(wParam));
      break;
    case WM_ERASEBKGND:
      // No background is painted here, which avoids a flash before the inner windows draw.
      return 0;
    case WM_DESTROY:
      if (m_pDropTarget) m_pDropTarget->Revoke();
      break;
    case WM_SIZE: {
      // The call-state window is resized after the base class has handled the message, and its
      // position at (0, 0) is left as it is.
      const LRESULT result = CWnd::WindowProc(message, wParam, lParam);
      if (m_pStateWnd && ::IsWindow(m_pStateWnd->m_hWnd))
        m_pStateWnd->SetWindowPos(nullptr, 0, 0, LOWORD(lParam), HIWORD(lParam),
                                  SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      return result;
    }
    default:
      break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}
