// The wire format between the telephony functions and the exchange, read the same way at both ends.
//
// A record, little-endian, field by field:
//   0 magic "QZXW"   4 version (u16)   6 type (u16)   8 payload length (u32)   12 payload
// The payload is a run of fields, each: tag (u16), length (u16), value. A record is at most 64 KiB.
// Every field is bounded and checked as it is read: numbers are 1 to 31 digits, caller names at most
// 127 bytes, dial strings at most 127 printable characters, data at most 4 KiB, integers exactly 4
// bytes; a tag may appear once. Whatever breaks a rule refuses the whole record; nothing is shortened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qz::exchange {

inline constexpr uint32_t kMagic = 0x57585A51;  // "QZXW" as read little-endian
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kMaxRecord = 64 * 1024;
inline constexpr size_t kMaxNumberDigits = 31;
inline constexpr size_t kMaxNameBytes = 127;
inline constexpr size_t kMaxDialChars = 127;
inline constexpr size_t kMaxDataBytes = 4096;

enum class MessageType : uint16_t {
  // Client to exchange.
  Hello = 1,       // value: the client's protocol version
  Register = 2,    // number, name, flags (bit 0: withheld), rate (the modem's MaxRate), data (absent, or
                   // four u32: the set's microphone frequency and peak level, then the speakerphone's)
  Unregister = 3,  // number
  MakeCall = 4,    // line (the registering client's line), number (may be absent), mode (bearer), flags
  // Requests on a call may name the line (number) they act at: a client with both ends' lines must.
  Dial = 5,       // call, digits
  Answer = 6,     // call
  Drop = 7,       // call
  SetBearer = 8,  // call, mode
  Digits = 9,     // call, digits (generated touch tones)
  Data = 10,      // call, data (never answered)
  Control = 11,   // value (the control command), number, digits (its argument text), rate, flags
  SetHandset = 12,  // number, value: 1 holds the line for the telephone set, 0 lets it go
  Tones = 13,       // call, data: 1 to 3 frequencies (u32 Hz each) generated on the call
  SetSpeaker = 14,  // number, mode: the speakerphone's hook mode, gain, volume (linear, 0xFFFF unity)
  // Exchange to client.
  Reply = 32,       // value: 0 or an error of the exchange's; call for a MakeCall
  CallState = 33,   // call, state, mode, line, flags (bit 0: a data call; bit 1: the telephone set's call)
  CallerId = 34,    // call, number, name, flags (bit 0: withheld)
  Ring = 35,        // call, value: the ring count
  DigitsSeen = 36,  // call, digits
  Carrier = 37,     // call, rate (0: no carrier)
  DataIn = 38,      // call, data
  Status = 39,      // one line (number, value: its clients), call (call, number: caller, digits:
                    // callee, state and mode: the two ends' states, rate, flags bit 0: data mode) or
                    // sink (line: 1 the set's earpiece, 2 the loudspeaker; number, value: samples
                    // played, state: level in 0.01 dB below full scale, mode: frequency in 0.01 Hz,
                    // digits and data: the digits and tones heard)
  FarMedia = 40,    // call, value: the media mode the far end's modem is heard in
  HookSwitch = 41,  // value: 1 the line's telephone set is lifted, 0 put down
  TonesSeen = 42,   // call, data: the 1 to 3 frequencies (u32 Hz each) heard on the call
};

enum class Field : uint16_t {
  Line = 1,
  Call = 2,
  State = 3,
  Mode = 4,
  Rate = 5,
  Flags = 6,
  Value = 7,
  Gain = 8,
  Volume = 9,
  Number = 16,
  Name = 17,
  DialText = 18,
  Data = 19,
  Target = 20,  // the line an exchange-to-client record is for
};

struct Message {
  MessageType type = MessageType::Hello;
  std::optional<uint32_t> line, call, state, mode, rate, flags, value, gain, volume;
  std::optional<std::string> number, name, digits, target;
  std::optional<std::vector<uint8_t>> data;
  bool operator==(const Message&) const = default;
};

enum class WireError {
  None,
  NeedMore,  // not an error yet: the record is not whole (the reader's time limit decides)
  BadMagic,
  BadVersion,
  UnknownType,
  TooLong,
  Truncated,  // a field runs past the payload
  UnknownField,
  RepeatedField,
  BadInteger,   // an integer field whose length is not 4
  BadNumber,    // empty, over 31 or not digits
  BadName,      // over 127 bytes or holding a zero byte
  BadDialText,  // over 127 characters or not printable
  BadData,      // over 4 KiB
};

struct Decoded {
  WireError error = WireError::None;
  size_t consumed = 0;  // the record's size when whole (also for a refused record whose size is known)
  Message message;
};

// The record of a message; its texts and data must keep the bounds (they are checked by the reader).
std::vector<uint8_t> Encode(const Message& message);
// Reads the first record of the bytes.
Decoded Decode(const uint8_t* bytes, size_t size);
const char* WireErrorName(WireError error);

}  // namespace qz::exchange
