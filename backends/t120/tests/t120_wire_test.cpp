// The conferencing stand-in's records: their bytes as the framing lays them out, read back whole or in
// any pieces, every bound refused, and the names a received file may be kept under.
#include <gtest/gtest.h>

#include <string>

#include "t120_wire.h"

namespace {

using qzt120::FieldTag;
using qzt120::Record;
using qzt120::RecordReader;
using qzt120::RecordType;

// A header typed from the layout: magic, version 1, type, length, all little-endian.
std::string Header(uint16_t type, uint32_t length, uint16_t version = 1) {
  // The header is twelve bytes: four of magic, two of version, two of type and four of length.
  std::string h = "QZTC";
  h += static_cast<char>(version & 0xff);
  h += static_cast<char>(version >> 8);
  h += static_cast<char>(type & 0xff);
  h += static_cast<char>(type >> 8);
  // The shift binds tighter than the mask, so each pass takes one byte, lowest first: a length of
  // 37 becomes 25 00 00 00 in hex.
  for (int i = 0; i < 4; ++i) h += static_cast<char>(length >> (8 * i) & 0xff);
  return h;
}
// A field is a two-byte tag, a two-byte value length and the value, so an empty value still costs
// four bytes. The length has room for values up to 65535 bytes.
std::string FieldBytes(uint16_t tag, const std::string& value) {
  std::string f;
  f += static_cast<char>(tag & 0xff);
  f += static_cast<char>(tag >> 8);
  f += static_cast<char>(value.size() & 0xff);
  f += static_cast<char>(value.size() >> 8);
  return f + value;
}

TEST(T120Wire, ARecordIsItsHeaderThenTaggedFieldsAndReadsBackInAnyPieces) {
  Record start;
  start.type = RecordType::FileStart;
  start.AddNumber(FieldTag::FileId, 7);
  start.AddText(FieldTag::Name, "notes.txt");
  // This size needs more than 32 bits and its low five bytes all differ, so a cut or swapped
  // number would show.
  start.AddNumber(FieldTag::Size, 0x0102030405ull);
  const std::string bytes = qzt120::Encode(start);
  // The expected bytes keep the order in which the fields were added, not the order of their tags.
  // They come to 12 + 13 + 12 = 37 bytes, and the numbers are built with an explicit length
  // because a plain literal would end at its first zero.
  const std::string fields = FieldBytes(2, std::string("\x07\0\0\0\0\0\0\0", 8)) + FieldBytes(1, "notes.txt") +
                             FieldBytes(3, std::string("\x05\x04\x03\x02\x01\0\0\0", 8));
  EXPECT_EQ(bytes, Header(6, static_cast<uint32_t>(fields.size())) + fields);

  // One record is 49 bytes. Pieces of 12 end exactly at the header, pieces of 13 go one byte past
  // it, and 1000 delivers both records in one call.
  for (size_t piece : {1u, 5u, 12u, 13u, 1000u}) {
    SCOPED_TRACE(piece);
    RecordReader reader;
    const std::string two = bytes + bytes;
    for (size_t at = 0; at < two.size(); at += piece) {
      EXPECT_TRUE(reader.Feed(std::string_view(two).substr(at, piece)));
      // Until the first record's last byte has been fed, the reader has to say that it is inside a
      // record.
      if (at + piece < bytes.size()) {
        EXPECT_TRUE(reader.InRecord());
      }
    }
    const auto records = reader.Take();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_FALSE(reader.InRecord());
    EXPECT_EQ(records[1].type, RecordType::FileStart);
    EXPECT_EQ(records[1].Number(FieldTag::FileId), 7u);
    EXPECT_EQ(records[1].Text(FieldTag::Name), "notes.txt");
    EXPECT_EQ(records[1].Number(FieldTag::Size), 0x0102030405ull);
    EXPECT_FALSE(records[1].Number(FieldTag::Name)) << "a number is 8 bytes";
    EXPECT_FALSE(records[1].Text(FieldTag::Hash));
  }
  // An empty record, and the largest.
  RecordReader reader;
  EXPECT_TRUE(reader.Feed(Header(5, 0)));
  Record big;
  big.type = RecordType::FileChunk;
  // The four bytes taken off besides the record header are the field's own tag and length, so the
  // record comes to exactly kMaxRecordBytes.
  big.AddText(FieldTag::Data, std::string(qzt120::kMaxRecordBytes - qzt120::kHeaderBytes - 4, 'd'));
  ASSERT_FALSE(qzt120::Encode(big).empty());
  EXPECT_TRUE(reader.Feed(qzt120::Encode(big)));
  EXPECT_EQ(reader.Take().size(), 2u);
  // Encode answers an oversized record with an empty string, not with a shortened record.
  big.fields[0].value += 'd';
  EXPECT_TRUE(qzt120::Encode(big).empty()) << "one byte over the record's bound";
}

TEST(T120Wire, AStreamThatBreaksABoundFailsForGood) {
  // Each case breaks one rule. In the field past its record, the header allows six bytes, the
  // field's tag and length use four, and the value claims six where two are left.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"another magic", "HTTP/1.1 200 OK\r\n"},
      {"the magic's first bytes wrong", "QZX"},
      {"another version", Header(1, 0, 2)},
      {"type 0", Header(0, 0)},
      {"an unknown type", Header(10, 0)},
      {"a record over 64 KiB", Header(7, qzt120::kMaxRecordBytes - qzt120::kHeaderBytes + 1)},
      {"a field past its record", Header(1, 6) + FieldBytes(1, "abcdef").substr(0, 6)},
      {"half a field header", Header(1, 2) + std::string("\x01\x00", 2)},
      {"too many fields", Header(1, 65 * 4) +
                              [] {
                                // Sixty-five empty fields take 65 * 4 = 260 bytes, just what the
                                // header announces, so the number of fields is the one thing
                                // wrong.
                                std::string f;
                                for (int i = 0; i < 65; ++i) f += FieldBytes(1, "");
                                return f;
                              }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordReader reader;
    EXPECT_TRUE(reader.Feed(Header(5, 0))) << "a good record first";
    reader.Feed(c.bytes);
    EXPECT_TRUE(reader.Broken());
    EXPECT_FALSE(reader.Feed(Header(5, 0))) << "nothing is read after";
    // The good record read before the break can still be taken; the one fed after it is not added.
    EXPECT_EQ(reader.Take().size(), 1u);
  }
  // A magic that is only incomplete so far is no failure.
  RecordReader reader;
  // These two bytes agree with the magic so far, unlike "QZX" above, which has to fail at its
  // third byte without waiting for a whole header.
  EXPECT_TRUE(reader.Feed("QZ"));
  EXPECT_TRUE(reader.Feed("TC"));
  EXPECT_TRUE(reader.InRecord());
}

TEST(T120Wire, AReceivedFileKeepsOnlyAConfinedBaseName) {
  struct Case {
    // A std::string, so that the name with a zero byte inside reaches the check with all three of
    // its characters.
    std::string name;
    bool ok;
  } cases[] = {
      {"report.pdf", true},
      {"a b.txt", true},
      {std::string(255, 'n'), true},
      {std::string(256, 'n'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"../x", false},
      {"sub/x", false},
      {"sub\\x", false},
      {"C:x", false},
      {"\\\\server\\x", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
      {"what?.txt", false},
      {"a*b", false},
      {"..x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto kept = qzt120::ConfinedFileName(c.name);
    EXPECT_EQ(kept.has_value(), c.ok);
    if (kept) {
      // An accepted name comes back unchanged; a bad one gives no value and is not cleaned up into
      // a usable one.
      EXPECT_EQ(*kept, c.name);
    }
  }
}

}  // namespace
