/*
 * Converts control records between their wire bytes and ControlRecord. On the wire a record is a
 * type byte, a 16-bit length with the low byte first, and a value whose layout depends on the
 * type; a handshake's value is itself a run of tag, length and value items. ParseControl checks
 * sizes before it reads the fields and names the first fault it meets, while EncodeControl trims
 * handshake lists to limits the parser accepts.
 */
#include "mux/control.h"

#include <algorithm>
#include <cstring>

namespace keshmux {
namespace {

// Low byte first: 78 56 34 12 gives 0x12345678. The casts come before the shifts because a byte
// promoted to int could overflow when shifted by 24.
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

enum : uint8_t { kItemVersion = 1, kItemTerminal = 2, kItemCapability = 3 };

bool IsOpenableChannel(uint8_t c) { return c == kAudio || c == kVideo || c == kData; }

// The value size a fixed record must have, or -1 for the variable ones.
int FixedSize(ControlType t) {
  switch (t) {
    case ControlType::Open:
    case ControlType::OpenAck:
    case ControlType::Close:
    case ControlType::End:
      return 1;
    case ControlType::OpenReject:
      return 2;
    case ControlType::FastUpdate:
      return 0;
    case ControlType::KeepAlive:
    case ControlType::KeepAliveAnswer:
      return 4;
    default:
      return -1;
  }
}

// Items may come in any order, but exactly one version item is required. On failure h keeps the
// items read so far.
ControlStatus ParseHandshake(const uint8_t* p, size_t n, Handshake& h) {
  bool version = false;
  size_t at = 0;
  while (at < n) {
    if (n - at < 2) return ControlStatus::BadItem;
    uint8_t tag = p[at], len = p[at + 1];
    at += 2;
    // The length is compared with what remains after the two header bytes, so v and the len bytes
    // behind it lie within the record.
    if (len > n - at) return ControlStatus::BadItem;
    const uint8_t* v = p + at;
    at += len;
    switch (tag) {
      case kItemVersion:
        if (len != 1 || version) return ControlStatus::BadItem;
        h.version = v[0];
        version = true;
        break;
      case kItemTerminal:
      case kItemCapability: {
        // Four bytes of number come first, then a name of at least one byte without a zero in it.
        // "Cpu_LXQ" has 7 characters, so its item has length 11.
        if (len < 5 || len - 4u > kMaxName || std::memchr(v + 4, 0, len - 4u)) return ControlStatus::BadItem;
        auto& list = tag == kItemTerminal ? h.terminal : h.capabilities;
        // The limit applies to the terminal and capability lists separately.
        if (list.size() == kMaxNamedValues) return ControlStatus::TooMany;
        list.push_back({std::string(reinterpret_cast<const char*>(v + 4), len - 4u), Get32(v)});
        break;
      }
      default:
        break;  // an item of a later version
    }
  }
  return version ? ControlStatus::Ok : ControlStatus::NoVersion;
}

void PutItems(Bytes& b, uint8_t tag, const std::vector<NamedValue>& list) {
  size_t count = std::min(list.size(), kMaxNamedValues);
  for (size_t i = 0; i < count; ++i) {
    size_t len = std::min(list[i].name.size(), kMaxName);
    // Cuts the name at an embedded zero, which ParseHandshake would refuse; a name left empty is
    // skipped.
    len = std::min(len, std::strlen(list[i].name.c_str()));
    if (len == 0) continue;
    // The 6 counts the tag, the length and the four number bytes, so a 7-character name needs 13.
    // b already holds the version and earlier items, and the first item that does not fit ends the
    // list.
    if (b.size() + 6 + len > kMaxOpaque) break;  // the record must fit one control SDU
    b.push_back(tag);
    b.push_back(static_cast<uint8_t>(4 + len));
    Put32(b, list[i].value);
    b.insert(b.end(), list[i].name.begin(), list[i].name.begin() + static_cast<std::ptrdiff_t>(len));
  }
}

}  // namespace

const char* ControlStatusName(ControlStatus s) {
  switch (s) {
    case ControlStatus::Ok:
      return "ok";
    case ControlStatus::Short:
      return "short";
    case ControlStatus::Trailing:
      return "trailing bytes";
    case ControlStatus::UnknownType:
      return "unknown type";
    case ControlStatus::BadSize:
      return "bad size";
    case ControlStatus::BadValue:
      return "bad value";
    case ControlStatus::BadItem:
      return "bad handshake item";
    case ControlStatus::TooMany:
      return "too many values";
    case ControlStatus::NoVersion:
      return "no version";
  }
  return "?";
}

ControlStatus ParseControl(const uint8_t* data, size_t size, ControlRecord& out) {
  // Starts from a clean record so nothing from an earlier parse remains. On an error it may be
  // partly filled, so use it just after Ok.
  out = ControlRecord{};
  if (size < kControlHeader) return ControlStatus::Short;
  size_t len = static_cast<size_t>(data[1] | (data[2] << 8));
  // The buffer must hold exactly one record. Length bytes 02 01 mean 258: fewer bytes after the
  // header give Short, more give Trailing.
  if (len > size - kControlHeader) return ControlStatus::Short;
  if (len < size - kControlHeader) return ControlStatus::Trailing;
  const uint8_t* v = data + kControlHeader;
  uint8_t type = data[0];
  // This range test relies on Handshake being the lowest type, End the highest, and no gaps
  // between them.
  if (type < static_cast<uint8_t>(ControlType::Handshake) || type > static_cast<uint8_t>(ControlType::End))
    return ControlStatus::UnknownType;
  out.type = static_cast<ControlType>(type);
  int fixed = FixedSize(out.type);
  // The reads of v[0], v[1] and Get32 below depend on this check; without it an Open with no value
  // would read past the end.
  if (fixed >= 0 && len != static_cast<size_t>(fixed)) return ControlStatus::BadSize;
  switch (out.type) {
    case ControlType::Handshake:
      return ParseHandshake(v, len, out.handshake);
    case ControlType::Open:
    case ControlType::OpenAck:
    case ControlType::Close:
    case ControlType::OpenReject:
      out.channel = v[0];
      if (!IsOpenableChannel(out.channel)) return ControlStatus::BadValue;
      if (out.type == ControlType::OpenReject) out.cause = v[1];
      return ControlStatus::Ok;
    case ControlType::FastUpdate:
      return ControlStatus::Ok;
    case ControlType::Opaque:
      if (len > kMaxOpaque) return ControlStatus::BadSize;
      out.opaque.assign(v, v + len);
      return ControlStatus::Ok;
    case ControlType::KeepAlive:
    case ControlType::KeepAliveAnswer:
      out.counter = Get32(v);
      return ControlStatus::Ok;
    case ControlType::End:
      // Version has to stay the highest reason, or newly added ones would be refused here.
      if (v[0] > static_cast<uint8_t>(EndReason::Version)) return ControlStatus::BadValue;
      out.reason = static_cast<EndReason>(v[0]);
      return ControlStatus::Ok;
  }
  return ControlStatus::UnknownType;
}

Bytes EncodeControl(const ControlRecord& r) {
  Bytes value;
  switch (r.type) {
    case ControlType::Handshake:
      value = {kItemVersion, 1, r.handshake.version};
      PutItems(value, kItemTerminal, r.handshake.terminal);
      PutItems(value, kItemCapability, r.handshake.capabilities);
      break;
    case ControlType::Open:
    case ControlType::OpenAck:
    case ControlType::Close:
      value = {r.channel};
      break;
    case ControlType::OpenReject:
      value = {r.channel, r.cause};
      break;
    case ControlType::FastUpdate:
      break;
    case ControlType::Opaque:
      // An oversized opaque record yields empty bytes, the sign of failure: any encoded record has
      // at least its three header bytes.
      if (r.opaque.size() > kMaxOpaque) return {};
      value = r.opaque;
      break;
    case ControlType::KeepAlive:
    case ControlType::KeepAliveAnswer:
      Put32(value, r.counter);
      break;
    case ControlType::End:
      value = {static_cast<uint8_t>(r.reason)};
      break;
  }
  // The size is split low byte first, as ParseControl reads it: 258 becomes 2, 1.
  Bytes out = {static_cast<uint8_t>(r.type), static_cast<uint8_t>(value.size()),
               static_cast<uint8_t>(value.size() >> 8)};
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// Fills in just the type and channel. A caller that needs a cause, counter or reason sets it
// afterwards, and EncodeControl ignores the channel for types that carry none.
ControlRecord MakeRecord(ControlType type, uint8_t channel) {
  ControlRecord r;
  r.type = type;
  r.channel = channel;
  return r;
}

}  // namespace keshmux
