// The multiplex's control records, one per control SDU: type (1 byte), length (16 bits), value.
// Fixed-size records must have exactly their size; the handshake's value is a list of items, each a
// tag (1 byte), a length (1 byte) and a value:
//   1 the highest framing version the sender speaks (1 byte);
//   2 a terminal value, 3 a video capability: a 32-bit number, then the name (1-127 bytes, no zero).
// At most 16 terminal values and 16 capabilities; unknown items are skipped, so a later version may add
// some. ParseControl is the only reader of control bytes from the peer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mux/frame.h"

namespace keshmux {

enum class ControlType : uint8_t {
  Handshake = 1,
  Open = 2,        // channel: the sender will send on it
  OpenAck = 3,     // channel
  OpenReject = 4,  // channel, cause
  Close = 5,       // channel
  FastUpdate = 6,  // the sender wants an intra picture
  Opaque = 7,      // the video control's own record, carried as it stands
  KeepAlive = 8,   // 32-bit counter
  KeepAliveAnswer = 9,
  End = 10,  // the session ends, with a reason
};

enum class EndReason : uint8_t {
  Normal = 0,     // the video ends, the call goes on
  Refused = 1,    // the far program could not take the video
  Version = 2,    // the peer speaks a newer framing version
  NoCarrier = 3,  // the line is gone (never sent; the local reason for a lost link)
};

inline constexpr size_t kControlHeader = 3;
inline constexpr size_t kMaxName = 127;
inline constexpr size_t kMaxNamedValues = 16;
// An opaque record fits, with its header, in one control SDU.
inline constexpr size_t kMaxOpaque = kMaxSdu[kControl] - kControlHeader;

struct NamedValue {
  std::string name;
  uint32_t value = 0;
  bool operator==(const NamedValue&) const = default;
};

struct Handshake {
  uint8_t version = kFramingVersion;
  std::vector<NamedValue> terminal;
  std::vector<NamedValue> capabilities;
  bool operator==(const Handshake&) const = default;
};

struct ControlRecord {
  ControlType type = ControlType::KeepAlive;
  uint8_t channel = 0;
  uint8_t cause = 0;
  uint32_t counter = 0;
  EndReason reason = EndReason::Normal;
  Bytes opaque;
  Handshake handshake;
};

enum class ControlStatus {
  Ok,
  Short,     // shorter than its header, or its length runs past the SDU
  Trailing,  // bytes after the record
  UnknownType,
  BadSize,    // a fixed-size record of another size, or an opaque record over its limit
  BadValue,   // a channel that is not audio, video or data, an unknown end reason
  BadItem,    // a handshake item over its record, a name empty, too long or holding a zero
  TooMany,    // over 16 terminal values or capabilities
  NoVersion,  // a handshake without its version item
};
const char* ControlStatusName(ControlStatus s);

ControlStatus ParseControl(const uint8_t* data, size_t size, ControlRecord& out);

// The record's bytes. Names over kMaxName, lists over kMaxNamedValues and handshake items past one
// control SDU are cut; an opaque record over kMaxOpaque gives an empty result.
Bytes EncodeControl(const ControlRecord& record);

ControlRecord MakeRecord(ControlType type, uint8_t channel = 0);

}  // namespace keshmux
