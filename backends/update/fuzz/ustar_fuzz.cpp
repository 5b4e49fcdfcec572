// The package's archive comes from the update server (after its hash was checked, but the reader does
// not rely on that): whatever its bytes, every entry it accepts is a safe relative path whose data lie
// inside the archive.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backends/update/update_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string archive(reinterpret_cast<const char*>(data), size);
  const auto entries = qzupdate::ReadUstar(archive);
  if (!entries) return 0;
  for (const auto& e : *entries) {
    if (e.offset > archive.size() || e.size > archive.size() - e.offset) std::abort();
    if (e.path.empty() || e.path.front() == '/' || e.path.find("..") == 0 || e.path.find('\\') != std::string::npos)
      std::abort();
  }
  return 0;
}
