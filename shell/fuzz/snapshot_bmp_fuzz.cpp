// The album's picture-file check: whatever it accepts lies within the bytes given, as a 320 x 240 file.
#include <cstddef>
#include <cstdint>

#include "shell/snapshot_bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool album : {false, true}) {
    cfx::BitmapFileLayout layout;
    if (snapshot::CheckPictureBytes(data, size, album, &layout) != 0) continue;
    if (layout.width != 320 || layout.height != 240 || layout.bitsOffset + layout.imageSize > size) __builtin_trap();
    if (album && (layout.bitCount != 24 || layout.compression != 0)) __builtin_trap();
    volatile uint8_t sum = 0;
    for (uint64_t i = 0; i < layout.imageSize; ++i) sum = static_cast<uint8_t>(sum + data[layout.bitsOffset + i]);
  }
  return 0;
}
