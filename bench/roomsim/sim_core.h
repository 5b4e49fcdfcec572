// The echo-canceller core and the noise reducer set up for the room simulation and the benchmarks, as
// the echo-canceller interface sets them up: memory from a plain host memory object, settings from a
// table of text values, 16-bit blocks converted to floats and back.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/core.h"
#include "core/core_config.h"
#include "host/host_services.h"
#include "host/testing/heap_memory.h"
#include "nr/noise_reducer.h"

namespace roomsim {

using HeapMemory = hwdsp::testing::HeapMemory;

// Text settings by name; unknown names read as missing.
class TableConfig final : public hwdsp::ConfigSource {
 public:
  explicit TableConfig(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  bool ReadText(const char* name, char* buffer, size_t capacity) override;
  void DebugPrint(const char*) override {}

 private:
  std::map<std::string, std::string> values_;
};

// One core (interface mode 3: full-duplex gains, enabled) and, optionally, the noise reducer after it.
class CoreUnit {
 public:
  static constexpr int kBlock = 60;
  CoreUnit(const std::map<std::string, std::string>& settings, bool withNoiseReducer);
  ~CoreUnit();
  CoreUnit(const CoreUnit&) = delete;
  CoreUnit& operator=(const CoreUnit&) = delete;

  bool ok() const { return ok_; }
  // One receive block: `out` is what the loudspeaker plays.
  void Receive(const int16_t* in, int16_t* out);
  // One send block with its reference: `out` is the send output (after the noise reducer when used).
  void Send(const int16_t* mic, const int16_t* ref, int16_t* out);
  // The delay query after the send block.
  int DelayShift();

 private:
  HeapMemory memory_;
  hwdsp::AecCoreRecord rec_;
  void* state_ = nullptr;
  float taps_[hwdsp::CoreTapFloats(kBlock)] = {};
  float tailTaps_[hwdsp::CoreTailTapFloats(kBlock)] = {};
  hwdsp::NoiseReducer* nr_ = nullptr;
  bool ok_ = false;
};

// The noise reducer alone on 16-bit blocks.
class NoiseReducerUnit {
 public:
  NoiseReducerUnit();
  ~NoiseReducerUnit();
  NoiseReducerUnit(const NoiseReducerUnit&) = delete;
  NoiseReducerUnit& operator=(const NoiseReducerUnit&) = delete;
  bool ok() const { return nr_ != nullptr; }
  void Process(int16_t* block, int count);

 private:
  HeapMemory memory_;
  hwdsp::NoiseReducer* nr_ = nullptr;
};

}  // namespace roomsim
