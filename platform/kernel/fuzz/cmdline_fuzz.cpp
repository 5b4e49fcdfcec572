// Command-line splitting must take any bytes and give arguments made only of the input's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kernel/cmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const auto args = qz::SplitCommandLine(line);
  if (args.empty()) std::abort();
  size_t total = 0;
  for (const auto& a : args) total += a.size();
  if (total > size) std::abort();  // nothing is invented: quotes and backslashes only shrink
  return 0;
}
