// kesh20.dll's exports for the video control (zqv.dll), which the program does not bind. A link token
// is the value event 101 gives: it names the multiplex session of the video call while it lasts; 0, a
// stale or a foreign value names nothing and each call then answers -1 and does nothing.
//
// - KESH_VideoAttach(link, sink): the sink's functions are called on kesh20's event thread, in order:
//   `video` with each video SDU that arrived, `control` with each of the video control's own records,
//   `fastUpdate` when the far end asks for an intra picture. Replaces an earlier sink.
// - KESH_VideoDetach(link): once it returns, the sink is not called again (unless called from the sink).
// - KESH_VideoSend(link, sdu, size): queues a video SDU (1 to 8192 bytes).
// - KESH_VideoControl(link, record, size): queues a record of at most 1021 bytes for the far end's sink.
// - KESH_VideoFastUpdate(link): asks the far end for an intra picture.
// - KESH_VideoCounters(link, out): the session's counters and the video's share of the line.
#pragma once

#include <cstdint>

#include "base/wintypes.h"

struct KeshVideoSink {
  void (*video)(void* context, const uint8_t* sdu, size_t size);
  void (*control)(void* context, const uint8_t* record, size_t size);
  void (*fastUpdate)(void* context);
  void* context;
};

struct KeshLinkCounters {
  uint64_t videoPayloadSent, videoPayloadReceived, audioPayloadSent, audioPayloadReceived;
  uint64_t framesDropped, fastUpdatesAsked, lineBytesSent;
  uint32_t videoShareBps, lineBps;
};

#define QZ_KESH_VIDEO(X)                                                  \
  X(KESH_VideoAttach, int, (DWORD link, const KeshVideoSink* sink))       \
  X(KESH_VideoDetach, int, (DWORD link))                                  \
  X(KESH_VideoSend, int, (DWORD link, const BYTE* sdu, DWORD size))       \
  X(KESH_VideoControl, int, (DWORD link, const BYTE* record, DWORD size)) \
  X(KESH_VideoFastUpdate, int, (DWORD link))                              \
  X(KESH_VideoCounters, int, (DWORD link, KeshLinkCounters * counters))

#define QZ_KESH_VIDEO_TYPES(name, result, params) using name##_fn = result(*) params;
QZ_KESH_VIDEO(QZ_KESH_VIDEO_TYPES)
#undef QZ_KESH_VIDEO_TYPES
