// H.263 through libavcodec: baseline ("h263") at the H.263 source formats, version 2 ("h263p", custom
// picture sizes, advanced intra coding) at any other size; one decoder reads both and refuses pictures
// larger than CIF before it allocates for them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace zqv {

// A picture in I420, top-down.
struct I420Frame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> data;  // Y, then U, then V
};

// True for 128x96, 176x144, 352x288, 704x576 and 1408x1152.
bool IsH263SourceFormat(int width, int height);

struct EncoderSettings {
  int width = 176;
  int height = 144;
  int bitRate = 19800;  // bits per second
  int framesPerSecond = 10;
  int keyFrameInterval = 100;
  int maxQuantiser = 31;    // 2-31; a quality setting lowers it
  int payloadBytes = 1200;  // GOBs start within each packet of this size
};

class H263Encoder {
 public:
  H263Encoder();
  ~H263Encoder();
  H263Encoder(const H263Encoder&) = delete;
  H263Encoder& operator=(const H263Encoder&) = delete;

  // False when libavcodec refuses the settings (a size neither coder takes).
  bool Open(const EncoderSettings& settings);
  bool IsOpen() const;
  bool UsesVersion2() const { return version2_; }
  // Codes one frame (settings' size); `key` asks for an intra picture. The coded picture goes into out
  // (empty when the encoder skipped the frame); isKey tells an intra picture.
  bool Encode(const I420Frame& frame, bool key, std::vector<uint8_t>& out, bool* isKey = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool version2_ = false;
  int64_t pts_ = 0;
};

inline constexpr int kMaxDecodeWidth = 352;
inline constexpr int kMaxDecodeHeight = 288;

class H263Decoder {
 public:
  H263Decoder();
  ~H263Decoder();
  H263Decoder(const H263Decoder&) = delete;
  H263Decoder& operator=(const H263Decoder&) = delete;

  // Decodes one complete picture; false (and out untouched) for anything it cannot read.
  bool Decode(const uint8_t* data, size_t size, I420Frame& out, bool* isKey = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zqv
