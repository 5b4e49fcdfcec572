// The one sample clock the stand-in capture and render pins run on: time counted in samples at 8000 Hz,
// moved only by the host. Each device on it says when its next event is due (a capture request filled,
// a render request played out, a completion that comes late) and is run at that time, so a stream of
// any length costs no real time and comes out the same on every run.
//
// Between events the clock waits on the platform clock for the span that passed (at least 1 ms), so
// under virtual time (qz::ClockMode::Virtual) the driver's own threads finish what an event started
// before the next one comes, and the platform clock follows the sample clock; under real time the
// stream runs at real speed.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace kshost {

inline constexpr uint32_t kSampleRate = 8000;
inline constexpr uint64_t kNoEvent = UINT64_MAX;

// A device the clock runs. Called only from the thread that advances the clock.
class ClockedDevice {
 public:
  virtual ~ClockedDevice() = default;
  // The sample time of the device's next event, kNoEvent when none is pending.
  virtual uint64_t NextEvent() = 0;
  // Time has come to `now`: produce, consume and complete what is due by then.
  virtual void AdvanceTo(uint64_t now) = 0;
};

class SampleClock {
 public:
  uint64_t now() const;
  void Attach(ClockedDevice* device);
  void Detach(ClockedDevice* device);
  // Moves time on by `samples`, running every event due up to the new time, in time order; what they
  // started has finished when it returns.
  void Advance(uint64_t samples);

 private:
  void Settle(uint64_t to);

  mutable std::mutex mutex_;
  uint64_t now_ = 0;
  uint64_t platformMs_ = 0;  // what the clock has waited on the platform clock so far
  std::vector<ClockedDevice*> devices_;
};

}  // namespace kshost
