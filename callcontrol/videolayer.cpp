/*
 * Keeps the process-wide state that video objects share: an atomic call type, a locked list of
 * channel handlers and a map from capture windows to video objects. Calls that reach the handlers
 * go through Handlers(), which copies the list with H.323 in front, so a video object enters or
 * leaves the lists of them all and the first connected handler decides the call type. That call
 * type selects which settings the remote's version is read from. The capture map stands apart, a
 * linked list under its own recursive mutex.
 */
#include "videolayer.h"

#include <atomic>
#include <vector>

#include "capregistry.h"
#include "channelhandler.h"
#include "h323channelhandler.h"

namespace vfx {
namespace {

std::atomic<int> gCallType{VFX_CALL_TYPE_NONE};

struct Registered {
  CChannelHandler* handler;
  int callType;
};

std::mutex& HandlersLock() {
  static std::mutex lock;
  return lock;
}
std::vector<Registered>& Others() {
  static std::vector<Registered> others;
  return others;
}

// H.323 first, then the others in call-type order of registration.
std::vector<Registered> Handlers() {
  std::vector<Registered> all{{&CH323ChannelHandler::Instance(), VFX_CALL_TYPE_H323}};
  // The list is copied under the lock and walked after its release, so the handlers' own methods
  // run without the lock held.
  std::lock_guard lock(HandlersLock());
  all.insert(all.end(), Others().begin(), Others().end());
  return all;
}

}  // namespace

int CallType() { return gCallType.load(); }
void SetCallType(int type) { gCallType.store(type); }

void RegisterChannelHandler(CChannelHandler* handler, int callType) {
  // H.323 is refused because Handlers() already puts its handler in front; a second entry would be
  // called twice.
  if (handler == nullptr || callType == VFX_CALL_TYPE_H323) return;
  std::lock_guard lock(HandlersLock());
  for (Registered& r : Others()) {
    if (r.callType == callType) {
      r.handler = handler;
      return;
    }
  }
  Others().push_back({handler, callType});
}

void UnregisterChannelHandler(CChannelHandler* handler) {
  std::lock_guard lock(HandlersLock());
  std::erase_if(Others(), [handler](const Registered& r) { return r.handler == handler; });
}

void EnterVideoLists(CVideoControl* video, int role) {
  for (const Registered& r : Handlers()) {
    if (role == 1) {
      r.handler->AddLocalVideo(video);
    } else if (role == 2) {
      r.handler->AddRemoteVideo(video);
    }
  }
}

void LeaveVideoLists(CVideoControl* video) {
  for (const Registered& r : Handlers()) r.handler->RemoveVideo(video);
}

int ConnectedCallType() {
  for (const Registered& r : Handlers()) {
    if (r.handler->IsConnected()) return r.callType;
  }
  return VFX_CALL_TYPE_NONE;
}

DWORD RemoteVersionFor(int callType) {
  return callType == VFX_CALL_TYPE_H323 ? CRegistry::GetHklDwordRegSetting(cfx::kTermcapsKey, "Rem_Velor_Version", 0)
                                        : CRegistry::GetH324Setting("Rem_Velor_Version", nullptr, 0);
}

DWORD RemoteSvqFor(int callType) {
  return callType == VFX_CALL_TYPE_H323 ? CRegistry::GetHklDwordRegSetting(cfx::kTermcapsKey, "Rem_Cpu_SVQ", 0)
                                        : CRegistry::GetH324Setting("Rem_Cpu_SVQ", nullptr, 0);
}

DWORD ConnectedRemoteVersion() {
  const int type = ConnectedCallType();
  return type == VFX_CALL_TYPE_NONE ? 0 : RemoteVersionFor(type);
}

}  // namespace vfx

CCaptureWindowMap& CCaptureWindowMap::Instance() {
  static CCaptureWindowMap map;
  return map;
}

CCaptureWindowMap::~CCaptureWindowMap() { Clear(); }

void CCaptureWindowMap::Add(HWND window, CVideoBase* video) {
  std::lock_guard lock(mutex_);
  head_ = new Pair{window, video, head_};
}

void CCaptureWindowMap::Remove(HWND window) {
  std::lock_guard lock(mutex_);
  // link points at the pointer that leads to the current pair, so unlinking the head needs no case
  // of its own. For a window added twice the newer pair goes and the older one is found again.
  for (Pair** link = &head_; *link != nullptr; link = &(*link)->next) {
    if ((*link)->window == window) {
      Pair* gone = *link;
      *link = gone->next;
      delete gone;
      return;
    }
  }
}

CVideoBase* CCaptureWindowMap::Find(HWND window) {
  std::lock_guard lock(mutex_);
  for (Pair* p = head_; p != nullptr; p = p->next) {
    if (p->window == window) return p->video;
  }
  return nullptr;
}

bool CCaptureWindowMap::FindThen(HWND window, void (*use)(CVideoBase&, void*), void* context) {
  std::lock_guard lock(mutex_);
  // Find locks the mutex again on the same thread, which works because it is recursive; the outer
  // lock stays held until use returns.
  CVideoBase* video = Find(window);
  if (video == nullptr) return false;
  use(*video, context);
  return true;
}

void CCaptureWindowMap::Clear() {
  std::lock_guard lock(mutex_);
  while (head_ != nullptr) {
    Pair* gone = head_;
    head_ = gone->next;
    delete gone;
  }
}

int CCaptureWindowMap::Count() {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (Pair* p = head_; p != nullptr; p = p->next) ++n;
  return n;
}
