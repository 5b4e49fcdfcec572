// The records of the session callback as the program reads them, in the layouts callcontrol/records.h
// gives them on the call control's side (same names and offsets, fixed by static_assert here too).
#pragma once

#include <cstddef>
#include <cstdint>

#include "callcontrol/records.h"
#include "framing.h"

namespace halvor {

// The session callback's messages (the low 8 bits of its message argument):
// (context, message, status, channel or value, 0, record, record size).
inline constexpr DWORD kSmOpenChannelAck = 3;        // SmOpenChannelAck; status 0 accepted, 1 rejected
inline constexpr DWORD kSmOpenChannelRequest = 4;    // SmOpenChannelRequest
inline constexpr DWORD kSmChannelClosedByPeer = 5;   // SmChannelClose
inline constexpr DWORD kSmNonStandardMessage = 13;   // cfx::SmNonStandardIndication
inline constexpr DWORD kSmMiscellaneousCommand = 16; // the command's bytes as the peer sent them
inline constexpr DWORD kSmFlowControl = 22;          // SmFlowControl
inline constexpr DWORD kSmCloseOurChannel = 23;      // SmChannelClose
inline constexpr DWORD kSmRequestMode = 24;          // the modes as sent
inline constexpr DWORD kSmRequestModeResponse = 25;  // SmModeResponse

struct SmOpenChannelAck {
  uint32_t channel;
  const cfx::SmAddress* rtp;   // null when rejected
  const cfx::SmAddress* rtcp;  // null when rejected
  uint32_t cause;              // the rejection's cause (the fourth word)
  void* block;                 // the block given to scH245OpenChannel for this channel
};
static_assert(offsetof(SmOpenChannelAck, rtp) == 8 && offsetof(SmOpenChannelAck, cause) == 24 &&
              offsetof(SmOpenChannelAck, block) == 32 && sizeof(SmOpenChannelAck) == 40);

struct SmOpenChannelRequest {
  uint32_t channel;
  const uint8_t* capability;  // the peer's 72-byte capability record
  uint8_t mediaType;          // 2 video
  const cfx::SmAddress* rtp;
  const cfx::SmAddress* rtcp;
  uint8_t payloadType;        // 0: the program's default
};
static_assert(offsetof(SmOpenChannelRequest, capability) == 8 && offsetof(SmOpenChannelRequest, mediaType) == 16 &&
              offsetof(SmOpenChannelRequest, rtp) == 24 && offsetof(SmOpenChannelRequest, rtcp) == 32 &&
              offsetof(SmOpenChannelRequest, payloadType) == 40 && sizeof(SmOpenChannelRequest) == 48);

struct SmChannelClose {
  uint32_t channel;
};
static_assert(sizeof(SmChannelClose) == 4);

// What scH245MiscellaneousCommand is given and the peer's program gets as it was sent.
inline constexpr uint16_t kMiscFastPictureUpdate = 6;
inline constexpr uint16_t kMiscTemporalSpatialTradeOff = 8;
struct SmMiscCommand {
  uint32_t channel;
  uint16_t type;
  uint16_t reserved;
  uint32_t value;
};
static_assert(offsetof(SmMiscCommand, type) == 4 && offsetof(SmMiscCommand, value) == 8 && sizeof(SmMiscCommand) == 12);

struct SmFlowControl {
  uint32_t channel;
  uint32_t rate;
};
static_assert(sizeof(SmFlowControl) == 8);

// `accepted` non-zero when the peer's answer (scH245RequestModeResponse) was 0.
struct SmModeResponse {
  uint32_t reserved0;
  uint32_t reserved1;
  uint32_t accepted;
};
static_assert(offsetof(SmModeResponse, accepted) == 8 && sizeof(SmModeResponse) == 12);

// A mode request: a 16-bit count, then entries of 108 bytes from byte 4.
inline constexpr size_t kModeEntriesOffset = 4;
static_assert(kModeEntrySize == 108 && kMaxModeEntries == 16);  // framing.h

}  // namespace halvor
