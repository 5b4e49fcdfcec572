// A small video object for the call control's tests: it records every request and every event it is
// given, and answers requests with a scripted result.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "videocontrol.h"

namespace cfxtest {

// The defaulted comparison lets a test compare a recorded request, or a whole list of them, with
// expected values.
struct VideoRequest {
  int code;
  LPARAM a, b, c, d;
  bool operator==(const VideoRequest&) const = default;
};
struct VideoEvent {
  int code;
  LPARAM a, b;
  bool operator==(const VideoEvent&) const = default;
};

// Requests and events go into separate lists, both guarded by one mutex, so a test can read them
// while another thread calls in.
class TestVideo : public CVideoControl {
 public:
  explicit TestVideo(LPCSTR name, bool active = false) {
    SetName(name);
    if (active) {
      SetState(kStateActive);
    }
  }
  int Control(int code, LPARAM a, LPARAM b, LPARAM c, LPARAM d) override {
    std::function<int(const VideoRequest&)> answer;
    VideoRequest r{code, a, b, c, d};
    {
      // The request is recorded before it is answered, and the answer runs on a copy outside the
      // lock. It may therefore call Requests or SetAnswer, which would deadlock under this
      // non-recursive mutex.
      std::lock_guard lock(mutex_);
      requests_.push_back(r);
      answer = answer_;
    }
    return answer ? answer(r) : 0;
  }
  int AppCallback(int code, LPARAM a, LPARAM b) override {
    std::lock_guard lock(mutex_);
    events_.push_back({code, a, b});
    return 0;
  }
  void SetAnswer(std::function<int(const VideoRequest&)> answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  std::vector<VideoRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<VideoEvent> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Empties both lists but keeps the scripted answer.
  void Clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<VideoRequest> requests_;
  std::vector<VideoEvent> events_;
  std::function<int(const VideoRequest&)> answer_;
};

}  // namespace cfxtest
