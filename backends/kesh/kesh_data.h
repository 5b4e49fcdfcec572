// kesh20.dll's exports for the data channel of a video call over the line (the multiplex's channel 3),
// which the program does not bind: the data-conferencing module carries its byte stream over it and the
// video control reports its opening and closing to the program. KESH_T120Enable (the program's optional
// entry) opens or closes it; the far end's own request opens or closes it as well.
//
// - KESH_DataAttach(sink): a token (0 when none is free). `state` is called with 1 when the channel
//   opens (at once, on kesh20's thread, when it is open already) and 0 when it closes. A sink with a
//   `data` function is given the stream's bytes in order; bytes that arrive while no such sink is
//   attached wait for one (up to 64 KiB, dropped beyond, and always when the channel closes).
// - KESH_DataDetach(token): once it returns, the sink is not called again (unless called from the sink).
// - KESH_DataSend(token, bytes, size): queues what fits of the bytes for the far end; the count taken
//   (0 while the queue is full), or -1 when the channel is not open or the token names no sink.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/wintypes.h"

struct KeshDataSink {
  void (*state)(void* context, int open);
  void (*data)(void* context, const uint8_t* bytes, size_t size);
  void* context;
};

#define QZ_KESH_DATA(X)                                           \
  X(KESH_DataAttach, DWORD, (const KeshDataSink* sink))           \
  X(KESH_DataDetach, int, (DWORD token))                          \
  X(KESH_DataSend, int, (DWORD token, const BYTE* bytes, DWORD size))

#define QZ_KESH_DATA_TYPES(name, result, params) using name##_fn = result(*) params;
QZ_KESH_DATA(QZ_KESH_DATA_TYPES)
#undef QZ_KESH_DATA_TYPES
