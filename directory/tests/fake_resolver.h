// A resolver whose host name and address list a test sets, safe to change while a worker resolves.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "net/resolver.h"

namespace qztest {

// An address in network order from its four numbers.
inline uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |
         static_cast<uint32_t>(d) << 24;
}

class FakeResolver : public qz::net::Resolver {
 public:
  void SetAddresses(std::vector<uint32_t> addresses) {
    std::lock_guard<std::mutex> lock(mutex_);
    addresses_ = std::move(addresses);
  }
  // Called inside each resolution (on the resolving thread).
  void OnResolve(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
  }
  int resolutions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return resolutions_;
  }
  bool HostName(std::string& name) override {
    name = "station";
    return true;
  }
  int Resolve(const std::string&, std::string& canonical, std::vector<uint32_t>& out) override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++resolutions_;
      canonical = "station";
      out = addresses_;
      hook = hook_;
    }
    if (hook) hook();
    return 0;
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> addresses_;
  std::function<void()> hook_;
  int resolutions_ = 0;
};

}  // namespace qztest
