// The RFC 4629 payload format: pictures split at start codes within the size bound, and reassembly of
// pictures from packets in order, reordered, duplicated, lost, malformed, late or too large.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/rfc4629.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A picture of `gobs` start-coded parts of `gobBytes` each (no other zero pairs inside).
Bytes Picture(int gobs, size_t gobBytes) {
  Bytes p;
  for (int g = 0; g < gobs; ++g) {
    p.insert(p.end(), {0, 0, uint8_t(0x80 | (g << 2))});
    for (size_t i = 3; i < gobBytes; ++i) p.push_back(uint8_t(1 + (i * 7 + g) % 250));
  }
  return p;
}

struct Packet {
  uint16_t seq;
  bool marker;
  Bytes payload;
};

std::vector<Packet> Packets(const Bytes& picture, uint16_t firstSeq) {
  std::vector<Packet> out;
  auto payloads = zqv::PacketisePicture(picture.data(), picture.size());
  for (size_t i = 0; i < payloads.size(); ++i) {
    out.push_back({uint16_t(firstSeq + i), i + 1 == payloads.size(), payloads[i]});
  }
  return out;
}

TEST(Rfc4629, PicturesSplitAtStartCodesWithinTheBound) {
  for (size_t gobBytes : {100u, 700u, 3000u}) {
    const Bytes picture = Picture(9, gobBytes);
    auto payloads = zqv::PacketisePicture(picture.data(), picture.size());
    Bytes joined;
    for (const Bytes& p : payloads) {
      ASSERT_LE(p.size(), zqv::kMaxPayloadBytes);
      zqv::Rfc4629Header h;
      ASSERT_TRUE(zqv::ParseRfc4629Header(p.data(), p.size(), h));
      if (h.p) joined.insert(joined.end(), {0, 0});
      joined.insert(joined.end(), p.begin() + 2, p.end());
      // Small GOBs pack together and each packet starts at one; a large GOB runs over into P=0 ones.
      if (gobBytes < zqv::kMaxPayloadBytes) {
        EXPECT_TRUE(h.p);
      }
    }
    EXPECT_EQ(joined, picture) << gobBytes;
    if (gobBytes == 700) {
      EXPECT_EQ(payloads.size(), 9u);  // one GOB each: two do not fit
    }
  }
}

TEST(Rfc4629, ReassemblyKeepsCompletePicturesOnly) {
  const Bytes picture = Picture(6, 900);
  struct Case {
    const char* name;
    std::vector<int> order;  // indices into the packets (-1: the next picture's first packet)
    bool completes;
    uint64_t dropped, duplicates;
  };
  const Case cases[] = {
      {"in order", {0, 1, 2, 3, 4, 5}, true, 0, 0},
      {"reordered", {3, 0, 5, 1, 4, 2}, true, 0, 0},
      {"duplicates", {0, 1, 1, 2, 3, 4, 4, 5}, true, 0, 2},
      {"one lost, then the next picture", {0, 1, 2, 4, 5, -1}, false, 1, 0},
      {"never completes", {0, 1, 2, 3, 4, -1}, false, 1, 0},
  };
  for (const Case& c : cases) {
    auto packets = Packets(picture, 65533);  // across the sequence wrap
    zqv::Reassembler r;
    bool done = false;
    for (int i : c.order) {
      if (i < 0) {
        done |= r.Add(7, 9000, false, packets[0].payload.data(), packets[0].payload.size());
        continue;
      }
      done |= r.Add(packets[i].seq, 6000, packets[i].marker, packets[i].payload.data(), packets[i].payload.size());
    }
    EXPECT_EQ(done, c.completes) << c.name;
    Bytes got;
    uint32_t ts = 0;
    EXPECT_EQ(r.Take(got, ts), c.completes) << c.name;
    if (c.completes) {
      EXPECT_EQ(got, picture) << c.name;
      EXPECT_EQ(ts, 6000u);
    }
    EXPECT_EQ(r.Counters().dropped, c.dropped) << c.name;
    EXPECT_EQ(r.Counters().duplicates, c.duplicates) << c.name;
    EXPECT_EQ(r.TakeLoss(), c.dropped != 0) << c.name;
  }
}

TEST(Rfc4629, MalformedLateAndOversizedPacketsAreRefused) {
  zqv::Reassembler r;
  const uint8_t oneByte[] = {0x04};
  const uint8_t plenBeyond[] = {0x05, 0xF8, 0, 0};  // PLEN 63 with four bytes
  const uint8_t pebitWithoutPlen[] = {0x04, 0x03, 0x80};
  EXPECT_FALSE(r.Add(1, 100, true, oneByte, sizeof oneByte));
  EXPECT_FALSE(r.Add(2, 100, true, plenBeyond, sizeof plenBeyond));
  EXPECT_FALSE(r.Add(3, 100, true, pebitWithoutPlen, sizeof pebitWithoutPlen));
  EXPECT_FALSE(r.Add(4, 100, true, nullptr, 0));
  EXPECT_EQ(r.Counters().malformed, 4u);

  auto packets = Packets(Picture(2, 300), 10);
  for (const Packet& p : packets) r.Add(p.seq, 200, p.marker, p.payload.data(), p.payload.size());
  EXPECT_EQ(r.Counters().pictures, 1u);
  EXPECT_FALSE(r.Add(packets[0].seq, 200, false, packets[0].payload.data(), packets[0].payload.size()));
  EXPECT_FALSE(r.Add(99, 150, false, packets[0].payload.data(), packets[0].payload.size()));
  EXPECT_EQ(r.Counters().late, 2u);

  // More than 256 KiB in one picture is dropped before it completes.
  Bytes big(1000, 0x11);
  big[0] = 0x04;
  uint16_t seq = 500;
  bool completed = false;
  for (size_t sent = 0; sent < zqv::kMaxPictureBytes + 2000; sent += big.size() - 2) {
    completed |= r.Add(seq++, 300, false, big.data(), big.size());
  }
  completed |= r.Add(seq++, 300, true, big.data(), big.size());
  EXPECT_FALSE(completed);
  EXPECT_GE(r.Counters().dropped, 1u);
}

}  // namespace
