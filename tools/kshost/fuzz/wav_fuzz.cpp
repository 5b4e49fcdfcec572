// WAVE files come from anyone: whatever the bytes, the reader stays inside them, and what it accepts
// writes back out and reads again as the same samples.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<int16_t> samples;
  std::string error;
  kshost::WavFormat format;
  if (!kshost::ParseWav({data, size}, &samples, &error, &format)) {
    if (error.empty()) std::abort();
    return 0;
  }
  std::vector<int16_t> again;
  if (!kshost::ParseWav(kshost::MakeWav(samples), &again, &error) || again != samples) std::abort();
  return 0;
}
