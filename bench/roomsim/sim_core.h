// The echo-canceller core set up for the room simulation and the benchmarks, as the echo-canceller
// interface sets it up: memory from a plain host memory object, settings from a
// table of text values, 16-bit blocks converted to floats and back.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/core.h"
#include "core/core_config.h"
#include "host/host_services.h"

namespace roomsim {

// Zero-filled memory from the C heap; the only interface it answers is its own.
class HeapMemory final : public hwdsp::IHostMemory {
 public:
  HRESULT QueryInterface(const GUID& iid, void** out) override;
  ULONG AddRef() override { return 0; }
  ULONG Release() override { return 0; }
  void* Alloc(SIZE_T size) override;
  void* Realloc(void*, SIZE_T) override { return nullptr; }
  HRESULT Free(void* block) override;
  SIZE_T GetSize(void*) override { return 0; }
  int DidAlloc(void*) override { return 0; }
  HRESULT HeapMinimize() override { return 0; }
};

// Text settings by name; unknown names read as missing.
class TableConfig final : public hwdsp::ConfigSource {
 public:
  explicit TableConfig(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  bool ReadText(const char* name, char* buffer, size_t capacity) override;
  void DebugPrint(const char*) override {}

 private:
  std::map<std::string, std::string> values_;
};

// One core (interface mode 3: full-duplex gains, enabled).
class CoreUnit {
 public:
  static constexpr int kBlock = 60;
  explicit CoreUnit(const std::map<std::string, std::string>& settings);
  ~CoreUnit();
  CoreUnit(const CoreUnit&) = delete;
  CoreUnit& operator=(const CoreUnit&) = delete;

  bool ok() const { return ok_; }
  // One receive block: `out` is what the loudspeaker plays.
  void Receive(const int16_t* in, int16_t* out);
  // One send block with its reference: `out` is the send output.
  void Send(const int16_t* mic, const int16_t* ref, int16_t* out);
  // The delay query after the send block.
  int DelayShift();

 private:
  HeapMemory memory_;
  hwdsp::AecCoreRecord rec_;
  void* state_ = nullptr;
  float taps_[hwdsp::kCorePartitions * kBlock] = {};
  float tailTaps_[hwdsp::kCorePartitions * (128 - kBlock)] = {};
  bool ok_ = false;
};

}  // namespace roomsim
