// The session manager's wire format between two instances: one TCP connection per call carries
// records, each a 12-byte header (magic "QZSM", framing version, record type, 16-bit flags, 32-bit
// length of the fields that follow) and then fields as type-length-value (16-bit type, 16-bit length,
// value). Integers are little-endian.
//
// ReadRecord is the only reader of peer bytes: it checks the header, the record's size, every field
// against its own limit and the fields each record type needs, and refuses a bad record whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvor {

inline constexpr uint8_t kMagic[4] = {'Q', 'Z', 'S', 'M'};
inline constexpr uint8_t kFramingVersion = 1;
inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kMaxRecordSize = 64 * 1024;  // header included
inline constexpr size_t kMaxText = 255;              // characters, without the terminator
inline constexpr size_t kCallDataSize = 136;
inline constexpr size_t kCapabilitySize = 72;
inline constexpr size_t kMaxCapabilities = 256;
inline constexpr size_t kMaxData = 256;
inline constexpr size_t kModeEntrySize = 108;
inline constexpr size_t kMaxModeEntries = 16;
inline constexpr size_t kMaxTermValues = 16;

enum class RecordType : uint8_t {
  Setup = 1,      // caller: the call's offer
  Alerting = 2,   // callee: the call was announced to its program
  Connect = 3,    // callee: accepted
  Release = 4,    // either: the call ends, with a reason
  KeepAlive = 5,  // either, every keep-alive interval
  Open = 6,       // a logical channel of the sender's
  OpenAck = 7,
  OpenReject = 8,
  Close = 9,
  FlowControl = 10,
  MiscCommand = 11,
  RequestMode = 12,
  ModeResponse = 13,
  NonStandard = 14,
};

enum class Field : uint16_t {
  CallId = 1,          // u32, in every record but keep-alives
  CallingName = 2,     // text
  CallData = 3,        // exactly 136 bytes
  T35 = 4,             // country, extension, 16-bit manufacturer
  VendorProduct = 5,   // text
  VendorVersion = 6,   // text
  TermValues = 7,      // entries of (text name, u32 value)
  AudioCodecs = 8,     // text, names separated by commas
  ClaimedAddress = 9,  // text; never believed
  Capabilities = 10,   // u16 count, then count 72-byte records
  Reason = 11,         // u32, a ReleaseReason
  Channel = 12,        // u32
  MediaType = 13,      // u32
  Capability = 14,     // one 72-byte record
  RtpAddress = 15,     // u32 IPv4 (first dotted number most significant), u16 port
  RtcpAddress = 16,    // likewise
  BitRate = 17,        // u32
  Cause = 18,          // u32
  Value = 19,          // u32
  Data = 20,           // at most 256 bytes
  Modes = 21,          // u16 count, 2 bytes 0, then count 108-byte entries
  AudioAddress = 22,   // the sender's audio RTP address and port
};

// Why a call is released; the caller's program sees the matching call-failed result.
enum class ReleaseReason : uint32_t {
  Normal = 0,
  Busy = 1,
  NoAnswer = 2,
  Declined = 3,
  Incompatible = 4,
  NoCommonAudio = 5,
};

struct TermValue {
  std::string name;
  uint32_t value = 0;
  bool operator==(const TermValue&) const = default;
};

struct NetAddress {
  uint32_t ipv4 = 0;
  uint16_t port = 0;
  bool operator==(const NetAddress&) const = default;
};

// A record as read or to be written: its type and its fields (each at most once).
struct Record {
  RecordType type = RecordType::KeepAlive;
  uint16_t flags = 0;
  std::map<Field, std::vector<uint8_t>> fields;

  explicit Record(RecordType t = RecordType::KeepAlive) : type(t) {}
  bool Has(Field f) const { return fields.count(f) != 0; }
  // Readers of a field the reader has checked; a missing field gives 0, empty or nullopt.
  uint32_t U32(Field f) const;
  std::string Text(Field f) const;
  const std::vector<uint8_t>& Bytes(Field f) const;
  std::vector<TermValue> TermValues() const;
  std::optional<NetAddress> Address(Field f) const;
  std::vector<std::vector<uint8_t>> Capabilities() const;

  Record& SetU32(Field f, uint32_t v);
  Record& SetText(Field f, std::string_view text);  // longer texts keep their first kMaxText characters
  Record& SetBytes(Field f, const void* data, size_t size);
  Record& SetTermValues(const std::vector<TermValue>& values);
  Record& SetAddress(Field f, NetAddress a);
  Record& SetCapabilities(const std::vector<std::vector<uint8_t>>& records);
};

// The record's bytes, its fields in type order. Empty when it would exceed kMaxRecordSize.
std::vector<uint8_t> Encode(const Record& record);

enum class ReadStatus {
  Complete,  // `record` holds it and `consumed` its size
  NeedMore,  // a valid beginning; wait for more bytes
  BadMagic,
  BadVersion,  // another framing version (`version` says which)
  TooLong,     // a length over the limit
  UnknownType,
  BadField,  // a field over the record, over its limit, or of the wrong size or form
  RepeatedField,
  MissingField,  // a field its record type needs is not there
};
struct ReadResult {
  ReadStatus status = ReadStatus::NeedMore;
  size_t consumed = 0;
  uint8_t version = 0;
  RecordType type = RecordType::KeepAlive;  // from the header, when it got that far
  Record record;
};
// Reads the record at the start of `data`. A refused record is refused whole; the connection it came on
// cannot be trusted to be in step any more.
ReadResult ReadRecord(const uint8_t* data, size_t size);

const char* ReadStatusName(ReadStatus status);

}  // namespace halvor
