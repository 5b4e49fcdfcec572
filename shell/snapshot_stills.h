// What the picture exchange windows ask of the video layer's still objects: the sender's camera
// preview, grab and send, and the receiver's answers and reception. The windows speak to these two
// interfaces; MakeStillSender and MakeStillReceiver give the ones over CStillLocalWnd and
// CStillRemoteWnd, whose notifications arrive as the video callback message (wParam the ZQV_CB_ code,
// lParam its datum).
#pragma once

#include <memory>

#include "callcontrol/stills.h"
#include "framework/afxwin.h"
#include "win32.h"

namespace snapshot {

// The exchange windows tell their panel by WM_USER+2 that a session ended (restore the former view).
inline constexpr WPARAM kSessionEnded = 8;

// The video layer's notification message, registered once per process.
UINT VideoCallbackMessage();

class ISnapshotSender {
 public:
  virtual ~ISnapshotSender() = default;
  // Makes the still object; its notifications go to `notify`. 0 or a code.
  virtual int Create(HWND notify) = 0;
  // The still object, whose list is the send list and takes grabbed pictures.
  virtual CStillsWnd& Still() = 0;
  // 0 or a code, as the still object answers.
  virtual int StartPreview(LPARAM localVideo, LPARAM channel, HWND owner, HWND display) = 0;
  virtual int StopPreview(DWORD flags, BOOL keepPreview) = 0;
  // Grabs the shown frame into the list; its position in *position.
  virtual int GrabShown(CSnapshotList::Position* position) = 0;
  virtual void ShowStillWindow(bool show) = 0;
  virtual void SetCallType(int type) = 0;
  virtual int QueryBeginSession() = 0;
  virtual int QueryIncoming() = 0;
  // Sends the send list's first picture.
  virtual int SendFirst() = 0;
  virtual int AbortSending() = 0;
  virtual int Shutdown() = 0;
  virtual int StopStill() = 0;
  virtual void Destroy() = 0;
};

class ISnapshotReceiver {
 public:
  virtual ~ISnapshotReceiver() = default;
  virtual int Create(HWND notify) = 0;
  virtual CStillsWnd& Still() = 0;
  // Sends a still-query response by its wire code (0-4); 0 when sent.
  virtual int Respond(int code) = 0;
  virtual void ShowRemoteWindow(LPARAM remoteVideo) = 0;
  virtual int StartReceiving(LPARAM remoteVideo, LPARAM channel, HWND owner) = 0;
  virtual int StopReceiving(BOOL skipShutdown) = 0;
  // Takes the received picture into the still object's list.
  virtual int GrabShown() = 0;
  virtual void SetNotifyWindow(HWND notify) = 0;
  virtual void Destroy() = 0;
};

// Fills a window's client area with one colour.
void FillClient(HWND window, HDC dc, COLORREF colour);

std::unique_ptr<ISnapshotSender> MakeStillSender();
std::unique_ptr<ISnapshotReceiver> MakeStillReceiver();

}  // namespace snapshot

// What both exchange windows share: the video layer's notices routed to OnStillNotice, and the codes
// they send their panel.
class CSnapshotStillWnd : public CWnd {
 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  virtual void OnStillNotice(int code, LPARAM datum) = 0;
  // WM_USER+2 to the panel.
  void NotifyPanel(WPARAM code);
};
