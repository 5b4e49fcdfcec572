// A base for objects that follow some of the connection store's properties: each set of one of the
// sixteen ids below calls its handler with the value read back from the store. A handler that returns
// 0 vetoes the set (the store puts the old value back).
//
// Threading: UI thread only, like every store notification.
#pragma once

#include "base/wintypes.h"

class CConnectionPropertyObserver {
 public:
  // Registers with the connection store (which must exist) for every set of every id.
  CConnectionPropertyObserver();
  virtual ~CConnectionPropertyObserver();

  CConnectionPropertyObserver(const CConnectionPropertyObserver&) = delete;
  CConnectionPropertyObserver& operator=(const CConnectionPropertyObserver&) = delete;

  virtual int OnCallState(int value);
  virtual int OnCallType(int value);
  // Only when "SnapQueryBeginSession" is set to 1; the set is never vetoed.
  virtual void OnSnapQueryBeginSession();
  virtual int OnPhotoSendInProgress(int value);
  virtual int OnPhotoRecvInProgress(int value);
  virtual int OnInternalChangeToSnapmode(int value);
  virtual int OnReceiveOnly(int value);
  virtual int OnGuestDeclinedPhoto(int value);
  virtual int OnGuestRejectedPhoto(int value);
  virtual int OnRemoteVideoPlaying(int value);
  virtual int OnRemoteCameraLive(int value);
  virtual int OnSnapshotSendAborted(int value);
  virtual int OnSnapshotReceiveInterrupted(int value);
  virtual int OnQueryAlbum(int value);
  virtual int OnRemoteEndpointVersion(int value);
  virtual int OnRemoteEndpointLxq(int value);

 private:
  static int StoreCallback(void* sender, int id, void* context);
  int Dispatch(int id);
};
