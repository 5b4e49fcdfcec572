// The test's children end with it, however it ends: a test killed at its time-out runs no destructor,
// and a child left behind (a stopped one for good) would keep what it holds from the next run.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "child_side.h"
#include "test_env.h"

namespace {

QZTEST_CHILD_ROLE(child_sleeper) {
  for (;;) pause();
}

// Starts a sleeper from its main thread, stops it, says its process id and waits to be killed.
QZTEST_CHILD_ROLE(child_parent) {
  static qztest::ChildProcess sleeper(qztest::SelfPath(), {"--qztest-role=child_sleeper"}, qztest::Root());
  sleeper.Signal(SIGSTOP);
  qztest::PrintLine("sleeper " + std::to_string(sleeper.pid()));
  for (;;) pause();
}

// Whether the process has ended (gone, or a zombie its new parent has still to reap).
bool Ended(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST(ChildProcess, AStoppedChildEndsWhenItsParentIsKilled) {
  int sleeper = 0;
  {
    qztest::ChildProcess parent(qztest::SelfPath(), {"--qztest-role=child_parent"}, qztest::Root());
    std::string line;
    ASSERT_TRUE(parent.ReadLine(line, 30000));
    ASSERT_EQ(line.rfind("sleeper ", 0), 0u) << line;
    sleeper = std::stoi(line.substr(8));
    ASSERT_GT(sleeper, 0);
    EXPECT_FALSE(Ended(sleeper));
    parent.Signal(SIGKILL);
    parent.Finish(10000);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Ended(sleeper) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(Ended(sleeper)) << "the stopped child of a killed parent lives on";
  if (!Ended(sleeper)) kill(sleeper, SIGKILL);
}

TEST(ChildProcess, AProgramThatCannotRunIsNotStarted) {
  qztest::ChildProcess missing(qztest::Root() + "/no-such-program", {}, qztest::Root());
  EXPECT_FALSE(missing.started());
}

}  // namespace
