/*
 * Runs the window for received video and decides what it shows: a state picture, the connecting
 * clip or the video object's capture window. The constructor puts the object's token in the
 * connection store and registers a store callback; after that, changes of the receive channel
 * start or stop reception, and changes of call state refresh the view. Messages from the video
 * object and a timer settle whether a requested picture size has arrived. These paths set member
 * flags first and then call UpdateView, which chooses the visible child from them.
 */
#include "remote_video_wnd.h"

#include <algorithm>

#include "call_state_wnd.h"
#include "callcontrol/cfxcodes.h"
#include "callcontrol/fourcc.h"
#include "callcontrol/remotevideo.h"
#include "connection/connection_store.h"
#include "shellbase/property_store.h"
#include "video_store_ids.h"
#include "win32.h"

namespace {

constexpr UINT_PTR kSizeTimerId = 1;
constexpr char kConnectingClip[] = "qzconn.tmc";


// No store reads as 0, which the callers take as no receive channel.
int StoreInt(WORD id) {
  CPropertyStore* store = GetConnectionStore();
  return store ? store->GetInt(id) : 0;
}

void SetStoreInt(WORD id, int value) {
  if (CPropertyStore* store = GetConnectionStore()) store->SetInt(nullptr, id, value);
}

UINT VideoCallbackMessage() {
  // The number is known only at run time and cannot be a case label, so WindowProc compares it
  // before its switch.
  static const UINT message = RegisterWindowMessageA(kVideoCallbackMessage);
  return message;
}

void ShowHwnd(HWND window, bool show) {
  if (window) ::ShowWindow(window, show ? SW_SHOW : SW_HIDE);
}

}  // namespace

IMPLEMENT_DYNAMIC(CRemoteVideoWnd, CVideoWnd)

CRemoteVideoWnd::CRemoteVideoWnd() : m_pObject(std::make_unique<CRemoteWnd>()) {
  SetStoreInt(connid::kRemoteWindowHandle, static_cast<int>(m_pObject->Token()));
  if (CPropertyStore* store = GetConnectionStore()) store->AddCallback(this, OnStoreChanged, this, TRUE);
}

CRemoteVideoWnd::~CRemoteVideoWnd() {
  if (m_nSizeTimer != 0 && m_hWnd) KillTimer(m_nSizeTimer);
  m_nSizeTimer = 0;
  m_pObject->StopPlaying();
  m_pObject->Destroy();
  // From here no store change can call back into this object, so the clip and the video object can
  // be freed. The token leaves the store before the object it belongs to goes.
  if (CPropertyStore* store = GetConnectionStore()) store->RemoveCallback(this);
  m_pClip.reset();
  SetStoreInt(connid::kRemoteWindowHandle, 0);
  m_pObject.reset();
  if (m_hWnd) DestroyWindow();
}

CVideoBase* CRemoteVideoWnd::GetVideoObject() { return m_pObject.get(); }

BOOL CRemoteVideoWnd::Create(int x, int y, CWnd* parent, IVideoWndListener* listener, CCallStateWnd* state,
                             BOOL notify, HMODULE module, CPalette* palette) {
  if (!CVideoWnd::Create(x, y, parent, listener, state, notify)) return FALSE;
  m_pClip = std::make_unique<CAviWnd>(this, module, palette, &m_clipNotify, nullptr);
  m_pObject->SetWindow(m_hWnd);
  // UpdateView returns at once while there is no window, so store changes that came earlier are
  // caught up with here.
  UpdateView();
  return TRUE;
}

BOOL CRemoteVideoWnd::CanRequestSize(int sizeClass) {
  // Without a channel there is no sender to ask, so each size is allowed.
  if (StoreInt(connid::kVidRxChanHandle) == 0) return TRUE;
  const CRect rect = GetSizeClassRect(sizeClass);
  return m_pObject->CanRequestPictureSize(rect.Width(), rect.Height()) == 1;
}

// Returns 1 when the class is taken at once, and 0 when a request was sent, failed or is still
// outstanding. After a 0 the class changes later, in OnVideoCallback or OnSizeTimer. An open
// channel that already delivers the class, or cannot be asked for it, needs no request.
int CRemoteVideoWnd::SetSizeClass(int sizeClass) {
  if (sizeClass == m_nSizeClass) return 1;
  if (StoreInt(connid::kVidRxChanHandle) != 0 && CanRequestSize(sizeClass)) {
    if (ReceivedSizeClass() != sizeClass) {
      if (m_bSizePending) return 0;
      if (!RequestPictureSize(sizeClass)) return 0;
      StartSizeTimer();
      m_bPictureShown = FALSE;
      m_bSizePending = TRUE;
      UpdateView();
    }
  }
  m_nSizeClass = sizeClass;
  return 1;
}

int CRemoteVideoWnd::Restart(int) {
  if (!m_bReceiving) return E_FAIL;
  StopReceiving();
  StartReceiving();
  return 0;
}

// While receiving, the value goes out at once; otherwise it is kept and sent with the first key
// frame.
void CRemoteVideoWnd::SetVideoQuality(int quality) {
  m_nQuality = std::clamp(quality, 0, 10000);
  if (m_bReceiving) m_pObject->Control(ZQV_CNTL_REQUEST_QUALITY, m_nQuality, 0, 0, 0);
}

// StartReceiving reads the flag, so a running reception keeps its mode until the next start. The
// result is the receive channel handle, 0 when there is none.
int CRemoteVideoWnd::SetUseDirectX(BOOL flag) {
  m_bDirectX = flag;
  return StoreInt(connid::kVidRxChanHandle);
}

int CRemoteVideoWnd::ReceivedSizeClass() {
  int w = 0, h = 0;
  // A failed query counts as 0 by 0. The clamp below turns a width of -5 into 0 and 70000 into
  // 65535 before the class is chosen.
  if (m_pObject->GetCaptureXY(reinterpret_cast<LPARAM>(&w), reinterpret_cast<LPARAM>(&h)) != 0) w = h = 0;
  // The peer's size only picks a class; it never sizes anything itself.
  return GetSizeClass(CRect(0, 0, std::clamp(w, 0, 0xFFFF), std::clamp(h, 0, 0xFFFF)));
}

BOOL CRemoteVideoWnd::RequestPictureSize(int sizeClass) {
  const CRect rect = GetSizeClassRect(sizeClass);
  return m_pObject->Control(ZQV_CNTL_REQUEST_PICTURE_SIZE, rect.Width(), rect.Height(), 0, 0) == 0;
}

void CRemoteVideoWnd::StartSizeTimer() {
  // The fixed id makes a new request restart the wait instead of adding a second timer.
  if (m_hWnd) m_nSizeTimer = SetTimer(kSizeTimerId, kSizeTimerMs, nullptr);
}

BOOL CRemoteVideoWnd::StartReceiving() {
  if (m_bReceiving) StopReceiving();
  m_pObject->SetCallType(StoreInt(connid::kCallType));
  if (m_pObject->Create(0, 0, m_hWnd, -1, vfx::kDefaultProduct, vfx::kDefaultCompany) != 0) {
    m_pObject->Destroy();
    return FALSE;
  }
  // Hidden until UpdateView finds m_bPictureShown set.
  ShowHwnd(m_pObject->CaptureWindow(), false);
  // Class 0 means none was chosen yet.
  if (m_nSizeClass == 0) m_nSizeClass = 2;
  const CRect rect = GetSizeClassRect(m_nSizeClass);
  const DWORD flags = m_bDirectX ? 0x82000 : 0x80000;
  if (m_pObject->StartReceiving(StoreInt(connid::kVidRxChanHandle), rect.Width(), rect.Height(),
                                cfx::Fourcc("H263"), cfx::Fourcc("H263"), flags) != 0) {
    // Left created, the next start would find the object still taken.
    m_pObject->Destroy();
    return FALSE;
  }
  CRect client;
  GetClientRect(&client);
  // The height follows from the width alone: a client area 320 wide gives 320 by 240, whatever its
  // own height.
  m_pObject->ResizeVideoWindow(client.Width(), client.Width() * 3 / 4);
  m_bPictureShown = FALSE;
  m_bReceiving = TRUE;
  UpdateView();
  return TRUE;
}

// May be called when nothing is being received: only the object's shutdown depends on
// m_bReceiving. Clearing kRemoteVideoPlaying makes the next key frame count as a first one again.
BOOL CRemoteVideoWnd::StopReceiving() {
  ShowHwnd(m_pObject->CaptureWindow(), false);
  if (m_bReceiving) {
    m_pObject->StopPlaying();
    m_pObject->Destroy();
    m_bReceiving = FALSE;
  }
  // The connecting clip ends with the video it introduced.
  if (m_pClip && m_pClip->IsOpen()) {
    m_pClip->Stop();
    m_pClip->Close();
  }
  m_bPictureShown = FALSE;
  SetStoreInt(connid::kLogoPlaying, 0);
  SetStoreInt(connid::kRemoteVideoPlaying, 0);
  UpdateView();
  return TRUE;
}

// Only opens the clip; UpdateView plays it when state 10 arrives. A clip still open is closed
// first, so a repeated call starts afresh.
BOOL CRemoteVideoWnd::PlayConnectingAnimation() {
  if (!m_pClip || !m_pClip->m_hWnd) return FALSE;
  if (m_pClip->IsOpen()) m_pClip->Close();
  return m_pClip->Open(kConnectingClip, StoreInt(connid::kAudioOperationMode) != 1);
}

void CRemoteVideoWnd::OnClipEnded() {
  // Cleared before UpdateView, which would otherwise keep the clip in view.
  SetStoreInt(connid::kLogoPlaying, 0);
  if (m_pClip) m_pClip->Close();
  UpdateView();
}

void CRemoteVideoWnd::ShowPicture(int picture) {
  if (!m_pStateWnd || !m_pStateWnd->m_hWnd) return;
  m_pStateWnd->SetState(picture);
  m_pStateWnd->ShowWindow(SW_SHOW);
}

void CRemoteVideoWnd::ShowOnly(CWnd* shown, HWND video) {
  const HWND clip = m_pClip ? m_pClip->m_hWnd : nullptr;
  const HWND state = m_pStateWnd ? m_pStateWnd->m_hWnd : nullptr;
  const HWND object = m_pObject->CaptureWindow();
  // The null tests keep a missing window from matching a null handle.
  ShowHwnd(clip, shown != nullptr && shown->m_hWnd == clip);
  ShowHwnd(state, false);
  ShowHwnd(object, video != nullptr && video == object);
}

void CRemoteVideoWnd::UpdateView() {
  if (!m_hWnd) return;
  const int state = StoreInt(connid::kCallState);
  // Only a change of state moves the previous one, so a repeated update keeps its picture.
  if (state != m_nCallState) {
    m_nPrevCallState = m_nCallState;
    m_nCallState = state;
  }
  const HWND object = m_pObject->CaptureWindow();
  // Overrides the picture of each call state, and returns before m_nLastSetupState can change.
  if (StoreInt(connid::kRemoteCameraLive) == 1) {
    ShowPicture(16);
    if (m_pClip && m_pClip->m_hWnd) m_pClip->ShowWindow(SW_HIDE);
    ShowHwnd(object, false);
    return;
  }
  switch (state) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
      if (state == 1) ShowPicture(3);
      if (state == 2) ShowPicture(StoreInt(connid::kRemoteRing) == 1 ? 20 : 4);
      if (state == 4) ShowPicture(5);
      // State 5 depends on how it was reached: after state 2 the picture is 6, after 1 or 4 it is
      // 7.
      if (state == 5) ShowPicture(m_nLastSetupState == 2 ? 6 : 7);
      if (state == 6) ShowPicture(8);
      // Lets the clip play again the next time state 10 comes.
      m_bClipStarted = FALSE;
      break;
    case 7:
    case 9:
      // From state 1, state 7 shows picture 4 and state 9 shows 5; from another state both show 9.
      ShowPicture(m_nPrevCallState == 1 ? (state == 7 ? 4 : 5) : 9);
      PlayConnectingAnimation();
      break;
    case 10:
      // The clip gets one attempt. The flag is set even when it cannot play, and the view then
      // moves on to the video or a state picture.
      if (!m_bClipStarted) {
        m_bClipStarted = TRUE;
        if (m_pClip && m_pClip->IsOpen() && m_pClip->Play()) SetStoreInt(connid::kLogoPlaying, 1);
      }
      if (StoreInt(connid::kLogoPlaying) == 1) {
        ShowOnly(m_pClip.get(), nullptr);
      } else if (m_bPictureShown) {
        ShowOnly(nullptr, object);
      } else {
        // A size request from the first frame counts as pending too: the picture waits for its answer.
        ShowPicture(m_bSizePending || m_bSizeRequestSent ? 17 : 10);
        if (m_pClip && m_pClip->m_hWnd) m_pClip->ShowWindow(SW_HIDE);
        ShowHwnd(object, false);
      }
      break;
    case 11:
      ShowPicture(12);
      ShowHwnd(object, false);
      break;
    default:
      break;
  }
  if (state == 1 || state == 2 || state == 4) m_nLastSetupState = state;
}

int CRemoteVideoWnd::OnStoreChanged(void*, int id, void* context) {
  return static_cast<CRemoteVideoWnd*>(context)->OnPropertyChanged(id);
}

// kLogoPlaying and kRemoteVideoPlaying, which this class writes itself, are not handled here, so
// those writes do not run UpdateView again.
int CRemoteVideoWnd::OnPropertyChanged(int id) {
  switch (id) {
    case connid::kCallState:
    case connid::kPauseVideo:
    case connid::kRemoteCameraLive:
    case connid::kRemoteRing:
      UpdateView();
      break;
    case connid::kVidRxChanHandle:
      if (StoreInt(connid::kVidRxChanHandle) != 0)
        StartReceiving();
      else
        StopReceiving();
      break;
    default:
      break;
  }
  return 1;
}

LRESULT CRemoteVideoWnd::OnVideoCallback(WPARAM code, LPARAM) {
  switch (static_cast<int>(code)) {
    case ZQV_CB_INCOMING_VIDEO_GOT_KEYFRAME: {
      // Later key frames are ignored until StopReceiving clears this value.
      if (StoreInt(connid::kRemoteVideoPlaying) == 1) return 0;
      SetStoreInt(connid::kRemoteVideoPlaying, 1);
      m_pObject->Control(ZQV_CNTL_REQUEST_QUALITY, m_nQuality, 0, 0, 0);
      // With endpoint version 0 the picture is shown as it comes, without comparing or requesting
      // a size.
      if (StoreInt(connid::kRemoteEndpointVersion) == 0) {
        m_bPictureShown = TRUE;
        m_bSizePending = FALSE;
        break;
      }
      const int received = ReceivedSizeClass();
      if (received == m_nSizeClass) {
        m_bSizePending = FALSE;
        m_bPictureShown = TRUE;
      } else if (!m_bSizeRequestSent) {
        if (RequestPictureSize(m_nSizeClass)) {
          StartSizeTimer();
          m_bSizeRequestSent = TRUE;
        } else {
          m_bPictureShown = TRUE;
          m_bSizePending = FALSE;
          m_nSizeClass = received;
        }
      }
      break;
    }
    case ZQV_CB_INCOMING_VIDEO_RESOLUTION_CHANGE: {
      const int received = ReceivedSizeClass();
      if (received == m_nSizeClass) {
        m_bSizePending = FALSE;
        m_bSizeRequestSent = FALSE;
        m_bPictureShown = TRUE;
      } else {
        // Adopts the class but leaves the flags alone, so a picture hidden for a request waits for
        // a matching change, a size report or the timer.
        m_nSizeClass = received;
      }
      break;
    }
    // Ends the wait with whatever size arrives, wanted or not.
    case kReceivedSizeReport:
      m_nSizeClass = ReceivedSizeClass();
      m_bSizePending = FALSE;
      m_bSizeRequestSent = FALSE;
      m_bPictureShown = TRUE;
      break;
    default:
      return 0;
  }
  UpdateView();
  return 0;
}

// Ends the wait for a size answer: the class actually received is adopted and the picture shown,
// so an unanswered request cannot keep the video hidden.
void CRemoteVideoWnd::OnSizeTimer() {
  if (m_nSizeTimer != 0) KillTimer(m_nSizeTimer);
  m_nSizeTimer = 0;
  m_nSizeClass = ReceivedSizeClass();
  m_bSizePending = FALSE;
  m_bSizeRequestSent = FALSE;
  m_bPictureShown = TRUE;
  UpdateView();
}

LRESULT CRemoteVideoWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == VideoCallbackMessage()) return OnVideoCallback(wParam, lParam);
  switch (message) {
    case WM_SIZE: {
      // The base class handles the size first. In an area of 320 by 300 the clip then fills all of
      // it, while the video gets 320 by 240.
      const LRESULT result = CVideoWnd::WindowProc(message, wParam, lParam);
      const int cx = LOWORD(lParam), cy = HIWORD(lParam);
      if (m_pClip && m_pClip->m_hWnd)
        m_pClip->SetWindowPos(nullptr, 0, 0, cx, cy, SWP_NOREDRAW | SWP_NOZORDER | SWP_NOACTIVATE);
      if (m_pObject && m_pObject->CaptureWindow()) m_pObject->ResizeVideoWindow(cx, cx * 3 / 4);
      return result;
    }
    case WM_TIMER:
      OnSizeTimer();
      break;
    default:
      break;
  }
  return CVideoWnd::WindowProc(message, wParam, lParam);
}
