// CMainDlgConnectionObserver: the main dialog's watch on the connection store. It mirrors the picture
// exchange, the view requests and the peer's facts into the shell store, where the face watches them,
// says with a box what the peer did with a picture, and hands a picture offer to the dialog. A veto of
// the shell store's write vetoes the connection store's change too.
//
// UI thread only.
#pragma once

#include "connection/connection_observer.h"
#include "win32.h"

class CMainDlg;

class CMainDlgConnectionObserver final : public CConnectionPropertyObserver {
 public:
  explicit CMainDlgConnectionObserver(CMainDlg& dlg) : m_dlg(dlg) {}

  void OnSnapQueryBeginSession() override;
  int OnPhotoSendInProgress(int value) override;
  int OnPhotoRecvInProgress(int value) override;
  int OnInternalChangeToSnapmode(int value) override;
  int OnGuestDeclinedPhoto(int value) override;
  int OnGuestRejectedPhoto(int value) override;
  int OnRemoteVideoPlaying(int value) override;
  int OnRemoteCameraLive(int value) override;
  int OnSnapshotSendAborted(int value) override;
  int OnSnapshotReceiveInterrupted(int value) override;
  int OnQueryAlbum(int value) override;
  int OnRemoteEndpointVersion(int value) override;
  int OnRemoteEndpointLxq(int value) override;

 private:
  static int Mirror(WORD id, int value);
  CMainDlg& m_dlg;
};
