/*
 * Runs the sending and receiving sides of a video call, each on a thread of its own between a
 * transport and the codec. SendStream holds one waiting frame, which a newer one replaces, and its
 * thread codes and sends it. ReceiveStream queues packets from the transport's sink, and its
 * thread decodes them, calls the handlers and reports line quality at intervals. Both threads
 * sleep on a stop and a ready event, and the destructors join them before the events are closed.
 * CallbackGate serialises calls into the program's callback.
 */
#include "streams.h"

#include <memory>
#include <span>
#include <utility>

#include "kernel/clock.h"
#include "kernel/sync.h"
#include "kernel/threads.h"
#include "kernel/waitable.h"

namespace zqv {
namespace {

// Ends a stream's thread and closes its events.
void EndThread(HANDLE& thread, HANDLE& stop, HANDLE& ready) {
  // Joined before the handles are closed, since the thread still waits on them. Null handles are
  // skipped, so a stream whose setup failed part way can be ended too.
  if (thread != nullptr) {
    SetEvent(stop);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  if (ready != nullptr) CloseHandle(ready);
  if (stop != nullptr) CloseHandle(stop);
  thread = stop = ready = nullptr;
}

}  // namespace

// Takes the lock that Call holds while the callback runs, so a Set from another thread returns
// only after a running call has ended, and the old object is not called again.
void CallbackGate::Set(ZqvCallbackFn function, void* object) {
  std::lock_guard lock(mutex_);
  function_ = function;
  object_ = function != nullptr ? object : nullptr;
}

void CallbackGate::Call(int code, LPARAM a, LPARAM b) {
  std::lock_guard lock(mutex_);
  if (function_ != nullptr) function_(object_, code, a, b);
}

SendStream::SendStream(std::unique_ptr<MediaTransport> transport)
    : transport_(std::move(transport)), sender_(*transport_) {
  // The ready event resets itself on each wake; the stop event is manual and stays set once
  // signalled.
  ready_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (ready_ != nullptr && stop_ != nullptr) thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
}

SendStream::~SendStream() { EndThread(thread_, stop_, ready_); }

// Does not wait for coding, as the mailbox has a lock apart from the sender's. If frames A and B
// arrive while an earlier one is being coded, only B is sent.
void SendStream::Offer(const I420Frame& frame, uint64_t captureMs) {
  {
    std::lock_guard lock(mailboxMutex_);
    frame_ = frame;
    frameMs_ = captureMs;
    hasFrame_ = true;
  }
  SetEvent(ready_);
}

DWORD SendStream::Run(LPVOID param) {
  auto* self = static_cast<SendStream*>(param);
  const HANDLE waits[2] = {self->stop_, self->ready_};
  for (;;) {
    // Stop is listed first, so it wins when both are set. A failed wait ends the loop as well.
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
    I420Frame frame;
    uint64_t ms;
    {
      std::lock_guard lock(self->mailboxMutex_);
      // A wake can find the mailbox empty: the thread may take a frame after Offer stores it but
      // before Offer sets the event, which then wakes it once more.
      if (!self->hasFrame_) continue;
      frame = std::move(self->frame_);
      ms = self->frameMs_;
      self->hasFrame_ = false;
    }
    std::lock_guard lock(self->senderMutex_);
    // What the line leaves the video now, and an intra picture the far end asked the transport for.
    self->sender_.SetBitRateCap(self->transport_->RateCapBps());
    if (self->transport_->TakeKeyFrameRequest()) self->sender_.RequestKeyFrame();
    self->sender_.Submit(frame, ms);
  }
  return 0;
}

ReceiveStream::ReceiveStream(std::unique_ptr<MediaTransport> transport, ReceiveHandlers handlers, int expectWidth,
                             int expectHeight)
    : transport_(std::move(transport)), handlers_(std::move(handlers)) {
  receiver_.Expect(expectWidth, expectHeight);
  ready_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  takenEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (ready_ == nullptr || stop_ == nullptr || takenEvent_ == nullptr) return;
  // Attached before the thread starts; packets that arrive meanwhile wait in the queue. The
  // payload is copied, so the transport's buffer need not outlive the call.
  transport_->SetSink([this](uint16_t sequence, uint32_t timestamp, bool marker, const uint8_t* p, size_t n) {
    {
      std::lock_guard lock(queueMutex_);
      if (queue_.size() >= kMaxQueued) {
        return;  // the decoder fell behind: the reassembler sees the gap as loss
      }
      queue_.push_back({sequence, timestamp, marker, {p, p + n}});
      ++queued_;
    }
    SetEvent(ready_);
  });
  thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
}

ReceiveStream::~ReceiveStream() {
  // Detached first, because the sink uses this object's queue and its ready event, which are about
  // to go.
  if (transport_) transport_->SetSink(nullptr);
  EndThread(thread_, stop_, ready_);
  if (takenEvent_ != nullptr) CloseHandle(takenEvent_);
}

// Waits for the packets queued up to now, not for later ones: with 5 queued and 3 taken, it
// returns once taken_ reaches 5. Packets refused by a full queue were never counted, so they
// cannot hold it up.
bool ReceiveStream::WaitTaken(DWORD timeoutMs) {
  uint64_t target;
  {
    std::lock_guard lock(queueMutex_);
    target = queued_;
  }
  const ULONGLONG until = GetTickCount64() + timeoutMs;
  for (;;) {
    {
      std::lock_guard lock(queueMutex_);
      if (taken_ >= target) return true;
    }
    const ULONGLONG now = GetTickCount64();
    if (thread_ == nullptr || now >= until) return false;
    WaitForSingleObject(takenEvent_, static_cast<DWORD>(until - now));
  }
}

// Width and height are read under the lock they are written with, so the pair belongs to one
// picture.
void ReceiveStream::PictureSize(int& width, int& height) {
  std::lock_guard lock(queueMutex_);
  width = width_;
  height = height_;
}

DWORD ReceiveStream::Run(LPVOID param) {
  auto* self = static_cast<ReceiveStream*>(param);
  // Waited for by absolute time: a clock moved between its reading and the wait must not push the
  // next report out.
  const std::shared_ptr<qz::kernel::Waitable> stop = qz::kernel::ResolveWaitable(self->stop_);
  const std::shared_ptr<qz::kernel::Waitable> ready = qz::kernel::ResolveWaitable(self->ready_);
  qz::kernel::Waitable* const waits[2] = {stop.get(), ready.get()};
  StreamStats last;
  self->transport_->Stats(last);
  constexpr int64_t kReportNs = int64_t{kLineQualityMs} * 1000000;
  int64_t nextReport = qz::Clock::MonotonicNs() + kReportNs;
  for (;;) {
    if (qz::kernel::WaitUntil(std::span<qz::kernel::Waitable* const>(waits, 2), false, nextReport) == WAIT_OBJECT_0)
      break;
    // Due whether or not packets woke the thread, so steady traffic does not hold the report back.
    if (qz::Clock::MonotonicNs() >= nextReport) {
      StreamStats stats;
      LineQuality quality;
      if (self->transport_->Stats(stats) && MeasureLineQuality(last, stats, quality) && self->handlers_.onLineQuality) {
        self->handlers_.onLineQuality(quality);
      }
      last = stats;
      // Advanced from the due time rather than from now, so a late report does not shift the ones
      // after it.
      nextReport += kReportNs;
    }
    // Emptied completely on each wake, because several packets may have set the self-resetting
    // event only once. The lock is released before decoding, so the sink can go on queueing.
    for (;;) {
      Queued q;
      {
        std::lock_guard lock(self->queueMutex_);
        if (self->queue_.empty()) break;
        q = std::move(self->queue_.front());
        self->queue_.pop_front();
      }
      const ReceiveEvents e = self->receiver_.Add(q.sequence, q.timestamp, q.marker, q.payload.data(),
                                                  q.payload.size(), GetTickCount64());
      if (e.shown) {
        std::lock_guard lock(self->queueMutex_);
        self->width_ = self->receiver_.Newest().width;
        self->height_ = self->receiver_.Newest().height;
      }
      if (self->handlers_.onPackets) self->handlers_.onPackets(e, self->receiver_.Newest());
      {
        std::lock_guard lock(self->queueMutex_);
        // Counted only after the handlers have run, so a true result from WaitTaken means they
        // have seen those packets.
        ++self->taken_;
      }
      SetEvent(self->takenEvent_);
    }
  }
  // Called on this thread after the last packet, and so before the destructor's join returns.
  if (self->handlers_.onEnd) self->handlers_.onEnd();
  return 0;
}

}  // namespace zqv
