// The core and the noise reducer driven through their own calls, in blocks of 60 16-bit samples, with
// each echo-canceller mode's actions typed from the mode table: 2 reset, switched gains, enable; 3
// full-duplex gains, enable; 4 reset, disable (then level-only processing, and the caller's samples
// pass); 10 reset, no subtraction, enable. Tests compare the interface and the driver with it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/core.h"
#include "core/core_config.h"
#include "host/testing/fake_host.h"
#include "nr/noise_reducer.h"
#include "testing/room.h"

namespace hwdsp::testing {

class DirectPath {
 public:
  // Made in the state the interface creates them in from the same settings: mode 4, the noise
  // reducer active unless "AEC_Use_NR_Capabilities" is "0".
  explicit DirectPath(const std::vector<std::pair<std::string, std::string>>& settings) {
    host_.AddKey(kTestKeyPath);
    for (const auto& [name, text] : settings) {
      host_.SetSetting(name, text);
      if (name == "AEC_Use_NR_Capabilities" && text == "0") useNr_ = false;
    }
    RegistryConfigSource source(&host_.Registry(), kTestKeyPath, &host_.Debug());
    state_ = host_.Memory().Alloc(CoreStateSize(1));
    rec_.state = static_cast<AecCore*>(state_);
    rec_.coefficients = static_cast<float*>(host_.Memory().Alloc(CoreRingSize(1)));
    rec_.spectra = static_cast<float*>(host_.Memory().Alloc(CoreRingSize(1)));
    rec_.taps = taps_;
    rec_.tailTaps = tailTaps_;
    rec_.blockLength = room::kBlock;
    ok_ = CoreInit(&rec_, &source) == 0;
    ok_ = NrCreate(host_.Services(), &nr_, nullptr) == 0 && ok_;
    SetMode(4);
    NrMode();
  }
  ~DirectPath() {
    NrDestroy(nr_);
    CoreDestroy(&rec_);
    host_.Memory().Free(state_);
    host_.Memory().Free(rec_.coefficients);
    host_.Memory().Free(rec_.spectra);
  }
  DirectPath(const DirectPath&) = delete;
  DirectPath& operator=(const DirectPath&) = delete;

  // Whether the core and the noise reducer were made.
  bool ok() const { return ok_; }

  // False for a mode the table lacks: nothing changes.
  bool SetMode(int mode) {
    switch (mode) {
      case 2:
        CoreReset(&rec_);
        CoreSetSuppressionMode(&rec_, 1);
        CoreEnable(&rec_);
        break;
      case 3:
        CoreSetSuppressionMode(&rec_, 0);
        CoreEnable(&rec_);
        break;
      case 4:
        CoreReset(&rec_);
        CoreDisable(&rec_);
        break;
      case 10:
        CoreReset(&rec_);
        CoreSetSuppressionMode(&rec_, 3);
        CoreEnable(&rec_);
        break;
      default:
        return false;
    }
    mode_ = mode;
    return true;
  }
  // The interface's reset: reports cleared, mode 4, the noise reducer started over. False when the
  // noise reducer refuses.
  bool Reset() {
    rec_.returnLossOk = rec_.talkCode = rec_.adaptationFlag = rec_.lastDelayShift = 0;
    CoreReset(&rec_);
    SetMode(4);
    const bool reset = NrReset(nr_) == 0;
    NrMode();
    return reset;
  }

  void Receive(const int16_t* in, int16_t* out) {
    float block[room::kBlock];
    for (int i = 0; i < room::kBlock; ++i) block[i] = in[i];
    if (mode_ == 4) {
      CoreMeasureReceive(&rec_, block);
      std::memcpy(out, in, sizeof(int16_t) * room::kBlock);
      return;
    }
    CoreProcessReceive(&rec_, block, block);
    room::RoundTo16(block, out, room::kBlock);
  }
  void Send(const int16_t* mic, const int16_t* ref, int16_t* out) {
    float m[room::kBlock], r[room::kBlock];
    for (int i = 0; i < room::kBlock; ++i) {
      m[i] = mic[i];
      r[i] = ref[i];
    }
    if (mode_ == 4) {
      CoreMeasureSend(&rec_, m);
      std::memcpy(out, mic, sizeof(int16_t) * room::kBlock);
      return;
    }
    CoreSetReference(&rec_, r);
    CoreProcessSend(&rec_, m, m);
    CoreAdapt(&rec_);
    room::RoundTo16(m, out, room::kBlock);
    NrProcess(nr_, out, out, room::kBlock, nullptr);
  }
  // The delay tracker after a send block; the shift it asks for (0 for none).
  int32_t TrackDelay(int resetRequest) {
    int32_t shift = 0;
    CoreTrackDelay(&rec_, resetRequest, &shift);
    if (shift != 0) rec_.lastDelayShift = shift;
    return shift;
  }

 private:
  void NrMode() { NrControl(nr_, useNr_ ? kNrModeActive : kNrModeBypass); }

  FakeHost host_;
  void* state_ = nullptr;
  AecCoreRecord rec_{};
  float taps_[CoreTapFloats(room::kBlock)] = {};
  float tailTaps_[CoreTailTapFloats(room::kBlock)] = {};
  NoiseReducer* nr_ = nullptr;
  bool useNr_ = true;
  bool ok_ = false;
  int mode_ = 4;
};

}  // namespace hwdsp::testing
