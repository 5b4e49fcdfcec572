// A pin of another filter, as the driver's pins 1 and 2 connect to it: a device of kshost's own,
// opened once.
//
// Left alone it records what it receives and completes it at once: properties with success (a state
// set is kept and a state get answers it; a data-format get answers the format given to SetFormat,
// when there is one), resets with success, stream requests with success and their headers as they
// came.
//
// Put on a sample clock (Stream), it behaves as sound hardware: the capture pin's microphone makes one
// sample per clock sample while the pin runs, into a FIFO of bounded size (the oldest samples go when
// nobody reads), and fills read requests from it in order; the render pin plays written requests one
// after the other at the clock's rate, keeps what it played, and counts the silence when it has nothing
// to play. Each request completes when its samples are in or played out, or later by a seeded random
// lateness of up to `maxLateSamples`, never out of order. Leaving RUN for STOP cancels what it holds
// and empties the FIFO; PAUSE holds everything where it is. Held requests can be cancelled.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "kernelmode/ks/ks.h"
#include "sample_clock.h"
#include "sample_source.h"

namespace kshost {

// One request a stand-in pin received.
struct Received {
  UCHAR majorFunction;
  ULONG ioControlCode;
  KSPROPERTY property;                   // for IOCTL_KS_PROPERTY
  std::vector<BYTE> data;                // a property's data (set), up to 256 bytes
  std::vector<KSSTREAM_HEADER> headers;  // for the stream controls, when not on a clock
};

struct Jitter {
  uint64_t seed = 1;
  uint32_t maxLateSamples = 0;
};

enum class PinRole { kCapture, kRender };

struct PinCounters {
  uint64_t completed = 0;       // stream requests completed with success
  uint64_t cancelled = 0;       // stream requests cancelled
  uint64_t samples = 0;         // sample frames delivered (capture) or played (render)
  uint64_t overrunSamples = 0;  // capture: microphone samples dropped from a full FIFO
  uint64_t silentSamples = 0;   // render: samples of silence played while running with nothing queued
};

class StandInPin : public ClockedDevice {
 public:
  explicit StandInPin(PinRole role = PinRole::kCapture) : role_(role) {}
  StandInPin(const StandInPin&) = delete;
  StandInPin& operator=(const StandInPin&) = delete;
  ~StandInPin() override;

  NTSTATUS Create(const char16_t* name);
  void Destroy();
  HANDLE handle() const { return handle_; }
  PFILE_OBJECT file() const { return file_; }
  std::vector<Received> received() const;
  KSSTATE state() const;
  // The format a data-format get answers; its channel count also shapes the samples streamed.
  void SetFormat(const KSDATAFORMAT_WAVEFORMATEX& format);

  // Streams on `clock` from now on; a capture pin reads its microphone from `source` (silence
  // without one). Call before requests arrive; the source must outlive the pin's streaming.
  void Stream(SampleClock* clock, const Jitter& jitter, SampleSource* source = nullptr,
              size_t fifoSamples = kSampleRate);
  // Render: whether played samples are kept (they are unless this says otherwise).
  void KeepPlayed(bool keep);
  // Render: every sample frame played so far, interleaved as the pin's format has it.
  std::vector<int16_t> played() const;
  // `count` values of it from `from` on (fewer when not played yet).
  std::vector<int16_t> played(size_t from, size_t count) const;
  PinCounters counters() const;
  // Stream requests held now.
  size_t held() const;
  // A device that stopped answering: stream requests that come from now on are held without a cancel
  // routine, whatever the clock does, until Answer completes them (successful, as they are).
  void Stall();
  void Answer();

  uint64_t NextEvent() override;
  void AdvanceTo(uint64_t now) override;

 private:
  struct Held {
    PIRP irp;
    uint64_t frames;   // sample frames the request carries or has room for
    uint64_t arrival;  // sample time it came
    bool ready;        // filled (capture) or played out (render); completes at `due`
    uint64_t due;
  };

  static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp);
  static void Cancel(PDEVICE_OBJECT device, PIRP irp);
  NTSTATUS Handle(PIRP irp);
  NTSTATUS HoldStream(PIRP irp, ULONG code);
  void StateChanged(KSSTATE from, KSSTATE to, std::vector<PIRP>* cancelled);
  void RunLocked(uint64_t now, std::vector<PIRP>* done);
  void FillLocked(Held& h);
  void PlayLocked(const Held& h);
  uint64_t LateLocked();
  unsigned channelsLocked() const;
  static void Finish(const std::vector<PIRP>& irps, NTSTATUS status);

  const PinRole role_;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT device_ = nullptr;
  HANDLE handle_ = nullptr;
  PFILE_OBJECT file_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  KSSTATE state_ = KSSTATE_STOP;
  bool hasFormat_ = false;
  KSDATAFORMAT_WAVEFORMATEX format_{};

  // Streaming, under mutex_.
  SampleClock* clock_ = nullptr;
  Jitter jitter_;
  uint64_t random_ = 0;
  SampleSource* source_ = nullptr;
  size_t fifoSamples_ = 0;
  bool stalled_ = false;
  std::vector<PIRP> stalledIrps_;  // held while stalled, in order
  std::deque<Held> held_;
  uint64_t accounted_ = 0;  // sample time up to which production and play are accounted
  uint64_t fifo_ = 0;       // capture: microphone samples waiting in the FIFO
  uint64_t playhead_ = 0;   // render: sample time the last played request ended
  uint64_t lastDue_ = 0;
  std::vector<int16_t> played_;
  bool keepPlayed_ = true;
  PinCounters counters_;
};

}  // namespace kshost
