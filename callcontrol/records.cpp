/*
 * Builds and reads the fixed-layout records that pass between the program, its session manager and
 * its capability store. Multi-byte numbers inside byte buffers go through the little-endian
 * helpers. Records that carry pointers are size-checked and copied into a local struct first, and
 * their payloads then go to a second bounded reader, as from ReadCallerRecord to ReadCallData.
 * There is no shared mutable state, so the functions can be called in any order.
 */
#include "records.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/codepage.h"

namespace cfx {
namespace {

// Assembling from single bytes works at any alignment. The casts come before the shifts because a
// byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Set32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}
void Set16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The text of a fixed field: up to its terminator; without one inside the field, nothing.
std::string FieldText(const uint8_t* field, size_t bytes) {
  // The search is bounded by the field, so a missing terminator cannot lead the read into the next
  // field.
  const void* end = std::memchr(field, 0, bytes);
  if (end == nullptr) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(field), static_cast<const uint8_t*>(end) - field);
}

// The build's own T.35 identification of the program.
constexpr T35Triple kProgramT35{0x20, 0x00, 0x5A51};

}  // namespace

uint32_t ParseDottedIPv4(const char* text) {
  uint32_t result = 0;
  if (text == nullptr) {
    return 0;
  }
  const char* p = text;
  for (int piece = 0; piece < 4 && *p != '\0'; ++piece) {
    const char* q = p;
    while (*q == ' ' || *q == '\t') {
      ++q;
    }
    bool negative = false;
    if (*q == '+' || *q == '-') {
      negative = *q == '-';
      ++q;
    }
    uint32_t value = 0;  // only the low 8 bits matter, so arithmetic modulo 2^32 is exact for them
    for (; *q >= '0' && *q <= '9'; ++q) {
      value = value * 10u + static_cast<uint32_t>(*q - '0');
    }
    // Negation wraps modulo 2^32, so "-1" contributes 255, just as "300" contributes 44.
    if (negative) {
      value = 0u - value;
    }
    result |= (value & 0xFFu) << (8 * (3 - piece));
    // The search starts at the piece, not where the digits ended, so other characters before the
    // dot are skipped: "1x.2" still yields 1 and 2.
    const char* dot = std::strchr(p, '.');
    if (dot == nullptr) {
      break;
    }
    p = dot + 1;
  }
  return result;
}

SmAddress MakeIpv4Address(uint32_t address, uint16_t port) {
  SmAddress a;
  Set32(a.bytes, kAddressIpv4);
  Set16(a.bytes + 8, port);
  Set32(a.bytes + 12, address);
  return a;
}

bool MakeTextAddress(std::string_view text, uint16_t port, SmAddress* out) {
  // The longest accepted text is 257 bytes. An embedded NUL is refused because AddressText would
  // stop there and return a shorter address.
  if (out == nullptr || text.size() + 1 > SmAddress::kTextBytes || text.find('\0') != std::string_view::npos) {
    return false;
  }
  SmAddress a;
  Set32(a.bytes, kAddressText);
  Set16(a.bytes + 8, port);
  // No terminator is written: the record starts zeroed, and the length check leaves at least one
  // zero byte after the text.
  std::memcpy(a.bytes + SmAddress::kTextOffset, text.data(), text.size());
  *out = a;
  return true;
}

uint32_t AddressType(const SmAddress& a) { return Get32(a.bytes); }
uint16_t AddressPort(const SmAddress& a) { return Get16(a.bytes + 8); }
// The type is not checked here; for a text record these bytes are part of the text, so look at
// AddressType first.
uint32_t AddressIpv4(const SmAddress& a) { return Get32(a.bytes + 12); }
std::string AddressText(const SmAddress& a) {
  return FieldText(a.bytes + SmAddress::kTextOffset, SmAddress::kTextBytes);
}

std::unique_ptr<SmAddressWide> AddressRecordToWide(const SmAddress* record) {
  if (record == nullptr) {
    return nullptr;
  }
  auto wide = std::make_unique<SmAddressWide>();
  std::memcpy(wide->bytes, record->bytes, 10);  // type, second word, port
  if (AddressType(*record) == kAddressIpv4) {
    // Both forms keep the number at byte 12, so the bytes are copied without conversion.
    std::memcpy(wide->bytes + 10, record->bytes + 10, 6);
    return wide;
  }
  std::u16string text = qz::Cp1252ToUtf16(AddressText(*record));
  // At most 254 units fit, since the last of the 255 must stay zero as the terminator.
  if (text.size() + 1 > SmAddressWide::kTextUnits) {
    return nullptr;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    Set16(wide->bytes + 10 + 2 * i, static_cast<uint16_t>(text[i]));
  }
  return wide;
}

std::unique_ptr<SmAddress> AddressRecordToNarrow(const SmAddressWide* record) {
  if (record == nullptr) {
    return nullptr;
  }
  auto narrow = std::make_unique<SmAddress>();
  std::memcpy(narrow->bytes, record->bytes, 10);
  if (Get32(record->bytes) == kAddressIpv4) {
    std::memcpy(narrow->bytes + 10, record->bytes + 10, 6);
    return narrow;
  }
  std::u16string text;
  size_t i = 0;
  for (; i < SmAddressWide::kTextUnits; ++i) {
    char16_t unit = static_cast<char16_t>(Get16(record->bytes + 10 + 2 * i));
    if (unit == 0) {
      break;
    }
    text.push_back(unit);
  }
  // Unlike the narrow reader, which takes an unterminated text as empty, this direction refuses
  // the record.
  if (i == SmAddressWide::kTextUnits) {
    return nullptr;  // no terminator within the field
  }
  std::string ansi = qz::Utf16ToCp1252(text);
  if (ansi.size() + 1 > SmAddress::kTextBytes) {
    return nullptr;
  }
  std::memcpy(narrow->bytes + SmAddress::kTextOffset, ansi.data(), ansi.size());
  return narrow;
}

T35Triple ProgramT35() { return kProgramT35; }

CallData BuildCallData(std::string_view email, std::string_view server, bool audioCall) {
  CallData d{};
  // The block starts zeroed and at most 63 bytes are copied, so byte 63 of each field remains the
  // terminator.
  std::memcpy(d.data(), email.data(), std::min(email.size(), kCallDataFieldBytes - 1));
  std::memcpy(d.data() + kCallDataFieldBytes, server.data(), std::min(server.size(), kCallDataFieldBytes - 1));
  std::memcpy(d.data() + 128, "CALL", 4);
  Set32(d.data() + 132, audioCall ? 1 : 0);
  return d;
}

std::optional<CallerData> ReadCallData(const uint8_t* data, size_t size) {
  if (data == nullptr || size < kCallDataSize) {
    return std::nullopt;
  }
  CallerData c;
  c.email = FieldText(data, kCallDataFieldBytes);
  c.server = FieldText(data + kCallDataFieldBytes, kCallDataFieldBytes);
  c.marked = std::memcmp(data + 128, "CALL", 4) == 0;
  // Without the mark the word at 132 is not consulted, so an unmarked block never counts as video.
  c.videoCall = c.marked && Get32(data + 132) == 0;
  return c;
}

std::optional<CallerInfo> ReadCallerRecord(const void* record, size_t size) {
  if (record == nullptr || size < sizeof(SmCallerRecord)) {
    return std::nullopt;
  }
  SmCallerRecord r;
  // Only the record itself is copied; the pointers in it still refer to the sender's memory, which
  // must stay valid during this call.
  std::memcpy(&r, record, sizeof r);
  CallerInfo info;
  if (r.displayName != nullptr) {
    size_t limit = std::min<size_t>(r.displayNameSize, kMaxDisplayName);
    // A name without a terminator is kept up to the limit, unlike the fixed fields: 300 stated
    // bytes give at most 255 characters.
    info.name.assign(r.displayName, strnlen(r.displayName, limit));
  }
  info.ipAddress = FieldText(reinterpret_cast<const uint8_t*>(r.ipAddress), sizeof r.ipAddress);
  if (r.nonStandard != nullptr) {
    const SmNonStandardParam& p = *r.nonStandard;
    T35Triple sender{p.t35Country, p.t35Extension, p.manufacturer};
    // Data under another triple is ignored, yet the name and IP address are still returned.
    if (sender == kProgramT35) {
      info.data = ReadCallData(p.data, p.length);
    }
  }
  return info;
}

// These accessors do not check the offset; the caller must keep the whole value within the 72
// bytes.
uint32_t CapabilityRecord::U32(size_t o) const { return Get32(bytes + o); }
uint16_t CapabilityRecord::U16(size_t o) const { return Get16(bytes + o); }
void CapabilityRecord::Put32(size_t o, uint32_t v) { Set32(bytes + o, v); }
void CapabilityRecord::Put16(size_t o, uint16_t v) { Set16(bytes + o, v); }

std::optional<std::vector<CapabilityRecord>> ReadCapabilityRecords(const uint8_t* data, size_t size, size_t count) {
  // Testing the count first keeps the multiplication small, at most 256 * 72 = 18432. A zero count
  // gives an empty vector, not nullopt, even with null data.
  if (count > kMaxCapabilityRecords || (count > 0 && data == nullptr) || count * kCapabilityRecordSize > size) {
    return std::nullopt;
  }
  std::vector<CapabilityRecord> out(count);
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(out[i].bytes, data + i * kCapabilityRecordSize, kCapabilityRecordSize);
  }
  return out;
}

std::optional<RemoteCapabilities> ReadRemoteCapabilities(const void* report, size_t size) {
  if (report == nullptr || size < sizeof(SmRemoteCapabilities)) {
    return std::nullopt;
  }
  SmRemoteCapabilities r;
  std::memcpy(&r, report, sizeof r);
  RemoteCapabilities out;
  if (r.address != nullptr) {
    out.address = *r.address;
  }
  // A refused table leaves only the table empty; the address read above is still returned.
  if (r.records != nullptr && r.count > 0) {
    out.table = ReadCapabilityRecords(r.records, r.recordBytes, r.count);
  }
  return out;
}

std::vector<CapabilityRecord> TakeCapabilityTable(void** table, int count) {
  std::vector<CapabilityRecord> out;
  if (table == nullptr) {
    return out;
  }
  if (count > 0 && static_cast<size_t>(count) <= kMaxCapabilityRecords) {
    out.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      // A null entry leaves a zeroed record in its place, so later records keep their index.
      if (table[i] != nullptr) {
        std::memcpy(out[static_cast<size_t>(i)].bytes, table[i], kCapabilityRecordSize);
      }
      std::free(table[i]);
    }
  }
  std::free(static_cast<void*>(table));
  return out;
}

std::array<uint8_t, kProgramMessageSize> BuildProgramMessage(uint32_t channel, uint32_t codeWord, uint32_t parameter) {
  std::array<uint8_t, kProgramMessageSize> m{};
  const uint32_t words[5] = {1, 8, channel, codeWord, parameter};
  for (int i = 0; i < 5; ++i) {
    Set32(m.data() + 4 * i, words[i]);
  }
  return m;
}

std::optional<ProgramMessage> ReadProgramMessageData(const uint8_t* data, size_t size) {
  if (data == nullptr || size < kProgramMessageSize) {
    return std::nullopt;
  }
  ProgramMessage m;
  for (int i = 0; i < 5; ++i) {
    m.words[i] = Get32(data + 4 * i);
  }
  return m;
}

std::optional<ProgramMessage> ReadNonStandardIndication(const void* record, size_t size) {
  if (record == nullptr || size < sizeof(SmNonStandardIndication)) {
    return std::nullopt;
  }
  SmNonStandardIndication r;
  std::memcpy(&r, record, sizeof r);
  std::optional<ProgramMessage> m = ReadProgramMessageData(r.data, r.dataLength);
  if (m) {
    // The sender is stored, not checked, so a caller must compare it with ProgramT35 itself.
    m->sender = T35Triple{r.t35Country, r.t35Extension, r.manufacturer};
  }
  return m;
}

ModeDecision EvaluateModeRequest(const uint8_t* request, size_t size) {
  ModeDecision d;
  // Two entries need 4 + 2 * 108 = 220 bytes; longer requests are accepted and the rest is
  // ignored.
  if (request == nullptr || size < 4 || Get16(request) != 2 || size < 4 + 2 * kModeEntrySize) {
    return d;
  }
  // Results gather in locals, so a refusal at the second entry returns a decision without flags or
  // rate from the first.
  uint32_t flags = 0;
  uint32_t bitRate = 0;
  for (size_t i = 0; i < 2; ++i) {
    const uint8_t* e = request + 4 + i * kModeEntrySize;
    if (e[0] != 0) {
      return d;
    }
    const uint16_t type = Get16(e + 4);
    if (type == 2 && Get16(e + 8) == 4) {
      switch (Get16(e + 14)) {
        case 1:
          flags |= 4;
          break;
        case 2:
          flags |= 2;
          break;
        case 3:
          flags |= 1;
          break;
        default:
          return d;
      }
      // Bytes 20 to 23 map to these flags in order. Size value 2 with bytes 20 and 22 set gives 2
      // | 0x40 | 0x8 = 0x4A.
      constexpr uint32_t kOptionFlags[4] = {0x40, 0x20, 0x8, 0x10};
      for (int k = 0; k < 4; ++k) {
        if (e[20 + k] != 0) {
          flags |= kOptionFlags[k];
        }
      }
      bitRate = Get16(e + 18);
    } else if (!(type == 3 && Get16(e + 8) == 12 && Get16(e + 12) == 1)) {
      return d;
    }
  }
  d.accepted = true;
  d.sizeFlags = flags;
  d.bitRate = bitRate;
  return d;
}

// Option flags are masked out: 0x42 and 0x02 compare equal, while 2 and 1 differ.
int PictureSizesDiffer(uint32_t a, uint32_t b) { return ((a ^ b) & 7u) != 0 ? 1 : 0; }

}  // namespace cfx
