/*
 * Relays changes in the connection store to virtual handlers. The constructor registers the
 * object, StoreCallback turns the context pointer back into it, and Dispatch reads the value and
 * picks the handler by id. The handler's result goes back to the store as the veto answer.
 */
#include "connection_observer.h"

#include "connection_store.h"
#include "shellbase/property_store.h"

CConnectionPropertyObserver::CConnectionPropertyObserver() {
  // The object serves twice: as the key RemoveCallback uses and as the context StoreCallback casts
  // back. Without a store nothing is registered, and one made later is not picked up.
  if (CPropertyStore* store = GetConnectionStore()) store->AddCallback(this, &StoreCallback, this, FALSE);
}

CConnectionPropertyObserver::~CConnectionPropertyObserver() {
  // The store is looked up again rather than kept, so an observer that outlives it skips the
  // removal.
  if (CPropertyStore* store = GetConnectionStore()) store->RemoveCallback(this);
}

int CConnectionPropertyObserver::StoreCallback(void*, int id, void* context) {
  return static_cast<CConnectionPropertyObserver*>(context)->Dispatch(id);
}

int CConnectionPropertyObserver::Dispatch(int id) {
  CPropertyStore* store = GetConnectionStore();
  if (!store) return 1;
  const WORD key = static_cast<WORD>(id);
  const int value = store->GetInt(key);
  switch (key) {
    case 1: return OnCallState(value);
    case 5: return OnCallType(value);
    // Values other than 1 are passed over. The handler returns void, so the answer is 1 either
    // way.
    case 17:
      if (value == 1) OnSnapQueryBeginSession();
      return 1;
    case 18: return OnPhotoSendInProgress(value);
    case 19: return OnPhotoRecvInProgress(value);
    case 34: return OnInternalChangeToSnapmode(value);
    case 25: return OnReceiveOnly(value);
    case 26: return OnGuestDeclinedPhoto(value);
    case 47: return OnGuestRejectedPhoto(value);
    case 27: return OnRemoteVideoPlaying(value);
    case 20: return OnRemoteCameraLive(value);
    case 38: return OnSnapshotSendAborted(value);
    case 50: return OnSnapshotReceiveInterrupted(value);
    case 39: return OnQueryAlbum(value);
    case 28: return OnRemoteEndpointVersion(value);
    case 64: return OnRemoteEndpointLxq(value);
    default: return 1;
  }
}

// The base handlers accept every value, so a derived class overrides just the ones it follows.
int CConnectionPropertyObserver::OnCallState(int) { return 1; }
int CConnectionPropertyObserver::OnCallType(int) { return 1; }
void CConnectionPropertyObserver::OnSnapQueryBeginSession() {}
int CConnectionPropertyObserver::OnPhotoSendInProgress(int) { return 1; }
int CConnectionPropertyObserver::OnPhotoRecvInProgress(int) { return 1; }
int CConnectionPropertyObserver::OnInternalChangeToSnapmode(int) { return 1; }
int CConnectionPropertyObserver::OnReceiveOnly(int) { return 1; }
int CConnectionPropertyObserver::OnGuestDeclinedPhoto(int) { return 1; }
int CConnectionPropertyObserver::OnGuestRejectedPhoto(int) { return 1; }
int CConnectionPropertyObserver::OnRemoteVideoPlaying(int) { return 1; }
int CConnectionPropertyObserver::OnRemoteCameraLive(int) { return 1; }
int CConnectionPropertyObserver::OnSnapshotSendAborted(int) { return 1; }
int CConnectionPropertyObserver::OnSnapshotReceiveInterrupted(int) { return 1; }
int CConnectionPropertyObserver::OnQueryAlbum(int) { return 1; }
int CConnectionPropertyObserver::OnRemoteEndpointVersion(int) { return 1; }
int CConnectionPropertyObserver::OnRemoteEndpointLxq(int) { return 1; }
