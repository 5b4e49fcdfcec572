#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "kernel/clock.h"
#include "kernel/sync.h"
#include "kernel/tests/sync_support.h"
#include "kernel/threads.h"
#include "test_env.h"

namespace {

using synctest::Join;
using synctest::Start;
using synctest::UntilWaiting;

const char* const kMutex = "qz.test.session.mutex";

std::string Marker(const std::string& what) { return qztest::Root() + "/" + what; }

void Touch(const std::string& what) { std::ofstream(Marker(what)) << "1"; }

// Waits, in real time, for another process to leave a marker; generous, so a slow machine passes.
bool AwaitMarker(const std::string& what) {
  for (int i = 0; i < 30000; ++i) {
    if (access(Marker(what).c_str(), F_OK) == 0) return true;
    usleep(1000);
  }
  return false;
}

// Takes the mutex, says so, then: "release" releases it when told to; "exit" ends the process
// holding it when told to; "forever" holds it until killed.
QZTEST_CHILD_ROLE(holder) {
  const std::string mode = args.empty() ? "" : args[0];
  HANDLE m = CreateMutexA(nullptr, TRUE, kMutex);
  if (!m || GetLastError() == static_cast<DWORD>(ERROR_ALREADY_EXISTS)) return 10;
  Touch("held");
  if (mode == "forever") {
    for (;;) pause();
  }
  if (!AwaitMarker("go")) return 11;
  if (mode == "exit") return 0;
  if (!ReleaseMutex(m)) return 12;
  CloseHandle(m);
  return 0;
}

// Run while the parent owns the mutex: it may neither release nor take it.
QZTEST_CHILD_ROLE(nonowner) {
  HANDLE m = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, kMutex);
  if (!m) return 20;
  SetLastError(0);
  if (ReleaseMutex(m) || GetLastError() != static_cast<DWORD>(ERROR_NOT_OWNER)) return 21;
  if (WaitForSingleObject(m, 0) != WAIT_TIMEOUT) return 22;
  CloseHandle(m);
  return 0;
}

QZTEST_CHILD_ROLE(setter) {
  HANDLE e = OpenEventA(EVENT_MODIFY_STATE, FALSE, "qz.test.session.event");
  if (!e) return 30;
  SetEvent(e);
  CloseHandle(e);
  return 0;
}

// Each case starts without the markers of an earlier one.
class NamedObjects : public testing::Test {
 protected:
  void SetUp() override { ClearMarkers(); }

 public:
  static void ClearMarkers() {
    unlink(Marker("held").c_str());
    unlink(Marker("go").c_str());
  }
};
using NamedMutex = NamedObjects;
using NamedEvent = NamedObjects;

int ExitStatus(int pid) {
  int status = qztest::WaitChild(pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// How a holder of the mutex ends without releasing it: killed outright, or exiting when told to.
struct HolderEnd {
  const char* name;
  bool killed;
};
constexpr HolderEnd kHolderEnds[] = {{"killed", true}, {"exit", false}};

int SpawnHolder(const HolderEnd& end) { return qztest::SpawnSelf("holder", {end.killed ? "forever" : "exit"}); }

void EndHolder(int child, const HolderEnd& end) {
  if (end.killed) {
    kill(child, SIGKILL);
  } else {
    Touch("go");
  }
}

TEST_F(NamedMutex, SecondProcessWaitsUntilTheHolderReleases) {
  const int child = qztest::SpawnSelf("holder", {"release"});
  ASSERT_TRUE(AwaitMarker("held"));
  HANDLE m = CreateMutexA(nullptr, FALSE, kMutex);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(m)) << "this process does not own it";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

  HANDLE waiter = Start([&] {
    DWORD r = WaitForSingleObject(m, INFINITE);
    ReleaseMutex(m);
    return r;
  });
  UntilWaiting(1);
  Touch("go");
  EXPECT_EQ(Join(waiter), WAIT_OBJECT_0);
  EXPECT_EQ(ExitStatus(child), 0);

  // The owner takes it again, and releases it as often as it took it.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  CloseHandle(m);
}

TEST_F(NamedMutex, OtherProcessCannotReleaseOrTakeItWhileOwned) {
  HANDLE m = CreateMutexA(nullptr, TRUE, kMutex);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ExitStatus(qztest::SpawnSelf("nonowner")), 0);
  EXPECT_TRUE(ReleaseMutex(m)) << "still this thread's";
  CloseHandle(m);
}

// A holder that ends while this process waits: the waiter is told, once.
TEST_F(NamedMutex, HolderDyingWhileAnotherWaitsLeavesItAbandonedOnce) {
  for (const HolderEnd& end : kHolderEnds) {
    SCOPED_TRACE(end.name);
    ClearMarkers();
    const int child = SpawnHolder(end);
    ASSERT_TRUE(AwaitMarker("held"));
    HANDLE m = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, kMutex);
    ASSERT_NE(m, nullptr);
    HANDLE waiter = Start([&] {
      DWORD r = WaitForSingleObject(m, INFINITE);
      ReleaseMutex(m);
      return r;
    });
    UntilWaiting(1);
    EndHolder(child, end);
    EXPECT_EQ(Join(waiter), WAIT_ABANDONED_0);
    qztest::WaitChild(child);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "abandonment is reported only once";
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
  }
}

// A holder that ends while no other process holds a handle: the name dies with it.
TEST_F(NamedMutex, HolderDyingAloneLeavesAFreshMutexForTheNextProcess) {
  for (const HolderEnd& end : kHolderEnds) {
    SCOPED_TRACE(end.name);
    ClearMarkers();
    const int child = SpawnHolder(end);
    ASSERT_TRUE(AwaitMarker("held"));
    EndHolder(child, end);
    qztest::WaitChild(child);
    HANDLE m = CreateMutexA(nullptr, FALSE, kMutex);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), 0u) << "a fresh mutex, not the dead holder's";
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
    SetLastError(0);
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, kMutex), nullptr) << "and gone once closed";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  }
}

TEST_F(NamedMutex, TimeOutWhileAnotherProcessHoldsIt) {
  const int child = qztest::SpawnSelf("holder", {"release"});
  ASSERT_TRUE(AwaitMarker("held"));
  HANDLE m = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, kMutex);
  ASSERT_NE(m, nullptr);
  {
    // The time-out runs on the platform clock even though the wait polls the other process.
    qz::Clock::Scope manual(qz::ClockMode::Manual);
    HANDLE waiter = Start([&] { return WaitForSingleObject(m, 5000); });
    UntilWaiting(1);
    qz::clock::Advance(4999);
    EXPECT_EQ(WaitForSingleObject(waiter, 0), WAIT_TIMEOUT);
    qz::clock::Advance(1);
    EXPECT_EQ(Join(waiter), WAIT_TIMEOUT);
  }
  HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  HANDLE both[] = {e, m};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
  Touch("go");
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(ExitStatus(child), 0);
  CloseHandle(e);
  CloseHandle(m);
}

// Another process's mutex is outside virtual time: the clock must not run to the time-out meanwhile.
TEST_F(NamedMutex, VirtualTimeDoesNotRunAheadOfAnotherProcess) {
  qz::Clock::Scope virt(qz::ClockMode::Virtual);
  const int child = qztest::SpawnSelf("holder", {"release"});
  ASSERT_TRUE(AwaitMarker("held"));
  HANDLE m = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, kMutex);
  ASSERT_NE(m, nullptr);
  HANDLE waiter = Start([&] {
    DWORD r = WaitForSingleObject(m, 600000);
    ReleaseMutex(m);
    return r;
  });
  UntilWaiting(1);
  usleep(50000);  // real time passes; virtual time must stand
  Touch("go");
  EXPECT_EQ(Join(waiter), WAIT_OBJECT_0);
  EXPECT_EQ(ExitStatus(child), 0);
  CloseHandle(m);
}

TEST_F(NamedEvent, SetInAnotherProcessWakesThisOne) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, "qz.test.session.event");
  ASSERT_NE(e, nullptr);
  HANDLE waiter = Start([&] { return WaitForSingleObject(e, INFINITE); });
  UntilWaiting(1);
  EXPECT_EQ(ExitStatus(qztest::SpawnSelf("setter")), 0);
  EXPECT_EQ(Join(waiter), WAIT_OBJECT_0);
  CloseHandle(e);
  SetLastError(0);
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, kMutex), nullptr);
}

}  // namespace
