// The exports of the comm module "qzh323comm.dll" beyond the five the program binds
// (callcontrol/backendapi.h): the video control sends its payloads, hears what arrives and reads a
// stream's counters through these. It finds the module by the same configured name as the program.
#pragma once

#include <cstdint>

#include "base/wintypes.h"
#include "callcontrol/backendapi.h"

// Sends one payload on a send stream as one RTP packet: the block's payload type, the stream's SSRC
// and next sequence number, `timestamp` (the payload's media clock) and the marker bit. The first send
// fixes the remote address and ports from the channel block. 0 success; E_INVALIDARG for a stale or
// receive stream or a payload over 1488 bytes; E_FAIL while the block holds no remote, or when the
// datagram is not sent.
using H323SendPayload_fn = LONG (*)(H323STREAM stream, const void* payload, DWORD size, DWORD timestamp, BOOL marker);
inline constexpr char kH323SendPayload[] = "H323SendPayload";

// Called on the comm module's thread for each packet a receive stream takes, in order.
using H323ReceiveSinkFn = void (*)(void* context, H323STREAM stream, const void* payload, DWORD size, DWORD timestamp,
                                   BOOL marker);
// Registers the receive stream's sink; null removes it. Once this returns, the previous sink is not
// running (unless this is called from inside it) and is not called again. 0 or E_INVALIDARG.
using H323RegisterReceiveSink_fn = LONG (*)(H323STREAM stream, H323ReceiveSinkFn sink, void* context);
inline constexpr char kH323RegisterReceiveSink[] = "H323RegisterReceiveSink";

// Drops by reason, in this order (backends/README.md): too short, bad version, CSRC overrun,
// extension overrun, padding overrun, oversize, payload type, source, new SSRC, duplicate or late,
// RTCP length, RTCP malformed.
inline constexpr int kH323DropReasons = 12;
struct H323StreamCounters {
  DWORD size;     // in: sizeof(H323StreamCounters)
  DWORD receive;  // 0 send stream, 1 receive stream
  uint64_t packetsSent;
  uint64_t bytesSent;  // payload bytes
  uint64_t packetsReceived;
  uint64_t bytesReceived;  // payload bytes
  uint64_t lost;
  DWORD jitter;  // in timestamp units
  DWORD reserved;
  uint64_t reportsSent;
  uint64_t reportsReceived;
  uint64_t drops[kH323DropReasons];
};
static_assert(sizeof(H323StreamCounters) == 168);
// 0 and the counters, or E_INVALIDARG for a stale stream or a size other than the struct's.
using H323GetStreamCounters_fn = LONG (*)(H323STREAM stream, H323StreamCounters* counters);
inline constexpr char kH323GetStreamCounters[] = "H323GetStreamCounters";
