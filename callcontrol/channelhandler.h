// CChannelHandler: the process-wide keeper of a kind of call's logical channels, its registered call
// control and the registered video objects, and the comm block the video control sends its requests
// through. The H.323 handler and the H.324 handler derive from it.
//
// Threading: the session callback and the control entry run on back-end threads. Every list is a
// CSafePtrList with its own lock; a relay calls the objects of one list under that list's lock, so a
// video object that removes itself (its destructor, on the UI thread) waits for a relay under way.
#pragma once

#include <functional>
#include <mutex>

#include "base/wintypes.h"
#include "records.h"
#include "safeptrlist.h"

class CChannel;
class CVideoControl;

class CChannelHandler {
 public:
  CChannelHandler() = default;
  CChannelHandler(const CChannelHandler&) = delete;
  CChannelHandler& operator=(const CChannelHandler&) = delete;
  virtual ~CChannelHandler() = default;

  virtual void SessionCallback(DWORD message, DWORD status, DWORD_PTR value1, DWORD_PTR value2, const void* record,
                               DWORD recordSize);                                                      // 1
  virtual BOOL FindChannelByNumber(DWORD number, CChannel** channel);                                  // 2
  virtual BOOL FindChannelByWindow(HWND window, CChannel** channel);                                   // 3
  virtual int Reserved4();                                                                             // 4
  virtual int Reserved5();                                                                             // 5
  virtual int CreateChannel(CChannel** channel, int direction, void* block) = 0;                       // 6
  virtual int RemoveChannel(CChannel* channel) = 0;                                                    // 7
  virtual int OpenChannel(CChannel* channel, DWORD value, int mediaType, const void* capability) = 0;  // 8
  virtual int CloseChannel(CChannel* channel) = 0;                                                     // 9
  virtual int IsConnected() = 0;                                                                       // 10

  CSafePtrList& Channels() { return m_channels; }
  CSafePtrList& CallControls() { return m_callControls; }
  CSafePtrList& RemoteVideos() { return m_remoteVideos; }
  CSafePtrList& LocalVideos() { return m_localVideos; }
  CSafePtrList& FurtherVideos(int n) { return n == 0 ? m_furtherVideos0 : m_furtherVideos1; }

  // Channels enter and leave the list through these, so each kind of handler keeps one list.
  BOOL ListChannel(CChannel* channel) { return m_channels.AddTail(channel); }
  BOOL UnlistChannel(CChannel* channel) { return m_channels.Remove(channel); }

  // A video object registers itself in the local or the remote list when it is created and leaves
  // every list when it goes.
  BOOL AddLocalVideo(CVideoControl* video);
  BOOL AddRemoteVideo(CVideoControl* video);
  void RemoveVideo(CVideoControl* video);

  // The comm block: the call's handles, set when a call is placed or answered and cleared at hang-up.
  cfx::CommBlock* CommBlock() { return &m_commBlock; }
  void SetCommBlock(SMCALL call, SMCALL secondCall, uintptr_t thirdValue);
  void ClearCommBlock() { SetCommBlock(nullptr, nullptr, 0); }
  // The comm block as the 32-bit comm handle given to the connection and the video layer.
  DWORD CommHandle() const { return m_dwCommToken; }

  // Each registered video object's AppCallback(code, parameter, value), list by list, in list order.
  void RelayToVideos(int code, LPARAM parameter, LPARAM value);

 protected:
  // The first listed channel that matches (looked at under the list's lock).
  BOOL FindChannel(const std::function<bool(const CChannel&)>& match, CChannel** channel);
  void SetCommToken(DWORD token) { m_dwCommToken = token; }
  // Guards the comm block's call handles.
  std::mutex m_lock;

 private:
  CSafePtrList m_channels;
  CSafePtrList m_callControls;
  CSafePtrList m_remoteVideos;
  CSafePtrList m_localVideos;
  CSafePtrList m_furtherVideos0;
  CSafePtrList m_furtherVideos1;
  cfx::CommBlock m_commBlock{};
  DWORD m_dwCommToken = 0;
};
