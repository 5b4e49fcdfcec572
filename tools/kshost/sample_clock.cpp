#include "sample_clock.h"

#include <algorithm>

#include "kernel/sync.h"

namespace kshost {

uint64_t SampleClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void SampleClock::Attach(ClockedDevice* device) {
  std::lock_guard lock(mutex_);
  if (std::find(devices_.begin(), devices_.end(), device) == devices_.end()) devices_.push_back(device);
}

void SampleClock::Detach(ClockedDevice* device) {
  std::lock_guard lock(mutex_);
  std::erase(devices_, device);
}

void SampleClock::Settle(uint64_t to) {
  // Whole milliseconds of the sample time, but never a wait of 0: a zero wait lets no other thread
  // finish under virtual time.
  const uint64_t wanted = to * 1000 / kSampleRate;
  const uint64_t ms = wanted > platformMs_ ? wanted - platformMs_ : 1;
  Sleep(static_cast<DWORD>(ms));
  platformMs_ += ms;
}

void SampleClock::Advance(uint64_t samples) {
  std::vector<ClockedDevice*> devices;
  uint64_t now;
  {
    std::lock_guard lock(mutex_);
    devices = devices_;
    now = now_;
  }
  const uint64_t target = now + samples;
  const auto nextEvent = [&] {
    uint64_t next = kNoEvent;
    for (ClockedDevice* d : devices) next = std::min(next, d->NextEvent());
    return next;
  };
  bool ran = false;
  for (int sameTime = 0; sameTime < 64;) {
    const uint64_t next = std::max(std::min(nextEvent(), target), now);
    // What the last visit started finishes before time moves on.
    if (ran && next > now) Settle(next);
    sameTime = next == now && ran ? sameTime + 1 : 0;
    now = next;
    {
      std::lock_guard lock(mutex_);
      now_ = now;
    }
    for (ClockedDevice* d : devices) d->AdvanceTo(now);
    ran = true;
    if (now == target && nextEvent() > target) break;
  }
  Settle(target);
}

}  // namespace kshost
