// What every video object of the process shares: the call type of the call in progress, the channel
// handlers whose lists the objects enter, the capture-window map the capture status callback finds its
// object through, and the remote terminal's facts the objects choose codecs and sizes by.
#pragma once

#include <mutex>

#include "base/wintypes.h"

class CChannelHandler;
class CVideoControl;
class CVideoBase;

enum VfxCallType : int { VFX_CALL_TYPE_NONE = 0, VFX_CALL_TYPE_H323 = 1, VFX_CALL_TYPE_H324 = 2 };

namespace vfx {

int CallType();
void SetCallType(int type);

// The H.323 handler is always there; another kind of call registers its handler when it is built. A
// handler registered again replaces the one of its call type.
void RegisterChannelHandler(CChannelHandler* handler, int callType);
void UnregisterChannelHandler(CChannelHandler* handler);
// Each handler's local (role 1) or remote (role 2) list; any other role enters none.
void EnterVideoLists(CVideoControl* video, int role);
// Leaves every list of every handler.
void LeaveVideoLists(CVideoControl* video);

// The call type of the handler that reports a connected call (H.323 first), else 0.
int ConnectedCallType();
// The remote's "Rem_Velor_Version" and "Rem_Cpu_SVQ" for the call type: the H.323 termcaps for
// H.323, the H.324 settings otherwise.
DWORD RemoteVersionFor(int callType);
DWORD RemoteSvqFor(int callType);
// The version of the connected call's remote; 0 without a call.
DWORD ConnectedRemoteVersion();

}  // namespace vfx

// {capture window, video object} pairs, newest first. The status callback reads it on the capture
// thread while the UI thread changes it, so a lock keeps each operation whole.
class CCaptureWindowMap {
 public:
  static CCaptureWindowMap& Instance();
  void Add(HWND window, CVideoBase* video);
  // Unlinks the first pair of the window; nothing for a window not in the map.
  void Remove(HWND window);
  CVideoBase* Find(HWND window);
  // Calls `use` with the object of the window under the map's lock, so the object cannot leave the
  // map meanwhile; false when the window is not in the map.
  bool FindThen(HWND window, void (*use)(CVideoBase&, void*), void* context);
  void Clear();
  int Count();

 private:
  struct Pair {
    HWND window;
    CVideoBase* video;
    Pair* next;
  };
  CCaptureWindowMap() = default;
  ~CCaptureWindowMap();
  std::recursive_mutex mutex_;
  Pair* head_ = nullptr;
};
