/*
 * Decodes a single JPEG image to packed RGB with a fresh codec context on each call, so nothing
 * carries over between frames. libavcodec gives the picture in whatever pixel format the JPEG data
 * uses, and swscale turns that into RGB24 at the same size. The output is written only once
 * decoding and the scaler setup have succeeded.
 */
#include "core/mjpeg.h"

#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace zqv {

bool DecodeMjpeg(const uint8_t* data, size_t size, RgbImage& out) {
  if (data == nullptr || size == 0 || size > (64u << 20)) return false;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  if (codec == nullptr) return false;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool ok = false;
  if (c != nullptr && packet != nullptr && frame != nullptr) {
    c->max_pixels = int64_t{kMaxDimension} * kMaxDimension;
    c->thread_count = 1;
    if (avcodec_open2(c, codec, nullptr) == 0 && av_new_packet(packet, static_cast<int>(size)) == 0) {
      std::memcpy(packet->data, data, size);
      // max_pixels bounds only the area: 8192x1024 stays under it, so each side is checked as
      // well.
      if (avcodec_send_packet(c, packet) == 0 && avcodec_receive_frame(c, frame) == 0 && frame->width > 0 &&
          frame->height > 0 && frame->width <= kMaxDimension && frame->height <= kMaxDimension) {
        SwsContext* s = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                       frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr,
                                       nullptr);
        if (s != nullptr) {
          out.width = frame->width;
          out.height = frame->height;
          out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
          uint8_t* dst[1] = {out.rgb.data()};
          const int stride[1] = {out.width * 3};
          sws_scale(s, frame->data, frame->linesize, 0, frame->height, dst, stride);
          sws_freeContext(s);
          ok = true;
        }
      }
    }
  }
  // Success and failure both end here; the free functions accept null, so a failed allocation
  // needs no case of its own.
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&c);
  return ok;
}

}  // namespace zqv
