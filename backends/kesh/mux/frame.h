// The multiplex's framing over the data port of a modem call, version 1. Each frame is
//   sync (2 bytes 0xC5 0x3A), version (1), channel, segment flags (first 0x1, last 0x2),
//   16-bit sequence of its channel, 16-bit payload length (at most 256), payload, CRC-32 (IEEE) of
//   everything before it.
// Integers are little-endian. Channels: 0 control, 1 audio, 2 video, 3 data (a byte stream both ways,
// open only while both ends have opened it). An SDU longer than one frame goes as segments.
//
// The Deframer is the only reader of line bytes: whatever it is given, it reads nothing past a bound,
// drops what does not check, counts it by reason and resynchronises at the next sync. The Reassembler
// turns checked frames of one channel back into SDUs within that channel's limit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace keshmux {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kSync0 = 0xC5;
inline constexpr uint8_t kSync1 = 0x3A;
inline constexpr uint8_t kFramingVersion = 1;
inline constexpr size_t kHeaderSize = 9;
inline constexpr size_t kCrcSize = 4;
inline constexpr size_t kOverhead = kHeaderSize + kCrcSize;
inline constexpr size_t kMaxPayload = 256;
inline constexpr size_t kMaxFrame = kOverhead + kMaxPayload;

inline constexpr uint8_t kFirst = 0x1;
inline constexpr uint8_t kLast = 0x2;

enum Channel : uint8_t { kControl = 0, kAudio = 1, kVideo = 2, kData = 3, kChannels = 4 };

// The largest SDU each channel reassembles. An audio SDU is one whole coder frame, so one payload; a
// data SDU is a piece of the stream that fits one.
inline constexpr size_t kMaxSdu[kChannels] = {1024, kMaxPayload, 8 * 1024, kMaxPayload};

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

struct Frame {
  uint8_t channel = 0;
  uint8_t flags = 0;
  uint16_t sequence = 0;
  Bytes payload;
};

// Appends one frame's bytes to `out`. The payload must be at most kMaxPayload bytes.
void EncodeFrame(uint8_t channel, uint8_t flags, uint16_t sequence, const uint8_t* payload, size_t size, Bytes& out);

// Why line bytes or a frame were dropped; every drop is counted under one of these.
enum class Drop : uint8_t {
  Garbage,  // bytes before a sync (counted in bytes)
  BadCrc,
  BadVersion,
  BadChannel,
  TooLong,       // a length over kMaxPayload
  Truncated,     // a frame cut off by the end of the input
  Oversize,      // an SDU that would reassemble past its channel's limit
  BadSegment,    // segment flags that do not fit what came before
  SequenceBack,  // a sequence number at or behind the last one of its channel
  SequenceJump,  // frames missing before this one (the frame itself is kept)
  kCount,
};
const char* DropName(Drop d);

struct DropCounts {
  std::array<uint64_t, static_cast<size_t>(Drop::kCount)> n{};
  uint64_t& operator[](Drop d) { return n[static_cast<size_t>(d)]; }
  uint64_t operator[](Drop d) const { return n[static_cast<size_t>(d)]; }
  uint64_t Frames() const;  // every drop but garbage bytes and jumps, which are no frames dropped
};

// Splits a byte stream into checked frames.
class Deframer {
 public:
  // Calls `frame` for each good frame in order. Bytes of an incomplete frame wait for the next call.
  void Feed(const uint8_t* data, size_t size, const std::function<void(const Frame&)>& frame);
  // The input has ended: what waits is a truncated frame (or garbage) and is counted as such.
  void Finish();
  const DropCounts& drops() const { return drops_; }
  DropCounts& drops() { return drops_; }
  uint64_t frames() const { return frames_; }
  size_t pending() const { return buffer_.size(); }

 private:
  Bytes buffer_;
  DropCounts drops_;
  uint64_t frames_ = 0;
};

// Rebuilds one channel's SDUs from its frames, checking sequence and segment flags.
class Reassembler {
 public:
  explicit Reassembler(uint8_t channel) : maxSdu_(kMaxSdu[channel]), wholeOnly_(channel == kAudio) {}
  struct Result {
    bool sdu = false;   // `Take` holds a whole SDU
    bool jump = false;  // frames of this channel went missing before this one
  };
  Result Add(const Frame& frame, DropCounts& drops);
  Bytes Take() { return std::move(done_); }

 private:
  size_t maxSdu_;
  bool wholeOnly_;        // every SDU one frame (audio)
  bool started_ = false;  // a first sequence number has been seen
  uint16_t last_ = 0;
  bool inSdu_ = false;     // segments of an SDU are being gathered
  bool skipping_ = false;  // the SDU in progress went over the limit; wait for the next first segment
  Bytes partial_;
  Bytes done_;
};

// Cuts an SDU into frames of at most kMaxPayload bytes, numbering them from `sequence` on.
class Segmenter {
 public:
  void Reset(Bytes sdu) {
    sdu_ = std::move(sdu);
    at_ = 0;
    active_ = true;
  }
  bool Active() const { return active_; }
  // Appends the next segment's frame to `out`.
  void Next(uint8_t channel, uint16_t& sequence, Bytes& out);

 private:
  Bytes sdu_;
  size_t at_ = 0;
  bool active_ = false;
};

}  // namespace keshmux
