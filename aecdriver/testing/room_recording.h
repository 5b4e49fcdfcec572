// A room's signals recorded ahead of time, so a timed loop runs only the code it measures.
#pragma once

#include <cstdint>
#include <vector>

#include "testing/room.h"

namespace hwdsp::room {

struct RoomRecording {
  static constexpr int kBlocks = 1333;  // 10 s
  // Per block: the far-end signal, the reference the room hands back for it, and the microphone.
  std::vector<float> far, reference, mic;

  explicit RoomRecording(const RoomConfig& config = {})
      : far(kBlocks * kBlock), reference(kBlocks * kBlock), mic(kBlocks * kBlock) {
    Room r(config);
    for (int b = 0; b < kBlocks; ++b) {
      int16_t f[kBlock], m[kBlock], x[kBlock];
      r.NextFarEnd(f);
      r.Play(f, m, x);
      for (int i = 0; i < kBlock; ++i) {
        far[b * kBlock + i] = f[i];
        reference[b * kBlock + i] = x[i];
        mic[b * kBlock + i] = m[i];
      }
    }
  }
};

}  // namespace hwdsp::room
