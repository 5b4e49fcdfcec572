// The conferencing stand-in's wire between two ends: records of a versioned framing of our own.
//
// A record is a 12-byte header, then its fields:
//   offset 0  magic "QZTC"
//   offset 4  version (16-bit, little-endian; kWireVersion)
//   offset 6  type (16-bit)
//   offset 8  length of the fields in bytes (32-bit)
// and each field is a 16-bit tag, a 16-bit length and that many bytes. A record is at most
// kMaxRecordBytes whole; texts are at most kMaxTextBytes; a file's data travel in chunks of at most
// kMaxChunkBytes. The reader takes bytes as they arrive and gives whole records; a wrong magic or
// version, an unknown type, a length out of bounds or a field running past its record fails the stream
// for good. Pure: no sockets, no platform state, so it can be fuzzed on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qzt120 {

inline constexpr char kWireMagic[4] = {'Q', 'Z', 'T', 'C'};
inline constexpr uint16_t kWireVersion = 1;
inline constexpr size_t kHeaderBytes = 12;
inline constexpr size_t kMaxRecordBytes = 64 * 1024;
inline constexpr size_t kMaxTextBytes = 1024;
inline constexpr size_t kMaxChunkBytes = 32 * 1024;
inline constexpr size_t kMaxFields = 64;
inline constexpr size_t kMaxFileNameBytes = 255;
// A record must arrive whole within this long of its first byte.
inline constexpr unsigned kRecordDeadlineMs = 10000;

enum class RecordType : uint16_t {
  Call = 1,       // a caller asks to join: its name
  Accept = 2,     // the called side accepts
  Reject = 3,     // the called side refuses, or the call rang too long
  Cancel = 4,     // the caller gives up
  Leave = 5,      // a member leaves the conference
  FileStart = 6,  // file id, base name, size
  FileChunk = 7,  // file id, offset, data
  FileEnd = 8,    // file id, SHA-256 of the whole file
  Shared = 9,     // an application's title and whether it is shared
};
inline constexpr uint16_t kLastRecordType = 9;

enum class FieldTag : uint16_t { Name = 1, FileId = 2, Size = 3, Offset = 4, Data = 5, Hash = 6, State = 7 };

struct Field {
  uint16_t tag = 0;
  std::string value;
};

struct Record {
  RecordType type = RecordType::Call;
  std::vector<Field> fields;

  // The first field of the tag, if any.
  const std::string* Find(FieldTag tag) const;
  // A text field of at most kMaxTextBytes without NULs; a number field of 8 bytes (little-endian).
  std::optional<std::string> Text(FieldTag tag) const;
  std::optional<uint64_t> Number(FieldTag tag) const;
  void AddText(FieldTag tag, std::string_view text) {
    fields.push_back({static_cast<uint16_t>(tag), std::string(text)});
  }
  void AddNumber(FieldTag tag, uint64_t value);
};

// The record's bytes; empty when it would break a bound.
std::string Encode(const Record& record);

class RecordReader {
 public:
  // Takes the bytes that arrived; false once the stream is broken (and for every call after).
  bool Feed(std::string_view bytes);
  // The records completed so far, oldest first; taken out.
  std::vector<Record> Take();
  // Bytes of a record begun and not finished (the caller times it out).
  bool InRecord() const { return !pending_.empty(); }
  bool Broken() const { return broken_; }

 private:
  bool Parse();
  std::string pending_;
  std::vector<Record> done_;
  bool broken_ = false;
};

// The name a received file may be kept under: the sender's base name when it has no folder, drive,
// "." or ".." part, no control character nor one a file name may not hold (< > " | ? *), and at most
// kMaxFileNameBytes; nothing otherwise.
std::optional<std::string> ConfinedFileName(std::string_view name);

}  // namespace qzt120
