// The WAVE reader and writer: the 44-byte header field by field, what the reader takes, and every
// kind of file it refuses with the reason.
#include <gtest/gtest.h>

#include <cstring>

#include "wav.h"

namespace kshost {
namespace {

// The low byte goes first whatever the host's byte order: 8000 is 0x1F40 and is appended as 40 1F.
void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, static_cast<uint16_t>(x));
  Put16(v, static_cast<uint16_t>(x >> 16));
}
void Id(std::vector<uint8_t>& v, const char* id) { v.insert(v.end(), id, id + 4); }

// The defaults describe the one format the reader accepts, so a case changes just the fields it is
// about.
struct Fmt {
  uint16_t tag = 1, channels = 1;
  uint32_t rate = 8000;
  uint16_t align = 2, bits = 16;
};

// `size` is both the stated size and the real length of the body, so the chunk stays well formed
// at any size. 18 appends two zero bytes to the 16 of the fields; 14 drops the bits field and
// leaves a chunk that is too short to hold a format.
std::vector<uint8_t> FmtChunk(const Fmt& f, uint32_t size = 16) {
  std::vector<uint8_t> c;
  Id(c, "fmt ");
  Put32(c, size);
  Put16(c, f.tag);
  Put16(c, f.channels);
  Put32(c, f.rate);
  Put32(c, f.rate * f.align);
  Put16(c, f.align);
  Put16(c, f.bits);
  c.resize(8 + size, 0);
  return c;
}

// `stated` is written as given and not checked against `bytes`, which lets a case claim 10 bytes
// while 8 follow.
std::vector<uint8_t> DataChunk(std::vector<uint8_t> bytes, uint32_t stated) {
  std::vector<uint8_t> c;
  Id(c, "data");
  Put32(c, stated);
  c.insert(c.end(), bytes.begin(), bytes.end());
  return c;
}

std::vector<uint8_t> File(const std::vector<std::vector<uint8_t>>& chunks) {
  std::vector<uint8_t> f;
  Id(f, "RIFF");
  Put32(f, 0);
  Id(f, "WAVE");
  for (const auto& c : chunks) f.insert(f.end(), c.begin(), c.end());
  // The RIFF size leaves out the id and the size field themselves, so it can be filled in only
  // once the chunks are there: 12 + 24 + 16 = 52 bytes give 44.
  const uint32_t riff = static_cast<uint32_t>(f.size() - 8);
  std::memcpy(f.data() + 4, &riff, 4);
  return f;
}

const std::vector<uint8_t> kFour = {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x80};  // 1, -1, 32767, -32768

TEST(Wav, WritesTheStandardHeaderAndReadsItBack) {
  const std::vector<int16_t> samples = {1, -1, 32767, -32768, 0};
  const std::vector<uint8_t> bytes = MakeWav(samples);
  ASSERT_EQ(bytes.size(), 44u + 10u);
  const auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  const auto u16 = [&](size_t at) {
    uint16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
  // The whole file less 8 bytes: 54 - 8.
  EXPECT_EQ(u32(4), 46u);
  EXPECT_EQ(std::memcmp(bytes.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(u32(16), 16u);
  EXPECT_EQ(u16(20), 1);      // PCM
  EXPECT_EQ(u16(22), 1);      // one channel
  EXPECT_EQ(u32(24), 8000u);  // rate
  // Bytes per second: 8000 frames of 2 bytes.
  EXPECT_EQ(u32(28), 16000u);
  EXPECT_EQ(u16(32), 2);
  EXPECT_EQ(u16(34), 16);
  EXPECT_EQ(std::memcmp(bytes.data() + 36, "data", 4), 0);
  EXPECT_EQ(u32(40), 10u);
  std::vector<int16_t> back;
  std::string error;
  ASSERT_TRUE(ParseWav(bytes, &back, &error)) << error;
  EXPECT_EQ(back, samples);
}

TEST(Wav, TakesOtherChunksAndAStatedSizeThatDisagrees) {
  std::vector<uint8_t> odd;  // a chunk of odd size and its pad byte
  Id(odd, "LIST");
  Put32(odd, 3);
  odd.insert(odd.end(), {'a', 'b', 'c', 0});
  // The 18-byte format chunk has two bytes beyond the fields, and the reader must step 8 + 3 + 1 =
  // 12 bytes over the odd chunk. Without counting the pad byte it would look for the data chunk
  // one byte early.
  std::vector<uint8_t> f = File({FmtChunk({}, 18), odd, DataChunk(kFour, 8)});
  // This appends four bytes, too few for a chunk header; they do no harm because the reader
  // returns at the data chunk.
  Put32(f, 0);  // trailing bytes after the data chunk are ignored
  // The low byte of the size was 58, so the header now claims 255 for a file of 70 bytes.
  f[4] = 0xFF;  // and so is a RIFF size that says more
  std::vector<int16_t> s;
  std::string error;
  ASSERT_TRUE(ParseWav(f, &s, &error)) << error;
  EXPECT_EQ(s, (std::vector<int16_t>{1, -1, 32767, -32768}));
}

TEST(Wav, RefusesWhatIsNotSixteenBitMonoAt8000HzAndMalformedFiles) {
  Fmt rate16k;
  rate16k.rate = 16000;
  Fmt stereo;
  stereo.channels = 2;
  stereo.align = 4;
  Fmt eightBit;
  eightBit.bits = 8;
  eightBit.align = 1;
  Fmt floats;
  floats.tag = 3;
  // 52 bytes: 12 of RIFF header, 24 of format chunk and 16 of data chunk. Cut to 40 it keeps four
  // bytes of the data chunk's header, which needs eight.
  const std::vector<uint8_t> good = File({FmtChunk({}), DataChunk(kFour, 8)});
  std::vector<uint8_t> notWave = good;
  std::memcpy(notWave.data() + 8, "AVI ", 4);
  // `says` is a part of the expected message, not all of it. The size near 4 GiB is chosen because
  // 0xFFFFFFF8 + 8 wraps to 0 in 32 bits, so a bounds check that added the header to the size
  // would let it through.
  struct Case {
    const char* label;
    std::vector<uint8_t> bytes;
    const char* says;
  } const cases[] = {
      {"16 kHz", File({FmtChunk(rate16k), DataChunk(kFour, 8)}), "1 channel, 16000 Hz, 16 bits"},
      {"stereo", File({FmtChunk(stereo), DataChunk(kFour, 8)}), "2 channels, 8000 Hz"},
      {"8-bit", File({FmtChunk(eightBit), DataChunk(kFour, 8)}), "8000 Hz, 8 bits"},
      {"floats", File({FmtChunk(floats), DataChunk(kFour, 8)}), "not PCM"},
      {"empty", {}, "not a RIFF WAVE file"},
      {"another RIFF", notWave, "not a RIFF WAVE file"},
      {"data past the end", File({FmtChunk({}), DataChunk(kFour, 10)}), "past the end"},
      {"data size near 4 GiB", File({FmtChunk({}), DataChunk(kFour, 0xFFFFFFF8u)}), "past the end"},
      {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 40), "cut short"},
      {"format cut short", File({FmtChunk({}, 14), DataChunk(kFour, 8)}), "format chunk is cut short"},
      {"data first", File({DataChunk(kFour, 8), FmtChunk({})}), "before the format chunk"},
      {"two formats", File({FmtChunk({}), FmtChunk({}), DataChunk(kFour, 8)}), "two format chunks"},
      {"no data", File({FmtChunk({})}), "no data chunk"},
      {"no format", File({}), "no format chunk"},
      {"half a sample", File({FmtChunk({}), DataChunk({1, 2, 3}, 3)}), "inside a sample"},
  };
  for (const Case& c : cases) {
    // Starts with a sample in it, so that the check for empty below proves that a refusal clears
    // the vector.
    std::vector<int16_t> s = {7};
    std::string error;
    EXPECT_FALSE(ParseWav(c.bytes, &s, &error)) << c.label;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.label << ": " << error;
    EXPECT_TRUE(s.empty()) << c.label;
  }
}

}  // namespace
}  // namespace kshost
