/*
 * Wraps libavcodec so that callers handle only packed I420 pictures and coded bytes. Encoder and
 * decoder each own a context, one frame and one packet, which are reused from picture to picture.
 * Encode takes a picture in through CopyIn and copies the coded packet out; Decode runs the other
 * way and ends in CopyOut. Open has to succeed before Encode, while the decoder opens itself in
 * its constructor; a null impl_ marks either one as unusable and makes its calls return false.
 */
#include "core/h263codec.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace zqv {
namespace {

// The static initialiser runs once, but the log level it sets is global to libavutil and so holds
// for the whole process.
void Quiet() {
  static const bool once = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)once;
}

// Rows in an AVFrame may be padded, so each is copied by itself using linesize, while the
// I420Frame planes lie packed one after another. At 176x144, U starts at byte 25344 and V at
// 31680. Chroma sides round up, and data has to hold all three planes.
void CopyIn(const I420Frame& f, AVFrame* frame) {
  const uint8_t* src = f.data.data();
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane == 0 ? f.width : (f.width + 1) / 2;
    const int h = plane == 0 ? f.height : (f.height + 1) / 2;
    for (int y = 0; y < h; ++y) std::memcpy(frame->data[plane] + y * frame->linesize[plane], src + y * w, w);
    src += static_cast<size_t>(w) * h;
  }
}

void CopyOut(const AVFrame* frame, I420Frame& f) {
  f.width = frame->width;
  f.height = frame->height;
  const int cw = (f.width + 1) / 2, ch = (f.height + 1) / 2;
  f.data.resize(static_cast<size_t>(f.width) * f.height + 2 * static_cast<size_t>(cw) * ch);
  uint8_t* dst = f.data.data();
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane == 0 ? f.width : cw;
    const int h = plane == 0 ? f.height : ch;
    for (int y = 0; y < h; ++y) std::memcpy(dst + y * w, frame->data[plane] + y * frame->linesize[plane], w);
    dst += static_cast<size_t>(w) * h;
  }
}

}  // namespace

bool IsH263SourceFormat(int w, int h) {
  return (w == 128 && h == 96) || (w == 176 && h == 144) || (w == 352 && h == 288) || (w == 704 && h == 576) ||
         (w == 1408 && h == 1152);
}

// A coder's context with its frame and packet.
struct CoderState {
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  ~CoderState() {
    // Also cleans up when Open or the decoder's constructor gives up halfway, as the free
    // functions accept members that are still null.
    avcodec_free_context(&context);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
};
struct H263Encoder::Impl : CoderState {};

H263Encoder::H263Encoder() = default;
H263Encoder::~H263Encoder() = default;

bool H263Encoder::IsOpen() const { return impl_ != nullptr; }

bool H263Encoder::Open(const EncoderSettings& s) {
  Quiet();
  // The old coder goes first, so a failed Open leaves the encoder closed rather than running on
  // its former settings.
  impl_.reset();
  version2_ = !IsH263SourceFormat(s.width, s.height);
  const AVCodec* codec = avcodec_find_encoder(version2_ ? AV_CODEC_ID_H263P : AV_CODEC_ID_H263);
  if (codec == nullptr || s.width <= 0 || s.height <= 0 || s.framesPerSecond <= 0) return false;
  auto impl = std::make_unique<Impl>();
  AVCodecContext* c = impl->context = avcodec_alloc_context3(codec);
  c->width = s.width;
  c->height = s.height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = {1, s.framesPerSecond};
  c->framerate = {s.framesPerSecond, 1};
  c->bit_rate = s.bitRate;
  // A one-second buffer keeps the rate near the target from the first pictures on.
  c->rc_buffer_size = s.bitRate;
  c->rc_max_rate = s.bitRate;
  c->rc_initial_buffer_occupancy = s.bitRate * 3 / 4;
  c->gop_size = s.keyFrameInterval;
  // Without B-frames no picture waits for a later one, so Encode can ask for the packet right
  // after sending the frame.
  c->max_b_frames = 0;
  c->qmin = 2;
  // Clamped to 2-31, which also keeps qmax from falling below qmin: 0 becomes 2 and 40 becomes 31.
  c->qmax = s.maxQuantiser < 2 ? 2 : s.maxQuantiser > 31 ? 31 : s.maxQuantiser;
  c->thread_count = 1;
  av_opt_set_int(c->priv_data, "ps", s.payloadBytes, 0);
  if (version2_) av_opt_set_int(c->priv_data, "aic", 1, 0);
  if (avcodec_open2(c, codec, nullptr) < 0) return false;
  impl->frame = av_frame_alloc();
  impl->packet = av_packet_alloc();
  impl->frame->format = AV_PIX_FMT_YUV420P;
  impl->frame->width = s.width;
  impl->frame->height = s.height;
  if (av_frame_get_buffer(impl->frame, 0) < 0) return false;
  impl_ = std::move(impl);
  pts_ = 0;
  return true;
}

bool H263Encoder::Encode(const I420Frame& f, bool key, std::vector<uint8_t>& out, bool* isKey) {
  out.clear();
  if (!impl_ || f.width != impl_->context->width || f.height != impl_->context->height) return false;
  // The encoder may still hold a reference to the frame's buffer; in that case this moves the
  // frame to a buffer of its own before CopyIn overwrites it.
  if (av_frame_make_writable(impl_->frame) < 0) return false;
  CopyIn(f, impl_->frame);
  impl_->frame->pts = pts_++;
  impl_->frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (avcodec_send_frame(impl_->context, impl_->frame) < 0) return false;
  int r = avcodec_receive_packet(impl_->context, impl_->packet);
  // Getting no packet counts as success: out stays empty and isKey is not written.
  if (r == AVERROR(EAGAIN)) return true;
  if (r < 0) return false;
  out.assign(impl_->packet->data, impl_->packet->data + impl_->packet->size);
  if (isKey != nullptr) *isKey = (impl_->packet->flags & AV_PKT_FLAG_KEY) != 0;
  av_packet_unref(impl_->packet);
  return true;
}

struct H263Decoder::Impl : CoderState {};

H263Decoder::H263Decoder() {
  Quiet();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H263);
  if (codec == nullptr) return;
  auto impl = std::make_unique<Impl>();
  impl->context = avcodec_alloc_context3(codec);
  // The decoder checks its buffers' size, rows rounded up to its alignment: room for that, and still
  // far below the next larger picture format.
  impl->context->max_pixels = (kMaxDecodeWidth + 64) * (kMaxDecodeHeight + 64);
  // Frame threading would delay output, and Decode expects the picture right after its packet.
  impl->context->thread_count = 1;
  if (avcodec_open2(impl->context, codec, nullptr) < 0) return;
  impl->frame = av_frame_alloc();
  impl->packet = av_packet_alloc();
  impl_ = std::move(impl);
}

H263Decoder::~H263Decoder() = default;

bool H263Decoder::Decode(const uint8_t* data, size_t size, I420Frame& out, bool* isKey) {
  if (!impl_ || data == nullptr || size == 0 || size > (1u << 20)) return false;
  // av_new_packet adds the padding that the decoder may read past the data, which the caller's
  // buffer need not have.
  if (av_new_packet(impl_->packet, static_cast<int>(size)) < 0) return false;
  std::memcpy(impl_->packet->data, data, size);
  int r = avcodec_send_packet(impl_->context, impl_->packet);
  av_packet_unref(impl_->packet);
  if (r < 0) return false;
  if (avcodec_receive_frame(impl_->context, impl_->frame) < 0) return false;
  const AVFrame* f = impl_->frame;
  // max_pixels limits only the area and leaves slack, so 368x288 passes it and is refused here.
  // Pictures decoded with errors are refused too, before out is touched.
  const bool ok = f->format == AV_PIX_FMT_YUV420P && f->width > 0 && f->height > 0 && f->width <= kMaxDecodeWidth &&
                  f->height <= kMaxDecodeHeight && (f->decode_error_flags == 0) && !(f->flags & AV_FRAME_FLAG_CORRUPT);
  if (ok) {
    CopyOut(f, out);
    if (isKey != nullptr) *isKey = f->key_frame != 0;
  }
  av_frame_unref(impl_->frame);
  return ok;
}

}  // namespace zqv
