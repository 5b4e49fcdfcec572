// Clips reach the animation control from files and resource modules: whatever the bytes, the reader
// stays inside them, and what it accepts is a whole, consistent clip with, at most, PCM sound.
#include <cstdint>
#include <cstdlib>

#include "user/commctl_avi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace avi = qz::user::avi;
  avi::Clip clip;
  const avi::Result r = avi::Read(data, size, clip);
  if (r != avi::Result::Ok) {
    if (!clip.frames.empty()) std::abort();
    return 0;
  }
  const size_t frameBytes = static_cast<size_t>(clip.stride) * static_cast<size_t>(clip.height);
  if (clip.width <= 0 || clip.height <= 0 || clip.width > avi::kMaxSide || clip.height > avi::kMaxSide ||
      clip.stride % 4 != 0 || clip.stride < clip.width || clip.frameMs == 0 || clip.frames.empty() ||
      clip.frames.size() > avi::kMaxFrames || clip.colours < 1 || clip.colours > 256) {
    std::abort();
  }
  for (const auto& f : clip.frames) {
    if (f.size() != frameBytes) std::abort();
  }
  // A sound stream is kept only as PCM the renderer can take, within the clip's bounds.
  if (clip.soundChannels == 0) {
    if (!clip.sound.empty() || clip.soundRate != 0 || clip.soundBits != 0) std::abort();
  } else if (clip.soundChannels > 2 || clip.soundRate <= 0 || clip.soundRate > 192000 ||
             (clip.soundBits != 8 && clip.soundBits != 16) || clip.sound.size() > avi::kMaxDecodedBytes) {
    std::abort();
  }
  // The same bytes as one run-length frame of a small picture.
  uint8_t pixels[16 * 8] = {};
  (void)avi::DecodeRle8(data, size, 13, 8, 16, pixels);
  return 0;
}
