/*
 * Turns a Message into the bytes of one record and back. Encode writes the fields that are set in
 * a fixed order, then fills in the payload length; it checks no bounds. Decode checks the header,
 * waits for the whole record and walks its fields through ReadField, which validates each value
 * before storing it. The first broken rule ends the walk. No state is kept between calls, so after
 * NeedMore the caller passes the same record again from its start, with more bytes.
 */
#include "tapi/exchange/wire.h"

#include <algorithm>

namespace qz::exchange {
namespace {

// Shifts rather than a memory copy, so the bytes come out little-endian whatever the host's own
// order.
void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t GetU32(const uint8_t* p) {
  // Each byte is widened before its shift; a plain int would overflow for a top byte of 0x80 or
  // more.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The size must fit in 16 bits: the length is written as a u16, while the whole value is copied.
void PutField(std::vector<uint8_t>& out, Field tag, const uint8_t* value, size_t size) {
  PutU16(out, static_cast<uint16_t>(tag));
  PutU16(out, static_cast<uint16_t>(size));
  out.insert(out.end(), value, value + size);
}
void PutInt(std::vector<uint8_t>& out, Field tag, const std::optional<uint32_t>& v) {
  // Absent and zero differ on the wire: an absent integer writes nothing, a zero writes all 8
  // bytes of its field.
  if (!v) return;
  uint8_t b[4] = {uint8_t(*v), uint8_t(*v >> 8), uint8_t(*v >> 16), uint8_t(*v >> 24)};
  PutField(out, tag, b, 4);
}
void PutText(std::vector<uint8_t>& out, Field tag, const std::optional<std::string>& v) {
  if (v) PutField(out, tag, reinterpret_cast<const uint8_t*>(v->data()), v->size());
}

// Follows the two ranges of MessageType. A type added there must be admitted here too, or Decode
// refuses it; 15 to 31 are refused now.
bool KnownType(uint16_t t) { return (t >= 1 && t <= 14) || (t >= 32 && t <= 42); }

bool ValidNumber(const std::string& s) {
  return !s.empty() && s.size() <= kMaxNumberDigits &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
// An empty name passes, and so do bytes above 0x7F: no text encoding is checked.
bool ValidName(const std::string& s) { return s.size() <= kMaxNameBytes && s.find('\0') == std::string::npos; }
bool ValidDialText(const std::string& s) {
  // Space to '~' pass. Bytes from 0x80 up fail whether char is signed (below 0x20) or unsigned
  // (above 0x7E).
  return s.size() <= kMaxDialChars && std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// One field into the message; the error it breaks, or None.
WireError ReadField(Message& m, uint16_t tag, const uint8_t* value, size_t size) {
  auto integer = [&](std::optional<uint32_t>& slot) {
    // The optional doubles as the mark that the tag was seen, so a second one is refused even when
    // its value is the same.
    if (slot) return WireError::RepeatedField;
    if (size != 4) return WireError::BadInteger;
    slot = GetU32(value);
    return WireError::None;
  };
  auto text = [&](std::optional<std::string>& slot, bool (*valid)(const std::string&), WireError bad) {
    if (slot) return WireError::RepeatedField;
    std::string s(reinterpret_cast<const char*>(value), size);
    // Validated before it is stored, so a bad text never reaches the message.
    if (!valid(s)) return bad;
    slot = std::move(s);
    return WireError::None;
  };
  // Field has a fixed underlying type, so casting any 16-bit tag is well defined; one that matches
  // no case leaves the switch and is refused below.
  switch (static_cast<Field>(tag)) {
    case Field::Line:
      return integer(m.line);
    case Field::Call:
      return integer(m.call);
    case Field::State:
      return integer(m.state);
    case Field::Mode:
      return integer(m.mode);
    case Field::Rate:
      return integer(m.rate);
    case Field::Flags:
      return integer(m.flags);
    case Field::Value:
      return integer(m.value);
    case Field::Gain:
      return integer(m.gain);
    case Field::Volume:
      return integer(m.volume);
    case Field::Number:
      return text(m.number, ValidNumber, WireError::BadNumber);
    case Field::Name:
      return text(m.name, ValidName, WireError::BadName);
    case Field::DialText:
      return text(m.digits, ValidDialText, WireError::BadDialText);
    case Field::Target:
      return text(m.target, ValidNumber, WireError::BadNumber);
    case Field::Data:
      if (m.data) return WireError::RepeatedField;
      // Checked before the copy. Empty data is allowed and stays distinct from absent data.
      if (size > kMaxDataBytes) return WireError::BadData;
      m.data.emplace(value, value + size);
      return WireError::None;
  }
  return WireError::UnknownField;
}

}  // namespace

std::vector<uint8_t> Encode(const Message& m) {
  std::vector<uint8_t> out;
  PutU32(out, kMagic);
  PutU16(out, kVersion);
  PutU16(out, static_cast<uint16_t>(m.type));
  // Holds the place of the payload length, which is known only once the fields are written.
  PutU32(out, 0);
  PutInt(out, Field::Line, m.line);
  PutInt(out, Field::Call, m.call);
  PutInt(out, Field::State, m.state);
  PutInt(out, Field::Mode, m.mode);
  PutInt(out, Field::Rate, m.rate);
  PutInt(out, Field::Flags, m.flags);
  PutInt(out, Field::Value, m.value);
  PutInt(out, Field::Gain, m.gain);
  PutInt(out, Field::Volume, m.volume);
  PutText(out, Field::Number, m.number);
  PutText(out, Field::Name, m.name);
  PutText(out, Field::DialText, m.digits);
  PutText(out, Field::Target, m.target);
  if (m.data) PutField(out, Field::Data, m.data->data(), m.data->size());
  const uint32_t payload = static_cast<uint32_t>(out.size() - kHeaderSize);
  // Offset 8 is the length's place in the header. A record with only a call has a payload of 8 and
  // is 20 bytes long.
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(payload >> (8 * i));
  return out;
}

Decoded Decode(const uint8_t* bytes, size_t size) {
  Decoded d;
  // Refuse a bad header as soon as its bytes are there, so a stray peer is dropped at once.
  if (size >= 4 && GetU32(bytes) != kMagic) return {WireError::BadMagic, 0, {}};
  if (size >= 6 && GetU16(bytes + 4) != kVersion) return {WireError::BadVersion, 0, {}};
  if (size >= 8 && !KnownType(GetU16(bytes + 6))) return {WireError::UnknownType, 0, {}};
  if (size < kHeaderSize) return {WireError::NeedMore, 0, {}};
  const uint32_t payload = GetU32(bytes + 8);
  // Tested before the wait for the payload, so a reader never gathers bytes for a record that
  // would be refused anyway. The largest payload is 65524.
  if (payload > kMaxRecord - kHeaderSize) return {WireError::TooLong, 0, {}};
  const size_t total = kHeaderSize + payload;
  if (size < total) return {WireError::NeedMore, 0, {}};
  // Set before the fields are read, so a record refused for one of them still reports its size.
  d.consumed = total;
  d.message.type = static_cast<MessageType>(GetU16(bytes + 6));
  size_t at = kHeaderSize;
  while (at < total) {
    // Fewer than 4 bytes cannot hold a tag and a length, and reading them would run past the
    // record.
    if (total - at < 4) {
      d.error = WireError::Truncated;
      return d;
    }
    const uint16_t tag = GetU16(bytes + at);
    const uint16_t length = GetU16(bytes + at + 2);
    at += 4;
    // Compared with what is left of this record, not of the buffer, so a field cannot reach into
    // the record that follows.
    if (length > total - at) {
      d.error = WireError::Truncated;
      return d;
    }
    // On an error the message keeps the fields read so far; callers must look at the error before
    // using it.
    if (WireError e = ReadField(d.message, tag, bytes + at, length); e != WireError::None) {
      d.error = e;
      return d;
    }
    at += length;
  }
  // An empty payload also ends here without error. Whether the type has the fields it needs is
  // left to the caller.
  return d;
}

const char* WireErrorName(WireError error) {
  switch (error) {
    case WireError::None:
      return "none";
    case WireError::NeedMore:
      return "incomplete";
    case WireError::BadMagic:
      return "bad magic";
    case WireError::BadVersion:
      return "unknown version";
    case WireError::UnknownType:
      return "unknown type";
    case WireError::TooLong:
      return "record too long";
    case WireError::Truncated:
      return "field past the record";
    case WireError::UnknownField:
      return "unknown field";
    case WireError::RepeatedField:
      return "repeated field";
    case WireError::BadInteger:
      return "integer not 4 bytes";
    case WireError::BadNumber:
      return "bad number";
    case WireError::BadName:
      return "bad caller name";
    case WireError::BadDialText:
      return "bad dial string";
    case WireError::BadData:
      return "data too long";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so a compiler can
  // warn when a new error lacks a name.
  return "?";
}

}  // namespace qz::exchange
