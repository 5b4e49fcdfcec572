// The manifest comes from the update server: whatever its bytes, it is read within its bounds, and what
// it gives back holds what the bounds promise.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backends/update/update_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto m = qzupdate::ParseManifest(text, "VELOR_QZ_SR_330_XYZ");
  if (m) {
    if (m->size == 0 || m->size > qzupdate::kMaxPackageBytes || m->packageUrl.size() > qzupdate::kMaxUrlChars)
      std::abort();
    for (uint32_t part : m->versionNumbers) {
      if (part > qzupdate::kMaxVersionPart) std::abort();
    }
  }
  (void)qzupdate::ParseVersion(text.substr(0, 64));
  return 0;
}
