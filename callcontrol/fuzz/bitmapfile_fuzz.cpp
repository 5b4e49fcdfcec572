// The picture loader's reader of a whole bitmap file: whatever it accepts lies within the input.
#include <cstddef>
#include <cstdint>

#include "../bitmapfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cfx::BitmapFileLayout layout;
  int want = size > 0 ? data[size - 1] % 3 : 0;  // sometimes ask for a size
  if (cfx::ParseBitmapFile(data, size, want, want, layout) == 0) {
    if (layout.bitsOffset + layout.imageSize > size) __builtin_trap();
    volatile uint8_t sum = 0;
    for (uint64_t i = 0; i < layout.imageSize; ++i) sum = static_cast<uint8_t>(sum + data[layout.bitsOffset + i]);
    for (uint32_t i = 0; i < layout.headerLength; ++i) sum = static_cast<uint8_t>(sum + data[14 + i]);
  }
  return 0;
}
