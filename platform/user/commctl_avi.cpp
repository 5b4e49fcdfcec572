/*
 * Decodes an AVI held in memory into a Clip of whole 8-bit frames, a palette, a frame time and
 * optional PCM sound. Read walks the top-level chunks; the hdrl list must come before movi,
 * because ReadHeaders picks the streams and sets the size, stride and compression that ReadFrames
 * and AddFrame depend on. A Reader carries this state, and its `decoded` total limits frames and
 * sound together. Chunks checks bounds at each level of nesting, and DecodeRle8 draws compressed
 * frames over a copy of the one before. The caller's Clip is filled only when the whole parse
 * succeeds.
 */
#include "user/commctl_avi.h"

#include <algorithm>
#include <cstring>

namespace qz::user::avi {
namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr size_t kMainHeaderSize = 56;
constexpr size_t kStreamHeaderSize = 48;  // up to dwSampleSize; the frame rectangle is not needed
constexpr size_t kBitmapHeaderSize = 40;
constexpr int kMaxDepth = 8;  // RIFF lists nested this deep at most

// Built byte by byte, so it works at any alignment and on any byte order. The caller makes sure
// four bytes are there.
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
bool Is(const uint8_t* p, const char* fourcc) { return memcmp(p, fourcc, 4) == 0; }

// A view into the caller's buffer; it owns nothing, so the buffer must outlive the parse.
struct Span {
  const uint8_t* data;
  size_t size;
};

// Walks the chunks of a span; each chunk lies wholly inside it.
class Chunks {
 public:
  explicit Chunks(Span s) : s_(s) {}
  // False at the end (a few bytes too short for a chunk header count as padding); `bad` when a chunk
  // overruns the span.
  bool Next(const uint8_t*& id, Span& body, bool& bad) {
    if (at_ + 8 > s_.size) return false;
    id = s_.data + at_;
    const uint32_t size = U32(s_.data + at_ + 4);
    // The test above guarantees at_ + 8 <= s_.size, so this subtraction cannot wrap.
    if (size > s_.size - at_ - 8) {
      bad = true;
      return false;
    }
    body = Span{s_.data + at_ + 8, size};
    // Chunks start on even offsets: a body of 5 bytes moves on by 8 + 5 + 1 = 14. The pad byte is
    // not part of the size.
    at_ += 8 + static_cast<size_t>(size) + (size & 1);
    if (at_ > s_.size) at_ = s_.size;  // a final odd chunk without its pad byte
    return true;
  }

 private:
  Span s_;
  size_t at_ = 0;
};

constexpr uint16_t kWaveFormatPcm = 1;
constexpr size_t kWaveFormatSize = 16;

struct Stream {
  bool video = false;
  bool audio = false;
  uint32_t scale = 0;
  uint32_t rate = 0;
};

// Parse state for one file. The stream numbers are positions in `streams`, which are also the
// digits in the chunk ids, and -1 means none chosen. `decoded` counts bytes of frames and sound
// kept so far.
struct Reader {
  Clip clip;
  uint32_t usPerFrame = 0;
  std::vector<Stream> streams;
  int videoStream = -1;
  int soundStream = -1;
  uint32_t compression_ = 0;
  size_t decoded = 0;
  Result ReadFormat(Span body);
  Result ReadHeaders(Span hdrl);
  Result ReadFrames(Span movi, int depth);
  Result AddFrame(Span body);
  Result AddSound(Span body);
  void ReadSoundFormat(Span f);
};

// Only PCM of 8 or 16 bits in one or two channels is kept; anything else leaves the clip silent.
void Reader::ReadSoundFormat(Span f) {
  if (f.size < kWaveFormatSize || U16(f.data) != kWaveFormatPcm) return;
  const int channels = U16(f.data + 2);
  // Capped before the cast, so a huge value cannot turn negative; a rate of 0 is rejected below.
  const auto rate = static_cast<int>(std::min<uint32_t>(U32(f.data + 4), 192000));
  const int bits = U16(f.data + 14);
  if (channels < 1 || channels > 2 || rate <= 0 || (bits != 8 && bits != 16)) return;
  clip.soundChannels = channels;
  clip.soundRate = rate;
  clip.soundBits = bits;
}

// Sound chunks are joined in file order into one run of samples.
Result Reader::AddSound(Span body) {
  if (decoded + body.size > kMaxDecodedBytes) return Result::TooLarge;
  decoded += body.size;
  clip.sound.insert(clip.sound.end(), body.data, body.data + body.size);
  return Result::Ok;
}

Result Reader::ReadFormat(Span f) {
  if (f.size < kBitmapHeaderSize) return Result::Malformed;
  const uint32_t headerSize = U32(f.data);
  const int32_t width = static_cast<int32_t>(U32(f.data + 4));
  const int32_t height = static_cast<int32_t>(U32(f.data + 8));
  const uint16_t planes = U16(f.data + 12);
  const uint16_t depth = U16(f.data + 14);
  const uint32_t compression = U32(f.data + 16);
  uint32_t used = U32(f.data + 32);
  // The header may be longer than 40 bytes, and the colour table begins after its stated size.
  // This check keeps `f.size - headerSize` below from wrapping.
  if (headerSize < kBitmapHeaderSize || headerSize > f.size) return Result::Malformed;
  if (depth != 8 || planes != 1 || (compression != kBiRgb && compression != kBiRle8)) return Result::Unsupported;
  if (height < 0) return Result::Unsupported;  // top-down frames
  if (width <= 0 || height == 0) return Result::Malformed;
  if (width > kMaxSide || height > kMaxSide) return Result::TooLarge;
  // 0 stands for the full table of 256 colours; larger counts are cut to that.
  if (used == 0 || used > 256) used = 256;
  // A table shorter than `used` says is accepted, and only the bytes present are copied.
  const size_t tableBytes = std::min<size_t>(static_cast<size_t>(used) * 4, f.size - headerSize);
  clip.width = width;
  clip.height = height;
  // Rows are padded to a multiple of four bytes: a width of 5 gives a stride of 8.
  clip.stride = (width + 3) & ~3;
  clip.colours = static_cast<int>(used);
  memcpy(clip.palette.data(), f.data + headerSize, tableBytes);
  // The fourth byte of each colour is reserved, so whatever the file holds there is cleared.
  for (size_t i = 3; i < clip.palette.size(); i += 4) clip.palette[i] = 0;
  compression_ = compression;
  return Result::Ok;
}

Result Reader::ReadHeaders(Span hdrl) {
  Chunks chunks(hdrl);
  const uint8_t* id;
  Span body;
  bool bad = false;
  while (chunks.Next(id, body, bad)) {
    if (Is(id, "avih")) {
      if (body.size < kMainHeaderSize) return Result::Malformed;
      usPerFrame = U32(body.data);
    } else if (Is(id, "LIST") && body.size >= 4 && Is(body.data, "strl")) {
      Stream stream;
      Chunks inner(Span{body.data + 4, body.size - 4});
      const uint8_t* sid;
      Span sbody;
      bool sbad = false;
      // The format is only remembered here and read after the loop, since its meaning depends on
      // the stream type in strh.
      Span format{nullptr, 0};
      while (inner.Next(sid, sbody, sbad)) {
        if (Is(sid, "strh")) {
          if (sbody.size < kStreamHeaderSize) return Result::Malformed;
          stream.video = Is(sbody.data, "vids");
          stream.audio = Is(sbody.data, "auds");
          stream.scale = U32(sbody.data + 20);
          stream.rate = U32(sbody.data + 24);
        } else if (Is(sid, "strf")) {
          format = sbody;
        }
      }
      if (sbad) return Result::Malformed;
      // The first video stream with a format is the one played, and an error in its format ends
      // the parse. An audio stream that cannot be used is passed over, and a later one may still
      // be taken.
      if (stream.video && videoStream < 0 && format.data) {
        const Result r = ReadFormat(format);
        if (r != Result::Ok) return r;
        videoStream = static_cast<int>(streams.size());
      } else if (stream.audio && soundStream < 0 && format.data) {
        ReadSoundFormat(format);
        if (clip.soundChannels != 0) soundStream = static_cast<int>(streams.size());
      }
      // Streams that are not used are added too, since leaving one out would shift the numbers of
      // those after it.
      streams.push_back(stream);
      if (streams.size() > 99) return Result::Malformed;  // chunk ids name streams with two digits
    }
  }
  return bad ? Result::Malformed : Result::Ok;
}

Result Reader::AddFrame(Span body) {
  if (clip.frames.size() >= kMaxFrames) return Result::TooLarge;
  const size_t frameBytes = static_cast<size_t>(clip.stride) * static_cast<size_t>(clip.height);
  if (decoded + frameBytes > kMaxDecodedBytes) return Result::TooLarge;
  // Starts from the previous frame because RLE data may skip pixels that did not change. The first
  // frame starts with every pixel at index 0.
  std::vector<uint8_t> frame = clip.frames.empty() ? std::vector<uint8_t>(frameBytes, 0) : clip.frames.back();
  if (body.size == 0) {
    // A dropped frame: the previous one again.
  } else if (compression_ == kBiRle8) {
    // The result is checked before the frame is stored, so a broken one is not added.
    if (!DecodeRle8(body.data, body.size, clip.width, clip.height, clip.stride, frame.data())) return Result::Malformed;
  } else if (body.size >= frameBytes) {
    memcpy(frame.data(), body.data, frameBytes);
  } else if (body.size >= static_cast<size_t>(clip.width) * static_cast<size_t>(clip.height)) {
    // Rows written without their padding.
    for (int y = 0; y < clip.height; ++y) {
      memcpy(frame.data() + static_cast<size_t>(y) * static_cast<size_t>(clip.stride),
             body.data + static_cast<size_t>(y) * static_cast<size_t>(clip.width), static_cast<size_t>(clip.width));
    }
  } else {
    return Result::Malformed;
  }
  // A repeated frame is stored as a full copy, so it counts in full.
  decoded += frameBytes;
  clip.frames.push_back(std::move(frame));
  return Result::Ok;
}

// Frames may sit directly in movi or in lists inside it, which are walked by recursion in file
// order. For video stream 0 the frame ids are 00db and 00dc. `depth` bounds the recursion on
// nested input.
Result Reader::ReadFrames(Span movi, int depth) {
  if (depth > kMaxDepth) return Result::Malformed;
  const char tens = static_cast<char>('0' + videoStream / 10);
  const char ones = static_cast<char>('0' + videoStream % 10);
  Chunks chunks(movi);
  const uint8_t* id;
  Span body;
  bool bad = false;
  while (chunks.Next(id, body, bad)) {
    if (Is(id, "LIST")) {
      if (body.size < 4) return Result::Malformed;
      const Result r = ReadFrames(Span{body.data + 4, body.size - 4}, depth + 1);
      if (r != Result::Ok) return r;
      continue;
    }
    if (soundStream >= 0 && id[0] == '0' + soundStream / 10 && id[1] == '0' + soundStream % 10 && id[2] == 'w' &&
        id[3] == 'b') {
      const Result r = AddSound(body);
      if (r != Result::Ok) return r;
      continue;
    }
    if (id[0] != tens || id[1] != ones) continue;  // another stream's data
    if ((id[2] == 'd' && (id[3] == 'b' || id[3] == 'c'))) {
      const Result r = AddFrame(body);
      if (r != Result::Ok) return r;
    } else if (id[2] == 'p' && id[3] == 'c') {
      return Result::Unsupported;  // palette changes inside the clip
    }
  }
  return bad ? Result::Malformed : Result::Ok;
}

}  // namespace

const char* Describe(Result result) {
  switch (result) {
    case Result::Ok:
      return "ok";
    case Result::NotAvi:
      return "not an AVI file";
    case Result::Malformed:
      return "malformed AVI file";
    case Result::NoVideo:
      return "no video frames";
    case Result::Unsupported:
      return "only 8-bit uncompressed or RLE8 bottom-up frames with one palette are played";
    case Result::TooLarge:
      return "clip too large";
  }
  return "unknown";
}

Result Read(const uint8_t* data, size_t size, Clip& out) {
  // Cleared first, so a failed read does not leave an earlier clip in `out`.
  out = Clip{};
  if (!data || size < 12 || !Is(data, "RIFF") || !Is(data + 8, "AVI ")) return Result::NotAvi;
  // The size in the file counts from the form type at offset 8. It is capped by what was passed
  // in: of 1000 bytes at most 992 count, and 988 remain after the form type.
  const size_t riffSize = std::min<size_t>(U32(data + 4), size - 8);
  if (riffSize < 4) return Result::Malformed;
  Reader reader;
  Chunks top(Span{data + 12, riffSize - 4});
  const uint8_t* id;
  Span body;
  bool bad = false;
  bool haveHeaders = false;
  while (top.Next(id, body, bad)) {
    if (!Is(id, "LIST") || body.size < 4) continue;
    const Span inner{body.data + 4, body.size - 4};
    if (Is(body.data, "hdrl") && !haveHeaders) {
      const Result r = reader.ReadHeaders(inner);
      if (r != Result::Ok) return r;
      haveHeaders = true;
    } else if (Is(body.data, "movi")) {
      if (reader.videoStream < 0) return Result::NoVideo;
      const Result r = reader.ReadFrames(inner, 0);
      if (r != Result::Ok) return r;
    }
  }
  if (bad) return Result::Malformed;
  if (reader.videoStream < 0 || reader.clip.frames.empty()) return Result::NoVideo;
  const Stream& video = reader.streams[static_cast<size_t>(reader.videoStream)];
  uint64_t us = reader.usPerFrame;
  // The stream's own rate wins over the main header. Scale 1 and rate 15 give 66666 microseconds,
  // rounded to 67 ms. The 64-bit product cannot overflow, and the clamp turns a time of 0 into 1
  // ms.
  if (video.scale && video.rate) us = static_cast<uint64_t>(video.scale) * 1000000u / video.rate;
  reader.clip.frameMs = static_cast<uint32_t>(std::clamp<uint64_t>((us + 500) / 1000, 1, 60000));
  out = std::move(reader.clip);
  return Result::Ok;
}

// Pixels the code skips keep what the buffer held. `pixels` must have stride * height bytes; row 0
// is the bottom row of the picture.
bool DecodeRle8(const uint8_t* code, size_t size, int width, int height, int stride, uint8_t* pixels) {
  int x = 0, y = 0;
  size_t at = 0;
  // The one place that writes, and it drops anything outside the picture, so bad positions in the
  // code cannot write past the buffer.
  auto put = [&](uint8_t v) {
    if (x < width && y < height)
      pixels[static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x)] = v;
    ++x;
  };
  while (at + 2 <= size) {
    const uint8_t count = code[at], value = code[at + 1];
    at += 2;
    if (count > 0) {
      // A run is cut at the row's end and does not wrap to the next: at x = 8 in a row of 10, a
      // run of 5 writes two pixels.
      for (int i = 0; i < count && x < width; ++i) put(value);
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of picture
        return true;
      case 2:  // move right and up
        if (at + 2 > size) return false;
        x = std::min(x + code[at], width);  // past the row's end only its end matters
        y += code[at + 1];
        at += 2;
        break;
      default: {  // a literal run, padded to a whole word
        const size_t n = value;
        if (at + n > size) return false;
        for (size_t i = 0; i < n; ++i) {
          if (x < width) put(code[at + i]);
        }
        // An odd run has a pad byte: 3 literals take 4 bytes.
        at += n + (n & 1);
        break;
      }
    }
    // Once past the top row nothing more can be drawn, so the rest of the code is ignored.
    if (y >= height) return true;
  }
  // A missing end-of-picture code is accepted if the data ends exactly where the last code does; a
  // single byte left over is an error.
  return at == size;
}

}  // namespace qz::user::avi
