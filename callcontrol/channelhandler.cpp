/*
 * Keeps the lists of channels and video objects, searches the channels and passes events on to the
 * videos. Both public searches go through FindChannel with their own test, while creating and
 * opening channels is left to the derived handlers. The call handles have their own lock, apart
 * from those of the lists.
 */
#include "channelhandler.h"

#include "appcallback.h"
#include "channel.h"
#include "videocontrol.h"

void CChannelHandler::SessionCallback(DWORD, DWORD, DWORD_PTR, DWORD_PTR, const void*, DWORD) {}

BOOL CChannelHandler::FindChannel(const std::function<bool(const CChannel&)>& match, CChannel** channel) {
  CChannel* found = nullptr;
  m_channels.ForEach([&](void* item) {
    auto* c = static_cast<CChannel*>(item);
    // The walk goes on after a match, so the null test is what keeps the first one.
    if (found == nullptr && match(*c)) {
      found = c;
    }
  });
  // The output is written on failure too, as null. A caller that only needs a yes or no may pass
  // null.
  if (channel != nullptr) {
    *channel = found;
  }
  return found != nullptr;
}

BOOL CChannelHandler::FindChannelByNumber(DWORD number, CChannel** channel) {
  return FindChannel([number](const CChannel& c) { return c.ChannelNumber() == number; }, channel);
}

BOOL CChannelHandler::FindChannelByWindow(HWND window, CChannel** channel) {
  return FindChannel([window](const CChannel& c) { return c.Window() == window; }, channel);
}

int CChannelHandler::Reserved4() { return 0; }
int CChannelHandler::Reserved5() { return 0; }

BOOL CChannelHandler::AddLocalVideo(CVideoControl* video) { return m_localVideos.AddTail(video); }
BOOL CChannelHandler::AddRemoteVideo(CVideoControl* video) { return m_remoteVideos.AddTail(video); }

void CChannelHandler::RemoveVideo(CVideoControl* video) {
  for (CSafePtrList* list : {&m_remoteVideos, &m_localVideos, &m_furtherVideos0, &m_furtherVideos1}) {
    // Repeated until nothing is removed, so a video listed twice leaves no entry behind.
    while (list->Remove(video)) {
    }
  }
}

void CChannelHandler::SetCommBlock(SMCALL call, SMCALL secondCall, uintptr_t thirdValue) {
  std::lock_guard lock(m_lock);
  m_commBlock.call = call;
  m_commBlock.secondCall = secondCall;
  m_commBlock.thirdValue = thirdValue;
}

void CChannelHandler::RelayToVideos(int code, LPARAM parameter, LPARAM value) {
  for (CSafePtrList* list : {&m_remoteVideos, &m_localVideos, &m_furtherVideos0, &m_furtherVideos1}) {
    list->ForEach([&](void* item) { static_cast<CVideoControl*>(item)->AppCallback(code, parameter, value); });
  }
}
