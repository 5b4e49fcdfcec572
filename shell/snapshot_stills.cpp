/*
 * Puts the video layer's still objects behind the sender and receiver interfaces, and gives the
 * exchange windows their shared message handling. The two adapters each own one still object and
 * mostly pass calls through, turning LPARAM tokens into video objects and filling in format and
 * size. Create must come first, since it directs the still object's notifications to the window.
 * These return as the registered message, which WindowProc hands to OnStillNotice, and NotifyPanel
 * carries the outcome up to the parent.
 */
#include "snapshot_stills.h"

#include "callcontrol/callcontrol.h"
#include "callcontrol/cfxcodes.h"
#include "callcontrol/fourcc.h"
#include "callcontrol/localvideo.h"
#include "callcontrol/remotevideo.h"

namespace snapshot {

// The static keeps the number from the first call, so WindowProc can compare against it for every
// message without registering the string again.
UINT VideoCallbackMessage() {
  static const UINT message = RegisterWindowMessageA(kVideoCallbackMessage);
  return message;
}

namespace {

constexpr char kProduct[] = "Ombrel\\3.3.0.X";
constexpr char kCompany[] = "Velor";

// Gives null when the token's object is of another type than T, so callers must be ready for null.
// The token is cut to 32 bits before the lookup.
template <class T>
T* Resolve(LPARAM token) {
  return dynamic_cast<T*>(CVideoControl::FromToken(static_cast<DWORD>(token)));
}

void ShowVideoWindow(CVideoBase* video, bool show) {
  if (video != nullptr && video->CaptureWindow() != nullptr) ::ShowWindow(video->CaptureWindow(), show ? SW_SHOW : SW_HIDE);
}

class StillSender final : public ISnapshotSender {
 public:
  ~StillSender() override { m_still.Destroy(); }
  int Create(HWND notify) override {
    const int code = m_still.Create(nullptr, kProduct, kCompany);
    if (code == 0) m_still.SetWindow(notify);
    return code;
  }
  CStillsWnd& Still() override { return m_still; }
  int StartPreview(LPARAM localVideo, LPARAM channel, HWND owner, HWND display) override {
    return m_still.StartPreview(Resolve<CLocalWnd>(localVideo), channel, owner, 0, CFourCC(cfx::Fourcc("I420")),
                                kStillWidth, kStillHeight, display);
  }
  int StopPreview(DWORD flags, BOOL keepPreview) override { return m_still.StopPreview(flags, keepPreview); }
  // The address of the caller's variable travels as an LPARAM, so it must stay valid until the
  // grab returns.
  int GrabShown(CSnapshotList::Position* position) override {
    return m_still.GrabStill(reinterpret_cast<LPARAM>(position));
  }
  void ShowStillWindow(bool show) override { ShowVideoWindow(&m_still, show); }
  void SetCallType(int type) override { m_still.SetCallType(type); }
  int QueryBeginSession() override { return m_still.QueryStillBeginSession(0, 0); }
  int QueryIncoming() override { return m_still.QueryStillIncoming(0, 0); }
  // Sends from the head of the list in use, so the picture to send must be first there. With no
  // list or an empty one it gives an error code and sends nothing.
  int SendFirst() override {
    const CSnapshotList* list = m_still.ListInUse();
    return list != nullptr && !list->IsEmpty() ? m_still.SendStillAt(static_cast<LPARAM>(list->Head()))
                                               : VFX_ERR_STILL_INVALID_POSITION;
  }
  int AbortSending() override { return m_still.AbortSending(); }
  int Shutdown() override { return m_still.ShutdownStillSender(0, 0); }
  int StopStill() override { return m_still.StopStill(); }
  void Destroy() override { m_still.Destroy(); }

 private:
  static constexpr int kStillWidth = 320;
  static constexpr int kStillHeight = 240;
  CStillLocalWnd m_still;
};

class StillReceiver final : public ISnapshotReceiver {
 public:
  // The receive window's OnDestroy calls Destroy too, so the still object's Destroy has to bear a
  // second call.
  ~StillReceiver() override { m_still.Destroy(); }
  int Create(HWND notify) override {
    const int code = m_still.Create(nullptr, kProduct, kCompany);
    if (code == 0) m_still.SetWindow(notify);
    return code;
  }
  CStillsWnd& Still() override { return m_still; }
  // The codes must stay in step with the Response values in snapshot_receive.cpp: kPictureAccepted
  // is 4 and so goes out through RespondStillSessionRejected. Choosing a wrapper by its name would
  // send the peer a different answer.
  int Respond(int code) override {
    // The wrappers' names do not say the answer; each sends the code of its wire kind.
    switch (code) {
      case 0: return m_still.RespondStillBeginSession(0, 0);        // session declined
      case 1: return m_still.RespondStillIncomingQuery(0, 0);       // session accepted
      case 2: return m_still.RespondStillRemoteCameraBusy(0, 0);    // picture declined
      case 3: return m_still.RespondStillRemoteVideoResuming(0, 0);  // album full
      case 4: return m_still.RespondStillSessionRejected(0, 0);     // picture accepted
      default: return VFX_ERR_STILL_CONTROL_ZQV;
    }
  }
  void ShowRemoteWindow(LPARAM remoteVideo) override { ShowVideoWindow(Resolve<CRemoteWnd>(remoteVideo), true); }
  int StartReceiving(LPARAM remoteVideo, LPARAM channel, HWND owner) override {
    // The owner is passed twice, the second time where the sender's preview passes its separate
    // display window: the receive window is both.
    return m_still.StartReceiving(Resolve<CRemoteWnd>(remoteVideo), channel, owner, 0, CFourCC(cfx::Fourcc("H263")),
                                  320, 240, owner);
  }
  int StopReceiving(BOOL skipShutdown) override { return m_still.StopReceiving(skipShutdown); }
  int GrabShown() override { return m_still.GrabShownStill(VFX_STILL_TAIL); }
  void SetNotifyWindow(HWND notify) override { m_still.SetWindow(notify); }
  void Destroy() override { m_still.Destroy(); }

 private:
  CStillRemoteWnd m_still;
};

}  // namespace

void FillClient(HWND window, HDC dc, COLORREF colour) {
  RECT client;
  ::GetClientRect(window, &client);
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &client, brush);
  // The brush belongs to this call; without the delete, each repaint would leak a GDI object.
  DeleteObject(brush);
}

std::unique_ptr<ISnapshotSender> MakeStillSender() { return std::make_unique<StillSender>(); }
std::unique_ptr<ISnapshotReceiver> MakeStillReceiver() { return std::make_unique<StillReceiver>(); }

}  // namespace snapshot

LRESULT CSnapshotStillWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The message number is known only at run time, so it is compared here before the normal
  // dispatch. The notice is finished with 0 and does not reach CWnd.
  if (message == snapshot::VideoCallbackMessage()) {
    OnStillNotice(static_cast<int>(wParam), lParam);
    return 0;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

// SendMessage returns only after the panel has handled the code, so the caller's state must
// already be what the panel should see. Without a parent nothing is sent.
void CSnapshotStillWnd::NotifyPanel(WPARAM code) {
  // The album's notices travel by the same message, with the album's code.
  if (HWND panel = ::GetParent(m_hWnd); panel != nullptr) ::SendMessageA(panel, WM_USER + 2, code, 0);
}
