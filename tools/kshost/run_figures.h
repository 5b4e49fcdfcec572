// The figures of a run's summary: the microphone against what the driver gave back, block by block
// (60 samples), with each block's talk state as the echo canceller's own talk detection sees the
// recording.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kshost {

struct RunFigures {
  double erle = 0;              // microphone energy over output energy, the whole run, dB
  double farOnlyReduction = 0;  // the same over the blocks where only the far end talks
  uint64_t farOnlyBlocks = 0;
  double nearChange = 0;  // output energy over microphone energy where the near end talks, dB
  uint64_t nearBlocks = 0;
  uint64_t zeroSamples = 0;  // output samples exactly 0, after the driver's leading silence
  size_t delay = 0;          // the driver's delay found, in samples (a whole number of blocks)
};

// `out` holds the driver's output, its own delay first; `settings` are the run's driver settings (the
// core's among them tune the talk detection as they tune the driver's).
RunFigures MeasureRun(const std::vector<int16_t>& mic, const std::vector<int16_t>& far, const std::vector<int16_t>& out,
                      const std::vector<std::pair<std::string, std::string>>& settings);

}  // namespace kshost
