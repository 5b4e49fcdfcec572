// Tests: an exchange program of the test's own, started under a unique name with short timings.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tapi/exchange/control.h"

extern char** environ;

namespace qz::exchange {

inline std::string UniqueName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Exchange names are at most 64 characters.
  return (std::string("t") + std::to_string(getpid()) + "-" + info->name()).substr(0, 64);
}

class Exchange {
 public:
  // `noAnswerMs` empty keeps the exchange's own no-answer time, far beyond any test.
  explicit Exchange(const std::string& name, const std::string& lingerMs = "30000",
                    const std::string& program = QZ_EXCHANGE_PROGRAM, const std::string& noAnswerMs = "")
      : name_(name) {
    std::vector<std::string> args = {program,           "serve", "--name",         name, "--linger-ms",   lingerMs,
                                     "--dial-digit-ms", "1",     "--route-ms",     "20", "--ring-on-ms",  "50",
                                     "--ring-off-ms",   "100",   "--caller-id-ms", "10", "--training-ms", "30",
                                     "--latency-ms",    "5",     "--stall-ms",     "500"};
    if (!noAnswerMs.empty()) args.insert(args.end(), {"--no-answer-ms", noAnswerMs});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    // Listening within the generous failure time-out.
    for (int i = 0; i < 500 && !ControlClient(name).Connected(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Exchange() {
    if (pid_ > 0 && !Exited(0)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Whether the program ended within the time (its status in `status`).
  bool Exited(int withinMs, int* status = nullptr) {
    if (pid_ <= 0) return true;
    for (int waited = 0;; waited += 10) {
      int s = 0;
      if (waitpid(pid_, &s, WNOHANG) == pid_) {
        pid_ = -1;
        if (status) *status = s;
        return true;
      }
      if (waited >= withinMs) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Ends the exchange at once, as a crash would.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  pid_t pid_ = -1;
};

}  // namespace qz::exchange
