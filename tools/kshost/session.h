// The driver in a graph, as a client uses it: loaded, its settings written into its service key, the
// filter open with its four pins (1 and 2 connected to the stand-in capture and render pins, all on
// one sample clock), far-end audio written into pin 3 and echo-cancelled microphone audio read from
// pin 0, several requests in flight each way. What the kshost command runs and the end-to-end tests
// drive. Run it under virtual time (qz::ClockMode::Virtual), so streaming costs no real time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client_stream.h"
#include "kshost.h"
#include "sample_clock.h"
#include "sample_source.h"

namespace kshost {

struct SessionOptions {
  std::string driverFile;
  std::string service = "hushwell";
  // Service-key values written before the open: the frame's 32-bit values as REG_DWORD (decimal or
  // 0x hex), every other name as text.
  std::vector<std::pair<std::string, std::string>> config;
  // Echo-canceller mode set through the vendor property after every start.
  std::optional<DWORD> mode;
  Jitter captureJitter{1, 0};
  Jitter renderJitter{2, 0};
  size_t requestSamples = 240;  // one allocator frame, 30 ms
  int inFlight = 3;             // requests out on each of pins 0 and 3
  uint64_t step = 60;           // clock samples per pump step
  unsigned channels = 1;
  // Whether what came out of pin 0 and what the render pin played are kept (for out() and played()).
  bool keep = true;
  // Called once the driver is loaded, before its filter is opened.
  std::function<void(Host&)> onLoad;
};

// What the driver's ring did, as kshost saw it: underflows from the driver's trace of ring events,
// overflows from its ring statistics block around each write.
struct RingEvents {
  uint64_t underflows = 0;
  uint64_t overflows = 0;
  uint64_t refusedShifts = 0;  // delay shifts the ring could not make, from the same trace
  bool traced = false;         // the trace was there to count underflows from
};

class Session {
 public:
  explicit Session(SessionOptions options);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // Checks a configuration entry: a name the driver reads, a REG_DWORD value that is a 32-bit number, a
  // text that the driver reads whole (16 characters at most) and a decimal number inside what the
  // setting can hold. Empty when it is fine, else why not (an unknown name lists the names).
  static std::string CheckConfig(const std::string& name, const std::string& value);

  // Load, settings, filter and pins. `mic` feeds the capture pin, `far` what is written into pin 3;
  // both must outlive the session's streaming.
  NTSTATUS Open(SampleSource* mic, SampleSource* far);
  // Stand-ins to RUN, then pins 1 and 2, then 3 and 0 through ACQUIRE and PAUSE; then the mode.
  NTSTATUS Start();
  // Pins 0 and 3 to STOP, then 1 and 2, then the stand-ins; what comes back is reaped.
  NTSTATUS Stop();
  // Keeps requests out on both pins while running and moves the clock by `samples` in steps.
  void Pump(uint64_t samples);
  // Pumps until `count` samples have come out of pin 0; false when `limit` clock samples pass first.
  bool PumpUntilOut(uint64_t count, uint64_t limit);
  // Closes the pins and the filter and unloads; the driver's leaked pool tags are kept in leaks(), and
  // the service key's values are as they were before the open. Every request sent must have finished
  // by the time the pins are closed (unfinished() tells how many had not).
  NTSTATUS Close();

  const std::vector<int16_t>& out() const { return out_; }
  // Samples that came out of pin 0, kept or not.
  uint64_t outCount() const { return outCount_; }
  uint64_t farWritten() const { return farWritten_; }
  RingEvents ring() const { return ring_; }
  // Requests of pins 0 and 3 that finished with each status, and those still out.
  uint64_t finishedWith(NTSTATUS status) const;
  size_t unfinished() const;
  uint64_t outOfOrder() const;
  const std::vector<std::pair<ULONG, size_t>>& leaks() const { return leaks_; }
  // The driver's ring statistics block as it stands (zeros without one): held, overflow count,
  // underflow samples, read calls, write calls, the last shift applied.
  std::array<ULONG, 6> RingStatistics();

  Host& host() { return host_; }
  SampleClock& clock() { return clock_; }
  HANDLE pin(ULONG id) const { return pins_[id]; }
  HANDLE filter() const { return filter_; }
  ClientStream* reads() { return reads_.get(); }
  ClientStream* writes() { return writes_.get(); }
  // The write sent next carries this many samples (then requestSamples again), for requests of
  // other sizes.
  void NextWriteSize(size_t samples) { nextWrite_ = samples; }

 private:
  NTSTATUS WriteConfig();
  NTSTATUS SetAllStates(KSSTATE state);
  void TopUp();
  void Reap();
  void CountUnderflows();
  void RestoreConfig();

  struct Saved {
    std::string name;
    bool existed;
    DWORD type;
    std::vector<BYTE> data;
  };

  SessionOptions options_;
  SampleClock clock_;
  Host host_;
  SampleSource* far_ = nullptr;
  HANDLE filter_ = nullptr;
  HANDLE pins_[4] = {};
  std::unique_ptr<ClientStream> reads_, writes_;
  bool running_ = false;
  bool loaded_ = false;
  bool installedKsIntf_ = false;
  size_t nextWrite_ = 0;
  std::vector<int16_t> out_;
  uint64_t outCount_ = 0;
  uint64_t farWritten_ = 0;
  std::vector<std::pair<NTSTATUS, uint64_t>> statuses_;
  RingEvents ring_;
  std::vector<std::pair<ULONG, size_t>> leaks_;
  std::vector<Saved> saved_;
  size_t unfinishedAtClose_ = 0;
};

}  // namespace kshost
