/*
 * Simulates the sound device behind a kernel-streaming pin: every request sent to its device
 * object arrives in Handle, which records it and either answers at once or, for stream requests on
 * a clock, parks it in a queue. The clock asks NextEvent when something will happen and calls
 * AdvanceTo, where RunLocked fills or plays the queued requests and picks those due for
 * completion. A state change runs the same accounting first, so both paths agree on elapsed time.
 * The queue, the FIFO and the time marks are shared under mutex_, and requests are completed only
 * after it is released.
 */
#include "standin_pin.h"

#include <algorithm>
#include <cstring>

namespace kshost {

namespace {

// A longer property payload is cut to this length in the record; the property itself is still
// handled with its full length.
constexpr size_t kRecordedData = 256;

// The stream headers of a probed request.
template <class F>
void ForEachHeader(PIRP irp, F&& f) {
  // Needs a request that KsProbeStreamIrp has accepted, since the probe puts the headers in
  // SystemBuffer. The step is each header's own Size, so extended headers work: with two headers
  // of 64 bytes and a length of 128, f sees offsets 0 and 64.
  const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  auto* at = static_cast<BYTE*>(irp->AssociatedIrp.SystemBuffer);
  for (ULONG off = 0; off < length;) {
    auto* h = reinterpret_cast<PKSSTREAM_HEADER>(at + off);
    f(*h);
    off += h->Size;
  }
}

}  // namespace

StandInPin::~StandInPin() { Destroy(); }

NTSTATUS StandInPin::Create(const char16_t* name) {
  UNICODE_STRING driverName;
  RtlInitUnicodeString(&driverName, name);
  NTSTATUS status = IoCreateDriverObject(&driverName, &driver_);
  if (!NT_SUCCESS(status)) return status;
  // Create, cleanup and close go to Dispatch as well; Handle completes whatever is not a device
  // control with success.
  for (auto& f : driver_->MajorFunction) f = Dispatch;
  // The device extension holds just a pointer back to this object. It is set before the device is
  // opened, because Dispatch dereferences it for every request, the create included.
  status = IoCreateDevice(driver_, sizeof(StandInPin*), nullptr, FILE_DEVICE_KS, 0, FALSE, &device_);
  if (!NT_SUCCESS(status)) {
    Destroy();
    return status;
  }
  *static_cast<StandInPin**>(device_->DeviceExtension) = this;
  // The I/O manager clears this flag only for devices made in a DriverEntry; here it has to be
  // done by hand before the device can be opened.
  device_->Flags &= ~DO_DEVICE_INITIALIZING;
  status =
      qz::kernelmode::OpenDeviceFile(device_, nullptr, nullptr, FILE_READ_DATA | FILE_WRITE_DATA, &handle_, &file_);
  if (!NT_SUCCESS(status)) Destroy();
  return status;
}

// May run more than once (after a failed Create, then from the destructor): each pointer is nulled
// once released, so a second pass finds nothing to do.
void StandInPin::Destroy() {
  std::vector<PIRP> cancelled;
  {
    std::lock_guard lock(mutex_);
    if (clock_) clock_->Detach(this);
    clock_ = nullptr;
    for (Held& h : held_) {
      // A null return means the cancel routine is already running and will complete the request
      // itself. Only the others are collected, so each request is completed once and counted once.
      if (IoSetCancelRoutine(h.irp, nullptr)) cancelled.push_back(h.irp);
    }
    held_.clear();
    counters_.cancelled += cancelled.size();
  }
  Finish(cancelled, STATUS_CANCELLED);
  // Closing sends requests back through Handle, which locks mutex_, so the lock has to be released
  // by now. It also comes before the reference count is taken, so that the pin's own open is not
  // counted as a foreign user.
  if (handle_) ZwClose(handle_);
  handle_ = nullptr;
  file_ = nullptr;
  // A driver still holding the pin's file object keeps the device, and its close will still come
  // through the driver object: both then stay (and show as held blocks).
  const bool unused = !device_ || qz::kernelmode::ObjectReferenceCount(device_) == 1;
  if (device_) IoDeleteDevice(device_);
  device_ = nullptr;
  if (driver_ && unused) IoDeleteDriverObject(driver_);
  driver_ = nullptr;
}

std::vector<Received> StandInPin::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

KSSTATE StandInPin::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void StandInPin::SetFormat(const KSDATAFORMAT_WAVEFORMATEX& format) {
  std::lock_guard lock(mutex_);
  format_ = format;
  hasFormat_ = true;
}

void StandInPin::Stream(SampleClock* clock, const Jitter& jitter, SampleSource* source, size_t fifoSamples) {
  {
    std::lock_guard lock(mutex_);
    clock_ = clock;
    jitter_ = jitter;
    random_ = jitter.seed;
    source_ = source;
    fifoSamples_ = fifoSamples;
    // All marks start at the present, so clock time before this call yields neither recorded
    // samples nor silence.
    accounted_ = playhead_ = lastDue_ = clock->now();
  }
  // Attached after the fields are set and with the lock released, since NextEvent and AdvanceTo
  // take mutex_ themselves.
  clock->Attach(this);
}

std::vector<int16_t> StandInPin::played() const {
  std::lock_guard lock(mutex_);
  return played_;
}

std::vector<int16_t> StandInPin::played(size_t from, size_t count) const {
  std::lock_guard lock(mutex_);
  // Positions are values, not frames: a stereo frame takes two. With 500 values played, asking for
  // 240 from 400 gives 100, and asking from 500 on gives none.
  if (from >= played_.size()) return {};
  const auto begin = played_.begin() + static_cast<ptrdiff_t>(from);
  return std::vector<int16_t>(begin, begin + static_cast<ptrdiff_t>(std::min(count, played_.size() - from)));
}

PinCounters StandInPin::counters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

size_t StandInPin::held() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

// Never returns 0, because callers divide by 2 * channels; without a format the pin is mono.
unsigned StandInPin::channelsLocked() const {
  return hasFormat_ && format_.WaveFormatEx.nChannels > 0 ? format_.WaveFormatEx.nChannels : 1u;
}

uint64_t StandInPin::LateLocked() {
  if (jitter_.maxLateSamples == 0) return 0;
  // splitmix64: the same lateness for the same seed on every machine.
  uint64_t z = (random_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // The range includes both ends: a maximum of 60 gives 0 to 60.
  return z % (static_cast<uint64_t>(jitter_.maxLateSamples) + 1);
}

void StandInPin::FillLocked(Held& h) {
  const unsigned channels = channelsLocked();
  std::vector<int16_t> mono;
  ForEachHeader(h.irp, [&](KSSTREAM_HEADER& header) {
    // Whole frames only: a stereo buffer of 962 bytes takes 962 / 4 = 240 frames, and DataUsed
    // becomes 960.
    const size_t frames = header.FrameExtent / (2 * channels);
    mono.resize(frames);
    if (source_ && frames) {
      source_->Read(mono.data(), frames);
    } else {
      std::fill(mono.begin(), mono.end(), int16_t{0});
    }
    auto* out = static_cast<BYTE*>(header.Data);
    for (size_t i = 0; i < frames; ++i) {
      // The source is mono, so each sample is repeated in every channel. It is copied bytewise
      // because the client's buffer need not be aligned.
      for (unsigned c = 0; c < channels; ++c) std::memcpy(out + (i * channels + c) * 2, &mono[i], 2);
    }
    header.DataUsed = static_cast<ULONG>(frames * 2 * channels);
  });
}

void StandInPin::KeepPlayed(bool keep) {
  std::lock_guard lock(mutex_);
  keepPlayed_ = keep;
}

void StandInPin::PlayLocked(const Held& h) {
  if (!keepPlayed_) return;
  const unsigned channels = channelsLocked();
  ForEachHeader(h.irp, [&](KSSTREAM_HEADER& header) {
    // Rounds down to whole frames, so the channels stay interleaved in step: 10 bytes of stereo
    // are 2 frames, hence 4 values.
    const size_t values = header.DataUsed / (2 * channels) * channels;
    const size_t at = played_.size();
    played_.resize(at + values);
    if (values) std::memcpy(played_.data() + at, header.Data, values * 2);
  });
}

// Brings the pin up to `now` in two passes: the first produces or plays samples while in RUN, the
// second takes off the requests whose due time has come, in any state. The caller completes those
// in `done` after releasing mutex_.
void StandInPin::RunLocked(uint64_t now, std::vector<PIRP>* done) {
  // Time never runs backwards here; an earlier `now` would make the unsigned subtraction below
  // wrap.
  now = std::max(now, accounted_);
  if (state_ == KSSTATE_RUN) {
    if (role_ == PinRole::kCapture) {
      fifo_ += now - accounted_;
      if (fifo_ > fifoSamples_) {
        // Nobody read in time: the oldest samples are gone.
        std::vector<int16_t> lost(fifo_ - fifoSamples_);
        // The dropped samples are still read from the source, which keeps it in step with the
        // clock. With room for 8000 and 8100 waiting, 100 are read and thrown away.
        if (source_) source_->Read(lost.data(), lost.size());
        counters_.overrunSamples += lost.size();
        fifo_ = fifoSamples_;
      }
    }
    for (Held& h : held_) {
      if (h.ready) continue;
      uint64_t ended;
      if (role_ == PinRole::kCapture) {
        // A read is filled only once the FIFO holds all of it. Stopping here, not skipping on,
        // keeps a smaller request behind it from taking its samples.
        if (fifo_ < h.frames) break;
        FillLocked(h);
        fifo_ -= h.frames;
        ended = now;
      } else {
        // Play begins when the request is there and the previous one has ended. With the playhead
        // at 1000, a request of 240 frames that came at 1100 counts 100 silent samples and ends at
        // 1340; until `now` reaches 1340 it waits.
        const uint64_t start = std::max(h.arrival, playhead_);
        if (start + h.frames > now) break;
        PlayLocked(h);
        counters_.silentSamples += start - playhead_;
        playhead_ = ended = start + h.frames;
      }
      h.ready = true;
      // Taking the maximum with the previous due time keeps completions in order. A request that
      // ends at 240 and is 100 late is due at 340; the next, ending at 300 with no lateness, is
      // due at 340 too, not before it.
      h.due = lastDue_ = std::max(lastDue_, ended + LateLocked());
    }
  }
  accounted_ = now;
  for (auto it = held_.begin(); it != held_.end() && it->ready && it->due <= now;) {
    // A request whose cancel routine is gone is being cancelled: its routine takes it off.
    if (!IoSetCancelRoutine(it->irp, nullptr)) {
      ++it;
      continue;
    }
    done->push_back(it->irp);
    ++counters_.completed;
    counters_.samples += it->frames;
    it = held_.erase(it);
  }
}

uint64_t StandInPin::NextEvent() {
  std::lock_guard lock(mutex_);
  uint64_t next = kNoEvent;
  for (const Held& h : held_) {
    if (h.ready) {
      // A request being cancelled is finished by its cancel routine. Its due time would otherwise
      // stay the next event although RunLocked never completes it.
      if (__atomic_load_n(&h.irp->CancelRoutine, __ATOMIC_SEQ_CST)) next = std::min(next, h.due);
      continue;
    }
    // Outside RUN no samples move, so an unfilled request has no time to report; ready ones before
    // it still do.
    if (state_ != KSSTATE_RUN) break;
    // Capture waits for the samples still lacking: accounted up to 1000 with 100 in the FIFO, a
    // request of 240 is full at 1140. Only the first unready request counts, as the later ones
    // cannot be served before it.
    const uint64_t at = role_ == PinRole::kCapture ? accounted_ + (h.frames > fifo_ ? h.frames - fifo_ : 0)
                                                   : std::max(h.arrival, playhead_) + h.frames;
    next = std::min(next, at);
    break;
  }
  return next;
}

void StandInPin::AdvanceTo(uint64_t now) {
  std::vector<PIRP> done;
  {
    std::lock_guard lock(mutex_);
    RunLocked(now, &done);
  }
  Finish(done, STATUS_SUCCESS);
}

// Call without mutex_ held: a completion routine may send the next request to this pin at once.
// The request must not be touched after IoCompleteRequest, so both status fields are set first.
void StandInPin::Finish(const std::vector<PIRP>& irps, NTSTATUS status) {
  for (PIRP irp : irps) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information =
        NT_SUCCESS(status) ? IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength : 0;
    // As sound hardware does, from its interrupt's deferred routine.
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    KeLowerIrql(old);
  }
}

void StandInPin::Stall() {
  std::lock_guard lock(mutex_);
  stalled_ = true;
}

// Requests held by a stall go back with their data untouched: nothing is filled or played, and the
// counters do not include them.
void StandInPin::Answer() {
  std::vector<PIRP> answered;
  {
    std::lock_guard lock(mutex_);
    stalled_ = false;
    answered.swap(stalledIrps_);
  }
  Finish(answered, STATUS_SUCCESS);
}

void StandInPin::Cancel(PDEVICE_OBJECT device, PIRP irp) {
  // The I/O manager calls this with the cancel spin lock held; it is released before mutex_ is
  // taken and before the request is completed.
  IoReleaseCancelSpinLock(irp->CancelIrql);
  StandInPin* pin = *static_cast<StandInPin**>(device->DeviceExtension);
  {
    std::lock_guard lock(pin->mutex_);
    auto it = std::find_if(pin->held_.begin(), pin->held_.end(), [irp](const Held& h) { return h.irp == irp; });
    // The entry may be gone already, since Destroy empties the queue even of requests whose cancel
    // routine is running.
    if (it != pin->held_.end()) pin->held_.erase(it);
    ++pin->counters_.cancelled;
  }
  Finish({irp}, STATUS_CANCELLED);
}

// Called under mutex_ after RunLocked has accounted for the time spent in the old state. The
// caller completes what lands in `cancelled` once the lock is released.
void StandInPin::StateChanged(KSSTATE from, KSSTATE to, std::vector<PIRP>* cancelled) {
  if (!clock_ || from == to) return;
  const uint64_t now = clock_->now();
  if (to == KSSTATE_RUN) {
    // Time spent out of RUN is skipped: paused at 1000 and run again at 5000, the pin owes no
    // samples and counts no silence for the 4000 between.
    accounted_ = playhead_ = now;
    return;
  }
  if (to != KSSTATE_STOP) return;
  // What was recorded and not read is gone; the microphone stays in time.
  if (source_ && fifo_) {
    std::vector<int16_t> lost(fifo_);
    source_->Read(lost.data(), lost.size());
  }
  fifo_ = 0;
  // Requests already filled or played but not yet due are cancelled as well.
  for (auto it = held_.begin(); it != held_.end();) {
    if (!IoSetCancelRoutine(it->irp, nullptr)) {
      ++it;
      continue;
    }
    cancelled->push_back(it->irp);
    ++counters_.cancelled;
    it = held_.erase(it);
  }
}

NTSTATUS StandInPin::HoldStream(PIRP irp, ULONG code) {
  const bool write = code == IOCTL_KS_WRITE_STREAM;
  NTSTATUS status =
      (write ? role_ == PinRole::kRender : role_ == PinRole::kCapture) ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST;
  if (NT_SUCCESS(status)) status = KsProbeStreamIrp(irp, write ? KSPROBE_STREAMWRITE : KSPROBE_STREAMREAD, 0);
  if (!NT_SUCCESS(status)) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
  }
  // Marked before the request enters the queue, because from then on the clock or a cancel may
  // complete it; a request marked pending must be answered with STATUS_PENDING.
  IoMarkIrpPending(irp);
  bool cancelNow = false;
  {
    std::lock_guard lock(mutex_);
    const unsigned channels = channelsLocked();
    uint64_t frames = 0;
    // A write counts the bytes it carries, a read the room it offers: two mono headers of 480
    // bytes make 480 frames.
    ForEachHeader(irp,
                  [&](const KSSTREAM_HEADER& h) { frames += (write ? h.DataUsed : h.FrameExtent) / (2 * channels); });
    if (stalled_) {
      stalledIrps_.push_back(irp);
      return STATUS_PENDING;
    }
    held_.push_back({irp, frames, clock_->now(), false, 0});
    IoSetCancelRoutine(irp, Cancel);
    // Cancelled before it could be: whoever takes the routine back finishes it.
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
      // The last entry is still this request, as mutex_ has been held since it was added.
      held_.pop_back();
      ++counters_.cancelled;
      cancelNow = true;
    }
  }
  if (cancelNow) Finish({irp}, STATUS_CANCELLED);
  return STATUS_PENDING;
}

NTSTATUS StandInPin::Dispatch(PDEVICE_OBJECT device, PIRP irp) {
  return (*static_cast<StandInPin**>(device->DeviceExtension))->Handle(irp);
}

NTSTATUS StandInPin::Handle(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  Received r{stack->MajorFunction, 0, {}, {}, {}};
  NTSTATUS status = STATUS_SUCCESS;
  std::vector<PIRP> done, cancelled;
  irp->IoStatus.Information = 0;
  if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
    const auto& p = stack->Parameters.DeviceIoControl;
    r.ioControlCode = p.IoControlCode;
    const bool streamCode = p.IoControlCode == IOCTL_KS_READ_STREAM || p.IoControlCode == IOCTL_KS_WRITE_STREAM;
    bool clocked;
    {
      std::lock_guard lock(mutex_);
      clocked = clock_ != nullptr;
    }
    if (streamCode && clocked) {
      {
        std::lock_guard lock(mutex_);
        // Recorded before the request is handed on, since it may be completed at any time after
        // that.
        received_.push_back(std::move(r));
      }
      return HoldStream(irp, p.IoControlCode);
    }
    if (p.IoControlCode == IOCTL_KS_PROPERTY && p.InputBufferLength >= sizeof(KSPROPERTY) && p.Type3InputBuffer) {
      std::memcpy(&r.property, p.Type3InputBuffer, sizeof(KSPROPERTY));
      if (irp->UserBuffer) {
        const size_t n = std::min<size_t>(p.OutputBufferLength, kRecordedData);
        // Copied before the property is handled, so for a get this is what the caller's buffer
        // held on arrival, not the answer.
        r.data.assign(static_cast<const BYTE*>(irp->UserBuffer), static_cast<const BYTE*>(irp->UserBuffer) + n);
      }
      if (r.property.Set == KSPROPSETID_Connection && r.property.Id == KSPROPERTY_CONNECTION_DATAFORMAT &&
          (r.property.Flags & KSPROPERTY_TYPE_GET)) {
        std::lock_guard lock(mutex_);
        if (hasFormat_) {
          const ULONG size = std::min<ULONG>(format_.DataFormat.FormatSize, sizeof(format_));
          irp->IoStatus.Information = size;
          // An empty buffer asks for the size: the status is a warning and Information carries the
          // bytes needed. A buffer that is merely too short fails with Information 0.
          if (p.OutputBufferLength == 0) {
            status = STATUS_BUFFER_OVERFLOW;
          } else if (p.OutputBufferLength < size || !irp->UserBuffer) {
            status = STATUS_BUFFER_TOO_SMALL;
            irp->IoStatus.Information = 0;
          } else {
            std::memcpy(irp->UserBuffer, &format_, size);
          }
        }
      } else if (r.property.Set == KSPROPSETID_Connection && r.property.Id == KSPROPERTY_CONNECTION_STATE &&
                 p.OutputBufferLength >= sizeof(KSSTATE) && irp->UserBuffer) {
        std::lock_guard lock(mutex_);
        if (r.property.Flags & KSPROPERTY_TYPE_SET) {
          KSSTATE to;
          std::memcpy(&to, irp->UserBuffer, sizeof(KSSTATE));
          // Settles the time up to now under the old state. Requests due by this moment therefore
          // succeed, and only the rest can be cancelled by a STOP.
          if (clock_) RunLocked(clock_->now(), &done);
          StateChanged(state_, to, &cancelled);
          state_ = to;
        } else if (r.property.Flags & KSPROPERTY_TYPE_GET) {
          std::memcpy(irp->UserBuffer, &state_, sizeof(KSSTATE));
          irp->IoStatus.Information = sizeof(KSSTATE);
        }
      }
    } else if (streamCode) {
      status =
          KsProbeStreamIrp(irp, p.IoControlCode == IOCTL_KS_WRITE_STREAM ? KSPROBE_STREAMWRITE : KSPROBE_STREAMREAD, 0);
      if (NT_SUCCESS(status)) {
        ForEachHeader(irp, [&](const KSSTREAM_HEADER& h) { r.headers.push_back(h); });
        irp->IoStatus.Information = p.OutputBufferLength;
      }
    } else if (p.IoControlCode != IOCTL_KS_RESET_STATE) {
      status = STATUS_INVALID_DEVICE_REQUEST;
    }
  }
  {
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(r));
  }
  // Held requests taken off by a state change are completed before the state request itself, so
  // they are back when the client sees it finish.
  Finish(done, STATUS_SUCCESS);
  Finish(cancelled, STATUS_CANCELLED);
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

}  // namespace kshost
