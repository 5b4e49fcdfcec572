// A client's byte stream into records: split anywhere, a stalled record, a refused one, and the
// exchange names that make a socket.
#include "tapi/exchange/endpoint.h"

#include <gtest/gtest.h>

namespace {

using namespace qz::exchange;

TEST(ExchangeRecordReader, JoinsSplitRecordsNoticesAStallAndStopsAtARefusedOne) {
  Message first;
  first.type = MessageType::Digits;
  first.call = 3;
  first.digits = "123#";
  Message second = first;
  second.digits = "9";
  std::vector<uint8_t> bytes = Encode(first);
  std::vector<uint8_t> more = Encode(second);
  bytes.insert(bytes.end(), more.begin(), more.end());

  RecordReader reader;
  reader.Feed(bytes.data(), 5, 1000);
  EXPECT_FALSE(reader.Next());
  // The limit is exclusive: the bytes came at 1000, so at 1500 exactly 500 ms have passed and the
  // record is not yet stalled, while at 1501 it is.
  EXPECT_FALSE(reader.Stalled(1500, 500));
  EXPECT_TRUE(reader.Stalled(1501, 500)) << "incomplete for longer than the limit";
  // One feed carries the rest of the first record and all but the last 3 bytes of the second, so a
  // single read spans a record boundary.
  reader.Feed(bytes.data() + 5, bytes.size() - 5 - 3, 1501);
  EXPECT_EQ(reader.Next(), first);
  EXPECT_FALSE(reader.Next()) << "the second is not whole yet";
  reader.Feed(bytes.data() + bytes.size() - 3, 3, 1600);
  EXPECT_EQ(reader.Next(), second);
  EXPECT_FALSE(reader.Stalled(99999, 500)) << "nothing pending";

  const uint8_t junk[] = {'J', 'U', 'N', 'K', 0, 0, 0, 0, 0, 0, 0, 0};
  reader.Feed(junk, sizeof(junk), 1700);
  // A whole, valid record follows the junk, so the empty result below shows that the reader does
  // not search ahead for the next good one.
  reader.Feed(more.data(), more.size(), 1700);
  EXPECT_FALSE(reader.Next());
  EXPECT_EQ(reader.error(), WireError::BadMagic) << "and nothing after a refused record is read";
}

TEST(ExchangeEndpoint, NamesAreBoundedAndPlain) {
  for (const char* good : {"default", "t123-Test_name.2", "x"}) EXPECT_TRUE(ValidExchangeName(good)) << good;
  // These are std::string, with a length given for the last, because a plain literal would end at
  // the embedded NUL and test only "a".
  for (std::string bad :
       {std::string(), std::string(65, 'a'), std::string("a/b"), std::string("a b"), std::string("a\0b", 3)})
    EXPECT_FALSE(ValidExchangeName(bad)) << bad;
  EXPECT_EQ(Listen("bad name"), -1);
  EXPECT_EQ(Connect("bad name"), -1);
}

}  // namespace
