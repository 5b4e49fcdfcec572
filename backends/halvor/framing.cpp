/*
 * Records are turned into bytes and back. A header holds the magic, version, type, flags and body
 * length, and the body is a run of fields, each a 16-bit id, a 16-bit size and the value, with
 * numbers little-endian. The setters build values in the layout the getters read, and Encode joins
 * them without checking their shape. ReadRecord does the checking: SpecOf gives the form an id
 * must have, FieldOk tests the value against it, and RequiredFields names what each type cannot
 * lack.
 */
#include "framing.h"

#include <algorithm>
#include <cstring>

namespace halvor {
namespace {

uint32_t Get32(const uint8_t* p) {
  // Each byte is widened before its shift; a top byte of 0x80 or more shifted as a signed int
  // would not fit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// How a field's value is laid out, and so which test FieldOk applies. Unknown stands for ids that
// SpecOf does not list.
enum class Form { U32, Text, Exact, UpTo, TermValues, Capabilities, Modes, Unknown };
struct FieldSpec {
  Form form;
  size_t size;  // Exact: the size; UpTo: the most
};

// There is no default case, so an unlisted id falls through to Unknown. A new field must be added
// here, or ReadRecord will drop it.
FieldSpec SpecOf(uint16_t id) {
  switch (static_cast<Field>(id)) {
    case Field::CallId:
    case Field::Reason:
    case Field::Channel:
    case Field::MediaType:
    case Field::BitRate:
    case Field::Cause:
    case Field::Value:
      return {Form::U32, 4};
    case Field::CallingName:
    case Field::VendorProduct:
    case Field::VendorVersion:
    case Field::AudioCodecs:
    case Field::ClaimedAddress:
      return {Form::Text, kMaxText + 1};
    case Field::CallData:
      return {Form::Exact, kCallDataSize};
    case Field::T35:
      return {Form::Exact, 4};
    case Field::Capability:
      return {Form::Exact, kCapabilitySize};
    case Field::RtpAddress:
    case Field::RtcpAddress:
    case Field::AudioAddress:
      return {Form::Exact, 6};
    case Field::Data:
      return {Form::UpTo, kMaxData};
    case Field::TermValues:
      return {Form::TermValues, 0};
    case Field::Capabilities:
      return {Form::Capabilities, 0};
    case Field::Modes:
      return {Form::Modes, 0};
  }
  return {Form::Unknown, 0};
}

// A text field: at most kMaxText characters and its terminator, which ends the field.
bool TextOk(const uint8_t* v, size_t n) {
  return n >= 1 && n <= kMaxText + 1 && v[n - 1] == 0 && std::memchr(v, 0, n - 1) == nullptr;
}

// The value is a run of entries, each a name, its zero and a 32-bit number, with no count in
// front: the name "ab" takes 2 + 1 + 4 = 7 bytes. An empty value is valid and holds no entries.
bool TermValuesOk(const uint8_t* v, size_t n) {
  size_t at = 0;
  for (size_t count = 0; at < n; ++count) {
    if (count == kMaxTermValues) return false;
    // The search covers at most kMaxText + 1 bytes, so an overlong name fails as an unterminated
    // one does.
    const void* end = std::memchr(v + at, 0, std::min(n - at, kMaxText + 1));
    if (end == nullptr) return false;
    at = static_cast<size_t>(static_cast<const uint8_t*>(end) - v) + 1;
    // `at` is at most n here, so the subtraction cannot wrap.
    if (n - at < 4) return false;
    at += 4;
  }
  return true;
}

bool FieldOk(const FieldSpec& spec, const uint8_t* v, size_t n) {
  switch (spec.form) {
    case Form::U32:
    case Form::Exact:
      return n == spec.size;
    case Form::Text:
      return TextOk(v, n);
    case Form::UpTo:
      return n <= spec.size;
    case Form::TermValues:
      return TermValuesOk(v, n);
    case Form::Capabilities: {
      if (n < 2) return false;
      size_t count = Get16(v);
      // The size must match the count exactly; neither missing nor trailing bytes are accepted.
      return count <= kMaxCapabilities && n == 2 + count * kCapabilitySize;
    }
    case Form::Modes: {
      // Four bytes come before the entries, and only the first two, the count, are looked at here.
      if (n < 4) return false;
      size_t count = Get16(v);
      return count <= kMaxModeEntries && n == 4 + count * kModeEntrySize;
    }
    case Form::Unknown:
      return true;
  }
  return false;
}

// Only presence is asked for; the form of each value has been checked by the time ReadRecord uses
// this list.
std::vector<Field> RequiredFields(RecordType type) {
  switch (type) {
    case RecordType::Setup:
    case RecordType::Alerting:
    case RecordType::Connect:
      return {Field::CallId};
    case RecordType::Release:
      return {Field::CallId, Field::Reason};
    case RecordType::KeepAlive:
      return {};
    case RecordType::Open:
      return {Field::CallId, Field::Channel, Field::MediaType, Field::Capability, Field::RtcpAddress, Field::BitRate};
    case RecordType::OpenAck:
      return {Field::CallId, Field::Channel, Field::RtpAddress, Field::RtcpAddress};
    case RecordType::OpenReject:
      return {Field::CallId, Field::Channel, Field::Cause};
    case RecordType::Close:
      return {Field::CallId, Field::Channel};
    case RecordType::FlowControl:
      return {Field::CallId, Field::Channel, Field::BitRate};
    case RecordType::MiscCommand:
      return {Field::CallId, Field::Value, Field::Data};
    case RecordType::RequestMode:
      return {Field::CallId, Field::Value, Field::Modes};
    case RecordType::ModeResponse:
      return {Field::CallId, Field::Value};
    case RecordType::NonStandard:
      return {Field::CallId, Field::Value, Field::Data, Field::T35};
  }
  return {};
}

// Relies on the types being numbered from 1 with NonStandard the last; a type added after it would
// be refused until this bound moves.
bool KnownType(uint8_t type) { return type >= 1 && type <= static_cast<uint8_t>(RecordType::NonStandard); }

// Bytes returns a reference, so an absent field needs an empty vector that outlives the call.
const std::vector<uint8_t>& Empty() {
  static const std::vector<uint8_t> empty;
  return empty;
}

}  // namespace

// An absent field, or one that is not 4 bytes, reads as 0, the same as a stored 0; Has tells
// absence apart.
uint32_t Record::U32(Field f) const {
  const auto& b = Bytes(f);
  return b.size() == 4 ? Get32(b.data()) : 0;
}

// The last byte is taken to be the terminator and dropped, which holds for values from SetText or
// ReadRecord.
std::string Record::Text(Field f) const {
  const auto& b = Bytes(f);
  return b.empty() ? std::string() : std::string(reinterpret_cast<const char*>(b.data()), b.size() - 1);
}

const std::vector<uint8_t>& Record::Bytes(Field f) const {
  auto it = fields.find(f);
  return it == fields.end() ? Empty() : it->second;
}

std::vector<TermValue> Record::TermValues() const {
  std::vector<TermValue> out;
  const auto& b = Bytes(Field::TermValues);
  // Checked again because SetBytes can store any value under this id. The loop below depends on
  // it: names are read up to their zero with no bound of their own.
  if (!TermValuesOk(b.data(), b.size())) return out;
  for (size_t at = 0; at < b.size();) {
    TermValue t;
    t.name = reinterpret_cast<const char*>(b.data() + at);
    at += t.name.size() + 1;
    t.value = Get32(b.data() + at);
    at += 4;
    out.push_back(std::move(t));
  }
  return out;
}

std::optional<NetAddress> Record::Address(Field f) const {
  const auto& b = Bytes(f);
  if (b.size() != 6) return std::nullopt;
  return NetAddress{Get32(b.data()), Get16(b.data() + 4)};
}

// An absent field has no count, so it fails the check and gives an empty list, as a malformed one
// does.
std::vector<std::vector<uint8_t>> Record::Capabilities() const {
  std::vector<std::vector<uint8_t>> out;
  const auto& b = Bytes(Field::Capabilities);
  if (!FieldOk({Form::Capabilities, 0}, b.data(), b.size())) return out;
  for (size_t i = 0, n = Get16(b.data()); i < n; ++i) {
    const uint8_t* r = b.data() + 2 + i * kCapabilitySize;
    out.emplace_back(r, r + kCapabilitySize);
  }
  return out;
}

Record& Record::SetU32(Field f, uint32_t v) {
  std::vector<uint8_t> b;
  Put32(b, v);
  fields[f] = std::move(b);
  return *this;
}

Record& Record::SetText(Field f, std::string_view text) {
  // find gives npos when there is no zero, and the minimum then ignores it. Text with a zero after
  // "ab" is stored as "ab" and a terminator, 3 bytes; empty text is stored as the terminator
  // alone.
  text = text.substr(0, std::min({text.size(), kMaxText, text.find('\0')}));
  std::vector<uint8_t> b(text.begin(), text.end());
  b.push_back(0);
  fields[f] = std::move(b);
  return *this;
}

// The bytes are copied with no check against the field's form; a wrong size shows up only when
// ReadRecord refuses the record.
Record& Record::SetBytes(Field f, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  fields[f] = std::vector<uint8_t>(p, p + size);
  return *this;
}

Record& Record::SetTermValues(const std::vector<TermValue>& values) {
  std::vector<uint8_t> b;
  for (const auto& t : values) {
    std::string_view name(t.name);
    name = name.substr(0, std::min(name.size(), kMaxText));
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    Put32(b, t.value);
  }
  fields[Field::TermValues] = std::move(b);
  return *this;
}

// Six bytes, address first: port 5004, 0x138C, ends the value as 8C 13.
Record& Record::SetAddress(Field f, NetAddress a) {
  std::vector<uint8_t> b;
  Put32(b, a.ipv4);
  Put16(b, a.port);
  fields[f] = std::move(b);
  return *this;
}

Record& Record::SetCapabilities(const std::vector<std::vector<uint8_t>>& records) {
  std::vector<uint8_t> b;
  Put16(b, static_cast<uint16_t>(records.size()));
  for (const auto& r : records) {
    // Short entries are padded with zeros and long ones cut, since the reader finds entry i by
    // multiplying by the fixed size.
    std::vector<uint8_t> one(kCapabilitySize, 0);
    std::copy_n(r.begin(), std::min(r.size(), kCapabilitySize), one.begin());
    b.insert(b.end(), one.begin(), one.end());
  }
  fields[Field::Capabilities] = std::move(b);
  return *this;
}

// Gives an empty vector when a value is too big for its 16-bit size or the record passes
// kMaxRecordSize, so callers must check for that before sending.
std::vector<uint8_t> Encode(const Record& record) {
  std::vector<uint8_t> out(std::begin(kMagic), std::end(kMagic));
  out.push_back(kFramingVersion);
  out.push_back(static_cast<uint8_t>(record.type));
  Put16(out, record.flags);
  // Holds the place of the length, which is known only after the fields are written.
  Put32(out, 0);
  for (const auto& [field, value] : record.fields) {
    if (value.size() > 0xFFFF) return {};
    Put16(out, static_cast<uint16_t>(field));
    Put16(out, static_cast<uint16_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    if (out.size() > kMaxRecordSize) return {};
  }
  const uint32_t length = static_cast<uint32_t>(out.size() - kHeaderSize);
  // The length sits at offset 8, after four bytes of magic, the version, the type and two of
  // flags, and leaves out the header: a lone U32 field gives 4 + 4 = 8.
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(length >> (8 * i));
  return out;
}

// Reads one record from the start of a buffer that may hold part of one or several. On NeedMore
// the caller keeps its bytes and calls again with more behind them.
ReadResult ReadRecord(const uint8_t* data, size_t size) {
  ReadResult r;
  if (size == 0) return r;  // NeedMore
  // Comparing just the bytes at hand refuses a wrong start at once, even before a whole header has
  // come.
  if (std::memcmp(data, kMagic, std::min(size, sizeof kMagic)) != 0) {
    r.status = ReadStatus::BadMagic;
    return r;
  }
  if (size < kHeaderSize) return r;  // NeedMore
  // Filled in before the checks, so a refused record still tells its version and type.
  r.version = data[4];
  r.type = static_cast<RecordType>(data[5]);
  if (r.version != kFramingVersion) {
    r.status = ReadStatus::BadVersion;
    return r;
  }
  const uint32_t length = Get32(data + 8);
  // Tested before waiting for the body; otherwise an impossible length would keep the caller
  // collecting bytes for a record that can never be accepted.
  if (length > kMaxRecordSize - kHeaderSize) {
    r.status = ReadStatus::TooLong;
    return r;
  }
  if (!KnownType(data[5])) {
    r.status = ReadStatus::UnknownType;
    return r;
  }
  if (size - kHeaderSize < length) return r;  // NeedMore

  Record record(r.type);
  record.flags = Get16(data + 6);
  const uint8_t* p = data + kHeaderSize;
  // Parsing ends at the record's own length, not at the end of the buffer, where the next record
  // may already begin.
  const uint8_t* end = p + length;
  while (p < end) {
    if (end - p < 4) {
      r.status = ReadStatus::BadField;
      return r;
    }
    const uint16_t id = Get16(p);
    const size_t n = Get16(p + 2);
    p += 4;
    // The size is tested first, so FieldOk is never handed bytes beyond the record.
    if (static_cast<size_t>(end - p) < n || !FieldOk(SpecOf(id), p, n)) {
      r.status = ReadStatus::BadField;
      return r;
    }
    if (SpecOf(id).form != Form::Unknown) {  // fields of a later framing are skipped
      // emplace leaves an existing entry alone and reports false, which is how a repeated id is
      // noticed.
      if (!record.fields.emplace(static_cast<Field>(id), std::vector<uint8_t>(p, p + n)).second) {
        r.status = ReadStatus::RepeatedField;
        return r;
      }
    }
    p += n;
  }
  // Has to wait until the whole body is read, because fields are accepted in any order.
  for (Field f : RequiredFields(r.type)) {
    if (!record.Has(f)) {
      r.status = ReadStatus::MissingField;
      return r;
    }
  }
  r.status = ReadStatus::Complete;
  // Header and body together: the distance to the next record in the buffer.
  r.consumed = kHeaderSize + length;
  r.record = std::move(record);
  return r;
}

const char* ReadStatusName(ReadStatus status) {
  switch (status) {
    case ReadStatus::Complete:
      return "complete";
    case ReadStatus::NeedMore:
      return "need more";
    case ReadStatus::BadMagic:
      return "bad magic";
    case ReadStatus::BadVersion:
      return "unknown framing version";
    case ReadStatus::TooLong:
      return "record too long";
    case ReadStatus::UnknownType:
      return "unknown record type";
    case ReadStatus::BadField:
      return "bad field";
    case ReadStatus::RepeatedField:
      return "repeated field";
    case ReadStatus::MissingField:
      return "missing field";
  }
  return "?";
}

}  // namespace halvor
