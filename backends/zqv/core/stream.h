// The two ends of a video stream over a media transport. The sender codes frames (H.263 at the coded
// size, the bit rate in rate units of 100 bit/s above 18800, a quality that caps the quantiser, frames
// skipped to keep a target interval, key frames on request) and sends each picture as RFC 4629
// payloads under one 90 kHz timestamp, the marker on its last. The receiver reassembles by timestamp,
// decodes complete pictures and says what the program hears of it: waiting for a key frame, got one,
// and a new picture size; after a loss it waits for the next intra picture and asks for one.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/h263codec.h"
#include "core/rfc4629.h"
#include "core/transport.h"

namespace zqv {

// Bits per second of a rate unit, and back (rounded down; rates below the floor give 0).
inline constexpr uint32_t BitsPerSecond(uint32_t unit) { return (unit + 188u) * 100u; }
inline constexpr uint32_t RateUnit(uint32_t bitsPerSecond) {
  return bitsPerSecond / 100u > 188u ? bitsPerSecond / 100u - 188u : 0u;
}
// The quantiser ceiling of a quality 0-10000 (10000: 2, 0: 31).
int QuantiserForQuality(int quality);
// Scales an I420 picture (bilinear).
bool ScaleI420(const I420Frame& in, int width, int height, I420Frame& out);

struct SenderCounters {
  uint64_t frames = 0;   // frames coded
  uint64_t skipped = 0;  // frames left out to keep the target interval or while paused
  uint64_t pictures = 0;
  uint64_t keyPictures = 0;
  uint64_t packets = 0;
  uint64_t bytes = 0;  // payload bytes, headers included
  uint64_t failed = 0;  // payloads the transport refused
};

class VideoSender {
 public:
  explicit VideoSender(MediaTransport& transport) : transport_(transport) {}

  // Each of these takes effect with the next frame.
  void SetSize(int width, int height);
  void SetFramePeriod(uint32_t microseconds);
  void SetBitRateUnit(uint32_t unit);
  uint32_t BitRateUnit() const { return rateUnit_; }
  // A ceiling on the coded rate in bits a second, below the rate unit's when the line leaves less (0:
  // none). Under a ceiling pictures are also paced: one is coded only once the line has had time to
  // carry those sent before it at that rate.
  void SetBitRateCap(uint32_t bitsPerSecond);
  // The rate the coder is given: the rate unit's, capped.
  uint32_t CodedBitsPerSecond() const;
  // Below the rate asked, a picture gets at least this many bits (fewer pictures a second).
  static constexpr uint32_t kMinPictureBits = 1200;
  void SetQuality(int quality);  // 0-10000; -1 leaves the quantiser to the rate control alone
  void SetTargetMsPerFrame(uint32_t ms);
  void SetPaused(bool paused) { paused_ = paused; }
  bool Paused() const { return paused_; }
  void RequestKeyFrame() { keyWanted_ = true; }

  // Codes one frame captured at captureMs (scaled to the coded size first); false when the coder
  // failed. A frame left out counts as skipped.
  bool Submit(const I420Frame& frame, uint64_t captureMs);
  // Sends a picture coded elsewhere (a still) under the timestamp of `whenMs`. `progress` hears 25, 50,
  // 75 and 100 as those shares of the payloads are sent; false from it stops the picture there.
  bool SendPicture(const std::vector<uint8_t>& coded, uint64_t whenMs,
                   const std::function<bool(int percent)>& progress = {});
  const SenderCounters& Counters() const { return counters_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  bool Reopen();
  // The least time between coded pictures: the target's, or longer when the line is capped.
  uint32_t IntervalMs() const;

  MediaTransport& transport_;
  H263Encoder encoder_;
  bool dirty_ = true;
  int width_ = 176, height_ = 144;
  uint32_t periodUs_ = 66667;
  uint32_t rateUnit_ = 10;
  uint32_t capBps_ = 0;
  int quality_ = -1;
  uint32_t targetMs_ = 0;
  bool paused_ = false;
  bool keyWanted_ = true;
  bool haveLast_ = false;
  uint64_t lastCodedMs_ = 0;
  uint64_t lineFreeMs_ = 0;  // when a capped line has carried what was sent (capture-time milliseconds)
  uint32_t lastTimestamp_ = 0;
  bool haveTimestamp_ = false;
  SenderCounters counters_;
};

// A still picture: one intra picture, H.263 version 2 at 320x240, quantiser 2.
inline constexpr int kStillWidth = 320;
inline constexpr int kStillHeight = 240;
bool CodeStill(const I420Frame& picture, std::vector<uint8_t>& coded);

struct ReceiveEvents {
  bool waitingForKeyFrame = false;  // just started waiting
  bool gotKeyFrame = false;         // the first intra picture after waiting
  bool resolutionChanged = false;   // the picture size differs from the last shown
  bool askFastUpdate = false;       // the sender should code an intra picture
  bool shown = false;               // a new picture is in Newest()
};

class VideoReceiver {
 public:
  // Fast picture updates are asked at most this often while waiting.
  static constexpr uint64_t kFastUpdateIntervalMs = 1000;

  // One packet at nowMs (the platform clock).
  ReceiveEvents Add(uint16_t sequence, uint32_t timestamp, bool marker, const uint8_t* payload, size_t size,
                    uint64_t nowMs);
  // The size the shown picture has until the stream says otherwise (a resolution change is told
  // when a picture differs from it).
  void Expect(int width, int height) {
    shownWidth_ = width;
    shownHeight_ = height;
  }
  const I420Frame& Newest() const { return newest_; }
  const ReassemblyCounters& Counters() const { return reassembler_.Counters(); }
  uint64_t Undecodable() const { return undecodable_; }
  bool Waiting() const { return waiting_; }

 private:
  void StartWaiting(ReceiveEvents& e, uint64_t nowMs);

  Reassembler reassembler_;
  H263Decoder decoder_;
  I420Frame newest_;
  bool waiting_ = true;
  bool announcedWaiting_ = false;
  bool askedEver_ = false;
  uint64_t lastAskMs_ = 0;
  uint64_t undecodable_ = 0;
  int shownWidth_ = 0, shownHeight_ = 0;
};

// The line quality of an interval from the stream's counters at its start and end: the share of
// packets that came, 0-100, and the jitter in milliseconds. Nothing when no packet was due.
struct LineQuality {
  int percent = 0;
  int jitterMs = 0;
};
bool MeasureLineQuality(const StreamStats& before, const StreamStats& after, LineQuality& out);

}  // namespace zqv
