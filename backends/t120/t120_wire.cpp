/*
 * Turns records into bytes and a byte stream back into records. Encode checks the bounds and
 * writes the header and fields; on the other side Feed appends bytes in whatever pieces they come,
 * and Parse cuts complete records off the front until it needs more or finds an error. Finished
 * records wait in the reader until Take, so callers feed first and then take. Once an error is
 * found, the reader accepts nothing further.
 */
#include "t120_wire.h"

#include <algorithm>
#include <cstring>

namespace qzt120 {
namespace {

// The casts keep bytes from 0x80 up from being sign-extended; 0x34 0x12 reads as 0x1234.
uint16_t U16(const char* p) {
  return static_cast<uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
}
uint32_t U32(const char* p) { return U16(p) | static_cast<uint32_t>(U16(p + 2)) << 16; }
void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v & 0xffff));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

}  // namespace

const std::string* Record::Find(FieldTag tag) const {
  for (const Field& f : fields) {
    if (f.tag == static_cast<uint16_t>(tag)) return &f.value;
  }
  return nullptr;
}

std::optional<std::string> Record::Text(FieldTag tag) const {
  const std::string* v = Find(tag);
  if (v == nullptr || v->size() > kMaxTextBytes || v->find('\0') != std::string::npos) return std::nullopt;
  return *v;
}

std::optional<uint64_t> Record::Number(FieldTag tag) const {
  const std::string* v = Find(tag);
  // A missing field and one of the wrong width look the same to the caller.
  if (v == nullptr || v->size() != 8) return std::nullopt;
  uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = n << 8 | static_cast<unsigned char>((*v)[static_cast<size_t>(i)]);
  return n;
}

void Record::AddNumber(FieldTag tag, uint64_t value) {
  std::string bytes(8, '\0');
  // Lowest byte first: 300 is stored as 0x2c, 0x01 and six zeros.
  for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i) & 0xff);
  fields.push_back({static_cast<uint16_t>(tag), bytes});
}

std::string Encode(const Record& record) {
  if (record.fields.size() > kMaxFields) return {};
  std::string body;
  for (const Field& f : record.fields) {
    // The length field has 16 bits; a longer value would be cut short on the wire.
    if (f.value.size() > 0xffff) return {};
    Put16(body, f.tag);
    Put16(body, static_cast<uint16_t>(f.value.size()));
    body += f.value;
  }
  if (kHeaderBytes + body.size() > kMaxRecordBytes) return {};
  // The array has no terminating NUL, so its size must be given.
  std::string out(kWireMagic, sizeof kWireMagic);
  Put16(out, kWireVersion);
  Put16(out, static_cast<uint16_t>(record.type));
  Put32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

bool RecordReader::Feed(std::string_view bytes) {
  if (broken_) return false;
  pending_.append(bytes.data(), bytes.size());
  // One call may finish several records: 30 bytes holding two 12-byte records without fields leave
  // 6 pending.
  while (!broken_ && Parse()) {
  }
  return !broken_;
}

// One record from the front of what arrived: true when one was taken.
bool RecordReader::Parse() {
  const size_t have = pending_.size();
  // The header is checked as soon as its bytes are there, so a stranger's stream fails at once.
  if (std::memcmp(pending_.data(), kWireMagic, std::min<size_t>(have, 4)) != 0) return !(broken_ = true);
  if (have < kHeaderBytes) return false;
  const char* h = pending_.data();
  const uint16_t type = U16(h + 6);
  const uint32_t length = U32(h + 8);
  // The assignment inside the return marks the stream broken and yields false. Checking the length
  // before the body arrives keeps a huge claim from making the reader wait and buffer.
  if (U16(h + 4) != kWireVersion || type == 0 || type > kLastRecordType || length > kMaxRecordBytes - kHeaderBytes)
    return !(broken_ = true);
  if (have < kHeaderBytes + length) return false;
  Record record;
  record.type = static_cast<RecordType>(type);
  size_t at = kHeaderBytes;
  const size_t end = kHeaderBytes + length;
  while (at < end) {
    // Leftover bytes too few for a field header are an error: a 10-byte body with one 3-byte value
    // uses 7 and leaves 3.
    if (end - at < 4 || record.fields.size() == kMaxFields) return !(broken_ = true);
    const uint16_t tag = U16(h + at);
    const uint16_t size = U16(h + at + 2);
    at += 4;
    if (size > end - at) return !(broken_ = true);
    record.fields.push_back({tag, std::string(h + at, size)});
    at += size;
  }
  done_.push_back(std::move(record));
  // Only now, since `h` points into this buffer; the field values were copied out above.
  pending_.erase(0, end);
  return true;
}

std::vector<Record> RecordReader::Take() {
  std::vector<Record> out;
  out.swap(done_);
  return out;
}

std::optional<std::string> ConfinedFileName(std::string_view name) {
  if (name.empty() || name.size() > kMaxFileNameBytes || name == "." || name == "..") return std::nullopt;
  // Unsigned, so bytes from 0x80 up pass rather than compare as negative. The control check also
  // stops NUL before strchr, which would match its terminator.
  for (unsigned char c : name) {
    // Separators and drives, and what no file name on this platform may hold.
    if (c < 0x20 || c == 0x7f || std::strchr("/\\:<>\"|?*", c) != nullptr) return std::nullopt;
  }
  return std::string(name);
}

}  // namespace qzt120
