#include "child_side.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

extern char** environ;

namespace qztest {
namespace {

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// A line per thread of `pid` (at most 64): its id, name, state and wait channel, and the system call it
// is in. A process stopped in the sanitizer's leak check shows its threads traced ("t"); a deadlock
// shows them asleep in futex waits.
std::string ThreadsOf(int pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return "no threads readable";
  std::ostringstream out;
  int listed = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    if (++listed > 64) break;
    const std::string task = folder + "/" + e->d_name;
    const std::string stat = FirstLine(task + "/stat");
    const size_t close = stat.rfind(')');
    const size_t open = stat.find('(');
    const std::string name = open != std::string::npos && close != std::string::npos && close > open
                                 ? stat.substr(open + 1, close - open - 1)
                                 : "?";
    const std::string state = close != std::string::npos && close + 2 < stat.size() ? stat.substr(close + 2, 1) : "?";
    const std::string syscall = FirstLine(task + "/syscall");
    out << e->d_name << " " << name << " " << state << " " << FirstLine(task + "/wchan") << " syscall "
        << syscall.substr(0, syscall.find(' ')) << "\n";
  }
  closedir(dir);
  return out.str();
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& root) {
  signal(SIGPIPE, SIG_IGN);  // a child that was killed reads no more
  mkdir(root.c_str(), 0700);
  int toChild[2], fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) return;
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return;
  }
  std::vector<std::string> envStore = {"QZ_ROOT=" + root};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "QZ_ROOT=", 8) != 0) envStore.emplace_back(*e);
  }
  std::vector<char*> env;
  for (auto& e : envStore) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argStore = {program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A test that ctest kills at its time-out runs no destructor: its children would live on, a stopped one
  // for good, holding the loopback addresses the next run of the test binds. So a child started from
  // the main thread dies with its parent. (The kernel ties that to the thread that forked, so a child
  // started from another thread, which may end first, is spawned as before.)
  if (gettid() == getpid()) {
    // A child that cannot run its program says so on this pipe, which its exec closes otherwise.
    int failed[2];
    if (pipe2(failed, O_CLOEXEC) == 0) {
      const pid_t parent = getpid();
      const pid_t pid = fork();
      if (pid == 0) {
        // Only calls safe after a fork of a threaded process, until the exec.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent && dup2(toChild[0], 0) >= 0 &&
            dup2(fromChild[1], 1) >= 0)
          execve(argv[0], argv.data(), env.data());
        const char word = 1;
        [[maybe_unused]] const ssize_t n = write(failed[1], &word, 1);
        _exit(127);
      }
      close(failed[1]);
      char word = 0;
      ssize_t n = 0;
      if (pid > 0) {
        while ((n = read(failed[0], &word, 1)) < 0 && errno == EINTR) {
        }
        if (n == 0) {
          pid_ = pid;
        } else {
          while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
          }
        }
      }
      close(failed[0]);
    }
  } else {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
  }
  close(toChild[0]);
  close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    Finish(0);
  }
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

void ChildProcess::Send(const std::string& line) {
  if (in_ < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] ssize_t n = write(in_, text.data(), text.size());
}

bool ChildProcess::ReadLine(std::string& line, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    const size_t eol = buffer_.find('\n');
    if (eol != std::string::npos) {
      line = buffer_.substr(0, eol);
      buffer_.erase(0, eol + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

int ChildProcess::Finish(int limitMs) {
  if (in_ >= 0) close(in_);
  in_ = -1;
  if (pid_ <= 0) return -1;
  int status = 0;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);;) {
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno != EINTR)) {
      pid_ = -1;
      return r == -1 ? -1 : status;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    usleep(10000);
  }
  stall_ = ThreadsOf(pid_);
  kill(pid_, SIGKILL);
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return -1;
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

void PrintLine(const std::string& line) {
  static std::mutex lock;
  std::lock_guard hold(lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int CountOwnEntries(const char* folder, const char* linkPrefix) {
  const std::string path = std::string("/proc/self/") + folder;
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (linkPrefix == nullptr) {
      ++n;
      continue;
    }
    char link[256] = {};
    const std::string entry = path + "/" + e->d_name;
    if (readlink(entry.c_str(), link, sizeof link - 1) > 0 &&
        std::strncmp(link, linkPrefix, std::strlen(linkPrefix)) == 0)
      ++n;
  }
  closedir(d);
  return n;
}

int BreakOwnConnectionsTo(const std::string& peerIpv4) {
  in_addr peer{};
  if (inet_pton(AF_INET, peerIpv4.c_str(), &peer) != 1) return 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return 0;
  std::vector<int> found;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    int type = 0;
    socklen_t size = sizeof type;
    sockaddr_in at{};
    socklen_t atSize = sizeof at;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM &&
        getpeername(fd, reinterpret_cast<sockaddr*>(&at), &atSize) == 0 && at.sin_family == AF_INET &&
        at.sin_addr.s_addr == peer.s_addr) {
      found.push_back(fd);
    }
  }
  closedir(d);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return 0;
  int n = 0;
  for (int fd : found) n += dup3(null, fd, O_CLOEXEC) == fd ? 1 : 0;
  close(null);
  return n;
}

}  // namespace qztest
