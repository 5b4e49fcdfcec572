/*
 * Works out the root folder, boot id, session id and runtime folder of the process once, on first
 * use, and creates the folders. The accessors go through Get, which computes the shared state
 * under a mutex and then returns references into it. Later changes to the environment variables
 * have no effect until ResetEnvironmentForTesting drops that state.
 */
#include "base/environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace qz {
namespace {

struct State {
  std::string root, boot, session, runtime;
};

std::mutex g_mutex;
State* g_state = nullptr;

void MakeDirs(const std::string& path, mode_t mode) {
  // Starts at 1 to skip the leading slash, then creates each parent in turn: "/a/b" makes "/a" and
  // then "/a/b".
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      std::string part = path.substr(0, pos);
      if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot create folder " + part + ": " + std::strerror(errno));
      }
    }
  }
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

State* Compute() {
  // Nothing is kept when a folder cannot be made (the throw leaves it to the caller).
  auto st = std::make_unique<State>();
  if (const char* r = std::getenv("QZ_ROOT"); r && *r) {
    st->root = r;
  } else {
    const char* home = std::getenv("HOME");
    st->root = std::string(home && *home ? home : "/tmp") + "/.local/share/qz30";
  }
  // The path is made absolute and stripped of trailing slashes before hashing, so "/a" and "/a/"
  // give the same session id.
  if (st->root[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) st->root = std::string(cwd) + "/" + st->root;
  }
  while (st->root.size() > 1 && st->root.back() == '/') st->root.pop_back();
  MakeDirs(st->root, 0755);

  if (const char* b = std::getenv("QZ_BOOT_ID"); b && *b) {
    st->boot = b;
  } else {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::getline(in, st->boot);
    st->boot = Trimmed(st->boot);
    if (st->boot.empty()) st->boot = "unknown-boot";
  }

  uint64_t h = 1469598103934665603ull;  // FNV-1a over root, separator, boot id
  auto mix = [&h](const std::string& s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  };
  mix(st->root);
  // The separator keeps root "/a" with boot "bc" distinct from root "/ab" with boot "c".
  mix("\n");
  mix(st->boot);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  st->session = hex;

  std::string base;
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x && access(x, W_OK) == 0) {
    base = std::string(x) + "/qz30";
  } else {
    base = "/tmp/qz30-" + std::to_string(getuid());
  }
  MakeDirs(base, 0700);
  st->runtime = base + "/" + st->session;
  MakeDirs(st->runtime, 0700);
  return st.release();
}

const State& Get() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // If Compute throws, g_state stays null and the next call tries again.
  if (!g_state) g_state = Compute();
  return *g_state;
}

}  // namespace

const std::string& RootDir() { return Get().root; }
const std::string& BootId() { return Get().boot; }
const std::string& SessionId() { return Get().session; }
const std::string& SessionRuntimeDir() { return Get().runtime; }

void ResetEnvironmentForTesting() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The old strings stay alive, since callers may still hold references; kept reachable so that the
  // leak checker does not report them.
  static auto* retired = new std::vector<State*>;
  if (g_state) retired->push_back(g_state);
  g_state = nullptr;
}

}  // namespace qz
