// Records from whatever TAPI32.DLL answers: crafted records read through the class library are refused
// or read as empty, and nothing is read past a record.
#include <gtest/gtest.h>

#include <set>

#include "modemline.h"
#include "tapi_fixture.h"
#include "tapilocation.h"
#include "tapireader.h"

namespace {

using namespace tapitest;

TEST(TapiRecordFields, FieldsOutsideTheUsedPartReadAsEmpty) {
  LINEDEVCAPS head{};
  Record base(head);
  base.Text(QZ_FIELD(LINEDEVCAPS, dwLineNameSize), "Modem");
  // The name is the record's only text and so starts right behind the fixed part. "Modem" takes 6
  // bytes there, and the used size ends at nameAt + 6.
  const DWORD nameAt = sizeof(LINEDEVCAPS);
  struct Row {
    const char* what;
    DWORD size, offset, used;  // used 0: the record's own
    const char* expected;
  };
  // Each row spoils one thing in an otherwise sound record. A used size of nameAt + 5 cuts off the
  // terminator, and size 7 reaches one byte too far. Offset 0xFFFFFFFC plus 8 wraps to 4 in 32
  // bits, so a check that just added the two would let it pass.
  const Row rows[] = {
      {"sound", 6, nameAt, 0, "Modem"},
      {"size 0", 0, nameAt, 0, ""},
      {"past the used size", 6, nameAt, nameAt + 5, ""},
      {"reaching past the record", 7, nameAt, 0, ""},
      {"overflowing when added", 8, 0xFFFFFFFC, 0, ""},
      {"offset inside the fixed part", 6, 8, 0, ""},
      {"no terminator inside its size", 5, nameAt, 0, ""},
  };
  for (const Row& row : rows) {
    // Works on a copy, so that one row's size, offset and used size do not carry over to the next.
    Record r = base;
    r.Set(QZ_FIELD(LINEDEVCAPS, dwLineNameSize), row.size).Set(QZ_FIELD(LINEDEVCAPS, dwLineNameOffset), row.offset);
    if (row.used) r.Used(row.used);
    const std::vector<uint8_t> bytes = r.Bytes();
    auto* caps = reinterpret_cast<const LINEDEVCAPS*>(bytes.data());
    EXPECT_STREQ(tapirec::Text(caps, sizeof *caps, caps->dwLineNameSize, caps->dwLineNameOffset), row.expected)
        << row.what;
  }
  // A used size over the total makes the record unusable.
  std::vector<uint8_t> bytes = Record(base).Used(10000).Bytes();
  EXPECT_FALSE(tapirec::Usable(bytes.data(), sizeof(LINEDEVCAPS)));
  EXPECT_STREQ(tapirec::Text(bytes.data(), sizeof(LINEDEVCAPS), 6, nameAt), "");
  // A record shorter than its fixed part is not read.
  EXPECT_FALSE(tapirec::Usable(bytes.data(), 100000));
}

TEST(TapiRecordFields, ListsAndHandles) {
  LINECALLLIST head{};
  const DWORD calls[2] = {0x300, 0x301};
  std::vector<uint8_t> list = Record(head).Data(QZ_FIELD(LINECALLLIST, dwCallsSize), calls, sizeof calls).Bytes();
  const DWORD at = sizeof(LINECALLLIST);
  DWORD token = 0;
  // Index 1 of a list of two is its last entry. The third argument is the claimed count, which
  // must fit the record before any entry is read.
  EXPECT_TRUE(tapirec::Entry(list.data(), sizeof(LINECALLLIST), 2, at, 1, token));
  EXPECT_EQ(token, 0x301u);
  EXPECT_FALSE(tapirec::Entry(list.data(), sizeof(LINECALLLIST), 3, at, 2, token)) << "count overruns the list";
  EXPECT_FALSE(tapirec::Entry(list.data(), sizeof(LINECALLLIST), 3, at, 0, token)) << "the whole list must fit";
  // Four bytes times 0x40000000 is 2 to the power 32, which is 0 in 32 bits. A length computed in
  // a DWORD would look like an empty list that fits.
  EXPECT_FALSE(tapirec::Entry(list.data(), sizeof(LINECALLLIST), 0x40000000, at, 0, token));

  struct Row {
    const char* what;
    DWORD format;
    std::vector<uint8_t> data;
    DWORD handle;
  };
  // The first four bytes are the handle, lowest byte first: 44 33 00 00 gives 0x3344. What follows
  // them does not matter, but three bytes are not enough.
  const std::vector<Row> rows = {
      {"binary", STRINGFORMAT_BINARY, {0x44, 0x33, 0, 0, 'C', 0}, 0x3344},
      {"not binary", STRINGFORMAT_ASCII, {0x44, 0x33, 0, 0, 'C', 0}, 0},
      {"shorter than the handle", STRINGFORMAT_BINARY, {0x44, 0x33, 0}, 0},
      {"no data", STRINGFORMAT_BINARY, {}, 0},
  };
  for (const Row& row : rows) {
    VARSTRING v{};
    v.dwStringFormat = row.format;
    Record r(v);
    // Without data the size and offset stay 0, which is the row for a record that carries no
    // string.
    if (!row.data.empty()) r.Data(QZ_FIELD(VARSTRING, dwStringSize), row.data.data(), row.data.size());
    std::vector<uint8_t> bytes = r.Bytes();
    EXPECT_EQ(tapirec::BinaryHandle(reinterpret_cast<const VARSTRING*>(bytes.data())), row.handle) << row.what;
  }
}

// Through the fake: each crafted answer refused or read as empty by the objects that read it.
TEST(TapiRecordsThroughTheFake, CraftedAnswersAreRefusedOrEmpty) {
  FakeTapi fake;
  ScriptedModem modem;
  modem.Install(fake);
  // Captured by reference in the capabilities handler below. The device claims 1000 addresses, far
  // more than the reader will make.
  DWORD addresses = 1000;
  fake.SetHandler("lineGetDevCaps", [&](const FakeCall& c) -> int64_t {
    LINEDEVCAPS head{};
    head.dwNumAddresses = addresses;
    // The order counts: Text stores the whole name with its right size, and Set then shrinks the
    // size to 4. The bytes are all there, but the first four hold no terminator, so the name reads
    // as empty.
    return Record(head)
        .Text(QZ_FIELD(LINEDEVCAPS, dwLineNameSize), modem.name)
        .Set(QZ_FIELD(LINEDEVCAPS, dwLineNameSize), 4)  // no terminator inside its size
        .Into(c.Pointer<void>(4));
  });
  fake.SetHandler("lineGetNewCalls", [](const FakeCall& c) -> int64_t {
    LINECALLLIST head{};
    // Five claimed handles need 20 bytes and the list holds 8. The list is refused as a whole, so
    // CountCalls answers 0 and not 2.
    head.dwCallsNumEntries = 5;  // more than the list holds
    const DWORD calls[2] = {0x300, 0x301};
    return Record(head).Data(QZ_FIELD(LINECALLLIST, dwCallsSize), calls, sizeof calls).Into(c.Pointer<void>(3));
  });
  fake.SetHandler("lineGetTranslateCaps", [](const FakeCall& c) -> int64_t {
    LINETRANSLATECAPS head{};
    head.dwNumLocations = 3;
    head.dwNumCards = 2;
    LINELOCATIONENTRY one{};
    // The two lists fail in different ways. Three locations are claimed with room for one, and the
    // card list's offset lies far beyond the record.
    return Record(head)
        .Data(QZ_FIELD(LINETRANSLATECAPS, dwLocationListSize), &one, sizeof one)
        .Set(QZ_FIELD(LINETRANSLATECAPS, dwCardListOffset), 0xFFFFFFF0)
        .Into(c.Pointer<void>(2));
  });
  fake.SetHandler("lineGetID", [](const FakeCall& c) -> int64_t {
    VARSTRING head{};
    head.dwStringFormat = STRINGFORMAT_ASCII;
    return Record(head).Text(QZ_FIELD(VARSTRING, dwStringSize), "COM1").Into(c.Pointer<void>(4));
  });
  CNamedTapiApplication app;
  ASSERT_TRUE(app.Init("qz30.exe", kTapiHandleProgramKey));
  auto* line = new CTapiLine;
  ASSERT_TRUE(line->SelectDevice(0));
  EXPECT_STREQ(line->GetLineName(), "");
  // A set, because an address may be asked for more than once while its record is grown. Its size
  // of 64 with 63 as the largest member means that exactly addresses 0 to 63 were asked for.
  std::set<uint64_t> asked;
  for (const FakeCall& c : fake.CallsTo("lineGetAddressCaps")) asked.insert(c.args[2]);
  EXPECT_EQ(asked.size(), 64u) << "addresses beyond the reader's limit are not made";
  EXPECT_EQ(*asked.rbegin(), 63u);
  // The device has the right name, but its record reads as nameless, so a search by name can't
  // find it.
  EXPECT_FALSE(line->SelectDeviceByName(modem.name.c_str()));
  ASSERT_EQ(line->Open(LINECALLPRIVILEGE_OWNER, 0), 0);
  EXPECT_EQ(line->CountCalls(), 0) << "a call list that overruns is not walked past its end";
  CTapiLocation location;
  EXPECT_FALSE(location.SelectByIndex(0)) << "the location list does not fit";
  CTapiCallingCard card;
  EXPECT_FALSE(card.SelectByIndex(0));

  // A used size over the total: the record is refused.
  fake.SetHandler("lineGetDevCaps", [](const FakeCall& c) -> int64_t {
    auto* caps = c.Pointer<LINEDEVCAPS>(4);
    caps->dwNeededSize = sizeof(LINEDEVCAPS);
    caps->dwUsedSize = caps->dwTotalSize + 1;
    return 0;
  });
  EXPECT_EQ(app.GetLineDevCaps(0), nullptr);
  // A TAPI that rewrites the total size cannot make a reader leave the block.
  fake.SetHandler("lineGetDevCaps", [&](const FakeCall& c) -> int64_t {
    LINEDEVCAPS head{};
    // The record is sound when written, and then its total and used sizes are both raised to
    // 0x100000. They agree with each other, so only a comparison with the size that the reader
    // itself allocated can refuse them.
    LONG r = Record(head).Text(QZ_FIELD(LINEDEVCAPS, dwLineNameSize), modem.name).Into(c.Pointer<void>(4));
    c.Pointer<LINEDEVCAPS>(4)->dwTotalSize = 0x100000;
    c.Pointer<LINEDEVCAPS>(4)->dwUsedSize = 0x100000;
    return r;
  });
  EXPECT_EQ(app.GetLineDevCaps(0), nullptr);

  // The lineGetID handler above answers in ASCII format, so the bytes of "COM1" must not be taken
  // for a handle.
  CModemLine* modemLine = CreateModemLine("x");
  EXPECT_EQ(modemLine->GetModemCommHandle(), nullptr) << "a port name that is not binary";
  delete modemLine;
  app.Shutdown();
}

}  // namespace
