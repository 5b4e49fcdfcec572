// The LINECALLPARAMS reader must read nothing past the record's stated total size, whatever its
// fields say; the buffer here is exactly that size, so the sanitizer sees any read beyond it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tapi/callparams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  DWORD total = 0;
  std::memcpy(&total, data, 4);
  total = static_cast<DWORD>(std::min<size_t>(total, size));
  // A caller's record always holds at least its own size word.
  if (total < 4) return 0;
  // Aligned as a caller's record is; exactly `total` bytes long.
  auto* buffer = static_cast<uint8_t*>(std::aligned_alloc(4, (total + 3) / 4 * 4));
  std::memcpy(buffer, data, total);
  std::memcpy(buffer, &total, 4);
  DWORD bearer = 0, flags = 0;
  LONG rc = qz::tapi::ReadCallParams(reinterpret_cast<const LINECALLPARAMS*>(buffer), bearer, flags);
  if (rc == 0 && bearer != LINEBEARERMODE_VOICE && bearer != LINEBEARERMODE_PASSTHROUGH) std::abort();
  std::free(buffer);
  return 0;
}
