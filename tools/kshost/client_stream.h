// A client's stream requests on one pin, sent without waiting so that several are in flight: writes of
// samples, or reads with room for them. Each request is one stream header and its frame, in an IRP the
// stream keeps until the request is taken back, so a request still out can be cancelled at any time.
// A request holds no reference of its own on the pin's file object: as a handle closed on a real
// system cancels the client's requests, the driver has to finish whatever it holds when the pin closes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "kernelmode/ks/ks.h"

namespace kshost {

class ClientStream {
 public:
  enum class Kind { kRead, kWrite };

  // `pin` is a handle the caller keeps open; `channels` is its format's.
  ClientStream(HANDLE pin, Kind kind, unsigned channels = 1);
  ClientStream(const ClientStream&) = delete;
  ClientStream& operator=(const ClientStream&) = delete;
  // Cancels what is still out. A request the driver never finishes is left to it, buffer and all.
  ~ClientStream();

  // A write of `frames` sample frames (interleaved), or a read with room for `frames`. Returns what the
  // driver answered: STATUS_PENDING while it holds the request, else its final status.
  NTSTATUS Write(const int16_t* samples, size_t frames);
  NTSTATUS Read(size_t frames);
  // A request with the caller's own header, for headers of any shape: the frame is `bytes` long,
  // `dataUsed` of it written.
  NTSTATUS Send(ULONG frameExtent, ULONG dataUsed, ULONG headerSize = sizeof(KSSTREAM_HEADER));

  struct Done {
    uint64_t id;  // 0 for the first request sent
    NTSTATUS status;
    ULONG_PTR information;
    std::vector<int16_t> samples;  // reads: what the header's DataUsed covers; writes: what was sent
  };
  // The finished requests, in the order they were sent, up to the first one still out.
  std::vector<Done> Reap();
  // Sent and not yet finished.
  size_t outstanding() const;
  // Sent and not yet reaped.
  size_t unreaped() const;
  // Requests that finished while one sent before them was still out.
  uint64_t outOfOrder() const { return outOfOrder_.load(); }
  // IoCancelIrp on every request still out.
  void CancelAll();

 private:
  struct Slot {
    alignas(8) BYTE header[128];
    std::vector<int16_t> frame;
    PIRP irp = nullptr;
    uint64_t id = 0;
    std::atomic<bool> done{false};
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR information = 0;
    ClientStream* owner = nullptr;
  };

  static NTSTATUS Completed(PDEVICE_OBJECT device, PIRP irp, PVOID context);
  NTSTATUS Submit(std::unique_ptr<Slot> slot, ULONG headerSize);

  HANDLE pin_;
  Kind kind_;
  unsigned channels_;
  uint64_t nextId_ = 0;
  // Completions come on any thread; the slots and the order bookkeeping are under the mutex.
  mutable std::mutex mutex_;
  std::deque<std::unique_ptr<Slot>> slots_;  // oldest first, by id
  uint64_t lowestOut_ = 0;                   // every id below it has finished
  std::atomic<uint64_t> outOfOrder_{0};
};

}  // namespace kshost
