// The mixer's shared state file as another process (or a damaged file) may leave it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mm/mixer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto state = qz::mm::ReadMixerState(data, size);
  if (!state) return 0;
  // What was read writes back to the same bytes but for anything after the fields.
  uint8_t again[qz::mm::kMixerStateSize];
  qz::mm::WriteMixerState(*state, again, sizeof again);
  const auto reread = qz::mm::ReadMixerState(again, sizeof again);
  if (!reread || std::memcmp(reread->values, state->values, sizeof state->values) != 0) std::abort();
  return 0;
}
