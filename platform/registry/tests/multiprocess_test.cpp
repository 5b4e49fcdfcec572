// Several processes on one store: interleaved writers, and a writer killed in the middle of its work.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/environment.h"
#include "registry/registry.h"
#include "registry/tests/reg_helpers.h"
#include "test_env.h"

using namespace regtest;

namespace {

constexpr int kBurstWrites = 300;
constexpr int kBurst = 20;

std::string GatePath() { return qz::RootDir() + "/go"; }

std::string Payload(const std::string& writer, int i) {
  return writer + ":" + std::to_string(i) + std::string(64, '#');
}

// Waits for the parent's start signal, so that the writers really run at the same time.
void WaitForGate() {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(GatePath()) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Writes bursts of values into one shared key; exits with the number of failed calls (capped).
QZTEST_CHILD_ROLE(burst_writer) {
  const std::string writer = args.at(0);
  WaitForGate();
  int failures = 0;
  for (int i = 0; i < kBurstWrites; ++i) {
    HKEY key = nullptr;
    LONG rc =
        RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) {
      rc = SetRaw(key, (writer + "-" + std::to_string(i)).c_str(), REG_BINARY, Payload(writer, i));
      if (rc == ERROR_SUCCESS && GetDword(key, "counter", 0) == 0xDEADBEEF) rc = ERROR_INVALID_DATA;
      if (rc == ERROR_SUCCESS) rc = SetDword(key, "counter", static_cast<DWORD>(i));
      RegCloseKey(key);
    }
    if (rc != ERROR_SUCCESS) {
      std::fprintf(stderr, "%s: write %d failed with %d\n", writer.c_str(), i, static_cast<int>(rc));
      ++failures;
    }
    if (i % kBurst == kBurst - 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return failures > 100 ? 100 : failures;
}

TEST(RegistryProcesses, InterleavedBurstsFromTwoProcessesAllLand) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Shared");  // the store exists before the writers start
  RegCloseKey(key);
  int a = qztest::SpawnSelf("burst_writer", {"a"});
  int b = qztest::SpawnSelf("burst_writer", {"b"});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  { std::ofstream(GatePath()).put('1'); }
  int sa = qztest::WaitChild(a), sb = qztest::WaitChild(b);
  ASSERT_TRUE(WIFEXITED(sa) && WIFEXITED(sb));
  EXPECT_EQ(WEXITSTATUS(sa), 0);
  EXPECT_EQ(WEXITSTATUS(sb), 0);

  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Shared", key), ERROR_SUCCESS);
  for (const char* writer : {"a", "b"}) {
    for (int i = 0; i < kBurstWrites; ++i) {
      std::string name = std::string(writer) + "-" + std::to_string(i);
      ASSERT_EQ(Query(key, name.c_str()), Payload(writer, i)) << name;
    }
  }
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 2u * kBurstWrites + 1);
  RegCloseKey(key);
}

// Changes what the parent has just read, then removes a key the parent holds open.
QZTEST_CHILD_ROLE(changer) {
  HKEY key = nullptr;
  if (Open(HKEY_CURRENT_USER, "Software\\Seen", key, KEY_ALL_ACCESS) != ERROR_SUCCESS) return 1;
  if (SetDword(key, "v", 2) != ERROR_SUCCESS || RegDeleteValueA(key, "gone") != ERROR_SUCCESS) return 2;
  if (SetDword(key, "new", 3) != ERROR_SUCCESS) return 3;
  RegCloseKey(key);
  return RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Seen\\Doomed") == ERROR_SUCCESS ? 0 : 4;
}

// A value read once and read again after another process changed it gives the new value: what this
// process keeps of earlier reads never hides a neighbour's write.
TEST(RegistryProcesses, ReadsSeeAnotherProcesssWrites) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Seen");
  HKEY doomed = Create(key, "Doomed");
  ASSERT_EQ(SetDword(key, "v", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, "gone", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(doomed, "d", 1), ERROR_SUCCESS);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(GetDword(key, "v"), 1u);
    EXPECT_EQ(GetDword(key, "gone"), 1u);
    EXPECT_EQ(GetDword(key, "new"), 0xDEADBEEFu);
    EXPECT_EQ(GetDword(doomed, "d"), 1u);
  }
  int child = qztest::SpawnSelf("changer");
  int status = qztest::WaitChild(child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(GetDword(key, "v"), 2u);
  EXPECT_EQ(GetDword(key, "gone"), 0xDEADBEEFu);
  EXPECT_EQ(GetDword(key, "new"), 3u);
  EXPECT_EQ(RegQueryValueExA(doomed, "d", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  RegCloseKey(doomed);
  RegCloseKey(key);
}

// Writes values until killed, telling the parent through a pipe after each write that completed.
QZTEST_CHILD_ROLE(endless_writer) {
  int fd = std::stoi(args.at(0));
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Killed");
  for (int i = 0; i < 1000000; ++i) {
    if (SetRaw(key, ("v" + std::to_string(i)).c_str(), REG_BINARY, Payload("k", i)) != ERROR_SUCCESS) return 3;
    int32_t done = i;
    if (write(fd, &done, sizeof done) != sizeof done) return 4;
  }
  return 0;
}

TEST(RegistryProcesses, WriterKilledMidBurstLeavesEveryCompletedWrite) {
  RegCloseKey(Create(HKEY_CURRENT_USER, "Software"));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int child = qztest::SpawnSelf("endless_writer", {std::to_string(fds[1])});
  close(fds[1]);
  int32_t last = -1, got = 0;
  while (last < 150 && read(fds[0], &got, sizeof got) == sizeof got) last = got;
  ASSERT_GE(last, 150) << "the writer stopped early";
  kill(child, SIGKILL);
  int status = qztest::WaitChild(child);
  EXPECT_TRUE(WIFSIGNALED(status));
  while (read(fds[0], &got, sizeof got) == sizeof got) last = got;
  close(fds[0]);

  // Every write the child reported is there and whole.
  HKEY key = nullptr;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Killed", key), ERROR_SUCCESS);
  for (int i = 0; i <= last; ++i) {
    std::string name = "v" + std::to_string(i);
    ASSERT_EQ(Query(key, name.c_str()), Payload("k", i)) << name;
  }
  RegCloseKey(key);
  // The store is sound as SQLite itself sees it, and still takes writes.
  EXPECT_EQ(PragmaAnswer(qz::RootDir() + "/registry.db", "PRAGMA integrity_check"), "ok");
  HKEY after = Create(HKEY_CURRENT_USER, "Software\\After");
  EXPECT_EQ(SetDword(after, "v", 1), ERROR_SUCCESS);
  RegCloseKey(after);
}

}  // namespace
