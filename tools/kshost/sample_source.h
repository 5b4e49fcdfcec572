// Where a stand-in capture pin's microphone samples come from: mono 16-bit samples, read in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kshost {

class SampleSource {
 public:
  virtual ~SampleSource() = default;
  // The next `count` samples.
  virtual void Read(int16_t* out, size_t count) = 0;
};

// A recording: its samples, then silence.
class BufferSource : public SampleSource {
 public:
  explicit BufferSource(std::vector<int16_t> samples) : samples_(std::move(samples)) {}
  void Read(int16_t* out, size_t count) override {
    for (size_t i = 0; i < count; ++i) out[i] = next_ < samples_.size() ? samples_[next_++] : 0;
    read_ += count;
  }
  // Samples handed out so far, the silence after the end included.
  uint64_t read() const { return read_; }
  bool exhausted() const { return next_ >= samples_.size(); }

 private:
  std::vector<int16_t> samples_;
  size_t next_ = 0;
  uint64_t read_ = 0;
};

// Sample n is generate(n).
class GeneratorSource : public SampleSource {
 public:
  explicit GeneratorSource(std::function<int16_t(uint64_t)> generate) : generate_(std::move(generate)) {}
  void Read(int16_t* out, size_t count) override {
    for (size_t i = 0; i < count; ++i) out[i] = generate_(index_++);
  }
  uint64_t read() const { return index_; }

 private:
  std::function<int16_t(uint64_t)> generate_;
  uint64_t index_ = 0;
};

// A counter ramp that never reads 0, so silence the driver adds stands out: 1, 2, ..., 32767, 1, ...
inline int16_t RampSample(uint64_t n) { return static_cast<int16_t>(1 + n % 32767); }

}  // namespace kshost
