/*
 * Keeps the local camera window in step with the connection store and the video object's
 * callbacks. SetCameraOn opens a source through Open, starts it with StartCapture and pumps
 * messages in WaitForFirstFrame until OnVideoCallback reports a key frame through the store. Store
 * changes enter at OnPropertyChanged, which opens a source for a call, starts or stops sending
 * with the channel handle and then lets UpdateView choose what is seen. Restart rebuilds as much
 * of that chain as a size or device change needs. Code that has pumped messages must test its copy
 * of m_alive before touching members.
 */
#include "local_video_wnd.h"

#include <cstdlib>
#include <cstring>

#include "call_state_wnd.h"
#include "callcontrol/cfxcodes.h"
#include "callcontrol/fourcc.h"
#include "callcontrol/localvideo.h"
#include "connection/connection_store.h"
#include "shellbase/property_store.h"
#include "video_store_ids.h"
#include "win32.h"

namespace {

constexpr DWORD kFirstFrameWaitMs = 20000;
constexpr UINT kCameraDialogTemplate = 343;

// One saved rate for the whole program: a data conference lowers whichever camera sends.
DWORD g_savedBitRate = 0;

int StoreInt(WORD id) {
  CPropertyStore* store = GetConnectionStore();
  return store ? store->GetInt(id) : 0;
}

void SetStoreInt(WORD id, int value) {
  if (CPropertyStore* store = GetConnectionStore()) store->SetInt(nullptr, id, value);
}

bool NoCamera(const std::string& device) { return device.empty() || device == "None"; }

UINT VideoCallbackMessage() {
  static const UINT message = RegisterWindowMessageA(kVideoCallbackMessage);
  return message;
}

}  // namespace

IMPLEMENT_DYNAMIC(CLocalVideoWnd, CVideoWnd)

CLocalVideoWnd::CLocalVideoWnd() : m_pObject(std::make_unique<CLocalWnd>()) {
  SetStoreInt(connid::kLocalWindowHandle, static_cast<int>(m_pObject->Token()));
  if (CPropertyStore* store = GetConnectionStore()) store->AddCallback(this, OnStoreChanged, this, TRUE);
}

CLocalVideoWnd::~CLocalVideoWnd() {
  *m_alive = false;
  // Sending ends before capture, and capture before the object is destroyed. The callback is
  // removed while m_pObject still exists, so no store change reaches a window without it.
  // DestroyWindow comes after the reset, which is why WindowProc tests m_pObject.
  StopSending();
  StopCapture();
  m_pObject->Destroy();
  if (CPropertyStore* store = GetConnectionStore()) store->RemoveCallback(this);
  SetStoreInt(connid::kLocalWindowHandle, 0);
  m_pObject.reset();
  if (m_hWnd) DestroyWindow();
}

DWORD CLocalVideoWnd::SavedBitRate() { return g_savedBitRate; }

CVideoBase* CLocalVideoWnd::GetVideoObject() { return m_pObject.get(); }

BOOL CLocalVideoWnd::Create(int x, int y, CWnd* parent, IVideoWndListener* listener, CCallStateWnd* state,
                            BOOL notify, const Extras& extras, LPCSTR captureDevice, BOOL mirror) {
  if (!CVideoWnd::Create(x, y, parent, listener, state, notify)) return FALSE;
  if (m_pObject->Create(1, "Local", vfx::kDefaultProduct, vfx::kDefaultCompany) != 0) {
    UpdateView();
    return FALSE;
  }
  if (m_pObject->IsReceiveOnly()) SetStoreInt(connid::kReceiveOnly, 1);
  m_pParent = parent;
  m_extras = extras;
  m_strCaptureDevice = captureDevice ? captureDevice : "";
  m_bMirror = mirror;
  m_bBusy = m_bShowing = m_bCameraOn = FALSE;
  UpdateView();
  return TRUE;
}

int CLocalVideoWnd::IsReceiveOnly() const { return StoreInt(connid::kReceiveOnly); }

int CLocalVideoWnd::Open(BOOL forCall) {
  // With forCall set, or without a device name, the receive-only source is opened. Otherwise the
  // named device is used, and success clears kReceiveOnly so that StartCapture and UpdateView
  // treat it as a live camera.
  if (!forCall && !NoCamera(m_strCaptureDevice)) {
    const int r = m_pObject->SelectCaptureDriver(0, 0, m_hWnd, -1, vfx::kDefaultProduct, vfx::kDefaultCompany,
                                                 m_strCaptureDevice.c_str());
    if (r == 0) SetStoreInt(connid::kReceiveOnly, 0);
    return r;
  }
  const int r = m_pObject->OpenByName(0, 0, m_hWnd, -1, vfx::kDefaultProduct, vfx::kDefaultCompany, vfx::kReceiveOnly);
  if (r == 0) {
    SetStoreInt(connid::kReceiveOnly, 1);
    SetPause(0);
    m_bOpenedForCall = forCall;
  }
  return r;
}

int CLocalVideoWnd::SetCameraOn(BOOL on, BOOL forCall) {
  if (!on == !m_bCameraOn) return 0;
  if (m_bSending || m_bWaiting) return -1;
  if (!on) {
    m_bShowing = FALSE;
    UpdateView();
    StopCapture();
    m_pObject->Destroy();
    m_bCameraOn = FALSE;
    m_bCameraFailed = FALSE;
    if (m_bOpenedForCall) {
      SetStoreInt(connid::kReceiveOnly, 0);
      m_bOpenedForCall = FALSE;
    }
    return 0;
  }
  m_bBusy = TRUE;
  m_bCameraFailed = FALSE;
  m_bOpenedForCall = FALSE;
  UpdateView();
  // WaitForFirstFrame dispatches messages, one of which may destroy this window. The local shared
  // pointer keeps the flag readable after that.
  const std::shared_ptr<bool> alive = m_alive;
  bool ok = Open(forCall) == 0;
  if (ok) {
    m_pObject->SetWindow(m_hWnd);
    m_nSizeClass = 2;
    m_bCameraOn = TRUE;
    ok = StartCapture() != FALSE;
    if (ok) {
      m_bBusy = FALSE;
      m_bShowing = TRUE;
      UpdateView();
      CRect client;
      GetClientRect(&client);
      // The picture is kept at 4:3 from the width alone: a client width of 320 gives a height of
      // 240.
      m_pObject->ResizeVideoWindow(client.Width(), client.Width() * 3 / 4);
      ok = WaitForFirstFrame() == 0;
      if (!*alive) return -1;
    }
  }
  if (ok) return 0;
  m_bBusy = FALSE;
  m_bShowing = FALSE;
  m_bCameraFailed = TRUE;
  UpdateView();
  return -1;
}

int CLocalVideoWnd::WaitForFirstFrame() {
  const std::shared_ptr<bool> alive = m_alive;
  m_bWaiting = TRUE;
  m_bWaitAborted = FALSE;
  const DWORD start = GetTickCount();
  int result = -1;
  for (;;) {
    if (StoreInt(connid::kLocalVideoPlaying) != 0) {
      result = 0;
      break;
    }
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100 is
    // 0x200, or 512 ms.
    const DWORD spent = GetTickCount() - start;
    if (spent >= kFirstFrameWaitMs) break;
    MSG msg;
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // WM_QUIT was taken off the queue here, so it is posted again for the outer message loop
        // to end on.
        PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
      // The window may be gone, or the call over, after any message.
      if (!*alive) return -1;
      if (m_bWaitAborted) break;
      continue;
    }
    // Reached with the queue empty, so it sleeps until new input or the rest of the limit: after
    // 5000 ms, at most 15000 more.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kFirstFrameWaitMs - spent, QS_ALLINPUT);
  }
  m_bWaiting = FALSE;
  return result;
}

BOOL CLocalVideoWnd::StartCapture() {
  const CRect rect = GetSizeClassRect(m_nSizeClass);
  const DWORD flags = m_bMirror ? 4 : 0;
  int r;
  // For a receive-only source, picture 14 is rendered at the capture size and passed to
  // StartPlaying with its header. The buffer is freed here, and a null one from a failed rendering
  // goes along with a null header.
  if (StoreInt(connid::kReceiveOnly) == 1 && m_pStateWnd) {
    BITMAPINFOHEADER header{};
    BYTE* bits = m_pStateWnd->RenderStateBitmap(14, 0, 0, rect.Width(), rect.Height(), &header);
    r = m_pObject->StartPlaying(rect.Width(), rect.Height(), flags, nullptr, bits ? &header : nullptr, bits,
                                cfx::Fourcc("H263"), 0);
    std::free(bits);
  } else {
    r = m_pObject->StartPlaying(rect.Width(), rect.Height(), flags, nullptr, nullptr, nullptr, cfx::Fourcc("H263"), 0);
  }
  if (r != 0) return FALSE;
  CRect client;
  GetClientRect(&client);
  m_pObject->ResizeVideoWindow(client.Width(), client.Width() * 3 / 4);
  // Clears a 1 left from an earlier capture, which would end WaitForFirstFrame before this capture
  // has delivered anything.
  SetStoreInt(connid::kLocalVideoPlaying, 0);
  m_rcCapture = rect;
  m_bPlaying = TRUE;
  return TRUE;
}

BOOL CLocalVideoWnd::StopCapture() {
  if (!m_pObject || m_pObject->StopPlaying() != 0) return FALSE;
  SetStoreInt(connid::kLocalVideoPlaying, 0);
  m_rcCapture.SetRectEmpty();
  m_bPlaying = FALSE;
  return TRUE;
}

void CLocalVideoWnd::StartSending() {
  if (m_bSending) return;
  // A size class chosen since capture began takes effect here. Restart does not come back into
  // StartSending, because m_bSending is still FALSE at this point.
  if (!(GetSizeClassRect(m_nSizeClass) == m_rcCapture)) Restart(1);
  m_pObject->SetCallType(StoreInt(connid::kCallType));
  // Without a camera of its own the window's picture goes as a still (the view sends it), which the
  // source's own frames would otherwise replace at once: sending then starts paused, as for a pause.
  const bool stillOnly = StoreInt(connid::kPauseVideo) == 1 || m_bOpenedForCall || m_bCameraFailed;
  const DWORD flags = stillOnly ? 0x414 : 0x404;
  if (m_pObject->StartSendingVideo(StoreInt(connid::kVidTxChanHandle), flags, cfx::Fourcc("H263"), CFourCC()) == 0)
    m_bSending = TRUE;
}

void CLocalVideoWnd::StopSending() {
  if (!m_bSending || !m_pObject) return;
  if (m_pObject->StopSending() == 0) {
    m_bSending = FALSE;
    m_bSubstituteStill = FALSE;
    m_bCameraHeldBack = FALSE;
  }
}

// Mode 2 closes and reopens the source, mode 1 stops and starts capture, and other values resize
// the running video in place. Modes 1 and 2 interrupt sending and resume it if it was on and
// capture came back.
int CLocalVideoWnd::Restart(int mode) {
  if (!m_bCameraOn) return -1;
  if (mode == 0 && m_bSubstituteStill) mode = 1;
  m_bBusy = TRUE;
  UpdateView();
  bool ok = true;
  if (mode == 1 || mode == 2) {
    const BOOL wasSending = m_bSending;
    if (m_bSending) StopSending();
    StopCapture();
    if (mode == 2) {
      m_pObject->Destroy();
      ok = Open(m_bOpenedForCall) == 0;
      if (ok) m_pObject->SetWindow(m_hWnd);
    }
    if (ok) ok = StartCapture() != FALSE;
    if (ok && wasSending) StartSending();
  } else {
    const CRect rect = GetSizeClassRect(m_nSizeClass);
    ok = m_pObject->ResizeVideo(rect.Width(), rect.Height(), nullptr, nullptr, nullptr) == 0;
  }
  m_bBusy = FALSE;
  m_bShowing = ok;
  // Has to be cleared before UpdateView, which would otherwise go on showing picture 17.
  m_bFormatChange = FALSE;
  UpdateView();
  return ok ? 0 : -1;
}

void CLocalVideoWnd::SetCaptureDevice(LPCSTR name) {
  const std::string device = name ? name : "";
  if (device == m_strCaptureDevice) return;
  m_strCaptureDevice = device;
  if (m_bCameraOn) Restart(2);
}

int CLocalVideoWnd::SetMirror(BOOL mirror) {
  m_bMirror = mirror;
  m_pObject->Control(ZQV_CNTL_MIRROR, mirror ? 1 : 0, 0, 0, 0);
  return 0;
}

int CLocalVideoWnd::ShowCameraDialog() {
  if (!m_pObject || !m_bPlaying) return -1;
  // While this is set, OnVideoCallback rejects the peer's size changes, which would resize the
  // video under the open dialog.
  m_bCameraDialogOpen = TRUE;
  SetStoreInt(connid::kCameraControlsOpen, 1);
  const std::shared_ptr<bool> alive = m_alive;
  CCameraDialogHost host(m_pObject.get(), this);
  const INT_PTR answer = host.DoModal();
  // Uses the store and no member, so it may run before the check that the window survived the
  // modal loop.
  SetStoreInt(connid::kCameraControlsOpen, 0);
  if (!*alive) return -1;
  m_bCameraDialogOpen = FALSE;
  return answer != 0 && answer != -1 ? 0 : -1;
}

int CLocalVideoWnd::ThrottleForDataConference(int phase) {
  // A zero g_savedBitRate means no reduction is in force. Without that test a second phase 1 would
  // save the reduced rate as the original: 100000 becomes 20000, and phase 2 would then restore
  // 20000.
  if (phase == 1 && m_pObject && g_savedBitRate == 0) {
    DWORD rate = 0;
    if (m_pObject->Control(ZQV_CNTL_GET_BITRATE, reinterpret_cast<LPARAM>(&rate), 0, 0, 0) == 0 && rate != 0) {
      g_savedBitRate = rate;
      m_pObject->Control(ZQV_CNTL_SET_BITRATE, static_cast<LPARAM>(rate / 5), 0, 0, 0);
    }
  } else if (phase == 2 && g_savedBitRate != 0 && m_pObject) {
    m_pObject->Control(ZQV_CNTL_SET_BITRATE, static_cast<LPARAM>(g_savedBitRate), 0, 0, 0);
    g_savedBitRate = 0;
  }
  return 0;
}

void CLocalVideoWnd::ShowPicture(int picture) {
  if (HWND video = m_pObject ? m_pObject->CaptureWindow() : nullptr) ::ShowWindow(video, SW_HIDE);
  if (!m_pStateWnd || !m_pStateWnd->m_hWnd) return;
  m_pStateWnd->SetState(picture);
  m_pStateWnd->ShowWindow(SW_SHOW);
  m_pStateWnd->Invalidate(FALSE);
  m_pStateWnd->UpdateWindow();
}

void CLocalVideoWnd::SendStatePicture(int picture) {
  if (!m_pStateWnd || !m_pObject) return;
  BITMAPINFOHEADER header{};
  BYTE* bits = m_pStateWnd->RenderStateBitmap(picture, 0, 0, m_rcCapture.Width(), m_rcCapture.Height(), &header);
  if (!bits) return;
  m_pObject->SendStillChecked(&header, bits);
  std::free(bits);
}

// The tests run in order of precedence: format change, missing or failed camera, pause, busy, not
// showing, and then the running source. A paused window thus shows picture 11 even while a restart
// is in progress.
void CLocalVideoWnd::UpdateView() {
  if (!m_hWnd) return;
  if (m_bFormatChange) {
    ShowPicture(17);
    return;
  }
  if (m_bOpenedForCall || m_bCameraFailed) {
    ShowPicture(18);
    if (m_bSending) SendStatePicture(18);
    return;
  }
  if (StoreInt(connid::kPauseVideo) == 1) {
    ShowPicture(11);
    // m_bSubstituteStill lets the still go out once, however often UpdateView runs, until the flag
    // is cleared.
    if (m_bSending && !m_bSubstituteStill) {
      // The camera's own pictures would follow the still at once and show what the pause hides.
      if (StoreInt(connid::kReceiveOnly) != 1 && m_pObject->Control(ZQV_CNTL_PAUSE_SENDING, 1, 0, 0, 0) == 0)
        m_bCameraHeldBack = TRUE;
      SendStatePicture(11);
      m_bSubstituteStill = TRUE;
    }
    return;
  }
  if (m_bBusy) {
    ShowPicture(1);
    return;
  }
  if (!m_bShowing) {
    ShowPicture(1);
    return;
  }
  if (StoreInt(connid::kSnapShowSendActive) == 1) {
    ShowPicture(15);
  } else if (StoreInt(connid::kReceiveOnly) == 1) {
    ShowPicture(13);
  } else {
    // Live video returns by undoing the pause in two independent steps, as holding the camera back
    // may have failed while the still was sent.
    if (m_bSubstituteStill) {
      m_pObject->StopStillForward();
      m_bSubstituteStill = FALSE;
    }
    if (m_bCameraHeldBack) {
      m_pObject->Control(ZQV_CNTL_PAUSE_SENDING, 0, 0, 0, 0);
      m_bCameraHeldBack = FALSE;
    }
    if (m_pStateWnd && m_pStateWnd->m_hWnd) m_pStateWnd->ShowWindow(SW_HIDE);
    if (HWND video = m_pObject->CaptureWindow()) ::ShowWindow(video, SW_SHOW);
  }
}

int CLocalVideoWnd::OnStoreChanged(void*, int id, void* context) {
  return static_cast<CLocalVideoWnd*>(context)->OnPropertyChanged(id);
}

int CLocalVideoWnd::OnPropertyChanged(int id) {
  switch (id) {
    case connid::kCallState: {
      const int state = StoreInt(connid::kCallState);
      // A call that went idle ends a first-frame wait running under it.
      if (m_bWaiting && state == 1) m_bWaitAborted = TRUE;
      if (!m_bPlaying && (state == 7 || state == 9)) {
        // This pumps messages and can return after the window was destroyed, so failure leaves at
        // once without UpdateView or any use of a member.
        if (SetCameraOn(TRUE, TRUE) < 0) return 0;
      }
      if (state == 1 && m_bCameraOn && !(GetSizeClassRect(m_nSizeClass) == m_rcCapture)) Restart(1);
      break;
    }
    case connid::kPauseVideo:
      break;
    case connid::kSnapShowSendActive:
      if (StoreInt(connid::kSnapShowSendActive) == 1)
        SetStoreInt(connid::kLocalVideoPlaying, 0);
      else
        m_bSubstituteStill = FALSE;
      break;
    case connid::kVidTxChanHandle:
      if (StoreInt(connid::kVidTxChanHandle) != 0) {
        if (!m_bSending) StartSending();
      } else if (m_bSending) {
        // Sending must end first, as SetCameraOn refuses while m_bSending is set.
        StopSending();
        if (m_bOpenedForCall) SetCameraOn(FALSE, FALSE);
      }
      break;
    default:
      return 1;
  }
  UpdateView();
  return 1;
}

LRESULT CLocalVideoWnd::OnVideoCallback(WPARAM code, LPARAM datum) {
  switch (static_cast<int>(code)) {
    case ZQV_CB_INCOMING_VIDEO_GOT_KEYFRAME:
      SetStoreInt(connid::kLocalVideoPlaying, 1);
      break;
    case ZQV_CB_REQUEST_FORMAT_CHANGE: {
      if (StoreInt(connid::kSnapShowSendActive) == 1 || m_bCameraDialogOpen) {
        m_pObject->RejectFormatRequest(datum);
        break;
      }
      // The peer's size only picks a class; the class's own size is what capture uses.
      uint32_t packed = 0;
      // datum points to the packed size, width in the low 16 bits and height in the high ones:
      // 0x009000B0 is 176 by 144. A null datum counts as 0 by 0.
      if (datum != 0) std::memcpy(&packed, reinterpret_cast<const void*>(datum), sizeof packed);
      m_nSizeClass = GetSizeClass(CRect(0, 0, static_cast<int>(packed & 0xFFFF), static_cast<int>(packed >> 16)));
      m_pObject->AcceptFormatRequest(datum);
      // Set before Restart so that its first UpdateView shows picture 17 during the resize.
      m_bFormatChange = TRUE;
      Restart(0);
      break;
    }
    default:
      break;
  }
  return 0;
}

LRESULT CLocalVideoWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == VideoCallbackMessage()) return OnVideoCallback(wParam, lParam);
  if (message == WM_SIZE) {
    const LRESULT result = CVideoWnd::WindowProc(message, wParam, lParam);
    if (m_pObject && m_pObject->CaptureWindow()) {
      const int cx = LOWORD(lParam);
      m_pObject->ResizeVideoWindow(cx, cx * 3 / 4);
    }
    return result;
  }
  return CVideoWnd::WindowProc(message, wParam, lParam);
}

CCameraDialogHost::CCameraDialogHost(CVideoBase* object, CWnd* parent)
    : CDialog(kCameraDialogTemplate, parent), m_pObject(object) {}

BOOL CCameraDialogHost::OnInitDialog() {
  CDialog::OnInitDialog();
  // Without an object the dialog ends with 0, which ShowCameraDialog turns into -1.
  EndDialog(static_cast<int>(m_pObject ? m_pObject->ShowSourceDialog() : 0));
  return FALSE;
}
