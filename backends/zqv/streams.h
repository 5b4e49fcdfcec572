// The module's stream threads: a send stream codes the camera's newest frame on a thread of its own
// and sends it on its transport; a receive stream queues what its transport hears and reassembles,
// decodes and reports on a thread of its own, with the line quality every 2 s. Both use platform
// waits only, so they run in virtual time in tests.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/wintypes.h"
#include "callcontrol/backendapi.h"
#include "core/stream.h"
#include "core/transport.h"

namespace zqv {

// An instance's callback. Once Set returns, the old callback is not running (unless Set is called from
// inside it) and is not called again.
class CallbackGate {
 public:
  void Set(ZqvCallbackFn function, void* object);
  void Call(int code, LPARAM a, LPARAM b);

 private:
  std::recursive_mutex mutex_;
  ZqvCallbackFn function_ = nullptr;
  void* object_ = nullptr;
};

class SendStream {
 public:
  explicit SendStream(std::unique_ptr<MediaTransport> transport);
  ~SendStream();
  SendStream(const SendStream&) = delete;
  SendStream& operator=(const SendStream&) = delete;
  bool Running() const { return thread_ != nullptr; }

  // From the capture thread: the newest frame replaces one not yet coded.
  void Offer(const I420Frame& frame, uint64_t captureMs);
  // Runs f with the sender under its lock (the coder thread waits meanwhile).
  template <class F>
  auto With(F&& f) {
    std::lock_guard lock(senderMutex_);
    return f(sender_);
  }

 private:
  static DWORD Run(LPVOID self);

  std::unique_ptr<MediaTransport> transport_;
  std::mutex senderMutex_;
  VideoSender sender_;
  std::mutex mailboxMutex_;
  bool hasFrame_ = false;
  I420Frame frame_;
  uint64_t frameMs_ = 0;
  HANDLE ready_ = nullptr;
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
};

struct ReceiveHandlers {
  // Each packet's outcome, with the newest picture, on the receive thread.
  std::function<void(const ReceiveEvents&, const I420Frame& newest)> onPackets;
  std::function<void(const LineQuality&)> onLineQuality;
  std::function<void()> onEnd;  // the thread is ending
};

class ReceiveStream {
 public:
  static constexpr size_t kMaxQueued = 2048;
  static constexpr DWORD kLineQualityMs = 2000;

  ReceiveStream(std::unique_ptr<MediaTransport> transport, ReceiveHandlers handlers, int expectWidth,
                int expectHeight);
  ~ReceiveStream();
  ReceiveStream(const ReceiveStream&) = delete;
  ReceiveStream& operator=(const ReceiveStream&) = delete;
  bool Running() const { return thread_ != nullptr; }
  // The size of the newest picture shown (0 before the first).
  void PictureSize(int& width, int& height);
  // Waits, at most timeoutMs, until every packet that came before the call has been decoded and shown
  // (a message about the picture may arrive on another path ahead of the picture's own last packets).
  bool WaitTaken(DWORD timeoutMs);

 private:
  struct Queued {
    uint16_t sequence;
    uint32_t timestamp;
    bool marker;
    std::vector<uint8_t> payload;
  };
  static DWORD Run(LPVOID self);

  std::unique_ptr<MediaTransport> transport_;
  ReceiveHandlers handlers_;
  VideoReceiver receiver_;
  std::mutex queueMutex_;
  std::deque<Queued> queue_;
  int width_ = 0, height_ = 0;
  uint64_t queued_ = 0, taken_ = 0;  // packets so far, under queueMutex_
  HANDLE takenEvent_ = nullptr;      // set as packets are taken
  HANDLE ready_ = nullptr;
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
};

}  // namespace zqv
