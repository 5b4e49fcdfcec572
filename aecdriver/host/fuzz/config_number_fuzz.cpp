// Settings text comes from the registry, which anyone with administrator rights writes: whatever the
// bytes, the parser stays in bounds and gives a finite number that fits a float.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/config_number.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const double value = hwdsp::ParseConfigNumber(text);
  if (!std::isfinite(value)) std::abort();
  if (!std::isfinite(hwdsp::ConfigNumberToFloat(value))) std::abort();
  return 0;
}
