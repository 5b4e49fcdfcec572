// The multiplex's control records: every type round trips, and each malformed record is refused with
// its reason, never read past its bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mux/control.h"

namespace keshmux {
namespace {

// Builds control records by hand or with the encoder, runs them through the parser and checks the
// status and the fields that come back. The small helpers nest: a name and value become an item's
// value, items are joined into a record's value, and the record goes to the parser. This puts the
// byte layout in the tests themselves, so a change to that layout shows up here even when encoder
// and parser still agree with each other. The parse helper hands its record out on failure too, so
// its fields mean something only after an Ok status.
ControlStatus Parse(const Bytes& b, ControlRecord* out = nullptr) {
  ControlRecord r;
  ControlStatus s = ParseControl(b.data(), b.size(), r);
  if (out) *out = r;
  return s;
}

// The header is the type and a 16-bit length, low byte first: a value of 1025 bytes gives the
// length bytes 1 and 4. The length is taken from the value, so a record with a wrong length has to
// be written out as plain bytes.
Bytes Record(uint8_t type, const Bytes& value) {
  Bytes b = {type, static_cast<uint8_t>(value.size()), static_cast<uint8_t>(value.size() >> 8)};
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

// An item's length is a single byte, so a value here must stay within 255 bytes or the length
// wraps. The longest one used is a name one byte over the limit plus its four value bytes.
Bytes Item(uint8_t tag, const Bytes& value) {
  Bytes b = {tag, static_cast<uint8_t>(value.size())};
  b.insert(b.end(), value.begin(), value.end());
  return b;
}
// The number goes first, low byte first, and the name fills the rest with no terminator. 5 with
// "Lcl_Cpu_Family" gives 5, 0, 0, 0 and 14 letters, an item value of 18 bytes.
Bytes Named(uint32_t v, const std::string& name) {
  Bytes b = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  b.insert(b.end(), name.begin(), name.end());
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(KeshMuxControl, EveryRecordRoundTrips) {
  std::vector<ControlRecord> records;
  ControlRecord h = MakeRecord(ControlType::Handshake);
  h.handshake.terminal = {{"Lcl_Velor_Version", 0x000B0002}, {"Lcl_Cpu_LXQ", 1}};
  h.handshake.capabilities = {{"Lcl_H263QCIF_CAP", 2}, {"Lcl_H263SQCIF_CAP", 1}};
  records.push_back(h);
  records.push_back(MakeRecord(ControlType::Open, kAudio));
  records.push_back(MakeRecord(ControlType::OpenAck, kVideo));
  ControlRecord reject = MakeRecord(ControlType::OpenReject, kVideo);
  reject.cause = 9;
  records.push_back(reject);
  records.push_back(MakeRecord(ControlType::Close, kAudio));
  records.push_back(MakeRecord(ControlType::FastUpdate));
  ControlRecord opaque = MakeRecord(ControlType::Opaque);
  // Exactly at the limit, so this record must pass; the table of malformed records has the one a
  // byte longer.
  opaque.opaque = Bytes(kMaxOpaque, 0xAB);
  records.push_back(opaque);
  ControlRecord keep = MakeRecord(ControlType::KeepAlive);
  // Four different bytes, so a counter written and read in different byte orders would not compare
  // equal.
  keep.counter = 0x01020304;
  records.push_back(keep);
  keep.type = ControlType::KeepAliveAnswer;
  records.push_back(keep);
  ControlRecord end = MakeRecord(ControlType::End);
  end.reason = EndReason::Version;
  records.push_back(end);

  for (const ControlRecord& in : records) {
    SCOPED_TRACE(static_cast<int>(in.type));
    Bytes b = EncodeControl(in);
    ASSERT_LE(b.size(), kMaxSdu[kControl]);
    ControlRecord out;
    ASSERT_EQ(Parse(b, &out), ControlStatus::Ok);
    // These fields are compared for each type, also where the record does not carry them: there
    // the parsed record must hold the same default as the one made.
    EXPECT_EQ(out.type, in.type);
    EXPECT_EQ(out.channel, in.channel);
    EXPECT_EQ(out.cause, in.cause);
    EXPECT_EQ(out.counter, in.counter);
    EXPECT_EQ(out.reason, in.reason);
    EXPECT_EQ(out.opaque, in.opaque);
    if (in.type == ControlType::Handshake) {
      EXPECT_EQ(out.handshake, in.handshake);
    }
  }
}

TEST(KeshMuxControl, TheLargestHandshakeIsCutToOneControlSdu) {
  ControlRecord h = MakeRecord(ControlType::Handshake);
  // Both limits are passed at once: 20 entries are too many, and the 200-letter names are too
  // long. Uncut, the terminal items alone would take 20 * (2 + 4 + 200) = 4120 bytes.
  for (int i = 0; i < 20; ++i) {
    h.handshake.terminal.push_back({std::string(200, char('a' + i)), uint32_t(i)});
    h.handshake.capabilities.push_back({std::string(20, char('A' + i)), uint32_t(i)});
  }
  Bytes b = EncodeControl(h);
  EXPECT_LE(b.size(), kMaxSdu[kControl]);
  ControlRecord out;
  ASSERT_EQ(Parse(b, &out), ControlStatus::Ok);
  // Stops the test here if nothing was kept, since the next check reads the first entry.
  ASSERT_FALSE(out.handshake.terminal.empty());
  EXPECT_EQ(out.handshake.terminal[0].name, std::string(kMaxName, 'a'));
  EXPECT_LE(out.handshake.terminal.size(), kMaxNamedValues);
}

TEST(KeshMuxControl, MalformedRecordsAreRefusedWithTheirReason) {
  // A valid version item, the bytes 1, 1, 1. The malformed handshakes below start with it, so that
  // they are refused for their own defect and not for a missing version.
  const Bytes version = Item(1, {1});
  const std::string longName(kMaxName + 1, 'n');
  Bytes seventeen = version;
  // The names v0 to v16 differ and are short, so the number of items is what gets this record
  // refused.
  for (int i = 0; i < 17; ++i) seventeen = Cat({seventeen, Item(2, Named(i, "v" + std::to_string(i)))});
  Bytes seventeenCaps = version;
  for (int i = 0; i < 17; ++i) seventeenCaps = Cat({seventeenCaps, Item(3, Named(i, "c" + std::to_string(i)))});
  // The cases written as plain bytes have lengths that disagree with what follows: {2, 2, 0, 1}
  // announces two value bytes and holds one, {2, 1, 0, 1, 0} announces one and holds two. Inside a
  // handshake, {2, 9, 1, 0} is an item that claims nine bytes where two are left.
  struct Case {
    const char* name;
    Bytes record;
    ControlStatus status;
  } cases[] = {
      {"empty", {}, ControlStatus::Short},
      {"a header cut short", {2, 1}, ControlStatus::Short},
      {"a length past the SDU", {2, 2, 0, 1}, ControlStatus::Short},
      {"bytes after the record", {2, 1, 0, 1, 0}, ControlStatus::Trailing},
      {"type 0", Record(0, {}), ControlStatus::UnknownType},
      {"an unknown type", Record(11, {}), ControlStatus::UnknownType},
      {"an open of two bytes", Record(2, {1, 1}), ControlStatus::BadSize},
      {"a keep-alive of three bytes", Record(8, {1, 2, 3}), ControlStatus::BadSize},
      {"a fast update with a value", Record(6, {0}), ControlStatus::BadSize},
      {"an opaque record over 1 KiB", Record(7, Bytes(kMaxOpaque + 1, 0)), ControlStatus::BadSize},
      {"an open of the control channel", Record(2, {0}), ControlStatus::BadValue},
      {"an acknowledgement of channel 4", Record(3, {4}), ControlStatus::BadValue},
      {"an unknown end reason", Record(10, {9}), ControlStatus::BadValue},
      {"a handshake without its version", Record(1, Item(2, Named(1, "x"))), ControlStatus::NoVersion},
      {"two version items", Record(1, Cat({version, version})), ControlStatus::BadItem},
      {"an item past the record", Record(1, Cat({version, Bytes{2, 9, 1, 0}})), ControlStatus::BadItem},
      {"half an item header", Record(1, Cat({version, Bytes{2}})), ControlStatus::BadItem},
      {"a name of 128 bytes", Record(1, Cat({version, Item(2, Named(1, longName))})), ControlStatus::BadItem},
      {"an empty name", Record(1, Cat({version, Item(3, Named(1, ""))})), ControlStatus::BadItem},
      {"a name holding a zero", Record(1, Cat({version, Item(2, Named(1, std::string("a\0b", 3)))})),
       ControlStatus::BadItem},
      {"17 terminal values", Record(1, seventeen), ControlStatus::TooMany},
      {"17 capabilities", Record(1, seventeenCaps), ControlStatus::TooMany},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Parse(c.record), c.status) << ControlStatusName(Parse(c.record));
  }
  // An item a later version adds is passed over.
  ControlRecord out;
  // The unknown item comes first, so the parser must use its length to reach the version behind
  // it. Version 2 parses as Ok here; turning a newer peer away is left to the session.
  EXPECT_EQ(Parse(Record(1, Cat({Item(9, {1, 2, 3}), Item(1, {2}), Item(2, Named(5, "Lcl_Cpu_Family"))})), &out),
            ControlStatus::Ok);
  EXPECT_EQ(out.handshake.version, 2);
  EXPECT_EQ(out.handshake.terminal, (std::vector<NamedValue>{{"Lcl_Cpu_Family", 5}}));
}

}  // namespace
}  // namespace keshmux
