// Icon and cursor images come from resource modules: whatever their bytes, the decoder stays within
// them and what it accepts has the sides and pixel counts it claims.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "user/icon_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so a read past them is caught by the sanitizer.
  std::vector<uint8_t> bytes(data, data + size);
  auto p = qz::user::icons::DecodeIconImage(bytes);
  if (!p) return 0;
  const size_t n = static_cast<size_t>(p->width) * static_cast<size_t>(p->height);
  if (p->width < 1 || p->height < 1 || p->width > qz::user::icons::kMaxSide || p->height > qz::user::icons::kMaxSide ||
      p->colour.size() != n || p->transparent.size() != n)
    std::abort();
  for (uint32_t c : p->colour)
    if (c > 0xFFFFFFu) std::abort();
  return 0;
}
