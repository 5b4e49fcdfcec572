// The simulated sound card's signals: a tone source for the microphone and a measuring sink for the
// speaker. Pure C++ with no platform dependency: both are fed sample counts by their owner and never
// read a clock, so the wave devices and the telephone exchange drive them on their own time.
// Samples are 16-bit signed, mono.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qz::sound {

// A sine tone of a set frequency and peak level; level 0 is silence. The phase runs on across calls,
// so blocks of any size join into one continuous tone.
class ToneSource {
 public:
  ToneSource(uint32_t sampleRate, double frequency, int level);
  void Fill(int16_t* out, size_t count);
  // Lets `count` samples pass unheard: the tone runs on as if they had been made.
  void Skip(size_t count) { made_ += count; }
  uint64_t SamplesMade() const { return made_; }

 private:
  uint32_t rate_;
  double frequency_;
  int level_;
  uint64_t made_ = 0;
};

// What a sink has heard: every sample counted, and the level and tone frequency of the most recent
// window of samples.
struct Measurement {
  uint64_t samples = 0;
  int peak = 0;          // largest magnitude in the window
  double rms = 0;        // in the window
  double frequency = 0;  // the window's tone, from its rising zero crossings; 0 when there is none
};

class MeasuringSink {
 public:
  // `window` samples (at least 16) are kept for the level and frequency.
  explicit MeasuringSink(uint32_t sampleRate, size_t window = 4000);
  void Feed(const int16_t* samples, size_t count);
  Measurement Measure() const;
  void Reset();

 private:
  uint32_t rate_;
  std::vector<int16_t> ring_;
  size_t next_ = 0;
  size_t filled_ = 0;
  uint64_t total_ = 0;
};

}  // namespace qz::sound
