// The sending window: the live camera preview from which a picture is grabbed into the album, and the
// sending of an album picture to the peer, who is asked for a session and then for the picture.
//
// The waits for the peer's answers block for messages with the time left, dispatching them. A hide,
// the end of the session or of the call (CancelWait), or the window's destruction during a wait ends
// it with 0, and nothing destroyed is touched afterwards.
#pragma once

#include <memory>

#include "framework/afxwin.h"
#include "snapshot_stills.h"
#include "win32.h"

class CPropertyStore;
class CSnapshotAlbum;
class CSnapshotMode;

namespace snapshot {
// The panel learns by WM_USER+2 that the camera's own button put a picture in the album.
inline constexpr WPARAM kButtonPicture = 10;
inline constexpr BYTE kNoAnswer = 255;
inline constexpr UINT_PTR kSendTimer = 2;
// Minutes, so that minutes x 60000 still fits a timer.
inline constexpr int kMaxSendMinutes = 0x7FFFFFFF / 60000;
}  // namespace snapshot

class CSnapshotPreviewWnd : public CSnapshotStillWnd {
 public:
  CSnapshotPreviewWnd(CSnapshotAlbum* album, CSnapshotMode* mode, std::unique_ptr<snapshot::ISnapshotSender> sender,
                      CPropertyStore* store = nullptr);
  ~CSnapshotPreviewWnd() override;

  BOOL Create(int x, int y, CWnd* parent);
  int StartLivePreview(LPARAM channel, LPARAM localVideo);
  int StopLivePreview();
  // Grabs the shown frame (position 0) or the still at a position of the still object into the album.
  int GrabIntoAlbum(CSnapshotList::Position position = 0);
  int SendPicture(int index);
  int EndSend();
  int AbortSend();
  void FinishSend();
  // Ends a wait under way with 0.
  void CancelWait() { ++m_cancels; }
  bool IsWaiting() const { return m_waiting; }

  bool IsRunning() const { return m_running; }
  bool IsSessionBegun() const { return m_sessionBegun; }
  int SendTimeoutMinutes() const { return m_timeoutMinutes; }
  bool IsSendTimerRunning() const { return !m_timerStopped; }
  // How many times a send picture was freed.
  int SendPicturesFreed() const { return m_freed; }
  HWND DisplayWindow() const { return m_display; }
  snapshot::ISnapshotSender& Sender() { return *m_sender; }

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT create);
  afx_msg void OnPaint();
  afx_msg void OnDestroy();
  afx_msg void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()
  void OnStillNotice(int code, LPARAM datum) override;

 private:
  enum WaitResult { kWaitNo = 0, kWaitYes = 1, kWaitGone = 2 };
  WaitResult WaitFlag(const BYTE& flag, int seconds);
  void OnResponse(int code);
  void OnSnapshotButton(CSnapshotList::Position position);
  // Fails a send: the mode restored, no transfer shown, the picture freed.
  int FailSend();
  void StartSendTimer();
  void StopSendTimer();
  void FreeSendPicture();
  CPropertyStore* Store() const;

  BYTE m_beginAnswer = snapshot::kNoAnswer;
  BYTE m_pictureAnswer = snapshot::kNoAnswer;
  BYTE m_keyFrame = snapshot::kNoAnswer;
  CSnapshotAlbum* m_album;
  CSnapshotMode* m_mode;
  CPropertyStore* m_store;
  std::unique_ptr<snapshot::ISnapshotSender> m_sender;
  HWND m_display = nullptr;
  bool m_running = false;
  bool m_receiveOnly = false;
  bool m_grabAllowed = false;
  bool m_sessionBegun = false;
  bool m_timerStopped = true;
  UINT_PTR m_timerId = 0;
  int m_timeoutMinutes = 5;
  int m_freed = 0;
  bool m_waiting = false;
  // Bumped by every cancel, so a wait started inside another (the preview's stop) cannot undo one.
  unsigned m_cancels = 0;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
