// What every test program shares: its private root, and a way to run a helper role of the test program
// itself as a second real process.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qztest {

// The root folder this test process runs under (also in $QZ_ROOT).
const std::string& Root();
// The absolute path of the running test program.
std::string SelfPath();
// When the process was started as a child role (see SpawnSelf), that role's name; else empty.
std::string ChildRole();
// Starts this test program again as a child running `role` (the test main calls the role function
// registered under that name instead of the tests), sharing this process's root and session. Returns
// the child's pid.
int SpawnSelf(const std::string& role, const std::vector<std::string>& args = {});
// The arguments given to SpawnSelf, in a child.
const std::vector<std::string>& ChildArgs();
// Waits for a child; returns its exit status as waitpid reports it (use WIFEXITED etc.).
int WaitChild(int pid);

// How many times longer than on a quiet machine a real-clock wait may take: QZ_WAIT_FACTOR (1 when
// unset, at most 20), which the test script raises when it runs the tests beside a load.
double WaitFactor();
// A failure limit of a real-clock wait, scaled by the wait factor.
std::chrono::milliseconds Scaled(std::chrono::milliseconds limit);

// Runs a program through the platform's process start (a command line as the platform takes it) and
// waits up to `waitMs` for it: its exit code; 99 when it could not start, 98 when it did not end.
unsigned long RunToExit(const std::string& commandLine, unsigned long waitMs = 20000);

using RoleFn = int (*)(const std::vector<std::string>& args);
// Registers a child role; use QZTEST_CHILD_ROLE at namespace scope.
bool RegisterRole(const char* name, RoleFn fn);

}  // namespace qztest

#define QZTEST_CHILD_ROLE(name)                                                            \
  static int QzRole_##name(const std::vector<std::string>& args);                          \
  static const bool kQzRoleRegistered_##name = qztest::RegisterRole(#name, QzRole_##name); \
  static int QzRole_##name([[maybe_unused]] const std::vector<std::string>& args)
