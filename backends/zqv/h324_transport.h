// The H.324 form of the media transport: the video streams of a telephone call travel through kesh20.dll's
// multiplex, named by its link token. kesh20.dll is loaded by bare name and reached only through its video
// exports (backends/kesh/kesh_video.h).
//
// Each RFC 4629 payload goes as one video SDU: a 7-byte head (a 16-bit sequence number of the stream's
// own, the 90 kHz timestamp, the marker) and the payload. The multiplex drops a corrupted SDU whole, so
// the receiver sees a gap in the sequence as loss. One sink per process takes the link's SDUs and hands
// them to every receive stream of that link, and the far end's fast-update requests to its send streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/transport.h"

namespace zqv {

// An H.324 call's channel block as the program hands it to the video control: eight 32-bit words, the
// first the link token of the call's multiplex session (the eighth names the program's own comm block).
struct H324Block {
  uint32_t words[8];
};
static_assert(sizeof(H324Block) == 32);

// The link token a channel block holds (0 for none).
uint32_t H324LinkOf(const void* channelBlock);
// Whether the link names the live session (kesh20.dll binds and answers for it).
bool H324LinkLive(uint32_t link);
// A send or receive stream on the link; null when kesh20.dll does not bind or the link names no live
// session (a stale or foreign token attaches nothing).
std::unique_ptr<MediaTransport> MakeH324Transport(uint32_t link, bool receive);

// The video control's own records (the still exchange, picture-size requests and their answers) on the
// control channel of the link the process's H.324 streams joined last. The far end's records reach the
// handler on kesh20's thread, with no lock of the transport held. While an instance holds the link (it
// is on an H.324 call), the link stays attached between streams, so a record sent while one end swaps
// its streams (a still session taking over the picture) is not lost.
bool SendH324Control(const uint8_t* record, size_t size);
void SetH324ControlHandler(void (*handler)(const uint8_t* record, size_t size));
void HoldH324Link(bool hold);
// Reports each opening (true) and closing (false) of the line's data channel to `handler`, on kesh20's
// thread, from now on. False while kesh20.dll does not bind its data exports (try again later).
bool WatchH324DataChannel(void (*handler)(bool open));

// The SDU head, for tests and the fuzz target.
inline constexpr size_t kH324SduHead = 7;
bool ParseH324Sdu(const uint8_t* sdu, size_t size, uint16_t& sequence, uint32_t& timestamp, bool& marker,
                  const uint8_t*& payload, size_t& payloadSize);

}  // namespace zqv
