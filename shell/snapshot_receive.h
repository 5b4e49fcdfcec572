// The receiving window: answers the peer's still queries, asks the user through the main dialog
// (SnapQueryBeginSession), and takes a received picture into the album.
//
// A picture comes in only with the user's consent: a picture query is answered "accepted" only while
// the user has accepted this call's session (for a first-version peer, only when the user accepted
// that picture), every other query is declined unseen, and a picture that arrives without an accepted
// query is dropped. The acceptance ends with the sender's shutdown or End.
#pragma once

#include <memory>

#include "framework/afxwin.h"
#include "snapshot_stills.h"
#include "win32.h"

class CPropertyStore;
class CSnapshotAlbum;
class CSnapshotMode;

namespace snapshot {
// To the panel by WM_USER+2: a picture came into the album; a receive session is shown.
inline constexpr WPARAM kPictureReceived = 2;
inline constexpr WPARAM kReceiveShown = 4;
inline constexpr UINT_PTR kAnswerTimer = 1;
inline constexpr UINT kAnswerMs = 30000;
}  // namespace snapshot

class CSnapshotReceiveWnd : public CSnapshotStillWnd {
 public:
  CSnapshotReceiveWnd(CSnapshotAlbum* album, CSnapshotMode* mode, std::unique_ptr<snapshot::ISnapshotReceiver> receiver,
                      CPropertyStore* store = nullptr);
  ~CSnapshotReceiveWnd() override;

  BOOL Create(int x, int y, CWnd* parent);
  // The user's answer to a session offer (1 accept); 0 when refused as too late or not sent.
  int Answer(int answer);
  // The user's answer to a first-version peer's picture offer.
  int AnswerVersion1(int answer);
  int End();
  int StartReceiving();
  int StopReceivingSession();
  // 0 when the answer came after the answer time (the banner says so), else 1.
  int CheckAnswerTime();

  bool IsSessionAccepted() const { return m_sessionAccepted; }
  bool IsAnswerTimerRunning() const { return m_timerId != 0; }
  bool IsEnded() const { return m_ended; }
  snapshot::ISnapshotReceiver& Receiver() { return *m_receiver; }

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT create);
  afx_msg void OnPaint();
  afx_msg void OnDestroy();
  afx_msg void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()
  void OnStillNotice(int code, LPARAM datum) override;

 private:
  void OnQuery(int kind);
  void StartAnswerTimer();
  void StopAnswerTimer();
  void EndConsent();

  CSnapshotAlbum* m_album;
  CSnapshotMode* m_mode;
  CPropertyStore* m_store;
  std::unique_ptr<snapshot::ISnapshotReceiver> m_receiver;
  bool m_ended = true;
  bool m_expired = false;
  bool m_accepted = false;
  UINT_PTR m_timerId = 0;
  bool m_sessionAccepted = false;
  bool m_pictureExpected = false;
};
