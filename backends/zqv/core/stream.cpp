#include "core/stream.h"

#include <algorithm>
#include <cstring>

#include "core/convert.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace zqv {

int QuantiserForQuality(int quality) {
  const int q = std::clamp(quality, 0, 10000);
  return 31 - q * 29 / 10000;
}

bool ScaleI420(const I420Frame& in, int width, int height, I420Frame& out) {
  if (in.width <= 0 || in.height <= 0 || width <= 0 || height <= 0 || width > kMaxDimension ||
      height > kMaxDimension || in.data.size() < LayoutBytes(Layout::I420, in.width, in.height)) {
    return false;
  }
  out.width = width;
  out.height = height;
  out.data.resize(LayoutBytes(Layout::I420, width, height));
  if (width == in.width && height == in.height) {
    std::memcpy(out.data.data(), in.data.data(), out.data.size());
    return true;
  }
  SwsContext* s = sws_getContext(in.width, in.height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_YUV420P,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (s == nullptr) return false;
  auto planes = [](const I420Frame& f, uint8_t* base, uint8_t* p[3], int stride[3]) {
    const int cw = (f.width + 1) / 2, ch = (f.height + 1) / 2;
    p[0] = base;
    p[1] = base + static_cast<size_t>(f.width) * f.height;
    p[2] = p[1] + static_cast<size_t>(cw) * ch;
    stride[0] = f.width;
    stride[1] = stride[2] = cw;
  };
  uint8_t* src[3];
  uint8_t* dst[3];
  int srcStride[3], dstStride[3];
  planes(in, const_cast<uint8_t*>(in.data.data()), src, srcStride);
  planes(out, out.data.data(), dst, dstStride);
  sws_scale(s, src, srcStride, 0, in.height, dst, dstStride);
  sws_freeContext(s);
  return true;
}

void VideoSender::SetSize(int width, int height) {
  if (width != width_ || height != height_) dirty_ = true;
  width_ = width;
  height_ = height;
}

void VideoSender::SetFramePeriod(uint32_t microseconds) {
  if (microseconds != 0 && microseconds != periodUs_) {
    periodUs_ = microseconds;
    dirty_ = true;
  }
}

void VideoSender::SetBitRateUnit(uint32_t unit) {
  if (unit != rateUnit_) dirty_ = true;
  rateUnit_ = unit;
}

void VideoSender::SetBitRateCap(uint32_t bitsPerSecond) {
  if (bitsPerSecond != capBps_) dirty_ = true;
  capBps_ = bitsPerSecond;
}

uint32_t VideoSender::CodedBitsPerSecond() const {
  const uint32_t asked = BitsPerSecond(rateUnit_);
  return capBps_ != 0 && capBps_ < asked ? capBps_ : asked;
}

uint32_t VideoSender::IntervalMs() const {
  // A line that leaves less than the rate asked gets fewer pictures rather than pictures the coder
  // cannot make that small.
  const uint32_t bps = CodedBitsPerSecond();
  const uint32_t lineMs = capBps_ != 0 && bps < BitsPerSecond(rateUnit_) ? kMinPictureBits * 1000 / bps : 0;
  return std::max(targetMs_, lineMs);
}

void VideoSender::SetQuality(int quality) {
  if (quality != quality_) dirty_ = true;
  quality_ = quality;
}

void VideoSender::SetTargetMsPerFrame(uint32_t ms) {
  if (ms != targetMs_) dirty_ = true;
  targetMs_ = ms;
}

bool VideoSender::Reopen() {
  EncoderSettings s;
  s.width = width_;
  s.height = height_;
  s.bitRate = static_cast<int>(CodedBitsPerSecond());
  const uint64_t intervalUs = std::max<uint64_t>(periodUs_, uint64_t{IntervalMs()} * 1000);
  s.framesPerSecond = static_cast<int>(std::clamp<uint64_t>((1000000 + intervalUs / 2) / intervalUs, 1, 60));
  s.keyFrameInterval = std::max(s.framesPerSecond * 10, 10);
  s.maxQuantiser = quality_ < 0 ? 31 : QuantiserForQuality(quality_);
  s.payloadBytes = static_cast<int>(kMaxPayloadBytes) - 2;
  dirty_ = false;
  if (!encoder_.Open(s)) return false;
  keyWanted_ = true;  // a new coder starts with an intra picture
  return true;
}

bool VideoSender::Submit(const I420Frame& frame, uint64_t captureMs) {
  if (paused_) {
    ++counters_.skipped;
    return true;
  }
  const uint32_t intervalMs = IntervalMs();
  // On a capped line a picture also waits until the line has carried those before it: the coder
  // cannot always make pictures as small as the cap asks (an intra picture least of all), and what it
  // makes beyond the cap would only wait in the line's queue, holding back every picture after it and
  // the intra picture a far end asks for after a loss.
  if ((intervalMs != 0 && haveLast_ && captureMs - lastCodedMs_ < intervalMs) ||
      (capBps_ != 0 && captureMs < lineFreeMs_)) {
    ++counters_.skipped;
    return true;
  }
  if (dirty_ || !encoder_.IsOpen()) {
    if (!Reopen()) return false;
  }
  I420Frame scaled;
  const I420Frame* in = &frame;
  if (frame.width != width_ || frame.height != height_) {
    if (!ScaleI420(frame, width_, height_, scaled)) return false;
    in = &scaled;
  }
  std::vector<uint8_t> coded;
  bool isKey = false;
  const bool key = keyWanted_;
  if (!encoder_.Encode(*in, key, coded, &isKey)) return false;
  keyWanted_ = false;
  haveLast_ = true;
  lastCodedMs_ = captureMs;
  ++counters_.frames;
  if (coded.empty()) return true;
  if (isKey) ++counters_.keyPictures;
  return SendPicture(coded, captureMs);
}

bool VideoSender::SendPicture(const std::vector<uint8_t>& coded, uint64_t whenMs,
                              const std::function<bool(int percent)>& progress) {
  uint32_t timestamp = static_cast<uint32_t>(whenMs * (kRtpClockHz / 1000));
  // Each picture has a timestamp of its own, even two within one millisecond.
  if (haveTimestamp_ && static_cast<int32_t>(timestamp - lastTimestamp_) <= 0) timestamp = lastTimestamp_ + 1;
  haveTimestamp_ = true;
  lastTimestamp_ = timestamp;
  const auto payloads = PacketisePicture(coded.data(), coded.size());
  if (payloads.empty()) return false;
  ++counters_.pictures;
  if (capBps_ != 0) {
    size_t bytes = 0;
    for (const auto& p : payloads) bytes += p.size();
    lineFreeMs_ = std::max(lineFreeMs_, whenMs) + bytes * 8 * 1000 / capBps_;
  }
  bool ok = true;
  int told = 0;
  for (size_t i = 0; i < payloads.size(); ++i) {
    const bool marker = i + 1 == payloads.size();
    if (transport_.Send(payloads[i].data(), payloads[i].size(), timestamp, marker)) {
      ++counters_.packets;
      counters_.bytes += payloads[i].size();
    } else {
      ++counters_.failed;
      ok = false;
    }
    // Each quarter of the payloads told once, as it completes.
    while (progress && told < 4 && (payloads.size() * (told + 1) + 3) / 4 <= i + 1) {
      ++told;
      if (!progress(told * 25)) return false;
    }
  }
  return ok;
}

bool CodeStill(const I420Frame& picture, std::vector<uint8_t>& coded) {
  I420Frame scaled;
  if (!ScaleI420(picture, kStillWidth, kStillHeight, scaled)) return false;
  EncoderSettings s;
  s.width = kStillWidth;
  s.height = kStillHeight;
  s.bitRate = 4000000;
  s.framesPerSecond = 1;
  s.keyFrameInterval = 1;
  s.maxQuantiser = 2;
  s.payloadBytes = static_cast<int>(kMaxPayloadBytes) - 2;
  H263Encoder encoder;
  bool isKey = false;
  return encoder.Open(s) && encoder.Encode(scaled, true, coded, &isKey) && !coded.empty() && isKey;
}

void VideoReceiver::StartWaiting(ReceiveEvents& e, uint64_t nowMs) {
  if (!waiting_) e.waitingForKeyFrame = true;
  waiting_ = true;
  if (!askedEver_ || nowMs - lastAskMs_ >= kFastUpdateIntervalMs) {
    e.askFastUpdate = true;
    askedEver_ = true;
    lastAskMs_ = nowMs;
  }
}

ReceiveEvents VideoReceiver::Add(uint16_t sequence, uint32_t timestamp, bool marker, const uint8_t* payload,
                                 size_t size, uint64_t nowMs) {
  ReceiveEvents e;
  if (!announcedWaiting_) {
    e.waitingForKeyFrame = true;  // a stream starts waiting for its first intra picture
    announcedWaiting_ = true;
  }
  const bool complete = reassembler_.Add(sequence, timestamp, marker, payload, size);
  const bool lost = reassembler_.TakeLoss();
  std::vector<uint8_t> picture;
  uint32_t when = 0;
  if (!complete || !reassembler_.Take(picture, when)) {
    if (lost) StartWaiting(e, nowMs);
    return e;
  }
  I420Frame frame;
  bool isKey = false;
  if (!decoder_.Decode(picture.data(), picture.size(), frame, &isKey)) {
    ++undecodable_;
    StartWaiting(e, nowMs);
    return e;
  }
  // An inter picture without its reference (waiting, right after a loss, or of another size than the
  // last one decoded, so its intra picture never came): not shown; the receiver asks for an intra one.
  // An intra picture needs nothing before it, so a loss just before one costs nothing.
  const bool newSize = shownWidth_ != 0 && (frame.width != shownWidth_ || frame.height != shownHeight_);
  if (!isKey && (waiting_ || newSize || lost)) {
    StartWaiting(e, nowMs);
    return e;
  }
  if (waiting_) {
    waiting_ = false;
    e.gotKeyFrame = true;
  }
  if (frame.width != shownWidth_ || frame.height != shownHeight_) {
    e.resolutionChanged = true;
    shownWidth_ = frame.width;
    shownHeight_ = frame.height;
  }
  newest_ = std::move(frame);
  e.shown = true;
  return e;
}

bool MeasureLineQuality(const StreamStats& before, const StreamStats& after, LineQuality& out) {
  const uint64_t received = after.received >= before.received ? after.received - before.received : 0;
  const uint64_t lost = after.lost >= before.lost ? after.lost - before.lost : 0;
  if (received + lost == 0) return false;
  out.percent = static_cast<int>(received * 100 / (received + lost));
  out.jitterMs = static_cast<int>(after.jitter / (kRtpClockHz / 1000));
  return true;
}

}  // namespace zqv
