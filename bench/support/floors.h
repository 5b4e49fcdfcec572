// Floors the platform's benchmarks share: the least a hand-over between two threads costs.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace qzbench {

// A round trip between this thread and a partner on one futex word: the caller makes the word odd, the
// partner answers with the next even value.
class FutexPingPong {
 public:
  FutexPingPong()
      : partner_([this] {
          uint32_t seen = 0;
          for (;;) {
            word_.wait(seen, std::memory_order_acquire);
            seen = word_.load(std::memory_order_acquire);
            if (seen == kStop) return;
            if (seen & 1) {
              word_.store(++seen, std::memory_order_release);
              word_.notify_one();
            }
          }
        }) {}
  ~FutexPingPong() {
    word_.store(kStop, std::memory_order_release);
    word_.notify_one();
    partner_.join();
  }
  FutexPingPong(const FutexPingPong&) = delete;
  FutexPingPong& operator=(const FutexPingPong&) = delete;

  void RoundTrip() {
    word_.store(++turn_, std::memory_order_release);
    word_.notify_one();
    ++turn_;
    for (uint32_t v = word_.load(std::memory_order_acquire); v != turn_; v = word_.load(std::memory_order_acquire))
      word_.wait(v, std::memory_order_acquire);
  }

 private:
  static constexpr uint32_t kStop = ~0u;
  std::atomic<uint32_t> word_{0};
  uint32_t turn_ = 0;
  std::thread partner_;
};

}  // namespace qzbench
