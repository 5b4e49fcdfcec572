// For tests only: an observer that sees every call the echo-canceller interface serves, in the order
// the calls reach the core, with the 16-bit blocks they were handed. Each notification comes under the
// instance's lock, before the call's processing (the delay shift after it). No observer is set unless
// a test sets one; with none, each call costs one load and a branch.
#pragma once

#include <cstdint>

#include "base/wintypes.h"

namespace hwframe {

class AecBlockObserver {
 public:
  virtual ~AecBlockObserver() = default;
  virtual void Receive(const int16_t* in, ULONG count) = 0;
  virtual void Send(const int16_t* mic, const int16_t* ref, ULONG count) = 0;
  virtual void DelayShift(int resetRequest, int32_t shift) = 0;
  virtual void ModeSet(DWORD mode, HRESULT result) = 0;
  virtual void Reset() = 0;
};

// Null stops the notifications. Set it while no interface call is running.
void AecSetBlockObserver(AecBlockObserver* observer);

}  // namespace hwframe
