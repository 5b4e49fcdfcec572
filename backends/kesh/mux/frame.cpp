/*
 * Turns SDUs into checked line frames and line bytes back into SDUs. Outgoing, the Segmenter cuts
 * an SDU and EncodeFrame wraps each piece in a header and a CRC. Incoming, Feed finds frames in
 * the bytes it has buffered and hands them to a callback, and the Reassembler joins one channel's
 * frames again. Add needs its frames in line order, and a finished SDU must be taken before the
 * next one completes, since there is room for one.
 */
#include "mux/frame.h"

#include <algorithm>

namespace keshmux {
namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

// Passing an earlier result as `crc` continues that checksum over more bytes: the first XOR undoes
// the last one of the call before. With no bytes the result is `crc` itself.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
  uint32_t c = crc ^ 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = kCrcTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void EncodeFrame(uint8_t channel, uint8_t flags, uint16_t sequence, const uint8_t* payload, size_t size, Bytes& out) {
  size_t start = out.size();
  uint16_t length = static_cast<uint16_t>(size);
  const uint8_t header[kHeaderSize] = {kSync0,
                                       kSync1,
                                       kFramingVersion,
                                       channel,
                                       flags,
                                       static_cast<uint8_t>(sequence),
                                       static_cast<uint8_t>(sequence >> 8),
                                       static_cast<uint8_t>(length),
                                       static_cast<uint8_t>(length >> 8)};
  out.insert(out.end(), header, header + kHeaderSize);
  if (size) out.insert(out.end(), payload, payload + size);
  // `out` may already hold earlier frames, so the checksum starts at this frame's own first byte.
  uint32_t crc = Crc32(out.data() + start, out.size() - start);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
}

const char* DropName(Drop d) {
  switch (d) {
    case Drop::Garbage:
      return "garbage bytes";
    case Drop::BadCrc:
      return "bad CRC";
    case Drop::BadVersion:
      return "bad version";
    case Drop::BadChannel:
      return "unknown channel";
    case Drop::TooLong:
      return "length over 256";
    case Drop::Truncated:
      return "truncated";
    case Drop::Oversize:
      return "SDU over its limit";
    case Drop::BadSegment:
      return "segment out of place";
    case Drop::SequenceBack:
      return "sequence back or repeated";
    case Drop::SequenceJump:
      return "sequence jump";
    case Drop::kCount:
      break;
  }
  return "?";
}

uint64_t DropCounts::Frames() const {
  uint64_t total = 0;
  for (size_t i = 0; i < n.size(); ++i) {
    Drop d = static_cast<Drop>(i);
    if (d != Drop::Garbage && d != Drop::SequenceJump) total += n[i];
  }
  return total;
}

// Works on the old remainder and the new bytes as one run; `at` moves past what is settled, and
// the rest stays for the next call. The callback must not feed this same object, because `b` and
// `n` describe the buffer as it stood on entry. The Frame it gets is reused for the next one.
void Deframer::Feed(const uint8_t* data, size_t size, const std::function<void(const Frame&)>& frame) {
  if (size) buffer_.insert(buffer_.end(), data, data + size);
  const uint8_t* b = buffer_.data();
  const size_t n = buffer_.size();
  size_t at = 0;
  Frame f;
  while (at < n) {
    size_t s = at;
    while (s + 1 < n && !(b[s] == kSync0 && b[s + 1] == kSync1)) ++s;
    if (s + 1 >= n && !(s < n && b[s] == kSync0)) s = n;  // no sync, nor half of one at the end
    drops_[Drop::Garbage] += s - at;
    at = s;
    if (n - at < kHeaderSize) break;
    const uint8_t* h = b + at;
    // Another version's layout is unknown, so its length cannot be trusted: skip just the sync.
    if (h[2] != kFramingVersion) {
      ++drops_[Drop::BadVersion];
      at += 2;
      continue;
    }
    size_t length = Get16(h + 7);
    // Checked before waiting for the rest: a false sync in noise could otherwise claim up to 65535
    // bytes and hold back the good frames behind it.
    if (length > kMaxPayload) {
      ++drops_[Drop::TooLong];
      at += 2;
      continue;
    }
    size_t total = kOverhead + length;
    if (n - at < total) break;
    if (Crc32(h, kHeaderSize + length) != Get32(h + kHeaderSize + length)) {
      ++drops_[Drop::BadCrc];
      at += 2;  // the sync cannot overlap itself, so the next one starts after these two bytes
      continue;
    }
    // The CRC matched, so the length is believed and the whole frame is passed over, even if its
    // channel or flags are refused below.
    at += total;
    if (h[3] >= kChannels) {
      ++drops_[Drop::BadChannel];
      continue;
    }
    if (h[4] & ~(kFirst | kLast)) {
      ++drops_[Drop::BadSegment];
      continue;
    }
    f.channel = h[3];
    f.flags = h[4];
    f.sequence = Get16(h + 5);
    f.payload.assign(h + kHeaderSize, h + kHeaderSize + length);
    ++frames_;
    frame(f);
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
}

// Feed leaves either nothing, a lone first sync byte or a frame start with its whole sync, so the
// first two bytes decide which count applies.
void Deframer::Finish() {
  if (buffer_.size() >= 2 && buffer_[0] == kSync0 && buffer_[1] == kSync1)
    ++drops_[Drop::Truncated];
  else
    drops_[Drop::Garbage] += buffer_.size();
  buffer_.clear();
}

Reassembler::Result Reassembler::Add(const Frame& frame, DropCounts& drops) {
  Result r;
  if (started_) {
    // The signed 16-bit difference survives the wrap: after 65535, sequence 0 gives step 1; after
    // 10, sequence 8 gives -2. A gap of 32768 or more reads as a step back.
    int16_t step = static_cast<int16_t>(static_cast<uint16_t>(frame.sequence - last_));
    if (step <= 0) {
      ++drops[Drop::SequenceBack];
      return r;
    }
    if (step > 1) {
      ++drops[Drop::SequenceJump];
      r.jump = true;
      // What was gathered lost a segment; the loss is this jump, counted once.
      partial_.clear();
      inSdu_ = false;
      skipping_ = false;
    }
  }
  started_ = true;
  // Stored before the segment checks, so a frame refused below still counts as seen and its
  // successor is no jump.
  last_ = frame.sequence;
  const bool first = frame.flags & kFirst, last = frame.flags & kLast;
  if (wholeOnly_ && !(first && last)) {
    ++drops[Drop::BadSegment];
    return r;
  }
  if (first) {
    if (inSdu_) ++drops[Drop::BadSegment];  // the unfinished SDU before it
    partial_.clear();
    inSdu_ = true;
    skipping_ = false;
  } else if (!inSdu_) {
    // The tail of an SDU already counted as Oversize passes without further counts, up to its last
    // segment.
    if (skipping_) {
      if (last) skipping_ = false;
    } else {
      ++drops[Drop::BadSegment];
    }
    return r;
  }
  if (partial_.size() + frame.payload.size() > maxSdu_) {
    ++drops[Drop::Oversize];
    partial_.clear();
    inSdu_ = false;
    // If the segment that broke the limit was also the last, no tail follows to skip.
    skipping_ = !last;
    return r;
  }
  partial_.insert(partial_.end(), frame.payload.begin(), frame.payload.end());
  if (last) {
    done_ = std::move(partial_);
    partial_.clear();
    inSdu_ = false;
    r.sdu = true;
  }
  return r;
}

// An SDU of 600 bytes leaves as 256, 256 and 88 bytes, flagged first, none and last. An empty SDU
// still gives one frame, with both flags and no payload. `sequence` belongs to the caller and
// wraps from 65535 to 0.
void Segmenter::Next(uint8_t channel, uint16_t& sequence, Bytes& out) {
  if (!active_) return;
  size_t n = std::min(kMaxPayload, sdu_.size() - at_);
  uint8_t flags = 0;
  if (at_ == 0) flags |= kFirst;
  if (at_ + n == sdu_.size()) flags |= kLast;
  EncodeFrame(channel, flags, sequence++, sdu_.data() + at_, n, out);
  at_ += n;
  if (flags & kLast) {
    active_ = false;
    sdu_.clear();
  }
}

}  // namespace keshmux
