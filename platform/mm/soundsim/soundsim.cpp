#include "mm/soundsim/soundsim.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qz::sound {

namespace {
constexpr double kTwoPi = 6.283185307179586;
}

ToneSource::ToneSource(uint32_t sampleRate, double frequency, int level)
    : rate_(sampleRate ? sampleRate : 1), frequency_(frequency), level_(std::clamp(level, 0, 32767)) {}

void ToneSource::Fill(int16_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i, ++made_) {
    if (level_ == 0 || frequency_ <= 0) {
      out[i] = 0;
      continue;
    }
    // The phase from the sample number itself, reduced per period, so no error builds up over hours.
    const double periods = std::fmod(static_cast<double>(made_) * frequency_ / rate_, 1.0);
    out[i] = static_cast<int16_t>(std::lround(level_ * std::sin(kTwoPi * periods)));
  }
}

MeasuringSink::MeasuringSink(uint32_t sampleRate, size_t window)
    : rate_(sampleRate ? sampleRate : 1), ring_(std::max<size_t>(window, 16)) {}

void MeasuringSink::Feed(const int16_t* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    ring_[next_] = samples[i];
    next_ = (next_ + 1) % ring_.size();
  }
  filled_ = std::min(ring_.size(), filled_ + count);
  total_ += count;
}

void MeasuringSink::Reset() {
  next_ = 0;
  filled_ = 0;
  total_ = 0;
}

Measurement MeasuringSink::Measure() const {
  Measurement m;
  m.samples = total_;
  if (filled_ == 0) return m;
  std::vector<int> w(filled_);
  const size_t start = (next_ + ring_.size() - filled_) % ring_.size();
  double sum = 0;
  for (size_t i = 0; i < filled_; ++i) {
    w[i] = ring_[(start + i) % ring_.size()];
    m.peak = std::max(m.peak, std::abs(w[i]));
    sum += static_cast<double>(w[i]) * w[i];
  }
  m.rms = std::sqrt(sum / static_cast<double>(filled_));
  if (m.peak < 4) return m;
  // A rising crossing counts only after the signal has been clearly below zero, so coding noise around
  // zero adds none; its position is interpolated between the samples around it.
  const int hysteresis = m.peak / 4;
  bool armed = false;
  int crossings = 0;
  double first = 0;
  double last = 0;
  for (size_t i = 1; i < filled_; ++i) {
    if (w[i - 1] < -hysteresis) armed = true;
    if (armed && w[i - 1] < 0 && w[i] >= 0) {
      const double t = static_cast<double>(i - 1) + static_cast<double>(-w[i - 1]) / (w[i] - w[i - 1]);
      if (crossings == 0) first = t;
      last = t;
      ++crossings;
      armed = false;
    }
  }
  if (crossings >= 2 && last > first) m.frequency = (crossings - 1) * static_cast<double>(rate_) / (last - first);
  return m;
}

}  // namespace qz::sound
