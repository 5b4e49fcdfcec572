/*
 * Gives test programs their environment settings and child processes. SpawnSelf runs the same
 * executable again with a role argument; in that child RunRoleIfAsked looks up the function stored
 * by RegisterRole and runs it, and the parent collects the status with WaitChild. RunToExit runs
 * other programs by command line, and Scaled stretches real-clock limits.
 */
#include "test_env.h"

#include "win32.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <stdexcept>

extern char** environ;

namespace qztest {
namespace {
std::map<std::string, RoleFn>& Roles() {
  // A local static, because roles register during static initialisation, when a namespace-scope
  // map might not be constructed yet.
  static std::map<std::string, RoleFn> roles;
  return roles;
}
std::vector<std::string> g_childArgs;
}  // namespace

const std::string& Root() {
  static const std::string root = [] {
    const char* r = std::getenv("QZ_ROOT");
    return std::string(r ? r : "");
  }();
  return root;
}

std::string SelfPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) throw std::runtime_error("cannot read /proc/self/exe");
  // readlink adds no terminating null, so the length comes from n.
  return std::string(buf, static_cast<size_t>(n));
}

std::string ChildRole() {
  const char* r = std::getenv("QZTEST_ROLE");
  return r ? r : "";
}

const std::vector<std::string>& ChildArgs() { return g_childArgs; }

int SpawnSelf(const std::string& role, const std::vector<std::string>& args) {
  std::string self = SelfPath();
  std::vector<std::string> argvStore = {self, "--qztest-role=" + role};
  for (const auto& a : args) argvStore.push_back(a);
  std::vector<char*> argv;
  // Taken only after argvStore is full, as its growth would move the strings.
  for (auto& s : argvStore) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) throw std::runtime_error("posix_spawn failed");
  return pid;
}

int WaitChild(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

bool RegisterRole(const char* name, RoleFn fn) {
  Roles()[name] = fn;
  return true;
}

// Called by the test main: runs a child role when the command line names one.
bool RunRoleIfAsked(int argc, char** argv, int& exitCode) {
  if (argc < 2) return false;
  std::string first = argv[1];
  const std::string prefix = "--qztest-role=";
  if (first.rfind(prefix, 0) != 0) return false;
  std::string role = first.substr(prefix.size());
  for (int i = 2; i < argc; ++i) g_childArgs.emplace_back(argv[i]);
  auto it = Roles().find(role);
  // "--qztest-role=echo a" runs the role echo with {"a"}; an unregistered name exits with 125.
  exitCode = it == Roles().end() ? 125 : it->second(g_childArgs);
  return true;
}

double WaitFactor() {
  static const double factor = [] {
    const char* v = std::getenv("QZ_WAIT_FACTOR");
    const double f = v ? std::atof(v) : 1.0;
    // "0.5" and unreadable text give 1, "3" gives 3 and "50" gives 20.
    return f >= 1.0 ? std::min(f, 20.0) : 1.0;
  }();
  return factor;
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(limit.count()) * WaitFactor()));
}

unsigned long RunToExit(const std::string& commandLine, unsigned long waitMs) {
  // CreateProcessA may write to its command line, so it gets a copy.
  std::string command = commandLine;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return 99;
  // Stays 98 on a timeout; the program is then left running and only its handles are closed.
  DWORD code = 98;
  if (WaitForSingleObject(process.hProcess, waitMs) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return code;
}

}  // namespace qztest
