// The processor text comes from the host: whatever it holds, the boot-time description stays in bounds,
// its text values are whole UTF-16 with a terminator, and its numbers are four bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "registry/bootkeys.h"
#include "registry/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto keys = qz::registry::BootKeysFrom(text);
  if (keys.size() < 2 || keys.size() > 3) std::abort();
  for (const auto& key : keys) {
    if (key.path.empty()) std::abort();
    for (const auto& value : key.values) {
      if (value.type == REG_SZ) {
        if (value.data.size() < 2 || value.data.size() % 2 != 0 || value.data.size() > 1024) std::abort();
        if (value.data[value.data.size() - 1] != 0 || value.data[value.data.size() - 2] != 0) std::abort();
      } else if (value.type == REG_DWORD) {
        if (value.data.size() != 4) std::abort();
      } else {
        std::abort();
      }
    }
  }
  return 0;
}
