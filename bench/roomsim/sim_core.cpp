/*
 * Runs the echo-canceller core and the noise reducer on 16-bit blocks. The core's constructor
 * takes memory, reads settings and enables the core; each block then goes through receive, send
 * and the delay query, all sharing one core record. Samples are widened to float for the core and
 * rounded back afterwards.
 */
#include "sim_core.h"

#include <cstring>

#include "testing/room.h"

namespace roomsim {

// A value is copied whole with its terminating zero or not at all: "0" needs a capacity of 2, and
// with 1 the buffer stays untouched.
bool TableConfig::ReadText(const char* name, char* buffer, size_t capacity) {
  const auto it = values_.find(name);
  if (it == values_.end() || capacity == 0 || it->second.size() + 1 > capacity) return false;
  std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
  return true;
}

CoreUnit::CoreUnit(const std::map<std::string, std::string>& settings, bool withNoiseReducer) {
  TableConfig config(settings);
  state_ = memory_.Alloc(hwdsp::CoreStateSize(1));
  rec_.state = static_cast<hwdsp::AecCore*>(state_);
  rec_.coefficients = static_cast<float*>(memory_.Alloc(hwdsp::CoreRingSize(1)));
  rec_.spectra = static_cast<float*>(memory_.Alloc(hwdsp::CoreRingSize(1)));
  rec_.taps = taps_;
  rec_.tailTaps = tailTaps_;
  rec_.blockLength = kBlock;
  // The && chain keeps CoreInit from running unless all three allocations succeeded.
  ok_ = state_ != nullptr && rec_.coefficients != nullptr && rec_.spectra != nullptr &&
        hwdsp::CoreInit(&rec_, &config) == 0;
  if (!ok_) return;
  hwdsp::CoreSetSuppressionMode(&rec_, hwdsp::kCoreSuppressFullDuplex);
  hwdsp::CoreEnable(&rec_);
  if (withNoiseReducer) {
    if (hwdsp::NrCreate(&memory_, &nr_, nullptr) != hwdsp::kNrOk ||
        hwdsp::NrControl(nr_, hwdsp::kNrModeActive) != hwdsp::kNrOk) {
      ok_ = false;
    }
  }
}

CoreUnit::~CoreUnit() {
  if (nr_ != nullptr) hwdsp::NrDestroy(nr_);
  if (ok_) hwdsp::CoreDestroy(&rec_);
  memory_.Free(state_);
  memory_.Free(rec_.coefficients);
  memory_.Free(rec_.spectra);
}

void CoreUnit::Receive(const int16_t* in, int16_t* out) {
  float buf[kBlock];
  for (int i = 0; i < kBlock; ++i) buf[i] = in[i];
  hwdsp::CoreProcessReceive(&rec_, buf, buf);
  hwdsp::room::RoundTo16(buf, out, kBlock);
}

void CoreUnit::Send(const int16_t* mic, const int16_t* ref, int16_t* out) {
  float r[kBlock], m[kBlock];
  for (int i = 0; i < kBlock; ++i) {
    r[i] = ref[i];
    m[i] = mic[i];
  }
  // The reference must be in place before the send block is processed in m.
  hwdsp::CoreSetReference(&rec_, r);
  hwdsp::CoreProcessSend(&rec_, m, m);
  hwdsp::CoreAdapt(&rec_);
  hwdsp::room::RoundTo16(m, out, kBlock);
  // The reducer works in place on the already rounded samples.
  if (nr_ != nullptr) hwdsp::NrProcess(nr_, out, out, kBlock, nullptr);
}

int CoreUnit::DelayShift() {
  int32_t shift = 0;
  hwdsp::CoreTrackDelay(&rec_, 0, &shift);
  return shift;
}

NoiseReducerUnit::NoiseReducerUnit() {
  if (hwdsp::NrCreate(&memory_, &nr_, nullptr) != hwdsp::kNrOk ||
      hwdsp::NrControl(nr_, hwdsp::kNrModeActive) != hwdsp::kNrOk) {
    // A reducer that was created but not activated is destroyed here; the null makes ok() false
    // and prevents a second destroy.
    if (nr_ != nullptr) hwdsp::NrDestroy(nr_);
    nr_ = nullptr;
  }
}

NoiseReducerUnit::~NoiseReducerUnit() {
  if (nr_ != nullptr) hwdsp::NrDestroy(nr_);
}

void NoiseReducerUnit::Process(int16_t* block, int count) {
  if (nr_ != nullptr) hwdsp::NrProcess(nr_, block, block, count, nullptr);
}

}  // namespace roomsim
